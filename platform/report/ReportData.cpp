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

using nlohmann::json;

std::string textOf(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump();
}

ReportDataset datasetFromJson(const json& obj);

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

ReportRecord recordFromJson(const json& rec) {
  ReportRecord r;
  if (!rec.is_array()) throw ReportDataError("registro que não é uma lista de campos");
  for (const auto& item : rec) {
    if (!item.is_object()) throw ReportDataError("campo que não é um objeto");
    auto type = item.find("Type");
    if (item.contains("Items") || (type != item.end() && type->is_string() && *type == "dataset")) {
      r.details.push_back(datasetFromJson(item));
      continue;
    }
    auto name = item.find("Name");
    if (name == item.end()) throw ReportDataError("campo sem \"Name\"");
    auto value = item.find("Value");
    r.fields.emplace_back(textOf(*name), value == item.end() ? std::string() : textOf(*value));
  }
  return r;
}

ReportDataset datasetFromJson(const json& obj) {
  if (!obj.is_object()) throw ReportDataError("dataset que não é um objeto");
  ReportDataset ds;
  auto name = obj.find("Name");
  if (name == obj.end()) throw ReportDataError("dataset sem \"Name\"");
  ds.name = textOf(*name);
  std::vector<std::string> links;
  for (const char* member : {"IndexFieldNames", "MasterFields"}) {
    auto m = obj.find(member);
    if (m != obj.end() && m->is_string())
      for (const auto& f : fb::split(m->get<std::string>(), ';'))
        if (!f.empty()) links.push_back(f);
  }
  auto items = obj.find("Items");
  if (items != obj.end()) {
    if (!items->is_array()) throw ReportDataError("\"Items\" de " + ds.name + " não é uma lista");
    for (const auto& rec : *items) {
      ds.records.push_back(recordFromJson(rec));
      markBlank(ds.records.back(), links);
    }
  }
  return ds;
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

ReportData ReportData::fromJson(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    throw ReportDataError(std::string("JSON de impressão inválido: ") + e.what());
  }
  ReportData d;
  if (doc.is_object()) doc = json::array({doc});
  if (!doc.is_array()) throw ReportDataError("o JSON de impressão não é uma lista de datasets");
  for (const auto& obj : doc) d.datasets_.push_back(datasetFromJson(obj));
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
