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

// An element's XML text without the declaration of `nsUri` as default namespace on its first tag:
// to be put inside an element of that namespace built around it.
std::string xmlWithoutDefaultNamespace(Node element, std::string_view nsUri);

}  // namespace fb::xml
