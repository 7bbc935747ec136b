// Text-level handling of SOAP replies: the result element's inner markup taken as written
// (escapes and CDATA kept), faults, and the text encodings of requests and replies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fb::platform {

// The raw inner markup of the first element with that local name (any prefix); nullopt when the
// text has no such element. A self-closing element gives the empty text.
std::optional<std::string> extractElementInner(std::string_view text, std::string_view localName);
// The same, as a view into the text (no copy).
std::optional<std::string_view> findElementInner(std::string_view text, std::string_view localName);

struct SoapFaultInfo {
  bool present = false;
  std::string message;  // faultstring (SOAP 1.1) or Reason/Text (SOAP 1.2), entities decoded
  std::string code;     // faultcode or Code/Value
};

// Looks for a Fault element (any prefix) in the text.
SoapFaultInfo findSoapFault(std::string_view text);

// The reply as UTF-8: the charset of the content type when it names Latin-1 or Windows-1252;
// otherwise UTF-8 when valid, else Windows-1252. A UTF-8 byte-order mark is dropped.
std::string decodeReplyText(std::string_view body, std::string_view contentType);
// The same, taking the body: a UTF-8 body is returned as it is, without a copy.
std::string decodeReplyText(std::string&& body, std::string_view contentType);

// The request text (UTF-8) in the caller's text encoding: "ISO-8859-1", "Latin1", "Windows-1252"
// and the like give Windows-1252 bytes; empty or any UTF-8 name keep UTF-8.
std::string encodeRequestText(std::string_view utf8, std::string_view encoding);
bool isSingleByteEncoding(std::string_view encoding);

// Why a service's result (the inner markup of its result element) holds no XML document, as a
// short Portuguese reason; empty when it holds one, written directly, in a CDATA section or
// escaped once, and nests no deeper than kProfundidadeMaximaResposta. The document is read as a
// stream, never built.
std::string whyNotXmlResult(std::string_view result);

// Elements nested inside one another that a service's message may have, at most.
inline constexpr int kProfundidadeMaximaResposta = 64;

// Why a service's reply, or what its envelope or wrapper carries (the result element's inner
// markup, a JSON member), is no message of the service, as a short Portuguese reason; empty when
// it may be one. Refused: nothing at all, or markup (written directly, in a CDATA section or
// escaped once) that is an HTML page, that never closes its first element (a reply cut short) or
// that nests elements deeper than kProfundidadeMaximaResposta; a SOAP envelope, whole, when what
// its Body carries (followed down through elements that stand alone in their parent) is nothing
// or is refused by these rules. Any other text (plain text, JSON,
// markup that is not well-formed but complete) is left to the caller: some services answer in
// plain text, and some replies need repairs the caller makes. The text is scanned once, in
// place: nothing is built and nothing is copied.
std::string whyNotServiceMessage(std::string_view content);

// How a reply that is no message of the service is refused: "a resposta não é uma resposta do
// serviço: <reason> (\"<the reply's first characters>\")".
std::string notServiceReply(std::string_view reason, std::string_view reply);

// The first characters of a reply as a log may show them: control characters and bytes of no
// text replaced by "?", at most `max` characters, "…" when cut.
std::string replyExcerpt(std::string_view text, std::size_t max = 80);

// "&lt;" "&gt;" "&amp;" "&quot;" "&apos;" and numeric references turned into characters.
std::string decodeXmlEntities(std::string_view text);

// Why a service's reply may not be taken: it holds more than one protocol (an element of the local
// name `protocol`, such as "protNFe") for the same access key (the text of its element
// `keyElement`, such as "chNFe"), or a protocol without that key (none, or an empty one) in a
// well-formed text. Whichever of them is the service's, the reply says two things of one document,
// or something of a document it does not name, and none of its protocols can be trusted. A short
// Portuguese reason naming the key and the count, or the keyless protocol's place among the
// reply's; empty when every protocol has a key of its own. The reply is read as a stream, never
// built, decoded as a parse decodes it; a well-formed reply whose stream stops early (on a
// reference to an entity its document type declares) is refused too, as its protocols are not
// all read. A reply that is not well-formed is left to its reader.
std::string whyRepeatedProtocols(std::string_view reply, std::string_view protocol, std::string_view keyElement);

// Raises EKarstError (Comunicacao) with the reason of whyRepeatedProtocols, when there is one: such
// a reply is no answer of the service, as a reply that is no XML is not.
void refuseRepeatedProtocols(std::string_view reply, std::string_view protocol, std::string_view keyElement);

}  // namespace fb::platform
