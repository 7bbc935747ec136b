/*
 * Decides which published XSD describes an XML message and validates the message against it, and
 * recovers messages from SOAP envelopes and service operations. The choice works on a light scan
 * of the top-level declarations and the files they read, without compiling anything; only the
 * chosen file is then compiled, through the schema cache. The constructor registers the catalog's
 * web addresses first, since compilation needs them to resolve imports offline. Schema names
 * become paths through one lookup that refuses paths leaving the folder and prefers a repaired
 * copy. Problems come back as Portuguese text, an empty string meaning no complaint.
 */
#include "tools/authority-sim/PublishedSchemas.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "common/Paths.h"
#include "common/Text.h"
#include "common/xml/SchemaCache.h"

namespace authsim {

namespace fs = std::filesystem;
using fb::xml::Node;

namespace {

constexpr const char* kXmlSchemaNs = "http://www.w3.org/2001/XMLSchema";

// A relative path that stays inside the folder it is taken against.
bool insideRelative(const std::string& relative) {
  const fs::path p(relative);
  if (relative.empty() || p.is_absolute()) return false;
  // Whole path components are compared, so "a/../b.xsd" is refused while "v1..2/b.xsd" passes.
  return std::none_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
}

// What one schema document declares at its top level, and the local files it reads.
struct SchemaDoc {
  std::string targetNamespace;
  std::vector<std::string> elements;
  std::vector<std::pair<fs::path, bool>> reads;  // the file, and whether it is included (same namespace)
};

// Looks one level deep only; schemaFor follows the reads from file to file. A document whose root
// is not an XML Schema "schema" element yields an empty result, the same as a schema that declares
// nothing.
SchemaDoc scan(const fs::path& file) {
  SchemaDoc d;
  fb::xml::Document doc = fb::xml::ParsedFileCache::instance().get(file);
  Node root = doc.root();
  if (!root || !root.matches("schema", kXmlSchemaNs)) return d;
  d.targetNamespace = root.attribute("targetNamespace").value_or("");
  for (Node n : root.childElements()) {
    if (n.namespaceUri() != kXmlSchemaNs) continue;
    const std::string kind = n.localName();
    if (kind == "element") {
      if (auto name = n.attribute("name")) d.elements.push_back(*name);
    } else if (kind == "include" || kind == "import" || kind == "redefine") {
      const std::string loc = n.attribute("schemaLocation").value_or("");
      // Only local files named by a path going down from this file's folder are followed. What any
      // other location declares does not count when schemaFor chooses a file.
      if (loc.empty() || loc.find("://") != std::string::npos || !insideRelative(loc)) continue;
      // One canonical spelling per file: these paths are keys of the scan cache and of the visited
      // sets, and are compared with the canonical candidate paths later.
      const fs::path target = fs::weakly_canonical(file.parent_path() / loc);
      if (fs::exists(target)) d.reads.emplace_back(target, kind != "import");
    }
  }
  return d;
}

}  // namespace

PublishedSchemas::PublishedSchemas(fs::path schemasDir, fs::path repairsDir)
    : schemasDir_(std::move(schemasDir)), repairsDir_(std::move(repairsDir)) {
  const fs::path catalog = repairsDir_.empty() ? fs::path() : repairsDir_ / kPublishedCatalog;
  std::error_code ec;
  if (catalog.empty() || !fs::is_regular_file(catalog, ec)) return;
  const fb::xml::Document doc = fb::xml::ParsedFileCache::instance().get(catalog);
  for (Node n : doc.root().childElements()) {
    if (n.localName() != "uri") continue;
    const std::string address = n.attribute("name").value_or("");
    // Resolved by the same lookup as any schema, so an import by web address also gets the
    // repaired copy when there is one. An entry without an address, or whose path is refused, is
    // skipped.
    const fs::path local = file(n.attribute("uri").value_or(""));
    if (!address.empty() && !local.empty()) fb::xml::mapWebAddress(address, local);
  }
}

// An empty result means the name was refused. A file that is merely missing still gives a path,
// under the published folder, so callers must test for existence themselves.
fs::path PublishedSchemas::file(const std::string& relative) const {
  if (!insideRelative(relative)) return {};
  if (!repairsDir_.empty() && fs::is_regular_file(repairsDir_ / relative)) return repairsDir_ / relative;
  return schemasDir_ / relative;
}

std::vector<std::string> PublishedSchemas::errors(const std::string& relative, const fb::xml::Document& doc,
                                                  std::size_t max) const {
  const fs::path xsd = file(relative);
  if (xsd.empty()) return {"Caminho de esquema inválido: " + relative};
  std::vector<std::string> out;
  try {
    for (const auto& e : fb::xml::SchemaCache::instance().get(xsd)->validate(doc)) {
      // Tested before adding, so a max of 1 stops at the second error with one kept, and a max of
      // 0 gives none.
      if (out.size() == max) break;
      out.push_back(e.message);
    }
  } catch (const fb::xml::XmlError& e) {
    out.push_back("Esquema " + relative + ": " + e.reason());
  }
  return out;
}

std::string PublishedSchemas::schemaFor(const std::vector<std::string>& paths, const fb::xml::Document& doc,
                                        std::string& why) const {
  bool declared = false;
  return schemaFor(paths, doc, why, declared);
}

std::string PublishedSchemas::schemaFor(const std::vector<std::string>& paths, const fb::xml::Document& doc,
                                        std::string& why, bool& declared) const {
  why.clear();
  declared = false;
  Node root = doc.root();
  if (!root) {
    why = "documento vazio";
    return {};
  }
  // The schema files the paths name, as relative paths, in the order given.
  std::vector<std::string> files;
  auto add = [&](const std::string& rel) {
    // A file named both directly and through its folder must count once. Listed twice, each copy
    // would find itself among the files the other reads, and both would give way.
    if (std::find(files.begin(), files.end(), rel) == files.end()) files.push_back(rel);
  };
  for (const auto& raw : paths) {
    std::string rel = fb::trim(raw);
    if (const std::size_t dois = rel.find(':'); dois != std::string::npos) {
      // "Root:path": this message's file, named by the city.
      if (fb::trim(rel.substr(0, dois)) != root.localName()) continue;
      // Set before the path is checked, so that firstErrorIfDeclared reports a bad path in an
      // entry meant for this message instead of passing on to the next one.
      declared = true;
      rel = fb::trim(rel.substr(dois + 1));
      if (!insideRelative(rel)) {
        why = "caminho de esquema inválido: " + rel;
        return {};
      }
      // Returns before any file is scanned, so the entry wins even over valid paths listed ahead
      // of it. Whether the file exists is not checked here.
      return rel;
    }
    if (!insideRelative(rel)) {
      why = "caminho de esquema inválido: " + rel;
      return {};
    }
    // The union of both folders' file names: a published file and its repaired copy share a name
    // and become one entry, which file() later resolves to the copy. The set also makes the order
    // independent of the directory listing.
    std::set<std::string> names;
    for (const fs::path& dir : {schemasDir_ / rel, repairsDir_ / rel}) {
      std::error_code ec;
      if (!fs::is_directory(dir, ec)) continue;
      for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file() && fb::iequals(e.path().extension().string(), ".xsd")) names.insert(e.path().filename().string());
    }
    // Either the path names a file, or it is a folder without schemas or does not exist. It is
    // kept as given, and the regular-file test below reports the last two as not found.
    if (names.empty()) add(rel);
    for (const auto& n : names) add((fs::path(rel) / n).generic_string());
  }

  // What each file reaches: its own declarations and those of the files it reads, an included
  // file's taken in the namespace of the file that includes it.
  std::map<fs::path, SchemaDoc> scanned;
  // Each file is scanned once per call, however many candidates read it. A failed scan is
  // remembered too, as an empty result.
  auto scanOf = [&](const fs::path& f) -> const SchemaDoc& {
    auto it = scanned.find(f);
    if (it == scanned.end()) {
      SchemaDoc d;
      try {
        d = scan(f);
      } catch (const std::exception&) {
        // A file that does not parse declares nothing; its compilation names the fault.
      }
      it = scanned.emplace(f, std::move(d)).first;
    }
    return it->second;
  };
  using Decl = std::pair<std::string, std::string>;  // namespace, local name
  std::function<void(const fs::path&, const std::string*, std::set<Decl>&, std::set<fs::path>&)> reach =
      [&](const fs::path& f, const std::string* ns, std::set<Decl>& out, std::set<fs::path>& seen) {
        // Stops cycles of files that include or import each other.
        if (!seen.insert(f).second) return;
        const SchemaDoc d = scanOf(f);
        // If A has target "urn:a" and includes B, which has none, an element "Lote" of B is
        // recorded as {urn:a, Lote}. Were B imported instead, a null namespace would be passed and
        // "Lote" would stay in no namespace.
        const std::string own = d.targetNamespace.empty() && ns ? *ns : d.targetNamespace;
        for (const auto& e : d.elements) out.insert({own, e});
        for (const auto& [target, included] : d.reads) reach(target, included ? &own : nullptr, out, seen);
      };

  // A schema that reaches the root's local name. The visited set holds the file itself as well as
  // those it reads, directly or through others.
  struct Candidate {
    std::string rel;
    std::set<fs::path> seen;
    bool exact = false, byName = false;
  };
  std::vector<Candidate> candidates;
  const Decl wanted{root.namespaceUri(), root.localName()};
  for (const auto& rel : files) {
    const fs::path f = fs::weakly_canonical(file(rel));
    // One missing file ends the whole choice, even when another path would have matched.
    if (!fs::is_regular_file(f)) {
      why = "esquema não encontrado: " + rel;
      return {};
    }
    Candidate k;
    k.rel = rel;
    std::set<Decl> decls;
    reach(f, nullptr, decls, k.seen);
    k.exact = decls.count(wanted) > 0;
    k.byName = std::any_of(decls.begin(), decls.end(), [&](const Decl& d) { return d.second == wanted.second; });
    if (k.byName) candidates.push_back(std::move(k));
  }
  // With servico.xsd including tipos.xsd and both reaching the root, servico.xsd's visited set
  // holds tipos.xsd but not the reverse, so only servico.xsd remains. The pointers stay valid
  // because the candidate list no longer grows.
  auto pick = [&](bool exact) {
    std::vector<const Candidate*> found;
    for (const auto& k : candidates)
      if (!exact || k.exact) found.push_back(&k);
    // A file that another candidate reads gives way to it.
    std::vector<const Candidate*> top;
    for (const Candidate* k : found) {
      const fs::path f = fs::weakly_canonical(file(k->rel));
      const bool read = std::any_of(found.begin(), found.end(), [&](const Candidate* o) {
        return o != k && o->seen.count(f) > 0;
      });
      if (!read) top.push_back(k);
    }
    return top;
  };
  // Settled before the choice is made: it stays true when several files declare the root and none
  // can be chosen, and false when only the local name matches.
  declared = std::any_of(candidates.begin(), candidates.end(), [](const Candidate& k) { return k.exact; });
  std::vector<const Candidate*> top = pick(true);
  if (top.size() == 1) return top.front()->rel;
  if (top.size() > 1) {
    why = "mais de um esquema declara {" + wanted.first + "}" + wanted.second + ":";
    for (const Candidate* k : top) why += " " + k->rel;
    return {};
  }
  // Declared in another namespace only: the one file that declares the name says so itself.
  top = pick(false);
  if (top.size() == 1) return top.front()->rel;
  why = "nenhum esquema publicado declara {" + wanted.first + "}" + wanted.second;
  for (const Candidate* k : top) why += (k == top.front() ? " (o nome está em " : ", ") + k->rel;
  if (!top.empty()) why += ")";
  return {};
}

std::string PublishedSchemas::firstError(const std::vector<std::string>& paths, const fb::xml::Document& doc) const {
  std::string why;
  const std::string rel = schemaFor(paths, doc, why);
  // Failing to choose a schema is itself the complaint.
  if (rel.empty()) return why;
  std::vector<std::string> errs = errors(rel, doc, 1);
  return errs.empty() ? std::string() : rel + ": " + errs.front();
}

std::string PublishedSchemas::firstErrorIfDeclared(const std::vector<std::string>& paths,
                                                   const fb::xml::Document& doc) const {
  for (const auto& p : paths) {
    std::string why;
    bool declared = false;
    // Taken alone, a path cannot be ambiguous with another one. While the root is not declared,
    // the reason is dropped, so a missing file or a match by name only is passed over silently.
    const std::string rel = schemaFor({p}, doc, why, declared);
    if (!declared) continue;
    if (rel.empty()) return why;
    std::vector<std::string> errs = errors(rel, doc, 1);
    return errs.empty() ? std::string() : rel + ": " + errs.front();
  }
  return {};
}

std::vector<fb::xml::Document> messagesIn(const std::string& text, const std::string& localName) {
  std::vector<fb::xml::Document> out;
  const std::string trimmed = fb::trim(text);
  // Most leaf texts reaching this function through the recursion are plain values; they are turned
  // away here without a parse.
  if (trimmed.empty() || trimmed[0] != '<') return out;
  fb::xml::Document doc;
  try {
    doc = fb::xml::Document::parse(trimmed);
  } catch (const fb::xml::XmlError&) {
    return out;
  }
  // An element of the name inside one of the name in another namespace: the outer one is a
  // service's own operation named like the published message it carries.
  std::function<bool(Node, const std::string&)> carrega = [&](Node n, const std::string& ns) {
    for (Node k : n.childElements())
      if ((k.localName() == localName && k.namespaceUri() != ns) || carrega(k, ns)) return true;
    return false;
  };
  std::function<void(Node)> walk = [&](Node n) {
    const std::vector<Node> kids = n.childElements();
    // An element of the name that holds only a text of markup is a string part carrying the
    // message (an RPC operation's parameter named like it): the message is in that text.
    const bool parte = kids.empty() && fb::startsWith(fb::trim(n.text()), "<");
    // With an element Gerar of "urn:s" holding a Gerar of "urn:m" at any depth, the outer one is
    // walked through and the inner one returned. A match ends the descent, so an element of the
    // same name and namespace nested in a message is not listed apart.
    if (n.localName() == localName && !carrega(n, n.namespaceUri()) && !parte) {
      out.push_back(fb::xml::Document::parse(n.xml(true)));
      return;
    }
    if (kids.empty()) {
      // The text is treated as a fresh input, so an envelope escaped inside another is opened
      // level by level.
      for (auto& d : messagesIn(n.text(), localName)) out.push_back(std::move(d));
      return;
    }
    for (Node k : kids) walk(k);
  };
  walk(doc.root());
  return out;
}

namespace {

std::string withoutNamespace(const Node& e, const std::string& ns) {
  // An element of another namespace is copied whole, and nothing below it is rewritten.
  if (e.namespaceUri() != ns) return e.xml(true);
  std::string out = "<" + e.localName();
  for (const Node& a : e.attributes()) out += " " + a.name() + "=\"" + fb::xml::escapeText(a.text()) + "\"";
  out += ">";
  for (const Node& k : e.children()) {
    if (k.type() == fb::xml::NodeType::Element) out += withoutNamespace(k, ns);
    else if (k.type() == fb::xml::NodeType::Text || k.type() == fb::xml::NodeType::CData) out += fb::xml::escapeText(k.text());
  }
  return out + "</" + e.localName() + ">";
}

}  // namespace

// For an operation of "urn:s", a child "xml" holding only a Lote of "urn:m" is replaced by that
// Lote, while a child "versao" holding 1 becomes a plain versao with its text. A child with
// attributes, or with more than one element inside, is not taken for a wrapper.
fb::xml::Document unwrappedMessage(const Node& operation) {
  const std::string ns = operation.namespaceUri();
  std::string out = "<" + operation.localName() + ">";
  for (const Node& k : operation.childElements()) {
    const std::vector<Node> inner = k.childElements();
    if (k.namespaceUri() == ns && inner.size() == 1 && inner.front().namespaceUri() != ns && k.attributes().empty())
      out += inner.front().xml(true);
    else
      out += withoutNamespace(k, ns);
  }
  return fb::xml::Document::parse(out + "</" + operation.localName() + ">");
}

fb::xml::Document asMessage(const Node& element, const std::string& root) {
  const std::string nome = element.name();
  // The prefix is kept so that the namespace declaration still applies: "ns:Arg" renamed to "Lote"
  // becomes "ns:Lote".
  const std::string novo = element.prefix().empty() ? root : element.prefix() + ":" + root;
  std::string x = element.xml(true);
  const std::size_t fim = x.rfind("</" + nome + ">");
  // The end tag is replaced only when it closes the text; the 3 counts "</" and ">". A self-closed
  // element has no end tag and needs only its start tag renamed.
  if (fim != std::string::npos && fim + nome.size() + 3 == x.size()) x.replace(fim, x.size() - fim, "</" + novo + ">");
  x.replace(x.find(nome), nome.size(), novo);  // the start tag: "<" then the name
  return fb::xml::Document::parse(x);
}

}  // namespace authsim
