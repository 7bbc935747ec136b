// The schemas municipal NFS-e systems published (the schema folder's "nfse-provedores/", and the
// national packages under "nfse/"), as a city of the stand-in and the tests check a message
// against them.
//
// A schema is named by its path relative to the schema folder ("nfse-provedores/GINFES/publicado/
// servico_enviar_lote_rps_envio_v03.xsd"), a folder by the same kind of path. A published file
// that does not compile as published has a repaired copy under the same relative path in the
// repairs folder (tools/authority-sim/nfse/publicados/, each repair said in its LEIAME.txt): the
// copy is what is compiled, the published folder is never written. A published file that imports
// another by its web address compiles offline through the catalog of the repairs folder
// (catalogo.xml, an XML catalog whose "uri" entries map each address to a path relative to the
// schema folder): the address is read from that local file, and never fetched.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/xml/XmlDocument.h"

namespace authsim {

// The stand-in's repaired copies of published schemas, in its NFS-e data folder.
// The catalog of web addresses in the repairs folder.
inline constexpr const char* kPublishedCatalog = "catalogo.xml";

inline std::filesystem::path publishedRepairsDir(const std::filesystem::path& nfseDataDir) {
  return nfseDataDir / "publicados";
}

class PublishedSchemas {
 public:
  // Maps the web addresses of the repairs folder's catalog to their local files.
  PublishedSchemas(std::filesystem::path schemasDir, std::filesystem::path repairsDir);

  // The file a relative path names: the repaired copy when there is one, else the published
  // file (which may not exist).
  std::filesystem::path file(const std::string& relative) const;

  // Every error of the schema file (a relative path) about the document, up to `max`, each as
  // libxml2 words it; a schema that is missing or does not compile is one error naming it.
  std::vector<std::string> errors(const std::string& relative, const fb::xml::Document& doc, std::size_t max = 5) const;

  // The schema among `paths` (files or folders, relative; a folder stands for its .xsd files)
  // that declares the document's root element in the root's namespace, directly or through the
  // files it includes and imports; where several do, the one no other of them reads. A root
  // declared in another namespace only gives that file, so that the validation names the
  // namespace. Empty, with `why` set, when no file declares the root's name or several files
  // declare it alike (name the file then). An entry "Root:path" names the file for the message
  // whose root has that local name, whatever else declares it, and is passed over for others: two
  // published files of one layout that both declare the lot, one alone the cancellation.
  std::string schemaFor(const std::vector<std::string>& paths, const fb::xml::Document& doc, std::string& why) const;
  std::string schemaFor(const std::vector<std::string>& paths, const fb::xml::Document& doc, std::string& why,
                        bool& declared) const;

  // The first complaint of the schema schemaFor chooses about the document; empty when valid.
  std::string firstError(const std::vector<std::string>& paths, const fb::xml::Document& doc) const;
  // The same for a document whose root, its name in its namespace, a file of the paths declares:
  // judged by the first of the paths, each taken alone in order, that declares it. Empty when none
  // does (what nothing published describes, as the header of a city that published no header
  // schema).
  std::string firstErrorIfDeclared(const std::vector<std::string>& paths, const fb::xml::Document& doc) const;

 private:
  std::filesystem::path schemasDir_, repairsDir_;
};

// The elements of a request that carry a message of this local name: every element of the name in
// the XML text (a SOAP envelope, a bare message), also inside element texts that hold XML
// (escaped or CDATA), each returned as a document of its own with the namespace declarations in
// scope at it; an element of the name that holds one of the name in another namespace is its
// wrapper (a service's own operation), not a message, and one of the name that holds only a text
// of markup is a string part whose text holds the message. A text that is no XML gives none.
std::vector<fb::xml::Document> messagesIn(const std::string& text, const std::string& localName);

// An element standing for a message of another name (a service operation's argument typed by the
// message: its children are the message's) as that message: a document of its own whose root is
// named `root`, with the element's prefix, namespace, attributes and content, what the message's
// schema checks.
fb::xml::Document asMessage(const fb::xml::Node& element, const std::string& root);

// A message of no namespace as an operation of a service (.NET's) carries it, taken back: the
// operation element is the message's root in the service's namespace; each child of it in that
// namespace that holds one element of another namespace only is a parameter read as an XML node,
// and stands for that element (the lot as signed, its signature); any other element of that
// namespace (a typed query) is the message's element of the same name, in no namespace.
fb::xml::Document unwrappedMessage(const fb::xml::Node& operation);

}  // namespace authsim
