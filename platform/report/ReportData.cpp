#include "platform/report/ReportData.h"

#include <nlohmann/json.hpp>

#include "common/Text.h"
#include "common/xml/XmlDocument.h"

namespace fb::report {

namespace {

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

template <class T, class Get>
const T* findByName(const std::vector<T>& v, std::string_view name, Get get) {
  for (const auto& e : v)
    if (get(e) == name) return &e;
  for (const auto& e : v)
    if (equalNoCase(get(e), name)) return &e;
  return nullptr;
}

// Marks the records whose fields, link fields aside, are all empty and whose details are too.
void markBlank(ReportRecord& r, const std::vector<std::string>& linkFields) {
  r.blank = true;
  for (const auto& [name, value] : r.fields) {
    if (value.empty()) continue;
    bool link = false;
    for (const auto& l : linkFields) link |= equalNoCase(l, name);
    if (!link) { r.blank = false; return; }
  }
  for (const auto& d : r.details)
    for (const auto& dr : d.records)
      if (!dr.blank) { r.blank = false; return; }
}

void recordsFromXml(const fb::xml::Node& dsElement, ReportDataset& ds) {
  for (const auto& reg : dsElement.childElements()) {
    if (reg.localName() != "Registro") continue;
    ReportRecord r;
    for (const auto& f : reg.childElements()) {
      bool isDetail = false;
      for (const auto& c : f.childElements())
        if (c.localName() == "Registro") { isDetail = true; break; }
      if (isDetail) {
        ReportDataset d;
        d.name = f.localName();
        recordsFromXml(f, d);
        r.details.push_back(std::move(d));
      } else {
        std::string v = f.text();
        for (auto& ch : v)
          if (ch == '|') ch = '\n';
        r.fields.emplace_back(f.localName(), std::move(v));
      }
    }
    markBlank(r, {});
    ds.records.push_back(std::move(r));
  }
}

}  // namespace

const std::string* ReportRecord::field(std::string_view name) const {
  auto* p = findByName(fields, name, [](const auto& f) -> const std::string& { return f.first; });
  return p ? &p->second : nullptr;
}

const ReportDataset* ReportRecord::detail(std::string_view name) const {
  return findByName(details, name, [](const auto& d) -> const std::string& { return d.name; });
}


const ReportDataset* ReportData::dataset(std::string_view name) const {
  return findByName(datasets_, name, [](const auto& d) -> const std::string& { return d.name; });
}

ReportData ReportData::parse(std::string_view text) {
  size_t i = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i == text.size()) return {};
  if (text[i] == '[' || text[i] == '{') return fromJson(text.substr(i));
  if (text[i] == '<') return fromPrintXml(text.substr(i));
  throw ReportDataError("os dados de impressão não são JSON nem XML de impressão");
}

namespace {

// Builds the datasets while the JSON is read, without a document tree in between (the print
// data of a large note is tens of megabytes as a tree).
struct SaxBuilder {
  enum class Kind { Top, Object, Items, Record, Skip };
  struct Frame {
    Kind kind;
    ReportDataset ds;            // Object: the dataset it becomes
    ReportRecord rec;            // Record
    std::string key, name, value, type, index, master;
    bool hasItems = false, isDataset = false, hasName = false;
  };
  std::vector<Frame> stack;
  std::vector<ReportDataset> out;
  std::string error;
  int skipDepth = 0;

  bool fail(const std::string& e) {
    error = e;
    return false;
  }
  bool scalar(const std::string& v) {
    if (skipDepth) return true;
    if (stack.empty() || stack.back().kind != Kind::Object) return fail("valor fora de um objeto de campo");
    Frame& f = stack.back();
    if (f.key == "Value") f.value = v;
    else if (f.key == "Name") { f.name = v; f.hasName = true; }
    else if (f.key == "Type") { f.type = v; f.isDataset |= v == "dataset"; }
    else if (f.key == "IndexFieldNames") f.index = v;
    else if (f.key == "MasterFields") f.master = v;
    return true;
  }
  bool null() { return scalar(""); }
  bool boolean(bool b) { return scalar(b ? "true" : "false"); }
  bool number_integer(nlohmann::json::number_integer_t v) { return scalar(std::to_string(v)); }
  bool number_unsigned(nlohmann::json::number_unsigned_t v) { return scalar(std::to_string(v)); }
  bool number_float(nlohmann::json::number_float_t, const std::string& s) { return scalar(s); }
  bool string(std::string& s) { return scalar(s); }
  bool binary(nlohmann::json::binary_t&) { return fail("valor binário"); }
  bool key(std::string& k) {
    if (!skipDepth) stack.back().key = k;
    return true;
  }
  bool start_object(std::size_t) {
    if (skipDepth) { ++skipDepth; return true; }
    if (stack.empty()) {  // a single dataset object instead of a list
      stack.push_back({Kind::Top, {}, {}, {}, {}, {}, {}, {}, {}});
    }
    Kind parent = stack.back().kind;
    if (parent == Kind::Object && stack.back().key == "Items") return fail("\"Items\" não é uma lista");
    if (parent == Kind::Object) {  // an object under an unknown member: ignored
      skipDepth = 1;
      return true;
    }
    if (parent != Kind::Top && parent != Kind::Record) return fail("objeto fora de um registro");
    stack.push_back({Kind::Object, {}, {}, {}, {}, {}, {}, {}, {}});
    return true;
  }
  bool end_object() {
    if (skipDepth) { --skipDepth; return true; }
    Frame f = std::move(stack.back());
    stack.pop_back();
    Frame& parent = stack.back();
    bool dataset = f.hasItems || f.isDataset;
    if (!f.hasName) return fail(dataset ? "dataset sem \"Name\"" : "campo sem \"Name\"");
    if (!dataset) {
      if (parent.kind != Kind::Record) return fail("campo fora de um registro");
      parent.rec.fields.emplace_back(std::move(f.name), std::move(f.value));
      return true;
    }
    f.ds.name = f.name;
    std::vector<std::string> links;
    for (const auto* m : {&f.index, &f.master})
      for (const auto& l : fb::split(*m, ';'))
        if (!l.empty()) links.push_back(l);
    for (auto& r : f.ds.records) markBlank(r, links);
    if (parent.kind == Kind::Record) parent.rec.details.push_back(std::move(f.ds));
    else out.push_back(std::move(f.ds));
    return true;
  }
  bool start_array(std::size_t) {
    if (skipDepth) { ++skipDepth; return true; }
    if (stack.empty()) {
      stack.push_back({Kind::Top, {}, {}, {}, {}, {}, {}, {}, {}});
      return true;
    }
    Frame& f = stack.back();
    if (f.kind == Kind::Object) {
      if (f.key != "Items") { skipDepth = 1; return true; }
      f.hasItems = true;
      stack.push_back({Kind::Items, {}, {}, {}, {}, {}, {}, {}, {}});
      return true;
    }
    if (f.kind == Kind::Items) {
      stack.push_back({Kind::Record, {}, {}, {}, {}, {}, {}, {}, {}});
      return true;
    }
    return fail(f.kind == Kind::Record ? "lista dentro de um registro" : "lista de datasets aninhada");
  }
  bool end_array() {
    if (skipDepth) { --skipDepth; return true; }
    Frame f = std::move(stack.back());
    stack.pop_back();
    if (f.kind == Kind::Record) stack[stack.size() - 2].ds.records.push_back(std::move(f.rec));
    return true;
  }
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& e) {
    error = "JSON de impressão inválido (byte " + std::to_string(pos) + "): " + e.what();
    return false;
  }
};

}  // namespace

ReportData ReportData::fromJson(std::string_view text) {
  SaxBuilder b;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b);
  if (!ok || !b.error.empty()) throw ReportDataError(b.error.empty() ? "JSON de impressão inválido" : b.error);
  ReportData d;
  d.datasets_ = std::move(b.out);
  return d;
}

ReportData ReportData::fromPrintXml(std::string_view text) {
  fb::xml::Document doc;
  try {
    doc = fb::xml::Document::parse(text);
  } catch (const std::exception& e) {
    throw ReportDataError(std::string("XML de impressão inválido: ") + e.what());
  }
  auto root = doc.root();
  if (!root || root.localName() != "Impressao")
    throw ReportDataError("o XML de impressão não tem o elemento \"Impressao\"");
  ReportData d;
  for (const auto& e : root.childElements()) {
    ReportDataset ds;
    ds.name = e.localName();
    recordsFromXml(e, ds);
    d.datasets_.push_back(std::move(ds));
  }
  return d;
}

}  // namespace fb::report
