// The service descriptions (WSDL 1.1) municipal NFS-e systems published, as a city of the
// stand-in and the tests check the SOAP body of a request against them: the operation the body
// element calls, and everything inside it by the schemas the description embeds.
//
// Document style: each part of the operation's input is a global element of the embedded schemas,
// and the body's children are those elements, validated by them: a local element is qualified
// only where its schema says so (elementFormDefault, form=), a reference takes the namespace of
// the element it names, a part typed xsd:string carries text only (escaped or CDATA), an element
// the schema does not declare is refused, a required one missing too. RPC style: the body element
// is the operation's name in the namespace of its soap:body, holding one unqualified accessor per
// part, in order, each validated by the part's type. A schema that the description imports by a
// web address is read from the local copy the catalog of the repairs folder maps it to
// (PublishedSchemas); one that was never published leaves the content of its elements unchecked
// (said in the verdict's notes), never the operation element itself. So does a wildcard that
// demands a declaration (processContents strict, as .NET describes an XmlNode parameter) for an
// element of a namespace none of the description's schemas declares: the element is taken, its
// content unchecked, the count and order of what the wildcard stands in still checked.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/xml/SchemaCache.h"
#include "common/xml/XmlDocument.h"

namespace authsim {

struct ServiceOperation {
  std::string key;     // "<service>/<operation>" (a binding no service names goes by its own name)
  std::string action;  // the soapAction
  bool soap12 = false;
  bool rpc = false;
  // The body element a request carries: document style, the first part's element; RPC, the
  // operation in its soap:body namespace.
  std::string element, ns;
  struct Part {
    std::string name;
    std::string elementNs, element;  // document style
    std::string typeNs, type;        // RPC style
  };
  std::vector<Part> parts;
};

class PublishedService {
 public:
  // The description in the file (cached for the process while the file is unchanged). Throws
  // XmlError for a file that does not parse; a schema of it that does not compile is kept as
  // that description's fault and reported by every check.
  static std::shared_ptr<const PublishedService> load(const std::filesystem::path& wsdl);

  const std::filesystem::path& file() const { return file_; }
  const std::vector<ServiceOperation>& operations() const { return operations_; }

  // Every fault of the body element against the operation (empty when the city reads it), and
  // in `notes` what could not be checked for want of a published schema.
  std::vector<std::string> bodyErrors(const ServiceOperation& op, const fb::xml::Node& bodyElement,
                                      std::vector<std::string>* notes = nullptr) const;

  explicit PublishedService(const std::filesystem::path& wsdl);

 private:
  std::vector<std::string> validate(const fb::xml::Document& doc, const std::string& what,
                                    std::vector<std::string>* notes) const;

  std::filesystem::path file_;
  std::vector<ServiceOperation> operations_;
  std::shared_ptr<const fb::xml::Schema> schema_;
  std::string schemaFault_;  // why the embedded schemas do not compile
  std::set<std::string> namespaces_;  // the target namespaces of the embedded schemas
};

// What a request's SOAP envelope is, judged against the descriptions of a city.
struct EnvelopeVerdict {
  bool soap = false;       // the text is a SOAP envelope with a body element
  std::string element, elementNs;  // the body element's local name and namespace
  std::string operation;   // the operation called ("<file name>: <service>/<operation>"); empty: none
  std::string operationKey;  // "<service>/<operation>"
  std::vector<std::string> errors;
  // No operation of the descriptions has the body element in its namespace (`undescribed` or
  // published in another namespace only), as opposed to an operation whose parts were sent wrong.
  bool noOperation = false;
  // No description has an operation of the body element's local name, in any namespace: what the
  // city published leaves that request undescribed (a cancellation whose description was never
  // published), as opposed to an operation sent wrong.
  bool undescribed = false;
  std::vector<std::string> notes;
  // The XML texts the body's text parts carry (a message, its header), parsed; a text that is no
  // XML is left out. Those of a part named as a header (its name holds "cabec", any case:
  // nfseCabecMsg, Nfsecabecmsg) are the headers.
  std::vector<fb::xml::Document> carried;
  std::vector<fb::xml::Document> headers;
};

// Judges the envelope (a request's text) and its SOAPAction against the descriptions: the body
// element must be the element of an operation of one of them, the action that operation's (for
// SOAP 1.1; a SOAP 1.2 request's action is compared when given), and the body valid for it. Where
// several operations share the element, the one of the same action is judged, and the request
// passes when any of them takes it whole.
EnvelopeVerdict checkEnvelope(const std::vector<std::shared_ptr<const PublishedService>>& services,
                              const std::string& envelope, const std::string& action);

// The descriptions among a list of published paths (relative to the schema folder): its ".wsdl"
// files, as given (a folder of schemas names none: a description is named where the city's
// requests are meant to follow it); entries "Root:path" are passed over. Each is read from
// PublishedSchemas::file, a repaired copy where the published one does not compile.
std::vector<std::string> descriptionFiles(const std::vector<std::string>& paths);

}  // namespace authsim
