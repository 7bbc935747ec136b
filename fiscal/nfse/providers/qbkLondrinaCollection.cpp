/*
 * Builds the city's requests from templates, with the user and password of the Extras inside the
 * message, and turns the replies into what the proxy commands return. A send carries a single
 * DescricaoRps, while the query and the cancellation fill their values by position. The proxies
 * fetch the direct commands by alias, copy their parameters, run them and then unwrap the SOAP
 * reply. The proxy signing step returns its XML unchanged, and the lot query, the query by RPS and
 * the asynchronous send are refused.
 */
#include "fiscal/nfse/providers/qbkLondrinaCollection.h"

#include "common/Format.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"

namespace fb::nfse::londrina {

namespace {

// Used twice for a synchronous reply: to recognise the content once the envelope is off, and to
// read the note's number. The namespace prefix does not matter, since local names are compared.
const char* const kXPathNota =
    "//*[local-name()=\"GerarNotaResponse\"]/*[local-name()=\"RetornoNota\"]/*[local-name()=\"Nota\"]";

std::string extra(const std::string& aExtras, const char* aNome) {
  std::string v;
  LerParametroExtra(aExtras, aNome, false, v);
  // Trimmed, so a parameter holding only spaces counts as missing in the checks of the callers.
  return fb::trim(v);
}

std::string xmlTexto(const std::string& aValor) { return TqbkCustomNFSe::EscaparXml(aValor); }

std::string preencher(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::vector<std::string>& aValores) {
  // Line breaks are removed from the template before it is filled, so those inside a value stay.
  // The values are positional: their order must follow the template's arguments.
  return TqbkCustomNFSe::PreencherTemplateArgs(TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome)),
                                               aNome, aValores);
}

void recusarValidacaoEsquema(TqbkCustomNFSe* aComponente) {
  // Called ahead of each exchange, so a component set to validate against a schema gets an
  // exception before anything is sent.
  if (aComponente->GetValidarEsquemaAntesEnvio()) throw EqbkNFSeException(kMensagemEsquema);
}

// The text of the first node the XPath selects; false when there is none.
bool valor(const std::string& aXml, const std::string& aXPath, std::string& aValor) {
  return LerValorXPath(aXml, aXPath, aValor);
}

// The reply without its SOAP envelope: as it came when it holds the node (its texts may hold an
// escaped "<"), else from its CDATA or escaped content.
std::string semEnvelope(const std::string& aResposta, const std::string& aXPath) {
  return TqbkSOAPItem::ConteudoMensagem(TqbkCustomNFSe::RemoverEnvelopeSoap(aResposta), aXPath);
}

// Sample values used only to show the parameter format in the messages below.
const char* const kExemploUsuario = "01234567890";
const char* const kExemploSenha = "1234";

}  // namespace

// ---- credentials ---------------------------------------------------------------------------------

std::string MensagemCredenciaisEnvio() {
  // Names both spellings of the user that ObterCredenciaisLondrina accepts. The first piece is
  // made a std::string so that the plus signs join text instead of adding pointers.
  return std::string("Parâmetros Extras para envio: CpfUsuario=") + kExemploUsuario + ";Senha=" + kExemploSenha +
         " ou Login=" + kExemploUsuario + ";Senha=" + kExemploSenha;
}

std::string MensagemCredenciaisConsulta() {
  return std::string("Parâmetros Extras para Consulta de NFSe: CpfUsuario=") + kExemploUsuario + ";Senha=" +
         kExemploSenha;
}

std::string MensagemCredenciaisCancelamento() {
  // Also thrown by the cancellation when the code is neither of the two listed here.
  return std::string("Parâmetros Extras para cancelamento: CpfUsuario=") + kExemploUsuario + ";Senha=" +
         kExemploSenha + ";CodigoCancelamento=2 ou 4";
}

void ObterCredenciaisLondrina(const std::string& aExtras, const std::string& aMensagem, std::string& aUsuario,
                              std::string& aSenha) {
  aUsuario = extra(aExtras, "CpfUsuario");
  // CpfUsuario wins when both are given; Login is read only when it is empty.
  if (aUsuario.empty()) aUsuario = extra(aExtras, "Login");
  aSenha = extra(aExtras, "Senha");
  // The senha element is registered as a place holding a secret before any message containing it
  // is built, as callers obtain the credentials first.
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("senha"));
  // User and password are both required. The text thrown is the caller's, so each operation shows
  // its own parameter format.
  if (aUsuario.empty() || aSenha.empty()) throw EqbkNFSeCollectionException(aMensagem);
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasLondrina() {
  // Other commands find these rows by alias: the note query proxy asks for "ConsultarNFSe", so
  // renaming that row would break it.
  return {
      {"GerarXMLPorTX2", Comando<TqbkGerarXMLPorTX2_Abrasf>()},
      {"AssinarXML", Comando<TqbkAssinar_ProxyNFSeAbrasf>()},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSLondrina>()},
      {"CorrigirXml", Comando<TqbkCorrigeXmlAbrasf>()},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeLondrina>()},
      {"ConsultarLoteRPS", Comando<TqbkConsultarLoteRpsLondrina>()},
      {"ConsultarNFSePorRPS", Comando<TqbkConsultarNFSePorRpsLondrina>()},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeLondrina>()},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeLondrina>()},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaLondrina>()},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>()},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentAbrasf>()},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>()},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoLondrina>()},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>()},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>()},
      {"ObterPdfExporta", Comando<TqbkObterPDFExporta>()},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeLondrina>()},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeLondrina>()},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeLondrina>()},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeLondrina>()},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeAbrasf>()},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeLondrina>()},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeAbrasf>()},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeLondrina>()},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>()},
  };
}

void TqbkLondrinaCollection::RegisterItems() {
  // The parent is the plain NFS-e collection, not the ABRASF one, so an ABRASF command this city
  // uses has to be listed in LinhasLondrina.
  TqbkNFSeCollection::RegisterItems();
  AdicionarLinhas(LinhasLondrina());
}

// ---- EnviarLoteRPS -----------------------------------------------------------------------------------

std::string UmaDescricaoRps(const std::string& aXml) {
  const std::size_t rps = static_cast<std::size_t>(fb::engine::ContarOcorrencias("<DescricaoRps>", aXml));
  // More than one opening tag is refused, with the count in the message, since a send carries one
  // RPS.
  if (rps > 1) throw EqbkNFSeException(fb::formatMessage(kMensagemUmaRps, std::to_string(rps)));
  const std::size_t inicio = aXml.find("<DescricaoRps>");
  const std::size_t fim = aXml.rfind("</DescricaoRps>");
  // Without a complete element the text goes back untouched, and no error is raised here.
  if (inicio == std::string::npos || fim == std::string::npos || fim < inicio) return aXml;
  // Keeps the element and drops what surrounds it. With a 6-character wrapper tag before it and
  // one character of content, the start is 6 and the closing tag begins at 21; that tag has 15
  // characters, so 21 + 15 - 6 = 30 are taken.
  return aXml.substr(inicio, fim + std::string_view("</DescricaoRps>").size() - inicio);
}

TqbkEnviarLoteRPSLondrina::TqbkEnviarLoteRPSLondrina()
    : TqbkEnviarLoteRPSAbrasf({"GerarNota", "enviar_lote_rps_", "GerarNota", "RecepcionarLoteRps.xml", 0,
                               std::vector<std::string>{"XML", "Extras"}, "//*[local-name()=\"NumeroLote\"]"}) {}

std::string TqbkEnviarLoteRPSLondrina::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string usuario, senha;
  // Read before the XML is touched, so missing credentials stop the send first.
  ObterCredenciaisLondrina(Parametros().GetValue("Extras"), MensagemCredenciaisEnvio(), usuario, senha);
  // The cpf and senha elements become the first children of DescricaoRps. UmaDescricaoRps has left
  // at most one opening tag, so they are inserted once. The values are escaped because they become
  // text of the XML.
  const std::string xml = fb::replaceAll(UmaDescricaoRps(Parametros().GetValue("XML")), "<DescricaoRps>",
                                         "<DescricaoRps><cpf>" + xmlTexto(usuario) + "</cpf><senha>" + xmlTexto(senha) +
                                             "</senha>");
  // The template is filled before the characters are treated, so the treatment covers the
  // template, the RPS and the credentials alike, but not the envelope added afterwards.
  const std::string x = TratarCaracteres(TratarXmlEntrada(aComponente, xml), aComponente->GetRemoverAcentos());
  return EnveloparSoap(aComponente, x);
}

std::string TqbkEnviarLoteRPSLondrina::TratarXmlEntrada(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  // The RPS is the template's only value and goes in unescaped, because it is markup and not text.
  return preencher(aComponente, RetornaNomeArquivoTemplate(), {aXml});
}

void TqbkEnviarLoteRPSLondrina::ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  recusarValidacaoEsquema(aComponente);
  try {
    // The base call is qualified; a plain one would enter this override again. Any standard
    // exception leaves as EqbkNFSeException, so a caller cannot tell the causes apart by a more
    // specific type. The communication failure is recognised by a phrase of its text: if the
    // wording where it is raised changes, the case below must change too.
    TqbkEnviarLoteRPSAbrasf::ExecutarEnvio(aComponente, aRequisicao);
  } catch (const std::exception& e) {
    // The communication failure's cause went to the exception log when it was raised.
    if (std::string(e.what()).find("Ocorreu um erro durante a comunicação com o servidor") != std::string::npos)
      throw EqbkNFSeException(kMensagemComunicacaoEnvio);
    throw EqbkNFSeException(e.what());
  }
}

// Replaces the ABRASF step with nothing, so this step of a send writes no pointer files.
void TqbkEnviarLoteRPSLondrina::GerarPonteirosRps(TqbkCustomNFSe*, const std::string&, const std::string&) {}

// ---- ConsultarNFSe and CancelarNFSe --------------------------------------------------------------------

namespace {

// The plain exchange of the query and the cancellation, its failures raised as EqbkNFSeException.
template <typename F>
void trocarConsulta(TqbkCustomNFSe* aComponente, F&& aEnvio) {
  // The query and the cancellation share this conversion, and each passes its own base exchange as
  // aEnvio. The schema check comes first, so a refusal means aEnvio was never run.
  recusarValidacaoEsquema(aComponente);
  try {
    aEnvio();
  } catch (const std::exception& e) {
    // Here a communication failure is told by "Fatal error" in the text, not by the phrase the
    // send looks for. Other failures keep their own text.
    if (std::string(e.what()).find("Fatal error") != std::string::npos)
      throw EqbkNFSeException(kMensagemComunicacaoConsulta);
    throw EqbkNFSeException(e.what());
  }
}

}  // namespace

TqbkConsultarNFSeLondrina::TqbkConsultarNFSeLondrina()
    : TqbkConsultarNFSeAbrasf({"ConsultarNFSe", "consultar_nfse_", "", "ConsultarNfse.xml", 4,
                               std::vector<std::string>{"Extras", "NumeroNFSe"}, ""}) {}

std::string TqbkConsultarNFSeLondrina::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string cnpj = aComponente->GetCNPJ();
  const std::string inscricao = aComponente->GetInscricaoMunicipal();
  std::string numero, usuario, senha;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  // Kept outside ComoExcecaoNFSe, so missing credentials reach the caller as
  // EqbkNFSeCollectionException.
  ObterCredenciaisLondrina(Parametros().GetValue("Extras"), MensagemCredenciaisConsulta(), usuario, senha);
  return ComoExcecaoNFSe([&] {
    // The template's order is registration, Cnpj, user, password, note number. Each value is
    // escaped on its own, since the filled text is already markup.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                    {xmlTexto(inscricao), xmlTexto(cnpj), xmlTexto(usuario), xmlTexto(senha),
                                     xmlTexto(numero)});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

void TqbkConsultarNFSeLondrina::ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  // The lambda names the base class explicitly; an unqualified call would be virtual and come back
  // to this method without end.
  trocarConsulta(aComponente, [&] { TqbkConsultarNFSeAbrasf::ExecutarEnvio(aComponente, aRequisicao); });
}

TqbkCancelarNFSeLondrina::TqbkCancelarNFSeLondrina()
    : TqbkCancelarNFSeAbrasf({"CancelarNFSe", "cancelar_nfse_", "", "CancelarNfse.xml", 5,
                              std::vector<std::string>{"Extras", "NumeroNFSe"}, ""}) {}

std::string TqbkCancelarNFSeLondrina::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  const std::string cnpj = aComponente->GetCNPJ();
  const std::string inscricao = aComponente->GetInscricaoMunicipal();
  std::string numero, usuario, senha;
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  const std::string extras = Parametros().GetValue("Extras");
  ObterCredenciaisLondrina(extras, MensagemCredenciaisCancelamento(), usuario, senha);
  // Optional: without an Email the template gets an empty value.
  const std::string email = extra(extras, "Email");
  std::string codigo = extra(extras, "CodigoCancelamento");
  if (codigo.empty()) codigo = "2";
  // An absent code has just become "2". The comparison is of text, so "1" is refused and so is
  // "02", with the message that lists the accepted codes.
  if (codigo != "2" && codigo != "4") throw EqbkNFSeCollectionException(MensagemCredenciaisCancelamento());
  return ComoExcecaoNFSe([&] {
    // The first five values are those of the query in the same order, followed by the code and the
    // e-mail.
    const std::string x = preencher(aComponente, RetornaNomeArquivoTemplate(),
                                    {xmlTexto(inscricao), xmlTexto(cnpj), xmlTexto(usuario), xmlTexto(senha),
                                     xmlTexto(numero), xmlTexto(codigo), xmlTexto(email)});
    return EnveloparSoap(aComponente, TratarXmlEntrada(aComponente, x));
  });
}

void TqbkCancelarNFSeLondrina::ExecutarEnvio(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  trocarConsulta(aComponente, [&] { TqbkCancelarNFSeAbrasf::ExecutarEnvio(aComponente, aRequisicao); });
}

// ---- refusals and small commands ---------------------------------------------------------------------

void TqbkConsultarLoteRpsLondrina::InternalExecute(TqbkCustomNFSe*) {
  // Thrown before any parameter is read or request built, so a refused query has no side effect.
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada);
}

void TqbkConsultarNFSePorRpsLondrina::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada);
}

void TqbkEnviar_ProxyNFSeLondrina::InternalExecute(TqbkCustomNFSe*) {
  // A type of its own, so a caller can tell a missing asynchronous send from other unavailable
  // operations. EnviarSincrono_ViaProxy is the proxy that sends.
  throw EqbkNFSeEnvioAssincronoInexistente(kMensagemNaoSuportada);
}

// In this layout an RPS is a DescricaoRps element, so the ABRASF selection is replaced.
std::string TqbkGerarRegisterXmlNFSeLondrina::ComandoNodeRps() { return kXPathDescricaoRps; }

std::string TqbkGerarRegisterXmlNFSeLondrina::GerarRegisterXmlNFSe(TqbkCustomNFSe*, const std::string&,
                                                                   const std::string&) {
  // Refused whatever the arguments: neither the note's XML nor the request log is looked at.
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemRegistroNfse);
}

std::string TqbkRetornaStringQuebraDeLinhaLondrina::RetornaQuebraDeLinhaPadrao() { return "\r\n"; }

void TqbkAssinar_ProxyNFSeLondrina::InternalExecute(TqbkCustomNFSe* aComponente) {
  // Calls the general item's execution, not that of the ABRASF signing proxy, which would be the
  // step that signs. The XML parameter is then answered as it came.
  TqbkCollectionItem::InternalExecute(aComponente);
  SetResponse(Parametros().GetValue("XML"));
}

std::string TqbkGerarXMLPorTX2_ProxyNFSeLondrina::RetornaXPathRps() { return kXPathDescricaoRps; }

std::string TqbkGerarXMLPorTX2_ProxyNFSeLondrina::RealizarDelimitacaoLoteRps(const std::string& aXml) {
  const std::string delimitador = extra(Parametros().GetValue("Extras"), "Delimitador");
  // Delimiting is optional: without Delimitador in the Extras the XML is returned as it is.
  if (delimitador.empty()) return aXml;
  fb::engine::TqbkXPath doc;
  try {
    // The document is loaded only to check that the text parses and holds an RPS. When either
    // fails the text is returned unchanged and no exception leaves.
    doc.LoadXML(aXml);
  } catch (const std::exception&) {
    return aXml;
  }
  if (!doc.SelectNode(RetornaXPathRps())) return aXml;
  // Works on the text, putting the delimiter before and after each RPS. With "|" and two adjacent
  // RPS A and B the result is |A||B|, so neighbours have two delimiters between them.
  return fb::replaceAll(fb::replaceAll(aXml, "<DescricaoRps>", delimitador + "<DescricaoRps>"), "</DescricaoRps>",
                        "</DescricaoRps>" + delimitador);
}

// ---- ObterLinkImpressaoNfse --------------------------------------------------------------------------

std::string TqbkObterLinkImpressaoLondrina::ObterLinkImpressao(const std::string& aXml) {
  // Only the description's own text is set aside: the same characters elsewhere (a short
  // description such as "a") are the markup and the link themselves.
  std::string xml;
  const std::string abre = "<Discriminacao>", fecha = "</Discriminacao>";
  std::size_t de = 0;
  // Each turn copies up to and including the opening tag and puts a fixed marker in place of the
  // description. The position then moves to the closing tag, which the next turn or the final copy
  // takes along. A description of "a" thus leaves its two tags with the marker between them.
  for (std::size_t p = aXml.find(abre); p != std::string::npos; p = aXml.find(abre, de)) {
    const std::size_t fim = aXml.find(fecha, p + abre.size());
    // An unclosed description ends the loop, and the rest is copied as it stands.
    if (fim == std::string::npos) break;
    xml += aXml.substr(de, p + abre.size() - de) + "####DISCRIMINACAO####";
    de = fim;
  }
  xml += aXml.substr(de);
  // Done after the descriptions are masked, so a CDATA section or an address written in one cannot
  // be taken for the link.
  const std::string link = TqbkObterLinkImpressao::ObterLinkImpressao(ExtrairCData(xml));
  // Undoes an ampersand escaped once or twice. The double form must be reduced first: the second
  // replacement alone would turn it into a singly escaped one, and the link would keep it.
  return fb::replaceAll(fb::replaceAll(link, "&amp;amp;", "&amp;"), "&amp;", "&");
}

std::string TqbkObterLinkImpressaoLondrina::RetornaModeloLink() { return "//*[local-name()=\"LinkImpressao\"]"; }

std::string TqbkObterLinkImpressaoLondrina::RetornaXPathLink() { return "LinkImpressao"; }

// ---- EnviarSincrono_ViaProxy -------------------------------------------------------------------------

void TqbkEnviarSincrono_ProxyNFSeLondrina::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // The Extras go along with the XML because the send reads the credentials from them.
  RepassarAoEnvio(aComponente, Parametros().GetValue("XML"), Parametros().GetValue("Extras"));
}

std::string TqbkEnviarSincrono_ProxyNFSeLondrina::TratarRespostaSincrona(TqbkCustomNFSe*, const std::string& aResposta) {
  // A SOAP fault is returned with its envelope, whatever the case of its tag, so its text is kept
  // for the error answer.
  if (fb::ifind(aResposta, "</faultstring>") != std::string::npos) return aResposta;
  return semEnvelope(aResposta, kXPathNota);
}

std::string TqbkEnviarSincrono_ProxyNFSeLondrina::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                        const std::string& aResposta,
                                                                        TqbkCollectionItem* aComando) {
  const std::string tratada = TratarRespostaSincrona(aComponente, aResposta);
  std::string nota;
  // No number, or "0", means no note was issued, and the answer is the one without protocol. A
  // number such as "57" leads to the synchronous summary, built from the unwrapped reply and not
  // from the raw one.
  if (!valor(tratada, RetornaXPathNumeroNfseSincrono(), nota) || nota == "0") return RetornoSemProtocolo(aComando);
  return MontarRetornoEnvioSincrono(aComponente, tratada);
}

std::string TqbkEnviarSincrono_ProxyNFSeLondrina::RetornaXPathCodigoErro() {
  // Errors are read beside RetornoNota, directly under the response element, and not inside it.
  return "//*[local-name()=\"GerarNotaResponse\"]/*[local-name()=\"DescricaoErros\"]";
}

// The same selection that semEnvelope is given, so the node that decides how the reply is
// unwrapped is the one the number is read from. Change both together.
std::string TqbkEnviarSincrono_ProxyNFSeLondrina::RetornaXPathNumeroNfseSincrono() { return kXPathNota; }

// ---- ConsultarNota_ViaProxy --------------------------------------------------------------------------

void TqbkConsultarNota_ProxyNFSeLondrina::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSe");
  consulta->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  // The proxy's NumeroNota becomes the command's NumeroNFSe. Both parameters must be set before
  // the command runs, as its message is built from them.
  consulta->Parametros().SetValue("NumeroNFSe", Parametros().GetValue("NumeroNota"));
  consulta->InternalExecute(aComponente);
  SetResponse(LimparRetornoConsulta(consulta->GetResponse()));
}

std::string TqbkConsultarNota_ProxyNFSeLondrina::LimparRetornoConsulta(const std::string& aResposta) {
  std::string r = fb::replaceAll(fb::replaceAll(aResposta, "<![CDATA[", ""), "]]>", "");
  // Applied from the inside out: root element, SOAP body, then unescaping. The CDATA marks are
  // already gone, so content sent in CDATA and content sent escaped both end as plain XML.
  r = DesescaparXml(ExtrairCorpoSoap(ObterElementoRaiz(r)));
  // Comes last because a declaration inside escaped content only appears after the unescaping.
  // Only this exact spelling is removed; one with another encoding stays.
  return fb::replaceAll(r, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "");
}

// ---- CancelarNota_ViaProxy -----------------------------------------------------------------------------

void TqbkCancelarNota_ProxyNFSeLondrina::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  const std::string numero = ObterNumeroNFSe();
  // Held by reference, so the values set below reach the cancellation command itself and not a
  // copy.
  TqbkParams& p = aComponente->ObterComando(RetornaComandoCancelamento())->Parametros();
  p.SetValue("Extras", Parametros().GetValue("Extras"));
  p.SetValue("NumeroNFSe", numero);
}

std::string TqbkCancelarNota_ProxyNFSeLondrina::MontarRetornoCancelamento(TqbkCustomNFSe*, const std::string& aResposta) {
  // Without the header option the caller gets the raw reply, envelope included.
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  const char* const xpathResultado = "//*[local-name()=\"RetornoNota\"]//*[local-name()=\"Resultado\"]";
  // Only the root element is kept, because it is nested inside the Cancelamento element of the
  // answer.
  const std::string xml = ObterElementoRaiz(semEnvelope(aResposta, xpathResultado));
  std::string resultado, obs;
  valor(xml, xpathResultado, resultado);
  // Three outcomes: "1" gives true, "0" gives false, and a missing Resultado or another value
  // stays "undefined", so an unreadable reply is not reported as a refusal.
  std::string cancelada = "undefined";
  if (resultado == "1") {
    cancelada = "true";
  } else if (resultado == "0") {
    cancelada = "false";
    // The reason is read only for a refused cancellation, from the first DescricaoErro found; in
    // the other outcomes Obs is empty.
    valor(xml, "//*[local-name()=\"DescricaoErros\"]//*[local-name()=\"DescricaoErro\"]", obs);
  }
  // The reason is a text of the reply: written escaped, so the document stays well formed.
  return "<CancelarNota><Header><Cancelada>" + cancelada + "</Cancelada><Obs>" + xmlTexto(obs) +
         "</Obs></Header><Cancelamento>" + xml + "</Cancelamento></CancelarNota>";
}

}  // namespace fb::nfse::londrina
