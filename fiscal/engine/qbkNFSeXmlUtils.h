// The XML wrapper of the fiscal components: one document (TqbkCustomXML), XPath queries with a
// current node and node list (TqbkXPath), XSD validation that reports every error
// (TqbkSchemaValidator), and the text routines the NFS-e providers use on XML texts.
//
// Documents never resolve external references or fetch anything; texts are UTF-8. Schemas come
// from the process-wide schema cache, so a validator costs nothing to create once its schema was
// compiled, and a schema file changed on disk is compiled again. Relative references resolve
// against the schema folder without changing the process's current folder.
#pragma once

#include "common/xml/SchemaCache.h"
#include "common/xml/XPath.h"
#include "common/xml/XmlDocument.h"

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fb::engine {

// The run time's plain exception, raised where the components raise no class of their own.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TqbkCustomXML {
 public:
  TqbkCustomXML();
  // Adopts an existing document.
  explicit TqbkCustomXML(fb::xml::Document document);
  virtual ~TqbkCustomXML();
  TqbkCustomXML(const TqbkCustomXML&) = delete;
  TqbkCustomXML& operator=(const TqbkCustomXML&) = delete;

  // Always empty: no operation sets a file name.
  virtual std::string GetFileName() const;
  // The document as text (no XML declaration unless the loaded text had one).
  virtual std::string GetXML() const;
  // The same text counted first and held in one allocation of its size (a document of many MB).
  std::string GetXMLNoTamanho() const;
  // Parses a text into the document. A text that does not parse raises Exception
  // "could not load xml <reason> [<text of the line in error>]" and leaves the document empty.
  virtual void LoadXML(std::string_view text);
  // Binds XPath prefixes: a blank-separated list such as xmlns:xsd='http://...' xmlns:p="...".
  virtual void SetSelectionNamespaces(std::string_view declarations);
  const std::string& GetSelectionNamespaces() const { return selectionNamespaces_; }

  fb::xml::Document& Document() { return doc_; }
  const fb::xml::Document& Document() const { return doc_; }
  // The XPath context of the current document with the selection namespaces bound.
  fb::xml::XPath& XPathContext() const;

 protected:
  void replaceDocument(fb::xml::Document doc);
  void loadText(std::string_view text, const fb::xml::ParseOptions& options);

 private:
  fb::xml::Document doc_;
  std::string selectionNamespaces_;
  mutable std::unique_ptr<fb::xml::XPath> xpath_;
};

class TqbkXPath : public TqbkCustomXML {
 public:
  TqbkXPath() = default;
  explicit TqbkXPath(fb::xml::Document document) : TqbkCustomXML(std::move(document)) {}

  void LoadXML(std::string_view text) override;

  // The result of the last single-node query (a null node when it found nothing).
  virtual fb::xml::Node GetNode() const { return node_; }
  virtual const fb::xml::NodeList& GetNodeList() const { return nodeList_; }
  virtual void SetNode(fb::xml::Node node) { node_ = node; }
  // The last child of the document node: the document element after any prolog.
  virtual fb::xml::Node GetRootNode() const;
  virtual void SetNodeList(fb::xml::NodeList list) { nodeList_ = std::move(list); }
  // Queries from the document node; true when something was found.
  virtual bool SelectNode(std::string_view xpath);
  virtual bool SelectNodes(std::string_view xpath);

  // With this on, queries of the forms "(E)[n]…" and "E[n]…" (n a number, E a path from the root
  // whose last step is a child step, "…" empty or a path from there) take the nodes of E from a
  // list made at E's first query, instead of walking the whole document again: a loop over the
  // n-th items of a reply then costs what each item does. Only for a document nobody changes
  // while it is on; loading a document forgets the lists.
  void SetIndexedSelections(bool on);

 private:
  // The nodes of one E: all of them in document order, and by their position among the siblings
  // E selects (the first such node in document order, and how many parents have one).
  struct Indice {
    fb::xml::NodeList todos;
    std::vector<fb::xml::Node> primeiroNaPosicao;
    std::vector<int> paisNaPosicao;
  };
  // The node "E[n]" or "(E)[n]" stands for; false when the query is of neither form or its node
  // is not one (then the caller evaluates the whole query).
  bool noIndexado(std::string_view xpath, fb::xml::Node& no, std::string& resto);
  const Indice& indice(const std::string& e);

  fb::xml::Node node_;
  fb::xml::NodeList nodeList_;
  bool indexar_ = false;
  std::map<std::string, Indice, std::less<>> indices_;
};

class TqbkSchemaValidator : public TqbkCustomXML {
 public:
  TqbkSchemaValidator() = default;
  // CreateWithDocument: validates an existing document.
  explicit TqbkSchemaValidator(fb::xml::Document document) : TqbkCustomXML(std::move(document)) {}

  // Loads the text with its relative references taken against the schema folder.
  void LoadXML(std::string_view text) override;

  virtual std::string GetSchemaFolder() const { return schemaFolder_; }
  // Chooses the compiled schema for the next validation (the schemas added so far).
  virtual void AttachSchemas();
  // Stores the folder as an absolute path (a relative one is taken from the program folder);
  // a folder that does not exist raises EqbkException
  // "Invalid Schema Folder <folder>. Directory doesn´t exist." and keeps the stored one.
  virtual void SetSchemaFolder(std::string_view folder);
  // Validates the document; every error, in document order.
  virtual std::vector<fb::xml::ValidationError> GetParseErrors();
  // Adds an XSD for a namespace. A relative path is taken from the schema folder when one is
  // set, else from the program folder. An XSD that cannot be read or compiled raises
  // fb::xml::XmlError with the compiler's messages.
  virtual void AddSchema(std::string_view namespaceUri, std::string_view xsdFile);
  // Validates; every reason, each followed by a line break (empty when valid).
  virtual std::string GetErrorsText();
  // Validates; appends each reason to the list.
  virtual void GetErrorList(std::vector<std::string>& list);
  // Same, taking no list (for callers that only test validity).
  bool IsValid();

 private:
  std::string schemaFolder_;
  std::vector<std::pair<std::string, std::filesystem::path>> schemas_;
  std::shared_ptr<const fb::xml::Schema> attached_;
};

// ---- text routines

// The lines of a text split at CR LF, CR or LF; a final line break opens no further line.
std::vector<std::string> SplitLines(std::string_view text);

// True when the text parses as XML.
bool IsValidXml(std::string_view text);
// "<br>", "<br/>" and "<br />" become line feeds; with brOnly, "<br>" alone does.
void ReplaceBrTags(std::string& text, bool brOnly = false);
// Every line trimmed (blanks and control characters); a non-empty line that does not start with
// "<" gets one blank in front; each line followed by CR LF.
std::string TrimXmlLines(std::string_view text);
// TrimXmlLines, then every line feed, carriage return and tab removed.
std::string CompactXml(std::string_view text);
// CompactXml, a line break between elements, ReplaceBrTags, and, when the result is well formed,
// the text as the document serialises it. brOnly as in ReplaceBrTags.
std::string NormalizeXml(std::string_view text, bool brOnly = false);
// NormalizeXml of a text the caller gives up (`compacted`: CompactXml was applied to it already),
// each step's text let go as the next is made.
std::string NormalizeOwnedXml(std::string text, bool brOnly = false, bool compacted = false);
// Validates xml against schemasFolder/providerFolder/xsdFileName for the namespace, with that
// folder as the schema folder. errorText receives every reason, one per line. When there is an
// error, raises EqbkException "O arquivo contém 1 ou mais erros na validação de esquema:\r\n<first>".
void ValidateSchema(std::string_view xml, std::string_view namespaceUri, std::string_view schemasFolder,
                    std::string_view providerFolder, std::string_view xsdFileName, std::string& errorText);
// Every "<![CDATA[" and "]]>" removed, without regard to case.
std::string RemoveCData(std::string_view text);
// Every "/", "-" and "." removed.
std::string RemoveMaskChars(std::string_view text);
// Occurrences of pattern in text (case-sensitive); 0 when either is empty.
int CountOccurrences(std::string_view pattern, std::string_view text);
// Whether the text holds an empty element of the name (case-sensitive, no attributes), written
// "<n></n>" or "<n/>": callers' XML and the TX2 generation write one form or the other.
bool HasEmptyElement(std::string_view text, std::string_view name);
// The text with the first empty element of the name (either form) holding value, written as it
// is; unchanged when there is none.
std::string FillFirstEmptyElement(std::string_view text, std::string_view name, std::string_view value);

}  // namespace fb::engine
