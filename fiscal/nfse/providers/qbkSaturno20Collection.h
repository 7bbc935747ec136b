// The "Saturno20" collection: the WebIss20 family's shapes (qbkWebIss20Collection.h) for a city
// that issues one RPS at a time: no asynchronous send, no lot query and no NFS-e query; the texts
// keep their accents when signed; a synchronous reply also fails by a schema message without code
// ("MensagemRetorno" with "Element "), and its bare "&" are escaped, an entity reference kept as it
// is.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkWebIss20Collection.h"

namespace fb::nfse::saturno20 {

// Every "&" of the text that begins no entity reference ("&name;", "&#digits;", "&#xhex;")
// written "&amp;"; the references stay as they are ("&amp;" stays once).
std::string EscaparEComercialSolto(const std::string& aTexto);

// The collection's own 12 rows.
TqbkLinhasColecao LinhasSaturno20();

// Registered as "Saturno20": the rows of LinhasAbrasf22, then those of LinhasSaturno20.
class TqbkSaturno20Collection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

class TqbkEnviarLoteRPSSaturno20 : public webiss20::TqbkEnviarLoteRPSWebIss20 {};
class TqbkConsultarNFSePorRpsSaturno20 : public webiss20::TqbkConsultarNFSePorRpsWebIss20 {};
class TqbkGerarXMLPorTX2_ProxyNFSeSaturno20 : public webiss20::TqbkGerarXMLPorTX2_ProxyNFSeWebIss20 {};

// "CancelarNFSe": the family's log identifier, the 2.x default code "1".
class TqbkCancelarNFSeSaturno20 : public webiss20::TqbkCancelarNFSeWebIss20 {
 public:
  std::string RetornaCodigoCancelamentoPadrao() override { return "1"; }
};

// "RetornaStringQuebraDeLinha": "&lt;br /&gt;".
class TqbkRetornaStringQuebraDeLinhaSaturno20 : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "&lt;br /&gt;"; }
};

// "AssinarXML_ViaProxy": the family's signer; the texts keep their accents whatever the component's
// RemoverAcentos says (the signer's treatment and the lot's).
class TqbkAssinarXMLSaturno20 : public webiss20::TqbkAssinarXMLWebIss20 {
 public:
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
  std::string TratarCaracteres(const std::string& aXml, bool aRemoverAcentos) override;
};

// The refused operations: EqbkNFSeOperacaoIndisponivelException "Essa operação não é suportada
// para esta cidade." before anything is built or sent.
class TqbkConsultarNFSeSaturno20 : public TqbkConsultarNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLoteRpsSaturno20 : public TqbkConsultarLoteRpsAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarLote_ProxyNFSeSaturno20 : public TqbkConsultarLote_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeSaturno20 : public TqbkConsultarNota_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": EqbkNFSeEnvioAssincronoInexistente before anything is sent.
class TqbkEnviar_ProxyNFSeSaturno20 : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": the reply without envelope and escaping, its bare "&" escaped
// (EscaparEComercialSolto); a failure with an error code or with "MensagemRetorno" and "Element "
// (any case).
class TqbkEnviarSincrono_ProxyNFSeSaturno20 : public webiss20::TqbkEnviarSincrono_ProxyNFSeWebIss20 {
 public:
  std::string TratarRespostaSincrona(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  bool SucessoSincrono(const std::string& aTexto) override;
};

}  // namespace fb::nfse::saturno20
