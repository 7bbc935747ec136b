/*
 * Compiles XSD files through libxml2 and keeps each result beside size and time stamps of the
 * files it was read from, which decide whether it may be handed out again. A lookup tries the
 * names as the caller spelled them, then the resolved paths, and compiles only when neither gives
 * a fresh entry. A compilation of files that fails gets a second attempt with a repair applied to
 * what is read. A separate cache keeps parsed documents under the same kind of stamp and hands out
 * clones.
 */
#include "common/xml/SchemaCache.h"

#include "common/xml/XmlInternal.h"
#include "common/HeapLimits.h"

#include <libxml/tree.h>
#include <libxml/schemasInternals.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <set>
#include <string_view>
#include <sys/stat.h>

namespace fb::xml {

namespace fs = std::filesystem;

namespace {

// What stat tells of a file at one moment. When stat fails, seconds and size stay at -1, so a file
// deleted since its stamp was taken counts as changed.
struct FileStamp {
  fs::path path;
  long long seconds = -1, nanoseconds = 0, size = -1;

  static FileStamp of(const fs::path& p) {
    FileStamp s;
    s.path = p;
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      s.seconds = st.st_mtim.tv_sec;
      s.nanoseconds = st.st_mtim.tv_nsec;
      s.size = st.st_size;
    }
    return s;
  }
  bool same(const FileStamp& o) const { return o.seconds == seconds && o.nanoseconds == nanoseconds && o.size == size; }
  bool unchanged() const { return same(of(path)); }
};

// Called by libxml2 during a validation, with the caller's error vector as ctx. Warnings are
// dropped; int2 is where libxml2 puts the column.
void collectValidationError(void* ctx, xmlErrorPtr err) {
  if (!ctx || !err || err->level < XML_ERR_ERROR) return;
  auto* list = static_cast<std::vector<ValidationError>*>(ctx);
  list->push_back({detail::cleanMessage(err->message), err->line, err->int2});
}

std::string joinMessages(const detail::ErrorCapture& cap) {
  std::string out;
  for (const auto& e : cap.errors) {
    if (e.level < XML_ERR_ERROR || e.message.empty()) continue;
    if (!out.empty()) out += "\n";
    out += e.message;
  }
  return out;
}

// One compilation of a schema (one file, or an umbrella importing several); `schema` is null
// when it failed, with the compiler's messages.
struct Compiled {
  // Nothing frees this by itself: whoever receives the Compiled passes it to a Schema or to
  // xmlSchemaFree.
  xmlSchemaPtr schema = nullptr;
  std::string messages;
  std::vector<fs::path> files;     // every file read
  std::vector<fs::path> repaired;  // the files read with the known defect dropped
};

// Builds one libxml2 schema from the given files. The capture and the file access put themselves
// in force for this thread until the return, so what libxml2 asks for while parsing goes through
// the entity loader, which records each file and repairs it when told to.
Compiled compile(const std::vector<std::pair<std::string, fs::path>>& schemas, bool repair,
                 const std::vector<SchemaText>* texts = nullptr) {
  detail::ErrorCapture cap;
  detail::LocalFileAccess access;
  access.repairGlobalOccurs = repair;
  if (texts)
    for (const auto& t : *texts) access.inMemory.emplace_back(t.file, &t.text);
  xmlSchemaParserCtxtPtr pctxt;
  // Declared outside the branch because the memory parser context only points at this buffer,
  // which is read later, in xmlSchemaParse.
  std::string umbrella;
  if (schemas.size() == 1 && !texts) {
    std::string url = detail::fileUrl(schemas[0].second);
    pctxt = xmlSchemaNewParserCtxt(url.c_str());
  } else {
    // One schema that imports each file for its namespace (or includes a file without one).
    umbrella = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">";
    for (const auto& [ns, file] : schemas) {
      // fileUrl leaves an ampersand as it is, and the location lands inside an attribute, so
      // without the escaping such a path would make the umbrella malformed.
      std::string loc = escapeText(detail::fileUrl(file));
      if (ns.empty()) umbrella += "<xs:include schemaLocation=\"" + loc + "\"/>";
      else umbrella += "<xs:import namespace=\"" + escapeText(ns) + "\" schemaLocation=\"" + loc + "\"/>";
    }
    umbrella += "</xs:schema>";
    pctxt = xmlSchemaNewMemParserCtxt(umbrella.data(), static_cast<int>(umbrella.size()));
  }
  if (!pctxt) throw std::bad_alloc();
  Compiled c;
  c.schema = xmlSchemaParse(pctxt);
  xmlSchemaFreeParserCtxt(pctxt);
  if (!c.schema) c.messages = joinMessages(cap);
  c.files = access.files();
  c.repaired = access.repaired();
  return c;
}

std::mutex noticeMutex;
std::function<void(const std::string&)>& noticeHandler() {
  static std::function<void(const std::string&)> h;
  return h;
}

// Says once per file, for the life of the process, that it was compiled repaired.
void announceRepair(const std::vector<fs::path>& files) {
  static std::set<std::string> announced;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(noticeMutex);
    for (const auto& f : files)
      if (announced.insert(f.string()).second)
        lines.push_back("Schema " + f.string() +
                        " não compila como publicado (minOccurs/maxOccurs em declaração global de elemento): "
                        "compilado sem esses atributos");
    handler = noticeHandler();
  }
  // Runs after noticeMutex is released, so the handler may call setNoticeHandler. The cache's own
  // mutex_ is still held by lookup, so the handler must not ask that cache for a schema.
  for (const auto& l : lines) {
    if (handler) handler(l);
    else std::fprintf(stderr, "%s\n", l.c_str());
  }
}

}  // namespace

namespace detail {

// Removes the two attributes only from elements directly under the schema root: minOccurs="0" on a
// top-level element goes, the same on an element inside a sequence stays, where it is legal. The
// text is rewritten only when something was removed. Text that does not parse is left untouched,
// and the compilation reports it.
bool dropGlobalOccurs(std::string& data) {
  if (data.find("Occurs") == std::string::npos || data.size() > static_cast<std::size_t>(INT_MAX)) return false;
  ErrorCapture cap;  // this read's messages stay out of the compilation's
  xmlDocPtr doc = xmlReadMemory(data.data(), static_cast<int>(data.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (!doc) return false;
  static const auto isXsd = [](xmlNodePtr n, const char* name) {
    return n && n->type == XML_ELEMENT_NODE && n->ns && n->ns->href &&
           std::string_view(reinterpret_cast<const char*>(n->ns->href)) == "http://www.w3.org/2001/XMLSchema" &&
           std::string_view(reinterpret_cast<const char*>(n->name)) == name;
  };
  bool changed = false;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (isXsd(root, "schema")) {
    for (xmlNodePtr n = root->children; n; n = n->next) {
      if (!isXsd(n, "element")) continue;
      for (const char* a : {"minOccurs", "maxOccurs"}) {
        if (xmlAttrPtr attr = xmlHasNsProp(n, reinterpret_cast<const xmlChar*>(a), nullptr)) {
          xmlRemoveProp(attr);
          changed = true;
        }
      }
    }
  }
  if (changed) {
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &mem, &size);
    if (!mem) {
      xmlFreeDoc(doc);
      throw std::bad_alloc();
    }
    data.assign(reinterpret_cast<const char*>(mem), static_cast<std::size_t>(size));
    xmlFree(mem);
  }
  xmlFreeDoc(doc);
  return changed;
}

}  // namespace detail

void SchemaCache::setNoticeHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(noticeMutex);
  noticeHandler() = std::move(handler);
}

struct SchemaCache::Entry {
  std::string key;
  std::shared_ptr<const Schema> schema;
  std::vector<FileStamp> stamps;
  std::chrono::steady_clock::time_point checked = std::chrono::steady_clock::now();

  // Within the interval no file is looked at: with 1000 ms, a lookup 300 ms after the last check
  // returns at once, while one after 1200 ms calls stat on the files. Hits inside the interval do
  // not move the check time, so frequent lookups cannot keep putting off the next look. Call it
  // with the cache's mutex_ held, as it writes that time.
  bool fresh(std::chrono::milliseconds interval) {
    auto now = std::chrono::steady_clock::now();
    if (interval.count() > 0 && now - checked < interval) return true;
    bool same = std::all_of(stamps.begin(), stamps.end(), [](const FileStamp& s) { return s.unchanged(); });
    if (same) checked = now;
    return same;
  }
};

Schema::~Schema() {
  if (schema_) xmlSchemaFree(schema_);
}

// Each call makes its own validation context and error list. libxml2 returns 0 for a valid
// document, a positive code for an invalid one and a negative one when validation itself failed,
// which is thrown instead of being reported as an error of the document.
std::vector<ValidationError> Schema::validate(const Document& doc) const {
  // As for signing: a validating process keeps its large buffers in the heap.
  fb::keepLargeBuffersInHeap();
  detail::ErrorCapture cap;
  std::vector<ValidationError> errors;
  xmlSchemaValidCtxtPtr v = xmlSchemaNewValidCtxt(schema_);
  if (!v) throw std::bad_alloc();
  xmlSchemaSetValidStructuredErrors(v, collectValidationError, &errors);
  int rc = xmlSchemaValidateDoc(v, doc.get());
  xmlSchemaFreeValidCtxt(v);
  if (rc < 0) {
    const detail::CapturedError* e = cap.firstError();
    throw XmlError("Falha interna na validação do XML" + (e ? ": " + e->message : std::string()));
  }
  // Callers read an empty list as valid, so an invalid document that produced no message still
  // gets one entry.
  if (rc > 0 && errors.empty()) errors.push_back({"Documento não é válido pelo schema", 0, 0});
  return errors;
}

SchemaCache& SchemaCache::instance() {
  static SchemaCache cache;
  return cache;
}

std::shared_ptr<const Schema> SchemaCache::get(const fs::path& xsd) { return get({{std::string(), xsd}}); }

std::shared_ptr<const Schema> SchemaCache::get(const std::vector<std::pair<std::string, fs::path>>& schemas) {
  if (schemas.empty()) throw XmlError("Nenhum schema informado");
  // Fast path: the same names as an earlier lookup, with their files unchanged.
  std::string alias;
  // The control characters mark where each part ends; without them the pairs (ab, c) and (a, bc)
  // would give the same name. Order counts: the same files listed differently make another alias.
  for (const auto& [ns, file] : schemas) alias += ns + '\x1f' + file.string() + '\x1e';
  {
    std::lock_guard lock(mutex_);
    auto a = aliases_.find(alias);
    if (a != aliases_.end()) {
      auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->key == a->second; });
      if (it != entries_.end() && (*it)->fresh(recheck_)) return (*it)->schema;
    }
  }
  std::vector<std::pair<std::string, fs::path>> resolved;
  std::string key;
  for (const auto& [ns, file] : schemas) {
    std::error_code ec;
    // Links and dot segments are resolved here, so different spellings of one file reach the same
    // key and share an entry.
    fs::path abs = fs::weakly_canonical(fs::absolute(file, ec), ec);
    if (ec || !fs::is_regular_file(abs)) throw XmlError("Arquivo de schema não encontrado: " + file.string());
    resolved.emplace_back(ns, abs);
    key += ns + '\x1f' + abs.string() + '\x1e';
  }
  // lookup locks mutex_ itself, and a std::mutex cannot be locked twice by one thread, so the
  // alias is written under a second lock. When lookup throws, no alias is recorded.
  auto schema = lookup(key, resolved);
  std::lock_guard lock(mutex_);
  aliases_[alias] = key;
  return schema;
}

// The lock is held through the compilation, so threads asking for the same schema wait and then
// find it, and the iterator stays valid until the entry is replaced. A failed compilation throws
// before entries_ changes, so the next lookup tries again.
std::shared_ptr<const Schema> SchemaCache::lookup(const std::string& key,
                                                  const std::vector<std::pair<std::string, fs::path>>& schemas) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->key == key; });
  if (it != entries_.end() && (*it)->fresh(recheck_)) return (*it)->schema;

  std::string names;
  for (const auto& s : schemas) names += (names.empty() ? "" : ", ") + s.second.string();
  Compiled c = compile(schemas, false);
  if (!c.schema) {
    // A package that fails as published may fail only for a known defect: compiled again with
    // that defect repaired in what is read (the files on disk stay as they are). Anything else
    // keeps the first failure.
    Compiled repaired = compile(schemas, true);
    // A second attempt that succeeds without having repaired any file is still treated as a
    // failure. The error carries the first attempt's messages, which describe the files as they
    // are on disk.
    if (!repaired.schema || repaired.repaired.empty()) {
      if (repaired.schema) xmlSchemaFree(repaired.schema);
      throw XmlError("Schema XML inválido (" + names + ")" + (c.messages.empty() ? std::string() : ": " + c.messages));
    }
    announceRepair(repaired.repaired);
    c = std::move(repaired);
  }
  xmlSchemaPtr compiled = c.schema;
  std::shared_ptr<Schema> schema(new Schema());
  schema->schema_ = compiled;
  if (compiled->targetNamespace) schema->targetNamespace_ = reinterpret_cast<const char*>(compiled->targetNamespace);
  // A single file is compiled without an umbrella, so no import compares its namespace with the
  // caller's; this does. An empty namespace skips the check. The throw frees the compiled schema,
  // which the Schema object already owns.
  if (schemas.size() == 1 && !schemas[0].first.empty() && schemas[0].first != schema->targetNamespace_)
    throw XmlError("O namespace \"" + schemas[0].first + "\" não é o do schema " + names + " (\"" +
                   schema->targetNamespace_ + "\")");

  auto entry = std::make_unique<Entry>();
  entry->key = key;
  for (const auto& f : c.files) {
    if (std::none_of(entry->stamps.begin(), entry->stamps.end(), [&](const FileStamp& s) { return s.path == f; })) {
      entry->stamps.push_back(FileStamp::of(f));
      schema->files_.push_back(f);
    }
  }
  entry->schema = schema;
  if (it != entries_.end()) *it = std::move(entry);
  else entries_.push_back(std::move(entry));
  return schema;
}

// Goes through the umbrella even for one text and makes no repair attempt. The resulting files()
// also names the texts served from memory, since the loader records them like files.
std::shared_ptr<const Schema> SchemaCache::compileTexts(const std::vector<SchemaText>& texts) {
  if (texts.empty()) throw XmlError("Nenhum schema informado");
  std::vector<std::pair<std::string, fs::path>> schemas;
  std::string names;
  for (const auto& t : texts) {
    schemas.emplace_back(t.targetNamespace, fs::absolute(t.file));
    names += (names.empty() ? "" : ", ") + t.file.string();
  }
  std::vector<SchemaText> held = texts;
  // The loader finds a text by comparing paths, so the copies must carry the same absolute paths
  // that the umbrella names.
  for (std::size_t i = 0; i < held.size(); ++i) held[i].file = schemas[i].second;
  Compiled c = compile(schemas, false, &held);
  if (!c.schema) throw XmlError("Schema XML inválido (" + names + ")" + (c.messages.empty() ? std::string() : ": " + c.messages));
  std::shared_ptr<Schema> schema(new Schema());
  schema->schema_ = c.schema;
  for (const auto& f : c.files)
    if (std::find(schema->files_.begin(), schema->files_.end(), f) == schema->files_.end()) schema->files_.push_back(f);
  return schema;
}

void SchemaCache::setRecheckInterval(std::chrono::milliseconds interval) {
  std::lock_guard lock(mutex_);
  recheck_ = interval;
}

void SchemaCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  aliases_.clear();
}

std::size_t SchemaCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// ---------------------------------------------------------------------------------------------

struct ParsedFileCache::Entry {
  FileStamp stamp;
  Document doc;
};

ParsedFileCache& ParsedFileCache::instance() {
  static ParsedFileCache cache;
  return cache;
}

Document ParsedFileCache::get(const fs::path& file) {
  // Taken before the parse: if the file changes in between, the stored stamp is the older one and
  // the next get parses again.
  FileStamp stamp = FileStamp::of(file);
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(file.string());
    if (it != entries_.end() && it->second->stamp.same(stamp)) entry = it->second;
  }
  if (!entry) {
    entry = std::make_shared<Entry>(Entry{stamp, Document::parseFile(file)});
    std::lock_guard lock(mutex_);
    entries_[file.string()] = entry;
  }
  // The shared_ptr keeps the entry alive if clear runs meanwhile, and cloning keeps the caller's
  // edits out of the cached tree.
  return entry->doc.clone();
}

void ParsedFileCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace fb::xml
