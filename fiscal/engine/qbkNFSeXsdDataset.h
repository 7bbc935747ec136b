// The mapping-file driven XSD dataset: takes its settings from a section of a mapping file,
// generates the datasets on first need, loads a document from TX2 or XML, hands out handlers by
// dataset name, and writes the datasets back as XML.
//
// Typical use: ConfigSection, then MappingFileName (which reads the section), optionally single
// settings, then LoadFromTx2 or LoadFromXml, then GetXML.
#pragma once

#include "fiscal/engine/qbkNFSeXsdCustomDataset.h"

namespace fb::engine {

class TqbkXSDDataset : public TqbkCustomXsdDataset {
 public:
  TqbkXSDDataset();
  ~TqbkXSDDataset() override;

  // Reads the configuration section of the mapping file. Raises EqbkXSDException
  // "Propriedade ConfigSection não configurada." without ConfigSection; a mapping file without
  // that section changes nothing.
  virtual void LoadConfigSection();
  TqbkXsdClientDatasetHandlerList& GetHandlers() { return handlers_; }

  const std::string& GetXSDElementName() const { return xsdElementName_; }
  void SetXSDElementName(std::string v) { xsdElementName_ = std::move(v); }
  const std::string& GetXSDStartNode() const { return xsdStartNode_; }
  void SetXSDStartNode(std::string v) { xsdStartNode_ = std::move(v); }
  const std::string& GetFileName() const { return fileName_; }
  // Resolves the path; a missing file raises EqbkXSDException "Arquivo não encontrado: \"<name>\"".
  virtual void SetFileName(const std::string& name);
  TqbkFileType GetFileType() const { return fileType_; }
  // A different type drops the converter.
  virtual void SetFileType(TqbkFileType type);
  const std::string& GetFileContent() const { return fileContent_; }
  void SetFileContent(std::string v) { fileContent_ = std::move(v); }
  const std::string& GetConfigSection() const { return configSection_; }
  virtual void SetConfigSection(const std::string& section);
  void SetMappingFileName(const std::string& path) override;

  virtual void DoBeforeReadRecord(TQbkXSDClientDataSet* dataSet);
  // The converter of the current file type, fed with FileName (or FileContent without one).
  virtual TqbkConvertFactory* GetConverter();
  virtual void Load();
  virtual void Initialize() {}
  virtual void Finalize() {}
  virtual void GenerateDataSets();
  // A TX2 file name or a TX2 text.
  virtual void LoadFromTx2(const std::string& fileOrText);
  virtual void LoadFromXmlFile(const std::string& fileName);
  virtual void LoadFromXml(const std::string& xml);
  // The document: XMLHeader followed by the XML (no declaration of its own). The input loaded
  // before is not read again.
  virtual std::string GetXML();
  // The handler of a dataset (name without regard to case); raises EqbkXSDException
  // "DataSet <name> não foi encontrado" for an unknown name.
  virtual TqbkXsdClientDatasetHandler* GetHandler(const std::string& dataSetName);
  // A commented mapping-file skeleton for the generated datasets.
  virtual void WriteMappingTemplate(std::vector<std::string>& lines);

 protected:
  // Forgets the file name, so that the converter reads FileContent next.
  void ClearFileName() { fileName_.clear(); }

 private:
  std::string xsdElementName_, xsdStartNode_, fileName_, fileContent_, configSection_;
  TqbkFileType fileType_ = TqbkFileType::ftTx2;
  // The converter of the current file type, created on first use.
  TqbkConvertFactory* converter();
  std::unique_ptr<TqbkConvertFactory> converter_;
  TqbkXsdClientDatasetHandlerList handlers_;
};

// Items of a list written the way the configuration lists are: separated by the delimiter or by
// blanks outside double quotes ("a b;c" gives a, b and c; "\"a b\";c" gives "a b" and c). With
// `blanksSplit` false only the delimiter splits, and blanks stay in the items.
std::vector<std::string> SplitDelimitedText(std::string_view text, char delimiter, bool blanksSplit = true);

}  // namespace fb::engine
