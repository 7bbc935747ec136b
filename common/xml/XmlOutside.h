// Documents that come from outside (another system's files, an ERP's texts) as this system reads
// them.
//
// Document::parse reads a text as UTF-8 whatever its declaration says, unless the text is no valid
// UTF-8 and its declaration names another encoding: such bytes (a document handed over as it
// came, "ISO-8859-1" and the like) are decoded as declared. A parse error quotes at most about
// 120 bytes of the line around its position, however long the line.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/xml/XmlDocument.h"

namespace fb::xml {

// A document from outside as UTF-8 text: bytes that are no UTF-8 under an XML declaration naming
// another encoding are decoded as declared, and the declaration then names UTF-8; any other text
// comes back as it is (without a byte-order mark).
std::string toUtf8(std::string_view text);

// Leaves only elements, attributes and text: comments and processing instructions go, CDATA
// sections become the text they hold (a value written by another system prints as its text).
void keepTextOnly(Document& doc);

// Documents from outside joined in one text (files put one after another, each with its XML
// declaration, in whatever case) as one document under an element "root": the text decoded as
// toUtf8 does, every declaration dropped, only text kept (keepTextOnly). Throws XmlError when the
// text does not parse.
Document parseJoined(std::string_view text);

// The elements of this local name (any namespace) below `node`, in document order; the inside of
// an element found is not searched.
std::vector<Node> elementsNamed(Node node, std::string_view localName);

// The trimmed text of the element reached from `node` through child elements of these local names
// (empty when one of them is missing).
std::string childText(Node node, std::initializer_list<std::string_view> path);
// The only child element of `node` of this local name, whatever its prefix; null when it has none
// or more than one (a field written twice cannot be told for the element's own).
Node onlyChild(Node node, std::string_view localName);
// An element's own text, trimmed: its text and CDATA children, not the text of elements inside it;
// a comment is no text. Empty for a null node.
std::string ownText(Node node);
// A reply's own field: the own text of the element reached from the root of the text, parsed with
// its comments left out, through child elements of these local names, each the only one of its
// name where it stands; so a comment, the text of a CDATA section, an element of that name
// elsewhere or a field written twice is no such field ({"infEvento", "cStat"} is an event
// answer's own status). Empty when the text does not parse.
std::string rootField(std::string_view text, std::initializer_list<std::string_view> path);

// A protocol a reply carries as its own: a child of the reply's root (of the first element of the
// body, for a reply that is a whole SOAP envelope) of the local name asked for. `xml` is its text
// as the reply has it, with the declarations of the prefixes its elements use that the reply made
// on the elements around it written on its first tag, so that it stands on its own (a reply
// without prefixes gives its bytes unchanged); `fields` the trimmed texts of its infProt's own
// child elements of the names asked for (empty for one it lacks).
struct ReplyProtocol {
  std::string xml;
  std::vector<std::string> fields;
};
// The protocols of the local name `element` a reply carries as its own, in document order: a
// comment, the text of a CDATA section or an element of that name at another level is none. None
// when the text is not well-formed.
std::vector<ReplyProtocol> replyProtocols(std::string_view text, std::string_view element,
                                          const std::vector<std::string>& fields);
// The reply's own protocol of a document: the only one of replyProtocols whose infProt's `keyField`
// is `key` (its text as ReplyProtocol::xml); empty when none or more than one is.
std::string protocolOfKey(std::string_view text, std::string_view element, std::string_view keyField,
                          std::string_view key);

// For each element of the local name `element` (any namespace) in a text, in document order, the
// trimmed text of the first element of each local name of `fields` inside it (empty for a name it
// has none of; the text cut at 1,024 characters). An element of that name inside another one is
// an element of its own, and the fields inside it are its own. The text is read as a stream, as
// wellFormedRoot reads it: nothing is built, whatever the text's size; it is decoded as
// Document::parse decodes it. A text that is not well-formed gives the elements read before its
// error, and `stoppedBy` (when given) the error that stopped the reading; it is left empty for a
// text read to its end.
std::vector<std::vector<std::string>> fieldsOfElements(std::string_view text, std::string_view element,
                                                       const std::vector<std::string>& fields,
                                                       std::string* stoppedBy = nullptr);

// A text read as a stream of its elements, nothing built: for a reply of many MB of which a reader
// needs only some elements, read again on their own where they stand (see readStream).
class StreamReader {
 public:
  struct Attribute {
    std::string_view localName, value;  // the value with its references resolved
  };
  struct Namespace {
    std::string_view prefix, uri;  // the prefix empty for the default namespace
  };
  virtual ~StreamReader() = default;
  // An element whose "<" is at byte `start` of the text; `declared` are the namespace declarations
  // written on it.
  virtual void startElement(std::string_view localName, std::size_t start, const std::vector<Attribute>& attributes,
                            const std::vector<Namespace>& declared) = 0;
  // The end of the element last begun and not yet ended; its text ends before byte `end` (after its
  // end tag, or its "/>").
  virtual void endElement(std::size_t end) = 0;
  // Its character data, text and CDATA alike, in pieces (comments are no character data).
  virtual void characters(std::string_view text) = 0;
  // Ends the reading at the next event: readStream then gives false.
  void stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }

 private:
  bool stopped_ = false;
};

// Reads a UTF-8 text (whatever its declaration says) to its end as Document::parse would, calling
// the reader; byte positions are those of `text`. True when the text is well-formed and the reader
// did not stop. Every text with a document type declaration gives false (the reader is for texts
// without one), and so does one whose elements nest deeper than a parse allows; a comment passes
// without being gathered.
bool readStream(std::string_view text, StreamReader& reader);

// The tree Document::parse makes of the text less the subtrees of the elements given, by their
// positions in document order counting every element from 0 (as a StreamReader sees them begin):
// the same nodes a parse leaves after those elements are unlinked, save that the texts beside one
// left out are one text node (written out, the same text).
Document parseLeavingOut(std::string_view text, const ParseOptions& options, const std::vector<std::size_t>& elements);

// An element's XML text without the declaration of `nsUri` as default namespace on its first tag:
// to be put inside an element of that namespace built around it.
std::string xmlWithoutDefaultNamespace(Node element, std::string_view nsUri);

}  // namespace fb::xml
