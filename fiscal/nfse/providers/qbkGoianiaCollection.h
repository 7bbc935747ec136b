// The "GOIANIA" collection: a municipal service with two operations only, the synchronous issue of
// one NFS-e from one ABRASF 2.x GerarNfseEnvio and the query of an NFS-e by its RPS. It has no
// homologation service (tests are made in production with a test mode the municipality switches
// on), so every request built here is refused in homologation. The RPS is signed on its Rps
// element; an issued note is printed only through the municipal print page, whose link the
// collection builds and which it can turn into a PDF through the print service.
//
// City key (section of the component's city, read through LerChaveCidade): "UrlPaginaImpressao",
// the web host of the municipal print page and of its images; without it kHostPaginaImpressao.
//
// The collection starts from an empty list and registers its own 22 rows (LinhasGoiania).
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::goiania {

// The municipality's web host of the print page when the city names none.
inline constexpr const char* kHostPaginaImpressao = "https://www.goiania.go.gov.br";
// The print page and its query (registration, note number, verification code).
inline constexpr const char* kCaminhoPaginaImpressao = "/sistemas/snfse/asp/snfse00200w0.asp";
// The two images of the page, relative to the web host.
inline constexpr const char* kImagemBrasao = "/sistemas/saces/imagem/brasao.gif";
inline constexpr const char* kImagemEmail = "/sistemas/snfse/imagem/email_link.png";

// The refusal of every request in homologation, its seven lines joined by CR.
std::string MensagemHomologacao();
// Raises EqbkNFSeProxyException MensagemHomologacao when the component is set to homologation.
void RecusarHomologacao(TqbkCustomNFSe* aComponente);
// The city's "UrlPaginaImpressao" (trimmed, without a final "/"), else kHostPaginaImpressao.
std::string HostPaginaImpressao(TqbkCustomNFSe* aComponente);

// The collection's 22 rows, in registration order.
TqbkLinhasColecao LinhasGoiania();

// Registered as "GOIANIA": the inherited (empty) registration, then LinhasGoiania.
class TqbkGoianiaCollection : public TqbkNFSeCollection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS": parameters "XML" and "EnvioSincrono". With "EnvioSincrono" "true" (any case)
// the XML goes as given (the synchronous proxy has wrapped it); otherwise it is refused in
// homologation and put into "GerarNfse.xml". Logs named by the RPS's Numero; pointer files when
// the reply's GerarNfseResposta has text.
class TqbkEnviarLoteRPSGoiania : public TqbkEnviarLoteRPSAbrasf {
 public:
  TqbkEnviarLoteRPSGoiania();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string RetornaXPathProtocolo() override;
  // "XML inválido" for a request that does not load; then the keys of each RPS (outer Rps).
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
};

// "ConsultarNFSePorRPS": refused in homologation; "ConsultarNfsePorRps.xml" (number, series, type,
// "CpfCnpj.xml" around "Cnpj.xml" or "Cpf.xml", "InscricaoMunicipal.xml").
class TqbkConsultarNFSePorRpsGoiania : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "AssinarXML_ViaProxy": the Rps signed for the Id its IdTag attribute carries (options 3 and 0);
// a message whose RPS is signed already comes back unchanged.
class TqbkAssinar_ProxyNFSeGoiania : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": "EnviarLoteRPS" with the XML as given; the whole normalised reply when it
// holds a ListaNfse, else "-1;" and the reply log.
class TqbkEnviar_ProxyNFSeGoiania : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathProtocolo() override;
  std::string ObterProtocolo(const std::string& aResposta) override;
};

// "EnviarSincrono_ViaProxy": refused in homologation before anything is built; the message in
// "GerarNfse.xml", sent by "EnviarLoteRPS" with its "EnvioSincrono" "true" for this run only. A
// reply whose error code is missing or "L000" is a success.
class TqbkEnviarSincrono_ProxyNFSeGoiania : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string RetornaNomeArquivoTemplate() override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
};

// "ConsultarLote_ViaProxy", "ConsultarNota_ViaProxy" and "CancelarNota_ViaProxy": refused.
class TqbkConsultarLote_ProxyNFSeGoiania : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkConsultarNota_ProxyNFSeGoiania : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};
class TqbkCancelarNota_ProxyNFSeGoiania : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarXMLPorTX2_ViaProxy": with the Extras' "Delimitador", the delimiter before the first
// "<Rps><InfDeclaracaoPrestacaoServico>" and after the first "</InfDeclaracaoPrestacaoServico></Rps>".
class TqbkGerarXMLPorTX2_ProxyNFSeGoiania : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  std::string RealizarDelimitacaoLoteRps(const std::string& aXml) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else the four characters "\s\n".
class TqbkRetornaStringQuebraDeLinhaGoiania : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "GerarRegisterXml": the RPS are the InfDeclaracaoPrestacaoServico; an issued NFS-e is printed
// only through the municipal page: after the register is built, the run ends in
// EqbkNFSeProxyException giving the link.
class TqbkGerarRegisterXmlNFSeGoiania : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;
};

// "GerarLinkImpressaoNfse" and "ObterLinkImpressaoNfse": the print page of the first CompNfse of
// "XML" (its prestador's registration, its number and verification code, each URL-encoded).
class TqbkGerarLinkNfse : public TqbkCollectionItem {
 public:
  void RegisterParams() override;
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ObterPdfExporta": the print page fetched, its two images made absolute on the web host, posted
// to the print service as "html=" and the page encoded, with the page options.
class TqbkObterPDFExportaGoiania : public TqbkObterPDFImpressao {
 public:
  std::string RetornaParametrosPdf() override;
  std::string MontarCorpoRequisicaoPdf(const std::string& aLink) override;
};

}  // namespace fb::nfse::goiania
