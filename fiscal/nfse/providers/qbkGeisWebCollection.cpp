/*
 * Turns the parameters of the NFS-e commands into RPC/encoded SOAP requests and turns the city's
 * replies into protocols, responses and register entries. A message is built or filled from a
 * template, escaped whole as the string part of its operation, then put in the envelope. The query
 * and cancellation proxies hand their number and Extras to the plain commands, which they look up
 * by name. A send that the city accepts leaves pointer files keyed by sender document and RPS
 * number; the register later follows them to the request log and copies the lot back beside the
 * note.
 */
#include "fiscal/nfse/providers/qbkGeisWebCollection.h"

#include <filesystem>

#include "common/Text.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/nfse/NFSeEngine.h"
#include "fiscal/nfse/providers/qbkBlumenauCollection.h"

namespace fb::nfse::geisweb {

const char* const kMensagemNaoSuportada = "Essa operação não é suportada para esta cidade.";
const char* const kMensagemLote = "Geração de XML em lote não é suportado para o padrão GeisWeb.";
// Processado looks for this phrase in any case, and both the pointer files and the protocol of a
// send depend on it. If it stops matching the city's wording, good lots count as failed.
const char* const kSucesso = "foi processado com sucesso";

namespace {

// Line breaks are removed before the template is filled, so breaks inside the values put in later
// are left alone.
std::string Modelo(TqbkCustomNFSe* aComponente, const std::string& aNome) {
  return TqbkCustomNFSe::RemoverQuebrasDeLinha(aComponente->LoadTemplate(aNome));
}

std::string Xml(const std::string& aTexto) { return TqbkCustomNFSe::EscaparXml(aTexto); }

// The Extras' optional login and password, trimmed; the password, the Senha element's content,
// masked in every log and message of the run.
void LerCredenciais(const std::string& aExtras, std::string& aLogin, std::string& aSenha) {
  LerParametroExtra(aExtras, "Login", false, aLogin);
  LerParametroExtra(aExtras, "Senha", false, aSenha);
  aLogin = fb::trim(aLogin);
  aSenha = fb::trim(aSenha);
  // Callers read the credentials before they build their message, so the mask is in place before a
  // text holding Senha can reach a log.
  fb::engine::RegistrarSegredoNFSe(fb::SecretPlace::element("Senha"));
}

// An empty reply, or one without the phrase, counts as not processed.
bool Processado(const std::string& aResposta) { return fb::ifind(aResposta, kSucesso) != std::string::npos; }

// The city's service is RPC/encoded: each operation, in the service's namespace (the city's
// SoapURI), carries the message as its one string part, of the same name, escaped. The service
// takes nothing else: neither its operations nor the published messages have a place for a login
// or a password.
std::string Operacao(TqbkCustomNFSe* aComponente, const std::string& aNome, const std::string& aMensagem) {
  // The operation and its part share a name, but only the operation carries the gw prefix. The
  // "se" prefix has to be declared here because the encodingStyle attribute uses it. The message
  // is trimmed and then escaped, so "<a>" travels as "&lt;a&gt;"; aNome goes in unescaped and must
  // be a plain element name.
  return "<gw:" + aNome + " xmlns:gw=\"" + Xml(aComponente->GetConfiguracoesWebService().SoapURI) +
         "\" xmlns:se=\"http://schemas.xmlsoap.org/soap/envelope/\""
         " se:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\""
         " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
         "<" + aNome + " xsi:type=\"xsd:string\">" + Xml(fb::trim(aMensagem)) + "</" + aNome + "></gw:" + aNome + ">";
}

// The lot's message in a request (carried escaped in the operation's part, or as it is).
const char* const kXPathLote = "//*[local-name()=\"EnviaLoteRps\"]/*[local-name()=\"Rps\"]";

}  // namespace

// Walks the text from one OutrosImp element to the next, copying what lies between them untouched.
// For example "<OutrosImp>A\nB</OutrosImp>", with the backslash and n as two characters, comes out
// as "<OutrosImp>A|B</OutrosImp>".
std::string TrocarQuebrasOutrosImp(const std::string& aXml) {
  const std::string abre = "<OutrosImp>", fecha = "</OutrosImp>";
  std::string r;
  std::size_t de = 0;
  for (std::size_t p = aXml.find(abre); p != std::string::npos; p = aXml.find(abre, de)) {
    const std::size_t inicio = p + abre.size();
    const std::size_t fim = aXml.find(fecha, inicio);
    // An element that is never closed ends the walk, and its text is copied unchanged by the final
    // append.
    if (fim == std::string::npos) break;
    // Copies up to and including the opening tag, then the converted content. The closing tag is
    // not copied yet: "de" stops at it, so the next append brings it along.
    r.append(aXml, de, inicio - de).append(fb::replaceAll(aXml.substr(inicio, fim - inicio), "\\n", "|"));
    de = fim;
  }
  return r.append(aXml, de, std::string::npos);
}

// ---- the collection --------------------------------------------------------------------------------

TqbkLinhasColecao LinhasGeisWeb() {
  // The names are lookup keys as well as labels: ConsultarNota_ViaProxy asks the component for
  // "ConsultarNFSe" by this text, so a renamed row breaks the delegation.
  return {
      {"RetornaStringQuebraDeLinha", Comando<TqbkRetornaStringQuebraDeLinhaGeisWeb>(), true},
      {"EnviarLoteRPS", Comando<TqbkEnviarLoteRPSGeisWeb>(), true},
      {"CancelarNFSe", Comando<TqbkCancelarNFSeGeisWeb>(), true},
      {"CorrigirCaracteresXml", Comando<TqbkCorrigeCaracteresXmlGeisWeb>(), true},
      {"ConsultarNFSe", Comando<TqbkConsultarNFSeGeisWeb>(), true},
      {"ExtractEscapedContent", Comando<TqbkExtractEscapedContentGeisWeb>(), true},
      {"GerarRegisterXml", Comando<TqbkGerarRegisterXmlNFSeGeisWeb>(), true},
      {"GerarXMLPorTX2_ViaProxy", Comando<TqbkGerarXMLPorTX2_ProxyNFSeGeisWeb>(), true},
      {"AssinarXML_ViaProxy", Comando<TqbkAssinar_ProxyNFSeGeisWeb>(), true},
      {"EnviarSincrono_ViaProxy", Comando<TqbkEnviarSincrono_ProxyNFSeGeisWeb>(), true},
      {"Enviar_ViaProxy", Comando<TqbkEnviar_ProxyNFSeGeisWeb>(), true},
      {"ConsultarLote_ViaProxy", Comando<TqbkConsultarLote_ProxyNFSeGeisWeb>(), true},
      {"ConsultarNFSePorRPS_ViaProxy", Comando<TqbkConsultarNFSePorRPS_ProxyNFSeGeisWeb>(), true},
      {"ConsultarNota_ViaProxy", Comando<TqbkConsultarNota_ProxyNFSeGeisWeb>(), true},
      {"CancelarNota_ViaProxy", Comando<TqbkCancelarNota_ProxyNFSeGeisWeb>(), true},
  };
}

void TqbkGeisWebCollection::RegisterItems() {
  TqbkAbrasfCollection::RegisterItems();
  AdicionarLinhas(LinhasGeisWeb());
}

// These are two characters, a backslash and an n, the same pair that TrocarQuebrasOutrosImp turns
// into "|" inside OutrosImp before a lot is sent.
std::string TqbkRetornaStringQuebraDeLinhaGeisWeb::RetornaQuebraDeLinhaPadrao() { return "\\n"; }

// ---- EnviarLoteRPS ---------------------------------------------------------------------------------

void TqbkEnviarLoteRPSGeisWeb::RegisterParams() {
  // Calls the root item's registration directly, skipping that of the ABRASF send, so the names
  // below must cover what this command reads.
  TqbkCollectionItem::RegisterParams();
  for (const char* nome : {"XML", "Extras", "Login", "Senha"}) Parametros().RegistrarParametro(nome, "");
}

std::string TqbkEnviarLoteRPSGeisWeb::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string login, senha;
  LerCredenciais(Parametros().GetValue("Extras"), login, senha);
  std::string xml = TratarXmlEntrada(aComponente, TratarCaracteres(Parametros().GetValue("XML"), true));
  // The lot carries its RPS's number.
  std::string lote, rps;
  LerValorXPath(xml, "//*[local-name()=\"NumeroLote\"]", lote);
  LerValorXPath(xml, "//*[local-name()=\"NumeroRps\"]", rps);
  // With lot number 1 and RPS number 57, "<NumeroLote>1</NumeroLote>" becomes
  // "<NumeroLote>57</NumeroLote>". If either value is empty the lot keeps its own number. The
  // replacement works on the literal text, so a tag written with a prefix or attributes stays as
  // it is.
  if (!lote.empty() && !rps.empty())
    xml = fb::replaceAll(xml, "<NumeroLote>" + lote + "</NumeroLote>", "<NumeroLote>" + rps + "</NumeroLote>");
  // Must come before Operacao: once the lot is escaped, the literal OutrosImp tags can no longer
  // be found.
  xml = TrocarQuebrasOutrosImp(xml);
  // A text that already is an envelope goes as it is; a lot goes in the operation. The Extras'
  // login and password have no place in the service's lot: they are read (the password masked in
  // the logs) and sent nowhere.
  std::string envelope;
  // Only an Envelope at the root counts as a finished request; one deeper in the text does not
  // stop the wrapping.
  if (!LerValorXPath(xml, "/*[local-name()='Envelope']", envelope)) xml = Operacao(aComponente, "EnviaLoteRps", xml);
  return EnveloparSoap(aComponente, xml);
}

void TqbkEnviarLoteRPSGeisWeb::ObterChavesRps(const std::string& aXml, std::vector<std::string>& aChaves) {
  aChaves.clear();
  // The lot as the request carries it: the sender's document at its head and each RPS's number,
  // the keys the register finds the RPS by.
  const fb::xml::Document doc = fb::xml::Document::parse(ConteudoMensagem(aXml, kXPathLote));
  // The lot is parsed out of the request first, so the same selection works whether it travelled
  // escaped or as plain elements.
  const fb::xml::XPath xpath(doc);
  const auto rps = xpath.select(kXPathLote);
  for (std::size_t i = 0; i < rps.size(); ++i) {
    // The sender's document is looked up from the root inside the loop, so a request without RPS
    // yields no keys and no error, while one with RPS but no document is refused.
    const fb::xml::Node cnpj =
        xpath.selectFirst("//*[local-name()=\"EnviaLoteRps\"]/*[local-name()=\"CnpjCpf\"]");
    if (!cnpj)
      throw EqbkNFSeException(
          "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do Prestador no XML de envio");
    // The path is relative to the current RPS, which keeps the number of one RPS from being taken
    // for another.
    const fb::xml::Node numero = xpath.selectFirst(
        "*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"NumeroRps\"]", rps[i]);
    if (!numero)
      throw EqbkNFSeException("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"NumeroRps\"");
    // Document 12345678901234 and RPS 57 give the key of the pointer "12345678901234_57".
    // ObterChaveRps rebuilds the same two parts in the same order, so a change here must be made
    // there too.
    aChaves.push_back(fb::engine::ChavePonteiro({{cnpj.text()}, {numero.text()}}));
  }
}

void TqbkEnviarLoteRPSGeisWeb::GerarPonteirosRps(TqbkCustomNFSe*, const std::string& aRequisicao,
                                                 const std::string& aResposta) {
  // Only a lot the city says it processed is pointed at: a failed resend must never point a good
  // RPS at its own request log.
  if (!Processado(aResposta)) return;
  std::vector<std::string> chaves;
  ObterChavesRps(aRequisicao, chaves);
  // The pointers lead to this send's request log, which is where ObterChaveRps later finds the
  // lot.
  GerarArquivosPonteiro(GetArquivoLogEnvio(), chaves);
}

// ---- CancelarNFSe and ConsultarNFSe ----------------------------------------------------------------

void TqbkCancelarNFSeGeisWeb::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  for (const char* nome : {"NumeroRPS", "Extras", "NumeroNFSe"}) Parametros().RegistrarParametro(nome, "");
}

std::string TqbkCancelarNFSeGeisWeb::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  std::string numero;
  // The number is required, and it is checked outside ComoExcecaoNFSe, so a failure here does not
  // pass through that wrapper.
  Parametros().GetValueChecked("NumeroNFSe", true, numero, std::string());
  return ComoExcecaoNFSe([&] {
    std::string login, senha;
    LerCredenciais(Parametros().GetValue("Extras"), login, senha);
    // The published cancellation names the note's provider: the login, the provider's CNPJ.
    const std::string nome = RetornaNomeArquivoTemplate();
    // The values fill the template by position, so their order must match its slots. They are
    // escaped here for the inner message, and Operacao escapes the whole again: "&" in the login
    // becomes "&amp;" in the message and "&amp;amp;" in the request, and the service's one
    // unescaping restores the message.
    const std::string x = TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, Xml(login), Xml(senha),
                                                            Xml(login), Xml(numero));
    return EnveloparSoap(aComponente, Operacao(aComponente, "CancelaNfse", x));
  });
}

void TqbkConsultarNFSeGeisWeb::RegisterParams() {
  TqbkCollectionItem::RegisterParams();
  for (const char* nome : {"NumeroNFSe", "Extras"}) Parametros().RegistrarParametro(nome, "");
}

std::string TqbkConsultarNFSeGeisWeb::MontarXMLEnvio(TqbkCustomNFSe* aComponente) {
  return ComoExcecaoNFSe([&] {
    // Read without the required check, since a blank number is accepted here, unlike in the
    // cancellation.
    const std::string numero = Parametros().GetValue("NumeroNFSe");
    std::string login, senha;
    LerCredenciais(Parametros().GetValue("Extras"), login, senha);
    // The published query requires every filter: a blank number goes as an empty one. Its
    // provider is the login, the provider's CNPJ.
    const std::string filtro = MontarFiltroNumeroNfse(aComponente, Xml(numero));
    const std::string nome = RetornaNomeArquivoTemplate();
    // The filter goes in as markup without Xml(), because only the number inside it needed
    // escaping and that was done when it was built.
    const std::string x = TqbkCustomNFSe::PreencherTemplate(Modelo(aComponente, nome), nome, Xml(login), Xml(senha),
                                                            Xml(login), filtro);
    return EnveloparSoap(aComponente, Operacao(aComponente, "ConsultaNfse", TratarXmlEntrada(aComponente, x)));
  });
}

std::string TqbkConsultarNFSeGeisWeb::TratarRespostaServidor(TqbkCustomNFSe*, const std::string& aResposta) {
  // Unescaping turns the message carried as text into real elements, but it also frees markup and
  // ampersands inside values, which the steps below escape again.
  std::string r = DesescaparXml(aResposta);
  // The description may hold markup of its own: kept as text.
  const std::string abre = "<Descricao>", fecha = "</Descricao>";
  if (const auto p = r.find(abre); p != std::string::npos) {
    const std::size_t inicio = p + abre.size();
    // An empty description is skipped, as there would be no text to search for in the replacement.
    if (const auto q = r.find(fecha, inicio); q != std::string::npos && q > inicio) {
      const std::string descricao = r.substr(inicio, q - inicio);
      // Replaces the description's text wherever it occurs in the reply, so another note with the
      // identical description is covered as well.
      r = fb::replaceAll(r, descricao, fb::replaceAll(fb::replaceAll(descricao, "<", "&lt;"), ">", "&gt;"));
    }
  }
  // Every "&" is escaped, then the brackets escaped above are restored. A description "A & B <br>"
  // is "A & B &lt;br&gt;" at this point, becomes "A &amp; B &amp;lt;br&amp;gt;" here, and ends as
  // "A &amp; B &lt;br&gt;". Running this before the description step would leave its brackets as
  // markup.
  r = fb::replaceAll(r, "&", "&amp;");
  return fb::replaceAll(fb::replaceAll(r, "&amp;lt;", "&lt;"), "&amp;gt;", "&gt;");
}

std::string TqbkConsultarNFSeGeisWeb::RetornaXPathNumeroNfse() { return "//*[local-name()=\"Numero\"]"; }

// ---- small commands --------------------------------------------------------------------------------

void TqbkCorrigeCaracteresXmlGeisWeb::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  // Without an opening marker the text is returned untouched, even if it holds "]]>". With one,
  // the content of the section becomes ordinary markup again.
  if (fb::ifind(xml, "<![CDATA[") != std::string::npos)
    xml = fb::replaceAll(fb::replaceAll(xml, "<![CDATA[", ""), "]]>", "");
  SetResponse(xml);
}

void TqbkExtractEscapedContentGeisWeb::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string xml;
  Parametros().GetValueChecked("XML", true, xml, std::string());
  SetResponse(xml);
}

void TqbkAssinar_ProxyNFSeGeisWeb::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  // Lots go unsigned, so the signing step passes the text on. An empty XML is not refused here.
  SetResponse(Parametros().GetValue("XML"));
}

void TqbkGerarXMLPorTX2_ProxyNFSeGeisWeb::LerArquivoTx2(TqbkCustomNFSe* aComponente) {
  // One RPS per lot: a TX2 of more, given as a file or as text, is refused before anything is
  // generated.
  if (blumenau::ContarInclusoesRps(Parametros().GetValue("ArquivoTX2")) > 1)
    throw EqbkNFSeOperacaoIndisponivelException(kMensagemLote);
  TqbkGerarXMLPorTX2_ProxyNFSeAbrasf::LerArquivoTx2(aComponente);
}

// ---- the register ----------------------------------------------------------------------------------

std::string TqbkGerarRegisterXmlNFSeGeisWeb::ComandoNodeNfse() {
  // The outer and inner elements share one name: the outer one is the reply and the inner ones are
  // its notes.
  return "//*[local-name()=\"MsgConsultaNota\"]/*[local-name()=\"MsgConsultaNota\"]";
}

std::string TqbkGerarRegisterXmlNFSeGeisWeb::ComandoNodeNfsePorIndice() {
  // The "%d" is left for the index of the note. The path goes down to the items and climbs two
  // levels, so an index whose note holds no items selects nothing.
  return ComandoNodeNfse() + "[%d]//*[local-name()=\"ItensMsgConsultaNota\"]/../..";
}

// Returns the whole lot, not just the matching RPS, from the first match found, with namespaces
// removed.
std::string TqbkGerarRegisterXmlNFSeGeisWeb::ProcurarRpsNoLog(const std::string& aLog, const std::string& aCnpj,
                                                              const std::string& aNumero) {
  // The lot as the log carries it (escaped in the operation's part); candidates by local names,
  // their values compared here: a value of a reply never enters a selection.
  const fb::xml::Document doc = fb::xml::Document::parse(TqbkSOAPItem::ConteudoMensagem(aLog, kXPathLote));
  const fb::xml::XPath xpath(doc);
  for (const fb::xml::Node& cnpj :
       xpath.select("//*[local-name()=\"EnviaLoteRps\"]/*[local-name()=\"CnpjCpf\"]")) {
    // Compared as exact text, so the caller must pass the document already padded. The parent is
    // needed because the search goes on from the lot that owns this document.
    if (cnpj.text() != aCnpj || !cnpj.parent()) continue;
    // Searching from the document's own parent ensures that number and sender come from the same
    // lot.
    for (const fb::xml::Node& numero :
         xpath.select("*[local-name()=\"Rps\"]/*[local-name()=\"IdentificacaoRps\"]/*[local-name()=\"NumeroRps\"]",
                      cnpj.parent()))
      if (numero.text() == aNumero) return ObterElementoRaiz(RemoverNamespaces(cnpj.parent().xml()));
  }
  // No match is not an error: the caller then adds an empty text to the Rps element.
  return {};
}

void TqbkGerarRegisterXmlNFSeGeisWeb::ObterChaveRps(TqbkCustomNFSe* aComponente, fb::engine::TqbkXPath& aSelecao,
                                                   int aIndice, const std::string& aRpsLogEnvio) {
  const std::string cnpj = ObterValorNo(aSelecao, "Notas", aIndice, "CnpjPrestador");
  // The note's number is used as the RPS number in both the pointer name and the log search.
  const std::string numero = ObterValorNo(aSelecao, "Notas", aIndice, "NumeroNfse");
  // Opened and closed even when nothing is found, so the record has an Rps element, possibly an
  // empty one.
  AbrirTag("Rps");
  if (!cnpj.empty() && !numero.empty()) {
    try {
      // A document of 13 digits is filled with a zero to 14, the length expected in the pointer's
      // name and in the lot.
      const std::string documento = fb::engine::PreencherTexto(cnpj, 14, '0', true);
      // A log text given by the caller takes precedence; the pointer file is consulted only when
      // it is empty.
      std::string log = aRpsLogEnvio;
      if (log.empty()) {
        // The pointer file of two parts the send wrote: "<CnpjCpf>_<NumeroRps>".
        const std::string arquivo = fb::engine::ArquivoPonteiro(
            aComponente ? aComponente->GetDiretorioXmlImpressao() : TqbkCustomNFSe::DiretorioXmlImpressaoAtual(),
            {{documento}, {numero}});
        // With the error code, a path that cannot be examined counts as no file instead of raising
        // an exception, and the Rps element stays empty.
        std::error_code ec;
        if (!arquivo.empty() && std::filesystem::is_regular_file(arquivo, ec)) {
          // The pointer file holds the path of the request log, not the lot, so two reads are
          // needed. The trim removes a line end that would spoil the path.
          const std::string nomeLog = fb::trim(GetKarstUtils().LerArquivo(arquivo));
          if (!nomeLog.empty() && std::filesystem::is_regular_file(nomeLog, ec)) log = GetKarstUtils().LerArquivo(nomeLog);
        }
      }
      if (!log.empty()) AdicionarTexto(ProcurarRpsNoLog(log, documento, numero));
    } catch (const std::exception& e) {
      // Reading and parsing errors are raised again as a printing error, keeping their text.
      throw EqbkNFSeImpressaoException(e.what());
    }
  }
  FecharTag("Rps");
}

// ---- the proxies -----------------------------------------------------------------------------------

void TqbkEnviarSincrono_ProxyNFSeGeisWeb::InternalExecute(TqbkCustomNFSe*) {
  // Throws before reading a parameter or touching the component, so a refused operation sends and
  // logs nothing here.
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada);
}

void TqbkConsultarLote_ProxyNFSeGeisWeb::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada);
}

void TqbkConsultarNFSePorRPS_ProxyNFSeGeisWeb::InternalExecute(TqbkCustomNFSe*) {
  throw EqbkNFSeOperacaoIndisponivelException(kMensagemNaoSuportada);
}

std::string TqbkEnviar_ProxyNFSeGeisWeb::ObterProtocolo(const std::string& aResposta) {
  // The empty result is how the failure is told to the inherited send.
  if (!Processado(aResposta)) return {};
  // The reply's content itself serves as the protocol; no number is picked out of it.
  return fb::replaceAll(ExtrairCData(aResposta), "&#xD;", "");
}

void TqbkConsultarNota_ProxyNFSeGeisWeb::RegisterParams() {
  TqbkConsultarNota_ProxyNFSeAbrasf::RegisterParams();
  // The inherited registration may already have added Extras, so it is registered only when
  // absent.
  if (!Parametros().Exists("Extras")) Parametros().RegistrarParametro("Extras");
}

void TqbkConsultarNota_ProxyNFSeGeisWeb::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  std::string numero;
  // Required here although ConsultarNFSe accepts a blank number, which keeps this proxy from
  // querying with an empty filter.
  Parametros().GetValueChecked("NumeroNota", true, numero, std::string());
  TqbkCollectionItem* consulta = aComponente->ObterComando("ConsultarNFSe");
  consulta->Parametros().SetValue("NumeroNFSe", numero);
  // Set on every run, even when empty, so Extras from an earlier use of the command cannot carry
  // over.
  consulta->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  consulta->InternalExecute(aComponente);
  SetResponse(consulta->GetResponse());
}

void TqbkCancelarNota_ProxyNFSeGeisWeb::InternalExecute(TqbkCustomNFSe* aComponente) {
  TqbkCollectionItem::InternalExecute(aComponente);
  const std::string numero = ObterValorChave(0);
  TqbkCollectionItem* cancelar = aComponente->ObterComando(RetornaComandoCancelamento());
  // Cleared so that an RPS number from an earlier use does not stay beside the note number, which
  // alone identifies what is cancelled.
  cancelar->Parametros().SetValue("NumeroRPS", "");
  cancelar->Parametros().SetValue("NumeroNFSe", numero);
  cancelar->Parametros().SetValue("Extras", Parametros().GetValue("Extras"));
  cancelar->InternalExecute(aComponente);
  SetResponse(MontarRetornoCancelamento(aComponente, cancelar->GetResponse()));
}

// Success and failure read the same Erro element; its value tells them apart.
std::string TqbkCancelarNota_ProxyNFSeGeisWeb::RetornaXPathSucessoCancelamento() { return "//*[local-name()=\"Erro\"]"; }

std::string TqbkCancelarNota_ProxyNFSeGeisWeb::RetornaXPathMensagemRetorno() { return "//*[local-name()=\"Erro\"]"; }

std::string TqbkCancelarNota_ProxyNFSeGeisWeb::XmlSelectMotivoFalhaCancelamento() {
  return "//*[local-name()=\"MsgCancelaNota\"]//*[local-name()=\"Status\"]";
}

// True only for Erro exactly "0". A reply without Erro, or with a value such as "2", makes both
// this and CancelamentoFalha false, so one must not be taken as the negation of the other.
bool TqbkCancelarNota_ProxyNFSeGeisWeb::CancelamentoSucesso(const std::string& aResposta) {
  std::string erro;
  return LerValorXPath(aResposta, RetornaXPathSucessoCancelamento(), erro) && erro == "0";
}

bool TqbkCancelarNota_ProxyNFSeGeisWeb::CancelamentoFalha(const std::string& aResposta) {
  std::string erro;
  return LerValorXPath(aResposta, RetornaXPathMensagemRetorno(), erro) && erro == "1";
}

}  // namespace fb::nfse::geisweb
