// The root of the business rules: a named check over one document, pointing to the field to
// correct. The NF-e rules (qbkNFeRules.h) derive from it.
#pragma once

#include <string>

namespace fb::nfe {

class TqbkXMLDataSetNFe;

class TqbkRule {
 public:
  TqbkRule() = default;
  virtual ~TqbkRule() = default;
  TqbkRule(const TqbkRule&) = delete;
  TqbkRule& operator=(const TqbkRule&) = delete;

  // The name as registered ("GB09.1", "Quill1"): shown in the rejection and matched against the
  // excepted rules.
  const std::string& Name() const { return name_; }
  void SetName(const std::string& v) { name_ = v; }
  // The field the rejection points to (may be empty or a free text).
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(const std::string& v) { fieldName_ = v; }
  // Set at creation; nothing consults it.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v) { enabled_ = v; }
  // The document the rule reads (not owned).
  TqbkXMLDataSetNFe* DataSet() const { return dataSet_; }
  void SetDataSet(TqbkXMLDataSetNFe* v) { dataSet_ = v; }

  // Runs the rule; returns when the document passes, raises when it is rejected.
  virtual void Check() = 0;

 private:
  std::string name_;
  std::string fieldName_;
  bool enabled_ = false;
  TqbkXMLDataSetNFe* dataSet_ = nullptr;
};

}  // namespace fb::nfe
