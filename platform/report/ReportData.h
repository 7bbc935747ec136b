// The data a report prints: named datasets of records, each record a list of text fields in
// order and its detail datasets. Read from the print-data JSON the fiscal engine writes (members
// read by name, in whatever order they come) or from the print XML of the municipal notes
// ("Impressao", one element per dataset, one "Registro" per record), or built in memory by a
// print front and handed over as it is.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fb::report {

struct ReportDataset;

struct ReportRecord {
  std::vector<std::pair<std::string, std::string>> fields;  // name, text
  std::vector<ReportDataset> details;

  // The field's text; nullptr when the record has no such field (exact name first, then
  // without regard to case).
  const std::string* field(std::string_view name) const;
  const ReportDataset* detail(std::string_view name) const;
  // True when every field but the link fields of its dataset is empty and no detail holds a
  // record that is not empty: the record the serializer writes for an empty dataset (a detail's
  // link field still holds its master's value).
  bool empty() const { return blank; }
  bool blank = false;  // set when read
};

struct ReportDataset {
  std::string name;
  std::vector<ReportRecord> records;
  // Sets each record's empty(): `linkFields` are the dataset's link field names (its index and
  // master fields, ";" between names), whose values do not count. For data built in memory.
  void markEmptyRecords(std::string_view linkFields);
};

class ReportDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ReportData {
 public:
  // Detects the form: a text whose first non-blank character is "[" or "{" is JSON, "<" the
  // print XML. An empty text gives no dataset. Throws ReportDataError naming the cause.
  static ReportData parse(std::string_view text);
  static ReportData fromJson(std::string_view json);
  static ReportData fromPrintXml(std::string_view xml);

  const std::vector<ReportDataset>& datasets() const { return datasets_; }
  std::vector<ReportDataset>& datasets() { return datasets_; }
  // A top-level dataset by name (without regard to case); nullptr when absent.
  const ReportDataset* dataset(std::string_view name) const;

 private:
  std::vector<ReportDataset> datasets_;
};

}  // namespace fb::report
