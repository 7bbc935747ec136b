// The "MaisISS20" collection: the MaisISS list for cities on version 2.0 of that system, four
// commands replaced. The cancellation names the company, its registration and the city's IBGE code
// besides the requester block; the lot query can be switched off per city (its key
// "ConsultarLoteHabilitado" "0") and otherwise answers the query's treated reply; escaped content
// is extracted; the asynchronous send is refused.
#pragma once

#include "fiscal/nfse/providers/qbkMaisISSCollection.h"

namespace fb::nfse::maisiss20 {

// The four rows that replace MaisISS's, in registration order.
TqbkLinhasColecao LinhasMaisISS20();

// Registered as "MaisISS20": the MaisISS rows, then those of LinhasMaisISS20.
class TqbkMaisISS20Collection : public maisiss::TqbkMaisISSCollection {
 public:
  void RegisterItems() override;
};

// "CancelarNFSe": "CancelamentoEnvio.xml" (requester block, ChaveNota, the document element, the
// registration element, the city's IBGE code, access key, "CodigoCancelamento.xml"), signed whole;
// credentials as MaisISS reads them. Failures after them as EqbkNFSeException.
class TqbkCancelarNFSeMaisIss20 : public maisiss::TqbkCancelarNFSeMaisIss {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ExtractEscapedContent": the component's ExtrairConteudoXml of "XML".
class TqbkExtractEscapedContentMaisIss20 : public TqbkExtractEscapedContentAbrasf {};

// "ConsultarLote_ViaProxy": refused when the city's "ConsultarLoteHabilitado" is "0"; otherwise
// the MaisISS lot query itself ("Protocolo", "Extras"), its treated reply the answer.
class TqbkConsultarLote_ProxyNFSeMaisIss20 : public maisiss::TqbkConsultarLoteRpsMaisIss {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": no asynchronous send.
class TqbkEnviar_ProxyNFSeMaisIss20 : public maisiss::TqbkEnviar_ProxyNFSeMaisIss {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::maisiss20
