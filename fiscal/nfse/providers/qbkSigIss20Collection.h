// The "SigIss20" collection: the DEISS family's commands with the synchronous service
// "EnviarLoteRpsSincronoRequest" under the action "RecepcionarLoteRpsSincrono", no query by number,
// a cancellation whose code "0" goes as "1" and whose municipality never comes from the Extras, a
// print register that finds an RPS by CNPJ, number and series (not by type), a print link, and a
// TX2 generation for the synchronous send only, with its own batch delimitation. No replacement.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkDEISSCollection.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::sigiss20 {

// The collection's own rows: the ABRASF 2.x commands replaced, "ObterLinkImpressaoNfse" added.
TqbkLinhasColecao LinhasSigIss20();

// Registered as "SigIss20": the rows of LinhasAbrasf22, then those of LinhasSigIss20.
class TqbkSigIss20Collection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": service "EnviarLoteRpsSincronoRequest" when synchronous; action
// "RecepcionarLoteRpsSincrono".
class TqbkEnviarLoteRPSSigIss20 : public deiss::TqbkEnviarLoteRPSDEISS {
 public:
  std::string RetornaNomeServico() override;
};

class TqbkAssinarXmlEnvioSigIss20 : public deiss::TqbkAssinarXmlEnvioDEISS {};
class TqbkAssinar_ProxyNFSe_Quoin_SigIss20 : public deiss::TqbkAssinarXmlEnvioDEISS {};
class TqbkConsultarNFSePorRpsSigIss20 : public deiss::TqbkConsultarNFSePorRpsDEISS {};
class TqbkExtractEscapedContentSigIss20 : public deiss::TqbkExtractEscapedContentDEISS {};
class TqbkConsultarLote_ProxyNFSeSigIss20 : public deiss::TqbkConsultarLote_ProxyNFSeDEISS {};
class TqbkEnviar_ProxyNFSeSigIss20 : public deiss::TqbkEnviar_ProxyNFSeDEISS {};
class TqbkEnviarSincrono_ProxyNFSeSigIss20 : public deiss::TqbkEnviarSincrono_ProxyNFSeFamiliaDEISS {};
class TqbkCancelarNota_ProxyNFSeSigIss20 : public deiss::TqbkCancelarNota_ProxyNFSeDEISS {};

// "ConsultarNFSe": refused (EqbkNFSeOperacaoIndisponivelException), and so the note query proxy.
class TqbkConsultarNFSeSigIss20 : public deiss::TqbkConsultarNFSeDEISS {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNFSe": municipality "CodigoMunicipioIBGE", else the city's IBGE code (the Extras are not
// read); a code "0" goes as "1".
class TqbkCancelarNFSeSigIss20 : public deiss::TqbkCancelarNFSeDEISS {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaCodigoCancelamentoPadrao() override { return "1"; }
};

// "GerarRegisterXml": the RPS of a key found by the prestador's CNPJ, the number and the series
// (candidates by local names, compared in code; the type is not compared); the log read without
// its CDATA markers and XML declarations.
class TqbkGerarRegisterXmlNFSeSigIss20 : public TqbkGerarRegisterXmlNFSeAbrasf22 {
 public:
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
  bool CompararChaveRps(const fb::xml::Node& aNo, const std::string& aCnpj, const std::string& aNumero,
                        const std::string& aSerie, const std::string& aTipo) override;
};

// "ObterLinkImpressaoNfse": "XML" (required), its CDATA content read; the link of LinkNota with
// every "&amp;" made "&". The link is returned, never fetched here.
class TqbkObterLinkImpressaoSigIss20 : public TqbkObterLinkImpressao {
 public:
  std::string ObterLinkImpressao(const std::string& aXml) override;
  std::string RetornaModeloLink() override { return "//*[local-name()=\"LinkNota\"]"; }
  std::string RetornaXPathLink() override { return "LinkNota"; }
};

// "GerarXMLPorTX2_ViaProxy": only with the Extras "EnvioSincrono" "true" (trimmed, any case),
// generated with "MappingEnvioSincrono.txt" for the run; otherwise refused
// (EqbkNFSeOperacaoIndisponivelException). The Extras "Delimitador" goes before the first RPS of
// the list, between RPS and after the last one (plain tags only).
class TqbkGerarXMLPorTX2_ProxyNFSeSigIss20 : public deiss::TqbkGerarXMLPorTX2_ProxyNFSeDEISS {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RealizarDelimitacaoLoteRps(const std::string& aXml) override;
};

}  // namespace fb::nfse::sigiss20
