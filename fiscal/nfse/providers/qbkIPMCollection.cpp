/*
 * Exchanges NFS-e requests with the city as a form post carrying login, password, city code and
 * the XML as an attached file. The sending commands build the XML in MontarXMLEnvio and pass it to
 * EnviarRequisicao, which takes the credentials from the "Extras" parameter. The proxies sit above
 * them: they check, fill the parameters of a direct command found by its alias, run it and shape
 * its reply. The test marker and the signature go in earlier, in "AssinarXML", which sending does
 * not run by itself. The outcome is read from the text of the reply's "codigo" element.
 */
#include "fiscal/nfse/providers/qbkIPMCollection.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/Encoding.h"
#include "common/Text.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkBlumenauCollection.h"
#include "fiscal/nfse/providers/qbkDSFCollection.h"
#include "fiscal/nfse/qbkNFSeRest.h"

namespace fb::nfse::ipm {

namespace {

namespace fs = std::filesystem;

// Shared by the lot query and the query by RPS, which are both refused outright.
const char* const kNaoSuportadaIPM = "Essa operação não é suportada para esta cidade.";
// The "codigo" must sit directly under "mensagem" here, while the cancellation path below accepts
// one anywhere in the reply.
const char* const kXPathCodigoIPM = "//*[local-name()=\"mensagem\"]/*[local-name()=\"codigo\"]";
const char* const kXPathCodigoCancelamentoIPM = "//*[local-name()=\"codigo\"]";
const char* const kXPathNfseIPM = "//*[local-name()=\"nfse\"]";

bool ContemSemCaixaIPM(const std::string& aTexto, const std::string& aParte) {
  return fb::lower(aTexto).find(fb::lower(aParte)) != std::string::npos;
}

// The bytes posted for a request: ISO-8859-1 when its declaration names that encoding (the
// lot's), else the text as it is (UTF-8, the default of a document without a declaration).
std::string BytesDaRequisicao(const std::string& aRequisicao) {
  // Only the text before the first "?>" is examined, so an encoding name inside the body has no
  // effect. Without a "?>" the substring has length 0, the test below fails and the text goes out
  // unchanged.
  const std::string inicio = fb::trim(aRequisicao.substr(0, aRequisicao.find("?>") == std::string::npos
                                                              ? 0
                                                              : aRequisicao.find("?>")));
  // The declaration and the bytes have to agree: text declared as ISO-8859-1 but posted as UTF-8
  // would reach the reader with its accented letters garbled.
  if (fb::startsWith(inicio, "<?xml") && ContemSemCaixaIPM(inicio, "iso-8859-1")) return ParaLatin1(aRequisicao);
  return aRequisicao;
}

// Called first by the proxies that query and cancel a note, so in homologation they stop before
// any parameter is read or any request is built.
void RecusarEmHomologacao(TqbkCustomNFSe* aComponente) {
  if (aComponente->GetAmbiente() == akHomologacao) throw EqbkNFSeProxyException(dsf::kMensagemHomologacao);
}

// The text of the success test's "codigo"; empty when the reply has none (or is no XML).
std::string CodigoDaResposta(const std::string& aResposta, const std::string& aXPath) {
  std::string codigo;
  LerValorXPath(aResposta, aXPath, codigo);
  return codigo;
}

// Looser than the cancellation test: the success text may stand anywhere inside the code and in
// any case, whereas MontarRetornoCancelamento demands equality.
bool SucessoIPM(const std::string& aResposta) {
  return ContemSemCaixaIPM(CodigoDaResposta(aResposta, kXPathCodigoIPM), kSucessoIPM);
}

}  // namespace

// Code points below 256 become the single byte of the same value, and the rest become "?". For
// example U+00E9 (two bytes in UTF-8) becomes the byte E9, and the euro sign U+20AC becomes "?".
// The result is no longer UTF-8, so it should go only to the wire and not back into the text
// functions.
std::string ParaLatin1(const std::string& aUtf8) {
  std::string r;
  r.reserve(aUtf8.size());
  for (const char32_t c : fb::utf8Decode(aUtf8)) r += c < 0x100 && c != 0xFFFD ? static_cast<char>(c) : '?';
  return r;
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasIPM() {
  // Callers find a command by its alias, and commands here find each other the same way:
  // "AssinarXML_ViaProxy" asks for "AssinarXML", "ConsultarNota_ViaProxy" for "ConsultarNFSe", and
  // the register for "ObterLinkImpressaoNfse". Renaming an alias therefore means changing those
  // ObterComando calls too.
  return {
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSIPM>(), false},
      {"CorrigirXml", Comando<TqbkCorrigeXmlAbrasf>(), false},
      {"AssinarXML", Comando<TqbkAssinarXMLIPM>(), true},
      {"ConsultarSituacaoLoteRPS", Comando<TqbkConsultarSituacaoLoteRpsAbrasf>(), false},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeIPM>(), false},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeIPM>(), false},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeIPM>(), false},
      {"RetornaChave", Comando<TqbkRetornaChaveAbrasf>(), false},
      {"RetornaCampoComum", Comando<TqbkRetornaCampoComumAbrasf>(), false},
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaIPM>(), false},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentIPM>(), false},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlAbrasf>(), false},
      {"ObterPDF", Comando<TqbkObterPDFImpressaoIPM>(), true},
      {"ConsultarNotasTomadas", Comando<TqbkConsultarNotasTomadasAbrasf>(), false},
      {"AtualizarArquivosNFSe", Comando<TqbkAtualizarAquivosNFSe>(), false},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeIPM>(), false},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeIPM>(), false},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeIPM>(), false},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeIPM>(), false},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeIPM>(), false},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeIPM>(), false},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeIPM>(), false},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeIPM>(), false},
      {"ConsultarNotasTomadas_ViaProxy", Comando<TqbkConsultarNotasTomadas_ProxyNFSeAbrasf>(), false},
      {"ObterLinkImpressaoNfse", Comando<TqbkObterLinkImpressaoIPM>(), true},
      {"ObterHtmlImpressaoNfse", Comando<TqbkObterHtmlRetorno>(), true},
  };
}

// Only the general collection's registration runs before these rows, so the ABRASF commands this
// provider shares have to be named one by one in LinhasIPM.
void TqbkIPMCollection::RegisterItems() {
  TqbkNFSeCollection::RegisterItems();
  AdicionarLinhas(LinhasIPM());
}

// ---- the form's values ---------------------------------------------------------------------------

std::string TqbkIPMUtils::ObterLogin(const std::string& aExtras) {
  std::string login;
  LerParametroExtra(aExtras, "Login", false, login);
  login = fb::trim(login);
  if (login.empty()) throw EqbkNFSeCheckParams("Parâmetro Login é obrigatório.");
  return login;
}

// The password is registered as a secret before it is handed back, so the registration is already
// in place when EnviarRequisicao builds the form. As with the login, the check follows the trim,
// and a value of blanks alone is refused like a missing one.
std::string TqbkIPMUtils::ObterSenha(const std::string& aExtras) {
  std::string senha;
  LerParametroExtra(aExtras, "Senha", false, senha);
  senha = fb::trim(senha);
  if (senha.empty()) throw EqbkNFSeCheckParams("Parâmetro Senha é obrigatório.");
  // Sent as the form's "senha" field.
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::field("senha"));
  return senha;
}

// A "CodMunicipio" in the Extras wins over the city's configured "CodigoCidade". One made of
// blanks counts as absent and falls back to the configuration.
std::string TqbkIPMUtils::ObterCodigoCidade(TqbkCustomNFSe* aComponente, const std::string& aExtras) {
  std::string codigo;
  LerParametroExtra(aExtras, "CodMunicipio", false, codigo);
  codigo = fb::trim(codigo);
  return codigo.empty() ? LerChaveCidade(aComponente, "CodigoCidade") : codigo;
}

// The order matters: ampersands are restored first, so a "less than" sign that was escaped twice
// is fully restored in this single call. Last, a break element followed by CR LF is reduced to the
// CR LF, which avoids a doubled line break; a break element without the CR LF stays.
std::string TqbkIPMUtils::DesescaparRetorno(const std::string& aTexto) {
  std::string r = fb::replaceAll(aTexto, "&amp;", "&");
  r = fb::replaceAll(r, "&lt;", "<");
  r = fb::replaceAll(r, "&gt;", ">");
  r = fb::replaceAll(r, "&quot;", "\"");
  return fb::replaceAll(r, "<br />\r\n", "\r\n");
}

// ---- the exchange commands --------------------------------------------------------------------------

std::string TqbkIPMItem::EnviarRequisicao(TqbkCustomNFSe* aComponente, const std::string& aRequisicao) {
  // The address, login, password and city code are all obtained before the request is assembled,
  // so a missing login or password raises without anything being sent.
  const std::string url = aComponente->ObterUrlServico(RetornaTipoServico(), RetornaNomeServico());
  const std::string extras = Parametros().GetValue("Extras");
  const std::string login = TqbkIPMUtils::ObterLogin(extras);
  const std::string senha = TqbkIPMUtils::ObterSenha(extras);
  const std::string cidade = TqbkIPMUtils::ObterCodigoCidade(aComponente, extras);
  // The file part keeps the request log's name; its bytes are the request as built, from memory,
  // so no copy of it needs to be read back from disk.
  std::string nome = fs::path(GetArquivoLogEnvio()).filename().string();
  // Without a request log the name comes from the command's log prefix: for the lot,
  // "enviar_lote_rps_" gives "enviar_lote_rps_envio.xml".
  if (nome.empty()) nome = RetornaPrefixoArquivoLog() + "envio.xml";
  TqbkRequisicaoRest r;
  r.Url = url;
  r.Campos = {{"login", login}, {"senha", senha}, {"cidade", cidade}};
  // The conversion happens here, at the last step, so the request stays UTF-8 for every earlier
  // use, such as reading its identifier or signing it.
  r.Arquivos.push_back({"f1", BytesDaRequisicao(aRequisicao), nome, "plain/text"});
  r.TimeOut = GetDados().TimeOut;
  return CorpoXmlDaResposta(EnviarRest(aComponente, r));
}

TqbkEnviarLoteRPSIPM::TqbkEnviarLoteRPSIPM()
    : TqbkIPMItem({.NomeServico = "", .PrefixoArquivoLog = "enviar_lote_rps_", .SoapActionName = "",
                   .NomeArquivoTemplate = "", .TipoServico = 0, .Parametros = std::vector<std::string>{"XML", "Extras"},
                   .XPathIdentificador = ""}) {}

std::string TqbkEnviarLoteRPSIPM::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string xml;
  Parametros().GetValueChecked("XML", false, xml, std::string());
  return TratarXmlEntrada(aComponente, xml);
}

// Puts the declaration in front of the lot, and BytesDaRequisicao later reads that declaration to
// choose the bytes to post. The incoming XML must have no declaration of its own, since a document
// may hold only one and only at its very start.
std::string TqbkEnviarLoteRPSIPM::TratarXmlEntrada(TqbkCustomNFSe*, const std::string& aXml) {
  return std::string(kDeclaracaoIPM) + aXml;
}

// The template name stays empty because it depends on the parameters: RetornaNomeArquivoTemplate
// picks it for each query.
TqbkConsultarNFSeIPM::TqbkConsultarNFSeIPM()
    : TqbkIPMItem({.NomeServico = "ConsultarNFSe", .PrefixoArquivoLog = "consultar_nfse_", .SoapActionName = "",
                   .NomeArquivoTemplate = "", .TipoServico = 4,
                   .Parametros = std::vector<std::string>{"NumeroNFSe", "SerieNFSe", "Extras"},
                   .XPathIdentificador = ""}) {}

// The series decides the kind of query. With one, the note is sought by number, series and
// municipal registration; without one, "NumeroNFSe" is taken as the authenticity code.
std::string TqbkConsultarNFSeIPM::RetornaNomeArquivoTemplate() {
  return Parametros().GetValue("SerieNFSe").empty() ? "ConsultarNfseCodAutenticidade.xml" : "ConsultarNfse.xml";
}

// Fills the template chosen by the series. The branch here must test the same condition as
// RetornaNomeArquivoTemplate, because one template is given a single value and the other three, in
// the order number, series, registration.
std::string TqbkConsultarNFSeIPM::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    std::string numero;
    Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
    const std::string serie = Parametros().GetValue("SerieNFSe");
    const std::string nome = RetornaNomeArquivoTemplate();
    const std::string modelo = TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome));
    // Every value goes in as XML text.
    if (serie.empty()) return TqbkCustomNFSe::PreencherTemplate(modelo, nome, EscaparXml(numero));
    // The registration is demanded only on this road; the query by authenticity code has already
    // returned and works without it.
    const std::string inscricao = aComponente->GetInscricaoMunicipal();
    if (fb::trim(inscricao).empty())
      throw EqbkNFSeCheckParams("Inscricão municipal é obrigatória para este tipo de consulta.");
    return TqbkCustomNFSe::PreencherTemplate(modelo, nome, EscaparXml(numero), EscaparXml(serie), EscaparXml(inscricao));
  });
}

// Follows the two templates: a request that mentions "codigo_autenticidade" is identified by that
// element, any other by its "numero".
std::string TqbkConsultarNFSeIPM::ObterIdentificadorEnvio(const std::string& aXml) {
  return TextoXPathEnvio(aXml, ContemSemCaixaIPM(aXml, "codigo_autenticidade")
                                   ? "//*[local-name()=\"codigo_autenticidade\"]"
                                   : "//*[local-name()=\"numero\"]");
}

TqbkCancelarNFSeIPM::TqbkCancelarNFSeIPM()
    : TqbkIPMItem({.NomeServico = "CancelarNFSe", .PrefixoArquivoLog = "cancelar_nfse_", .SoapActionName = "",
                   .NomeArquivoTemplate = "CancelarNfse.xml", .TipoServico = 5,
                   .Parametros = std::vector<std::string>{"NumeroNFSe", "Extras"},
                   .XPathIdentificador = "//*[local-name()=\"numero\"]"}) {}

// Fills the order with number, motive and the taxpayer's CNPJ, in that order. The motive comes
// from the Extras, with kMotivoPadraoIPM in place of an empty one. The order is signed here rather
// than through "AssinarXML", so this command needs no prior signing step from its caller.
std::string TqbkCancelarNFSeIPM::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    std::string numero, motivo;
    Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
    LerParametroExtra(Parametros().GetValue("Extras"), "MotivoCancelamento", false, motivo);
    if (motivo.empty()) motivo = kMotivoPadraoIPM;
    const std::string nome = RetornaNomeArquivoTemplate();
    const std::string texto = TqbkCustomNFSe::PreencherTemplate(
        TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(nome)), nome, EscaparXml(numero),
        EscaparXml(motivo), EscaparXml(aComponente->GetCNPJ()));
    // Signing is a matter of the city's configuration: any value of "ASSINATURA" other than "1",
    // including none, sends the order unsigned.
    if (LerChaveCidade(aComponente, "ASSINATURA") != "1") return texto;
    // The whole order signed, its reference empty.
    TqbkQuoin assinador;
    assinador.UsarCertificadoDe(aComponente);
    assinador.RemoverAcentos = aComponente->GetRemoverAcentos();
    // The node type and the second mode carry the same values that ConfigurarAssinador gives the
    // signer of the lot.
    assinador.TipoNo = 29;
    assinador.ModoAssinatura2 = 3;
    assinador.ModoAssinatura = 0;
    return assinador.Assinar(texto, "vazio");
  });
}

// ---- signing ----------------------------------------------------------------------------------------

void TqbkAssinarXMLIPM::RegisterParams() {
  TqbkXMLItem::RegisterParams();
  Parametros().RegistrarParametro("ElementoXML", "");
}

// The general settings are applied first so that the values below replace them. The "%d" in the
// path is the place for a note's position: position 2 gives the path ending in "[2]".
void TqbkAssinarXMLIPM::ConfigurarAssinador(TqbkQuoin* aAssinador, TqbkCustomNFSe* aComponente) {
  TqbkAssinarXML::ConfigurarAssinador(aAssinador, aComponente);
  aAssinador->TipoNo = 29;
  aAssinador->ModoAssinatura2 = 3;
  aAssinador->XPathIdentificacaoRps = "//*[local-name()=\"nfse\"][%d]";
  aAssinador->XPathNoRps = kXPathNfseIPM;
}

// Adds the test marker when in homologation, then signs if the city asks for it. The marker must
// come before the signature, because a change to the signed content afterwards would invalidate
// it.
void TqbkAssinarXMLIPM::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkXMLItem::InternalExecute(aComponente);
  try {
    const std::string assinatura = LerChaveCidade(aComponente, "ASSINATURA");
    std::string xml;
    Parametros().GetValueChecked("XML", true, xml, std::string());
    // A note sent to the homologation service carries the test marker.
    if (aComponente->GetAmbiente() == akHomologacao) {
      // The marker becomes the first child of "nfse". The search text has the two opening tags
      // touching, so the XML must arrive without line breaks between them;
      // TqbkAssinar_ProxyNFSeIPM runs TrimXmlLines on it beforehand. The second form, with "nf"
      // first, is tried only when the first is not found.
      if (ContemSemCaixaIPM(xml, "<nfse><identificador>"))
        xml = SubstituirSemCaixa(xml, "<nfse><identificador>", "<nfse><nfse_teste>1</nfse_teste><identificador>");
      else if (ContemSemCaixaIPM(xml, "<nfse><nf>"))
        xml = SubstituirSemCaixa(xml, "<nfse><nf>", "<nfse><nfse_teste>1</nfse_teste><nf>");
    }
    // A city without signing still gets its response from this command, with the marker if one was
    // added, so callers can run "AssinarXML" without asking whether the city signs.
    if (assinatura != "1") {
      SetResponse(xml);
      return;
    }
    xml = fb::engine::TrimXmlLines(xml);
    AssinarXmlLote(xml, aComponente);
    SetResponse(xml);
  } catch (const EqbkNFSeSignatureException&) {
    // Signature errors pass through with their own type. Other standard exceptions raised inside
    // the try, a missing "XML" included, are turned into a signature error that keeps only their
    // message.
    throw;
  } catch (const std::exception& e) {
    throw EqbkNFSeSignatureException(e.what());
  }
}

// ---- the register and the one-line commands -----------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeIPM::ComandoNodeRps() { return kXPathNfseIPM; }
std::string TqbkGerarRegisterXmlNFSeIPM::ComandoNodeNfse() { return kXPathNfseIPM; }

// Never returns a value: it runs the link command on the same XML and then raises an exception
// that tells the user which commands to use and gives the link. If the link command itself fails,
// its own exception goes up instead.
std::string TqbkGerarRegisterXmlNFSeIPM::GerarRegisterXmlNFSe(TqbkCustomNFSe* aComponente, const std::string& aXml,
                                                            const std::string&) {
  TqbkCollectionItem* link = aComponente->ObterComando("ObterLinkImpressaoNfse");
  link->Parametros().SetValue("XML", aXml);
  link->InternalExecute(aComponente);
  throw EqbkNFSeOperacaoIndisponivelException(
      "Para impressão, utilize os comando auxiliares: ObterLinkImpressaoNfse ou ObterHtmlImpressaoNfse. Link da "
      "impressão:\n" +
      link->GetResponse() + "\n");
}

// The break marker is written in escaped form, so that it remains text inside the XML and does not
// become an element.
std::string TqbkRetornaStringQuebraDeLinhaIPM::RetornaQuebraDeLinhaPadrao() { return "&lt;br /&gt;"; }

// Hands back the XML exactly as given, after checking that it is there. The alias stays usable for
// callers that run this step, though nothing is unescaped.
void TqbkExtractEscapedContentIPM::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

void TqbkObterHtmlRetorno::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  Parametros().RegistrarParametro("XML", "");
}

// Takes the printable page out of a reply in up to three attempts. Well-formed XML is read by
// XPath; anything else is searched as text, first for "codigo_html" and then for a bare "html"
// element, which lets a reply that no XML parser accepts still give its page.
void TqbkObterHtmlRetorno::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  std::string html;
  if (fb::engine::IsValidXml(xml)) {
    LerValorXPath(xml, "//*[local-name()=\"codigo_html\"]", html);
  } else {
    html = ExtrairConteudoTag("codigo_html", xml);
    if (html.empty()) html = ExtrairConteudoTag("html", xml);
  }
  // An escaped "greater than" followed directly by an escaped "html" opening shows that the page
  // is still escaped. Only then is it unescaped, so entities that belong to an already plain page
  // are left alone.
  if (html.find("&gt;&lt;html") != std::string::npos) html = TqbkIPMUtils::DesescaparRetorno(html);
  // One check serves all the roads above: whichever was taken, a page that is empty or blank is an
  // error and not an empty response.
  if (fb::trim(html).empty()) throw EqbkNFSeCheckParams("Erro ao ober o Html da nfse. Verifique o parâmetro Xml.");
  SetResponse(html);
}

// Works on the link the base command finds: each "imp_notas" in it becomes "gera_pdf", and a link
// without that text is returned as it was.
std::string TqbkObterLinkImpressaoIPM::ObterLinkImpressao(const std::string& aXml) {
  return fb::replaceAll(TqbkObterLinkImpressao::ObterLinkImpressao(aXml), "imp_notas", "gera_pdf");
}
// This one gives an XPath and RetornaXPathLink the bare element name; the two are not
// interchangeable.
std::string TqbkObterLinkImpressaoIPM::RetornaModeloLink() { return "//*[local-name()=\"link_nfse\"]"; }
std::string TqbkObterLinkImpressaoIPM::RetornaXPathLink() { return "link_nfse"; }

// Names the command whose HTML becomes the PDF, so the page passes through TqbkObterHtmlRetorno
// first.
std::string TqbkObterPDFImpressaoIPM::RetornaApelidoOrigemPdf() { return "ObterHtmlImpressaoNfse"; }
// Starts with "&" because it is appended directly after the "html" value of the request body.
std::string TqbkObterPDFImpressaoIPM::RetornaParametrosPdf() { return "&zoom=1.30&encoding=UTF-8&margin_top=5"; }

// Builds the form body for the PDF conversion. The page's own mention of ISO-8859-1 is changed to
// UTF-8 so that it agrees with the "encoding=UTF-8" sent among the parameters.
std::string TqbkObterPDFImpressaoIPM::MontarCorpoRequisicaoPdf(const std::string& aHtml) {
  std::string html = DesescaparXml(SubstituirSemCaixa(aHtml, "ISO-8859-1", "UTF-8"));
  // Three blocks of the page in the print's smaller type.
  for (const char* estilo : {"font-size: 11px; height: 16px;  text-align: left;padding-bottom: 3px;",
                             "font-size: 12px;height: 16px;  text-align: left;padding-bottom: 3px;",
                             "font-size: 12px;height: 16px;  text-align: left;"}) {
    // The whole opening tag is matched, up to its closing bracket, so other elements of 11 or 12
    // pixels keep their size. It also keeps the third style, which is the second without its
    // padding, from matching the second's blocks. Spaces count, including the double one before
    // "text-align".
    const std::string de = std::string("<div style=\"") + estilo + "\">";
    // Each style holds only one of the two sizes, so one replacement acts and the other does
    // nothing: "font-size: 12px;height: 16px;" becomes "font-size: 10px;height: 16px;".
    std::string para = fb::replaceAll(fb::replaceAll(de, "font-size: 11px", "font-size: 10px"), "font-size: 12px",
                                      "font-size: 10px");
    html = SubstituirSemCaixa(html, de, para);
  }
  // Only the page is URL-encoded. The parameters are added afterwards, since encoding their "&"
  // and "=" would turn them into part of the page.
  return "html=" + CodificarUrl(html) + RetornaParametrosPdf();
}

// ---- the proxies ------------------------------------------------------------------------------------

void TqbkGerarXMLPorTX2_ProxyNFSeIPM::LerArquivoTx2(TqbkCustomNFSe* aComponente) {
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::LerArquivoTx2(aComponente);
  // The generation keeps one document: a second RPS would be dropped without a word.
  blumenau::RecusarTx2ComVariosRps(GetArquivoTx2(), kMensagemLoteIPM);
}

// After the base has placed the line breaks, an ampersand escaped twice is brought back to a
// single escape, so the reader of the XML sees a plain ampersand and not the text of an entity.
void TqbkGerarXMLPorTX2_ProxyNFSeIPM::SubstituirDelimitadorLinha(TqbkCustomNFSe* aComponente, std::string& aXml) {
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::SubstituirDelimitadorLinha(aComponente, aXml);
  aXml = fb::replaceAll(aXml, "&amp;amp;", "&amp;");
}

// The delimiter from the Extras goes on both sides of the trimmed XML: with "|" the result starts
// and ends with "|". Without a delimiter the XML is returned untouched, outer blanks included.
std::string TqbkGerarXMLPorTX2_ProxyNFSeIPM::RealizarDelimitacaoLoteRps(const std::string& aXml) {
  std::string delimitador;
  LerParametroExtra(Parametros().GetValue("Extras"), "Delimitador", false, delimitador);
  return delimitador.empty() ? aXml : delimitador + fb::trim(aXml) + delimitador;
}

// Runs "AssinarXML" on the component and takes over its response. The lines are trimmed before the
// call and not only inside it, because the test marker is searched for before that command does
// its own trimming.
void TqbkAssinar_ProxyNFSeIPM::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  TqbkCollectionItem* assinar = aComponente->ObterComando("AssinarXML");
  assinar->Parametros().SetValue("XML", fb::engine::TrimXmlLines(xml));
  assinar->Parametros().SetValue("ElementoXML", "nfse");
  assinar->InternalExecute(aComponente);
  SetResponse(assinar->GetResponse());
}

// Refused before any parameter is read, with an exception type of its own that lets a caller tell
// a missing asynchronous send from other failures.
void TqbkEnviar_ProxyNFSeIPM::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeEnvioAssincronoInexistente("Envio Assíncrono de NFS-e não disponível para este padrão.");
}

void TqbkConsultarLote_ProxyNFSeIPM::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportadaIPM);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeIPM::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kNaoSuportadaIPM);
}

// A request for schema validation is refused rather than ignored, so nobody believes the XML was
// checked. Otherwise the XML is escaped only when the web service settings ask for it.
std::string TqbkEnviarSincrono_ProxyNFSeIPM::PrepararXmlEnvio(TqbkCustomNFSe* aComponente, const std::string& aXml) {
  if (aComponente->GetValidarEsquemaAntesEnvio())
    throw EqbkNFSeOperacaoIndisponivelException(
        "A opção de validar esquema antes do envio não está disponível para esta cidade.");
  return aComponente->GetConfiguracoesWebService().EscaparXml ? TqbkCustomNFSe::EscaparXml(aXml) : aXml;
}

// The same path that SucessoIPM reads, so the success test and the error test look at the same
// element.
std::string TqbkEnviarSincrono_ProxyNFSeIPM::RetornaXPathCodigoErro() { return kXPathCodigoIPM; }

// Anything without the success text, including a reply with no code or one that is not XML, takes
// the road without a protocol. Only a success reaches MontarRetornoEnvioSincrono.
std::string TqbkEnviarSincrono_ProxyNFSeIPM::MontarRetornoSincrono(TqbkCustomNFSe* aComponente,
                                                                  const std::string& aResposta,
                                                                  TqbkCollectionItem* aComando) {
  // The reply as it came: success only when its code holds the success text, in any case.
  if (!SucessoIPM(aResposta)) return RetornoSemProtocolo(aComando);
  return MontarRetornoEnvioSincrono(aComponente, aResposta);
}

std::string TqbkEnviarSincrono_ProxyNFSeIPM::MontarRetornoEnvioSincrono(TqbkCustomNFSe* aComponente,
                                                                       const std::string& aResposta) {
  // Unless the Extras turn the header on, the caller receives the city's reply unchanged.
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return aResposta;
  // The reply is embedded in another document, so only its root element is used: an XML
  // declaration is not allowed in the middle of a document.
  const std::string xml = ObterElementoRaiz(RestaurarQuebrasDeLinha(aComponente, aResposta));
  std::string codigo;
  // Tested in this order because a successful reply has a code too: asking for the code first
  // would report it as "ListaErros". "undefined" remains for a reply without a code. Calls coming
  // through MontarRetornoSincrono have already passed the success test and give "LoteNotas".
  const char* tipo = SucessoIPM(aResposta)                           ? "LoteNotas"
                     : LerValorXPath(xml, RetornaXPathCodigoErro(), codigo) ? "ListaErros"
                                                                              : "undefined";
  return std::string("<EnviarLoteSincrono><Header><TipoRetorno>") + tipo +
         "</TipoRetorno></Header><EnvioLoteSincrono>" + xml + "</EnvioLoteSincrono></EnviarLoteSincrono>";
}

// Translates the proxy's parameters for "ConsultarNFSe" and returns its response as it is. The
// series is optional and comes from the Extras; when it is absent, "NumeroNota" must carry the
// authenticity code, because the direct command then chooses that template.
void TqbkConsultarNota_ProxyNFSeIPM::InternalExecute(TqbkCustomNFSe* aComponente) {
  RecusarEmHomologacao(aComponente);
  TqbkConsultaBase_ProxyNFSeAbrasf::InternalExecute(aComponente);
  std::string numero, serie;
  Parametros().GetValueChecked("NumeroNota", true, numero, std::string());
  const std::string extras = Parametros().GetValue("Extras");
  LerParametroExtra(extras, "SerieNFSe", false, serie);
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSe");
  // Set even when empty, since an empty series is what selects the query by authenticity code.
  consulta->Parametros().SetValue("SerieNFSe", serie);
  consulta->Parametros().SetValue("Extras", extras);
  consulta->Parametros().SetValue("NumeroNFSe", numero);
  consulta->InternalExecute(aComponente);
  SetResponse(consulta->GetResponse());
}

// The homologation check must precede the base command, which carries out the cancellation.
void TqbkCancelarNota_ProxyNFSeIPM::InternalExecute(TqbkCustomNFSe* aComponente) {
  RecusarEmHomologacao(aComponente);
  TqbkCancelarNota_ProxyNFSeAbrasf::InternalExecute(aComponente);
}

// The Extras are passed on whole because the cancellation command reads its login, password, city
// code and motive from them.
void TqbkCancelarNota_ProxyNFSeIPM::PreencherParametrosCancelamento(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem* cancelar = aComponente->ObterComando(RetornaComandoCancelamento());
  cancelar->Parametros().SetValue("NumeroNFSe", ObterNumeroNFSe());
  cancelar->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
}

// The reason for a failure is the text of the reply's "codigo" itself; it is empty when the reply
// has none.
std::string TqbkCancelarNota_ProxyNFSeIPM::ObterMotivoFalhaCancelamento(TqbkCustomNFSe*, const std::string& aResposta) {
  return CodigoDaResposta(aResposta, kXPathCodigoCancelamentoIPM);
}

// Without the header the reply is only unescaped. With it, the result depends on the code: the
// exact success text gives "true" and an empty "Obs", any other text gives "false" with that text
// as "Obs", and no code gives "undefined".
std::string TqbkCancelarNota_ProxyNFSeIPM::MontarRetornoCancelamento(TqbkCustomNFSe* aComponente,
                                                                    const std::string& aResposta) {
  if (!CabecalhoAtivo(Parametros().GetValue("Extras"))) return TqbkIPMUtils::DesescaparRetorno(aResposta);
  std::string resposta = aResposta;
  // The declaration is cut out because the reply is placed inside "Cancelamento", where one would
  // make the document malformed. Only the exact text of kDeclaracaoIPM is recognised.
  if (const auto p = resposta.find(kDeclaracaoIPM); p != std::string::npos)
    resposta.erase(p, std::string(kDeclaracaoIPM).size());
  std::string cancelada = "true", obs;
  // Cancelled only on the exact success code.
  if (CodigoDaResposta(resposta, kXPathCodigoCancelamentoIPM) != kSucessoIPM) {
    obs = ObterMotivoFalhaCancelamento(aComponente, resposta);
    cancelada = obs.empty() ? "undefined" : "false";
  }
  // The code is a text of the reply: written escaped, so the document stays well formed.
  return "<CancelarNota><Header><Cancelada>" + cancelada + "</Cancelada><Obs>" + EscaparXml(obs) +
         "</Obs></Header><Cancelamento>" + TqbkIPMUtils::DesescaparRetorno(resposta) +
         "</Cancelamento></CancelarNota>";
}

}  // namespace fb::nfse::ipm
