// The "MaisISS" collection: a command list of its own (not the ABRASF base's) whose requests are
// whole SOAP messages built from the city's templates, the message itself directly in the Body.
// Every query and the cancellation carry a requester block ("IdentificacaoRequerente.xml": the
// company's document, its municipal registration, the MaisISS password of the Extras key "Senha"
// and a homologation flag) and are signed whole the WS-Security way (signer kind 26: the Body by
// its wsu:Id, the signature in the header's wsse:Security). The lot handed to "AssinarXML" is a
// whole SOAP message too: the password and the flag go in after its first InscricaoMunicipal and
// the message is signed the same way. The lot goes to the provider's own service
// "EnviarLoteRpsEnvio" (kind 8); the situation query is not offered.
//
// Every value put into a request goes in as XML text (escaped), and the password and access key
// are masked in every log and message of the run. Every class is declared here: the MaisISS 2.0
// collection derives from them.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasf22Collection.h"
#include "fiscal/nfse/qbkAbrasf22ComandosSoap.h"
#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkAssinadorNFSeX.h"

namespace fb::nfse::maisiss {

// The signer kind of a whole SOAP message ("WsSecurity").
inline constexpr int kTipoNoWsSecurity = 26;

// The Extras readings of the provider. The help texts end in an example after a lone carriage
// return (character 13, no line feed).
class TqbkUtilsMaisIss {
 public:
  // The trimmed Extras value "Senha"; empty: EqbkNFSeProxyException with the help text.
  static std::string ObterSenhaMaisISS(const std::string& aExtras);
  // The trimmed Extras values "ChaveAcesso" and "Senha" (both stored before the test); either
  // empty: EqbkNFSeProxyException with the cancellation's help text.
  static void ObterCredenciaisCancelamentoMaisISS(const std::string& aExtras, std::string& aChaveAcesso,
                                                  std::string& aSenha);
  // The trimmed Extras value "CodigoCancelamento"; "2" when empty.
  static std::string ObterCodigoCancelamentoMaisISS(const std::string& aExtras);
};

// A template of the city without its line breaks, filled once with the values in order.
std::string PreencherModeloMaisISS(TqbkCustomNFSe* aComponente, const std::string& aNome,
                                   const std::vector<std::string>& aValores);
// The request signed whole by the signing server with the component's certificate: kind aTipoNo,
// ModoAssinatura2 3, ModoAssinatura 0, no IdTag and no reference.
std::string AssinarRequisicaoMaisISS(TqbkCustomNFSe* aComponente, const std::string& aXml, int aTipoNo);
// "true" in homologation, else "false".
std::string ObterHomologaMaisISS(TqbkCustomNFSe* aComponente);
// "Cnpj.xml" for a CNPJ of exactly 14 characters, else "Cpf.xml", filled with it (escaped).
std::string MontarCpfCnpjMaisISS(TqbkCustomNFSe* aComponente);
// The requester block: "CpfCnpj.xml" filled with the document first, then
// "IdentificacaoRequerente.xml" filled once with (document, "InscricaoMunicipal.xml", password,
// flag). Every value escaped; the password's Senha element registered as a secret.
std::string MontarIdentificacaoRequerenteMaisISS(TqbkCustomNFSe* aComponente, const std::string& aSenha);
// The reply with the content of every CompNfse/Xml emptied (the elements stay); "" when the reply
// has none or does not load.
std::string LimparXmlCompNfseMaisISS(const std::string& aResposta);
// Masks the password, the Senha element's content, in every log and message of the run.
void RegistrarSenhaMaisISS();

// The collection's 24 rows, in registration order.
TqbkLinhasColecao LinhasMaisISS();

// Registered as "MaisISS": its own list, nothing of a base.
class TqbkMaisISSCollection : public TqbkNFSeCollection {
 public:
  void RegisterItems() override;
};

// "AssinarXML" and "AssinarXML_ViaProxy": "XML" (required) and "Extras" ("Senha", required). A lot
// without "<Senha>" (any case) gets "<Senha>..</Senha><Homologa>..</Homologa>" after its first
// "</InscricaoMunicipal>"; then the lot is signed as the city asks: the lot whole (kind 26), never
// each RPS (refused). Failures after the password as EqbkNFSeSignatureException.
class TqbkAssinarXMLMaisIss : public TqbkAssinar_ProxyNFSe_Quoin {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  int RetornaTipoNoRps() override;
  int RetornaTipoNoLote() override { return kTipoNoWsSecurity; }
};

// "EnviarLoteRPS": the whole message of "XML" sent as it is to the service "EnviarLoteRpsEnvio"
// (its action and servers key, kind 8). Pointer files (the ABRASF four of each RPS's 2.x
// declaration) when the reply holds a Protocolo or a NumeroLote other than empty and "0".
class TqbkEnviarLoteRPSMaisIss : public TqbkEnviarLoteRPSAbrasf22 {
 public:
  std::string RetornaNomeServico() override { return "EnviarLoteRpsEnvio"; }
  std::string RetornaSoapActionName() override { return "EnviarLoteRpsEnvio"; }
  int RetornaTipoServico() override { return 8; }
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
};

// "ConsultarLoteRPS": "Protocolo" (required), "Extras"; "ConsultarLoteRPS.xml" (requester block,
// protocol), signed whole. Logs named by the request's NumeroLote (none: unnamed).
class TqbkConsultarLoteRpsMaisIss : public TqbkConsultarLoteRpsAbrasf {
 public:
  TqbkConsultarLoteRpsMaisIss();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSePorRPS": "ConsultarNfsePorRps.xml" ("IdentificacaoRPS.xml" of number, series and
// type; requester block), signed whole.
class TqbkConsultarNFSePorRpsMaisIss : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  TqbkConsultarNFSePorRpsMaisIss();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNFSe": "ConsultarNfseFaixa.xml" (requester block, number, the same number, "1"),
// signed whole; the password read inside the builder, so its error is an EqbkNFSeException.
class TqbkConsultarNFSeMaisIss : public TqbkConsultarNFSeAbrasf {
 public:
  TqbkConsultarNFSeMaisIss();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string RetornaXPathNumeroNfse() override;
};

// "CancelarNFSe": "ChaveNota" (required), "ChaveAcesso", "Extras". Without "ChaveAcesso" both the
// key and the password come from the Extras. "CancelamentoEnvio.xml" (requester block, ChaveNota,
// access key, "CodigoCancelamento.xml" of the Extras code, default "2"), signed whole.
class TqbkCancelarNFSeMaisIss : public TqbkCancelarNFSeAbrasf {
 public:
  TqbkCancelarNFSeMaisIss();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;

 protected:
  // The access key and password of this run (the parameter's key, else the Extras'), both
  // registered as secrets.
  void LerCredenciais(std::string& aChaveAcesso, std::string& aSenha);
};

// "ConsultarSituacaoLoteRPS": not offered.
class TqbkConsultarSituacaoLoteRpsMaisIss : public TqbkConsultarSituacaoLoteRpsAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "RetornaStringQuebraDeLinha": the city's marker, else CR LF.
class TqbkRetornaStringQuebraDeLinhaMaisIss : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override { return "\r\n"; }
};

// "GerarRegisterXml": the RPS of each NFS-e is the 2.x declaration (InfDeclaracaoPrestacaoServico)
// of the lot's request log, keyed by the prestador's document under Prestador, the RPS number,
// series and type; the RPS appended without namespaces and prolog.
class TqbkGerarRegisterXmlNFSeMaisIss : public TqbkGerarRegisterXmlNFSeAbrasf22 {
 public:
  void ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao, int aIndice,
                     const std::string& aRpsLogEnvio) override;
};

// "ExtractEscapedContent": the input "XML" (required) as it is.
class TqbkExtractEscapedContentMaisIss : public TqbkExtractEscapedContentAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "Enviar_ViaProxy": the lot checked (certificate, schema) and escaped when the city asks, no
// envelope of the proxy; the answer is the reply's NumeroLote (neither empty nor "0"), else
// "-1;" and the reply log.
class TqbkEnviar_ProxyNFSeMaisIss : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  std::string RetornaNomeArquivoTemplate() override { return {}; }
  std::string EnveloparWSDL(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  std::string RetornaXPathProtocolo() override;
};

// "EnviarSincrono_ViaProxy": "XML" sent as given; a reply (envelope removed) with a Codigo under
// MensagemRetorno or MensagemRetornoLote answers "-1;" and the reply log; else the reply with
// every CompNfse/Xml emptied and its escaped content extracted (a SOAP fault as it came).
class TqbkEnviarSincrono_ProxyNFSeMaisIss : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
  std::string TratarRespostaSincrona(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string RetornaXPathCodigoErro() override;
};

// "ConsultarLote_ViaProxy": the 1.x proxy ("ConsultarLoteRPS" with "Protocolo" and "Extras"); its
// reply, with every CompNfse/Xml emptied, in the ABRASF lot answer.
class TqbkConsultarLote_ProxyNFSeMaisIss : public TqbkConsultarLote_ProxyNFSeAbrasf {
 public:
  std::string MontarRetornoConsultaLote(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

// "ConsultarNFSePorRPS_ViaProxy": "ConsultarNFSePorRPS" with the RPS and "Extras"; the reply with
// every CompNfse/Xml emptied, without its envelope.
class TqbkConsultarNFSePorRPS_ProxyNFSeMaisIss : public TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "ConsultarNota_ViaProxy": "ConsultarNFSe" with "NumeroNota" and "Extras"; as the RPS query.
class TqbkConsultarNota_ProxyNFSeMaisIss : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "CancelarNota_ViaProxy": "ChaveNota" is "<NumeroNFSe>_<ChaveAcesso>" (without "_": the key from
// the Extras); the cancellation's reply (the ABRASF answer with "Cabecalho"), every CompNfse/Xml
// emptied, without its envelope.
class TqbkCancelarNota_ProxyNFSeMaisIss : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
};

// The reply without its envelope after every CompNfse/Xml emptied (kept when there is none).
std::string TratarRespostaConsultaMaisISS(const std::string& aResposta);

}  // namespace fb::nfse::maisiss
