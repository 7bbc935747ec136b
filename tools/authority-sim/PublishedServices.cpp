#include "tools/authority-sim/PublishedServices.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <utility>

#include "common/Text.h"

namespace authsim {

namespace fs = std::filesystem;
using fb::xml::Node;

namespace {

constexpr const char* kWsdl = "http://schemas.xmlsoap.org/wsdl/";
constexpr const char* kSoapBinding = "http://schemas.xmlsoap.org/wsdl/soap/";
constexpr const char* kSoap12Binding = "http://schemas.xmlsoap.org/wsdl/soap12/";
constexpr const char* kXsd = "http://www.w3.org/2001/XMLSchema";
constexpr const char* kEnvelope11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kEnvelope12 = "http://www.w3.org/2003/05/soap-envelope";
// The namespace of the elements that stand for the parts of RPC operations while they are
// validated by the parts' types.
constexpr const char* kPartes = "urn:authority-sim:partes";

std::vector<Node> children(const Node& n, const char* name, const char* ns) {
  std::vector<Node> r;
  for (const auto& f : n.childElements())
    if (f.matches(name, ns)) r.push_back(f);
  return r;
}

std::string localOf(const std::string& qname) {
  const auto p = qname.find(':');
  return p == std::string::npos ? qname : qname.substr(p + 1);
}

// A QName's namespace, by the prefixes in scope where it is written (no prefix: the default
// namespace in scope).
std::string namespaceOf(const Node& n, const std::string& qname) {
  const auto p = qname.find(':');
  const std::string prefix = p == std::string::npos ? std::string() : qname.substr(0, p);
  for (const auto& [pre, uri] : n.namespacesInScope())
    if (pre == prefix) return uri;
  return {};
}

std::string qn(const std::string& ns, const std::string& local) { return "{" + ns + "}" + local; }

// The element under another name and namespace (its attributes, content and the namespaces in
// scope at it kept): an RPC part's accessor as the element that stands for its part.
fb::xml::Document renamedAs(const Node& el, const std::string& name) {
  std::string x = el.xml(true);
  const std::string old = el.name();
  const std::string novo = "p:" + name;
  const std::string close = "</" + old + ">";
  if (fb::endsWith(x, close)) x = x.substr(0, x.size() - close.size()) + "</" + novo + ">";
  x = "<" + novo + " xmlns:p=\"" + std::string(kPartes) + "\"" + x.substr(old.size() + 1);
  return fb::xml::Document::parse(x);
}

bool isNoDeclaration(const std::string& message) {
  return message.find("No matching global declaration available for the validation root") != std::string::npos;
}

// The namespace of the element a strict wildcard found no declaration for ("Element '{ns}name':
// No matching global element declaration available, but demanded by the strict wildcard."); no
// value when the complaint is another.
std::optional<std::string> strictWildcardNamespace(const std::string& message) {
  if (message.find("demanded by the strict wildcard") == std::string::npos) return std::nullopt;
  const auto p = message.find("Element '");
  if (p == std::string::npos) return std::nullopt;
  const std::string name = message.substr(p + 9, message.find('\'', p + 9) - (p + 9));
  if (!fb::startsWith(name, "{")) return std::string();
  return name.substr(1, name.find('}') - 1);
}

}  // namespace

PublishedService::PublishedService(const fs::path& wsdl) : file_(wsdl) {
  fb::xml::Document doc = fb::xml::Document::parseFile(wsdl);
  const Node root = doc.root();
  if (!root || !root.matches("definitions", kWsdl)) throw fb::xml::XmlError("não é uma descrição de serviço: " + wsdl.string());

  // The messages' parts, by message name.
  std::map<std::string, std::vector<ServiceOperation::Part>> messages;
  for (const auto& m : children(root, "message", kWsdl)) {
    auto& parts = messages[m.attribute("name").value_or("")];
    for (const auto& p : children(m, "part", kWsdl)) {
      ServiceOperation::Part part;
      part.name = p.attribute("name").value_or("");
      if (auto e = p.attribute("element")) {
        part.element = localOf(*e);
        part.elementNs = namespaceOf(p, *e);
      }
      if (auto t = p.attribute("type")) {
        part.type = localOf(*t);
        part.typeNs = namespaceOf(p, *t);
      }
      parts.push_back(std::move(part));
    }
  }
  std::map<std::string, std::string> inputs;  // "<portType>/<operation>" -> input message
  for (const auto& pt : children(root, "portType", kWsdl))
    for (const auto& op : children(pt, "operation", kWsdl))
      for (const auto& in : children(op, "input", kWsdl))
        inputs[pt.attribute("name").value_or("") + "/" + op.attribute("name").value_or("")] =
            localOf(in.attribute("message").value_or(""));
  std::map<std::string, std::string> services;  // binding -> the service whose port uses it
  for (const auto& sv : children(root, "service", kWsdl))
    for (const auto& pt : children(sv, "port", kWsdl))
      services.emplace(localOf(pt.attribute("binding").value_or("")), sv.attribute("name").value_or(""));

  for (const auto& b : children(root, "binding", kWsdl)) {
    for (const char* kind : {kSoapBinding, kSoap12Binding}) {
      const auto sb = children(b, "binding", kind);
      if (sb.empty()) continue;
      const std::string style = sb.front().attribute("style").value_or("document");
      const std::string type = localOf(b.attribute("type").value_or(""));
      const std::string bindingName = b.attribute("name").value_or("");
      const std::string service = services.count(bindingName) ? services.at(bindingName) : bindingName;
      for (const auto& op : children(b, "operation", kWsdl)) {
        ServiceOperation o;
        const std::string name = op.attribute("name").value_or("");
        o.key = service + "/" + name;
        o.soap12 = kind == kSoap12Binding;
        const auto so = children(op, "operation", kind);
        if (!so.empty()) o.action = so.front().attribute("soapAction").value_or("");
        o.rpc = (so.empty() ? style : so.front().attribute("style").value_or(style)) == "rpc";
        const auto m = messages.find(inputs[type + "/" + name]);
        if (m == messages.end()) continue;
        // soap:body's "parts" names the parts in the body; by default all of them.
        std::vector<std::string> bodyParts;
        for (const auto& in : children(op, "input", kWsdl))
          for (const auto& body : children(in, "body", kind)) {
            o.ns = body.attribute("namespace").value_or("");
            for (const auto& p : fb::split(body.attribute("parts").value_or(""), ' '))
              if (!fb::trim(p).empty()) bodyParts.push_back(fb::trim(p));
          }
        for (const auto& p : m->second)
          if (bodyParts.empty() || std::find(bodyParts.begin(), bodyParts.end(), p.name) != bodyParts.end())
            o.parts.push_back(p);
        if (o.rpc) {
          o.element = name;
        } else if (!o.parts.empty()) {
          o.element = o.parts.front().element;
          o.ns = o.parts.front().elementNs;
        }
        operations_.push_back(std::move(o));
      }
    }
  }

  // The embedded schemas, each standing beside the description (its relative imports are the
  // description's folder's files), and the elements that stand for the RPC parts.
  std::vector<fb::xml::SchemaText> texts;
  for (const auto& types : children(root, "types", kWsdl))
    for (const auto& s : children(types, "schema", kXsd)) {
      // A schema imported from a web address that no local copy stands for was never published:
      // the import keeps its namespace, and what that schema declares goes unchecked.
      for (auto imp : s.childElements())
        if (imp.matches("import", kXsd))
          if (auto loc = imp.attribute("schemaLocation"); loc && loc->find("://") != std::string::npos &&
                                                           fb::xml::mappedWebAddress(*loc).empty())
            imp.removeAttribute("schemaLocation");
      fb::xml::SchemaText t;
      t.targetNamespace = s.attribute("targetNamespace").value_or("");
      t.file = wsdl.parent_path() / (wsdl.filename().string() + ".tipos" + std::to_string(texts.size() + 1) + ".xsd");
      t.text = s.xml(true);
      namespaces_.insert(t.targetNamespace);
      texts.push_back(std::move(t));
    }
  std::string partes = "<xs:schema xmlns:xs=\"" + std::string(kXsd) + "\" targetNamespace=\"" + kPartes + "\">";
  std::set<std::string> imported;
  std::size_t n = 0;
  for (auto& o : operations_) {
    if (!o.rpc) continue;
    for (auto& p : o.parts) {
      // The part stands as p<N>; a type of a namespace nothing here declares (SOAP encoding's
      // arrays) leaves its content free.
      p.element = "p" + std::to_string(n++);
      std::string decl = "<xs:element name=\"" + p.element + "\"";
      if (p.typeNs == kXsd) {
        decl += " type=\"xs:" + fb::xml::escapeText(p.type) + "\"";
      } else if (!p.type.empty() && !p.typeNs.empty() && namespaces_.count(p.typeNs)) {
        decl += " xmlns:t=\"" + fb::xml::escapeText(p.typeNs) + "\" type=\"t:" + fb::xml::escapeText(p.type) + "\"";
        if (imported.insert(p.typeNs).second)
          partes.insert(partes.find('>') + 1, "<xs:import namespace=\"" + fb::xml::escapeText(p.typeNs) + "\"/>");
      }
      partes += decl + "/>";
    }
  }
  partes += "</xs:schema>";
  if (n > 0) texts.push_back({kPartes, wsdl.parent_path() / (wsdl.filename().string() + ".partes.xsd"), partes});
  if (texts.empty()) return;
  try {
    schema_ = fb::xml::SchemaCache::compileTexts(texts);
  } catch (const fb::xml::XmlError& e) {
    schemaFault_ = e.reason();
  }
}

std::shared_ptr<const PublishedService> PublishedService::load(const fs::path& wsdl) {
  static std::mutex mutex;
  static std::map<std::string, std::pair<fs::file_time_type, std::shared_ptr<const PublishedService>>> cache;
  std::error_code ec;
  const fs::path file = fs::weakly_canonical(fs::absolute(wsdl), ec);
  const auto stamp = fs::last_write_time(file, ec);
  {
    std::lock_guard lock(mutex);
    auto it = cache.find(file.string());
    if (it != cache.end() && it->second.first == stamp) return it->second.second;
  }
  auto service = std::make_shared<const PublishedService>(file);
  std::lock_guard lock(mutex);
  cache[file.string()] = {stamp, service};
  return service;
}

std::vector<std::string> PublishedService::validate(const fb::xml::Document& doc, const std::string& what,
                                                    std::vector<std::string>* notes) const {
  if (!schemaFault_.empty()) return {what + ": a descrição publicada não compila: " + schemaFault_};
  if (!schema_) {
    if (notes) notes->push_back(what + ": conteúdo não conferido (a descrição não traz esquema)");
    return {};
  }
  std::vector<std::string> out;
  for (const auto& e : schema_->validate(doc)) {
    if (isNoDeclaration(e.message)) {
      if (notes) notes->push_back(what + ": conteúdo não conferido (o esquema que o declara não foi publicado)");
      return {};
    }
    // A wildcard that demands a declaration (.NET writes every XmlNode parameter so) of an element
    // in a namespace none of the description's schemas declares: the schema of what the service
    // takes there was not published with it, and that element goes unchecked, as the content of
    // an element whose schema was never published.
    if (const auto ns = strictWildcardNamespace(e.message); ns && !namespaces_.count(*ns)) {
      if (notes) notes->push_back(what + ": conteúdo do curinga não conferido ({" + *ns + "} sem esquema na descrição)");
      continue;
    }
    out.push_back(what + ": " + e.message);
    if (out.size() == 5) break;
  }
  return out;
}

std::vector<std::string> PublishedService::bodyErrors(const ServiceOperation& op, const Node& body,
                                                      std::vector<std::string>* notes) const {
  std::vector<std::string> out;
  const std::vector<Node> kids = body.childElements();
  if (!op.rpc) {
    // The body's children are the parts' elements, in order.
    for (std::size_t i = 0; i < std::max(kids.size(), op.parts.size()); ++i) {
      if (i >= op.parts.size()) {
        out.push_back("elemento " + qn(kids[i].namespaceUri(), kids[i].localName()) + " que a operação " + op.key +
                      " não declara");
        continue;
      }
      const auto& p = op.parts[i];
      if (i >= kids.size()) {
        out.push_back("falta a parte " + p.name + " (" + qn(p.elementNs, p.element) + ")");
        continue;
      }
      if (kids[i].localName() != p.element || kids[i].namespaceUri() != p.elementNs) {
        out.push_back("parte " + p.name + ": " + qn(kids[i].namespaceUri(), kids[i].localName()) + " em vez de " +
                      qn(p.elementNs, p.element));
        continue;
      }
      for (auto& e : validate(fb::xml::Document::parse(kids[i].xml(true)), qn(p.elementNs, p.element), notes))
        out.push_back(std::move(e));
    }
    return out;
  }
  // RPC: one accessor per part, unqualified, in order, each valid by the part's type.
  if (kids.empty()) return {"corpo SOAP sem elemento"};
  const std::vector<Node> accessors = kids.front().childElements();
  for (std::size_t i = 0; i < std::max(accessors.size(), op.parts.size()); ++i) {
    if (i >= op.parts.size()) {
      out.push_back("parte " + qn(accessors[i].namespaceUri(), accessors[i].localName()) + " que a operação " + op.key +
                    " não declara");
      continue;
    }
    const auto& p = op.parts[i];
    if (i >= accessors.size()) {
      out.push_back("falta a parte " + p.name);
      continue;
    }
    const Node a = accessors[i];
    if (a.localName() != p.name || !a.namespaceUri().empty()) {
      out.push_back("parte " + qn(a.namespaceUri(), a.localName()) + " em vez de " + p.name + " (sem namespace)");
      continue;
    }
    for (auto& e : validate(renamedAs(a, p.element), "parte " + p.name, notes)) {
      // The stand-in element's name is the validator's; the reader knows the part by its name.
      out.push_back(fb::replaceAll(e, qn(kPartes, p.element), p.name));
    }
  }
  return out;
}

EnvelopeVerdict checkEnvelope(const std::vector<std::shared_ptr<const PublishedService>>& services,
                              const std::string& envelope, const std::string& action) {
  EnvelopeVerdict v;
  fb::xml::Document doc;
  try {
    doc = fb::xml::Document::parse(fb::trim(envelope));
  } catch (const fb::xml::XmlError&) {
    return v;
  }
  const Node root = doc.root();
  const bool soap11 = root && root.matches("Envelope", kEnvelope11);
  if (!soap11 && !(root && root.matches("Envelope", kEnvelope12))) return v;
  Node body;
  for (const auto& k : root.childElements())
    if (k.localName() == "Body" && k.namespaceUri() == root.namespaceUri()) body = k;
  if (!body || body.childElements().empty()) return v;
  v.soap = true;
  const Node el = body.childElements().front();
  v.element = el.localName();
  v.elementNs = el.namespaceUri();

  // The texts that carry XML (a message, its header).
  std::function<void(const Node&)> carried = [&](const Node& n) {
    const auto kids = n.childElements();
    if (kids.empty()) {
      const std::string t = fb::trim(n.text());
      if (fb::startsWith(t, "<")) {
        try {
          auto& destino = fb::lower(n.localName()).find("cabec") != std::string::npos ? v.headers : v.carried;
          destino.push_back(fb::xml::Document::parse(t));
        } catch (const fb::xml::XmlError&) {
        }
      }
    }
    for (const auto& k : kids) carried(k);
  };
  carried(body);

  struct Candidate {
    const PublishedService* service;
    const ServiceOperation* op;
  };
  std::vector<Candidate> candidates;
  std::set<std::string> elsewhere;
  for (const auto& s : services)
    for (const auto& op : s->operations()) {
      if (op.soap12 == soap11) continue;
      if (op.element == el.localName() && op.ns == el.namespaceUri()) candidates.push_back({s.get(), &op});
      else if (op.element == el.localName()) elsewhere.insert(op.ns);
    }
  if (candidates.empty()) {
    std::string e = "nenhuma operação das descrições publicadas tem o elemento " + qn(el.namespaceUri(), el.localName());
    for (const auto& ns : elsewhere) e += (ns == *elsewhere.begin() ? " (publicado em " : ", ") + qn(ns, el.localName());
    if (!elsewhere.empty()) e += ")";
    v.errors.push_back(e);
    v.noOperation = true;
    v.undescribed = elsewhere.empty();
    return v;
  }
  // The operations of the request's action first.
  std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
    return (a.op->action == action) > (b.op->action == action);
  });
  std::vector<std::string> first, firstNotes;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& k = candidates[i];
    std::vector<std::string> errs, notes;
    if (k.op->action != action && (soap11 || !action.empty()))
      errs.push_back(k.op->key + ": ação \"" + action + "\", publicada \"" + k.op->action + "\"");
    for (auto& e : k.service->bodyErrors(*k.op, body, &notes)) errs.push_back(k.op->key + ": " + e);
    if (errs.empty()) {
      v.operation = k.service->file().filename().string() + ": " + k.op->key;
      v.operationKey = k.op->key;
      v.notes = std::move(notes);
      return v;
    }
    if (i == 0) {
      first = std::move(errs);
      firstNotes = std::move(notes);
    }
  }
  v.errors = std::move(first);
  v.notes = std::move(firstNotes);
  return v;
}

std::vector<std::string> descriptionFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& raw : paths) {
    const std::string rel = fb::trim(raw);
    if (rel.find(':') != std::string::npos || !fb::iequals(fs::path(rel).extension().string(), ".wsdl")) continue;
    if (std::find(out.begin(), out.end(), rel) == out.end()) out.push_back(rel);
  }
  return out;
}

}  // namespace authsim
