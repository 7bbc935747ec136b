/*
 * Holds XML documents and runs XPath selections, schema validation and text clean-up on them. The
 * query and validator classes share one base that owns the document and builds its XPath context
 * at the first query. Loading replaces the document and drops that context, so nodes selected
 * earlier are not to be used after a load. Repeated selections by position can be answered from an
 * index kept per expression, with a fall back to the whole query where the index cannot decide.
 * The validator needs its schemas added before it is asked for errors. The free routines work on
 * plain text and parse it just where a well-formed document matters.
 */
#include "fiscal/engine/qbkNFSeXmlUtils.h"

#include <unordered_map>

#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/engine/qbkNFSeException.h"

namespace fb::engine {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// TqbkCustomXML

TqbkCustomXML::TqbkCustomXML() = default;

TqbkCustomXML::TqbkCustomXML(fb::xml::Document document) : doc_(std::move(document)) {}

TqbkCustomXML::~TqbkCustomXML() = default;

std::string TqbkCustomXML::GetFileName() const { return {}; }

std::string TqbkCustomXML::GetXML() const { return doc_.toString(); }

std::string TqbkCustomXML::GetXMLNoTamanho() const {
  fb::xml::SaveOptions o;
  o.exactSize = true;
  return doc_.toString(o);
}

// The XPath context is built over doc_, so it goes before the document it refers to is replaced.
// The selection namespaces are kept in their own field and XPathContext applies them again to the
// next context.
void TqbkCustomXML::replaceDocument(fb::xml::Document doc) {
  xpath_.reset();
  doc_ = std::move(doc);
}

// A text that does not load leaves an empty document behind, not the previous one, and the
// parser's error is raised again as Exception with its reason and the source text.
void TqbkCustomXML::loadText(std::string_view text, const fb::xml::ParseOptions& options) {
  try {
    replaceDocument(fb::xml::Document::parse(text, options));
  } catch (const fb::xml::XmlError& e) {
    replaceDocument(fb::xml::Document());
    throw Exception(formatMessage("could not load xml %s [%s]", e.reason(), e.sourceText()));
  }
}

void TqbkCustomXML::LoadXML(std::string_view text) { loadText(text, {}); }

void TqbkCustomXML::SetSelectionNamespaces(std::string_view declarations) {
  // Checked now, so that a bad list fails here and not at the next query.
  fb::xml::parseNamespaceDeclarations(declarations);
  // Reached when the list has parsed, so a refused list leaves the former declarations in force. A
  // context already built takes the new ones here; otherwise XPathContext hands them over when it
  // builds one.
  selectionNamespaces_ = std::string(declarations);
  if (xpath_) xpath_->setNamespaces(selectionNamespaces_);
}

fb::xml::XPath& TqbkCustomXML::XPathContext() const {
  if (!xpath_) {
    xpath_ = std::make_unique<fb::xml::XPath>(doc_);
    if (!selectionNamespaces_.empty()) xpath_->setNamespaces(selectionNamespaces_);
  }
  return *xpath_;
}

// ---------------------------------------------------------------------------------------------
// TqbkXPath

void TqbkXPath::LoadXML(std::string_view text) {
  // Nodes of the old document die with it.
  node_ = {};
  nodeList_ = {};
  // The indexes hold nodes as well, and their key is the expression text alone: one left over
  // would answer for the new document with nodes of the old.
  indices_.clear();
  TqbkCustomXML::LoadXML(text);
}

void TqbkXPath::SetIndexedSelections(bool on) {
  indexar_ = on;
  indices_.clear();
}

namespace {

// The expression split as "(E)[n]resto" or "E[n]resto" (n the first bare number predicate outside
// brackets, parentheses and quotes); false when it has neither form or the index step could be
// something else than a position among siblings.
bool dividirIndexada(std::string_view x, std::string_view& e, long& n, std::string_view& resto, bool& conjunto) {
  // Just absolute paths and parenthesised sets are split. For example "//Nota[3]/Numero" gives e
  // "//Nota", n 3 and resto "/Numero", while "(//Nota)[3]/Numero" gives the same three parts with
  // conjunto true.
  if (x.empty() || (x[0] != '(' && x[0] != '/')) return false;
  int colchetes = 0, parenteses = 0;
  char aspas = 0;
  std::size_t ultimaBarra = 0;
  bool uniao = false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const char c = x[i];
    // Inside a literal nothing counts until the same quote closes it, so the "[2]" of [@a='x[2]']
    // is not taken for a position.
    if (aspas) {
      if (c == aspas) aspas = 0;
      continue;
    }
    switch (c) {
      case '"':
      case '\'':
        aspas = c;
        break;
      case '(':
        ++parenteses;
        break;
      case ')':
        if (--parenteses < 0) return false;
        break;
      case ']':
        --colchetes;
        break;
      case '|':
        if (colchetes == 0 && parenteses == 0) uniao = true;
        break;
      case '/':
        if (colchetes == 0 && parenteses == 0) ultimaBarra = i;
        break;
      case '[': {
        // The depth grows even when the bracket is passed over, which keeps it in step with the
        // "]" case. After a predicate such as [@id='3'] the scan goes on and may still find a
        // later number.
        if (colchetes++ != 0 || parenteses != 0) break;
        std::size_t j = i + 1;
        while (j < x.size() && x[j] >= '0' && x[j] <= '9') ++j;
        // j - i counts the "[" and the digits, so a number of more than nine digits is not taken
        // and stol below stays within a 32-bit long.
        if (j == i + 1 || j >= x.size() || x[j] != ']' || j - i > 10) break;
        conjunto = x[0] == '(';
        if (conjunto) {
          // "(E)[n]": E is what the parentheses hold, which must be the whole prefix.
          if (i < 2 || x[i - 1] != ')') return false;
          // The opening parenthesis must close right before the "[". In "(//a)/text()[2]" the
          // level is back to 0 at the fifth character, so the parentheses do not hold the whole
          // prefix and the split is refused.
          int nivel = 0;
          for (std::size_t k = 0; k < i; ++k) {
            if (x[k] == '(') ++nivel;
            if (x[k] == ')' && --nivel == 0 && k != i - 1) return false;
          }
          e = x.substr(1, i - 2);
        } else {
          // "E[n]": a position among the siblings of the last step, which must be a child step.
          const std::string_view passo = x.substr(ultimaBarra + 1, i - ultimaBarra - 1);
          // In a union the number belongs to the last branch alone, and after ".", "@" or a named
          // axis it need not be a position among the children of one parent, which is what the
          // index counts.
          if (uniao || passo.empty() || passo[0] == '.' || passo[0] == '@' || passo.find("::") != std::string_view::npos)
            return false;
          e = x.substr(0, i);
        }
        n = std::stol(std::string(x.substr(i + 1, j - i - 1)));
        resto = x.substr(j + 1);
        // What follows has to be a further path step. A second predicate, as in "//a[2][@b]", or a
        // union after the number is left to the whole query.
        return resto.empty() || resto[0] == '/';
      }
      default:
        break;
    }
  }
  return false;
}

}  // namespace

const TqbkXPath::Indice& TqbkXPath::indice(const std::string& e) {
  auto it = indices_.find(e);
  if (it != indices_.end()) return it->second;
  Indice ind;
  ind.todos = XPathContext().select(e);
  std::unordered_map<_xmlNode*, std::size_t> posicoes;
  for (const fb::xml::Node& no : ind.todos) {
    // p is the node's rank among the selected nodes of its own parent. Each rank grows by one at a
    // time, so one push is enough to make room for it. With parents holding 3 and 1 nodes,
    // paisNaPosicao ends as 2, 1, 1.
    const std::size_t p = ++posicoes[no.parent().get()];
    if (ind.primeiroNaPosicao.size() < p) {
      ind.primeiroNaPosicao.push_back(no);
      ind.paisNaPosicao.push_back(0);
    }
    ++ind.paisNaPosicao[p - 1];
  }
  return indices_.emplace(e, std::move(ind)).first->second;
}

// True means the index has answered, also when no stays empty because the position is 0 or past
// the end. False means the caller must run the whole expression.
bool TqbkXPath::noIndexado(std::string_view xpath, fb::xml::Node& no, std::string& resto) {
  std::string_view e, r;
  long n = 0;
  bool conjunto = false;
  if (!indexar_ || !dividirIndexada(xpath, e, n, r, conjunto)) return false;
  const Indice& ind = indice(std::string(e));
  const std::size_t i = static_cast<std::size_t>(n);
  no = {};
  if (conjunto) {
    if (n >= 1 && i <= ind.todos.size()) no = ind.todos[i - 1];
  } else if (n >= 1 && i <= ind.primeiroNaPosicao.size()) {
    // Under several parents the n-th nodes and what follows from each merge in document order:
    // left to the whole query.
    if (ind.paisNaPosicao[i - 1] != 1) return false;
    no = ind.primeiroNaPosicao[i - 1];
  }
  // The rest is made relative to the node found: "/Numero" becomes "./Numero" and "//Item" becomes
  // ".//Item". Without the dot it would start at the document again.
  resto = r.empty() ? std::string() : "." + std::string(r);
  return true;
}

bool TqbkXPath::SelectNode(std::string_view xpath) {
  fb::xml::Node no;
  std::string resto;
  if (noIndexado(xpath, no, resto)) {
    // An empty node is passed on as it is: a position that does not exist selects nothing, and the
    // rest must not be run without its starting node.
    node_ = !no || resto.empty() ? no : XPathContext().selectFirst(resto, no);
    return static_cast<bool>(node_);
  }
  node_ = XPathContext().selectFirst(xpath);
  return static_cast<bool>(node_);
}

bool TqbkXPath::SelectNodes(std::string_view xpath) {
  fb::xml::Node no;
  std::string resto;
  // With nothing after the position, the whole query runs and builds the list itself.
  if (noIndexado(xpath, no, resto) && !resto.empty()) {
    nodeList_ = no ? XPathContext().select(resto, no) : fb::xml::NodeList();
    return !nodeList_.empty();
  }
  nodeList_ = XPathContext().select(xpath);
  return !nodeList_.empty();
}

fb::xml::Node TqbkXPath::GetRootNode() const { return Document().documentNode().lastChild(); }

// ---------------------------------------------------------------------------------------------
// TqbkSchemaValidator

void TqbkSchemaValidator::LoadXML(std::string_view text) {
  fb::xml::ParseOptions options;
  // Joining with an empty name adds the trailing "/", so that the folder itself, and not its
  // parent, is the base for relative references.
  if (!schemaFolder_.empty()) options.baseUrl = (fs::path(schemaFolder_) / "").string();
  loadText(text, options);
}

void TqbkSchemaValidator::SetSchemaFolder(std::string_view folder) {
  std::string resolved = resolvePath(folder);
  // With the error code a folder that cannot be looked at counts as missing and raises the
  // exception below, not a file system error.
  std::error_code ec;
  if (resolved.empty() || !fs::is_directory(resolved, ec))
    throw EqbkException(formatMessage("Invalid Schema Folder %s. Directory doesn´t exist.", folder));
  schemaFolder_ = fs::path(resolved).lexically_normal().string();
  while (schemaFolder_.size() > 1 && schemaFolder_.back() == '/') schemaFolder_.pop_back();
}

void TqbkSchemaValidator::AddSchema(std::string_view namespaceUri, std::string_view xsdFile) {
  fs::path p(toPosixPath(xsdFile));
  // A relative name is taken against the schema folder once one is set, so SetSchemaFolder has to
  // come before AddSchema for such names.
  std::string file = p.is_relative() && !schemaFolder_.empty() ? resolvePath((fs::path(schemaFolder_) / p).string())
                                                               : resolvePath(xsdFile);
  // Compiled now, so that an unreadable or broken schema fails here.
  fb::xml::SchemaCache::instance().get({{std::string(namespaceUri), fs::path(file)}});
  for (auto& entry : schemas_)
    if (entry.first == namespaceUri) {
      // One file per namespace: adding a namespace again replaces its file. In both cases the
      // attached set is dropped, so that the next check does not use the former list.
      entry.second = file;
      attached_.reset();
      return;
    }
  schemas_.emplace_back(std::string(namespaceUri), file);
  attached_.reset();
}

void TqbkSchemaValidator::AttachSchemas() {
  attached_ = schemas_.empty() ? nullptr : fb::xml::SchemaCache::instance().get(schemas_);
}

// Having no schema or no document element is reported as an error of its own, so IsValid is false
// in both cases and an unchecked document does not pass as valid.
std::vector<fb::xml::ValidationError> TqbkSchemaValidator::GetParseErrors() {
  if (!attached_) AttachSchemas();
  if (!attached_) return {{"Nenhum schema foi associado ao documento para a validação", 0, 0}};
  if (!Document().root()) return {{"O documento XML está vazio", 0, 0}};
  return attached_->validate(Document());
}

std::string TqbkSchemaValidator::GetErrorsText() {
  AttachSchemas();
  std::string out;
  for (const auto& e : GetParseErrors()) out += e.message + "\r\n";
  return out;
}

// Appends to the list and does not clear it first, so a list used twice holds the messages of both
// calls.
void TqbkSchemaValidator::GetErrorList(std::vector<std::string>& list) {
  AttachSchemas();
  for (const auto& e : GetParseErrors()) list.push_back(e.message);
}

bool TqbkSchemaValidator::IsValid() {
  AttachSchemas();
  return GetParseErrors().empty();
}

// ---------------------------------------------------------------------------------------------
// Text routines

namespace {

// Blanks and control characters, as the components' trim sees them.
bool isTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The comparison in isTrimmed is unsigned, so the bytes of accented UTF-8 letters, from 0x80 up,
// are not cut as control characters.
std::string trimControl(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isTrimmed(s[b])) ++b;
  while (e > b && isTrimmed(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string removeIgnoringCase(std::string_view text, std::string_view what) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t at = ifind(text, what, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    pos = at + what.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

// Ends a line at CR, LF or the pair CR LF, the pair counting once. Blank lines are kept, but a
// final line end adds no empty line: "a", CR LF, LF, "b" gives "a", "" and "b".
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

bool IsValidXml(std::string_view text) { return fb::xml::Document::isWellFormed(text); }

// The tags are matched in exactly these spellings, lower case. With brOnly just the unclosed
// "<br>" is replaced, the one that breaks well-formedness; "<br/>" stays as an element.
void ReplaceBrTags(std::string& text, bool brOnly) {
  text = replaceAll(text, "<br>", "\n");
  if (brOnly) return;
  text = replaceAll(text, "<br/>", "\n");
  text = replaceAll(text, "<br />", "\n");
}

std::string TrimXmlLines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (const std::string& line : SplitLines(text)) {
    std::string t = trimControl(line);
    // A line that continues a text gets one blank, so that its first word does not run into the
    // line before when the lines are joined.
    if (!t.empty() && t[0] != '<') out += ' ';
    out += t;
    out += "\r\n";
  }
  return out;
}

std::string CompactXml(std::string_view text) {
  // TrimXmlLines's lines joined without their ends and tabs, made in one pass over the text: a
  // register of many MB is not held again as its lines and as the trimmed text.
  std::string out;
  out.reserve(text.size());
  const auto linha = [&](std::string_view l) {
    std::size_t b = 0, e = l.size();
    while (b < e && isTrimmed(l[b])) ++b;
    while (e > b && isTrimmed(l[e - 1])) --e;
    if (b == e) return;
    if (l[b] != '<') out += ' ';
    // Copies the pieces between tabs. The min with e covers both no further tab and a tab in the
    // trimmed tail. A line holding "foo", tab, "bar" after a line "<a>" gives "<a> foobar": the
    // tab leaves no blank.
    for (std::size_t i = b; i < e;) {
      const std::size_t tab = std::min(l.find('\t', i), e);
      out.append(l, i, tab - i);
      i = tab + 1;
    }
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      linha(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) linha(text.substr(start));
  return out;
}

std::string NormalizeXml(std::string_view text, bool brOnly) { return NormalizeOwnedXml(CompactXml(text), brOnly, true); }

std::string NormalizeOwnedXml(std::string text, bool brOnly, bool compacted) {
  // Each step's text is let go once the next is made, and the text once parsed, so that the steps
  // of a register of many MB hold it at most twice.
  if (!compacted) text = CompactXml(text);
  // Puts each tag that directly follows another on its own line; a text between tags is left
  // alone.
  text = replaceAll(text, "><", ">\n<");
  ReplaceBrTags(text, brOnly);
  // A text that is still not well-formed comes back with the changes made so far, and LoadXML
  // below is not reached with a text it would refuse.
  if (!IsValidXml(text)) return text;
  TqbkXPath doc;
  doc.LoadXML(text);
  // Swapping with an empty string gives the buffer back, which clear() need not do.
  std::string().swap(text);
  return doc.GetXMLNoTamanho();
}

// errorText receives all messages, one per line, whether the call ends well or raises; the
// exception for schema errors carries just the first. A failure in the folder, the schema or the
// load passes through unchanged, with the messages gathered until then.
void ValidateSchema(std::string_view xml, std::string_view namespaceUri, std::string_view schemasFolder,
                    std::string_view providerFolder, std::string_view xsdFileName, std::string& errorText) {
  std::vector<std::string> list;
  auto listText = [&] {
    std::string t;
    for (const auto& l : list) t += l + "\r\n";
    return t;
  };
  try {
    TqbkSchemaValidator validator;
    fs::path folder = fs::path(toPosixPath(schemasFolder)) / toPosixPath(providerFolder);
    validator.SetSchemaFolder(folder.string());
    validator.AddSchema(namespaceUri, (fs::path(validator.GetSchemaFolder()) / toPosixPath(xsdFileName)).string());
    validator.LoadXML(xml);
    validator.GetErrorList(list);
  } catch (...) {
    errorText = listText();
    throw;
  }
  errorText = listText();
  if (!list.empty())
    throw EqbkException(formatMessage("O arquivo contém 1 ou mais erros na validação de esquema:\r\n%s", list.front()));
}

// Just the markers go and the content stays unescaped, so a "<" that was text inside the section
// reads as markup afterwards.
std::string RemoveCData(std::string_view text) { return removeIgnoringCase(removeIgnoringCase(text, "<![CDATA["), "]]>"); }

// The result stays a text and is not checked as a number, so leading zeros survive: "01.234-5"
// gives "012345".
std::string RemoveMaskChars(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '/' && c != '-' && c != '.') out += c;
  return out;
}

int CountOccurrences(std::string_view pattern, std::string_view text) {
  // An empty pattern would be found at each place without moving on, and the loop below would not
  // end.
  if (pattern.empty() || text.empty()) return 0;
  int n = 0;
  // The search goes on after the whole match, so "aa" counts 2 in "aaaa" and 1 in "aaa".
  for (std::size_t pos = text.find(pattern); pos != std::string_view::npos; pos = text.find(pattern, pos + pattern.size())) ++n;
  return n;
}

namespace {

// Where the first empty element of the name stands and how long it is written; false when none.
bool findEmptyElement(std::string_view text, std::string_view name, std::size_t& pos, std::size_t& length) {
  const std::string open = "<" + std::string(name) + "></" + std::string(name) + ">";
  const std::string closed = "<" + std::string(name) + "/>";
  const std::size_t a = text.find(open), c = text.find(closed);
  if (a == std::string_view::npos && c == std::string_view::npos) return false;
  // npos is the largest value, so when one form is missing the comparison picks the other. Both
  // forms are matched literally: a tag with attributes or a blank before "/>" is not found.
  pos = a < c ? a : c;
  length = a < c ? open.size() : closed.size();
  return true;
}

}  // namespace

bool HasEmptyElement(std::string_view text, std::string_view name) {
  std::size_t pos = 0, length = 0;
  return findEmptyElement(text, name, pos, length);
}

// Only the first empty element is filled, and the value goes in as given, without escaping. With
// name "Id" and value "7", "<a><Id/><Id/></a>" becomes "<a><Id>7</Id><Id/></a>". A text without
// such an element comes back unchanged.
std::string FillFirstEmptyElement(std::string_view text, std::string_view name, std::string_view value) {
  std::string r(text);
  std::size_t pos = 0, length = 0;
  if (!findEmptyElement(text, name, pos, length)) return r;
  const std::string n(name);
  return r.replace(pos, length, "<" + n + ">" + std::string(value) + "</" + n + ">");
}

}  // namespace fb::engine
