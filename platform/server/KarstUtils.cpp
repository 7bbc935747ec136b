/*
 * Gives the fiscal servers their shared file, log, XML, schema, check-digit and download routines.
 * Folder and file names go through layerPath, which resolves them against the program folder, and
 * failures of files or XML surface as EKarstError with a kind. XML texts are cleaned as plain
 * strings, while queries and validation parse them first or take a document the caller has already
 * parsed. The validation methods share errosValidacao_: each clears it on entry and leaves the
 * complete error list there, while the exception carries just the first error. Temporary work goes
 * into a private folder under the platform home, from which ScratchFolder objects take subfolders
 * that they delete when destroyed.
 */
#include "platform/server/KarstUtils.h"

#include "common/xml/XmlOutside.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include "common/Digest.h"
#include "common/Encoding.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/SchemaCache.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"
#include "platform/server/HttpTransport.h"
#include "platform/server/KarstError.h"
#include "platform/server/KarstX.h"
#include "platform/server/PinCodec.h"
#include "platform/server/PlatformSettings.h"
#include "platform/server/SoapMessage.h"

namespace fb::platform {

namespace fs = std::filesystem;

namespace {

EKarstError fileError(const std::string& m) { return EKarstError(m, EKarstError::Kind::Arquivo); }
EKarstError xmlError(const std::string& m) { return EKarstError(m, EKarstError::Kind::Validacao); }

// Turns a parser failure into an EKarstError of the Validacao kind, so callers of this layer
// handle one exception type. The line is added only when the parser knows it.
fb::xml::Document parseOrThrow(std::string_view xml, const fb::xml::ParseOptions& options = {}) {
  try {
    return fb::xml::Document::parse(xml, options);
  } catch (const fb::xml::XmlError& e) {
    throw xmlError("XML inválido: " + e.reason() + (e.line() ? " (linha " + std::to_string(e.line()) + ")" : std::string()));
  }
}

// The text (valor) or XML of the nodes the XPath selects in the document, up to `maximo` of them;
// an expression that gives a string, number or Boolean, its value.
bool listarXPath(const fb::xml::Document& doc, const std::string& xpath, bool valor, const std::string& namespaces,
                 std::vector<std::string>& result, std::size_t maximo) {
  // The limit counts what is already in the result, so callers pass it in empty. The outer catch
  // also covers evaluateString: an expression that is wrong in itself fails there too and is
  // reported as an invalid XPath.
  try {
    fb::xml::XPath xp(doc);
    if (!fb::trim(namespaces).empty()) xp.setNamespaces(namespaces);
    fb::xml::NodeList nodes;
    try {
      nodes = xp.select(xpath);
    } catch (const fb::xml::XmlError&) {
      // The select refused the expression, so it is tried as one that yields a single value, such
      // as count(//det). That value counts as found even when it is an empty string.
      result.push_back(xp.evaluateString(xpath));
      return true;
    }
    for (fb::xml::Node n : nodes) {
      if (result.size() == maximo) break;
      result.push_back(valor ? n.text() : n.xml());
    }
  } catch (const fb::xml::XmlError& e) {
    throw xmlError("Expressão XPath inválida \"" + xpath + "\": " + e.reason());
  }
  return !result.empty();
}

// Letters without accent for the accented Latin letters (and the ordinal indicators).
const std::map<char32_t, char32_t>& accentMap() {
  // Built once, on first use; the language makes this initialisation of a local static
  // thread-safe, and the map is only read afterwards.
  static const std::map<char32_t, char32_t> m = [] {
    std::map<char32_t, char32_t> r;
    auto add = [&r](std::u32string_view from, char32_t to) {
      for (char32_t c : from) r[c] = to;
    };
    add(U"áàâãäå", U'a'); add(U"ÁÀÂÃÄÅ", U'A');
    add(U"éèêë", U'e');   add(U"ÉÈÊË", U'E');
    add(U"íìîï", U'i');   add(U"ÍÌÎÏ", U'I');
    add(U"óòôõöø", U'o'); add(U"ÓÒÔÕÖØ", U'O');
    add(U"úùûü", U'u');   add(U"ÚÙÛÜ", U'U');
    add(U"ç", U'c'); add(U"Ç", U'C'); add(U"ñ", U'n'); add(U"Ñ", U'N');
    add(U"ýÿ", U'y'); add(U"Ý", U'Y');
    add(U"º", U'o'); add(U"ª", U'a');
    return r;
  }();
  return m;
}

std::string dropBom(const std::string& s) { return fb::startsWith(s, "\xEF\xBB\xBF") ? s.substr(3) : s; }
// Overload for temporaries: it erases the mark in place and moves the text out, so a large file
// just read is not copied again.
std::string dropBom(std::string&& s) {
  if (fb::startsWith(s, "\xEF\xBB\xBF")) s.erase(0, 3);
  return std::move(s);
}

// Blanks before the declaration are tolerated and go away with it. A text without a declaration,
// or with one that is not closed, comes back unchanged.
std::string dropDeclaration(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  if (s.compare(i, 5, "<?xml") != 0) return s;
  auto end = s.find("?>", i);
  if (end == std::string::npos) return s;
  return s.substr(end + 2);
}

// A plain text search, with or without a prefix, that needs no parsing. Blanks inside signed
// content are part of what was digested, so callers use this to leave such XML untouched; a false
// hit merely keeps some formatting.
bool holdsSignature(const std::string& s) {
  return s.find("<Signature") != std::string::npos || s.find(":Signature") != std::string::npos;
}

// Runs of blanks that hold a line break or a tab, between a ">" and a "<", outside comments and
// CDATA sections.
std::string dropFormattingBetweenTags(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // Comments and CDATA sections are copied whole, because a ">" or a line break inside them is
    // content. An unclosed one runs to the end of the text.
    if (s.compare(i, 9, "<![CDATA[") == 0 || s.compare(i, 4, "<!--") == 0) {
      // The third character tells the two openings apart: "[" in "<![CDATA[" and "-" in "<!--".
      const char* close = s[i + 2] == '[' ? "]]>" : "-->";
      auto e = s.find(close, i);
      std::size_t stop = e == std::string::npos ? s.size() : e + 3;
      out.append(s, i, stop - i);
      i = stop;
      continue;
    }
    char c = s[i];
    out += c;
    ++i;
    if (c != '>') continue;
    // Looks ahead without consuming. "<a>\n  <b>" becomes "<a><b>", but "<a>  <b>" stays because
    // plain spaces may be a value, and "<a>\n text" stays because no tag follows the blanks.
    std::size_t j = i;
    bool formatting = false;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\r' || s[j] == '\n')) {
      if (s[j] != ' ') formatting = true;
      ++j;
    }
    if (formatting && j < s.size() && s[j] == '<') i = j;
  }
  return out;
}

// Every path the layer is handed: "\" is a separator; a path that starts with a backslash (a
// folder written without a drive, as the components' defaults "\Log" and "\Esquemas") and a
// relative path are taken under the program folder; a path that starts with "/" is absolute.
std::string nomeSeguroDePasta(std::string s) {
  // Dots are replaced along with separators, so the result is a single folder name that cannot
  // climb or add a level: "a/b.c" gives "a_b_c".
  for (char& c : s)
    if (c == '/' || c == '\\' || c == '.' || static_cast<unsigned char>(c) < 0x20) c = '_';
  return s.empty() ? "pasta" : s;
}

// An empty or blank path gives an empty result, which callers can test, and not the program
// folder. "\Log" becomes "<program folder>/Log", "x/../y" becomes "<program folder>/y" and
// "/var/x" stays as it is.
fs::path layerPath(const std::string& path) {
  std::string t = fb::trim(path);
  if (t.empty()) return {};
  // Must be read before the conversion: afterwards "\Log" and "/Log" look the same, yet the first
  // belongs under the program folder and the second is absolute.
  bool underProgram = t[0] == '\\';
  fs::path p = fb::toPosixPath(t);
  if (underProgram) p = p.relative_path();
  if (p.is_relative()) p = currentPlatformSettings().effectiveProgramDir() / p;
  // Folds "." and ".." by text alone, without consulting the disk, so the path need not exist and
  // symbolic links are not resolved.
  return p.lexically_normal();
}

std::string gzip(const std::string& data) {
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer in place of
  // its own format. The 9 is the highest memory level.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw EKarstError("Não foi possível iniciar a compactação GZip");
  std::string out;
  // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete the
  // stream and no output loop is needed.
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  // Cuts the buffer from its worst-case size down to the bytes really written.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw EKarstError("Falha na compactação GZip");
  return out;
}

// Reads d[0], so the text must not be empty; both callers check the length first. The test is
// needed because repeated digits can satisfy the check-digit sums, as 11111111111 does for a CPF.
bool allSame(const std::string& d) { return d.find_first_not_of(d[0]) == std::string::npos; }

}  // namespace

// --- Logs ------------------------------------------------------------------------------------

std::string TqbkKarstUtils::nomeSeguro(std::string s) {
  // Makes a text usable as part of a file name. Single dots stay, but pairs are replaced after the
  // separators are: "a/../b" gives "a____b".
  for (char& c : s)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) c = '_';
  return fb::replaceAll(s, "..", "__");
}

// SalvarLog calls this when it is given no name; the NFS-e class overrides it, so the same saving
// code yields that family's names.
std::string TqbkKarstUtils::NomearLog(const std::string& kind, const std::string& id) const {
  return nomeSeguro(id) + "-" + nomeSeguro(kind) + ".xml";
}

std::string TqbkKarstUtils::SalvarLog(const std::string& content, const std::string& kind, const std::string& folder,
                                      const std::string& name, const std::string& id) {
  // With logs switched off nothing is written, but the content listener still receives the text,
  // with an empty path, and the caller gets an empty path back.
  if (!salvarLogs_) {
    if (onLogContent_) onLogContent_(kind, content, std::string(), id);
    return {};
  }
  fs::path dir = layerPath(folder);
  if (dir.empty()) throw fileError("Diretório de log não informado");
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The folder's existence decides, not the error code of the creation, so a folder that was
  // already there is accepted.
  if (!fs::is_directory(dir)) throw fileError("Diretório de log não pode ser criado: " + dir.string());
  // Only the last component of a given name is used, so the log lands in the requested folder:
  // "other/x.xml" is written as "x.xml".
  std::string fileName = fb::trim(name).empty() ? NomearLog(kind, id) : layerPath(name).filename().string();
  fs::path file = dir / fileName;
  try {
    fb::writeFileAtomic(file, content);
  } catch (const std::exception& e) {
    // The write's own failure stays inside (fb::fileWriteErrorIn): a caller tells a file it could
    // not write from any other failure by it.
    std::throw_with_nested(fileError(std::string("Não foi possível gravar o log: ") + e.what()));
  }
  // Listeners are told after the write has succeeded, so the path they receive names a finished
  // file.
  if (onLog_) onLog_(kind, id, file.string());
  if (onLogContent_) onLogContent_(kind, content, file.string(), id);
  return file.string();
}

// --- Files -----------------------------------------------------------------------------------

std::string TqbkKarstUtils::LerArquivo(const std::string& file) const {
  // The content comes back as UTF-8 whatever textFileToUtf8 recognised in the file. A folder or
  // other non-regular file is reported as not found.
  fs::path p = layerPath(file);
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) throw fileError("Arquivo não encontrado: " + p.string());
  try {
    return fb::textFileToUtf8(fb::readFile(p));
  } catch (const std::exception&) {
    throw fileError("Não foi possível ler o arquivo " + p.string());
  }
}

// The file is written atomically, so a reader does not meet a half-written one. As in SalvarLog,
// the original failure travels nested inside the EKarstError.
void TqbkKarstUtils::GravarArquivo(const std::string& text, const std::string& file, fs::perms mode) const {
  fs::path p = layerPath(file);
  try {
    fb::writeFileAtomic(p, text, mode);
  } catch (const std::exception& e) {
    std::throw_with_nested(fileError(e.what()));
  }
}

void TqbkKarstUtils::GravarXml(const std::string& text, const std::string& file) const { GravarArquivo(text, file); }

// Adds a CRLF after the text, so each call leaves one complete line.
void TqbkKarstUtils::AcrescentarArquivo(const std::string& text, const std::string& file) const {
  fs::path p = layerPath(file);
  if (!fb::appendFile(p, text + "\r\n")) throw fileError("Não foi possível gravar no arquivo " + p.string());
}

// --- XML texts -------------------------------------------------------------------------------

std::string TqbkKarstUtils::LerXml(const std::string& fileOrXml) const {
  // Only a text that does not start as XML may name a file: an XML text is not copied to find out.
  const std::size_t inicio = fileOrXml.find_first_not_of(" \t\r\n");
  // A blank text falls through and is returned as it came. A text starting with a byte order mark
  // also enters here, matches no file and loses the mark at the end.
  if (inicio != std::string::npos && fileOrXml[inicio] != '<') {
    std::string t = fb::trim(fileOrXml);
    std::error_code ec;
    // A path has no line break, so a multi-line text is not looked up on disk. A text that names
    // no existing file is returned as content, not reported as missing.
    if (t.find('\n') == std::string::npos && fs::is_regular_file(layerPath(t), ec)) return dropBom(LerArquivo(t));
  }
  return dropBom(fileOrXml);
}

// The view returned points either into the caller's own text or into lido, so both must outlive
// it. Text that already starts as XML is not copied, and lido is then left as it was.
std::string_view TqbkKarstUtils::LerXml(std::string_view fileOrXml, std::string& lido) const {
  const std::size_t inicio = fileOrXml.find_first_not_of(" \t\r\n");
  if (inicio != std::string_view::npos && fileOrXml[inicio] == '<') return fileOrXml;
  return lido = LerXml(std::string(fileOrXml));
}

std::string TqbkKarstUtils::PrepararXml(const std::string& xml) const {
  // The mark has to go first: dropDeclaration skips only blanks, so a byte order mark in front
  // would hide the declaration from it.
  std::string s = dropDeclaration(dropBom(xml));
  if (!holdsSignature(s)) s = dropFormattingBetweenTags(s);
  return fb::trim(s);
}

bool TqbkKarstUtils::XmlValido(const std::string& text) const {
  return !fb::isBlank(text) && fb::xml::Document::isWellFormed(text);
}

std::string TqbkKarstUtils::ObterNamespaceRaiz(const std::string& xml) const {
  return parseOrThrow(xml).root().namespaceUri();
}

std::string TqbkKarstUtils::DecodificarXml(const std::string& text) const { return decodeXmlEntities(text); }

// Characters outside the given set pass unchanged. Those in the set are replaced by their plain
// letter, or removed when the accent map has none: with the set "ã-", the text "a-ã" becomes "aa".
std::string TqbkKarstUtils::RemoverAcentos(const std::string& text, const std::string& characters) const {
  std::u32string set = fb::utf8Decode(characters);
  std::string out;
  out.reserve(text.size());
  const auto& map = accentMap();
  for (char32_t c : fb::utf8Decode(text)) {
    if (set.find(c) == std::u32string::npos) {
      fb::utf8Append(out, c);
      continue;
    }
    auto it = map.find(c);
    if (it != map.end()) fb::utf8Append(out, it->second);
  }
  return out;
}

// Applies the whole accent map and keeps what it does not cover, so nothing is removed: "São nº 5"
// becomes "Sao no 5".
std::string TqbkKarstUtils::RemoverAcentosPadrao(const std::string& text) const {
  std::string out;
  out.reserve(text.size());
  const auto& map = accentMap();
  for (char32_t c : fb::utf8Decode(text)) {
    auto it = map.find(c);
    fb::utf8Append(out, it != map.end() ? it->second : c);
  }
  return out;
}

// Collects matches by local name in document order and returns the text of the one at the
// zero-based occurrence. A negative occurrence counts as 0 and one past the last gives an empty
// string. The parent may be any ancestor, not just the direct one.
std::string TqbkKarstUtils::LerTag(const std::string& element, const std::string& xml, int occurrence,
                                   const std::string& parent) const {
  fb::xml::Document doc = parseOrThrow(xml);
  std::vector<fb::xml::Node> hits;
  std::function<void(fb::xml::Node, bool)> walk = [&](fb::xml::Node n, bool insideParent) {
    for (fb::xml::Node c : n.childElements()) {
      bool inside = insideParent || (!parent.empty() && c.localName() == parent);
      // Tests insideParent and not inside, so an element that has the parent's own name does not
      // count as lying within itself.
      if (c.localName() == element && (parent.empty() || insideParent)) hits.push_back(c);
      walk(c, inside);
    }
  };
  walk(doc.documentNode(), false);
  std::size_t idx = occurrence < 0 ? 0 : static_cast<std::size_t>(occurrence);
  return idx < hits.size() ? hits[idx].text() : std::string();
}

// The parsed document is a temporary that lives until the call ends, which is enough because the
// result is copied out as text.
bool TqbkKarstUtils::ConsultarXPath(const std::string& xml, const std::string& xpath, bool valor,
                                    const std::string& namespaces, std::string& result) const {
  return ConsultarXPath(parseOrThrow(xml), xpath, valor, namespaces, result);
}

bool TqbkKarstUtils::ConsultarXPath(const fb::xml::Document& doc, const std::string& xpath, bool valor,
                                    const std::string& namespaces, std::string& result) {
  std::vector<std::string> first;
  result.clear();
  // A limit of 1 stops after the first node, and a true answer guarantees one entry, so front()
  // below is valid. On false the result has already been cleared.
  if (!listarXPath(doc, xpath, valor, namespaces, first, 1)) return false;
  result = std::move(first.front());
  return true;
}

fb::xml::Document TqbkKarstUtils::LerDocumento(std::string_view xml, const fb::xml::ParseOptions& options) {
  return parseOrThrow(xml, options);
}

bool TqbkKarstUtils::ListarXPath(const std::string& xml, const std::string& xpath, bool valor,
                                 const std::string& namespaces, std::vector<std::string>& result) const {
  result.clear();
  const fb::xml::Document doc = parseOrThrow(xml);
  // max_size() serves as "no limit" for the shared routine.
  return listarXPath(doc, xpath, valor, namespaces, result, result.max_size());
}

fb::xml::Node TqbkKarstUtils::FilhoUnico(fb::xml::Node no, const std::string& nome) { return fb::xml::onlyChild(no, nome); }

std::string TqbkKarstUtils::CampoUnico(fb::xml::Node no, const std::string& nome) {
  return fb::xml::ownText(fb::xml::onlyChild(no, nome));
}

// Finds the info element of the reply that carries the same key as the request. The node is
// returned only when exactly one remains; otherwise it is null and quantas, if given, tells none
// (0) from several. The node belongs to retorno, which must outlive it.
fb::xml::Node TqbkKarstUtils::RespostaAoPedido(const fb::xml::Document& retorno, fb::xml::Node pedido,
                                               const std::string& resposta, const std::string& info,
                                               const std::string& campoChave, std::size_t* quantas) {
  if (quantas) *quantas = 0;
  const std::string chave = CampoUnico(pedido, campoChave);
  // Without this, a request with no key would match any info element whose key is empty too.
  if (chave.empty()) return fb::xml::Node();
  std::vector<fb::xml::Node> daChave;
  fb::xml::XPath xp(retorno);
  // The names are the caller's constants: nothing of the reply reaches the expression.
  for (const fb::xml::Node r : xp.select("//*[local-name()=\"" + resposta + "\"]"))
    for (const fb::xml::Node i : r.childElements())
      if (i.localName() == info && CampoUnico(i, campoChave) == chave) daChave.push_back(i);
  // Several events can share one key, so the event type and sequence narrow them down: with
  // sequences 1 and 2 in the reply and 2 in the request, the second stays. A field the request
  // lacks is not compared, and a single match is accepted without this step.
  if (daChave.size() > 1)
    for (const char* campo : {"tpEvento", "nSeqEvento"})
      if (const std::string valor = CampoUnico(pedido, campo); !valor.empty())
        std::erase_if(daChave, [&](fb::xml::Node i) { return CampoUnico(i, campo) != valor; });
  if (quantas) *quantas = daChave.size();
  return daChave.size() == 1 ? daChave.front() : fb::xml::Node();
}

std::string TqbkKarstUtils::ObterPrimeiroAtributo(const std::string& elementXml, const std::string&, int) const {
  try {
    // A complete element goes through the parser. Something like "<a Id=\"x1\">" without its end
    // tag fails there and is read by hand below, giving "x1".
    fb::xml::Document doc = fb::xml::Document::parse(elementXml);
    auto attrs = doc.root().attributes();
    return attrs.empty() ? std::string() : attrs.front().text();
  } catch (const fb::xml::XmlError&) {
    // A start tag cut out of a larger text: read the first attribute as written.
    auto lt = elementXml.find('<');
    auto gt = elementXml.find('>', lt == std::string::npos ? 0 : lt);
    auto eq = elementXml.find('=', lt == std::string::npos ? 0 : lt);
    // An equals sign after the closing ">" belongs to the text and not to the tag, so "<a>x=1" has
    // no attribute.
    if (lt == std::string::npos || eq == std::string::npos || (gt != std::string::npos && eq > gt)) return {};
    std::size_t q = eq + 1;
    while (q < elementXml.size() && std::isspace(static_cast<unsigned char>(elementXml[q]))) ++q;
    if (q >= elementXml.size() || (elementXml[q] != '"' && elementXml[q] != '\'')) return {};
    // The value ends at the same kind of quote that opened it, so the other kind may appear
    // inside. Entities are decoded because the parser branch also gives decoded text.
    auto end = elementXml.find(elementXml[q], q + 1);
    return end == std::string::npos ? std::string() : decodeXmlEntities(elementXml.substr(q + 1, end - q - 1));
  }
}

namespace {

std::string joinErrors(const std::vector<fb::xml::ValidationError>& errors) {
  std::string s;
  for (const auto& e : errors) {
    if (!s.empty()) s += "\n";
    s += e.message;
    if (e.line) s += " (linha " + std::to_string(e.line) + ")";
  }
  return s;
}

void validateAgainst(const fb::xml::Document& doc, const fb::xml::Schema& schema, std::string& errorsOut) {
  auto errors = schema.validate(doc);
  // Stored before the throw, so the full list survives in the caller's member while the message
  // shows just the first error.
  errorsOut = joinErrors(errors);
  if (!errors.empty())
    throw xmlError("Falha na validação do esquema: " + errors.front().message +
                   (errors.front().line ? " (linha " + std::to_string(errors.front().line) + ")" : std::string()));
}

// A schema file named by a document, kept inside the schemas folder.
fs::path confinedSchema(const fs::path& folder, const std::string& location) {
  // The location comes from the document being validated, so it must be resolved and checked
  // before any file is opened.
  std::string loc = fb::toPosixPath(fb::trim(location));
  // For a web address only the file name is kept and looked up in the schemas folder; nothing is
  // downloaded.
  if (loc.find("://") != std::string::npos) loc = fs::path(loc).filename().string();
  fs::path base = fs::weakly_canonical(fs::absolute(folder));
  // Resolves symbolic links and ".." in the parts that exist, so the comparison below sees where
  // the file really lies.
  fs::path candidate = fs::weakly_canonical(fs::path(loc).is_absolute() ? fs::path(loc) : base / loc);
  auto rel = candidate.lexically_relative(base);
  // With the base /s, /s/v4/a.xsd is relative "v4/a.xsd" and passes, while /t/a.xsd becomes
  // "../t/a.xsd" and is refused. An empty result means the two paths cannot be related.
  if (rel.empty() || *rel.begin() == "..")
    throw xmlError("O esquema \"" + location + "\" indicado no XML está fora da pasta de esquemas " + folder.string());
  std::error_code ec;
  if (!fs::is_regular_file(candidate, ec)) throw xmlError("Arquivo de esquema não encontrado: " + candidate.string());
  return candidate;
}

}  // namespace

void TqbkKarstUtils::ValidarPorSchemaLocation(const std::string& xml, const std::string& schemasFolder) {
  // Cleared before the parse as well, so that malformed XML does not leave the errors of an
  // earlier validation in place.
  errosValidacao_.clear();
  fb::xml::Document doc = parseOrThrow(xml);
  ValidarDocumentoPorSchemaLocation(doc, schemasFolder);
}

void TqbkKarstUtils::ValidarDocumentoPorSchemaLocation(const fb::xml::Document& doc, const std::string& schemasFolder) {
  errosValidacao_.clear();
  fb::xml::Node root = doc.root();
  if (!root) throw xmlError("XML inválido: sem elemento raiz");
  constexpr const char* xsi = "http://www.w3.org/2001/XMLSchema-instance";
  std::vector<std::pair<std::string, fs::path>> schemas;
  fs::path folder = layerPath(schemasFolder);
  if (auto loc = root.attributeNs("schemaLocation", xsi)) {
    std::vector<std::string> parts;
    // Line breaks and tabs count as separators, and the empty pieces that runs of blanks produce
    // are skipped, so they do not shift the pairs.
    for (auto& p : fb::split(fb::replaceAll(fb::replaceAll(*loc, "\n", " "), "\t", " "), ' '))
      if (!p.empty()) parts.push_back(p);
    // The attribute lists namespace and location in turn. A last namespace without a location is
    // ignored: "urn:a a.xsd urn:b" gives one pair.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) schemas.emplace_back(parts[i], confinedSchema(folder, parts[i + 1]));
  }
  if (auto loc = root.attributeNs("noNamespaceSchemaLocation", xsi)) schemas.emplace_back("", confinedSchema(folder, *loc));
  // A document that names no schema fails, since otherwise it would count as valid without having
  // been checked.
  if (schemas.empty()) throw xmlError("O XML não indica o esquema (atributo schemaLocation) para a validação");
  try {
    validateAgainst(doc, *fb::xml::SchemaCache::instance().get(schemas), errosValidacao_);
  } catch (const fb::xml::XmlError& e) {
    errosValidacao_ = e.reason();
    throw xmlError("Não foi possível carregar o esquema: " + e.reason());
  }
}

namespace {

// The compiled schema of a layer path. The cache answers known, unchanged files without touching
// the disk again; only when it cannot load the file is the reason looked for, so that a missing
// file reads as such.
std::shared_ptr<const fb::xml::Schema> compiledXsd(const std::string& xsd, std::string& errors) {
  fs::path file = layerPath(xsd);
  try {
    return fb::xml::SchemaCache::instance().get(file);
  } catch (const fb::xml::XmlError& e) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
      errors = "Arquivo de esquema não encontrado: " + file.string();
      throw xmlError(errors);
    }
    errors = e.reason();
    throw xmlError("Não foi possível carregar o esquema " + file.string() + ": " + e.reason());
  }
}

}  // namespace

void TqbkKarstUtils::ValidarPorXsd(const std::string& xml, const std::string& /*ns*/, const std::string& xsd) {
  errosValidacao_.clear();
  // The schema is loaded before the XML is parsed, so when both are bad the schema problem is the
  // one reported.
  auto schema = compiledXsd(xsd, errosValidacao_);
  fb::xml::Document doc = parseOrThrow(xml);
  validateAgainst(doc, *schema, errosValidacao_);
}

void TqbkKarstUtils::ValidarDocumentoPorXsd(const fb::xml::Document& doc, const std::string& /*ns*/, const std::string& xsd) {
  errosValidacao_.clear();
  // The shared pointer returned by compiledXsd lives until the whole call ends, which keeps the
  // schema alive during the validation.
  validateAgainst(doc, *compiledXsd(xsd, errosValidacao_), errosValidacao_);
}

// Lets a caller fetch the compiled schema once and pass it to ValidarDocumentoPorEsquema for many
// documents. The shared pointer keeps it usable for as long as the caller holds it.
std::shared_ptr<const fb::xml::Schema> TqbkKarstUtils::EsquemaXsd(const std::string& xsd) {
  errosValidacao_.clear();
  return compiledXsd(xsd, errosValidacao_);
}

void TqbkKarstUtils::ValidarDocumentoPorEsquema(const fb::xml::Document& doc, const fb::xml::Schema& schema) {
  errosValidacao_.clear();
  validateAgainst(doc, schema, errosValidacao_);
}

// --- Small routines --------------------------------------------------------------------------

std::string TqbkKarstUtils::PreencherZeros(const std::string& text, int width) const {
  // A negative width becomes 0 first; converted directly to an unsigned size it would be enormous.
  // "42" with width 5 gives "00042".
  return fb::padLeft(text, width < 0 ? 0 : static_cast<std::size_t>(width), '0');
}

std::string TqbkKarstUtils::ExpandirCaminho(const std::string& path) const {
  std::string t = fb::trim(path);
  if (t.empty()) return {};
  // A trailing separator of either kind marks the path as a folder, and the result then ends in
  // "/", so callers can append a file name.
  bool folder = t.back() == '/' || t.back() == '\\';
  std::string out = layerPath(t).string();
  if (folder && !out.empty() && out.back() != '/') out += '/';
  return out;
}

namespace {

fs::path temporaryFolder() {
  fs::path dir = currentPlatformSettings().effectiveHome() / "temp";
  std::error_code ec;
  // Creates the parents only. The last level is left to mkdir, which gives it owner-only access
  // from the moment it exists.
  fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw fileError("Não foi possível criar a pasta temporária " + dir.string() + ": " + std::strerror(errno));
  struct stat st{};
  // lstat does not follow links, so a symbolic link in the folder's place is refused even when it
  // points to a folder.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw fileError("A pasta temporária " + dir.string() + " não é uma pasta");
  // A folder that already existed may have wider permissions, so they are reduced to the owner's.
  if ((st.st_mode & 07777) != 0700) ::chmod(dir.c_str(), 0700);
  return dir;
}

}  // namespace

std::string TqbkKarstUtils::ObterPastaSistema(int which) const {
  if (which != 1) throw EKarstError("Valor inesperado " + std::to_string(which) + ". Utilize: 1");
  return temporaryFolder().string() + "/";
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  // Removal errors are swallowed through the error code, because an exception leaving a destructor
  // would end the program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The exchange empties the other object's path explicitly, so its destructor does not delete the
// folder that now belongs here.
ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept
    : prefix_(std::move(other.prefix_)), parent_(std::move(other.parent_)), path_(std::exchange(other.path_, {})) {}

ScratchFolder& ScratchFolder::operator=(ScratchFolder&& other) noexcept {
  // Without this check, assigning an object to itself would delete its own folder on the lines
  // below.
  if (this == &other) return *this;
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
  prefix_ = std::move(other.prefix_);
  parent_ = std::move(other.parent_);
  path_ = std::exchange(other.path_, {});
  return *this;
}

// The folder is made on the first call and reused afterwards. If it has been deleted meanwhile, a
// new one is made under another name, so callers should ask again and not keep an old path.
const fs::path& ScratchFolder::path() {
  std::error_code ec;
  if (!path_.empty() && fs::is_directory(path_, ec)) return path_;
  fs::path pai = parent_.empty() ? temporaryFolder() : parent_;
  if (!parent_.empty()) fs::create_directories(pai, ec);
  std::string tmpl = (pai / (nomeSeguroDePasta(prefix_) + "-XXXXXX")).string();
  // mkdtemp fills in the X characters within the string and creates the folder under that unique
  // name, so tmpl holds the final path afterwards.
  if (!::mkdtemp(tmpl.data()))
    throw fileError("Não foi possível criar uma pasta em " + pai.string() + ": " + std::strerror(errno));
  path_ = tmpl;
  return path_;
}

std::string TqbkKarstUtils::CodificarPin(const std::string& pin) const { return PinCodec().encode(pin); }
std::string TqbkKarstUtils::DecodificarPin(const std::string& stored) const { return PinCodec().decode(stored); }

// Empty pieces are kept: "a;;b;" split at ";" gives "a", "", "b" and "". An empty text gives no
// pieces at all.
std::vector<std::string> TqbkKarstUtils::DividirTexto(const std::string& text, const std::string& separator) const {
  std::vector<std::string> out;
  if (text.empty()) return out;
  // An empty separator would be found at the same position forever, and the loop would not end.
  if (separator.empty()) return {text};
  std::size_t start = 0;
  while (true) {
    auto pos = text.find(separator, start);
    out.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + separator.size();
  }
  return out;
}

// Encodes the raw digest bytes and not their hexadecimal form.
std::string TqbkKarstUtils::ResumoSha1Base64(const std::string& text) const { return fb::base64Encode(fb::sha1Raw(text)); }
std::string TqbkKarstUtils::Compactar(const std::string& text) const { return gzip(text); }
std::string TqbkKarstUtils::CodificarBase64(const std::string& bytes) const { return fb::base64Encode(bytes); }
std::string TqbkKarstUtils::CompactarBase64(const std::string& text) const { return fb::base64Encode(gzip(text)); }

// Expects the 11 digits without punctuation; only surrounding blanks are tolerated.
bool TqbkKarstUtils::ValidarCPF(const std::string& text) const {
  std::string d = fb::trim(text);
  if (d.size() != 11 || !SomenteNumeros(d) || allSame(d)) return false;
  for (int len : {9, 10}) {
    int sum = 0;
    for (int i = 0; i < len; ++i) sum += (d[i] - '0') * (len + 1 - i);
    // For 123456789 the weights 10 to 2 give 210, and 2100 % 11 is 10, which the last % 10 turns
    // into 0. With that digit the weights 11 to 2 give 255, and 2550 % 11 is 9, so 12345678909 is
    // valid.
    int dv = (sum * 10) % 11 % 10;
    if (dv != d[len] - '0') return false;
  }
  return true;
}

bool TqbkKarstUtils::ValidarCNPJ(const std::string& text) const {
  std::string d = fb::trim(text);
  if (d.size() != 14 || !SomenteNumeros(d) || allSame(d)) return false;
  static const int w1[] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  static const int w2[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  for (int len : {12, 13}) {
    const int* w = len == 12 ? w1 : w2;
    int sum = 0;
    for (int i = 0; i < len; ++i) sum += (d[i] - '0') * w[i];
    int r = sum % 11;
    // Remainders 0 and 1 would give 11 and 10, which are not digits, so they become 0. For
    // 12345678000195 the sums are 222 and 237, the remainders 2 and 6, and the digits 9 and 5.
    int dv = r < 2 ? 0 : 11 - r;
    if (dv != d[len] - '0') return false;
  }
  return true;
}

// --- CT-e and MDF-e --------------------------------------------------------------------------

std::string TqbkKarstUtils::ObterValorParametro(const std::string& parameters, const std::string& key) const {
  for (auto& line : fb::split(fb::replaceAll(parameters, "\r", ""), '\n')) {
    auto eq = line.find('=');
    // Key names are compared without case or surrounding blanks, and the first match wins. The
    // value is returned untrimmed and may itself hold "=": asking "modo" of "Modo = a=b" gives "
    // a=b".
    if (eq != std::string::npos && fb::iequals(fb::trim(line.substr(0, eq)), fb::trim(key))) return line.substr(eq + 1);
  }
  return {};
}

std::string TqbkKarstUtils::PreencherTexto(int length) const { return std::string(length > 0 ? length : 0, '0'); }

std::string TqbkKarstUtils::NormalizarCaminho(const std::string& path) const {
  std::string e = ExpandirCaminho(path);
  if (e.empty()) return e;
  std::error_code ec;
  // Resolves links but accepts a path whose last parts do not exist yet. If resolving fails, the
  // expanded path is used as it stands.
  fs::path c = fs::weakly_canonical(fs::path(e), ec);
  std::string out = ec ? e : c.string();
  if (fs::is_directory(out, ec) && out.back() != '/') out += '/';
  return out;
}

std::string TqbkKarstUtils::ObterPastaConfiguracao() const {
  std::string h = currentPlatformSettings().effectiveHome().string();
  return h.back() == '/' ? h : h + "/";
}

// Keeps accents; the second step removes only characters that XML does not allow.
std::string TqbkKarstUtils::NormalizarTexto(const std::string& xml) const { return TratarCaracteres(PrepararXml(xml), false); }

// Unlike PrepararXml, it keeps the byte order mark, the declaration and the outer blanks, and
// returns signed XML unchanged.
std::string TqbkKarstUtils::LimparXml(const std::string& xml) const {
  return holdsSignature(xml) ? xml : dropFormattingBetweenTags(xml);
}

std::string TqbkKarstUtils::LimparXmlFinal(const std::string& xml) const { return fb::trim(dropBom(xml)); }

std::string TqbkKarstUtils::ArrumarXml(const std::string& xml, int option) const {
  // Option 0 prepares the text fully; any other value just removes the byte order mark and the
  // outer blanks.
  return option == 0 ? PrepararXml(xml) : LimparXmlFinal(xml);
}

bool TqbkKarstUtils::SomenteNumeros(const std::string& text) const {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool TqbkKarstUtils::ValidarFusoHorario(const std::string& t) const {
  auto dig = [&](std::size_t i) { return std::isdigit(static_cast<unsigned char>(t[i])) != 0; };
  // The length is tested first, which keeps the indexes in bounds. The test covers the shape, as
  // in "-03:00", not the range of hours or minutes.
  return t.size() == 6 && (t[0] == '-' || t[0] == '+') && dig(1) && dig(2) && t[3] == ':' && dig(4) && dig(5);
}

bool TqbkKarstUtils::NumeroNomeiaMarcador(const std::string& numero) {
  // The number is used as a file name, and being digits alone it cannot contain a separator or a
  // dot.
  return (numero.size() == 15 || numero.size() == 44) && numero.find_first_not_of("0123456789") == std::string::npos;
}

std::string TqbkKarstUtils::LerMarcadorEnvio(const std::string& arquivo) const {
  for (const auto& linha : fb::split(LerArquivo(arquivo), '\n')) {
    const std::string l = fb::trim(linha);
    const auto eq = l.find('=');
    if (eq == std::string::npos || !fb::iequals(fb::trim(l.substr(0, eq)), "env-lot")) continue;
    // The first "env-lot" line decides. Its value is cut to a bare file name, and "." or "..",
    // which would name a folder, give an empty answer.
    const std::string nome = fs::path(fb::toPosixPath(fb::trim(l.substr(eq + 1)))).filename().string();
    return nome == "." || nome == ".." ? std::string() : nome;
  }
  return {};
}

bool TqbkKarstUtils::GravarMarcadorEnvio(const std::string& pasta, const std::string& numero,
                                         const std::string& logEnvio) const {
  // An unsuitable number is answered with false before anything on disk is touched; write failures
  // raise instead.
  if (!NumeroNomeiaMarcador(numero)) return false;
  const fs::path dir = layerPath(pasta);
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Stores the log's file name without its folder, in the form LerMarcadorEnvio reads back.
  GravarArquivo("env-lot=" + fs::path(fb::toPosixPath(logEnvio)).filename().string(), (dir / numero).string());
  return true;
}

bool TqbkKarstUtils::CompararDigestValue(std::string_view sentXml, std::string_view replyXml) const {
  // These hold the text when an argument names a file. They must live as long as the views that
  // LerXml returns into them.
  std::string envioLido, respostaLida;
  auto sent = extractElementInner(LerXml(sentXml, envioLido), "DigestValue");
  auto reply = extractElementInner(LerXml(replyXml, respostaLida), "digVal");
  // A missing or blank digest on either side gives false, so two absent values do not count as a
  // match.
  return sent && reply && !fb::trim(*sent).empty() && fb::trim(*sent) == fb::trim(*reply);
}

// --- NFS-e -----------------------------------------------------------------------------------

namespace {

int baixarPara(HttpRequest r, const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  // Downloads beside the destination and renames at the end, so an interrupted transfer does not
  // damage an existing file. Being in the same folder, the rename normally stays within one file
  // system.
  fs::path tmp = dest;
  tmp += ".download";
  r.method = "GET";
  r.outputFile = tmp.string();
  HttpResponse resp;
  try {
    resp = httpPerform(r);
  } catch (...) {
    // Uses the error code so that a failed clean-up does not replace the transfer's own exception.
    fs::remove(tmp, ec);
    throw;
  }
  fs::rename(tmp, dest, ec);
  if (ec) {
    fs::remove(tmp, ec);
    throw fileError("Não foi possível gravar o arquivo " + dest.string());
  }
  return resp.status;
}

}  // namespace

int TqbkKarstUtils::Baixar(const std::string& url, const std::string& file) const {
  HttpRequest r;
  r.url = url;
  return baixarPara(r, layerPath(file));
}

int TqbkKarstUtils::Baixar(const std::string& url, const std::string& file, const THttpSettings& http) const {
  HttpRequest r;
  r.url = fb::trim(url);
  r.timeoutMs = http.TimeOut;
  r.proxy = http.Proxy;
  r.proxyUser = http.Usuario;
  r.proxyPassword = http.Senha;
  r.requireTls = http.ConexaoSegura;
  return baixarPara(r, layerPath(file));
}

// Removes characters outside the ranges XML 1.0 allows, such as control codes, so "a\x01b" becomes
// "ab". Tabs and line breaks stay.
std::string TqbkKarstUtils::TratarCaracteres(const std::string& text, bool removerAcentos) const {
  std::string s = removerAcentos ? RemoverAcentosPadrao(text) : text;
  std::string out;
  out.reserve(s.size());
  for (char32_t c : fb::utf8Decode(s)) {
    bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
                   (c >= 0x10000 && c <= 0x10FFFF);
    // U+FFFD lies within the allowed ranges but is dropped as well, since it is the mark Unicode
    // uses for bytes that could not be decoded.
    if (allowed && c != 0xFFFD) fb::utf8Append(out, c);
  }
  return out;
}

}  // namespace fb::platform
