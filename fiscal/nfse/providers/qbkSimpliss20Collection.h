// The "Simpliss20" collection: the WebIss20 family's shapes (qbkWebIss20Collection.h) for a city
// that takes lots only: no synchronous send and no NFS-e query by number; the services-rendered
// query and the lot-query summary of WebIss20, the cancellation's default code "2", the texts
// signed with their accents, and the escaped content without its first "&#xD;".
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkWebIss20Collection.h"

namespace fb::nfse::simpliss20 {

// The collection's own 10 rows.
TqbkLinhasColecao LinhasSimpliss20();

// Registered as "Simpliss20": the rows of LinhasAbrasf22, then those of LinhasSimpliss20.
class TqbkSimpliss20Collection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

class TqbkConsultarNFSePorRpsSimpliss20 : public webiss20::TqbkConsultarNFSePorRpsWebIss20 {};
class TqbkCancelarNFSeSimpliss20 : public webiss20::TqbkCancelarNFSeWebIss20 {};
class TqbkConsultarNFSeServicoPrestado : public webiss20::TqbkConsultarNFSeServicoPrestado {};
class TqbkGerarXMLPorTX2_ProxyNFSeSimpliss20 : public webiss20::TqbkGerarXMLPorTX2_ProxyNFSeWebIss20 {};
class TqbkConsultarLote_ProxyNFSeSimpliss20 : public webiss20::TqbkConsultarLote_ProxyNFSeWebIss20 {};

// "RetornaStringQuebraDeLinha": "&#xd;".
class TqbkRetornaStringQuebraDeLinhaSimpliss20 : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "&#xd;"; }
};

// "ExtractEscapedContent": the base's, then the first "&#xD;" of the answer removed.
class TqbkExtractEscapedContentSimpliss20 : public TqbkExtractEscapedContentAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": the family's signer, the signer's character treatment without accent
// removal.
class TqbkAssinarXMLSimpliss20 : public webiss20::TqbkAssinarXMLWebIss20 {
 public:
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNota_ViaProxy": EqbkNFSeOperacaoIndisponivelException before anything is sent.
class TqbkConsultarNota_ProxyNFSeSimpliss20 : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": EqbkNFSeOperacaoIndisponivelException before anything is sent.
class TqbkEnviarSincrono_ProxyNFSeSimpliss20 : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::simpliss20
