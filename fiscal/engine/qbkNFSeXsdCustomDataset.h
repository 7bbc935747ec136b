// From an XSD to the tables that hold one document, and the converters that fill those tables
// from TX2, XML or another dataset and write them back as XML.
//
// TqbkCustomXsdDataset loads the main XSD with everything it imports and includes, walks the
// declarations from the element to generate, and creates one TQbkXSDClientDataSet for the start
// element and for every repeating element below it, one field per simple value or attribute,
// each field knowing its XPath; it records which namespace belongs to which element path for the
// XML writer and keeps a history of the generation (in debug mode).
#pragma once

#include "fiscal/engine/qbkNFSeXsdUtils.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace fb::engine {

class TqbkXSDDataset;

// "name=value" lines looked up by name without regard to case; setting an empty value removes
// the line.
class TqbkXsdStringList {
 public:
  std::vector<std::string> Lines;
  int IndexOfName(std::string_view name) const;
  std::string Value(std::string_view name) const;
  void SetValue(std::string_view name, std::string_view value);
  std::string Text() const;  // every line followed by CR LF
  void Clear() { Lines.clear(); }
  int Count() const { return static_cast<int>(Lines.size()); }
};

using TqbkXsdDataSetNotifyEvent = std::function<void(TQbkXSDClientDataSet*)>;
using TqbkXsdBeforeGenerateNode = std::function<void(TField*, int& chosenPath)>;

class TqbkCustomXsdDataset;

// What the walk asks of the step that makes the field of one simple value or attribute.
struct TqbkXsdDataFieldRequest {
  TQbkXSDClientDataSet* dataSet;  // the dataset that receives the field
  const std::string& name;        // the element or attribute name (the field's display label)
  int size;                       // the size the walk found (255 unless lengths come from the schema)
  const std::string& xpath;       // the field's path below the start element's parent
  const std::string& kind;        // the XSD type name, or "" for an anonymous simple element
};
// Makes the field (not yet added) and chooses its name; the walk adds it to the dataset.
using TqbkXsdDataFieldStep =
    std::function<std::unique_ptr<TField>(TqbkCustomXsdDataset&, const TqbkXsdDataFieldRequest&, std::string& fieldName)>;

// The rules in which the document families that share this engine differ. A default profile is
// the engine's own behaviour; a family's classes set theirs on construction, before anything is
// generated or loaded.
struct TqbkXsdProfile {
  // ---- the walk
  // Associative datasets between types that contain each other, bidirectional links, the type
  // names and the abstract mark of datasets.
  bool Associations = true;
  // Section OBRIGATORIEDADE of the mapping file: a one-character tag-only field before each
  // mandatory element, and mandatory elements written even when empty.
  bool TagOnlyFields = true;
  // The record's own handle field and the prefix of the master handle's field name; a master
  // handle name longer than HandleNameLimit characters is cut (0: never cut).
  std::string HandleFieldName = "Handle";
  std::string MasterHandlePrefix = "Handle_";
  int HandleNameLimit = 31;
  // Any error while looking up a reference becomes "Referência \"<name>\" não encontrada"; when
  // off, only a reference that no schema declares does, and the schema's own prefix errors pass.
  bool ReferenceErrorsAsNotFound = true;
  // The field of a simple value or attribute; empty: the engine's step (numbered repeated names,
  // a memo field from 256 characters, names from the field-name section of the mapping file).
  TqbkXsdDataFieldStep DataField;
  // The string field of the engine's step (below 256 characters); empty: TqbkXSDStringField.
  std::function<std::unique_ptr<TField>(int size)> StringField;
  // A taken name gets a number suffix for handle and link fields too (else content fields only).
  bool NumberHandleNames = true;
  // An element declared by reference is walked in place: its fields go to the current dataset,
  // it opens no dataset whatever its maxOccurs, and IgnoredXPaths does not look at its path.
  bool ReferencesInPlace = false;
  // The field search by XPath passes over handle fields (the master link carries the dataset's path).
  bool XPathSearchSkipsHandles = false;

  // ---- configuration
  // Keys FieldNamesSection and IgnoreUnknownElements of the configuration section.
  bool ConfigFieldNamesSection = true;
  bool ConfigIgnoreUnknownElements = true;
  // XsdFile and MappingFileName must name existing files (else EqbkXSDFileNotFound); when off
  // they are taken as given: the XSD is reported at generation, a missing mapping file is empty.
  bool PathsMustExist = true;
  // Sizes of the mapping table's Section, Name and Value fields.
  int MappingSectionSize = 100;
  int MappingNameSize = 512;
  int MappingValueSize = 512;
  // A converter for ftDatabase (ftRec never has one).
  bool DatabaseConverter = true;
  // The handlers' FieldByName gives only string fields; another kind raises "Invalid class typecast".
  bool HandlerStringFieldsOnly = false;

  // ---- XML
  // "<![CDATA[...]]>" values written as CDATA sections, and CDATA sections read back with those markers.
  bool WriteCData = true;
  bool ReadCData = true;
  // The text of a field is written only when the field is visible (else always).
  bool WriteVisibleTextOnly = true;
  // Every quotation mark of a value written as "&quot;" and every apostrophe as "&#39;" before
  // anything else is done with it.
  bool WriteQuoteEntities = false;
  // Applied to the finished document text (header and XML) by GenerateXML; empty: none.
  std::function<std::string(const std::string&)> FinishXml;
  // Reading XML: a leaf is a node with exactly one child that is neither an element nor an
  // attribute; a record's attributes are read first, then a text child sets the field of the
  // element's own path; no field is filled because a leaf is named like its dataset.
  bool ReadSingleChildLeaves = false;

  // ---- TX2
  // The converter's file name may be a TX2 text itself (checked as one); when off, the file must
  // exist, else Tx2FileNotFound (argument: the name).
  bool Tx2FileOrText = true;
  std::string Tx2FileNotFound = "Arquivo %s não encontrado";
  // A line whose name the mapping does not know: Tx2InvalidLine with the name (or, with
  // Tx2InvalidLineWhole, the whole line) and the 1-based line number.
  std::string Tx2InvalidLine = "Campo inválido: %s\rLinha %d";
  bool Tx2InvalidLineWhole = false;
  // A known name that the dataset lacks: arguments field name, dataset name, dataset XPath.
  std::string Tx2FieldNotFound = "Campo \"%s\" não encontrado no DataSet \"%s\".";
};

class TqbkCustomXsdDataset {
 public:
  TqbkCustomXsdDataset();
  virtual ~TqbkCustomXsdDataset();
  TqbkCustomXsdDataset(const TqbkCustomXsdDataset&) = delete;
  TqbkCustomXsdDataset& operator=(const TqbkCustomXsdDataset&) = delete;

  // The family rules this object runs with (converters read them through it).
  const TqbkXsdProfile& GetProfile() const { return profile_; }
  // Also sizes the mapping table as the profile says.
  void SetProfile(TqbkXsdProfile profile);

  // ---- generation
  virtual void Generate(const std::string& elementName);
  virtual void LoadSchemas(const std::string& path);
  // The declaration a qualified type, base or element name refers to; the schema that holds it
  // becomes the current schema. Raises EqbkXSDException "Referência \"<name>\" não encontrada".
  virtual fb::xml::Node FindReference(const std::string& qualifiedName);
  virtual bool StartsDataSet(fb::xml::Node node, const std::string& name) const;
  virtual void ProcessNode(fb::xml::Node node, const std::string& name, const std::string& xpath);
  virtual TField* CreateField(TQbkXSDClientDataSet* dataSet, const std::string& name, int size, bool bidirectional,
                              const std::string& xpath, const std::string& kind);
  virtual TQbkXSDClientDataSet* CreateDataSet(const std::string& name, const std::string& xpath, bool withoutMasterLink,
                                              const std::string& typeName);
  virtual void EndDataSet(TQbkXSDClientDataSet* dataSet);
  virtual void ClearDataSets();
  virtual void CheckTagOnlyField(TField& field);

  // Parsed schema files are kept for later generations while the files are unchanged; this
  // forgets them (the next generation reads the files again).
  static void ClearParsedSchemas();

  // ---- helpers
  virtual std::string GetHistoryText() const;
  virtual void Log(const std::string& text);
  virtual void DebugLog(const std::string& text);
  virtual std::string RemovePrefix(const std::string& name) const;
  virtual std::string GetPrefix(const std::string& name) const;
  virtual bool IsBuiltInType(const std::string& name) const;
  virtual bool IsSimpleNode(fb::xml::Node node) const;
  virtual std::string JoinXPath(const std::string& a, const std::string& b) const;
  virtual std::string GetNodeName(fb::xml::Node node) const;
  virtual bool NeedsPrefix(const std::string& elementName) const;
  virtual void RegisterNamespace(const std::string& elementName, const std::string& prefix);
  virtual void SetNamespaceOfPrefix(const std::string& elementPath, const std::string& namespaceUri);
  virtual std::string GetNamespaceOfPrefix(const std::string& elementPath) const;
  // The prefix and ":" of an element path's namespace; "default:" for a namespace declared only
  // as the default one (":" when forced); "" for a path without namespace.
  virtual std::string QualifyName(const std::string& elementPath, bool force) const;

  // ---- lookups
  // Without regard to case; nullptr when absent.
  virtual TQbkXSDClientDataSet* FindDataSet(std::string_view name) const;
  virtual TQbkXSDClientDataSet* FindDataSetByXPath(std::string_view xpath) const;
  TqbkXsdDatasetList& GetDataSets() { return dataSets_; }
  const TqbkXsdDatasetList& GetDataSets() const { return dataSets_; }
  bool GetGenerated() const { return generated_; }
  TQbkXSDClientDataSet* GetMainDataSet() const { return mainDataSet_; }
  TqbkXmlSchemaList& XmlSchemas() { return xmlSchemas_; }
  const TqbkXmlSchemaList& XmlSchemas() const { return xmlSchemas_; }
  TqbkMappingFile& GetMappingFile() { return mappingFile_; }
  const TqbkMappingFile& GetMappingFile() const { return mappingFile_; }

  // ---- properties
  const std::string& GetXsdFile() const { return xsdFile_; }
  // Resolves the path; raises EqbkXSDFileNotFound "Arquivo não encontrado: \"<path>\"" when missing.
  virtual void SetXsdFile(const std::string& path);
  const std::string& GetMappingFileName() const { return mappingFileName_; }
  // Resolves the path (the file must exist) and loads the mapping file when it changed.
  virtual void SetMappingFileName(const std::string& path);
  std::vector<std::string>& IgnoredXPaths() { return ignoredXPaths_; }
  const std::string& GetStartNode() const { return startNode_; }
  void SetStartNode(std::string v) { startNode_ = std::move(v); }
  const std::string& GetXMLHeader() const { return xmlHeader_; }
  void SetXMLHeader(std::string v) { xmlHeader_ = std::move(v); }
  // "name=value" lines of the root element's attributes.
  std::vector<std::string>& RootAttributes() { return rootAttributes_; }
  const std::vector<std::string>& RootAttributes() const { return rootAttributes_; }
  std::string GetRootAttributesText() const;
  bool UseNamespacePrefixes = false;
  bool IgnoreUnknownElements = false;
  bool UseFieldLength = false;
  bool DebugMode = false;
  TqbkXsdStringList& UsedNamespaces() { return usedNamespaces_; }
  const TqbkXsdStringList& UsedNamespaces() const { return usedNamespaces_; }
  const std::string& GetFieldNamesSection() const { return fieldNamesSection_; }
  void SetFieldNamesSection(std::string v) { fieldNamesSection_ = std::move(v); }
  const std::string& GetElementName() const { return elementName_; }
  void SetElementName(std::string v) { elementName_ = std::move(v); }
  const TqbkXsdStringList& NamespaceList() const { return namespaceList_; }
  const TqbkXsdStringList& PrefixList() const { return prefixList_; }

  // ---- state of the walk, for classes that take part in it
  int GetHistoryLevel() const { return historyLevel_; }
  void SetHistoryLevel(int v) { historyLevel_ = v; }
  void SetMainDataSet(TQbkXSDClientDataSet* d) { mainDataSet_ = d; }
  TQbkXSDClientDataSet* GetMasterDataSet() const { return masterDataSet_; }
  void SetMasterDataSet(TQbkXSDClientDataSet* d) { masterDataSet_ = d; }
  TQbkXSDClientDataSet* GetCurrentDataSet() const { return currentDataSet_; }
  void SetCurrentDataSet(TQbkXSDClientDataSet* d) { currentDataSet_ = d; }
  // The namespace prefix of the type being walked.
  const std::string& GetCurrentPrefix() const { return currentPrefix_; }
  void SetCurrentPrefix(std::string v) { currentPrefix_ = std::move(v); }
  // The schema whose declarations the walk is reading (references resolve from its prefixes).
  TqbkXmlSchema* GetCurrentSchema() const { return currentSchema_; }
  void SetCurrentSchema(TqbkXmlSchema* s) { currentSchema_ = s; }
  // The path above the start element.
  const std::string& GetBaseXPath() const { return baseXPath_; }
  void SetBaseXPath(std::string v) { baseXPath_ = std::move(v); }
  // Set once the start element is complete: the walk ends.
  bool GetStop() const { return stop_; }
  void SetStop(bool v) { stop_ = v; }

  TqbkXsdDataSetNotifyEvent OnBeforeCreateNewDataSet;
  TqbkXsdBeforeGenerateNode OnBeforeGenerateNode;
  TqbkXsdDataSetNotifyEvent OnBeforeReadRecord;

 private:
  struct Opened {
    bool opened = false;
    TQbkXSDClientDataSet* savedMaster = nullptr;
    TQbkXSDClientDataSet* savedCurrent = nullptr;
  };
  void processElement(fb::xml::Node node, std::string xpath);
  Opened openDataSet(const std::string& name, std::string& xpath, bool bidirectional, const std::string& typeName,
                     bool abstract);
  void closeDataSet(const Opened& o);
  void createAssociativeDataSet(const std::string& element, const std::string& type);
  bool typeHasMember(const std::string& type) const;
  // The maxLength facet of a simple type or element (0 when it has none).
  int schemaMaxLength(fb::xml::Node node) const;
  // A value field of the current dataset, 255 characters or (UseFieldLength) the schema's
  // maxLength, that knows the schema's maxLength.
  void createValueField(const std::string& name, fb::xml::Node node, bool bidirectional, const std::string& xpath,
                        const std::string& kind);
  bool isIgnored(const std::string& path) const;
  void processChildren(fb::xml::Node node, const std::string& name, const std::string& xpath);
  void processReference(const std::string& qualifiedName, const std::string& name, const std::string& xpath,
                        bool restoreSchema);

  std::string xsdFile_, mappingFileName_, startNode_, xmlHeader_, fieldNamesSection_, elementName_;
  std::vector<std::string> ignoredXPaths_, rootAttributes_, history_;
  TqbkXsdStringList usedNamespaces_, namespaceList_, prefixList_;
  TqbkXmlSchemaList xmlSchemas_;
  TqbkXsdDatasetList dataSets_;
  TqbkMappingFile mappingFile_;
  int historyLevel_ = 0;
  TQbkXSDClientDataSet* mainDataSet_ = nullptr;
  TQbkXSDClientDataSet* currentDataSet_ = nullptr;
  TQbkXSDClientDataSet* masterDataSet_ = nullptr;
  std::string currentPrefix_, baseXPath_;
  TqbkXmlSchema* currentSchema_ = nullptr;
  bool stop_ = false, generated_ = false;
  TqbkXsdProfile profile_;
};

// ---- converters

enum class TqbkFileType { ftTx2, ftRec, ftXml, ftDatabase };

// A holder of SQL text for the database converter.
class TqbkSQLFactory {
 public:
  std::vector<std::string> SQL;
};

class TqbkConvertFactory {
 public:
  explicit TqbkConvertFactory(TqbkXSDDataset* xsdDataset);
  virtual ~TqbkConvertFactory();
  TqbkConvertFactory(const TqbkConvertFactory&) = delete;
  TqbkConvertFactory& operator=(const TqbkConvertFactory&) = delete;

  // ftTx2, ftXml and ftDatabase get their converter; ftRec has none (nullptr).
  static std::unique_ptr<TqbkConvertFactory> CreateConverter(TqbkFileType type, TqbkXSDDataset* xsdDataset);

  TqbkMappingFile& GetMappingFile() { return mappingFile_; }
  std::vector<std::string>& GetCommands() { return commands_; }
  std::vector<std::string>& GetFieldNames() { return fieldNames_; }
  TqbkXSDDataset* GetXsdDataset() const { return xsdDataset_; }
  void SetXsdDataset(TqbkXSDDataset* d) { xsdDataset_ = d; }
  const std::string& GetFileName() const { return fileName_; }
  virtual void SetFileName(const std::string& name) { fileName_ = name; }
  const std::string& GetFileContent() const { return fileContent_; }
  virtual void SetFileContent(const std::string& text) { fileContent_ = text; }

  // Reads section "comandos" and the main dataset's field-name section, lower-cased.
  virtual void LoadMapping();
  virtual void CheckDataSet(TqbkXSDDataset* xsdDataset, const std::string& name);
  virtual void Execute() = 0;
  // Rows of another dataset; only the database converter takes them.
  virtual void ImportDataSet(TClientDataSet& source);

  // ---- XML writing
  virtual std::string GenerateXML();
  virtual void WriteDataSet(TQbkXSDClientDataSet* dataSet, TqbkXPath& document, const std::string& associationName);
  virtual void WriteRecord(const std::string& dataSetXPath, const std::string& fieldXPath, TQbkXSDClientDataSet* dataSet,
                           TqbkXPath& document, TField* field);
  virtual void SetNodeAttribute(TqbkXPath& document, const std::string& name, fb::xml::Node node, const std::string& value);
  virtual void ChooseXPath(TField* field, int& index);
  virtual void DoBeforeReadRecord(TQbkXSDClientDataSet* dataSet);

 protected:
  TqbkMappingFile mappingFile_;
  std::vector<std::string> commands_, fieldNames_;
  TqbkXSDDataset* xsdDataset_;
  std::string fileName_, fileContent_;

 private:
  struct Step;
  std::string indexedPath(TQbkXSDClientDataSet* dataSet) const;
  fb::xml::Node resolve(TqbkXPath& document, const std::vector<Step>& steps, std::size_t count);
  fb::xml::Node findStep(fb::xml::Node parent, const Step& step);
  // The elements of one name under one parent, in document order, as far as they were looked
  // through. While GenerateXML writes its document, elements are only ever appended, so a later
  // lookup goes on from where the last one stopped instead of walking every sibling again (a
  // lot's n-th RPS would otherwise cost n steps for each of its fields).
  struct Irmaos {
    std::vector<fb::xml::Node> achados;
    fb::xml::Node ultimoVisto;  // the last child looked at; null: none yet
  };
  // The list for that parent and step, looked through until it holds `ate` elements or the
  // parent has no more children.
  const Irmaos& irmaos(fb::xml::Node parent, const Step& step, std::size_t ate);
  int writtenRecords(TqbkXPath& document, TQbkXSDClientDataSet* dataSet);
  std::string elementPrefix(const std::string& path, bool force) const;
  // The dataset whose record a dataset's records are written into: the one whose link field led
  // to it (its master, or the other side of an association), else its master.
  TQbkXSDClientDataSet* writingMaster(const TQbkXSDClientDataSet* dataSet) const;
  // Position of each dataset's current record among the elements written so far.
  std::unordered_map<const TQbkXSDClientDataSet*, int> positions_;
  std::unordered_map<const TQbkXSDClientDataSet*, TQbkXSDClientDataSet*> writtenFrom_;
  // Kept only while GenerateXML runs (gerando_), for the document it writes.
  std::map<std::tuple<const void*, std::string, std::string>, Irmaos> irmaos_;
  bool gerando_ = false;
};

// The mapping section naming TX2 fields the layout has no place for: a field of the common TX2
// (e.g. the lot's "Versao" of the national layout) that a municipal layout leaves out. Each key is
// a field name (its value, free text, says where the common layout puts it); a TX2 line of such a
// field is taken and ignored, where any other name the mapping does not know is refused.
inline constexpr const char* kSecaoTx2SemLugar = "TX2SemLugar";

class TQbkConvertTx2ToDataSet : public TqbkConvertFactory {
 public:
  explicit TQbkConvertTx2ToDataSet(TqbkXSDDataset* xsdDataset);
  // The base's sections, then kSecaoTx2SemLugar.
  void LoadMapping() override;
  // A file that exists is read; otherwise the name must be a TX2 text itself.
  void SetFileName(const std::string& name) override;
  void SetFileContent(const std::string& text) override;
  void Execute() override;
  const std::vector<std::string>& GetLines() const { return lines_; }
  void SetLines(std::vector<std::string> lines) { lines_ = std::move(lines); }
  // Runs the command at an index of the command list; the index of its dataset (the number of
  // datasets when the mapping names a dataset that was not generated).
  virtual int ExecuteCommand(int commandIndex);
  virtual bool SetFieldValue(int dataSetIndex, const std::string& line);

 private:
  std::vector<std::string> lines_;
  std::vector<std::string> semLugar_;  // names of kSecaoTx2SemLugar, lower-cased
};

class TQbkConvertXMLToDataSet : public TqbkConvertFactory {
 public:
  explicit TQbkConvertXMLToDataSet(TqbkXSDDataset* xsdDataset);
  void SetFileName(const std::string& name) override;
  void SetFileContent(const std::string& text) override;
  void Execute() override;
  TqbkXPath& GetXPath() { return *document_; }
  // Replaces the document that Execute reads.
  void SetXPath(std::unique_ptr<TqbkXPath> document) { document_ = document ? std::move(document) : std::make_unique<TqbkXPath>(); }
  TQbkXSDClientDataSet* GetCurrentDataSet() const { return currentDataSet_; }
  void SetCurrentDataSet(TQbkXSDClientDataSet* d) { currentDataSet_ = d; }
  virtual bool IsLeafNode(fb::xml::Node node) const;
  virtual TQbkXSDClientDataSet* FindDataSetByXPath(const std::string& localName, const std::string& xpath) const;
  virtual void ReadNode(fb::xml::Node node, const std::string& xpath);

 private:
  std::unique_ptr<TqbkXPath> document_ = std::make_unique<TqbkXPath>();
  TQbkXSDClientDataSet* currentDataSet_ = nullptr;
};

class TqbkConvertDatasetToXSDDataSet : public TqbkConvertFactory {
 public:
  explicit TqbkConvertDatasetToXSDDataSet(TqbkXSDDataset* xsdDataset) : TqbkConvertFactory(xsdDataset) {}
  // Rows come in through ImportDataSet only.
  void Execute() override;
  void ImportDataSet(TClientDataSet& source) override;
  TqbkSQLFactory& SQLFactory() { return sql_; }

 private:
  TqbkSQLFactory sql_;
};

}  // namespace fb::engine
