// What every family of the stand-in's services shares: the message as received, the checks the
// authorities make (schema, signature, certificate holder, access key), the pieces of the answers
// (texts, time stamps, protocol numbers, envelopes) and the refresh archives. Defined in
// AuthoritySim.cpp beside the dispatch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "common/xml/XmlDocument.h"
#include "tools/authority-sim/Scenarios.h"
#include "tools/authority-sim/TlsHttpServer.h"

namespace authsim {

class SimStore;

inline constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* kVerAplic = "AUTHSIM_1.0";
inline constexpr const char* kUfs[] = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO", "MA", "MT", "MS", "MG", "PA",
                                       "PB", "PR", "PE", "PI", "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};

// One request's message, taken out of its SOAP envelope and wrappers.
struct SimMessage {
  std::string root;
  std::string xml;          // the message alone, with the namespaces it uses
  fb::xml::Document doc;    // parsed from xml
  std::string action;
  std::string transmissor;  // CNPJ or CPF of the sender's (client) certificate
};

// How a service is named in scenarios and logs, and the result element its answer goes in.
struct FamilyService {
  std::string name;
  std::string wrapper;
  std::string wrapperNs;
};

std::string esc(const std::string& s);
std::string el(const std::string& name, const std::string& v);
// Now in Brasília time, as the authorities write their time stamps.
std::string agora();
// The usual reason of a status: the family's own text when it has one, else the text the
// families share.
std::string motivoDe(const std::map<std::string, std::string>& own, const std::string& cStat);
bool isDigits(const std::string& s, std::size_t n);
bool keyDigitOk(const std::string& key);
// Text of the element at a path of local names below a node (empty when missing).
std::string at(fb::xml::Node n, std::initializer_list<const char*> path);
std::vector<fb::xml::Node> children(fb::xml::Node n, const char* name);
fb::xml::Node findDescendant(fb::xml::Node n, const std::string& name);
// The document number inside an access key, without leading zeros; empty for a text that is not
// a key.
std::string numeroDaChave(const std::string& key);
std::string pad(long long v, std::size_t width);
// A state code of two digits, else "35"; a tpAmb, else "2" (what an answer states when the
// request left it out).
inline std::string ufOu35(const std::string& cUF) { return cUF.size() == 2 ? cUF : "35"; }
inline std::string ambiente(const std::string& tpAmb) { return tpAmb.empty() ? "2" : tpAmb; }
// The scenarios may name a document by its access key and number, and by the issuer's CNPJ
// inside the key (the first key's, when none is set yet); a text that is not a key is skipped.
void addKey(ScenarioQuery& q, const std::string& key);
// The access key composed of the fields of a document's ide group and its issuer's document
// (a CPF with three zeros before it): cUF, year and month of dhEmi, the issuer, mod, serie,
// the number element, tpEmis, the code element and cDV.
std::string composedKey(fb::xml::Node ide, const std::string& issuer, const char* numberElement, const char* codeElement);

// True when an issue time ("yyyy-mm-ddThh:mm:ss±hh:mm") lies later than the moment it is
// received, beyond five minutes of clock difference, as the authorities refuse it (a text
// without a readable time is left to the schema).
bool emitidoNoFuturo(const std::string& dhEmi);

// The outcome of the signature checks of one signed element.
struct SigOutcome {
  std::string cStat;      // empty when the signature is sound; 297 or 298 otherwise
  std::string documento;  // CNPJ or CPF of the signing certificate
  std::string digest;
};
SigOutcome checkSignature(const std::string& signedXml, const std::string& id);
// The certificate belongs to the issuer: same CNPJ base (8 digits), or the same CPF.
bool sameHolder(const std::string& certDoc, const std::string& doc);

// Schema validation against a file of an official package (the folder holding the package's
// schemas); the first error, or empty.
std::string schemaError(const std::filesystem::path& package, const std::string& xsd, const fb::xml::Document& doc);
// The same for one element on its own (a part that the main schema leaves open), the error
// preceded by the element's name.
std::string partSchemaError(const std::filesystem::path& package, fb::xml::Node part, const std::string& xsd);
// A new 15-digit protocol number of the state (or of the national environment).
std::string nProtFor(SimStore& store, const std::string& cUF);

std::string gunzip(const std::string& data);
struct ZipEntry {
  std::string name;
  std::string content;
  unsigned mode = 0100644;  // Unix mode kept in the entry's external attributes
  std::uint64_t zeros = 0;  // content made of this many zero bytes instead (large entries)
};
// An archive of several entries, written as given: names are not checked (the NFS-e file
// server's fixtures need names that climb out, absolute names and links).
void writeZipEntries(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries);
void writeZip(const std::filesystem::path& archive, const std::string& entryName, const std::string& content);
HttpResponse soapFault(const std::string& text);

}  // namespace authsim
