// The "LONDRINA" collection: a synchronous municipal system with a message layout of its own.
// Each RPS travels in a "DescricaoRps" that carries the user's "cpf" and "senha"; an issued note
// is answered in "GerarNotaResponse/RetornoNota" ("Nota" holds its number, "0" when none), errors
// as "DescricaoErro" inside "DescricaoErros", a cancellation's outcome as "RetornoNota/Resultado"
// ("1" done, "0" refused). The RPS go synchronously only; a note is queried and cancelled by its
// number; printing goes by the link the reply carries. Nothing is signed.
//
// The credentials come from the Extras: the user "CpfUsuario" (trimmed), else "Login"; the
// password "Senha" (trimmed). Both go into every request as XML text; the password is masked in
// every log and message of the run, as given and escaped.
#pragma once

#include <string>
#include <vector>

#include "fiscal/nfse/qbkAbrasfCollection.h"
#include "fiscal/nfse/qbkCollectionUtils.h"

namespace fb::nfse::londrina {

inline constexpr const char* kMensagemNaoSuportada = "Essa operação não é suportada para esta cidade.";
inline constexpr const char* kMensagemEsquema =
    "A opção de validar esquema antes do envio não está disponível para esta cidade.";
inline constexpr const char* kMensagemComunicacaoEnvio = "Ocorreu um erro durante a comunicação com o servidor.";
inline constexpr const char* kMensagemComunicacaoConsulta = "Falha na comunicação com o servidor.";
inline constexpr const char* kMensagemRegistroNfse =
    "Para o padrão LONDRINA, a impressão só é permitida através do sistema web disponibilizado pela prefeitura "
    "do município.";
inline constexpr const char* kXPathDescricaoRps = "//*[local-name()=\"DescricaoRps\"]";
// The city's GerarNota takes one DescricaoRps: a lot of more is refused before anything is sent.
inline constexpr const char* kMensagemUmaRps =
    "O serviço GerarNota desta cidade recebe uma RPS por envio, e o XML tem %s RPS (DescricaoRps). Envie cada "
    "RPS em um XML.";

// The one DescricaoRps of the XML without what wraps it (a "Lote" of the TX2); the XML as it is
// when it holds none; EqbkNFSeException kMensagemUmaRps when it holds more than one.
std::string UmaDescricaoRps(const std::string& aXml);

// The help texts of the missing credentials, per operation.
std::string MensagemCredenciaisEnvio();
std::string MensagemCredenciaisConsulta();
std::string MensagemCredenciaisCancelamento();

// The user and the password of the Extras; either empty raises EqbkNFSeCollectionException with
// aMensagem. The password's senha element is registered as a secret of the run.
void ObterCredenciaisLondrina(const std::string& aExtras, const std::string& aMensagem, std::string& aUsuario,
                              std::string& aSenha);
// The collection's 26 rows, in registration order.
TqbkLinhasColecao LinhasLondrina();

// Registered as "LONDRINA": its own 26 rows, without the ABRASF 1.x registration.
class TqbkLondrinaCollection : public TqbkAbrasfCollection {
 public:
  void RegisterItems() override;
};

// "EnviarLoteRPS" ("GerarNota", kind 0): "XML" and "Extras"; the XML's one "DescricaoRps"
// (UmaDescricaoRps) with "<cpf>" and "<senha>" at its start, "RecepcionarLoteRps.xml" around it, the characters treated. Refused
// when the component validates schemas before the send; a failure whose message says the
// communication failed is raised with kMensagemComunicacaoEnvio, any other with its own message,
// both as EqbkNFSeException. No pointer files.
class TqbkEnviarLoteRPSLondrina : public TqbkEnviarLoteRPSAbrasf {
 public:
  TqbkEnviarLoteRPSLondrina();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  std::string TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) override;
  void ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
  void GerarPonteirosRps(TqbkCustomNFSe* aComponente, const std::string& aRequisicao,
                         const std::string& aResposta) override;
};

// "ConsultarNFSe": "Extras" and "NumeroNFSe" (required) into "ConsultarNfse.xml" (registration,
// CNPJ, user, password, number, each as XML text). A failure whose message holds "Fatal error" is
// raised with kMensagemComunicacaoConsulta, any other with its own, both as EqbkNFSeException.
class TqbkConsultarNFSeLondrina : public TqbkConsultarNFSeAbrasf {
 public:
  TqbkConsultarNFSeLondrina();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  void ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
};

// "CancelarNFSe": "Extras" and "NumeroNFSe" into "CancelarNfse.xml" (registration, CNPJ, user,
// password, number, code, e-mail). The Extras "CodigoCancelamento" (default "2") must be "2" or
// "4"; "Email" is optional. Failures as the query's.
class TqbkCancelarNFSeLondrina : public TqbkCancelarNFSeAbrasf {
 public:
  TqbkCancelarNFSeLondrina();
  std::string MontarXMLEnvio(TqbkCustomNFSe* aComponente) override;
  void ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) override;
};

class TqbkConsultarLoteRpsLondrina : public TqbkConsultarLoteRpsAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

class TqbkConsultarNFSePorRpsLondrina : public TqbkConsultarNFSePorRpsAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "GerarRegisterXml": the RPS road reads "DescricaoRps"; the NFS-e road is refused.
class TqbkGerarRegisterXmlNFSeLondrina : public TqbkGerarRegisterXmlNFSeAbrasf {
 public:
  std::string ComandoNodeRps() override;
  std::string GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                   const std::string& aRpsLogEnvio) override;
};

// "RetornaStringQuebraDeLinha": CR LF when the city sets no marker.
class TqbkRetornaStringQuebraDeLinhaLondrina : public TqbkRetornaStringQuebraDeLinhaAbrasf {
 public:
  std::string RetornaQuebraDeLinhaPadrao() override;
};

// "ObterLinkImpressaoNfse": the text of each "Discriminacao" set aside (its free text cannot
// disturb the reading), the reply's CDATA content, its "LinkImpressao" with "&amp;" read as "&".
class TqbkObterLinkImpressaoLondrina : public TqbkObterLinkImpressao {
 public:
  std::string ObterLinkImpressao(const std::string& aXml) override;
  std::string RetornaModeloLink() override;
  std::string RetornaXPathLink() override;
};

// "GerarXMLPorTX2_ViaProxy": the first RPS is the first "DescricaoRps"; with the Extras
// "Delimitador" the delimiter before and after every "DescricaoRps".
class TqbkGerarXMLPorTX2_ProxyNFSeLondrina : public TqbkGerarXMLPorTX2_ProxyNFSeAbrasf {
 public:
  std::string RetornaXPathRps() override;
  std::string RealizarDelimitacaoLoteRps(const std::string& aXml) override;
};

// "AssinarXML_ViaProxy": "XML" unchanged (nothing is signed).
class TqbkAssinar_ProxyNFSeLondrina : public TqbkAssinar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

class TqbkEnviar_ProxyNFSeLondrina : public TqbkEnviar_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
};

// "EnviarSincrono_ViaProxy": "XML" and "Extras" to "EnviarLoteRPS" as they are. A reply whose
// "GerarNotaResponse/RetornoNota/Nota" is missing or "0" is "-1;" and the reply log; otherwise the
// reply, or with "Cabecalho" the synchronous document. The reply is read without its envelope as
// it came when it holds that "Nota" (its texts may hold an escaped "<"), else from its CDATA or
// escaped content.
class TqbkEnviarSincrono_ProxyNFSeLondrina : public TqbkEnviarSincrono_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  std::string MontarRetornoSincrono(TqbkCustomNFSe* aComponente, const std::string& aResposta,
                                    TqbkCollectionItem* aComando) override;
  std::string TratarRespostaSincrona(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
  std::string RetornaXPathCodigoErro() override;
  std::string RetornaXPathNumeroNfseSincrono() override;
};

// "ConsultarNota_ViaProxy": "NumeroNota" and "Extras" to "ConsultarNFSe"; the reply without its
// CDATA markers and envelope, unescaped, without its ISO-8859-1 declaration.
class TqbkConsultarNota_ProxyNFSeLondrina : public TqbkConsultarNota_ProxyNFSeAbrasf {
 public:
  void InternalExecute(TqbkCustomNFSe* aComponente) override;
  virtual std::string LimparRetornoConsulta(const std::string& aResposta);
};

// "CancelarNota_ViaProxy": the number of "ChaveNota" and the "Extras" to "CancelarNFSe"; with
// "Cabecalho" the outcome read from "RetornoNota/Resultado" ("1" true, "0" false with the
// "DescricaoErro", anything else undefined).
class TqbkCancelarNota_ProxyNFSeLondrina : public TqbkCancelarNota_ProxyNFSeAbrasf {
 public:
  void PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) override;
  std::string MontarRetornoCancelamento(TqbkCustomNFSe* aComponente, const std::string& aResposta) override;
};

}  // namespace fb::nfse::londrina
