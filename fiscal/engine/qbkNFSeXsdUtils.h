// Building blocks of the XSD-driven document tables: the engine's exceptions, the field classes
// that know the XPath of their value, the client dataset with its handle numbering and
// master-detail behaviour, the lists of datasets and schemas, the handlers through which other
// components fill a dataset by name, one loaded XSD with its namespace table, and the mapping
// file.
#pragma once

#include "fiscal/engine/qbkDataSet2.h"
#include "fiscal/engine/qbkNFSeException.h"
#include "fiscal/engine/qbkNFSeXmlUtils.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fb::engine {

// ---- exceptions (no log line)
FB_EXCEPTION_CLASS(EqbkXSDException, EqbkException);
FB_EXCEPTION_CLASS(EqbkXSDEmptyParent, EqbkXSDException);
FB_EXCEPTION_CLASS(EqbkXSDTx2EmptyParent, EqbkXSDEmptyParent);
FB_EXCEPTION_CLASS(EqbkXSDFileNotFound, EqbkXSDException);
FB_EXCEPTION_CLASS(EqbkXSDStartNodeNotFound, EqbkXSDException);

class TQbkXSDClientDataSet;

// The list's lines joined by commas, trimmed, every double quote removed.
std::string DelimitedTextWithoutQuotes(const std::vector<std::string>& list);

// What every XSD field offers besides its value: where it lives in the XML.
class IqbkXSDField {
 public:
  virtual ~IqbkXSDField() = default;
  virtual std::vector<std::string>& GetXPath() = 0;
  virtual void SetXPath(const std::vector<std::string>& xpath) = 0;
  virtual std::string GetXsdType() const = 0;
  virtual void SetXsdType(std::string type) = 0;
  virtual bool GetGeraTagVazia() const = 0;
  virtual void SetGeraTagVazia(bool value) = 0;
  virtual bool GetGenerateFieldInXML() const = 0;
  virtual void SetGenerateFieldInXML(bool value) = 0;
  // The XPath list joined by commas, trimmed, without double quotes.
  virtual std::string GetXPathText() const = 0;
  // The most characters the schema allows the value (its maxLength facet); 0 when it sets none.
  virtual int GetTamanhoEsquema() const = 0;
  virtual void SetTamanhoEsquema(int tamanho) = 0;
};

// The XSD field interface of a field, or nullptr for a plain field.
IqbkXSDField* XsdField(TField* field);
// True for the fields that carry no value of the document: handles and links to details.
bool IsHandleOrLinkField(const TField* field);

// Implements IqbkXSDField on top of a toolkit field class.
template <typename Base>
class TXsdFieldImpl : public Base, public IqbkXSDField {
 public:
  using Base::Base;
  std::vector<std::string>& GetXPath() override { return xpath_; }
  void SetXPath(const std::vector<std::string>& xpath) override { xpath_ = xpath; }
  std::string GetXsdType() const override { return xsdType_; }
  void SetXsdType(std::string type) override { xsdType_ = std::move(type); }
  bool GetGeraTagVazia() const override { return geraTagVazia_; }
  void SetGeraTagVazia(bool value) override { geraTagVazia_ = value; }
  bool GetGenerateFieldInXML() const override { return generate_; }
  void SetGenerateFieldInXML(bool value) override { generate_ = value; }
  std::string GetXPathText() const override { return DelimitedTextWithoutQuotes(xpath_); }
  int GetTamanhoEsquema() const override { return tamanhoEsquema_; }
  void SetTamanhoEsquema(int tamanho) override { tamanhoEsquema_ = tamanho; }

 protected:
  std::vector<std::string> xpath_;
  std::string xsdType_;
  bool geraTagVazia_ = false;
  bool generate_ = true;
  int tamanhoEsquema_ = 0;
};

class TQbkXSDCustomStringField : public TStringField {
 public:
  explicit TQbkXSDCustomStringField(int size = 20) : TStringField(size) {}
  bool Obrigatorio = false;
};
class TqbkXSDStringField : public TXsdFieldImpl<TQbkXSDCustomStringField> {
 public:
  explicit TqbkXSDStringField(int size = 20) : TXsdFieldImpl(size) {}
};
class TqbkXSDBlobField : public TXsdFieldImpl<TMemoField> {};
class TQbkXSDIntegerField : public TXsdFieldImpl<TIntegerField> {};
class TQbkXSDCurrencyField : public TXsdFieldImpl<TCurrencyField> {};
class TQbkXSDDateTimeField : public TXsdFieldImpl<TDateTimeField> {};

// The place in a master record where a detail dataset's records are written; never written
// itself. The detail is named by the last entry of its XPath list.
class TQbkFieldLink : public TqbkXSDStringField {
 public:
  TQbkFieldLink() { generate_ = false; }
  bool Bidirecional = false;
};

// A record's own handle ("Handle") or the handle of its master record ("Handle_<master>").
class TQbkHandleField : public TQbkXSDIntegerField {
 public:
  TQbkHandleField() { generate_ = false; }
  // The dataset whose "Handle" this field mirrors: the owning dataset for its own handle.
  TQbkXSDClientDataSet* MirroredDataSet = nullptr;
};

// One table of a document tree, for one repeating element of the schema.
class TQbkXSDClientDataSet : public TqbkDataSet {
 public:
  TQbkXSDClientDataSet();
  ~TQbkXSDClientDataSet() override;

  const std::string& XPath() const { return xpath_; }
  void SetXPath(std::string xpath) { xpath_ = std::move(xpath); }
  const std::string& TypeName() const { return typeName_; }
  void SetTypeName(std::string t) { typeName_ = std::move(t); }
  // Inserts made so far (since RestartHandles); emptying the dataset does not set it back.
  int LastHandle() const { return lastHandle_; }
  // The next record's handle is 1 again: only for a dataset emptied together with every dataset
  // that points at its records, so that no old link meets a new record of the same handle.
  void RestartHandles() { lastHandle_ = 0; }
  // Points at this dataset; detail datasets take it as their master source.
  TDataSource* DataSource() const { return dataSource_.get(); }
  bool Abstrato = false;
  bool Associativo = false;
  std::string MasterName;
  std::string AssociationName;

  // The name of the record's own handle field (the walker's profile names it).
  std::string HandleFieldName = "Handle";
  // Set by walkers whose profile says so: FindFieldByXPath passes over handle fields.
  bool XPathSearchSkipsHandles = false;
  // The first field, in field order, whose XPath list holds the path (without regard to case).
  TField* FindFieldByXPath(std::string_view xpath) const;
  static TField* FindFieldByXPath(const TQbkXSDClientDataSet* dataSet, std::string_view xpath);

 protected:
  std::unique_ptr<TField> GetFieldClass(TFieldType type) const override;
  void DoBeforeInsert() override;
  void InternalInsert() override;
  void DoOnNewRecord() override;

 private:
  std::string xpath_, typeName_;
  int lastHandle_ = 0;
  std::unique_ptr<TDataSource> dataSource_;
};

// The generated datasets, in generation order; owns them.
class TqbkXsdDatasetList {
 public:
  TQbkXSDClientDataSet* Add(std::unique_ptr<TQbkXSDClientDataSet> dataSet);
  // Cancel, or empty, every dataset.
  void CancelAll();
  void EmptyAll();
  // Without regard to case; nullptr when absent.
  TQbkXSDClientDataSet* FindByName(std::string_view name) const;
  TQbkXSDClientDataSet* GetItem(int index) const { return items_.at(index).get(); }
  int Count() const { return static_cast<int>(items_.size()); }
  void Clear();
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<std::unique_ptr<TQbkXSDClientDataSet>> items_;
};

// Fills one dataset through simple calls, for components that know datasets by name.
class TqbkXsdClientDatasetHandler {
 public:
  // Named "hndl" + the dataset's name unless a name is given.
  explicit TqbkXsdClientDatasetHandler(TQbkXSDClientDataSet* dataSet, bool stringFieldsOnly = false);
  TqbkXsdClientDatasetHandler(TQbkXSDClientDataSet* dataSet, std::string name, bool stringFieldsOnly);
  TQbkXSDClientDataSet* DataSet() const { return dataSet_; }
  // Points the handler at the dataset that replaced its own when the datasets were generated again.
  void SetDataSet(TQbkXSDClientDataSet* dataSet) { dataSet_ = dataSet; }
  // The field of the trimmed name; the toolkit's "field not found" error when absent. A handler
  // for string fields only raises EDatabaseError "Invalid class typecast" for another kind.
  TField* FieldByName(std::string_view name) const;
  bool HasField(std::string_view name) const;
  int RecordCount() const;
  void Edit();    // only while browsing
  void Append();  // only while browsing
  void Post();    // only while editing or inserting
  void First();
  void Last();
  void Next();
  void Prior();
  bool Eof() const;
  // Field names joined by ";" (a name holding a blank, ";" or a double quote is quoted).
  std::string GetFieldNames() const;
  const std::string& GetName() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

 private:
  TQbkXSDClientDataSet* dataSet_;
  std::string name_;
  bool stringFieldsOnly_ = false;
};

class TqbkXsdClientDatasetHandlerList {
 public:
  void Clear() { handlers_.clear(); }
  // Exact name ("hndl" + dataset name); nullptr when absent.
  TqbkXsdClientDatasetHandler* FindByName(std::string_view name) const;
  // Exact name "hndl" + XPath; nullptr when absent.
  TqbkXsdClientDatasetHandler* FindByXPath(std::string_view xpath) const;
  // The dataset's handler, created on first request; a handler kept from datasets generated
  // before is pointed at this one, so it never reaches a dataset that is gone.
  TqbkXsdClientDatasetHandler* GetHandler(TQbkXSDClientDataSet* dataSet);
  // The handler named "hndl" + the dataset's XPath, created on first request.
  TqbkXsdClientDatasetHandler* GetHandlerByXPath(TQbkXSDClientDataSet* dataSet);
  // Handlers created from now on give string fields only (see FieldByName).
  bool StringFieldsOnly = false;

 private:
  std::vector<std::unique_ptr<TqbkXsdClientDatasetHandler>> handlers_;
};

// One loaded XSD with the namespaces its schema element declares.
class TqbkXmlSchema : public TqbkXPath {
 public:
  TqbkXmlSchema();
  // Loads the XSD text and fills the namespace table.
  void LoadXML(std::string_view xsdText) override;
  // Loads an already parsed XSD (shared with other generations) and fills the table.
  void LoadDocument(fb::xml::Document document);
  // The URI of a prefix (empty: the default namespace); raises EqbkXSDException
  // "Não foi encontrado namespace com o prefixo \"<prefix>\"" when the schema declares none.
  std::string GetNamespace(std::string_view prefix) const;
  // The declaration name ("xmlns" or "xmlns:<prefix>") of the first row for the URI; raises
  // EqbkXSDException "Não foi encontrado prefixo para o namespace \"<uri>\"" when absent.
  std::string GetPrefix(std::string_view namespaceUri) const;
  // True unless elementFormDefault is "qualified".
  bool IsUnqualified() const;
  std::string GetTargetNamespace() const;
  // The first top-level declaration of a kind ("element", "complexType", "simpleType", ...)
  // with that name, or a null node.
  fb::xml::Node FindTopLevel(std::string_view kind, std::string_view name) const;
  const std::string& FileName() const { return fileName_; }
  void SetFileName(std::string name) { fileName_ = std::move(name); }
  // The namespace table: fields "NsPrefix" (20) and "Namespace" (255), one row per declaration.
  TqbkDataSet& Namespaces() { return namespaces_; }

 private:
  void fillNamespaces();
  std::string fileName_;
  TqbkDataSet namespaces_;
  struct Row {
    std::string prefix, uri;
  };
  std::vector<Row> rows_;
  bool unqualified_ = true;
  std::string targetNamespace_;
  std::map<std::pair<std::string, std::string>, fb::xml::Node, std::less<>> topLevel_;
};

// The loaded schemas, main XSD first; owns them.
class TqbkXmlSchemaList {
 public:
  TqbkXmlSchema* Add(std::unique_ptr<TqbkXmlSchema> schema);
  TqbkXmlSchema* GetItem(int index) const { return items_.at(index).get(); }
  int Count() const { return static_cast<int>(items_.size()); }
  void Clear() { items_.clear(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<std::unique_ptr<TqbkXmlSchema>> items_;
};

// A mapping file: every entry of every section as a row (Section 100, Name 512, Value 512
// characters unless set otherwise; longer texts are cut).
class TqbkMappingFile {
 public:
  TqbkMappingFile();
  virtual ~TqbkMappingFile() = default;
  // Rebuilds the (empty) table with these field sizes; the same sizes change nothing.
  void SetFieldSizes(int section, int name, int value);
  int SectionSize() const { return sizes_[0]; }
  int NameSize() const { return sizes_[1]; }
  int ValueSize() const { return sizes_[2]; }
  // Replaces the rows by the file's entries (a missing file gives no rows); a file that cannot
  // be read raises EqbkXSDException "Erro ao carregar arquivo de Mapping." and leaves no rows.
  virtual void LoadFromFile(const std::string& path);
  // The name of the first row of that section and value (exact comparison), or "".
  virtual std::string FindName(std::string_view section, std::string_view value) const;
  virtual bool IsEmpty() const { return entries_.empty(); }
  // "<name>=<value>" lines of the section (exact, case-sensitive name) in file order.
  virtual void GetSectionValues(std::string_view section, std::vector<std::string>& lines) const;
  // True when section "OBRIGATORIEDADE" holds "<xpath>=true" (the value without regard to case).
  virtual bool IsMandatory(std::string_view xpath) const;
  TqbkDataSet& Table() { return table_; }

 private:
  struct Entry {
    std::string section, name, value;
  };
  TqbkDataSet table_;
  std::vector<Entry> entries_;
  std::array<int, 3> sizes_{0, 0, 0};
};

// ---- routines
// An empty path stays empty; otherwise the resolved path, which must exist, else
// EqbkXSDFileNotFound "Arquivo não encontrado: \"<path>\"".
std::string ResolveExistingFile(std::string_view path);
// The first "<name>=<value>" line whose value equals the text without regard to case; -1 if none.
int IndexOfValue(const std::vector<std::string>& list, std::string_view text);
// Lines joined with ";", a line holding a blank, ";" or a double quote written in double quotes.
std::string DelimitedText(const std::vector<std::string>& list, char delimiter);

}  // namespace fb::engine
