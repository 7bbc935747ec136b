/*
 * Runs XPath expressions over one document through a libxml2 context that lives as long as the
 * object. The queries share one evaluation step, which sets the context node, turns a failure into
 * XmlError and returns a result that frees itself; each query then takes nodes, a string, a number
 * or a boolean from it. Prefixes must be bound before an expression uses them, and the document
 * must outlive the object, which only refers to it.
 */
#include "common/xml/XPath.h"

#include "common/xml/XmlInternal.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

namespace fb::xml {

namespace {

const xmlChar* xmlChars(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Scans by hand, one declaration per turn of the loop. From xmlns:n="urn:x" it takes the name up
// to the equals sign, then the text up to the matching quote, giving (n, urn:x). The URI is kept
// literally, with no entity resolved.
std::vector<std::pair<std::string, std::string>> parseNamespaceDeclarations(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t i = 0;
  auto bad = [&]() -> XmlError {
    return XmlError("Declaração de namespaces inválida: " + std::string(text));
  };
  while (true) {
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i >= text.size()) break;
    std::size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) throw bad();
    std::string name(text.substr(i, eq - i));
    while (!name.empty() && isBlank(name.back())) name.pop_back();
    i = eq + 1;
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i >= text.size() || (text[i] != '\'' && text[i] != '"')) throw bad();
    char q = text[i++];
    std::size_t close = text.find(q, i);
    if (close == std::string_view::npos) throw bad();
    std::string uri(text.substr(i, close - i));
    i = close + 1;
    // A bare xmlns gives an empty prefix; "xmlns:" with nothing after it is exactly six characters
    // long and is refused.
    if (name == "xmlns") out.emplace_back("", uri);
    else if (name.rfind("xmlns:", 0) == 0 && name.size() > 6) out.emplace_back(name.substr(6), uri);
    else throw bad();
  }
  return out;
}

XPath::XPath(const Document& doc) : doc_(doc) {
  initialize();
  ctx_ = xmlXPathNewContext(doc.get());
  if (!ctx_) throw std::bad_alloc();
}

XPath::~XPath() { xmlXPathFreeContext(ctx_); }

void XPath::registerNamespace(const std::string& prefix, const std::string& uri) {
  if (prefix.empty()) return;
  xmlXPathRegisterNs(ctx_, xmlChars(prefix.c_str()), xmlChars(uri.c_str()));
  namespaces_[prefix] = uri;
}

void XPath::setNamespaces(std::string_view declarations) {
  // Parsed before anything is cleared, so a list that cannot be read throws and leaves the earlier
  // bindings in force.
  auto parsed = parseNamespaceDeclarations(declarations);
  xmlXPathRegisteredNsCleanup(ctx_);
  namespaces_.clear();
  for (const auto& [prefix, uri] : parsed) registerNamespace(prefix, uri);
}

std::shared_ptr<_xmlXPathObject> XPath::evaluate(std::string_view expression, Node context) const {
  detail::ErrorCapture cap;
  std::string expr(expression);
  // The context node is state inside ctx_, so it is set at each call, and even these const queries
  // must not run on one object from two threads.
  ctx_->node = context ? context.get() : reinterpret_cast<xmlNodePtr>(doc_.get());
  xmlXPathObjectPtr obj = xmlXPathEvalExpression(xmlChars(expr.c_str()), ctx_);
  if (!obj) {
    const detail::CapturedError* e = cap.firstError();
    throw XmlError("Expressão XPath inválida \"" + expr + "\"" + (e ? ": " + e->message : std::string()));
  }
  return std::shared_ptr<_xmlXPathObject>(obj, xmlXPathFreeObject);
}

NodeList XPath::select(std::string_view expression, Node context) const {
  auto obj = evaluate(expression, context);
  if (obj->type != XPATH_NODESET)
    throw XmlError("A expressão XPath \"" + std::string(expression) + "\" não seleciona nós");
  NodeList list;
  if (obj->nodesetval) {
    list.nodes_.reserve(obj->nodesetval->nodeNr);
    for (int i = 0; i < obj->nodesetval->nodeNr; ++i) list.nodes_.emplace_back(obj->nodesetval->nodeTab[i]);
  }
  // Namespace nodes in the list are copies that libxml2 frees with the result, so the list has to
  // hold on to it.
  list.result_ = std::move(obj);
  return list;
}

Node XPath::selectFirst(std::string_view expression, Node context) const {
  auto obj = evaluate(expression, context);
  if (obj->type != XPATH_NODESET)
    throw XmlError("A expressão XPath \"" + std::string(expression) + "\" não seleciona nós");
  if (!obj->nodesetval || obj->nodesetval->nodeNr == 0) return {};
  xmlNodePtr n = obj->nodesetval->nodeTab[0];
  // A namespace node is a copy owned by the result; hand out the declaring element's own one.
  if (n->type == XML_NAMESPACE_DECL) {
    // In such a copy libxml2 keeps the owning element in next. The search climbs from there and
    // takes the nearest declaration of the prefix, which is the one in scope; a prefix that no
    // element declares, as is usual for xml, gives a null node.
    auto* ns = reinterpret_cast<xmlNsPtr>(n);
    auto* owner = reinterpret_cast<xmlNodePtr>(ns->next);
    if (owner && owner->type == XML_ELEMENT_NODE)
      for (xmlNodePtr el = owner; el && el->type == XML_ELEMENT_NODE; el = el->parent)
        for (xmlNsPtr d = el->nsDef; d; d = d->next)
          if (xmlStrEqual(d->prefix, ns->prefix)) return Node(reinterpret_cast<xmlNodePtr>(d));
    return {};
  }
  return Node(n);
}

std::string XPath::evaluateString(std::string_view expression, Node context) const {
  auto obj = evaluate(expression, context);
  xmlChar* s = xmlXPathCastToString(obj.get());
  std::string r = s ? reinterpret_cast<const char*>(s) : "";
  xmlFree(s);
  return r;
}

double XPath::evaluateNumber(std::string_view expression, Node context) const {
  // The temporary result lives until the cast has finished. Text that is not a number gives NaN.
  return xmlXPathCastToNumber(evaluate(expression, context).get());
}

bool XPath::evaluateBoolean(std::string_view expression, Node context) const {
  // A node set is true when it is not empty and a string when it has characters, so the string
  // "false" is true.
  return xmlXPathCastToBoolean(evaluate(expression, context).get()) != 0;
}

}  // namespace fb::xml
