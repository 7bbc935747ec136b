// The "PontaGrossa" collection: one city whose service takes ABRASF 2.01 messages, each request
// carrying a header block ("cabecalho.xml") beside the message, inside an operation element of the
// city's service namespace. The collection starts from the empty list and registers its own 26
// rows, mixing ABRASF 1.x and 2.x commands with its own. The lot and the cancellation order are
// signed through signers of their own; the service serves one municipality, so its IBGE code is
// fixed in every cancellation.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAbrasfRegisterXml.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::pontagrossa {

// The municipality's IBGE code written into every cancellation order, and the order's Id.
inline constexpr const char* kCodigoMunicipio = "4119905";
inline constexpr const char* kIdCancelamento = "C1";
// The city's service namespace: the operation elements of "RecepcionarLoteRps.xml" and the other
// outer templates carry it.
inline constexpr const char* kNamespaceServico = "https://iss.pontagrossa.pr.gov.br";

// The header block as every request log holds it ("cabecalho.xml" without line breaks).
std::string CabecalhoLog();

// The provider's fragments, each from the city's template without line breaks.
// "cabecalho.xml".
std::string MontarCabecalho(TqbkCustomNFSe* aComponente);
// "CpfCnpj.xml" as it is (one "%s": the document).
std::string MontarCpfCnpj(TqbkCustomNFSe* aComponente);
// "Cnpj.xml" (a document of exactly 14 characters) or "Cpf.xml" filled with the component's CNPJ.
std::string MontarDocumentoPrestador(TqbkCustomNFSe* aComponente);
// "InscricaoMunicipal.xml" filled with the component's registration.
std::string MontarInscricaoMunicipal(TqbkCustomNFSe* aComponente);
// "Prestador.xml" as it is (two "%s": the CpfCnpj block and the registration block).
std::string MontarPrestador(TqbkCustomNFSe* aComponente);
// "CpfCnpj.xml" filled with the document block.
std::string MontarBlocoCpfCnpj(TqbkCustomNFSe* aComponente);
// "Prestador.xml" filled once with the CpfCnpj block and the registration block: values go in as
// they are, so a "%" in a document or registration reaches the request unchanged.
std::string MontarBlocoPrestador(TqbkCustomNFSe* aComponente);

// A request log reduced to the lot it carried: the SOAP body, without the header block, the CDATA
// markers and the "RecepcionarLoteRps" wrapper.
std::string LimparLogEnvio(const std::string& aTexto);

// The collection's 26 rows, in registration order.
TqbkLinhasColecao LinhasPontaGrossa();

// Registered as "PontaGrossa": the inherited (empty) registration, then LinhasPontaGrossa.
class TqbkPontaGrossaCollection : public TqbkNFSeCollection {
 public:
  void RegisterItems() override;
};

// "AssinarXML" and "AssinarXML_ViaProxy": with the city's IdRpsAutomatico the RPS get their Ids
// (PreencherIdsRps); each RPS of the ListaRps carrying an Id on its inner Rps is signed there, the
// signature under its outer Rps, all on one parse of the lot; then the lot on LoteRps, or a
// "GerarNfseEnvio" on its Rps. Errors pass as the signer raised them.
class TqbkAssinarXmlPG : public TqbkAssinar_ProxyNFSe_Quoin {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  // The document with the IdTag attribute of every Rps inside an InfDeclaracaoPrestacaoServico set
  // to its identification's values joined by "_"; a document whose root is neither
  // "EnviarLoteRpsEnvio" nor "GerarNfseEnvio" (any case) comes back unchanged.
  std::string PreencherIdsRps(TqbkCustomNFSe* aComponente, const std::string& aXml);
  // The RPS and then the lot (or the single RPS) signed.
  virtual std::string AssinarListaRpsPG(TqbkCustomNFSe* aComponente, const std::string& aXml);
};

// "EnviarLoteRPS": parameters "EnvioSincrono" and "XML"; "true" (any case) sends on the
// synchronous service "GerarNfse" (kind 8), else the lot service (kind 0). The pointer keys are
// read from the request through LimparLogEnvio, one per Rps holding a declaration.
class TqbkEnviarLoteRPSPG : public TqbkEnviarLoteRPSAbrasf {
 public:
  TqbkEnviarLoteRPSPG();
  std::string RetornaNomeServico() override;
  std::string RetornaSoapActionName() override;
  int RetornaTipoServico() override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;

 private:
  bool Sincrono();
};

// "ConsultarLoteRPS" and "ConsultarSituacaoLoteRPS": "ConsultarLoteRPS.xml" (header, prestador,
// protocol).
class TqbkConsultarLoteRpsPG : public TqbkConsultarLoteRpsAbrasf {
 public:
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSePorRPS": "ConsultarNfsePorRps.xml" (header, number, series, type, CpfCnpj block,
// registration block).
class TqbkConsultarNFSePorRpsPG : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "ConsultarNFSe": the range query "ConsultarNfseFaixa.xml" (header, CpfCnpj block, registration
// block, the number as first and last of the range, page "1") on the service "ConsultarNfseFaixa".
class TqbkConsultarNFSePG : public TqbkConsultarNFSeAbrasf {
 public:
  std::string RetornaNomeServico() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "CancelarNFSe": "CancelamentoEnvio.xml" ("C1", number, document block, registration block, the
// municipality's code, "CodigoCancelamento.xml" with the code, "2" by default) signed on
// InfPedidoCancelamento, inside "CancelarNfse.xml" (header, order).
class TqbkCancelarNFSePG : public TqbkCancelarNFSeAbrasf {
 public:
  std::string RetornaNomeServico() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
  virtual std::string AssinarCancelamento(TqbkCustomNFSe* aComponente, const std::string& aXml);
};

// "GerarRegisterXml": the 1.x register on the 2.01 messages: the prestador's document read under
// Prestador, the RPS of a key found in its lot's request log through LimparLogEnvio.
class TqbkGerarRegisterXmlNFSePG : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string ComandoSelecaoRpsChave() override;
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
  // The inner Rps of the declaration whose prestador and identification are the key's.
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
};

// "RetornaStringQuebraDeLinha": the six-character marker "#13#10".
class TqbkRetornaStringQuebraDeLinhaPG : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "RetornaCampoComum": the prestador's Cnpj under Prestador/CpfCnpj.
class TqbkRetornaCampoComumPontaGrossa : public TqbkRetornaCampoComumAbrasf {
 public:
  std::string RetornaXPathCnpjPrestador() override;
};

// "GerarXMLPorTX2_ViaProxy": the Extras' delimiter before every RPS of the ListaRps and before its
// end.
class TqbkGerarXMLPorTX2_ProxyNFSePG : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  std::string RealizarDelimitacaoLoteRps(const std::string& aXml) override;
};

// "Enviar_ViaProxy": the 1.x proxy; the lot goes in "RecepcionarLoteRps.xml" after the header.
class TqbkEnviar_ProxyNFSePG : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "EnviarSincrono_ViaProxy": the 2.x proxy; the XML goes in "GerarNfse.xml".
class TqbkEnviarSincrono_ProxyNFSePG : public TqbkEnviarSincrono_ProxyNFSeAbrasf22 {
 public:
  std::string RetornaNomeArquivoTemplate() override;
  std::string EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
};

// "ConsultarLote_ViaProxy": the inherited lot query proxy.
class TqbkConsultarLote_ProxyNFSePG : public TqbkConsultarLote_ProxyNFSeAbrasf {};

// "CancelarNota_ViaProxy": the Extras code as given, so an empty one leaves the cancellation's
// own default.
class TqbkCancelarNota_ProxyNFSePG : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  std::string ObterCodigoCancelamento() override;
};

}  // namespace fb::nfse::pontagrossa
