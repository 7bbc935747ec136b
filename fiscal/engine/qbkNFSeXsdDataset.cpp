/*
 * Drives one document from configuration to XML. A section of the mapping file supplies the
 * schema, element name and options; datasets are generated from them once, a converter chosen by
 * file type fills them from TX2 or XML, and the same converter writes them back. File name,
 * content and type are shared state: the load methods set them, then Load hands them to the
 * converter. The config section must be set before the mapping file name, because reading the
 * settings without a section raises an exception.
 */
#include "fiscal/engine/qbkNFSeXsdDataset.h"

#include "common/Format.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/engine/qbkNFSeUtils.h"

namespace fb::engine {

namespace fs = std::filesystem;

// Scans the text once, building one item per round. A doubled quote inside quotes stands for one
// quote, and text directly after a closing quote joins the item, so "x""y"z gives x"yz.
// Neighbouring delimiters give an empty item: a;;b yields a, an empty item and b. Empty text
// yields no items, and an unclosed quote runs to the end.
std::vector<std::string> SplitDelimitedText(std::string_view text, char delimiter, bool blanksSplit) {
  std::vector<std::string> out;
  auto blank = [blanksSplit](char c) { return blanksSplit && static_cast<unsigned char>(c) <= ' '; };
  std::size_t i = 0;
  while (i < text.size() && blank(text[i])) ++i;
  while (i < text.size()) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
      while (i < text.size() && !blank(text[i]) && text[i] != delimiter) item += text[i++];
    } else {
      while (i < text.size() && !blank(text[i]) && text[i] != delimiter) item += text[i++];
    }
    out.push_back(item);
    while (i < text.size() && blank(text[i])) ++i;
    if (i < text.size() && text[i] == delimiter) {
      ++i;
      while (i < text.size() && blank(text[i])) ++i;
      // A delimiter at the very end still announces one more item, so "a;" gives a and an empty
      // item. The loop would stop here without adding it.
      if (i == text.size()) out.emplace_back();
    }
  }
  return out;
}

TqbkXSDDataset::TqbkXSDDataset() {
  OnBeforeReadRecord = [this](TQbkXSDClientDataSet* ds) { DoBeforeReadRecord(ds); };
  Initialize();
}

TqbkXSDDataset::~TqbkXSDDataset() {
  // The converter was given this object and the handlers point at its datasets, so both go before
  // the inherited part is destroyed.
  converter_.reset();
  handlers_.Clear();
  Finalize();
}

void TqbkXSDDataset::SetConfigSection(const std::string& section) {
  configSection_ = section;
  LoadConfigSection();
}

void TqbkXSDDataset::SetMappingFileName(const std::string& path) {
  // The base class stores the path first, because LoadConfigSection reads it back through
  // GetMappingFileName.
  TqbkCustomXsdDataset::SetMappingFileName(path);
  LoadConfigSection();
}

void TqbkXSDDataset::LoadConfigSection() {
  if (configSection_.empty()) throw EqbkXSDException("Propriedade ConfigSection não configurada.");
  // Without a mapping file there is nothing to read yet, which lets SetConfigSection be called
  // first.
  if (GetMappingFileName().empty()) return;
  fb::IniFile ini{fs::path(GetMappingFileName())};
  if (!ini.sectionExists(configSection_)) return;
  const std::string& s = configSection_;
  std::string folder = resolvePath(fs::path(GetMappingFileName()).parent_path().string());
  // The schema is looked for relative to the folder of the mapping file, not the working
  // directory.
  SetXsdFile(folder + "/" + ini.readString(s, "XsdFile"));
  IgnoredXPaths() = SplitDelimitedText(ini.readString(s, "IgnoredXPaths"), ';');
  xsdElementName_ = ini.readString(s, "XSDElementName");
  SetXMLHeader(ini.readString(s, "XMLHeader"));
  xsdStartNode_ = ini.readString(s, "XSDStartNode");
  UseNamespacePrefixes = ini.readBool(s, "UseNamespacePrefixes", false);
  RootAttributes().clear();
  // Splits at semicolons only, unlike IgnoredXPaths above, so an attribute may contain blanks.
  // Blank pieces, such as the one after a trailing semicolon, are dropped.
  for (const auto& attr : split(ini.readString(s, "RootAttributes"), ';'))
    if (!trim(attr).empty()) RootAttributes().push_back(attr);
  // The profile decides whether these two keys are read at all; otherwise the current settings
  // stay. Without a FieldNamesSection key the element name serves as the section.
  if (GetProfile().ConfigFieldNamesSection) SetFieldNamesSection(ini.readString(s, "FieldNamesSection", xsdElementName_));
  if (GetProfile().ConfigIgnoreUnknownElements) IgnoreUnknownElements = ini.readBool(s, "IgnoreUnknownElements", false);
}

void TqbkXSDDataset::SetFileName(const std::string& name) {
  if (name == fileName_) return;
  std::string resolved = resolvePath(name);
  std::error_code ec;
  if (resolved.empty() || !fs::is_regular_file(resolved, ec))
    throw EqbkXSDException(formatMessage("Arquivo não encontrado: \"%s\"", name));
  // Assigned only after the check, so a missing file leaves the former name in place.
  fileName_ = resolved;
}

void TqbkXSDDataset::SetFileType(TqbkFileType type) {
  if (type == fileType_) return;
  converter_.reset();
  fileType_ = type;
}

void TqbkXSDDataset::DoBeforeReadRecord(TQbkXSDClientDataSet* dataSet) {
  for (const auto& f : dataSet->FieldList()) {
    if (IsHandleOrLinkField(f.get())) continue;
    IqbkXSDField* x = XsdField(f.get());
    if (!x) continue;
    const auto& paths = x->GetXPath();
    // A field with text is written. An empty one is written only if the profile allows bare tags
    // and the mapping file marks the field's first XPath as mandatory.
    x->SetGenerateFieldInXML(!f->Text().empty() ||
                             (GetProfile().TagOnlyFields && !paths.empty() && GetMappingFile().IsMandatory(paths.front())));
  }
}

TqbkConvertFactory* TqbkXSDDataset::converter() {
  if (!converter_) {
    converter_ = TqbkConvertFactory::CreateConverter(fileType_, this);
    if (!converter_)
      throw EqbkXSDException(std::string("Não há conversor para o tipo de arquivo ") +
                             (fileType_ == TqbkFileType::ftRec ? "ftRec." : "ftDatabase."));
  }
  return converter_.get();
}

// Feeds the input again on each call, even to a converter that already exists. The file name wins
// over the content, which is why the text loaders clear it.
TqbkConvertFactory* TqbkXSDDataset::GetConverter() {
  TqbkConvertFactory* c = converter();
  if (!fileName_.empty()) c->SetFileName(fileName_);
  else c->SetFileContent(fileContent_);
  return c;
}

void TqbkXSDDataset::GenerateDataSets() {
  SetStartNode(xsdStartNode_);
  Generate(xsdElementName_);
}

void TqbkXSDDataset::Load() {
  if (!GetGenerated()) GenerateDataSets();
  GetConverter()->Execute();
}

void TqbkXSDDataset::LoadFromTx2(const std::string& fileOrText) {
  // Text with a line break is never tried as a path. A single line counts as a file only if that
  // file exists; otherwise it goes on as TX2 text.
  std::string resolved = fileOrText.find('\n') == std::string::npos ? resolvePath(fileOrText) : std::string();
  std::error_code ec;
  if (!resolved.empty() && fs::is_regular_file(resolved, ec)) {
    SetFileType(TqbkFileType::ftTx2);
    SetFileName(fileOrText);
    Load();
    return;
  }
  // Runs before type, name and content change, so an exception here leaves the earlier input
  // untouched.
  ValidarTx2(fileOrText);
  SetFileType(TqbkFileType::ftTx2);
  // A text is loaded as given, even when a file was loaded before.
  fileName_.clear();
  SetFileContent(fileOrText);
  Load();
}

void TqbkXSDDataset::LoadFromXmlFile(const std::string& fileName) {
  std::string resolved = resolvePath(fileName);
  std::error_code ec;
  // Checked before SetFileType, which could otherwise drop the converter for a file that cannot be
  // loaded.
  if (resolved.empty() || !fs::is_regular_file(resolved, ec))
    throw EqbkXSDException(formatMessage("O arquivo XML \"%s\" não foi encontrado.", fileName));
  SetFileType(TqbkFileType::ftXml);
  SetFileName(fileName);
  Load();
}

void TqbkXSDDataset::LoadFromXml(const std::string& xml) {
  if (xml.empty()) throw EqbkXSDException("XML não informado.");
  SetFileType(TqbkFileType::ftXml);
  // A text is loaded as given, even when a file was loaded before.
  fileName_.clear();
  SetFileContent(xml);
  Load();
}

std::string TqbkXSDDataset::GetXML() {
  if (!GetGenerated()) GenerateDataSets();
  // Writing reads only the datasets: the input is not handed to the converter again, so a file
  // loaded before is not read again and may be gone by now.
  return converter()->GenerateXML();
}

TqbkXsdClientDatasetHandler* TqbkXSDDataset::GetHandler(const std::string& dataSetName) {
  TQbkXSDClientDataSet* ds = FindDataSet(dataSetName);
  if (!ds) throw EqbkXSDException(formatMessage("DataSet %s não foi encontrado", dataSetName));
  // The flag reaches a handler only when the list creates it; a handler already in the list keeps
  // its own.
  handlers_.StringFieldsOnly = GetProfile().HandlerStringFieldsOnly;
  return handlers_.GetHandler(ds);
}

void TqbkXSDDataset::WriteMappingTemplate(std::vector<std::string>& lines) {
  if (!GetGenerated()) throw EqbkXSDException("Datasets não foram gerados");
  lines.clear();
  auto banner = [&](const std::string& text) {
    lines.push_back(";" + std::string(99, '*'));
    lines.push_back(";" + text);
    lines.push_back(";" + std::string(99, '*'));
  };
  banner("        ARQUIVO DE MAPEAMENTO");
  lines.emplace_back();
  banner("Configurações para a geração do XML");
  lines.push_back("[XML]");
  lines.push_back("XSDElementName=" + GetElementName());
  // Only the bare file name is written, since LoadConfigSection adds the folder itself.
  lines.push_back("XSDFile=" + fs::path(GetXsdFile()).filename().string());
  lines.push_back("XSDStartNode=" + xsdStartNode_);
  lines.push_back("IgnoredXPaths=" + join(IgnoredXPaths(), ";"));
  lines.push_back("UseNamespacePrefixes=0");
  lines.push_back("XMLHeader=");
  lines.push_back("RootAttributes=");
  lines.emplace_back();
  banner("Nomes dos comandos para os respectivos datasets (para uso nos arquivos TX2)");
  lines.push_back("[comandos]");
  bool first = true;
  for (const auto& ds : GetDataSets()) {
    // The first dataset gets the plain commands INCLUIR and SALVAR. Later ones carry their
    // upper-case name, so a dataset Item gets INCLUIRITEM and SALVARITEM.
    if (first) {
      lines.push_back(ds->Name() + ".Insert=INCLUIR");
      lines.push_back(ds->Name() + ".Post=SALVAR");
      first = false;
    } else {
      lines.push_back(ds->Name() + ".Insert=INCLUIR" + upper(ds->Name()));
      lines.push_back(ds->Name() + ".Post=SALVAR" + upper(ds->Name()));
    }
  }
  lines.emplace_back();
  banner("Nomes dos Campos do XML");
  // One section, named after the main dataset, takes the fields of all datasets.
  lines.push_back("[" + GetMainDataSet()->Name() + "]");
  for (const auto& ds : GetDataSets()) {
    for (const auto& f : ds->FieldList()) {
      if (IsHandleOrLinkField(f.get())) continue;
      IqbkXSDField* x = XsdField(f.get());
      // Only the first XPath of a field is written; a field without one gets an empty value.
      lines.push_back(f->FieldName() + "=" + (x && !x->GetXPath().empty() ? x->GetXPath().front() : std::string()));
    }
  }
}

}  // namespace fb::engine
