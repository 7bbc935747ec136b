// The XML core every layer builds on: an owning document over libxml2, light node handles,
// safe parsing, serialisation and canonicalisation.
//
// Safety, the same for every document: the parser never substitutes or loads external
// entities, never loads a DTD and never touches the network; libxml2's external entity loader
// is replaced, once per process, by one that refuses everything (only the schema cache opens
// local schema files through it, see SchemaCache.h). Internal entities stay within libxml2's
// default expansion limits.
//
// libxml2 bounds a text node, a comment, a name and its look-ahead to 10 MB by default. A text of
// 10 MB or more but no larger than largeTextLimit() (a service's reply of many documents is) is
// read without those bounds, keeping the guards they gave: such a text may not declare a document
// type (so it declares no entity) and nests elements no deeper than 256, as by default. A larger
// text is read with the default bounds.
//
// Texts are UTF-8 on both sides. A text handed to parse() is taken as UTF-8 whatever its XML
// declaration says (it already is a decoded text); the bytes of a file are decoded as the file's
// declaration says.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace fb::xml {

// Parse, XPath, schema and serialisation failures.
class XmlError : public std::runtime_error {
 public:
  XmlError(std::string reason, std::string sourceText = {}, int line = 0, int column = 0);
  // The parser's own explanation, without position.
  const std::string& reason() const noexcept { return reason_; }
  // The input line the error points at (empty when unknown).
  const std::string& sourceText() const noexcept { return sourceText_; }
  int line() const noexcept { return line_; }
  int column() const noexcept { return column_; }

 private:
  std::string reason_, sourceText_;
  int line_, column_;
};

// The largest text read past libxml2's default bounds (see above), in bytes: the largest reply of
// a service the process takes (the platform sets it to its TamanhoMaximoResposta). Default 256 MiB.
constexpr std::size_t kDefaultLargeTextLimit = 256ull * 1024 * 1024;
void setLargeTextLimit(std::size_t bytes);
std::size_t largeTextLimit();
// True when a text of this size is read past the default bounds.
bool readsPastBounds(std::size_t size);

// Sets libxml2 up once for the process (parser globals, the refusing entity loader). Every entry
// point of this folder calls it; calling it again is free. From then on libxml2's own file
// loaders (xmlReadFile and the like, used directly or by other libraries) are refused too:
// read files with Document::parseFile, or hold a TrustedLocalFiles while calling them.
void initialize();

// While alive, libxml2 may open local files on this thread (never the network): for trusted
// files of the installation (schemas, templates) that a library insists on reading itself.
class TrustedLocalFiles {
 public:
  TrustedLocalFiles();
  ~TrustedLocalFiles();
  TrustedLocalFiles(const TrustedLocalFiles&) = delete;
  TrustedLocalFiles& operator=(const TrustedLocalFiles&) = delete;

 private:
  void* access_;
};

enum class NodeType { Element, Attribute, Text, CData, Comment, ProcessingInstruction, Document, Namespace, Other };

class Document;

// A non-owning handle on a node of a document; valid while the node is in its document and the
// document lives. Namespace nodes come only from XPath results and live as long as that result.
class Node {
 public:
  Node() = default;
  explicit Node(_xmlNode* node) : node_(node) {}
  explicit operator bool() const { return node_ != nullptr; }
  _xmlNode* get() const { return node_; }
  bool operator==(const Node& o) const { return node_ == o.node_; }

  NodeType type() const;
  // Qualified name: "p:local" for elements and attributes, "#text", "#cdata-section",
  // "#comment", "#document"; "xmlns" or "xmlns:p" for a namespace node.
  std::string name() const;
  std::string localName() const;
  std::string prefix() const;
  std::string namespaceUri() const;
  // An element or attribute with this local name in this namespace (empty: none); no copies.
  bool matches(std::string_view localName, std::string_view nsUri) const;

  // Text content: for an element the concatenated text of its descendants, for an attribute
  // its value, for a namespace node its URI.
  std::string text() const;
  // The same without a copy where it is stored as one piece (a text node, an element holding one
  // text); nothing otherwise.
  std::optional<std::string_view> textView() const;
  // Replaces the content by one text node (an attribute gets the value).
  void setText(std::string_view value);
  // The node as XML text. An element carries the namespace declarations it needs; with
  // allInScope every declaration in scope at the node is written on it (what a signature's
  // inclusive canonicalisation sees), otherwise only those its subtree uses.
  std::string xml(bool allInScope = false) const;
  // The element appended to `out` as it reads with every namespace taken off: each element and
  // attribute under its local name, no namespace declaration, CDATA sections as escaped text.
  // Written where it stands (the tree is as it was afterwards), so an element of many MB is not
  // copied into a tree of its own first. False, with nothing appended, when the element holds
  // what that reading would change otherwise (an entity reference, two attributes of one local
  // name): the caller then takes the longer way.
  bool appendWithoutNamespaces(std::string& out) const;

  Node parent() const;
  Node firstChild() const;
  Node lastChild() const;
  Node nextSibling() const;
  Node previousSibling() const;
  std::vector<Node> children() const;
  std::vector<Node> childElements() const;
  // The first child element with this local name (any namespace), or a null node.
  Node childElement(std::string_view localName) const;
  std::vector<Node> attributes() const;
  bool hasChildNodes() const;
  // The namespace declarations in scope at an element as (prefix, uri) pairs, the prefix empty
  // for the default namespace: the element's own in the order written, then its ancestors'
  // (a prefix declared nearer hides the same prefix further up).
  std::vector<std::pair<std::string, std::string>> namespacesInScope() const;

  // Attribute by qualified name as written ("Id", "xsi:schemaLocation"); nullopt when absent.
  std::optional<std::string> attribute(std::string_view name) const;
  // Attribute by local name and namespace URI (empty: no namespace).
  std::optional<std::string> attributeNs(std::string_view localName, std::string_view nsUri) const;
  // Sets (or replaces) an attribute. "xmlns" and "xmlns:p" declare a namespace on the element;
  // "p:name" binds to the prefix in scope when there is one.
  void setAttribute(std::string_view name, std::string_view value);
  void removeAttribute(std::string_view name);

  // New child element as the last child. The name may carry a prefix; the element is put in
  // namespace nsUri (declared on it when no declaration in scope binds that prefix to it).
  Node appendElement(std::string_view qualifiedName, std::string_view nsUri = {});
  Node appendText(std::string_view text);
  Node appendCData(std::string_view text);
  // Moves `child` (a node of any document; one of another document is copied) to the end of
  // this node's children; returns the node now in this document.
  Node appendChild(Node child);
  // Unlinks the node from its document and frees it; the handle becomes null.
  void remove();

 private:
  _xmlNode* node_ = nullptr;
};

struct ParseOptions {
  // Keep text nodes that hold only blanks (signed documents depend on them).
  bool keepBlanks = true;
  // Base URL or path that relative references are taken against; empty: none.
  std::string baseUrl;
  // Keep comments as nodes of the tree. A reply read only for its elements leaves them out: a
  // comment then passes through the parser without being gathered into a buffer and copied into a
  // node, so a reply padded with a large comment is not held twice more while it is read.
  bool keepComments = true;
};

struct SaveOptions {
  // Write the XML declaration. Unset: only when the parsed text had one.
  std::optional<bool> declaration;
  // Indent the output (changes text content: never for documents that are signed).
  bool format = false;
  // Counted first and written into one allocation of its size: a document of many MB is written
  // once more in time, not held in a text grown by doubling.
  bool exactSize = false;
};

class Document {
 public:
  // A new document without content.
  Document();
  // Takes ownership of a libxml2 document.
  explicit Document(_xmlDoc* adopt);
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  // Parses a text; throws XmlError with the reason, the line's text and the position.
  static Document parse(std::string_view text, const ParseOptions& options = {});
  // The same, the parser reading the text in pieces: neither a copy of the whole text nor a
  // decoded one is made beside the tree (a large reply costs its tree, or, refused, nothing).
  static Document parseInPieces(std::string_view text, const ParseOptions& options = {});
  // Reads and parses a file (its bytes decoded as its declaration says); relative references
  // are taken against the file's folder. Throws XmlError.
  static Document parseFile(const std::filesystem::path& file, ParseOptions options = {});
  // True when the text parses.
  static bool isWellFormed(std::string_view text);

  _xmlDoc* get() const { return doc_; }
  // The document node (parent of the root element and of any prolog).
  Node documentNode() const;
  // The document element, or a null node.
  Node root() const;
  // Replaces the document element; returns it.
  Node setRoot(Node element);
  Node createRoot(std::string_view qualifiedName, std::string_view nsUri = {});
  bool hadDeclaration() const { return hadDeclaration_; }

  std::string toString(const SaveOptions& options = {}) const;
  // A deep copy.
  Document clone() const;

 private:
  // `omitir`: the elements whose subtrees are not built (see parseLeavingOut).
  static Document parseText(std::string_view text, const ParseOptions& options, bool inPieces,
                            const std::vector<std::size_t>* omitir = nullptr);
  friend Document parseLeavingOut(std::string_view text, const ParseOptions& options,
                                  const std::vector<std::size_t>& elements);

  _xmlDoc* doc_ = nullptr;
  bool hadDeclaration_ = false;
};

// Canonical XML of a document or of one subtree (with the namespaces in scope at it, as the
// canonicalisation methods define).
enum class C14NMethod { Inclusive10, Exclusive10, Inclusive11 };
std::string canonicalize(const Document& doc, Node subtree = {}, C14NMethod method = C14NMethod::Inclusive10,
                         bool withComments = false, const std::vector<std::string>& inclusivePrefixes = {});

// The local name of a text's root element, once the whole text has been read as well-formed XML
// (decoded as Document::parse decodes it). Nothing is built: the text is read as a stream, so memory
// stays small whatever its size. Raises XmlError with the parser's reason for a text that is not
// well-formed XML, an empty one included.
std::string wellFormedRoot(std::string_view text);

// Appends to `out` the text libxml2's writer makes of a document (asDocument) or of a node where it
// stands, in UTF-8, with the writer's xmlSaveOption flags: written straight into `out` as the
// writer produces it, which grows geometrically, instead of into a buffer resized at every write
// and then copied.
void appendSaved(std::string& out, _xmlNode* node, bool asDocument, int saveOptions);

// Text escaped for element content or attribute values: & < > " and ' become entities.
std::string escapeText(std::string_view text);

}  // namespace fb::xml
