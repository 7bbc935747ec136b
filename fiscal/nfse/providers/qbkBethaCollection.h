// The "BETHA" collection: the ABRASF 1.x set with
// - the lot checked against the provider's lot schema before it is sent (only when the component
//   asks for it), escaped when the city says so, wrapped in its own "RecepcionarLoteRps.xml";
// - the lot signed whole with the accents removed and both transforms;
// - the cancellation's municipality code by environment (the city's homologation key, the city
//   list's code in production), and the code taken from the note key's second part;
// - "E92" in the lot query read as a lot still being processed;
// - the notes of the print register as ComplNfse, their OutrasInformacoes kept as CDATA, and the
//   print link read from OutrasInformacoes;
// - CR LF as the line break and no synchronous send.
#pragma once

#include <string>

#include "fiscal/nfse/providers/qbkBetha20Collection.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfComandosSimples.h"
#include "fiscal/nfse/qbkAbrasfComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"
#include "fiscal/nfse/qbkCustomNFSe.h"

namespace fb::nfse::betha {

// The provider's contributor web-service namespace (the lot schema's).
inline constexpr const char* kNamespaceBetha = "http://www.betha.com.br/e-nota-contribuinte-ws";
// The lot schema, in the component's schema folder under the city's name.
inline constexpr const char* kEsquemaLote = "servico_enviar_lote_rps_envio_v01.xsd";
// The city key of the cancellation's municipality code in homologation.
inline constexpr const char* kChaveCodigoHomologacao = "CodigoMunicipioCancelamentoHom";

// The print link of a text holding one: from the first " http://" (else " https://") to the end,
// without the blank before the address; the text itself when it holds neither.
std::string LinkDoTexto(const std::string& aTexto);

// The collection's own 13 rows, registered after the ABRASF 1.x set.
TqbkLinhasColecao LinhasBetha();

// Registered as "BETHA": the ABRASF 1.x rows, then LinhasBetha.
class TqbkBethaCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "GerarRegisterXml": the notes are ComplNfse elements (bare InfNfse wrapped in ComplNfse and
// Nfse); each note's first OutrasInformacoes is written as a CDATA section of its content as it is.
class TqbkGerarRegisterXmlNFSeBetha : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeNfse() override;
  void ObterNfsePorIndice(fb::engine::TqbkXPath& aSelecao, int aIndice) override;
  std::string NormalizarInfNfse(const std::string& aXml) override;
};

// "CancelarNFSe": the base's request with the municipality code by environment. Homologation: the
// city's CodigoMunicipioCancelamentoHom when it is not "0" (default "0"), else the code given
// ("0" for none). Production: the city list's code for none or "0", else the code given.
class TqbkCancelarNFSeBetha : public TqbkCancelarNFSeAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "RetornaStringQuebraDeLinha": CR LF unless the city names its own.
class TqbkRetornaStringQuebraDeLinhaBetha : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "\r\n"; }
};

// "ObterLinkImpressaoNfse": the OutrasInformacoes of the note (Betha20's reading), cut by
// LinkDoTexto.
class TqbkObterLinkImpressaoBetha : public betha20::TqbkObterLinkImpressaoBetha20 {
 public:
  std::string ObterLinkImpressao(const std::string& aXml) override;
};

// The three queries: their bases' requests, unchanged. The collection's "Tomador.xml" is the one
// of its received-notes query (the document element in CpfCnpj), so the query of notes fills it
// with the document element the base's writes: Cpf for 11 digits, else Cnpj.
class TqbkConsultarLoteRpsBetha : public TqbkConsultarLoteRpsAbrasf {};
class TqbkConsultarNFSeBetha : public TqbkConsultarNFSeAbrasf {
 public:
  std::string MontarFiltroTomador(TqbkCustomNFSe* aComponente, const std::string& aCpfCnpj,
                                  const std::string& aInscricaoMunicipal) override;
};
class TqbkConsultarNFSeporRPSBetha : public TqbkConsultarNFSePorRpsAbrasf {};

// "EnviarSincrono_ViaProxy": refused before anything is sent (EqbkNFSeEnvioSincronoInexistente).
class TqbkEnviarSincrono_ProxyNFSeBetha : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the municipality code is the second part of a "ChaveNota" holding "_",
// else the Extras "CodigoMunicipioIBGE"; blank: "0".
class TqbkCancelarNota_ProxyNFSeBetha : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  std::string ObterCodigoMunicipioIBGE(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": the lot checked against kEsquemaLote when the component's
// ValidarEsquemaAntesEnvio is on (a lot it refuses is not sent), escaped when the city's EscaparXml
// is on, then "RecepcionarLoteRps.xml"; the base's ValidarLoteRps is not run.
class TqbkEnviar_ProxyNFSeBetha : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "AssinarXML_ViaProxy": the lot given whole to the signer, accents removed, both transforms.
class TqbkAssinar_ProxyNFSe_QuoinBetha : public TqbkAssinar_ProxyNFSe_Quoin {
 public:
  void ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": an error code "E92" is a lot not processed yet ("ListaErros", "2").
class TqbkConsultarLote_ProxyNFSeBetha : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

}  // namespace fb::nfse::betha
