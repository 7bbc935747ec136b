/*
 * Turns linked datasets into print data, either as JSON text or as ReportData records built
 * directly. Both routes walk alike: each listed dataset that is no detail of another listed one is
 * read from first record to end, and for every record the detail datasets are read recursively
 * before the master moves on. That order matters because the walk uses the datasets' own cursors,
 * so callers find them moved afterwards. A change to what one route emits has to be made in the
 * other too, or the two outputs drift apart.
 */
#include "fiscal/engine/qbkSerializer5.h"

#include <algorithm>

namespace fb::engine {

namespace {

void appendString(std::string& out, const std::string& s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    // The cast keeps UTF-8 bytes above 0x7f positive; as a signed char they would compare below
    // 0x20 and be escaped as control characters.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Writes only the "Items" member, without braces, so that the caller can add the name and, for a
// detail, the link fields to the same object.
void writeItems(std::string& out, TClientDataSet& ds) {
  out += "\"Items\":[";
  ds.First();
  bool firstRecord = true;
  do {
    if (!firstRecord) out += ',';
    firstRecord = false;
    out += '[';
    bool firstMember = true;
    for (const auto& f : ds.FieldList()) {
      if (!firstMember) out += ',';
      firstMember = false;
      out += "{\"Value\":";
      appendString(out, f->Text());
      out += ",\"Type\":\"string\",\"Size\":";
      out += std::to_string(f->Size());
      out += ",\"Name\":";
      appendString(out, f->FieldName());
      out += '}';
    }
    for (TClientDataSet* detail : ds.GetDetailDataSets()) {
      if (!firstMember) out += ',';
      firstMember = false;
      out += '{';
      writeItems(out, *detail);
      out += ",\"IndexFieldNames\":";
      appendString(out, detail->IndexFieldNames());
      out += ",\"MasterFields\":";
      appendString(out, detail->MasterFields());
      out += ",\"Type\":\"dataset\",\"Name\":";
      appendString(out, detail->Name());
      out += '}';
    }
    out += ']';
    ds.Next();
  } while (!ds.Eof());
  out += ']';
}

// The records as writeItems writes them, from the first to the end (one record of empty values
// for an empty dataset), each with its details.
void readItems(TClientDataSet& ds, fb::report::ReportDataset& out) {
  ds.First();
  do {
    // The reference holds during the recursion because nested calls append only to the details'
    // own record lists, not to this one.
    fb::report::ReportRecord& r = out.records.emplace_back();
    r.fields.reserve(ds.FieldList().size());
    for (const auto& f : ds.FieldList()) r.fields.emplace_back(f->FieldName(), f->Text());
    for (TClientDataSet* detail : ds.GetDetailDataSets()) {
      fb::report::ReportDataset& d = r.details.emplace_back();
      d.name = detail->Name();
      readItems(*detail, d);
      d.markEmptyRecords(detail->IndexFieldNames() + ";" + detail->MasterFields());
    }
    ds.Next();
  } while (!ds.Eof());
}

}  // namespace

fb::report::ReportData DataSetsToReportData(const std::vector<TDataSource*>& list) {
  fb::report::ReportData data;
  for (TDataSource* s : list) {
    if (!s || !s->DataSet() || IsDetailDataSet(list, s->DataSet())) continue;
    fb::report::ReportDataset& ds = data.datasets().emplace_back();
    ds.name = s->DataSet()->Name();
    readItems(*s->DataSet(), ds);
    ds.markEmptyRecords("");
  }
  return data;
}

std::string DataSetToJson(TClientDataSet& dataSet) {
  std::string out = "{";
  writeItems(out, dataSet);
  out += ",\"Name\":";
  appendString(out, dataSet.Name());
  out += '}';
  return out;
}

// Compares by pointer and looks at direct details only; a detail of a detail is found through its
// immediate master.
bool IsDetailDataSet(const std::vector<TDataSource*>& list, const TClientDataSet* dataSet) {
  for (TDataSource* s : list) {
    if (!s || !s->DataSet()) continue;
    auto details = s->DataSet()->GetDetailDataSets();
    if (std::find(details.begin(), details.end(), dataSet) != details.end()) return true;
  }
  return false;
}

// The text is built aside and moved in at the end, so an exception on the way leaves the caller's
// text intact. A list whose entries are all skipped gives "[]".
void SerializeDataSets(const std::vector<TDataSource*>* list, std::string& text) {
  if (!list || list->empty()) return;
  std::string out = "[";
  bool first = true;
  for (TDataSource* s : *list) {
    if (!s || !s->DataSet() || IsDetailDataSet(*list, s->DataSet())) continue;
    if (!first) out += ',';
    first = false;
    out += DataSetToJson(*s->DataSet());
  }
  out += ']';
  text = std::move(out);
}

}  // namespace fb::engine
