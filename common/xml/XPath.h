// XPath 1.0 over a document, with namespace prefixes bound by the caller.
#pragma once

#include "common/xml/XmlDocument.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct _xmlXPathContext;
struct _xmlXPathObject;

namespace fb::xml {

// The nodes an expression selected, in document order. Namespace nodes in it live as long as
// the list (or a copy of it).
class NodeList {
 public:
  NodeList() = default;
  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  Node operator[](std::size_t i) const { return nodes_[i]; }
  Node item(std::size_t i) const { return i < nodes_.size() ? nodes_[i] : Node(); }
  auto begin() const { return nodes_.begin(); }
  auto end() const { return nodes_.end(); }

 private:
  friend class XPath;
  std::shared_ptr<_xmlXPathObject> result_;
  std::vector<Node> nodes_;
};

// An evaluation context for one document. Not shared between threads.
class XPath {
 public:
  explicit XPath(const Document& doc);
  XPath(const XPath&) = delete;
  XPath& operator=(const XPath&) = delete;
  ~XPath();

  void registerNamespace(const std::string& prefix, const std::string& uri);
  // Binds the prefixes of a declaration list such as
  //   xmlns:xsd='http://www.w3.org/2001/XMLSchema' xmlns:n="http://..."
  // replacing every earlier binding. A bare xmlns= declaration binds nothing (XPath 1.0 names
  // without prefix are in no namespace). Throws XmlError on text it cannot read.
  void setNamespaces(std::string_view declarations);
  const std::map<std::string, std::string>& namespaces() const { return namespaces_; }

  // Nodes selected by the expression from the context node (the document node when null).
  // Throws XmlError for an invalid expression or one that does not give a node set.
  NodeList select(std::string_view expression, Node context = {}) const;
  // The first selected node, or a null node.
  Node selectFirst(std::string_view expression, Node context = {}) const;
  // The expression's value converted as XPath's string(), number() and boolean() do.
  std::string evaluateString(std::string_view expression, Node context = {}) const;
  double evaluateNumber(std::string_view expression, Node context = {}) const;
  bool evaluateBoolean(std::string_view expression, Node context = {}) const;

 private:
  std::shared_ptr<_xmlXPathObject> evaluate(std::string_view expression, Node context) const;

  const Document& doc_;
  _xmlXPathContext* ctx_;
  std::map<std::string, std::string> namespaces_;
};

// Parses a declaration list as XPath::setNamespaces reads it; (prefix, uri) pairs in order,
// the prefix empty for a bare xmlns=.
std::vector<std::pair<std::string, std::string>> parseNamespaceDeclarations(std::string_view declarations);

}  // namespace fb::xml
