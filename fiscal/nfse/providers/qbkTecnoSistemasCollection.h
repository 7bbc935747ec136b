// The "TecnoSistemas" collection: the ABRASF 2.x set for a municipal system that wraps each RPS of
// a lot in an extra element tcDeclaracaoPrestacaoServico, asks for the provider's company name
// (the Extras "RazaoSocial") in its queries, numbers lots and RPS by identifiers the signing step
// writes itself (the lot never signed), offers no synchronous send, and adds the next-lot-number
// query ("ConsultaSequenciaLote") and a print link ("ObterLinkImpressaoNfse").
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::tecnosistemas {

// The Extras' "RazaoSocial", trimmed, every "&" of it written "&amp;" (an "&amp;" given stays one).
std::string LerRazaoSocial(const std::string& aExtras);
// The lot identifier: "1", the year of the first DataEmissao, the CNPJ and the NumeroLote, the two
// last padded with "0" on the left to 14 and 16 (never cut).
std::string IdentificadorLote(const std::string& aXml, const std::string& aCnpj);
// The RPS identifier: "1", the CNPJ padded to 14 and the RPS's Numero padded to 16.
std::string IdentificadorRps(const std::string& aRpsXml, const std::string& aCnpj);

// The collection's own 11 rows (9 replacing, 2 new).
TqbkLinhasColecao LinhasTecnoSistemas();

// Registered as "TecnoSistemas": the rows of LinhasAbrasf22, then those of LinhasTecnoSistemas.
class TqbkTecnoSistemasCollection : public TqbkAbrasf22Collection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": pointer keys read through the tcDeclaracaoPrestacaoServico level.
class TqbkEnviarLoteRPSTecnoSistemas : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
};

// "ConsultarLoteRPS": "Protocolo" and "Extras" only; the provider block with the company name.
class TqbkConsultarLoteRpsTecnoSistemas : public TqbkConsultarLoteRpsAbrasf22 {
 public:
  TqbkConsultarLoteRpsTecnoSistemas();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSeServicoPrestado": "NumeroNFSe" and "Extras" only; provider block, number filter
// (the number twice), "0".
class TqbkConsultarNFSeTecnoSistemas : public TqbkConsultarNFSeAbrasf22 {
 public:
  TqbkConsultarNFSeTecnoSistemas();
  std::string MontarFiltroNumeroNfse(TqbkCustomNFSe* aComponente, const std::string& aNumero) override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "CancelarNFSe": the city's IBGE code always, "0" as "1", signed ("C1") inside the city's own
// envelope ("CancelarNfse.xml"), not wrapped again.
class TqbkCancelarNFSeTecnoSistemas : public TqbkCancelarNFSeAbrasf22 {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": the RPS are the parents of tcDeclaracaoPrestacaoServico.
class TqbkGerarRegisterXmlNFSeTecnoSistemas : public TqbkGerarRegisterXmlNFSeAbrasf22 {
 public:
  std::string ComandoNodeRps() override;
};

// "ConsultaSequenciaLote": the next lot number, "ConsultaSequenciaLote.xml" (document, IM) sent as
// filled under the servers key "NFSeConsultaSequenciaLote" with its own action.
class TqbkConsultaSequenciaLoteTecnoSistemas : public TqbkSOAPItem {
 public:
  TqbkConsultaSequenciaLoteTecnoSistemas();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ObterLinkImpressaoNfse": the LinkNota of the reply, plain, escaped or in CDATA.
class TqbkObterLinkImpressaoTecnoSistemas : public TqbkObterLinkImpressao {
 public:
  std::string RetornaModeloLink() override;
  std::string RetornaXPathLink() override;
  std::string ObterLinkImpressao(const std::string& aXml) override;
};

// "AssinarXML_ViaProxy": the lot and RPS identifiers written, then each RPS signed (with
// GerarAssinaturaRps); the lot never. Two RPS of one identifier are refused before any signing.
class TqbkAssinarXMLTecnoSistemas : public TqbkAssinarXMLAbrasf22 {
 public:
  void AssinarXmlLote(std::string& aXml, TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": the 2.x proxy ("ConsultarLoteRPS" with this command's "Protocolo" and
// "Extras").
class TqbkConsultarLote_ProxyNFSeTecnoSistemas : public TqbkConsultarLote_ProxyNFSeAbrasf22 {};

// "ConsultarNota_ViaProxy": "ConsultarNFSeServicoPrestado" with "NumeroNota" and "Extras".
class TqbkConsultarNota_ProxyNFSeTecnoSistemas : public TqbkConsultarNota_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": refused.
class TqbkEnviarSincrono_ProxyNFSeTecnoSistemas : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

}  // namespace fb::nfse::tecnosistemas
