#include "common/xml/XmlDocument.h"
#include "common/xml/XmlOutside.h"

#include <memory>

#include "common/Encoding.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/SchemaCache.h"
#include "common/xml/XmlInternal.h"

#include <libxml/c14n.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

namespace fb::xml {

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
std::string S(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

// Takes a libxml2-allocated string.
std::string take(xmlChar* s) {
  std::string r = S(s);
  if (s) xmlFree(s);
  return r;
}

thread_local detail::LocalFileAccess* tlsFileAccess = nullptr;

void silentGeneric(void*, const char*, ...) {}

void captureError(void* ctx, xmlErrorPtr err) {
  if (!ctx || !err) return;
  auto* capture = static_cast<detail::ErrorCapture*>(ctx);
  detail::CapturedError e;
  e.level = err->level;
  e.message = detail::cleanMessage(err->message);
  e.file = err->file ? err->file : "";
  e.line = err->line;
  e.column = err->int2;
  capture->errors.push_back(std::move(e));
  // Ended as libxml2 ends a reading itself from inside (its input left where it is): the loops
  // stop at the end state and later errors are not raised.
  if (capture->stopParserAtFatal && err->level == XML_ERR_FATAL && err->domain == XML_FROM_PARSER && err->ctxt) {
    auto* parser = static_cast<xmlParserCtxtPtr>(err->ctxt);
    parser->instate = XML_PARSER_EOF;
    parser->disableSAX = 1;
  }
}

std::string urlToPath(const char* url) {
  std::string u = url;
  if (istartsWith(u, "file://localhost/")) u = u.substr(16);
  else if (istartsWith(u, "file:///")) u = u.substr(7);
  else if (istartsWith(u, "file:/")) u = u.substr(5);
  else if (u.find("://") != std::string::npos || istartsWith(u, "http:") || istartsWith(u, "ftp:")) return {};
  char* unescaped = xmlURIUnescapeString(u.c_str(), 0, nullptr);
  if (!unescaped) return {};
  std::string r = unescaped;
  xmlFree(unescaped);
  return r;
}

std::mutex webAddressesMutex;
std::map<std::string, std::string>& webAddresses() {
  static std::map<std::string, std::string> m;
  return m;
}

// The local copy a web address is mapped to (mapWebAddress); empty when it has none.
std::string localCopyOf(const char* url) {
  std::lock_guard lock(webAddressesMutex);
  auto it = webAddresses().find(url);
  return it == webAddresses().end() ? std::string() : it->second;
}

// Refuses every external entity, DTD and document that a parser asks for, except local files
// on a thread that holds a LocalFileAccess.
xmlParserInputPtr entityLoader(const char* url, const char* /*id*/, xmlParserCtxtPtr ctxt) {
  if (!url || !tlsFileAccess) return nullptr;
  std::string path = urlToPath(url);
  if (path.empty()) path = localCopyOf(url);
  if (path.empty()) return nullptr;
  std::string data;
  if (const std::string* held = tlsFileAccess->inMemoryAt(path)) {
    data = *held;
  } else {
    try {
      data = readFile(path);
    } catch (...) {
      return nullptr;
    }
  }
  if (tlsFileAccess->repairGlobalOccurs && detail::dropGlobalOccurs(data))
    tlsFileAccess->recordRepaired(std::filesystem::path(path));
  if (data.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  xmlParserInputBufferPtr buf =
      xmlParserInputBufferCreateMem(data.data(), static_cast<int>(data.size()), XML_CHAR_ENCODING_NONE);
  if (!buf) return nullptr;
  xmlParserInputPtr in = xmlNewIOInputStream(ctxt, buf, XML_CHAR_ENCODING_NONE);
  if (!in) {
    xmlFreeParserInputBuffer(buf);
    return nullptr;
  }
  in->filename = reinterpret_cast<char*>(xmlStrdup(X(url)));
  tlsFileAccess->record(std::filesystem::path(path));
  return in;
}

bool startsWithDeclaration(std::string_view text) {
  return text.size() > 5 && text.substr(0, 5) == "<?xml" &&
         (text[5] == ' ' || text[5] == '\t' || text[5] == '\r' || text[5] == '\n' || text[5] == '?');
}

// True when the declaration at the start of the text names an encoding other than UTF-8.
bool declaresOtherEncoding(std::string_view text) {
  const auto end = text.find("?>");
  if (end == std::string_view::npos) return false;
  const std::string decl = fb::lower(std::string(text.substr(0, end)));
  auto p = decl.find("encoding");
  if (p == std::string::npos) return false;
  p = decl.find_first_of("\"'", p);
  if (p == std::string::npos) return false;
  const auto q = decl.find(decl[p], p + 1);
  if (q == std::string::npos) return false;
  const std::string enc = decl.substr(p + 1, q - p - 1);
  return enc != "utf-8" && enc != "utf8";
}

// True when the text is read in the encoding its declaration names: bytes that are no UTF-8 under
// a declaration naming another encoding (a document handed over as it came). Any other text is
// UTF-8, whatever it declares. The declaration is looked at first: a text declaring UTF-8, or
// nothing, is never scanned.
bool readsAsDeclared(std::string_view text) {
  return startsWithDeclaration(text) && declaresOtherEncoding(text) && !fb::isValidUtf8(text);
}

std::string_view dropBom(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

std::string lineOf(std::string_view text, int line) {
  if (line <= 0) return {};
  std::size_t start = 0;
  for (int l = 1; l < line; ++l) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  std::size_t end = text.find('\n', start);
  std::string_view r = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (!r.empty() && r.back() == '\r') r.remove_suffix(1);
  return std::string(r);
}

// At most about 120 bytes of the line around the column (a document written on one line is
// never quoted whole), cut at character boundaries, with "..." where it was cut.
std::string excerptOf(std::string_view text, int line, int column) {
  std::string full = lineOf(text, line);
  constexpr std::size_t kWidth = 120;
  if (full.size() <= kWidth) return full;
  std::size_t at = column > 0 ? static_cast<std::size_t>(column - 1) : 0;
  std::size_t from = at > kWidth / 2 ? at - kWidth / 2 : 0;
  if (from + kWidth > full.size()) from = full.size() - kWidth;
  auto boundary = [&](std::size_t i) {
    while (i > 0 && i < full.size() && (static_cast<unsigned char>(full[i]) & 0xC0) == 0x80) --i;
    return i;
  };
  const std::size_t a = boundary(from), b = boundary(std::min(full.size(), from + kWidth));
  return (a > 0 ? "..." : "") + full.substr(a, b - a) + (b < full.size() ? "..." : "");
}

[[noreturn]] void throwParseError(const detail::ErrorCapture& cap, std::string_view text) {
  const detail::CapturedError* e = cap.firstError();
  if (!e) throw XmlError("Document is empty");
  throw XmlError(e->message, excerptOf(text, e->line, e->column), e->line, e->column);
}

// The text handed to the parser as it asks for it (see parseMemory).
struct Pieces {
  std::string_view rest;
  static int read(void* context, char* into, int size) {
    auto* p = static_cast<Pieces*>(context);
    const std::size_t n = std::min(p->rest.size(), static_cast<std::size_t>(std::max(size, 0)));
    std::memcpy(into, p->rest.data(), n);
    p->rest.remove_prefix(n);
    return static_cast<int>(n);
  }
};

std::atomic<std::size_t> g_largeTextLimit{kDefaultLargeTextLimit};

// Ancestors an element may have, as libxml2 allows by default.
constexpr int kMaxDepth = 256;

// Raises a fatal error of the parser through the error handler in force (the caller's
// ErrorCapture), and stops the parser.
void refuse(xmlParserCtxtPtr ctxt, const char* message) {
  xmlError err;
  std::memset(&err, 0, sizeof err);
  err.domain = XML_FROM_PARSER;
  err.code = XML_ERR_INTERNAL_ERROR;
  err.level = XML_ERR_FATAL;
  err.message = const_cast<char*>(message);
  err.line = ctxt->input ? ctxt->input->line : 0;
  err.int2 = ctxt->input ? ctxt->input->col : 0;
  err.ctxt = ctxt;
  if (xmlStructuredError) xmlStructuredError(xmlStructuredErrorContext, &err);
  ctxt->wellFormed = 0;
  xmlStopParser(ctxt);
}

// A text read past libxml2's default bounds keeps the guards those bounds gave: libxml2 then
// checks neither the depth of elements nor how far an entity expands, so a document type
// declaration (where entities are declared) is refused, and so is an element nested deeper than
// the default allows.
void refuseDocumentType(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  refuse(static_cast<xmlParserCtxtPtr>(ctx), "DOCTYPE recusado num XML acima de 10 MB");
}

void startElementWithinDepth(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                             int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                             const xmlChar** attributes) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  // The parser's stack holds the element's ancestors here; libxml2 by default refuses an element
  // with more than 256 of them.
  if (ctxt->nameNr > kMaxDepth) return refuse(ctxt, "Excessive depth in document: 256");
  xmlSAX2StartElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted, attributes);
}

// The tree's building, with the subtrees of some elements (by their positions in document order)
// left out: the tree builder's handlers, passed over inside such a subtree.
struct Omissao {
  const std::vector<std::size_t>* elementos = nullptr;  // sorted
  std::size_t proximo = 0;                               // the position of the next element begun
  int dentro = 0;                                        // depth inside a subtree left out
  startElementNsSAX2Func inicio = nullptr;
  endElementNsSAX2Func fim = nullptr;
  charactersSAXFunc caracteres = nullptr, cdata = nullptr, brancos = nullptr;
  commentSAXFunc comentario = nullptr;
  processingInstructionSAXFunc instrucao = nullptr;
  referenceSAXFunc referencia = nullptr;
  bool huge = false;

  static Omissao& de(void* ctx) { return *static_cast<Omissao*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }
  void instalar(xmlParserCtxtPtr ctxt) {
    xmlSAXHandlerPtr s = ctxt->sax;
    inicio = s->startElementNs;
    fim = s->endElementNs;
    caracteres = s->characters;
    cdata = s->cdataBlock;
    brancos = s->ignorableWhitespace;
    comentario = s->comment;
    instrucao = s->processingInstruction;
    referencia = s->reference;
    ctxt->_private = this;
    s->startElementNs = [](void* ctx, const xmlChar* l, const xmlChar* p, const xmlChar* u, int nn, const xmlChar** ns,
                           int na, int nd, const xmlChar** at) {
      Omissao& o = de(ctx);
      const std::size_t posicao = o.proximo++;
      if (o.dentro > 0 || std::binary_search(o.elementos->begin(), o.elementos->end(), posicao)) {
        ++o.dentro;
        // The depth a parse past the bounds refuses is refused inside a subtree left out too.
        auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
        if (o.huge && ctxt->nameNr > kMaxDepth) refuse(ctxt, "Excessive depth in document: 256");
        return;
      }
      if (o.inicio) o.inicio(ctx, l, p, u, nn, ns, na, nd, at);
    };
    s->endElementNs = [](void* ctx, const xmlChar* l, const xmlChar* p, const xmlChar* u) {
      Omissao& o = de(ctx);
      if (o.dentro > 0) {
        --o.dentro;
        return;
      }
      if (o.fim) o.fim(ctx, l, p, u);
    };
    s->characters = [](void* ctx, const xmlChar* t, int n) {
      if (Omissao& o = de(ctx); o.dentro == 0 && o.caracteres) o.caracteres(ctx, t, n);
    };
    s->cdataBlock = [](void* ctx, const xmlChar* t, int n) {
      if (Omissao& o = de(ctx); o.dentro == 0 && o.cdata) o.cdata(ctx, t, n);
    };
    s->ignorableWhitespace = [](void* ctx, const xmlChar* t, int n) {
      if (Omissao& o = de(ctx); o.dentro == 0 && o.brancos) o.brancos(ctx, t, n);
    };
    if (comentario)
      s->comment = [](void* ctx, const xmlChar* t) {
        if (Omissao& o = de(ctx); o.dentro == 0) o.comentario(ctx, t);
      };
    s->processingInstruction = [](void* ctx, const xmlChar* a, const xmlChar* d) {
      if (Omissao& o = de(ctx); o.dentro == 0 && o.instrucao) o.instrucao(ctx, a, d);
    };
    s->reference = [](void* ctx, const xmlChar* n) {
      if (Omissao& o = de(ctx); o.dentro == 0 && o.referencia) o.referencia(ctx, n);
    };
  }
};

// The caller holds an ErrorCapture that receives the parser's messages. In pieces, the same
// parser reads the text as it goes instead of from a copy of it whole, and converts it a piece at
// a time: for a large text, only the tree takes memory of its size. `huge`: the text is read past
// libxml2's default bounds (see readsPastBounds). `omitir`: elements whose subtrees are not built.
xmlDocPtr parseMemory(std::string_view text, const ParseOptions& options, const char* encoding, int extra,
                      bool inPieces = false, bool huge = false, const std::vector<std::size_t>* omitir = nullptr) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) throw XmlError("Document too large");
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw std::bad_alloc();
  int opts = XML_PARSE_NONET | XML_PARSE_BIG_LINES | extra;
  if (!options.keepBlanks) opts |= XML_PARSE_NOBLANKS;
  if (!options.keepComments) ctxt->sax->comment = nullptr;
  if (huge) {
    opts |= XML_PARSE_HUGE;
    ctxt->sax->internalSubset = refuseDocumentType;
    ctxt->sax->startElementNs = startElementWithinDepth;
  }
  Omissao omissao;
  if (omitir && !omitir->empty()) {
    omissao.elementos = omitir;
    omissao.huge = huge;
    omissao.instalar(ctxt);
  }
  const char* url = options.baseUrl.empty() ? nullptr : options.baseUrl.c_str();
  Pieces pieces{text};
  xmlDocPtr doc = inPieces ? xmlCtxtReadIO(ctxt, &Pieces::read, nullptr, &pieces, url, encoding, opts)
                           : xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), url, encoding, opts);
  // A text node past the parser's bound stops the parse without marking the document ill-formed:
  // the tree would hold the text cut where it stopped. Such a document is refused, not cut.
  bool ok = doc && ctxt->wellFormed && ctxt->errNo != XML_ERR_NO_MEMORY;
  xmlFreeParserCtxt(ctxt);
  if (!ok) {
    if (doc) xmlFreeDoc(doc);
    return nullptr;
  }
  return doc;
}

// The size of a node (or a document) written as appendSaved writes it, to hold its text in one
// allocation.
std::size_t savedSize(xmlNodePtr node, bool asDocument = false, int saveOptions = XML_SAVE_NO_DECL) {
  std::size_t total = 0;
  xmlSaveCtxtPtr ctx = xmlSaveToIO(
      [](void* c, const char*, int len) {
        *static_cast<std::size_t*>(c) += static_cast<std::size_t>(len);
        return len;
      },
      nullptr, &total, "UTF-8", saveOptions);
  if (!ctx) throw std::bad_alloc();
  if (asDocument) xmlSaveDoc(ctx, reinterpret_cast<xmlDocPtr>(node));
  else xmlSaveTree(ctx, node);
  xmlSaveClose(ctx);
  return total;
}

// `exact`: counted first and written into one allocation of its size.
std::string saveNode(xmlNodePtr node, bool asDocument, bool declaration, bool format, bool exact = false) {
  const int flags = (declaration ? 0 : XML_SAVE_NO_DECL) | (format ? XML_SAVE_FORMAT : 0);
  std::string out;
  if (exact) out.reserve(savedSize(node, asDocument, flags));
  appendSaved(out, node, asDocument, flags);
  if (asDocument && !out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::pair<std::string, std::string> splitQName(std::string_view q) {
  auto c = q.find(':');
  if (c == std::string_view::npos) return {{}, std::string(q)};
  return {std::string(q.substr(0, c)), std::string(q.substr(c + 1))};
}

xmlNsPtr findDeclaredHere(xmlNodePtr el, const std::string& prefix) {
  for (xmlNsPtr ns = el->nsDef; ns; ns = ns->next) {
    if (prefix.empty() ? ns->prefix == nullptr : (ns->prefix && prefix == reinterpret_cast<const char*>(ns->prefix)))
      return ns;
  }
  return nullptr;
}

void declareNamespace(xmlNodePtr el, const std::string& prefix, std::string_view uri) {
  std::string u(uri);
  if (xmlNsPtr ns = findDeclaredHere(el, prefix)) {
    if (S(ns->href) != u) {
      xmlFree(const_cast<xmlChar*>(ns->href));
      ns->href = xmlStrdup(X(u.c_str()));
    }
    return;
  }
  xmlNsPtr ns = xmlNewNs(el, X(u.c_str()), prefix.empty() ? nullptr : X(prefix.c_str()));
  // An element with this prefix and no namespace yet (a name written with a prefix before its
  // declaration came) now binds to it.
  if (ns && !el->ns && !prefix.empty()) {
    std::string name = S(el->name);
    if (startsWith(name, prefix + ":")) {
      xmlNodeSetName(el, X(name.substr(prefix.size() + 1).c_str()));
      xmlSetNs(el, ns);
    }
  }
}

int subtreeVisible(void* root, xmlNodePtr node, xmlNodePtr parent) {
  auto* r = static_cast<xmlNodePtr>(root);
  xmlNodePtr cur = (node && node->type != XML_NAMESPACE_DECL) ? node : parent;
  for (; cur; cur = cur->parent) {
    if (cur == r) return 1;
    if (cur->type == XML_DOCUMENT_NODE) break;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

XmlError::XmlError(std::string reason, std::string sourceText, int line, int column)
    : std::runtime_error(line > 0 ? reason + " (linha " + std::to_string(line) + ", coluna " + std::to_string(column) + ")"
                                  : reason),
      reason_(std::move(reason)),
      sourceText_(std::move(sourceText)),
      line_(line),
      column_(column) {}

void initialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(entityLoader);
  });
}

void setLargeTextLimit(std::size_t bytes) { g_largeTextLimit = bytes; }

std::size_t largeTextLimit() { return g_largeTextLimit; }

bool readsPastBounds(std::size_t size) {
  // libxml2's bound on a text node without its default bounds: 1,000,000,000 bytes.
  constexpr std::size_t kHugeBound = 1'000'000'000;
  return size >= XML_MAX_TEXT_LENGTH && size <= std::min<std::size_t>(g_largeTextLimit, kHugeBound);
}

void mapWebAddress(const std::string& address, const std::filesystem::path& localCopy) {
  std::lock_guard lock(webAddressesMutex);
  webAddresses()[address] = localCopy.string();
}

std::filesystem::path mappedWebAddress(const std::string& address) { return localCopyOf(address.c_str()); }

TrustedLocalFiles::TrustedLocalFiles() : access_(new detail::LocalFileAccess()) {}

TrustedLocalFiles::~TrustedLocalFiles() { delete static_cast<detail::LocalFileAccess*>(access_); }

void appendSaved(std::string& out, xmlNodePtr node, bool asDocument, int saveOptions) {
  struct Destino {
    std::string* out;
    bool semMemoria = false;
    static int escrever(void* ctx, const char* bytes, int len) {
      auto* d = static_cast<Destino*>(ctx);
      try {
        d->out->append(bytes, static_cast<std::size_t>(len));
      } catch (const std::bad_alloc&) {
        d->semMemoria = true;
        return -1;  // the writer stops; raised below
      }
      return len;
    }
  } destino{&out};
  xmlSaveCtxtPtr ctx = xmlSaveToIO(&Destino::escrever, nullptr, &destino, "UTF-8", saveOptions);
  if (!ctx) throw std::bad_alloc();
  const long escrito = asDocument ? xmlSaveDoc(ctx, reinterpret_cast<xmlDocPtr>(node)) : xmlSaveTree(ctx, node);
  // xmlSaveClose writes what is left and gives -1 when a write or an encoding step failed: the
  // text would be cut there, so it is not returned.
  const int fechado = xmlSaveClose(ctx);
  if (destino.semMemoria) throw std::bad_alloc();
  if (fechado < 0 || escrito < 0) throw XmlError("Falha ao escrever o XML como texto");
}

namespace detail {

ErrorCapture::ErrorCapture() {
  initialize();
  prevHandler_ = xmlStructuredError;
  prevContext_ = xmlStructuredErrorContext;
  prevGeneric_ = xmlGenericError;
  prevGenericContext_ = xmlGenericErrorContext;
  xmlSetStructuredErrorFunc(this, captureError);
  xmlSetGenericErrorFunc(nullptr, silentGeneric);
}

ErrorCapture::~ErrorCapture() {
  xmlSetStructuredErrorFunc(prevContext_, prevHandler_);
  xmlSetGenericErrorFunc(prevGenericContext_, prevGeneric_);
}

const CapturedError* ErrorCapture::firstError() const {
  for (const auto& e : errors)
    if (e.level >= XML_ERR_ERROR) return &e;
  return nullptr;
}

LocalFileAccess::LocalFileAccess() : previous_(tlsFileAccess) {
  initialize();
  tlsFileAccess = this;
}

const std::string* LocalFileAccess::inMemoryAt(const std::filesystem::path& p) const {
  for (const LocalFileAccess* a = this; a; a = a->previous_)
    for (const auto& [path, text] : a->inMemory)
      if (path == p) return text;
  return nullptr;
}

LocalFileAccess::~LocalFileAccess() {
  if (previous_) {
    previous_->files_.insert(previous_->files_.end(), files_.begin(), files_.end());
    previous_->repaired_.insert(previous_->repaired_.end(), repaired_.begin(), repaired_.end());
  }
  tlsFileAccess = previous_;
}

std::string fileUrl(const std::filesystem::path& absolutePath) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolutePath.generic_string()) {
    if (std::isalnum(c) || std::strchr("/-._~!$&'()*+,;=:@", c)) out += static_cast<char>(c);
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string cleanMessage(const char* message) { return trim(message ? message : ""); }

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Node

NodeType Node::type() const {
  if (!node_) return NodeType::Other;
  switch (node_->type) {
    case XML_ELEMENT_NODE: return NodeType::Element;
    case XML_ATTRIBUTE_NODE: return NodeType::Attribute;
    case XML_TEXT_NODE: return NodeType::Text;
    case XML_CDATA_SECTION_NODE: return NodeType::CData;
    case XML_COMMENT_NODE: return NodeType::Comment;
    case XML_PI_NODE: return NodeType::ProcessingInstruction;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE: return NodeType::Document;
    case XML_NAMESPACE_DECL: return NodeType::Namespace;
    default: return NodeType::Other;
  }
}

std::string Node::name() const {
  if (!node_) return {};
  switch (node_->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
      std::string p = prefix();
      return p.empty() ? S(node_->name) : p + ":" + S(node_->name);
    }
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE: return "#document";
    case XML_NAMESPACE_DECL: {
      auto* ns = reinterpret_cast<xmlNsPtr>(node_);
      return ns->prefix ? "xmlns:" + S(ns->prefix) : "xmlns";
    }
    default: return S(node_->name);
  }
}

std::string Node::localName() const {
  if (!node_) return {};
  if (node_->type == XML_NAMESPACE_DECL) {
    auto* ns = reinterpret_cast<xmlNsPtr>(node_);
    return S(ns->prefix);
  }
  if (node_->type == XML_ELEMENT_NODE || node_->type == XML_ATTRIBUTE_NODE) {
    // A name written with a prefix that nothing declared is kept whole by the tree.
    std::string n = S(node_->name);
    if (!node_->ns) {
      auto c = n.find(':');
      if (c != std::string::npos) return n.substr(c + 1);
    }
    return n;
  }
  return name();
}

std::string Node::prefix() const {
  if (!node_) return {};
  if (node_->type == XML_NAMESPACE_DECL) return "xmlns";
  if ((node_->type == XML_ELEMENT_NODE || node_->type == XML_ATTRIBUTE_NODE) && node_->ns) return S(node_->ns->prefix);
  return {};
}

std::string Node::namespaceUri() const {
  if (!node_) return {};
  if (node_->type == XML_NAMESPACE_DECL) return "http://www.w3.org/2000/xmlns/";
  if ((node_->type == XML_ELEMENT_NODE || node_->type == XML_ATTRIBUTE_NODE) && node_->ns) return S(node_->ns->href);
  return {};
}

bool Node::matches(std::string_view localName, std::string_view nsUri) const {
  if (!node_ || (node_->type != XML_ELEMENT_NODE && node_->type != XML_ATTRIBUTE_NODE)) return false;
  std::string_view href = node_->ns && node_->ns->href ? reinterpret_cast<const char*>(node_->ns->href) : "";
  if (href != nsUri) return false;
  std::string_view name = node_->name ? reinterpret_cast<const char*>(node_->name) : "";
  if (name == localName) return true;
  return !node_->ns && name.find(':') != std::string_view::npos && this->localName() == localName;
}

std::string Node::text() const {
  if (!node_) return {};
  if (node_->type == XML_NAMESPACE_DECL) return S(reinterpret_cast<xmlNsPtr>(node_)->href);
  // An element holding one text is read from it in one copy (a text of many MB is not gathered
  // into a buffer of libxml2's first).
  if (const std::optional<std::string_view> v = textView()) return std::string(*v);
  return take(xmlNodeGetContent(node_));
}

std::optional<std::string_view> Node::textView() const {
  if (!node_) return std::nullopt;
  xmlNodePtr t = node_;
  if (t->type == XML_ELEMENT_NODE) {
    if (!t->children) return std::string_view();
    if (t->children->next) return std::nullopt;
    t = t->children;
  }
  if (t->type != XML_TEXT_NODE && t->type != XML_CDATA_SECTION_NODE) return std::nullopt;
  return t->content ? std::string_view(reinterpret_cast<const char*>(t->content)) : std::string_view();
}

void Node::setText(std::string_view value) {
  if (!node_) return;
  if (value.size() > static_cast<std::size_t>(INT_MAX)) throw XmlError("Text too large");
  const auto* bytes = reinterpret_cast<const xmlChar*>(value.data());
  const int size = static_cast<int>(value.size());
  switch (node_->type) {
    case XML_ELEMENT_NODE: {
      // The old content goes before the new is made: a text of many MB is not held twice.
      xmlNodeSetContent(node_, nullptr);
      if (size) xmlAddChild(node_, xmlNewDocTextLen(node_->doc, bytes, size));
      break;
    }
    case XML_ATTRIBUTE_NODE: {
      auto* attr = reinterpret_cast<xmlAttrPtr>(node_);
      if (attr->parent) xmlSetNsProp(attr->parent, attr->ns, attr->name, X(std::string(value).c_str()));
      break;
    }
    case XML_NAMESPACE_DECL: break;
    default:
      if (node_->content && size) xmlNodeSetContentLen(node_, BAD_CAST "", 0);
      xmlNodeSetContentLen(node_, size ? bytes : BAD_CAST "", size);
  }
}

namespace {

bool sameNsPrefix(xmlNsPtr ns, const xmlChar* prefix) {
  if (!ns->href) return false;
  return prefix ? ns->prefix && xmlStrEqual(ns->prefix, prefix) : ns->prefix == nullptr;
}

// The declarations a copy of `top` into a document of its own (xmlDocCopyNode) adds to its root
// for the namespaces its subtree uses but does not declare, in the order the copy adds them: the
// first use of each prefix in document order, an element's own namespace before its attributes'.
// False when the copy would write a namespace otherwise (under a prefix it makes up, or none):
// never so in a parsed document, but then only the copy writes what the copy writes.
bool declarationsOfCopy(xmlNodePtr top, std::vector<xmlNsPtr>& added) {
  // Declared for the copy at `el`: on it or an ancestor inside the subtree, or added to the root.
  const auto inCopy = [&](xmlNodePtr el, const xmlChar* prefix) -> xmlNsPtr {
    for (xmlNodePtr n = el;; n = n->parent) {
      for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next)
        if (sameNsPrefix(ns, prefix)) return ns;
      if (n == top) break;
    }
    for (xmlNsPtr ns : added)
      if (sameNsPrefix(ns, prefix)) return ns;
    return nullptr;
  };
  const auto isXml = [](const xmlChar* prefix) { return prefix && xmlStrEqual(prefix, BAD_CAST "xml"); };
  std::vector<xmlNodePtr> pending{top};
  while (!pending.empty()) {
    xmlNodePtr el = pending.back();
    pending.pop_back();
    if (el->ns && !isXml(el->ns->prefix) && !inCopy(el, el->ns->prefix)) {
      xmlNsPtr outside = xmlSearchNs(el->doc, el, el->ns->prefix);
      if (!outside) return false;
      added.push_back(outside);
    }
    for (xmlAttrPtr a = el->properties; a; a = a->next) {
      if (!a->ns || isXml(a->ns->prefix)) continue;
      if (xmlNsPtr found = inCopy(el, a->ns->prefix)) {
        if (!xmlStrEqual(found->href, a->ns->href)) return false;
        continue;
      }
      xmlNsPtr outside = xmlSearchNs(el->doc, el, a->ns->prefix);
      if (!outside) return false;
      added.push_back(outside);
    }
    // Children in document order: pushed last to first.
    for (xmlNodePtr c = el->last; c; c = c->prev)
      if (c->type == XML_ELEMENT_NODE) pending.push_back(c);
  }
  return true;
}

}  // namespace

std::string Node::xml(bool allInScope) const {
  if (!node_) return {};
  switch (node_->type) {
    case XML_NAMESPACE_DECL: return name() + "=\"" + escapeText(text()) + "\"";
    case XML_DOCUMENT_NODE: return saveNode(node_, true, false, false);
    case XML_ATTRIBUTE_NODE: return trimLeft(saveNode(node_, false, false, false));
    case XML_ELEMENT_NODE: break;
    default: return saveNode(node_, false, false, false);
  }
  // The element is written where it stands, with the declarations a copy of it into a document of
  // its own would carry put on it while it is written and taken off after: the same text as the
  // copy's, without a second tree of the element's size (a reply's result may be of many MB).
  std::vector<xmlNsPtr> used;
  if (node_->doc && declarationsOfCopy(node_, used)) {
    std::vector<std::pair<const xmlChar*, const xmlChar*>> declarations;
    for (xmlNsPtr ns : used) declarations.emplace_back(ns->href, ns->prefix);
    if (allInScope) {
      if (xmlNsPtr* list = xmlGetNsList(node_->doc, node_)) {
        for (xmlNsPtr* p = list; *p; ++p) {
          const bool declared = findDeclaredHere(node_, S((*p)->prefix)) ||
                                std::any_of(declarations.begin(), declarations.end(), [&](const auto& d) {
                                  return (d.second == nullptr) == ((*p)->prefix == nullptr) &&
                                         (!d.second || xmlStrEqual(d.second, (*p)->prefix));
                                });
          const bool xmlPrefix = (*p)->prefix && xmlStrEqual((*p)->prefix, BAD_CAST "xml");
          if (!declared && !xmlPrefix) declarations.emplace_back((*p)->href, (*p)->prefix);
        }
        xmlFree(list);
      }
    }
    // Appended to the element's own declarations, as the copy's are, and cut off again however
    // the writing ends.
    struct Added {
      xmlNsPtr* tail;
      ~Added() {
        if (*tail) xmlFreeNsList(*tail);
        *tail = nullptr;
      }
    };
    xmlNsPtr* tail = &node_->nsDef;
    while (*tail) tail = &(*tail)->next;
    Added added{tail};
    xmlNsPtr* end = tail;
    for (const auto& [href, prefix] : declarations) {
      xmlNsPtr ns = xmlNewNs(nullptr, href, prefix);
      if (!ns) throw std::bad_alloc();
      *end = ns;
      end = &ns->next;
    }
    std::string out;
    out.reserve(savedSize(node_));
    appendSaved(out, node_, false, XML_SAVE_NO_DECL);
    return out;
  }
  struct DocFree {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
  };
  std::unique_ptr<xmlDoc, DocFree> tmp(xmlNewDoc(X("1.0")));
  if (!tmp) throw std::bad_alloc();
  xmlNodePtr copy = xmlDocCopyNode(node_, tmp.get(), 1);
  if (!copy) throw std::bad_alloc();
  xmlDocSetRootElement(tmp.get(), copy);
  if (allInScope && node_->doc) {
    if (xmlNsPtr* list = xmlGetNsList(node_->doc, node_)) {
      for (xmlNsPtr* p = list; *p; ++p) {
        std::string prefix = S((*p)->prefix);
        if (!findDeclaredHere(copy, prefix)) xmlNewNs(copy, (*p)->href, (*p)->prefix);
      }
      xmlFree(list);
    }
  }
  return saveNode(copy, false, false, false);
}

bool Node::appendWithoutNamespaces(std::string& out) const {
  if (!node_ || node_->type != XML_ELEMENT_NODE) return false;
  // What is taken off while the element is written, put back however the writing ends.
  struct Retirado {
    std::vector<std::pair<xmlNodePtr, xmlNsPtr>> elementos;
    std::vector<std::pair<xmlAttrPtr, xmlNsPtr>> atributos;
    std::vector<std::pair<xmlNodePtr, xmlNsPtr>> declaracoes;
    std::vector<std::pair<xmlNodePtr, const xmlChar*>> cdata;
    ~Retirado() {
      for (auto& [n, ns] : elementos) n->ns = ns;
      for (auto& [a, ns] : atributos) a->ns = ns;
      for (auto& [n, d] : declaracoes) n->nsDef = d;
      for (auto& [n, nome] : cdata) {
        n->type = XML_CDATA_SECTION_NODE;
        n->name = nome;
      }
    }
  } retirado;
  // First only looked at: nothing is changed on an element the fast way cannot write.
  std::vector<xmlNodePtr> elementos;
  for (xmlNodePtr n = node_; n;) {
    switch (n->type) {
      case XML_ELEMENT_NODE: {
        elementos.push_back(n);
        std::vector<const xmlChar*> nomes;
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
          for (xmlNodePtr v = a->children; v; v = v->next)
            if (v->type != XML_TEXT_NODE) return false;
          if (std::any_of(nomes.begin(), nomes.end(), [&](const xmlChar* o) { return xmlStrEqual(o, a->name); }))
            return false;
          nomes.push_back(a->name);
        }
        break;
      }
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        // An empty one is no node of the transform's output (an element holding only it is
        // written empty there).
        if (!n->content || !*n->content) return false;
        break;
      case XML_COMMENT_NODE:
      case XML_PI_NODE: break;
      default: return false;
    }
    // Depth first, never above the element itself.
    if (n->type == XML_ELEMENT_NODE && n->children) {
      n = n->children;
      continue;
    }
    while (n != node_ && !n->next) n = n->parent;
    n = n == node_ ? nullptr : n->next;
  }
  for (xmlNodePtr e : elementos) {
    retirado.elementos.emplace_back(e, e->ns);
    e->ns = nullptr;
    if (e->nsDef) {
      retirado.declaracoes.emplace_back(e, e->nsDef);
      e->nsDef = nullptr;
    }
    for (xmlAttrPtr a = e->properties; a; a = a->next)
      if (a->ns) {
        retirado.atributos.emplace_back(a, a->ns);
        a->ns = nullptr;
      }
    for (xmlNodePtr c = e->children; c; c = c->next)
      if (c->type == XML_CDATA_SECTION_NODE) {
        retirado.cdata.emplace_back(c, c->name);
        c->type = XML_TEXT_NODE;
        c->name = xmlStringText;
      }
  }
  // With room for the few closing tags a register puts after it, so that they do not double it.
  out.reserve(out.size() + savedSize(node_) + 4096);
  appendSaved(out, node_, false, XML_SAVE_NO_DECL);
  return true;
}

Node Node::parent() const {
  if (!node_ || node_->type == XML_NAMESPACE_DECL) return {};
  return Node(node_->parent);
}
Node Node::firstChild() const { return node_ && node_->type != XML_NAMESPACE_DECL ? Node(node_->children) : Node(); }
Node Node::lastChild() const { return node_ && node_->type != XML_NAMESPACE_DECL ? Node(node_->last) : Node(); }
Node Node::nextSibling() const { return node_ && node_->type != XML_NAMESPACE_DECL ? Node(node_->next) : Node(); }
Node Node::previousSibling() const { return node_ && node_->type != XML_NAMESPACE_DECL ? Node(node_->prev) : Node(); }
bool Node::hasChildNodes() const { return node_ && node_->type != XML_NAMESPACE_DECL && node_->children; }

std::vector<Node> Node::children() const {
  std::vector<Node> r;
  for (Node c = firstChild(); c; c = c.nextSibling()) r.push_back(c);
  return r;
}

std::vector<Node> Node::childElements() const {
  std::vector<Node> r;
  for (Node c = firstChild(); c; c = c.nextSibling())
    if (c.node_->type == XML_ELEMENT_NODE) r.push_back(c);
  return r;
}

Node Node::childElement(std::string_view localName) const {
  for (Node c = firstChild(); c; c = c.nextSibling())
    if (c.node_->type == XML_ELEMENT_NODE && c.localName() == localName) return c;
  return {};
}

std::vector<Node> Node::attributes() const {
  std::vector<Node> r;
  if (!node_ || node_->type != XML_ELEMENT_NODE) return r;
  for (xmlAttrPtr a = node_->properties; a; a = a->next) r.emplace_back(reinterpret_cast<xmlNodePtr>(a));
  return r;
}

std::vector<std::pair<std::string, std::string>> Node::namespacesInScope() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!node_ || node_->type != XML_ELEMENT_NODE) return out;
  for (xmlNodePtr el = node_; el && el->type == XML_ELEMENT_NODE; el = el->parent)
    for (xmlNsPtr ns = el->nsDef; ns; ns = ns->next) {
      std::string prefix = S(ns->prefix);
      bool hidden = false;
      for (const auto& o : out) hidden = hidden || o.first == prefix;
      if (!hidden) out.emplace_back(prefix, S(ns->href));
    }
  return out;
}

std::optional<std::string> Node::attribute(std::string_view name) const {
  if (!node_ || node_->type != XML_ELEMENT_NODE) return std::nullopt;
  auto [prefix, local] = splitQName(name);
  xmlAttrPtr attr = nullptr;
  if (!prefix.empty()) {
    if (xmlNsPtr ns = xmlSearchNs(node_->doc, node_, X(prefix.c_str())))
      attr = xmlHasNsProp(node_, X(local.c_str()), ns->href);
  }
  if (!attr) {
    // Attributes in no namespace, matched by the name as written.
    std::string whole(name);
    for (xmlAttrPtr a = node_->properties; a; a = a->next)
      if (!a->ns && S(a->name) == whole) {
        attr = a;
        break;
      }
  }
  if (!attr) return std::nullopt;
  return take(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr)));
}

std::optional<std::string> Node::attributeNs(std::string_view localName, std::string_view nsUri) const {
  if (!node_ || node_->type != XML_ELEMENT_NODE) return std::nullopt;
  std::string l(localName), u(nsUri);
  xmlAttrPtr attr = xmlHasNsProp(node_, X(l.c_str()), u.empty() ? nullptr : X(u.c_str()));
  if (!attr || attr->type != XML_ATTRIBUTE_NODE) return std::nullopt;
  return take(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr)));
}

void Node::setAttribute(std::string_view name, std::string_view value) {
  if (!node_ || node_->type != XML_ELEMENT_NODE) throw XmlError("Atributos só podem ser definidos em elementos");
  std::string n(name), v(value);
  if (n == "xmlns") return declareNamespace(node_, {}, v);
  if (startsWith(n, "xmlns:")) return declareNamespace(node_, n.substr(6), v);
  auto [prefix, local] = splitQName(n);
  if (!prefix.empty()) {
    if (xmlNsPtr ns = xmlSearchNs(node_->doc, node_, X(prefix.c_str()))) {
      xmlSetNsProp(node_, ns, X(local.c_str()), X(v.c_str()));
      return;
    }
  }
  // No namespace (or a prefix nothing declares: the name is kept as written).
  for (xmlAttrPtr a = node_->properties; a; a = a->next)
    if (!a->ns && S(a->name) == n) {
      xmlSetNsProp(node_, nullptr, a->name, X(v.c_str()));
      return;
    }
  xmlNewNsProp(node_, nullptr, X(n.c_str()), X(v.c_str()));
}

void Node::removeAttribute(std::string_view name) {
  if (!node_ || node_->type != XML_ELEMENT_NODE) return;
  std::string n(name);
  auto [prefix, local] = splitQName(n);
  for (xmlAttrPtr a = node_->properties; a; a = a->next) {
    bool match = prefix.empty() ? (!a->ns && S(a->name) == n)
                                : ((a->ns && S(a->ns->prefix) == prefix && S(a->name) == local) ||
                                   (!a->ns && S(a->name) == n));
    if (match) {
      xmlRemoveProp(a);
      return;
    }
  }
}

Node Node::appendElement(std::string_view qualifiedName, std::string_view nsUri) {
  if (!node_) throw XmlError("Nó inexistente");
  auto [prefix, local] = splitQName(qualifiedName);
  std::string uri(nsUri);
  xmlNodePtr el;
  if (uri.empty()) {
    el = xmlNewDocNode(node_->doc, nullptr, X(std::string(qualifiedName).c_str()), nullptr);
    if (!el) throw std::bad_alloc();
    xmlAddChild(node_, el);
    // Under a default namespace, an element in no namespace must say so.
    if (prefix.empty() && node_->type == XML_ELEMENT_NODE) {
      xmlNsPtr def = xmlSearchNs(node_->doc, node_, nullptr);
      if (def && def->href && *def->href) xmlNewNs(el, X(""), nullptr);
    }
    return Node(el);
  }
  el = xmlNewDocNode(node_->doc, nullptr, X(local.c_str()), nullptr);
  if (!el) throw std::bad_alloc();
  xmlAddChild(node_, el);
  xmlNsPtr ns = xmlSearchNs(node_->doc, el, prefix.empty() ? nullptr : X(prefix.c_str()));
  if (!ns || S(ns->href) != uri) ns = xmlNewNs(el, X(uri.c_str()), prefix.empty() ? nullptr : X(prefix.c_str()));
  xmlSetNs(el, ns);
  return Node(el);
}

Node Node::appendText(std::string_view text) {
  if (!node_) throw XmlError("Nó inexistente");
  std::string t(text);
  xmlNodePtr tn = xmlNewDocTextLen(node_->doc, X(t.c_str()), static_cast<int>(t.size()));
  return Node(xmlAddChild(node_, tn));
}

Node Node::appendCData(std::string_view text) {
  if (!node_) throw XmlError("Nó inexistente");
  std::string t(text);
  xmlNodePtr cd = xmlNewCDataBlock(node_->doc, X(t.c_str()), static_cast<int>(t.size()));
  return Node(xmlAddChild(node_, cd));
}

Node Node::appendChild(Node child) {
  if (!node_ || !child) throw XmlError("Nó inexistente");
  xmlNodePtr c = child.node_;
  if (c->doc == node_->doc) {
    xmlUnlinkNode(c);
  } else {
    c = xmlDocCopyNode(c, node_->doc, 1);
    if (!c) throw std::bad_alloc();
  }
  return Node(xmlAddChild(node_, c));
}

void Node::remove() {
  if (!node_ || node_->type == XML_NAMESPACE_DECL || node_->type == XML_DOCUMENT_NODE) return;
  if (node_->type == XML_ATTRIBUTE_NODE) {
    xmlRemoveProp(reinterpret_cast<xmlAttrPtr>(node_));
  } else {
    xmlUnlinkNode(node_);
    xmlFreeNode(node_);
  }
  node_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Document

Document::Document() {
  initialize();
  doc_ = xmlNewDoc(X("1.0"));
  if (!doc_) throw std::bad_alloc();
}

Document::Document(xmlDocPtr adopt) : doc_(adopt) { initialize(); }

Document::Document(Document&& o) noexcept : doc_(o.doc_), hadDeclaration_(o.hadDeclaration_) { o.doc_ = nullptr; }

Document& Document::operator=(Document&& o) noexcept {
  if (this != &o) {
    if (doc_) xmlFreeDoc(doc_);
    doc_ = o.doc_;
    hadDeclaration_ = o.hadDeclaration_;
    o.doc_ = nullptr;
  }
  return *this;
}

Document::~Document() {
  if (doc_) xmlFreeDoc(doc_);
}

Document Document::parse(std::string_view text, const ParseOptions& options) {
  return parseText(text, options, false);
}

Document Document::parseInPieces(std::string_view text, const ParseOptions& options) {
  return parseText(text, options, true);
}

Document Document::parseText(std::string_view text, const ParseOptions& options, bool inPieces,
                             const std::vector<std::size_t>* omitir) {
  initialize();
  text = dropBom(text);
  detail::ErrorCapture cap;
  cap.stopParserAtFatal = true;
  // A text is UTF-8 already, whatever its declaration says, unless it is read as declared.
  const bool declaresOther = startsWithDeclaration(text) && declaresOtherEncoding(text);
  const bool asDeclared = readsAsDeclared(text);
  // A text that declares UTF-8 or nothing and begins with "<" and an ASCII byte is read as the
  // parser reads UTF-8 by itself, without a copy of it going through a converter first. Only a text
  // shorter than the parser's bound on a text node: a converter hands the parser its input in pieces,
  // and only then does the parser refuse a text node past the bound, which a text this short cannot
  // hold. Any other text is read as UTF-8 by force.
  const bool nativeUtf8 = !declaresOther && !inPieces && text.size() < XML_MAX_TEXT_LENGTH && text.size() >= 2 &&
                          text[0] == '<' && static_cast<unsigned char>(text[1]) > 0 &&
                          static_cast<unsigned char>(text[1]) < 0x80;
  // A text past the bounds is read in pieces: neither a copy of it whole nor a converted one is
  // made beside the tree.
  const bool huge = readsPastBounds(text.size());
  if (huge) inPieces = true;
  xmlDocPtr doc = asDeclared || nativeUtf8
                      ? parseMemory(text, options, nullptr, 0, inPieces, huge, omitir)
                      : parseMemory(text, options, "UTF-8", XML_PARSE_IGNORE_ENC, inPieces, huge, omitir);
  if (!doc) throwParseError(cap, text);
  // Read natively without a declaration, the document names no encoding; it is UTF-8, as when read
  // by force.
  if (nativeUtf8 && !doc->encoding) doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
  Document d(doc);
  d.hadDeclaration_ = startsWithDeclaration(text);
  return d;
}

namespace {

// Runs the handler over the text read as a stream; true when the text is well-formed. The caller
// holds an ErrorCapture. The text is decoded as Document::parse decodes it: what a stream reads
// of a text is what a tree of it holds.
// `bounds`: the parser's options on its bounds and entities (by default the bounds lifted); the
// parser's context is given to `context` before the reading starts, for handlers that ask it.
bool readAsStream(std::string_view text, xmlSAXHandler& sax, void* state, int bounds = XML_PARSE_HUGE,
                  xmlParserCtxtPtr* context = nullptr) {
  // Read in pieces as the parser asks: a text, or a comment nobody is told of, passes through
  // without being kept (a parser pushed the text waits for a comment's end with all of it).
  Pieces pieces{text};
  xmlParserCtxtPtr ctxt = xmlCreateIOParserCtxt(&sax, state, &Pieces::read, nullptr, &pieces, XML_CHAR_ENCODING_NONE);
  if (!ctxt) throw std::bad_alloc();
  if (context) *context = ctxt;
  // An authority's reply may be far larger than libxml2's default bounds (a text node, a comment
  // or a look-ahead of 10 MB): a distribution or lot reply of many documents is. The caller bounds
  // the text's size (the transport refuses a reply over TamanhoMaximoResposta). Lifting the bounds
  // lifts the parser's guard on entity expansion too, but the handlers declare no entity: a
  // reference is never expanded, it is an undeclared entity and the text is not well-formed.
  int options = XML_PARSE_NONET | XML_PARSE_BIG_LINES | bounds;
  if (!readsAsDeclared(text)) options |= XML_PARSE_IGNORE_ENC;
  xmlCtxtUseOptions(ctxt, options);
  xmlParseDocument(ctxt);
  const bool ok = ctxt->wellFormed;
  xmlFreeParserCtxt(ctxt);
  return ok;
}

}  // namespace

bool readStream(std::string_view text, StreamReader& reader) {
  initialize();
  const std::string_view semBom = dropBom(text);
  const std::size_t bom = text.size() - semBom.size();
  text = semBom;
  if (readsAsDeclared(text)) return false;
  detail::ErrorCapture cap;
  cap.stopParserAtFatal = true;
  struct Estado {
    StreamReader* leitor = nullptr;
    std::string_view texto;
    std::size_t bom = 0;
    xmlParserCtxtPtr ctxt = nullptr;
    bool huge = false, recusado = false;
    std::vector<StreamReader::Attribute> atributos;
    std::vector<StreamReader::Namespace> declarados;
    static Estado& de(void* ctx) { return *static_cast<Estado*>(ctx); }
    // Where the parser stands in the text.
    std::size_t posicao() const { return static_cast<std::size_t>(std::max(0L, xmlByteConsumed(ctxt))); }
    void depois() {
      if (leitor->stopped()) xmlStopParser(ctxt);
    }
  } estado;
  estado.leitor = &reader;
  estado.texto = text;
  estado.bom = bom;
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.internalSubset = [](void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    Estado& e = Estado::de(ctx);
    e.recusado = true;
    xmlStopParser(e.ctxt);
  };
  sax.startElementNs = [](void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int nbNamespaces,
                          const xmlChar** namespaces, int nbAttributes, int, const xmlChar** attributes) {
    Estado& e = Estado::de(ctx);
    // The parser's stack holds the element's ancestors; a text past the bounds keeps the default depth.
    if (e.huge && e.ctxt->nameNr > kMaxDepth) {
      e.recusado = true;
      xmlStopParser(e.ctxt);
      return;
    }
    const auto texto = [](const xmlChar* a, const xmlChar* b) {
      const char* p = reinterpret_cast<const char*>(a);
      return b ? std::string_view(p, static_cast<std::size_t>(b - a)) : std::string_view(p ? p : "");
    };
    e.declarados.clear();
    for (int i = 0; i < nbNamespaces; ++i)
      e.declarados.push_back({texto(namespaces[2 * i], nullptr), texto(namespaces[2 * i + 1], nullptr)});
    e.atributos.clear();
    for (int i = 0; i < nbAttributes; ++i)
      e.atributos.push_back({texto(attributes[5 * i], nullptr), texto(attributes[5 * i + 3], attributes[5 * i + 4])});
    // The start tag is read to its end: its "<" is the last one before.
    const std::size_t fim = std::min(e.posicao(), e.texto.size());
    const std::size_t inicio = fim == 0 ? 0 : e.texto.rfind('<', fim - 1);
    e.leitor->startElement(reinterpret_cast<const char*>(localname),
                           e.bom + (inicio == std::string_view::npos ? 0 : inicio), e.atributos, e.declarados);
    e.depois();
  };
  sax.endElementNs = [](void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    Estado& e = Estado::de(ctx);
    e.leitor->endElement(e.bom + std::min(e.posicao(), e.texto.size()));
    e.depois();
  };
  sax.characters = [](void* ctx, const xmlChar* ch, int len) {
    Estado& e = Estado::de(ctx);
    e.leitor->characters(std::string_view(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len)));
    e.depois();
  };
  sax.cdataBlock = sax.characters;
  sax.ignorableWhitespace = sax.characters;
  estado.huge = readsPastBounds(text.size());
  // References resolved in attribute values as a tree's attributes hold them; no document type is
  // read, so no entity but the predefined ones exists. The bounds are a parse's for this size.
  return readAsStream(text, sax, &estado, XML_PARSE_NOENT | (estado.huge ? XML_PARSE_HUGE : 0), &estado.ctxt) &&
         !estado.recusado && !reader.stopped();
}

Document parseLeavingOut(std::string_view text, const ParseOptions& options, const std::vector<std::size_t>& elements) {
  std::vector<std::size_t> ordenados(elements);
  std::sort(ordenados.begin(), ordenados.end());
  return Document::parseText(text, options, false, &ordenados);
}

std::string wellFormedRoot(std::string_view text) {
  initialize();
  text = dropBom(text);
  detail::ErrorCapture cap;
  cap.stopParserAtFatal = true;
  struct Estado {
    std::string root;
  } estado;
  // Only the first element is looked at; no tree, no text is kept.
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = [](void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
                          int, const xmlChar**) {
    auto* e = static_cast<Estado*>(ctx);
    if (e->root.empty()) e->root = reinterpret_cast<const char*>(localname);
  };
  const bool ok = readAsStream(text, sax, &estado) && !estado.root.empty();
  if (!ok) throwParseError(cap, text);
  return estado.root;
}

std::vector<std::vector<std::string>> fieldsOfElements(std::string_view text, std::string_view element,
                                                       const std::vector<std::string>& fields, std::string* stoppedBy) {
  initialize();
  text = dropBom(text);
  detail::ErrorCapture cap;
  cap.stopParserAtFatal = true;
  // A field's text is kept up to this size: a key, a status or a number is far shorter, and a
  // longer text is compared cut, never held whole.
  constexpr std::size_t kMaxField = 1024;
  struct Estado {
    std::string_view element;
    const std::vector<std::string>* fields;
    std::vector<std::vector<std::string>> found;
    std::vector<std::size_t> open;  // indices in `found` of the elements open around the reader
    std::vector<int> openDepth;     // their depths
    int depth = 0;
    int fieldDepth = -1;  // depth of the field being read; -1: none
    std::size_t fieldRecord = 0, fieldIndex = 0;
    std::vector<std::vector<bool>> seen;
  } estado;
  estado.element = element;
  estado.fields = &fields;
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = [](void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
                          int, const xmlChar**) {
    auto* e = static_cast<Estado*>(ctx);
    ++e->depth;
    const std::string_view nome(reinterpret_cast<const char*>(localname));
    if (nome == e->element) {
      e->found.emplace_back(e->fields->size());
      e->seen.emplace_back(e->fields->size(), false);
      e->open.push_back(e->found.size() - 1);
      e->openDepth.push_back(e->depth);
      return;
    }
    if (e->open.empty() || e->fieldDepth >= 0) return;
    const std::size_t registro = e->open.back();
    for (std::size_t i = 0; i < e->fields->size(); ++i) {
      if ((*e->fields)[i] != nome || e->seen[registro][i]) continue;
      e->seen[registro][i] = true;
      e->fieldDepth = e->depth;
      e->fieldRecord = registro;
      e->fieldIndex = i;
      break;
    }
  };
  sax.endElementNs = [](void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* e = static_cast<Estado*>(ctx);
    if (e->fieldDepth == e->depth) {
      std::string& v = e->found[e->fieldRecord][e->fieldIndex];
      v = trim(v);
      e->fieldDepth = -1;
    }
    if (!e->openDepth.empty() && e->openDepth.back() == e->depth) {
      e->open.pop_back();
      e->openDepth.pop_back();
    }
    --e->depth;
  };
  sax.characters = [](void* ctx, const xmlChar* ch, int len) {
    auto* e = static_cast<Estado*>(ctx);
    if (e->fieldDepth < 0) return;
    std::string& v = e->found[e->fieldRecord][e->fieldIndex];
    if (v.size() < kMaxField)
      v.append(reinterpret_cast<const char*>(ch), std::min(static_cast<std::size_t>(len), kMaxField - v.size()));
  };
  sax.cdataBlock = sax.characters;
  const bool inteiro = readAsStream(text, sax, &estado);
  if (stoppedBy) {
    const detail::CapturedError* erro = cap.firstError();
    *stoppedBy = inteiro ? std::string() : erro && !erro->message.empty() ? erro->message : "XML malformado";
  }
  // A field left open by an error is kept as read.
  if (estado.fieldDepth >= 0) {
    std::string& v = estado.found[estado.fieldRecord][estado.fieldIndex];
    v = trim(v);
  }
  return std::move(estado.found);
}

Document Document::parseFile(const std::filesystem::path& file, ParseOptions options) {
  initialize();
  std::string bytes;
  try {
    bytes = readFile(file);
  } catch (const std::exception& e) {
    throw XmlError(e.what());
  }
  if (options.baseUrl.empty()) options.baseUrl = detail::fileUrl(std::filesystem::absolute(file));
  detail::ErrorCapture cap;
  cap.stopParserAtFatal = true;
  const bool huge = readsPastBounds(bytes.size());
  xmlDocPtr doc = parseMemory(bytes, options, nullptr, 0, huge, huge);
  if (!doc) throwParseError(cap, bytes);
  Document d(doc);
  d.hadDeclaration_ = startsWithDeclaration(dropBom(bytes));
  return d;
}

namespace {
void textOnly(xmlNodePtr node) {
  for (xmlNodePtr c = node->children; c;) {
    xmlNodePtr next = c->next;
    if (c->type == XML_COMMENT_NODE || c->type == XML_PI_NODE) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    } else if (c->type == XML_CDATA_SECTION_NODE) {
      xmlNodePtr t = xmlNewDocTextLen(c->doc, c->content, xmlStrlen(c->content));
      xmlReplaceNode(c, t);
      xmlFreeNode(c);
    } else if (c->type == XML_ELEMENT_NODE) {
      textOnly(c);
    }
    c = next;
  }
  // Neighbouring texts become one.
  for (xmlNodePtr c = node->children; c && c->next;) {
    if (c->type == XML_TEXT_NODE && c->next->type == XML_TEXT_NODE) {
      xmlNodePtr n = c->next;
      xmlNodeAddContent(c, n->content);
      xmlUnlinkNode(n);
      xmlFreeNode(n);
    } else {
      c = c->next;
    }
  }
}
}  // namespace

void keepTextOnly(Document& doc) {
  if (!doc.get()) return;
  for (xmlNodePtr c = doc.get()->children; c;) {
    xmlNodePtr next = c->next;
    if (c->type == XML_COMMENT_NODE || c->type == XML_PI_NODE) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    } else if (c->type == XML_ELEMENT_NODE) {
      textOnly(c);
    }
    c = next;
  }
}

std::string toUtf8(std::string_view text) {
  text = dropBom(text);
  if (!startsWithDeclaration(text) || !declaresOtherEncoding(text) || fb::isValidUtf8(text)) return std::string(text);
  const auto end = text.find("?>");
  std::string decl = std::string(text.substr(0, end + 2));
  const std::string lowered = fb::lower(decl);
  auto p = lowered.find_first_of("\"'", lowered.find("encoding"));
  auto q = decl.find(decl[p], p + 1);
  const std::string encoding = decl.substr(p + 1, q - p - 1);
  iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);  // unknown: the parser will say so
  std::string in(text), out(in.size() * 4 + 16, '\0');
  char* src = in.data();
  char* dst = out.data();
  std::size_t left = in.size(), room = out.size();
  const std::size_t rc = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) return std::string(text);
  out.resize(out.size() - room);
  // The declaration now names what the text is.
  return decl.substr(0, p + 1) + "UTF-8" + decl.substr(q) + out.substr(decl.size());
}

Document parseJoined(std::string_view text) {
  std::string joined = toUtf8(text);
  for (std::size_t p = 0; (p = fb::ifind(joined, "<?xml", p)) != std::string::npos;) {
    const char after = p + 5 < joined.size() ? joined[p + 5] : '?';
    if (after != ' ' && after != '\t' && after != '\r' && after != '\n' && after != '?') {
      p += 5;
      continue;
    }
    const std::size_t end = joined.find("?>", p);
    if (end == std::string::npos) break;
    joined.erase(p, end + 2 - p);
  }
  Document doc = Document::parse("<root>" + joined + "</root>");
  keepTextOnly(doc);
  return doc;
}

namespace {
void collectNamed(Node node, std::string_view localName, std::vector<Node>& found) {
  for (Node c = node.firstChild(); c; c = c.nextSibling()) {
    if (c.type() != NodeType::Element) continue;
    if (c.localName() == localName) found.push_back(c);
    else collectNamed(c, localName, found);
  }
}
}  // namespace

std::vector<Node> elementsNamed(Node node, std::string_view localName) {
  std::vector<Node> found;
  if (node) collectNamed(node, localName, found);
  return found;
}

std::string childText(Node node, std::initializer_list<std::string_view> path) {
  for (std::string_view name : path) {
    if (!node) return {};
    node = node.childElement(name);
  }
  return node ? fb::trim(node.text()) : std::string();
}

Node onlyChild(Node node, std::string_view localName) {
  Node found;
  if (!node) return found;
  for (const Node c : node.childElements()) {
    if (c.localName() != localName) continue;
    if (found) return Node();
    found = c;
  }
  return found;
}

std::string ownText(Node node) {
  std::string t;
  if (!node) return t;
  for (Node c = node.firstChild(); c; c = c.nextSibling())
    if (c.type() == NodeType::Text || c.type() == NodeType::CData) t += c.text();
  return fb::trim(t);
}

std::string rootField(std::string_view text, std::initializer_list<std::string_view> path) {
  try {
    ParseOptions o;
    o.keepComments = false;
    const Document d = Document::parse(text, o);
    Node n = d.root();
    for (const std::string_view name : path) n = onlyChild(n, name);
    return ownText(n);
  } catch (const std::exception&) {
    return {};
  }
}

namespace {

// The prefix of the qualified name of the start tag whose "<" is at `start` (empty without one).
std::string prefixAt(std::string_view text, std::size_t start) {
  std::size_t end = start + 1;
  while (end < text.size() && !std::strchr(" \t\r\n/>", text[end])) ++end;
  const std::string_view name = text.substr(start + 1, end - start - 1);
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon));
}

// Reads the protocols a reply carries as its own (see replyProtocols): the children of the reply's
// root of one local name, their infProt's fields, and where each stands in the text.
class ProtocolReader : public StreamReader {
 public:
  ProtocolReader(std::string_view text, std::string_view element, const std::vector<std::string>& fields)
      : text_(text), element_(element), fields_(fields) {}

  std::vector<ReplyProtocol> found;

  void startElement(std::string_view localName, std::size_t start, const std::vector<Attribute>&,
                    const std::vector<Namespace>& declared) override {
    ++depth_;
    auto& scope = scopes_.emplace_back();
    for (const auto& n : declared) scope.emplace_back(std::string(n.prefix), std::string(n.uri));
    if (depth_ == 1) {
      // A whole SOAP envelope: the reply is the first element of its body.
      replyDepth_ = localName == "Envelope" ? 0 : 1;
      return;
    }
    if (replyDepth_ == 0) {
      if (depth_ == 2 && localName == "Body" && !bodySeen_) bodySeen_ = inBody_ = true;
      else if (depth_ == 3 && inBody_) replyDepth_ = 3;
      return;
    }
    if (replyDone_) return;
    if (protocolDepth_ == 0) {
      if (depth_ != replyDepth_ + 1 || localName != element_) return;
      protocolDepth_ = depth_;
      start_ = start;
      prefixes_ = {prefixAt(text_, start)};
      current_ = ReplyProtocol{{}, std::vector<std::string>(fields_.size())};
      seen_.assign(fields_.size(), false);
      infProtRead_ = false;
      return;
    }
    prefixes_.push_back(prefixAt(text_, start));
    if (depth_ == protocolDepth_ + 1 && localName == "infProt" && !infProtRead_) {
      inInfProt_ = true;
    } else if (inInfProt_ && depth_ == protocolDepth_ + 2) {
      for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i] == localName && !seen_[i]) {
          seen_[i] = true;
          field_ = static_cast<int>(i);
          break;
        }
    }
  }

  void endElement(std::size_t end) override {
    if (protocolDepth_ != 0) {
      if (field_ >= 0 && depth_ == protocolDepth_ + 2) {
        current_.fields[field_] = trim(current_.fields[field_]);
        field_ = -1;
      }
      if (inInfProt_ && depth_ == protocolDepth_ + 1) {
        inInfProt_ = false;
        infProtRead_ = true;
      }
      if (depth_ == protocolDepth_) {
        current_.xml = standingAlone(end);
        found.push_back(std::move(current_));
        protocolDepth_ = 0;
      }
    }
    if (replyDepth_ == 0 && depth_ == 2) inBody_ = false;
    if (replyDepth_ != 0 && depth_ == replyDepth_) replyDone_ = true;
    scopes_.pop_back();
    --depth_;
  }

  void characters(std::string_view text) override {
    if (field_ >= 0) current_.fields[field_] += text;
  }

 private:
  // The protocol's text up to `end`, its first tag declaring the prefixes its elements use that
  // only the elements around it declare.
  std::string standingAlone(std::size_t end) {
    std::string xml(text_.substr(start_, end - start_));
    std::string declarations;
    std::vector<std::string> written;
    const auto& own = scopes_[protocolDepth_ - 1];
    for (const auto& prefix : prefixes_) {
      if (prefix.empty() || prefix == "xml" || std::find(written.begin(), written.end(), prefix) != written.end())
        continue;
      if (std::any_of(own.begin(), own.end(), [&](const auto& n) { return n.first == prefix; })) continue;
      for (std::size_t d = protocolDepth_ - 1; d-- > 0;) {
        const auto& scope = scopes_[d];
        const auto n = std::find_if(scope.begin(), scope.end(), [&](const auto& x) { return x.first == prefix; });
        if (n == scope.end()) continue;
        declarations += " xmlns:" + prefix + "=\"" + escapeAttribute(n->second) + "\"";
        written.push_back(prefix);
        break;
      }
    }
    if (!declarations.empty()) {
      std::size_t nameEnd = 1;
      while (nameEnd < xml.size() && !std::strchr(" \t\r\n/>", xml[nameEnd])) ++nameEnd;
      xml.insert(nameEnd, declarations);
    }
    return xml;
  }

  static std::string escapeAttribute(std::string_view value) {
    std::string r;
    for (char c : value) {
      if (c == '&') r += "&amp;";
      else if (c == '<') r += "&lt;";
      else if (c == '"') r += "&quot;";
      else r += c;
    }
    return r;
  }

  std::string_view text_, element_;
  const std::vector<std::string>& fields_;
  std::vector<std::vector<std::pair<std::string, std::string>>> scopes_;  // declarations per open element
  int depth_ = 0;
  int replyDepth_ = -1;  // the reply root's depth; 0 while a SOAP body is still looked for
  bool bodySeen_ = false, inBody_ = false, replyDone_ = false;
  int protocolDepth_ = 0;  // the open protocol's depth; 0: none
  std::size_t start_ = 0;
  std::vector<std::string> prefixes_;
  ReplyProtocol current_;
  std::vector<bool> seen_;
  bool inInfProt_ = false, infProtRead_ = false;
  int field_ = -1;
};

}  // namespace

std::vector<ReplyProtocol> replyProtocols(std::string_view text, std::string_view element,
                                          const std::vector<std::string>& fields) {
  ProtocolReader reader(text, element, fields);
  if (!readStream(text, reader)) return {};
  return std::move(reader.found);
}

std::string protocolOfKey(std::string_view text, std::string_view element, std::string_view keyField,
                          std::string_view key) {
  if (key.empty()) return {};
  std::string own;
  int n = 0;
  for (auto& p : replyProtocols(text, element, {std::string(keyField)}))
    if (p.fields[0] == key && ++n == 1) own = std::move(p.xml);
  return n == 1 ? own : std::string();
}

std::string xmlWithoutDefaultNamespace(Node element, std::string_view nsUri) {
  std::string xml = element.xml();
  const std::string declaration = " xmlns=\"" + std::string(nsUri) + "\"";
  const auto end = xml.find('>');
  const auto p = xml.find(declaration);
  if (p != std::string::npos && p < end) xml.erase(p, declaration.size());
  return xml;
}

bool Document::isWellFormed(std::string_view text) {
  // A text past the parser's default bounds is read as a stream with the guards its parse keeps
  // (no document type, no element deeper than the default allows): a tree of a reply of many MB,
  // or a comment gathered whole, would be made only to learn that it parses.
  if (const std::string_view semBom = dropBom(text); readsPastBounds(semBom.size())) {
    initialize();
    detail::ErrorCapture cap;
    cap.stopParserAtFatal = true;
    struct Estado {
      int profundidade = 0;
      bool recusado = false;
    } estado;
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.internalSubset = [](void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
      static_cast<Estado*>(ctx)->recusado = true;
    };
    sax.startElementNs = [](void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
                            const xmlChar**) {
      auto* e = static_cast<Estado*>(ctx);
      if (++e->profundidade > kMaxDepth + 1) e->recusado = true;
    };
    sax.endElementNs = [](void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
      --static_cast<Estado*>(ctx)->profundidade;
    };
    return readAsStream(semBom, sax, &estado) && !estado.recusado;
  }
  try {
    parse(text);
    return true;
  } catch (const XmlError&) {
    return false;
  }
}

Node Document::documentNode() const { return Node(reinterpret_cast<xmlNodePtr>(doc_)); }

Node Document::root() const { return doc_ ? Node(xmlDocGetRootElement(doc_)) : Node(); }

Node Document::setRoot(Node element) {
  xmlNodePtr n = element.get();
  if (n->doc != doc_) n = xmlDocCopyNode(n, doc_, 1);
  else xmlUnlinkNode(n);
  xmlNodePtr old = xmlDocSetRootElement(doc_, n);
  if (old) xmlFreeNode(old);
  return Node(n);
}

Node Document::createRoot(std::string_view qualifiedName, std::string_view nsUri) {
  auto [prefix, local] = splitQName(qualifiedName);
  std::string uri(nsUri);
  xmlNodePtr el = xmlNewDocNode(doc_, nullptr, X(uri.empty() ? std::string(qualifiedName).c_str() : local.c_str()), nullptr);
  if (!el) throw std::bad_alloc();
  if (!uri.empty()) xmlSetNs(el, xmlNewNs(el, X(uri.c_str()), prefix.empty() ? nullptr : X(prefix.c_str())));
  xmlNodePtr old = xmlDocSetRootElement(doc_, el);
  if (old) xmlFreeNode(old);
  return Node(el);
}

std::string Document::toString(const SaveOptions& options) const {
  if (!doc_) return {};
  return saveNode(reinterpret_cast<xmlNodePtr>(doc_), true, options.declaration.value_or(hadDeclaration_),
                  options.format, options.exactSize);
}

Document Document::clone() const {
  xmlDocPtr c = xmlCopyDoc(doc_, 1);
  if (!c) throw std::bad_alloc();
  Document d(c);
  d.hadDeclaration_ = hadDeclaration_;
  return d;
}

// ---------------------------------------------------------------------------------------------

std::string canonicalize(const Document& doc, Node subtree, C14NMethod method, bool withComments,
                         const std::vector<std::string>& inclusivePrefixes) {
  detail::ErrorCapture cap;
  int mode = method == C14NMethod::Exclusive10   ? XML_C14N_EXCLUSIVE_1_0
             : method == C14NMethod::Inclusive11 ? XML_C14N_1_1
                                                 : XML_C14N_1_0;
  std::vector<xmlChar*> prefixes;
  for (const auto& p : inclusivePrefixes) prefixes.push_back(const_cast<xmlChar*>(X(p.c_str())));
  prefixes.push_back(nullptr);
  xmlOutputBufferPtr out = xmlAllocOutputBuffer(nullptr);
  if (!out) throw std::bad_alloc();
  int rc = xmlC14NExecute(doc.get(), subtree ? subtreeVisible : nullptr, subtree ? subtree.get() : nullptr, mode,
                          inclusivePrefixes.empty() ? nullptr : prefixes.data(), withComments ? 1 : 0, out);
  std::string result;
  if (rc >= 0) result.assign(reinterpret_cast<const char*>(xmlOutputBufferGetContent(out)), xmlOutputBufferGetSize(out));
  xmlOutputBufferClose(out);
  if (rc < 0) {
    const detail::CapturedError* e = cap.firstError();
    throw XmlError(e ? e->message : "Falha na canonicalização do XML");
  }
  return result;
}

std::string escapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace fb::xml
