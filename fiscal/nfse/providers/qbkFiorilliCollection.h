// The "Fiorilli" collection: ABRASF 2.01 messages on the ABRASF 1.x list, with a login and a
// password in every request, its own signatures, a synchronous lot and the substitution.
//
// - Every request template takes the Extras "Login" and "Senha" as its last two arguments (both
//   required: EqbkNFSeCollectionException "Parâmetros Extras para <operation>: <example>"); both go
//   in as XML text and the password is a secret of the run.
// - The lot's RPS (each InfDeclaracaoPrestacaoServico with an Id) and then the lot are signed on
//   the one parsed lot, and the cancellation's order on "C1", unless the city's section sets
//   AssinaturaDesabilitada; the substitution is always signed (its order, its RPS and the whole).
// - With ValidarEsquemaAntesEnvio both lot sends check the lot against the city's "nfse v2 01.xsd"
//   (DiretorioEsquemas + the city's folder).
// - The lot query's code "E178" is a lot still being processed; the line-break marker is "\s\n".
//
// Every class of the collection is declared here: other providers derive from them.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasf21Collection.h"
#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::fiorilli {

// The lot's schema file, in the city's folder under DiretorioEsquemas, and its namespace.
inline constexpr const char* kEsquemaLote = "nfse v2 01.xsd";
inline constexpr const char* kNamespaceNfse = "http://www.abrasf.org.br/nfse.xsd";

// The collection's own 20 rows, registered after LinhasAbrasf.
TqbkLinhasColecao LinhasFiorilli();

// Registered as "Fiorilli": the rows of LinhasAbrasf, then those of LinhasFiorilli.
class TqbkFiorilliCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// The Extras "Login" and "Senha", trimmed; either empty raises EqbkNFSeCollectionException
// "Parâmetros Extras para " + aOperacao + ": " + an example. The password's password element
// is registered as a secret of the run; both come back as XML text.
void LerLoginSenhaFiorilli(const std::string& aExtras, const char* aOperacao, std::string& aLogin, std::string& aSenha);
// True when the city's section sets AssinaturaDesabilitada (any value).
bool AssinaturaDesabilitadaFiorilli(TqbkCustomNFSe* aComponente);
// "Cnpj.xml" for a document of 14 characters, else "Cpf.xml", filled with it, line breaks and
// every "nfse:" removed.
std::string DocumentoFiorilli(TqbkCustomNFSe* aComponente, const std::string& aDocumento);

// "AssinarXML" and "AssinarXML_ViaProxy": parameters "XML" (required) and "Extras". Unless the
// city disables signing: with IdRpsAutomatico each RPS of a lot gets its IdTag from its
// identification; the characters treated; every InfDeclaracaoPrestacaoServico with an Id signed on
// the one parsed lot (an RPS with an Id left unsigned raises EqbkNFSeSignatureException), then the
// LoteRps.
class TqbkAssinarXmlFiorilli : public TqbkAssinar_ProxyNFSe_Quoin {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  // The RPS and then the lot signed.
  virtual std::string AssinarLoteFiorilli(TqbkCustomNFSe* aComponente, const std::string& aXml);
};

// "EnviarLoteRPS": parameters "XML" and "Extras"; the schema check, then the lot in
// "RecepcionarLoteRps.xml" (lot, Login, Senha; its line breaks kept). Pointer keys by Cnpj or Cpf
// (ChavesRpsAbrasf2x).
class TqbkEnviarLoteRPSFiorilli : public TqbkEnviarLoteRPSAbrasf {
 public:
  TqbkEnviarLoteRPSFiorilli();
  explicit TqbkEnviarLoteRPSFiorilli(TqbkDadosSoap aDados) : TqbkEnviarLoteRPSAbrasf(std::move(aDados)) {}
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  void ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) override;
  // The send's template: RetornaNomeArquivoTemplate, its line breaks kept.
  virtual std::string CarregarTemplateEnvio(TqbkCustomNFSe* aComponente);
};

// "EnviarLoteRPSSincrono": the same on the service "recepcionarLoteRpsSincrono" (kind 8) with
// "RecepcionarLoteRpsSincrono.xml"; its values are the row's.
class TqbkEnviarSincronoFiorilli : public TqbkEnviarLoteRPSFiorilli {
 public:
  using TqbkEnviarLoteRPSFiorilli::TqbkEnviarLoteRPSFiorilli;
};

// "ConsultarLoteRPS": "Protocolo" (required) and "Extras"; template (CNPJ, IM, protocol, Login,
// Senha); the reply without its SOAP envelope.
class TqbkConsultarLoteRpsFiorilli : public TqbkConsultarLoteRpsAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNFSePorRPS": "NumeroRPS", "SerieRPS", "TipoRPS", "Extras"; template (number, series,
// type, CNPJ, IM, Login, Senha); the reply without its SOAP envelope.
class TqbkConsultarNFSePorRpsFiorilli : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNFSe": the 1.x query's parameters, "CompetenciaDataInicial", "CompetenciaDataFinal",
// "Pagina" (default "1") and "Extras"; "consultarNfseServicoPrestado.xml" (prestador, number,
// emission period, competence period, taker, intermediary, page, Login, Senha); the reply without
// its SOAP envelope.
class TqbkConsultarNFSeFiorilli : public TqbkConsultarNFSeAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  // The document in "Cnpj.xml" or "Cpf.xml", then "Tomador.xml" (document, IM).
  std::string MontarFiltroTomador(TqbkCustomNFSe* aComponente, const std::string& aCpfCnpj,
                                  const std::string& aInscricaoMunicipal) override;
  // The same in "IntermediarioServico.xml"; the name is not sent.
  std::string MontarFiltroIntermediario(TqbkCustomNFSe* aComponente, const std::string& aRazaoSocial,
                                        const std::string& aCpfCnpj, const std::string& aInscricaoMunicipal) override;
};

// "CancelarNFSe": "NumeroNFSe" (required), "CodigoMunicipioIBGE" (else the Extras "CodigoMunicipio",
// else the city's IBGE code), "CodigoCancelamento" ("0" sent as "2") and "Extras";
// "CancelarNfseEnvio.xml" ("C1", number, document, IM, municipality, code) signed on
// InfPedidoCancelamento "C1" unless the city disables signing, inside "CancelarNfse.xml" (order,
// Login, Senha); the reply without its SOAP envelope.
class TqbkCancelarNFSeFiorilli : public TqbkCancelarNFSeAbrasf {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarRetorno(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "SubstituirNFSe": "XML" (one RPS), "NumeroNFSe", "CodigoCancelamento" (default "1"),
// "CodigoMunicipioIBGE" and "Extras" (its "NumeroNfseSubstituida" and "CodigoMunicipioIBGE" first).
// "SubstituirNfse.xml" (cancellation Id, number, document, IM, municipality, code, the RPS, Login,
// Senha), its three signatures made on one signer: the order ("C1"), the RPS, the substitution.
class TqbkSubstituirNFSeFiorilli : public TqbkSubstituirNFSeAbrasf21 {
 public:
  void RegisterParams() override;
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string ObterIdentificadorEnvio(const std::string& aXml) override;
};

// "GerarRegisterXml": the 2.x register; the request log read as it is when it holds an
// "<InfDeclaracaoPrestacaoServico", else its CDATA content.
class TqbkGerarRegisterXmlNFSeFiorilli : public TqbkGerarRegisterXmlNFSeAbrasf22 {
 public:
  std::string ObterRpsDoArquivoDeLog(const std::string& aLog, const std::string& aCnpj, const std::string& aNumero,
                                     const std::string& aSerie, const std::string& aTipo) override;
};

// "RetornaStringQuebraDeLinha": "\s\n" (backslash, s, backslash, n).
class TqbkRetornaStringQuebraDeLinhaFiorilli : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "GerarXMLPorTX2": parameters "ArquivoTX2" and "Extras"; with the Extras "EnvioSincrono" "true"
// the lot's root is the synchronous one.
class TqbkGerarXMLPorTX2_Fiorilli : public TqbkGerarXMLPorTX2_Abrasf {
 public:
  void RegisterParams() override;
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

// "GerarXMLPorTX2_ViaProxy": the same switch of the root.
class TqbkGerarXMLPorTX2_ProxyNFSeFiorilli : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  void SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) override;
};

// "ExtractEscapedContent": "XML" (required) unchanged.
class TqbkExtractEscapedContentFiorilli : public TqbkExtractEscapedContentAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": the 1.x send proxy, a synchronous lot refused; "XML" and "Extras" to
// "EnviarLoteRPS" as they are; the protocol only when the reply has no MensagemRetorno/Mensagem.
class TqbkEnviar_ProxyNFSeFiorilli : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  // A synchronous lot refused, any other as given.
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string MontarRetornoEnvio(const std::string& aResposta, TqbkCollectionItem* aComando) override;
};

// "EnviarSincrono_ViaProxy": an asynchronous lot refused; "XML" and "Extras" to
// "EnviarLoteRPSSincrono" as they are; the 1.x synchronous answer.
class TqbkEnviarSincrono_ProxyNFSeFiorilli : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  TqbkCollectionItem* ObterComandoEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarLote_ViaProxy": the 1.x proxy ("ConsultarLoteRPS" with this command's "Protocolo" and
// "Extras"); the header's "E178" is "ListaErros"/"2", another code "ListaErros"/"3".
class TqbkConsultarLote_ProxyNFSeFiorilli : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  void ClassificarRetornoLote(TqbkCustomNFSe* aComponente, const std::string& aXml, std::string& aTipo,
                              std::string& aSituacao) override;
};

// "ConsultarNFSePorRPS_ViaProxy": the RPS and "Extras" to "ConsultarNFSePorRPS".
class TqbkConsultarNFSePorRPS_ProxyNFSeFiorilli : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNota_ViaProxy": "NumeroNota" as "NumeroNFSe" and "Extras" to "ConsultarNFSe".
class TqbkConsultarNota_ProxyNFSeFiorilli : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": the 1.x proxy (it hands "Extras" on to "CancelarNFSe").
class TqbkCancelarNota_ProxyNFSeFiorilli : public TqbkCancelarNota_ProxyNFSeAbrasf {};

}  // namespace fb::nfse::fiorilli
