/*
 * Turns the commands of one NFS-e provider into token-bearing SOAP requests and refuses the
 * commands it does not offer. Sending a lot rewrites the RPS as JSON text, asks the token service
 * for a token with the registration and the Extras' password, and puts both into a template that
 * goes inside the SOAP envelope; cancelling follows the same path with a JSON-like order. The
 * proxies sit in front of those commands: the synchronous one checks the XML, passes it on and
 * classifies the reply. The print link takes no token here, as it is built from the verification
 * code found in a reply that is first rewritten from delimited text into elements. The token is
 * not kept between commands, and the secrets are registered for masking before the token request
 * is built.
 */
#include "fiscal/nfse/providers/qbkPresconCollection.h"

#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/qbkAbrasfProxies.h"
#include "platform/server/SoapMessage.h"

namespace fb::nfse::prescon {

namespace {

const char* const kNaoSuportada = "Essa operação não é suportada para esta cidade.";
const char* const kTx2 = "Geração de XML por Tx2 não disponível para este padrão. Utilize o NFSeTrellis";
const char* const kXPathRetorno = "//*[local-name()=\"retorno\"]";
const char* const kErroToken = "Erro ao obter o token. Erro ";
// The leading blank is part of the text, so removing it turns a typed start tag into exactly
// "<retorno>", the form EntreTags looks for.
const char* const kXsdString = " xsi:type=\"xsd:string\"";
// This and kFimNumero are matched literally against the filled cancellation request, so the
// spacing and field order of "CancelarNfse.xml" have to agree with them.
const char* const kCampoNumero = "\"numeroNota\":\"";
const char* const kFimNumero = "\", \"motivoCancelamento\"";

// The password goes in the token request's senha element, the token in the token element of
// every other request: both are masked in the run's logs and messages.
void Segredos() {
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("senha"));
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("token"));
}

// With aSemQuebras the breaks are removed from the template alone, before any value is filled in,
// so breaks inside the values are not touched by this step.
std::string Modelo(TqbkCustomNFSe* aComponente, const std::string& aNome, bool aSemQuebras) {
  const std::string modelo = aComponente->LoadTemplate(aNome);
  return aSemQuebras ? TqbkCustomNFSe::RemoverQuebrasDeLinha(modelo) : modelo;
}

// A value inside the JSON-like text of the cancellation: a JSON string's content, written as XML
// text (a quote, a backslash, "&" or "<" of the value cannot end the field or the element).
std::string TextoJson(const std::string& aValor) {
  // The dump turns a"b into "a\"b" with its outer quotes, which the next line cuts off; an empty
  // value dumps as two quotes, so size minus 2 cannot go below zero. Accented letters stay as they
  // are, and invalid UTF-8 is replaced instead of making the dump throw.
  const std::string json = nlohmann::json(aValor).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return EscaparXml(json.substr(1, json.size() - 2));
}

// The text between the first "<tag>" and the "</tag>" after it; nullopt when either is missing.
std::optional<std::string> EntreTags(const std::string& aTexto, const std::string& aTag) {
  // The match is literal and case-sensitive: a start tag with an attribute or a prefix is not
  // found. An element that is present but empty gives an empty string, which callers can tell from
  // nullopt.
  const std::string abre = "<" + aTag + ">", fecha = "</" + aTag + ">";
  const auto inicio = aTexto.find(abre);
  if (inicio == std::string::npos) return std::nullopt;
  const auto fim = aTexto.find(fecha, inicio + abre.size());
  if (fim == std::string::npos) return std::nullopt;
  return aTexto.substr(inicio + abre.size(), fim - inicio - abre.size());
}

// The token request and the cancellation order both take the registration from here, so the two
// carry the same nine-character form.
std::string Inscricao(TqbkCustomNFSe* aComponente) {
  return PreencherZerosEsquerda(aComponente->GetInscricaoMunicipal(), 9);
}

// The Extras' "Senha" (required) and a token for the component's registration.
std::string Token(TqbkCustomNFSe* aComponente, const std::string& aExtras) {
  // Senha is read as a required Extras value before anything is sent. Each call asks the service
  // for a new token, since nothing here stores one.
  std::string senha;
  LerParametroExtra(aExtras, "Senha", true, senha);
  Segredos();
  return ObterTokenAcesso(aComponente, Inscricao(aComponente), senha);
}

// "envelope_soap.xml" without its line breaks, the request in it.
std::string Envelope(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  // The request is inserted as it is, without escaping, because it is already markup; only the
  // envelope's own line breaks are removed.
  const std::string nome = "envelope_soap.xml";
  return TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome, true), nome, aRequisicao);
}

}  // namespace

// Pads but does not cut: "12345" with width 9 becomes "000012345", while a text of nine or more
// characters comes back whole. The size test also keeps the unsigned subtraction from wrapping
// round.
std::string PreencherZerosEsquerda(const std::string& aTexto, std::size_t aLargura) {
  return aTexto.size() >= aLargura ? aTexto : std::string(aLargura - aTexto.size(), '0') + aTexto;
}

// Asks the token service for a token and returns the text of its "retorno" element. That element
// carries either the token or an error code, so the codes are tested before the text is accepted
// as a token; each failure found here ends in an EqbkNFSeException that starts with the same
// prefix.
std::string ObterTokenAcesso(TqbkCustomNFSe* aComponente, const std::string& aInscricao, const std::string& aSenha) {
  // Registered here as well as in Token, because this function can be called directly and its
  // request holds the password.
  Segredos();
  const std::string nome = "GerarToken.xml";
  // Both values are escaped because a password may hold "&" or "<", which would otherwise break
  // the request. The line breaks are removed after filling, so a break inside a value goes too.
  const std::string pedido = TqbkCustomNFSe::RemoverQuebrasDeLinha(TqbkCustomNFSe::PreencherTemplate(
      Modelo(aComponente, nome, false), nome, EscaparXml(aInscricao), EscaparXml(aSenha)));
  // Sent as it is, with no log: the request holds the password.
  const std::string resposta = fb::replaceAll(
      aComponente->EnviarSoap(aComponente, 8, pedido, "NFSeObterToken",
                              aComponente->GetConfiguracoesWebService().SoapURI + "#getToken"),
      kXsdString, "");
  // Works only because the xsi:type attribute was removed from the reply just above: EntreTags
  // does not match a start tag with attributes.
  const std::optional<std::string> retorno = EntreTags(resposta, "retorno");
  // The whole content has to equal the code, in any case, so a token that merely contains "L001"
  // is not taken for an error.
  if (retorno && fb::iequals(*retorno, "L001"))
    throw EqbkNFSeException(kErroToken + *retorno +
                            " - Usuario ou senha invalido. Verificar com o responsavel do uso do sistema se os dados "
                            "de usuário e senha estao corretos.");
  if (retorno && fb::iequals(*retorno, "L002"))
    throw EqbkNFSeException(kErroToken + *retorno + " - Erro interno. Entrar em contato com o suporte da " +
                            "PresconInformatica. (" + kSuporte + ").");
  // No request goes out with an empty token: a fault, a reply without "retorno" or an empty one
  // stop the command here, saying what came back.
  if (const auto falha = fb::platform::findSoapFault(resposta); falha.present)
    throw EqbkNFSeException(kErroToken + falha.message);
  // Tested after the SOAP fault, so a fault is reported with its own message and this one covers
  // other replies, quoting an excerpt.
  if (!retorno) throw EqbkNFSeException(std::string(kErroToken) + "resposta sem retorno: " + fb::platform::replyExcerpt(resposta));
  // The trim serves the test alone: a token with blanks around it is returned with them.
  if (fb::trim(*retorno).empty()) throw EqbkNFSeException(std::string(kErroToken) + "retorno vazio");
  return *retorno;
}

// Turns each element named Rps into a JSON object of its direct children, name to inner markup.
// For example, an Rps holding <numero>5</numero> and <serie/> gives [{"numero":"5","serie":""}].
// Deeper levels are not turned into nested objects: they stay as markup inside the child's string.
std::string TransformarXmlEmJson(const std::string& aXml) {
  // Checked before parsing so that malformed input raises the service's own exception type with a
  // message for the user.
  if (!fb::xml::Document::isWellFormed(aXml))
    throw EqbkNFSeXmlInvalidoServico("Ocorreu um problema ao transformar o XML em JSON, Xml está invalido!");
  const fb::xml::Document doc = fb::xml::Document::parse(aXml);
  std::vector<fb::xml::Node> lista;
  // A std::function held by name lets the lambda call itself. It adds a node before going down
  // into its children, so the list is in document order, and the local name is compared, so a
  // namespace prefix on Rps does not matter.
  const std::function<void(const fb::xml::Node&)> procurar = [&](const fb::xml::Node& n) {
    if (n.localName() == "Rps") lista.push_back(n);
    for (const fb::xml::Node& f : n.childElements()) procurar(f);
  };
  procurar(doc.root());
  // Without an Rps the result is an empty object, not an empty array, and no exception is raised;
  // callers get text to send in either case.
  if (lista.empty()) return "{}";
  // The ordered type keeps the fields in the order the RPS wrote them; the plain nlohmann::json
  // would sort them by name.
  nlohmann::ordered_json rpss = nlohmann::ordered_json::array();
  for (const fb::xml::Node& rps : lista) {
    nlohmann::ordered_json objeto = nlohmann::ordered_json::object();
    for (const fb::xml::Node& filho : rps.childElements()) {
      // The child as written: its name up to the first blank, "/" or ">", its value the markup
      // between its start tag and its end tag (empty for an element closed in its start tag).
      const std::string xml = filho.xml();
      // The search starts at 1 to step over "<". For "<numero>5</numero>" it stops at position 7,
      // and the six characters from 1 give "numero".
      const auto fimNome = xml.find_first_of(" \t\r\n/>", 1);
      const auto fimAbertura = xml.find('>');
      if (fimNome == std::string::npos || fimAbertura == std::string::npos) continue;
      const std::string nome = xml.substr(1, fimNome - 1);
      std::string valor;
      // A "/" just before the first ">" marks an element closed in its start tag, whose value
      // stays empty.
      if (xml[fimAbertura - 1] != '/') {
        // Searching from the end finds the child's own end tag, even when its content holds other
        // elements with theirs.
        const auto fechamento = xml.rfind("</");
        if (fechamento != std::string::npos && fechamento > fimAbertura)
          valor = xml.substr(fimAbertura + 1, fechamento - fimAbertura - 1);
      }
      // A repeated child name overwrites the earlier value, so the last one wins, in the place of
      // the first.
      objeto[nome] = valor;
    }
    rpss.push_back(std::move(objeto));
  }
  return rpss.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Rewrites the service's delimited text as elements by successive replacements, each relying on
// those before it. For example, ">Sucesso | Nota: 12 cod.Autenticação: AB |<" ends as a status
// element followed by a nota with NumeroNfse 12 and CodVerificacao AB. The result is meant for
// XPath lookups such as the one in ObterLinkImpressao.
std::string FormatarRetornoLink(const std::string& aXml) {
  std::string t = SubstituirSemCaixa(aXml, "<![CDATA[", "");
  t = SubstituirSemCaixa(t, "]]>", "");
  t = fb::replaceAll(t, kXsdString, "");
  t = fb::replaceAll(t, ">Sucesso", "><status>Sucesso</status>");
  // Needs the status element from the line above: its end tag shows which bar opens the first nota
  // rather than separating two.
  t = fb::replaceAll(t, "</status> | ", "</status><nota>");
  t = fb::replaceAll(t, "Nota: ", "<NumeroNfse>");
  t = fb::replaceAll(t, " cod.Autenticação: ", "</NumeroNfse><CodVerificacao>");
  // Has to come before the two closing replacements: between two notes the text is now " |  |
  // <NumeroNfse>", whose tail " | <" would otherwise be taken for the end of the list.
  t = fb::replaceAll(t, " |  | ", "</CodVerificacao></nota><nota>");
  t = fb::replaceAll(t, " |<", "</CodVerificacao></nota><");
  return fb::replaceAll(t, " | <", "</CodVerificacao></nota><");
}

// Reads the note number back from a filled cancellation request: "numeroNota":"123",
// "motivoCancelamento" gives 123. The number comes back as TextoJson wrote it, still escaped, and
// the result is empty when either marker is missing.
std::string IdentificadorCancelamento(const std::string& aRequisicao) {
  const auto campo = aRequisicao.find(kCampoNumero);
  if (campo == std::string::npos) return {};
  const auto inicio = campo + std::string(kCampoNumero).size();
  const auto fim = aRequisicao.find(kFimNumero, inicio);
  return fim == std::string::npos ? std::string() : aRequisicao.substr(inicio, fim - inicio);
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasPrescon() {
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Prescon>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSPrescon>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSePrescon>(), true},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsPrescon>(), true},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsPrescon>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSePrescon>(), true},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsPrescon>(), true},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasPrescon>(), true},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoPrescon>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSePrescon>(), true},
      {"ObterPdfExporta", Comando<TqbkObterPDFExporta>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSePrescon>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSePrescon>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSePrescon>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSePrescon>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSePrescon>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSePrescon>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSePrescon>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSePrescon>(), true},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSePrescon>(), true},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoPrescon>(), true},
  };
}

void TqbkPresconCollection::RegisterItems() {
  // The inherited ABRASF rows are registered first and the provider's own rows follow them.
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasPrescon());
}

// ---- EnviarLoteRPS ---------------------------------------------------------------------------------

void TqbkEnviarLoteRPSPrescon::RegisterParams() {
  TqbkEnviarLoteRPSAbrasf22::RegisterParams();
  // Adds the parameter that carries Senha; its default is empty, and Token then demands the
  // password when the request is built.
  Parametros().RegistrarParametro("Extras", "");
}

std::string TqbkEnviarLoteRPSPrescon::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string extras = Parametros().GetValue("Extras");
  // The XML is checked before the token is asked for.
  const std::string json = TransformarXmlEmJson(Parametros().GetValue("XML"));
  const std::string token = Token(aComponente, extras);
  const std::string nome = "RecepcionarRpsSincrono.xml";
  // The JSON goes in as element text as it is: its values are markup as the RPS wrote it, so the
  // city reads each description as written. The token goes as the token service wrote it.
  const std::string requisicao =
      TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome, false), nome, json, token);
  // The template's line breaks were kept above, unlike in the cancellation, so the request enters
  // the envelope with them.
  return Envelope(aComponente, requisicao);
}

// ---- CancelarNFSe ----------------------------------------------------------------------------------

std::string TqbkCancelarNFSePrescon::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  // Builds the cancellation order. The token and the number are obtained outside the try, so their
  // errors keep their own exception type; only errors from filling, treating and wrapping the
  // order are converted.
  const std::string extras = Parametros().GetValue("Extras");
  const std::string token = Token(aComponente, extras);
  std::string numero;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  std::string motivo;
  LerParametroExtra(extras, "MotivoCancelamento", false, motivo);
  // Trimming first makes a reason of blanks alone count as missing, so the order carries the
  // default reason instead.
  motivo = fb::trim(motivo);
  if (motivo.empty()) motivo = kMotivoPadrao;
  try {
    const std::string nome = "CancelarNfse.xml";
    // Registration, number and reason pass through TextoJson because they sit inside quoted
    // fields; the token goes in as the service returned it.
    const std::string x =
        TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome, true), nome, TextoJson(Inscricao(aComponente)),
                                          TextoJson(numero), TextoJson(motivo), token);
    return Envelope(aComponente, TratarXmlEntrada(aComponente, x));
  } catch (const std::exception& e) {
    // Keeps the message but narrows the type, so callers handling EqbkNFSeException also see
    // errors from the template or the XML treatment.
    throw EqbkNFSeException(e.what());
  }
}

std::string TqbkCancelarNFSePrescon::ObterIdentificadorEnvio(const std::string& aXml) {
  // The identifier is the number of the note being cancelled, taken from the request itself.
  return IdentificadorCancelamento(aXml);
}

// ---- refusals ----------------------------------------------------------------------------------------

void TqbkGerarXMLPorTX2_Prescon::InternalExecute(TqbkCustomNFSe*) {
  // Throws before touching the component or the parameters, as the other plain refusals below do,
  // so nothing is sent.
  throw EqbkNFSeOperacaoIndisponivelException(kTx2);
}

void TqbkGerarXMLPorTX2_ProxyNFSePrescon::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kTx2);
}

void TqbkEnviar_ProxyNFSePrescon::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeEnvioAssincronoInexistente("Envio Assíncrono de NFS-e não disponível para este padrão.");
}

void TqbkConsultarSituacaoLoteRpsPrescon::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}
void TqbkConsultarLoteRpsPrescon::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}
void TqbkConsultarNFSePrescon::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}
void TqbkConsultarNFSePorRpsPrescon::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}
void TqbkConsultarNotasTomadasPrescon::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}
void TqbkConsultarNota_ProxyNFSePrescon::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}
void TqbkConsultarLote_ProxyNFSePrescon::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}
void TqbkConsultarNFSePorRPS_ProxyNFSePrescon::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}
void TqbkConsultarNotasTomadas_ProxyNFSePrescon::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportada);
}

void TqbkGerarRegisterXmlNFSePrescon::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Printing an RPS gets a message of its own; any other mode, and a null component, falls through
  // to the general refusal. Both paths throw, so no register is produced.
  if (aComponente && aComponente->GetConfiguracoesImpressao().GetModoImpressao() == printRPS)
    throw EqbkNFSeOperacaoIndisponivelException("A impressão de RPS não está disponível para este padrão.");
  throw EqbkNFSeOperacaoIndisponivelException(
      "Essa operação não é suportada para esta cidade. Utilize o ExportarImpressaoParaPDF para obter o PDF do XML. "
      "Veja o exemplo na documentação.");
}

// ---- small commands ----------------------------------------------------------------------------------

void TqbkAssinar_ProxyNFSePrescon::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Signing is a pass-through for this provider: the required XML comes back as the response,
  // unchanged and without a signature.
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

void TqbkObterLinkImpressaoPrescon::InternalExecute(TqbkCustomNFSe* aComponente) {
  // The link reads the city's page: the component of this run is kept for it.
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkObterLinkImpressao::InternalExecute(aComponente);
}

std::string TqbkObterLinkImpressaoPrescon::ObterLinkImpressao(const std::string& aXml) {
  std::string codigo;
  // The reply is turned into elements first because the XPath looks for CodVerificacao under nota,
  // which exist only after FormatarRetornoLink. If no code can be read, the caller is told to
  // check the Xml parameter.
  if (!LerValorXPath(FormatarRetornoLink(aXml), RetornaModeloLink(), codigo))
    throw EqbkNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
  // The code comes from the reply: encoded, it is one value of the page's query and nothing more.
  return LerChaveCidade(Componente(), "LinkImpressao") + "?codigo=" + CodificarUrl(codigo) + "&exibir=1";
}

std::string TqbkObterLinkImpressaoPrescon::RetornaModeloLink() {
  return "//*[local-name()=\"nota\"]/*[local-name()=\"CodVerificacao\"]";
}

std::string TqbkObterLinkImpressaoPrescon::RetornaXPathLink() { return "CodVerificacao"; }

// ---- the proxies -----------------------------------------------------------------------------------

void TqbkEnviarSincrono_ProxyNFSePrescon::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // Only the schema check: the XML goes to "EnviarLoteRPS" as it came, which builds its own request.
  const std::string xml = Parametros().GetValue("XML");
  // The check comes before the hand-over, so an exception from it stops the command before a token
  // is requested. The Extras go along because the sending command reads Senha from them.
  ValidarXmlLote(aComponente, xml);
  RepassarAoEnvio(aComponente, xml, Parametros().GetValue("Extras"));
}

std::string TqbkEnviarSincrono_ProxyNFSePrescon::MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente,
                                                                            const std::string& aResposta) {
  // Without the header option in the Extras the caller gets the city's reply untouched; the
  // wrapping below applies only when it is active.
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  const std::string xml = ObterElementoRaiz(RestaurarQuebrasDeLinha(aComponente, aResposta));
  std::string retorno;
  // The missing "retorno" is tested first, so such a reply is "undefined" even if the word Sucesso
  // appears in it. Otherwise Sucesso, in any case and anywhere in the reply, gives "LoteNotas",
  // and its absence gives "ListaErros".
  const char* tipo = !LerValorXPath(xml, kXPathRetorno, retorno)                ? "undefined"
                     : fb::ifind(xml, "Sucesso") != std::string::npos ? "LoteNotas"
                                                                              : "ListaErros";
  return std::string("<EnviarLoteSincrono><Header><TipoRetorno>") + tipo +
         "</TipoRetorno></Header><EnvioLoteSincrono>" + xml + "</EnvioLoteSincrono></EnviarLoteSincrono>";
}

std::string TqbkCancelarNota_ProxyNFSePrescon::RetornaXPathSucessoCancelamento() { return kXPathRetorno; }

std::string TqbkCancelarNota_ProxyNFSePrescon::RetornaXPathMensagemRetorno() { return kXPathRetorno; }

bool TqbkCancelarNota_ProxyNFSePrescon::CancelamentoSucesso(const std::string& aResposta) {
  // Success needs a readable "retorno" and the exact, case-sensitive sentence in the reply.
  return CancelamentoFalha(aResposta) && aResposta.find("Notas canceladas com sucesso") != std::string::npos;
}

// Holds for any reply with a readable "retorno", so it is also true for a successful cancellation.
// Code that tells the two apart has to test CancelamentoSucesso first.
bool TqbkCancelarNota_ProxyNFSePrescon::CancelamentoFalha(const std::string& aResposta) {
  std::string retorno;
  return LerValorXPath(aResposta, kXPathRetorno, retorno);
}

}  // namespace fb::nfse::prescon
