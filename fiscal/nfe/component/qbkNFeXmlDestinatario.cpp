/*
 * Turns request logs and the replies to them into the XML files meant for a note's recipient:
 * authorised notes, cancellations and manifest events. Logs may arrive as a path, a file name or
 * XML text, and the log class reduces them to XML items. For notes, GerarArquivos sets Chave and
 * ArquivoDestino, Compor pairs the note of that key with its protocol, and Gravar writes the
 * result; the two caches filled there hold for one public call. The cancellation and manifest
 * builders first match reply to request through conferir, then fill their template. Two answers to
 * one request raise an error instead of a file.
 */
#include "fiscal/nfe/component/qbkNFeXmlDestinatario.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <cstring>
#include <system_error>

#include "common/Encoding.h"
#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/XmlDocument.h"
#include "common/xml/XmlOutside.h"
#include "fiscal/nfe/base/qbkNFeException.h"
#include "fiscal/nfe/base/qbkNFeUtils.h"
#include "fiscal/nfe/component/qbkNFeTemplates.h"

namespace fb::nfe {
namespace fs = std::filesystem;

namespace {

const char* const kNsKvx = "xmlns:kvx=\"http://www.portalfiscal.inf.br/nfe\"";
const char* const kChaveNumeros = "A Chave deve ser composta apenas por Números";

// One instance per thread, so the free functions and static methods can share it without a lock;
// the reference must not be handed to another thread.
fb::platform::TqbkNFeKarstUtils& utils() {
  static thread_local fb::platform::TqbkNFeKarstUtils u;
  return u;
}

// An existing file, found without regard to letter case; empty when there is none.
std::string arquivoExistente(const std::string& caminho) {
  // Callers may pass a log's own text where a path is expected, so an over-long string is answered
  // with "no file" before the file system is asked.
  if (caminho.empty() || caminho.size() > 4096) return {};
  std::error_code ec;
  fs::path p = fb::resolveNoCase(fb::toPosixPath(caminho));
  if (fs::is_regular_file(p, ec)) return p.string();
  return {};
}

// Looks at the first character alone: "/logs/a.xml" is absolute, while a path with a drive letter
// is not and takes CarregarLog's lookup by file name.
bool absolutoDestinatario(const std::string& log) {
  std::string t = fb::trim(log);
  return !t.empty() && t[0] == '/';
}

// Gives the number when the whole trimmed text is one: "100" is 100, while "100x", an empty text
// or an overflow give -1. ObterChavesPorCStat refuses codes of zero or less, so that -1 matches
// nothing there.
int paraInteiro(const std::string& s) {
  try {
    std::size_t n = 0;
    int v = std::stoi(fb::trim(s), &n);
    return n == fb::trim(s).size() ? v : -1;
  } catch (...) {
    return -1;
  }
}

// Failures are swallowed, so removing a marker that is already gone is no error; GerarArquivos
// counts on this when both of its groups remove the same link.
void removerArquivo(const std::string& caminho) {
  std::error_code ec;
  std::string p = arquivoExistente(caminho);
  if (!p.empty()) fs::remove(p, ec);
}

bool aceito(const std::string& cStat, std::initializer_list<const char*> codigos) {
  for (const char* c : codigos)
    if (cStat == c) return true;
  return false;
}

std::string semPrimeiro(std::string texto, const std::string& trecho) {
  auto p = texto.find(trecho);
  if (p != std::string::npos) texto.erase(p, trecho.size());
  return texto;
}

// Declarations and CR LF pairs taken out of a log text before it is wrapped.
std::string limpar(std::string texto) {
  // The pieces are matched letter for letter, hence one call per spelling. A declaration is legal
  // at the start of a document alone, and templates such as rows 6 and 22 bring their own.
  texto = semPrimeiro(texto, "<?xml version=\"1.0\"?>");
  texto = semPrimeiro(texto, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  texto = semPrimeiro(texto, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>");
  return fb::replaceAll(texto, "\r\n", "");
}

// nome goes into the XPath as it stands, so pass constants. An absent element and an unreadable
// document both give the empty text, which GerarXmlCancelamentoDestinatario takes as a request
// without an event.
std::string elemento(const std::string& xml, const std::string& nome) {
  std::string r;
  try {
    utils().ConsultarXPath(xml, "//*[local-name()=\"" + nome + "\"]", false, "", r);
  } catch (const std::exception&) {
    r.clear();
  }
  return r;
}

// The reply's own answer to a cancellation or manifest request, read as XML by local name: the
// request's element `elementoPedido` ("infEvento", "infCanc") of the expected Id gives the key (an
// event also its type and sequence); the reply's answer is its element `elementoPedido` inside an
// element `elementoResposta` ("retEvento", "retCancNFe") whose own chNFe is that key, the only
// one that is. Its own cStat decides; a key or word elsewhere in the reply decides nothing.
struct TRespostaPropria {
  std::string cStat;
  std::string xml;  // the element `elementoResposta` holding the answer, written out
};

template <typename E>
TRespostaPropria conferir(const std::string& idEsperado, const std::string& pedido, const std::string& retorno,
                          const char* elementoPedido, const char* elementoResposta,
                          const std::string& diretorioLogErro) {
  using fb::platform::TqbkKarstUtils;
  if (!idEsperado.empty() && idEsperado[0] == 'N') throw E(kChaveNumeros, diretorioLogErro);
  // "110111" + key + "01" becomes "ID110111...01", the form of the Id attribute; a value already
  // holding "ID" is left alone.
  const std::string id = idEsperado.find("ID") == std::string::npos ? "ID" + idEsperado : idEsperado;
  fb::xml::Node grupo;
  // Declared outside the try so that the document still exists when grupo is read further down;
  // docRetorno does the same for proprio.
  std::optional<fb::xml::Document> docPedido;
  try {
    docPedido = TqbkKarstUtils::LerDocumento(pedido);
    int quantos = 0;
    // Keeps the first matching group but goes on counting: a second match makes the count 2 and
    // the next line drops grupo. A request that cannot be parsed ends in the same error.
    for (const fb::xml::Node g : fb::xml::elementsNamed(docPedido->root(), elementoPedido))
      if (fb::iequals(fb::trim(g.attribute("Id").value_or(std::string())), id) && quantos++ == 0) grupo = g;
    if (quantos != 1) grupo = fb::xml::Node();
  } catch (const std::exception&) {
    grupo = fb::xml::Node();
  }
  if (!grupo)
    throw E("ID informado não confere com a chave do log de pedido de cancelamento.", diretorioLogErro);
  std::size_t quantas = 0;
  fb::xml::Node proprio;
  std::optional<fb::xml::Document> docRetorno;
  try {
    docRetorno = TqbkKarstUtils::LerDocumento(retorno);
    proprio = TqbkKarstUtils::RespostaAoPedido(*docRetorno, grupo, elementoResposta, elementoPedido, "chNFe", &quantas);
  } catch (const std::exception&) {
    proprio = fb::xml::Node();
  }
  if (quantas > 1)
    throw CreateFmt<E>("O log de retorno traz %s respostas ao pedido da NFe Id: %s: nenhum arquivo foi gerado.",
                       diretorioLogErro, std::to_string(quantas), TqbkKarstUtils::CampoUnico(grupo, "chNFe"));
  if (!proprio)
    throw E("A chave do log de pedido de cancelamento não confere com a chave do log de retorno de cancelamento.",
            diretorioLogErro);
  // The parent is the whole elementoResposta, so in a reply to several events the caller gets this
  // event's answer without the others.
  return {TqbkKarstUtils::CampoUnico(proprio, "cStat"), proprio.parent().xml()};
}

template <typename E>
std::string formatar(const std::string& modelo, const std::string& pedido, const std::string& retorno,
                     const std::string& diretorioLogErro) {
  if (modelo.empty()) throw E("O arquivo de template não foi configurado.", diretorioLogErro);
  return fb::formatMessage(modelo, pedido, retorno);
}

// The first item that holds the text, letter case ignored; empty when none does.
std::string primeiroCom(const std::vector<std::string>& itens, const std::string& texto) {
  for (const auto& i : itens)
    if (fb::ifind(i, texto) != std::string::npos) return i;
  return {};
}

// The Id of the infNFe an item of a send log is ("NFe" + its key), read as XML; empty for an item
// that is no note.
std::string idDaNota(const std::string& item) {
  try {
    const fb::xml::Document d = fb::xml::Document::parse(item);
    fb::xml::Node inf = d.root();
    if (inf.localName() != "infNFe") {
      const std::vector<fb::xml::Node> achados = fb::xml::elementsNamed(inf, "infNFe");
      if (achados.empty()) return {};
      inf = achados.front();
    }
    return fb::trim(inf.attribute("Id").value_or(std::string()));
  } catch (const std::exception&) {
    return {};
  }
}

// The note of the key among a send log's items: the one whose own infNFe Id is "NFe" + the key. A
// note of the same lot that only cites the key (a reference to it) is another note. Empty when
// none is. `ids` holds the items' Ids once read.
std::string notaDaChave(const std::vector<std::string>& itens, std::vector<std::string>& ids, const std::string& chave) {
  // Equal sizes are taken to mean that the Ids are already read, so whoever replaces itens must
  // clear ids as well, or a new list of the same length would be matched by the old Ids.
  if (ids.size() != itens.size()) {
    ids.clear();
    for (const auto& i : itens) ids.push_back(idDaNota(i));
  }
  for (std::size_t i = 0; i < itens.size(); ++i)
    if (ids[i] == "NFe" + chave) return itens[i];
  return {};
}

// The one infProt of the key (its chNFe, read as XML) among a reply's: empty when none is. A reply
// holding two protocols of one note says nothing sure of it: no file is made from it.
std::string protocoloDaChave(const std::vector<std::string>& itens, const std::string& chave, const std::string& log,
                             const std::string& diretorioLogErro) {
  std::string achado;
  int quantos = 0;
  for (const auto& i : itens) {
    const auto campos = fb::xml::fieldsOfElements(i, "infProt", {"chNFe"});
    if (campos.empty() || campos.front()[0] != chave) continue;
    // The loop runs on after the first hit, because the count is what exposes a second protocol.
    if (quantos++ == 0) achado = i;
  }
  if (quantos > 1)
    throw CreateFmt<EqbkNFeXmlDestinatario>("O Log %s traz %s protocolos da NFe Id: %s: nenhum arquivo foi gerado",
                                            diretorioLogErro, log, std::to_string(quantos), chave);
  return achado;
}

}  // namespace

// GerarArquivos, gerarXml and Compor's error file ask this before a number becomes part of a path.
bool NumeroNomeiaArquivo(const std::string& numero) { return fb::platform::TqbkKarstUtils::NumeroNomeiaMarcador(numero); }

// The closing CR LF is added whatever the text ends with, so a text that already ends in a line
// end gets a second one. gerarXml trims its text first and so ends with a single one.
void GravarArquivoDestinatario(const std::string& texto, const std::string& arquivo) {
  // Line ends as CR LF, one at the end.
  std::string saida;
  saida.reserve(texto.size() + 2);
  for (std::size_t i = 0; i < texto.size(); ++i) {
    char c = texto[i];
    if (c == '\r') {
      saida += "\r\n";
      // Skips the LF of a pair already written, so CR LF is not doubled.
      if (i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      saida += "\r\n";
    } else {
      saida += c;
    }
  }
  saida += "\r\n";
  try {
    fb::writeFileAtomic(fb::toPosixPath(arquivo), saida);
  } catch (const std::exception& primeira) {
    // Second try through GravarArquivo when the atomic write fails. If that fails too, the message
    // is that of the first error and the second one is nested in it.
    try {
      utils().GravarArquivo(saida, arquivo);
    } catch (const std::exception&) {
      std::throw_with_nested(EqbkException(primeira.what()));
    }
  }
}

// ---- TqbkNFeXMLLogs -------------------------------------------------------------------------

std::string TqbkNFeXMLLogs::CarregarLog(const std::string& log, const std::string& pasta) {
  // Three readings, in this order: an absolute path, which must exist; a file name looked up in
  // pasta; and the text itself. A name that is not found in pasta is therefore handed to LerXml as
  // if it were content.
  auto& u = utils();
  if (absolutoDestinatario(log)) {
    std::string p = arquivoExistente(fb::trim(log));
    if (p.empty()) throw CreateFmt<EqbkNFeLogNotFoundException>("Arquivo de Log %s não existe.", "", log);
    return u.LerXml(u.LerArquivo(p));
  }
  std::string t = fb::trim(log);
  if (!t.empty() && t.find('<') == std::string::npos && !pasta.empty()) {
    // Directories in the log name are dropped: "old/x.xml" is sought as pasta + "x.xml".
    std::string nome = fs::path(fb::toPosixPath(t)).filename().string();
    std::string base = u.ExpandirCaminho(pasta);
    if (!base.empty() && base.back() != '/') base += '/';
    std::string p = nome.empty() ? std::string() : arquivoExistente(base + nome);
    if (!p.empty()) return u.LerXml(u.LerArquivo(p));
  }
  return u.LerXml(log);
}

std::vector<std::string> TqbkNFeXMLLogs::ListarFilhos(const std::string& logEnvio, const std::string& diretorioLogErro,
                                                      const std::string& diretorioLog) {
  std::string log = CarregarLog(logEnvio, diretorioLog);
  if (fb::trim(log).empty()) throw EqbkNFeCheckParams("Arquivo de Log Vazio", diretorioLogErro);
  std::vector<std::string> itens;
  bool ok = false;
  try {
    // Takes the children of the root, whatever their names. For an enviNFe these are idLote,
    // indSinc and the notes, so the list can hold items that are no note; idDaNota gives those an
    // empty Id.
    ok = utils().ListarXPath(log, "/*/*", false, "", itens);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) throw EqbkNFeCheckParams("Arquivo Log não contém Chave de NFe ou é inválido.", diretorioLogErro);
  return itens;
}

std::vector<std::string> TqbkNFeXMLLogs::ListarInfProt(const std::string& logRetorno, const std::string& diretorioLog) {
  std::vector<std::string> itens;
  utils().ListarXPath(CarregarLog(logRetorno, diretorioLog), ".//kvx:infProt", false, kNsKvx, itens);
  return itens;
}

std::string TqbkNFeXMLLogs::ObterNFe(const std::string& chave, const std::string& logEnvio,
                                     const std::string& diretorioLogErro, const std::string& diretorioLog) {
  if (!chave.empty() && chave[0] == 'N') throw EqbkException(kChaveNumeros);
  std::vector<std::string> ids;
  return notaDaChave(ListarFilhos(logEnvio, diretorioLogErro, diretorioLog), ids, chave);
}

std::string TqbkNFeXMLLogs::ObterInfProtPorChave(const std::string& chave, const std::string& logRetorno,
                                                 const std::string& diretorioLogErro, const std::string& diretorioLog) {
  if (!chave.empty() && chave[0] == 'N') throw EqbkChaveNFeException(kChaveNumeros, diretorioLogErro);
  return primeiroCom(ListarInfProt(logRetorno, diretorioLog), chave);
}

std::string TqbkNFeXMLLogs::ObterInfProt(const std::string& chave, const std::string& logRetorno,
                                         const std::string& diretorioLog) {
  if (!chave.empty() && chave[0] == 'N') throw EqbkException(kChaveNumeros);
  std::string log = CarregarLog(logRetorno, diretorioLog);
  std::string r;
  utils().ConsultarXPath(log, ".//kvx:infProt", false, kNsKvx, r);
  return r;
}

void TqbkNFeXMLLogs::ObterChavesPorCStat(const std::string& logRetorno, int cStat, const std::string& diretorioLogErro,
                                         const std::string& diretorioLog, std::vector<std::string>* lista) {
  // Arguments are checked before the log is read. Keys are added behind what lista already holds;
  // it is not cleared.
  if (cStat <= 0) throw EqbkNFeCheckParams("O cStat deve ser informado.", diretorioLogErro);
  if (!lista) throw EqbkNFeCheckParams("Lista não foi instanciada.", diretorioLogErro);
  const std::vector<std::string> chaves = ChavesPorCStat(CarregarLog(logRetorno, diretorioLog), {cStat});
  lista->insert(lista->end(), chaves.begin(), chaves.end());
}

namespace {

// The reading of every protocol of a reply through its tree: each protNFe of the NF-e namespace
// written out, its cStat and chNFe the texts between their tags.
std::vector<std::string> chavesPelaArvore(const std::string& retorno, const std::vector<int>& codigos) {
  std::vector<std::string> itens;
  utils().ListarXPath(retorno, ".//kvx:protNFe", false, kNsKvx, itens);
  std::vector<std::string> chaves;
  // Codes form the outer loop: for {100, 150} the keys with 100 come first, then those with 150.
  // ChavesPorCStat loops in the same order over its stream reading, so a caller sees one order
  // whichever way was taken.
  for (int c : codigos)
    for (const auto& i : itens)
      if (paraInteiro(ObterValorTag("cStat", i)) == c) chaves.push_back(ObterValorTag("chNFe", i));
  return chaves;
}

bool contem(std::string_view texto, std::string_view agulha) {
  return ::memmem(texto.data(), texto.size(), agulha.data(), agulha.size()) != nullptr;
}

// Whether a reading as a stream gives what the tree gives: the text is well-formed and read
// alike by both (no document type), its protocols are written in the NF-e namespace as the
// default one (no prefix on protNFe, cStat or chNFe, which the tree's reading does not take).
bool legivelComoFluxo(std::string_view retorno) {
  // False is the careful answer, as it costs just the slower tree reading. A protNFe written with
  // a prefix n holds ":protNFe" and is sent to the tree.
  if (!contem(retorno, kNFeNamespace) || contem(retorno, "<!DOCTYPE") || contem(retorno, ":protNFe") ||
      contem(retorno, ":cStat") || contem(retorno, ":chNFe"))
    return false;
  try {
    fb::xml::wellFormedRoot(retorno);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::vector<std::string> TqbkNFeXMLLogs::ChavesPorCStat(const std::string& retorno, const std::vector<int>& codigos) {
  // A receipt reply may be of many MB: its cStat and chNFe are read as a stream, without a tree or
  // a copy of the text. A reply the stream may read otherwise than the tree (or cannot read: the
  // tree's reading says why) is read through the tree.
  if (!legivelComoFluxo(retorno)) return chavesPelaArvore(retorno, codigos);
  // Field order follows the request: p[0] is cStat and p[1] is chNFe.
  const auto protocolos = fb::xml::fieldsOfElements(retorno, "protNFe", {"cStat", "chNFe"});
  std::vector<std::string> chaves;
  for (int c : codigos)
    for (const auto& p : protocolos)
      if (paraInteiro(p[0]) == c) chaves.push_back(p[1]);
  return chaves;
}

void TqbkNFeXMLLogs::ObterChavesDoLog(const std::string& log, std::vector<std::string>* lista,
                                      const std::string& diretorioLogErro, const std::string& diretorioLog) {
  if (!lista) throw EqbkNFeCheckParams("Lista não foi instanciada.", diretorioLogErro);
  std::string texto = CarregarLog(log, diretorioLog);
  std::vector<std::string> itens;
  utils().ListarXPath(texto, ".//kvx:infNFe", false, kNsKvx, itens);
  for (const auto& i : itens) lista->push_back(TqbkNFeXmlUtils::ObterIdInfNFe(i, false));
}

// ---- TqbkNFeXmlDestinatario -----------------------------------------------------------------

TqbkNFeXmlDestinatario::TqbkNFeXmlDestinatario() : karstUtils_(std::make_unique<fb::platform::TqbkNFeKarstUtils>()) {}
TqbkNFeXmlDestinatario::~TqbkNFeXmlDestinatario() = default;

// The class joins paths by plain concatenation, so a closing slash is ensured. An empty value
// stays empty; with a slash it would mean the root directory.
void TqbkNFeXmlDestinatario::SetDiretorioXml(const std::string& v) {
  DiretorioXml = fb::toPosixPath(v);
  if (!DiretorioXml.empty() && DiretorioXml.back() != '/') DiretorioXml += '/';
}

void TqbkNFeXmlDestinatario::SetDiretorioLog(const std::string& v) {
  DiretorioLog = fb::toPosixPath(v);
  if (!DiretorioLog.empty() && DiretorioLog.back() != '/') DiretorioLog += '/';
}

// Takes the protocol from LogConsulta, used when no lot reply is set. Absence of the key is an
// error, whereas a status outside the accepted codes gives the empty text: Compor then returns
// nothing and no file is written.
std::string TqbkNFeXmlDestinatario::ProtocoloSituacao(const std::string& diretorioLogErro) {
  if (!Chave.empty() && Chave[0] == 'N') throw EqbkException(kChaveNumeros);
  std::string inf = protocoloDaChave(Logs.ListarInfProt(LogConsulta, DiretorioLog), Chave, LogConsulta, diretorioLogErro);
  if (inf.empty())
    throw CreateFmt<EqbkNFeXmlDestinatario>("NFe Id: %s não encontrada no Log : %s ", diretorioLogErro, Chave,
                                            LogConsulta);
  const std::string cStat = ObterValorTag("cStat", inf);
  if (!aceito(cStat, {"100", "110", "301", "302", "150"})) return {};
  auto v = [&](const char* t) { return std::string("<") + t + ">" + ObterValorTag(t, inf) + "</" + t + ">"; };
  // infProt is written anew with a fixed choice and order of fields, so further elements of the
  // reply do not get into the file.
  std::string p = "<infProt Id=\"ID" + ObterValorTag("nProt", inf) + "\">" + v("tpAmb") + v("verAplic") + v("chNFe") +
                  v("dhRecbto") + v("nProt") + v("digVal") + v("cStat") + v("xMotivo");
  if (!ObterValorTag("cMsg", inf).empty()) p += v("cMsg") + v("xMsg");
  p += "</infProt>";
  // A target set by the caller wins. Otherwise 100 and 150 give "-nfe.xml" and the other accepted
  // codes, 110, 301 and 302, give "-den.xml".
  if (ArquivoDestino.empty())
    ArquivoDestino = DiretorioXml + Chave + (cStat == "100" || cStat == "150" ? "-nfe.xml" : "-den.xml");
  return p;
}

// Returns either the in-memory text itself or lido, so lido must live as long as the reference is
// used.
const std::string& TqbkNFeXmlDestinatario::TextoRetornoLote(std::string& lido) {
  if (!RetornoLoteEmMemoria) return lido = TqbkNFeXMLLogs::CarregarLog(LogRetornoLote, DiretorioLog);
  // The text as the log file would be read back: UTF-8 without a byte-order mark, as it stands.
  const std::string& t = *RetornoLoteEmMemoria;
  const std::size_t inicio = t.find_first_not_of(" \t\r\n");
  // Spares a copy of a large reply: text that starts with "<" and is valid UTF-8 needs no
  // conversion. Other text is converted into lido.
  if (inicio != std::string::npos && t[inicio] == '<' && !t.starts_with("\xEF\xBB\xBF") && fb::isValidUtf8(t)) return t;
  return lido = utils().LerXml(fb::textFileToUtf8(std::string_view(t)));
}

// Returns one of three things: the filled template, a message for the error file, or the empty
// text when there is nothing to write. A message is not an exception, so gerarXml writes it like a
// result, to the path arquivoErro has put in ArquivoDestino.
std::string TqbkNFeXmlDestinatario::Compor(const std::string& diretorioLogErro) {
  if (!Chave.empty() && Chave[0] == 'N') throw EqbkException(kChaveNumeros);
  // Items are kept while LogEnvio stays the same, so a lot is read once for its many notes. The
  // Ids must be cleared along with them, as notaDaChave trusts equal sizes.
  if (!notas_.lida || notas_.fonte != LogEnvio) {
    notas_.itens = Logs.ListarFilhos(LogEnvio, diretorioLogErro, DiretorioLog);
    notas_.ids.clear();
    notas_.fonte = LogEnvio;
    notas_.lida = true;
  }
  std::string nota = notaDaChave(notas_.itens, notas_.ids, Chave);
  if (nota.empty())
    throw CreateFmt<EqbkNFeXmlDestinatario>("NFe Id: %s não encontrada no Log : %s ", diretorioLogErro, Chave, LogEnvio);
  // The infNFe start with versao right after the Id, whatever stood between them.
  auto pid = nota.find(" Id=");
  // 52 is the length of the Id attribute, Id=" plus NFe plus 44 digits plus a quote (4 + 3 + 44 +
  // 1), and 13 that of versao="4.00". What stood between the two, such as an xmlns, is dropped. A
  // versao that already stands before Id is left alone.
  if (pid != std::string::npos && nota.substr(0, pid).find("versao=") == std::string::npos) {
    auto pv = nota.find("versao=", pid);
    if (pv != std::string::npos && pv >= pid + 53)
      nota = nota.substr(0, pid + 1) + nota.substr(pid + 1, 52) + " " + nota.substr(pv, 13) + nota.substr(pv + 13);
  }

  std::string protocolo;
  if (!LogRetornoLote.empty()) {
    // Keyed by LogRetornoLote even when the reply comes from memory: a lot needs this field set,
    // and a new in-memory reply under the same name is read after GerarXml or GerarArquivos resets
    // the cache.
    if (!protocolos_.lida || protocolos_.fonte != LogRetornoLote) {
      std::string lido;
      utils().ListarXPath(TextoRetornoLote(lido), ".//kvx:infProt", false, kNsKvx, protocolos_.itens);
      protocolos_.fonte = LogRetornoLote;
      protocolos_.lida = true;
    }
    protocolo = protocoloDaChave(protocolos_.itens, Chave, LogRetornoLote, diretorioLogErro);
    if (protocolo.empty())
      throw CreateFmt<EqbkNFeXmlDestinatario>("NFe Id: %s não encontrada no Log : %s ", diretorioLogErro, Chave,
                                              LogRetornoLote);
  } else {
    protocolo = ProtocoloSituacao(diretorioLogErro);
  }
  // Row 12 of the templates puts infProt inside a protNFe that declares the namespace already, so
  // the repeated declaration goes.
  protocolo = semPrimeiro(fb::trim(protocolo), std::string(" xmlns=\"") + kNFeNamespace + "\"");
  const std::string cStat = ObterValorTag("cStat", protocolo);
  if (protocolo.empty()) return {};

  // The error file is named by the key: only a key of 44 digits names one.
  auto arquivoErro = [&] {
    // With ArquivoDestino empty, Gravar writes nothing and the message still goes back to the
    // caller.
    ArquivoDestino = NumeroNomeiaArquivo(Chave) ? karstUtils_->ExpandirCaminho(DiretorioXml) + "Erro-" + Chave : "";
  };
  const std::string digest = ObterValorTag("DigestValue", nota), digVal = ObterValorTag("digVal", protocolo);
  // digVal is the digest of the note that was processed. If it differs from the logged note's own,
  // the protocol speaks of another content, and the two must not be joined in one file.
  if (digest != digVal) {
    arquivoErro();
    return fb::formatMessage("O digVal encontrado no Xml de Envio %s difere do digVal de processamento %s ", digest,
                             digVal);
  }
  // Needed for the lot branch, whose protocols come unfiltered; ProtocoloSituacao has already
  // refused other codes.
  if (aceito(cStat, {"100", "110", "150", "301", "302"})) return fb::formatMessage(Template, nota, protocolo);
  arquivoErro();
  return fb::formatMessage("O xml não está autorizado, cstat de retorno: %s ", cStat);
}

void TqbkNFeXmlDestinatario::Gravar(const std::string& texto) {
  if (ArquivoDestino.empty()) return;
  GravarArquivoDestinatario(texto, ArquivoDestino);
  // Called after the write has succeeded, so a handler can open the file.
  if (OnXmlGerado) OnXmlGerado(ArquivoDestino);
}

std::string TqbkNFeXmlDestinatario::gerarXml(const std::string& diretorioLogErro) {
  std::string texto = fb::trim(Compor(diretorioLogErro));
  if (!texto.empty() && GravarArquivo) {
    Gravar(texto);
    // The marker named by the key goes after Gravar returns; a failed write throws before this and
    // keeps the marker for another attempt.
    if (NumeroNomeiaArquivo(Chave)) removerArquivo(DiretorioXml + Chave);
  }
  return texto;
}

std::string TqbkNFeXmlDestinatario::GerarXml() {
  // The same log path may hold new content since the last call, so both caches start over.
  notas_.lida = protocolos_.lida = false;
  return gerarXml("");
}

void TqbkNFeXmlDestinatario::GerarArquivos(const std::string& numero, const std::string& diretorioLogErro) {
  notas_.lida = protocolos_.lida = false;
  // Length tells the two apart: 15 is a receipt, 44 a note key. Other lengths are an error, while
  // a number of the right length that cannot name a file ends the call quietly.
  const bool recibo = numero.size() == 15;
  if (!recibo && numero.size() != 44)
    throw CreateFmt<EqbkNFeXmlDestinatario>(
        "O Número informado: %s não se refere nem a um Recibo e nem a uma Chave de NFe", diretorioLogErro, numero);
  // A number taken from a reply names files only when it is all digits.
  if (!NumeroNomeiaArquivo(numero)) return;

  // The marker is a file in DiretorioXml named by the number, whose content leads to the send log
  // in DiretorioLog. Without it there is nothing to do, and LogEnvio is emptied so that no earlier
  // log stays set.
  const std::string link = arquivoExistente(DiretorioXml + numero);
  if (link.empty()) {
    LogEnvio.clear();
    return;
  }
  LogEnvio = DiretorioLog + karstUtils_->LerMarcadorEnvio(link);

  if (recibo) {
    // Only the notes of this lot: a protocol of a key the lot did not send says nothing of it.
    std::vector<std::string> doLote;
    bool loteLido = false;
    const auto daNota = [&](const std::string& ch) {
      // The lot's keys are read at the first key that gets this far, and once; the flag is needed
      // because an empty list is a possible result.
      if (!loteLido) Logs.ObterChavesDoLog(LogEnvio, &doLote, diretorioLogErro, DiretorioLog);
      loteLido = true;
      return std::find(doLote.begin(), doLote.end(), ch) != doLote.end();
    };
    std::string lido;
    const std::string& retorno = TextoRetornoLote(lido);
    auto grupo = [&](const std::vector<int>& codigos, const char* sufixo) {
      const std::vector<std::string> chaves = TqbkNFeXMLLogs::ChavesPorCStat(retorno, codigos);
      bool alguma = false;
      for (const auto& ch : chaves) {
        if (!NumeroNomeiaArquivo(ch) || ch.size() != 44 || !daNota(ch)) continue;
        alguma = true;
        Chave = ch;
        // Set anew for each key, because Compor may have turned it into an error path for the one
        // before.
        ArquivoDestino = DiretorioXml + ch + sufixo;
        gerarXml(diretorioLogErro);
      }
      // The receipt's marker stays when no note of the lot matched, so the receipt can be
      // processed again. A lot with notes in both groups reaches this twice.
      if (alguma) removerArquivo(link);
    };
    grupo({100, 150}, "-nfe.xml");
    grupo({110, 301, 302}, "-den.xml");
    return;
  }
  Chave = numero;
  std::string inf = protocoloDaChave(Logs.ListarInfProt(LogConsulta, DiretorioLog), numero, LogConsulta, diretorioLogErro);
  std::string cStat = ObterValorTag("cStat", inf);
  // Set here because ProtocoloSituacao fills the path just when it is empty, and a path from an
  // earlier call would otherwise remain.
  ArquivoDestino = DiretorioXml + numero + (cStat == "100" || cStat == "150" ? "-nfe.xml" : "-den.xml");
  gerarXml(diretorioLogErro);
}

// ---- cancellation builders ------------------------------------------------------------------

void TqbkNFeXmlCancelamentoDestinatario::SetPedido(const std::string& v) {
  if (v.find("infCanc") == std::string::npos)
    throw EqbkNFeNotaCanceladaDestinatario("O conteúdo do Log de pedido de Cancelamento é inválido.", DiretorioLogErro);
  Pedido = v;
}

void TqbkNFeXmlCancelamentoDestinatario::SetRetorno(const std::string& v) {
  if (v.find("retCancNFe") == std::string::npos)
    throw EqbkNFeNotaCanceladaDestinatario("O conteúdo do Log de Retorno de Cancelamento é inválido.", DiretorioLogErro);
  Retorno = v;
}

std::string TqbkNFeXmlCancelamentoDestinatario::GerarXml() {
  using E = EqbkNFeNotaCanceladaDestinatario;
  // Checked on the logs as received, before limpar changes them. The setters then test the
  // shortened texts once more.
  const TRespostaPropria resposta = conferir<E>(Chave, Pedido, Retorno, "infCanc", "retCancNFe", DiretorioLogErro);
  if (!aceito(resposta.cStat, {"101", "151"}))
    throw E("Não se trata de cancelamento de NF-e homologado.", DiretorioLogErro);
  SetPedido(limpar(Pedido));
  // The whole reply log goes into the file here; the event builders use resposta.xml, the single
  // matching answer.
  SetRetorno(limpar(Retorno));
  return formatar<E>(Template, Pedido, Retorno, DiretorioLogErro);
}

TqbkNFeEventoXmlCancelamentoDestinatario::TqbkNFeEventoXmlCancelamentoDestinatario()
    : karstUtils_(std::make_unique<fb::platform::TqbkNFeKarstUtils>()) {}
TqbkNFeEventoXmlCancelamentoDestinatario::~TqbkNFeEventoXmlCancelamentoDestinatario() = default;

void TqbkNFeEventoXmlCancelamentoDestinatario::SetPedidoEvento(const std::string& v) {
  // The text is lowered first, so letter case does not matter, but the tag must hold 110111 with
  // no space or attribute.
  if (v.find("infEvento") == std::string::npos || fb::lower(v).find("<tpevento>110111</tpevento>") == std::string::npos)
    throw EqbkNFeNotaCanceladaDestinatario("O conteúdo do Log de pedido de Cancelamento é inválido.", DiretorioLogErro);
  PedidoEvento = v;
}

void TqbkNFeEventoXmlCancelamentoDestinatario::SetRetornoEvento(const std::string& v) {
  if (v.find("retEvento") == std::string::npos)
    throw EqbkNFeNotaCanceladaDestinatario("O conteúdo do Log de Retorno de Cancelamento é inválido.", DiretorioLogErro);
  RetornoEvento = v;
}

std::string TqbkNFeEventoXmlCancelamentoDestinatario::GerarXml() {
  using E = EqbkNFeNotaCanceladaDestinatario;
  const TRespostaPropria resposta =
      conferir<E>(IdEsperado, PedidoEvento, RetornoEvento, "infEvento", "retEvento", DiretorioLogErro);
  if (!aceito(resposta.cStat, {"135", "155"})) throw E("Não se trata de cancelamento de NF-e homologado.", DiretorioLogErro);
  SetPedidoEvento(limpar(PedidoEvento));
  SetRetornoEvento(limpar(resposta.xml));
  return formatar<E>(Template, PedidoEvento, RetornoEvento, DiretorioLogErro);
}

// ---- manifest builder -----------------------------------------------------------------------

TqbkNFeEventoXmlManifestacaoDestinatario::TqbkNFeEventoXmlManifestacaoDestinatario()
    : karstUtils_(std::make_unique<fb::platform::TqbkNFeKarstUtils>()) {}
TqbkNFeEventoXmlManifestacaoDestinatario::~TqbkNFeEventoXmlManifestacaoDestinatario() = default;

void TqbkNFeEventoXmlManifestacaoDestinatario::SetPedidoEvento(const std::string& v) {
  // Depends on TipoEvento, which therefore has to be set before the request.
  if (v.find("infEvento") == std::string::npos ||
      fb::lower(v).find("<tpevento>" + fb::lower(TipoEvento) + "</tpevento>") == std::string::npos)
    throw EqbkNFeEnviarManifestacaoDestinatario("O conteúdo do Log de pedido de Manifestação é inválido.",
                                                DiretorioLogErro);
  PedidoEvento = v;
}

void TqbkNFeEventoXmlManifestacaoDestinatario::SetRetornoEvento(const std::string& v) {
  if (v.find("retEvento") == std::string::npos)
    throw EqbkNFeEnviarManifestacaoDestinatario("O conteúdo do Log de Retorno de Manifestação é inválido.",
                                                DiretorioLogErro);
  RetornoEvento = v;
}

std::string TqbkNFeEventoXmlManifestacaoDestinatario::GerarXml(const std::string& diretorioLogErro) {
  using E = EqbkNFeEnviarManifestacaoDestinatario;
  // Stored first, since conferir and the setters called below raise their errors with this
  // directory.
  DiretorioLogErro = diretorioLogErro;
  const TRespostaPropria resposta =
      conferir<E>(IdEsperado, PedidoEvento, RetornoEvento, "infEvento", "retEvento", DiretorioLogErro);
  if (!aceito(resposta.cStat, {"135", "136"})) throw E("Não se trata de um manifesto de destinatário.", DiretorioLogErro);
  SetPedidoEvento(limpar(PedidoEvento));
  SetRetornoEvento(limpar(resposta.xml));
  return formatar<E>(Template, PedidoEvento, RetornoEvento, DiretorioLogErro);
}

// ---- cancellation routine -------------------------------------------------------------------

std::string GerarXmlCancelamentoDestinatario(const std::string& chave, const std::string& logPedido,
                                             const std::string& logRetorno, const std::string& diretorioLog,
                                             const std::string& diretorioTemplates, const std::string& uf,
                                             const std::string& /*diretorioXml*/, const std::string& arquivoSaida,
                                             TVersaoManual versao, const std::string& diretorioLogErro) {
  using E = EqbkNFeNotaCanceladaDestinatario;
  auto& u = utils();
  // Tries an absolute path, then a path after ExpandirCaminho, then the text itself. A name found
  // by neither way comes back unchanged, and for the reply CarregarLog can still look for it in
  // diretorioLog.
  auto ler = [&](const std::string& log) {
    std::string p = absolutoDestinatario(log) ? arquivoExistente(fb::trim(log)) : std::string();
    if (p.empty() && !log.empty() && log.find('<') == std::string::npos) {
      std::string x = u.ExpandirCaminho(log);
      p = arquivoExistente(x);
    }
    if (!p.empty()) return u.LerArquivo(p);
    if (fb::trim(log).empty()) throw E("O log de pedido de cancelamento não pode ser vazio.", diretorioLogErro);
    return log;
  };
  const std::string pedido = ler(logPedido), retorno = ler(logRetorno);
  if (!u.XmlValido(pedido)) throw E("O log de pedido de cancelamento deve ser um Xml válido.", diretorioLogErro);

  auto modelo = [&](const std::string& nome) {
    // From vm50a on, in the order of the enum, the texts are built in; older versions read a file
    // from the state's directory and raise an error when there is none.
    if (versao >= vm50a) return TqbkNFeTemplates::ObterTemplate(versao, uf, nome);
    std::string base = u.ExpandirCaminho(fb::toPosixPath(diretorioTemplates) + "/" + uf + "/");
    std::string p = arquivoExistente(base + nome);
    if (p.empty())
      throw CreateFmt<EqbkTemplateNotFoundException>("Arquivo de template não encontrado: %s", diretorioLogErro,
                                                     base + nome);
    return fb::readFile(p);
  };

  const std::string pedidoLido = TqbkNFeXMLLogs::CarregarLog(pedido, diretorioLog);
  const std::string evento = elemento(pedidoLido, "evento");
  std::string resultado;
  // An evento element in the request selects the event form of cancellation; without one the
  // request must hold infCanc and goes to the other builder and template.
  if (!evento.empty()) {
    TqbkNFeEventoXmlCancelamentoDestinatario b;
    b.SetDiretorioLogErro(diretorioLogErro);
    b.SetPedidoEvento(evento);
    b.SetRetornoEvento(TqbkNFeXMLLogs::CarregarLog(retorno, diretorioLog));
    b.SetTemplate(modelo("eventoxml_dest.xml"));
    // Event type, key and sequence, 6 + 44 + 2 characters for a full key; conferir puts "ID" in
    // front.
    b.SetIdEsperado("110111" + chave + "01");
    resultado = b.GerarXml();
  } else {
    TqbkNFeXmlCancelamentoDestinatario b;
    b.DiretorioLogErro = diretorioLogErro;
    b.SetPedido(pedidoLido);
    b.SetRetorno(TqbkNFeXMLLogs::CarregarLog(retorno, diretorioLog));
    b.Template = modelo("cancxml_dest.xml");
    b.Chave = chave;
    resultado = b.GerarXml();
  }
  if (!arquivoSaida.empty()) {
    std::string destino = u.ExpandirCaminho(arquivoSaida);
    std::error_code ec;
    // Creates the last directory level alone, so the level above must exist; a failure is not
    // reported here.
    fs::create_directory(fs::path(destino).parent_path(), ec);
    u.GravarArquivo(resultado, destino);
  }
  return resultado;
}

}  // namespace fb::nfe
