// The "Embras" collection: the WebIss20 family's shapes (qbkWebIss20Collection.h) with no
// asynchronous send and no lot query, the cancellation's own default code ("1") and a failed
// synchronous send also told by a reply that lists a schema message ("MensagemRetorno" with
// "Element ").
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkWebIss20Collection.h"

namespace fb::nfse::embras {

// The collection's own 11 rows.
TqbkLinhasColecao LinhasEmbras();

// Registered as "Embras": the rows of LinhasAbrasf22, then those of LinhasEmbras.
class TqbkEmbrasCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// The commands that behave as their WebIss20 namesakes.
class TqbkEnviarLoteRPSEmbras : public webiss20::TqbkEnviarLoteRPSWebIss20 {};
class TqbkConsultarNFSeEmbras : public webiss20::TqbkConsultarNFSeWebIss20 {};
class TqbkConsultarNFSePorRpsEmbras : public webiss20::TqbkConsultarNFSePorRpsWebIss20 {};
class TqbkAssinarXMLEmbras : public webiss20::TqbkAssinarXMLWebIss20 {};
class TqbkGerarXMLPorTX2_ProxyNFSeEmbras : public webiss20::TqbkGerarXMLPorTX2_ProxyNFSeWebIss20 {};

// "CancelarNFSe": the family's log identifier, the 2.x default code "1".
class TqbkCancelarNFSeEmbras : public webiss20::TqbkCancelarNFSeWebIss20 {
 public:
  std::string RetornaCodigoCancelamentoPadrao() override { return "1"; }
};

// "RetornaStringQuebraDeLinha": "&lt;br /&gt;" for every city.
class TqbkRetornaStringQuebraDeLinhaEmbras : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "&lt;br /&gt;"; }
};

// "Enviar_ViaProxy": refused (EqbkNFSeEnvioAssincronoInexistente) before anything is sent.
class TqbkEnviar_ProxyNFSeEmbras : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": success only without an error code and without a reply that holds
// both "MensagemRetorno" and "Element " (any case).
class TqbkEnviarSincrono_ProxyNFSeEmbras : public webiss20::TqbkEnviarSincrono_ProxyNFSeWebIss20 {
 public:
  bool SucessoSincrono(const std::string& aTexto) override;
};

// "ConsultarLote_ViaProxy": refused (EqbkNFSeOperacaoIndisponivelException) before anything is sent.
class TqbkConsultarLote_ProxyNFSeEmbras : public webiss20::TqbkConsultarLote_ProxyNFSeWebIss20 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::embras
