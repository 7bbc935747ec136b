/*
 * Turns an XML Schema into linked client datasets, fills them from TX2 text, XML or another
 * dataset, and writes them out as an XML document. Generate loads the schema with its imports and
 * walks it from one top-level element; ProcessNode and processElement call each other down the
 * tree, opening a dataset where an element repeats and making fields for simple content. The XPath
 * stored on datasets and fields joins the two halves: the converters use it to find where a value
 * belongs. The walk keeps its place in shared members (currentSchema_, currentDataSet_,
 * masterDataSet_, currentPrefix_), which have to be put back after a descent. GenerateXML and the
 * TX2 and XML readers refuse to work before Generate has succeeded.
 */
#include "fiscal/engine/qbkNFSeXsdCustomDataset.h"

#include "common/Encoding.h"
#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/engine/qbkNFSeUtils.h"
#include "fiscal/engine/qbkNFSeXsdDataset.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>

namespace fb::engine {

namespace fs = std::filesystem;

namespace {

// Used by typeHasMember to be sure that it looks at a schema element; the construct and facet
// tests in this code go by local name alone.
const char* const kXsdNs = "http://www.w3.org/2001/XMLSchema";

// Matched after the prefix is removed, so "xs:string" and "xsd:string" count alike. A type that is
// not listed is looked up as a reference and raises "Referência não encontrada" when no loaded
// schema defines it.
const char* const kBuiltInTypes[] = {
    "string",        "normalizedString", "token",      "base64Binary", "hexBinary",  "integer",    "positiveInteger",
    "negativeInteger", "nonNegativeInteger", "nonPositiveInteger", "long", "unsignedLong", "int",     "unsignedInt",
    "short",         "unsignedShort",    "byte",       "unsignedByte", "decimal",    "float",      "double",
    "boolean",       "duration",         "dateTime",   "date",         "time",       "gYear",      "gYearMonth",
    "gMonth",        "gMonthDay",        "gDay",       "Name",         "QName",      "NCName",     "anyURI",
    "language",      "ID",               "IDREF",      "IDREFS",       "ENTITY",     "ENTITIES",   "NOTATION",
    "NMTOKEN",       "NMTOKENS"};

// ProcessNode passes over an element outside this list, and IsSimpleNode calls a node simple when
// none of its children is in it. restriction and union are absent because the simpleType branch of
// ProcessNode reads them itself.
const char* const kConstructs[] = {"simpleType", "complexType", "sequence",       "choice",   "all",
                                   "element",    "attribute",   "complexContent", "extension"};

// Deeper element paths than this come only from types that contain themselves.
constexpr long kMaxDepth = 100;

bool isConstruct(const std::string& name) {
  return std::any_of(std::begin(kConstructs), std::end(kConstructs), [&](const char* c) { return name == c; });
}

// The first element below a node, in document order, that the test accepts (a null node when
// none does).
fb::xml::Node firstDescendant(fb::xml::Node node, const std::function<bool(fb::xml::Node)>& test) {
  // A child is tested before its own descendants, which gives document order. The starting node
  // itself is not tested.
  for (fb::xml::Node c : node.childElements()) {
    if (test(c)) return c;
    if (fb::xml::Node d = firstDescendant(c, test)) return d;
  }
  return {};
}

// A line without "=" is returned whole, so a bare entry still yields a name.
std::string namePart(const std::string& line) {
  auto eq = line.find('=');
  return eq == std::string::npos ? line : line.substr(0, eq);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TqbkXsdStringList

int TqbkXsdStringList::IndexOfName(std::string_view name) const {
  // A line without "=" has no name and cannot be found. Names are compared without regard to case,
  // and the first match wins.
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    auto eq = Lines[i].find('=');
    if (eq != std::string::npos && iequals(std::string_view(Lines[i]).substr(0, eq), name)) return static_cast<int>(i);
  }
  return -1;
}

// Cuts at the first "=", so a value may hold further ones: "a=b=c" gives "b=c" for "a". An absent
// name gives an empty text.
std::string TqbkXsdStringList::Value(std::string_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : Lines[i].substr(Lines[i].find('=') + 1);
}

// Sets, replaces or removes: an empty value deletes the entry, and setting it for an absent name
// changes nothing. A replaced line keeps its place, so the order of first insertion survives in
// Text().
void TqbkXsdStringList::SetValue(std::string_view name, std::string_view value) {
  int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Lines.erase(Lines.begin() + i);
    return;
  }
  std::string line = std::string(name) + "=" + std::string(value);
  if (i >= 0) Lines[i] = line;
  else Lines.push_back(line);
}

std::string TqbkXsdStringList::Text() const {
  std::string out;
  for (const auto& l : Lines) out += l + "\r\n";
  return out;
}

// ---------------------------------------------------------------------------------------------
// TqbkCustomXsdDataset

TqbkCustomXsdDataset::TqbkCustomXsdDataset() = default;

TqbkCustomXsdDataset::~TqbkCustomXsdDataset() = default;

void TqbkCustomXsdDataset::SetProfile(TqbkXsdProfile profile) {
  profile_ = std::move(profile);
  mappingFile_.SetFieldSizes(profile_.MappingSectionSize, profile_.MappingNameSize, profile_.MappingValueSize);
  // The new field sizes are in place by now, so a mapping file named earlier is read again under
  // them rather than kept as the old profile read it.
  if (!mappingFileName_.empty()) mappingFile_.LoadFromFile(mappingFileName_);
}

// The cache is reached through a shared instance, so this affects the other generators of the
// process as well as the caller's.
void TqbkCustomXsdDataset::ClearParsedSchemas() { fb::xml::ParsedFileCache::instance().clear(); }

// A new path does not touch datasets already generated; the schema is read at the next Generate.
void TqbkCustomXsdDataset::SetXsdFile(const std::string& path) {
  std::string resolved = profile_.PathsMustExist ? ResolveExistingFile(path) : resolvePath(path);
  if (resolved != xsdFile_) xsdFile_ = resolved;
}

void TqbkCustomXsdDataset::SetMappingFileName(const std::string& path) {
  std::string resolved = profile_.PathsMustExist ? ResolveExistingFile(path) : resolvePath(path);
  // The same path again does not read the file a second time. SetProfile does reload it, whatever
  // the profile holds.
  if (resolved == mappingFileName_) return;
  mappingFileName_ = resolved;
  mappingFile_.LoadFromFile(resolved);
}

// Double quotes are dropped wherever they stand, so an attribute line version="2" reads version=2
// in the joined text.
std::string TqbkCustomXsdDataset::GetRootAttributesText() const {
  return replaceAll(trim(DelimitedText(rootAttributes_, ';')), "\"", "");
}

// The four raw pointers point into the containers emptied here, so they are reset with them, and
// callers must not keep a dataset pointer across this call. The settings (schema file, mapping,
// start node, ignored paths) stay as they are.
void TqbkCustomXsdDataset::ClearDataSets() {
  dataSets_.Clear();
  xmlSchemas_.Clear();
  history_.clear();
  usedNamespaces_.Clear();
  namespaceList_.Clear();
  prefixList_.Clear();
  historyLevel_ = 0;
  masterDataSet_ = currentDataSet_ = mainDataSet_ = nullptr;
  currentSchema_ = nullptr;
  generated_ = false;
}

// Builds the datasets for a top-level element of the main schema, all or nothing: the previous
// result is dropped first, and when a step raises, whatever was built is dropped too before the
// exception goes on.
void TqbkCustomXsdDataset::Generate(const std::string& elementName) {
  ClearDataSets();
  stop_ = false;
  try {
    // isIgnored searches this list by bisection with the same comparison, so it must be in order
    // before the walk starts.
    std::sort(ignoredXPaths_.begin(), ignoredXPaths_.end(), ILess());
    elementName_ = elementName;
    if (xsdFile_.empty()) throw EqbkXSDException("Arquivo XSD não configurado.");
    // The message names the file looked for, so that the operator can find what is missing.
    const std::string esquema = resolvePath(xsdFile_);
    // With an error code given, a path that cannot be examined counts as missing and gets the
    // message below instead of a filesystem exception.
    std::error_code ec;
    if (!fs::is_regular_file(esquema, ec))
      throw EqbkXSDFileNotFound("Arquivo de Schema XML não encontrado: " + esquema);
    LoadSchemas(xsdFile_);
    if (xmlSchemas_.Count() == 0) throw EqbkXSDFileNotFound("Arquivo de Schema XML não encontrado: " + esquema);
    // While startNode_ holds a name, StartsDataSet goes by that name alone and no dataset opens
    // above it. openDataSet empties it once the node is reached, so a caller who wants a start
    // node other than the root sets it before each Generate.
    if (startNode_.empty()) startNode_ = elementName;
    if (fieldNamesSection_.empty()) fieldNamesSection_ = elementName;
    baseXPath_.clear();
    mainDataSet_ = nullptr;
    // The file given by the caller was added first, so index 0 is the main schema. NeedsPrefix,
    // QualifyName and the XML writer rely on that position.
    currentSchema_ = xmlSchemas_.GetItem(0);
    currentPrefix_.clear();
    // The start node may be declared at any depth of any loaded schema, whereas the root must be a
    // top-level element of the main one. Without this check a misspelt name would match nothing
    // and the walk would end with no dataset at all.
    if (startNode_ != elementName) {
      std::string query = "/xsd:schema//xsd:element[@name='" + startNode_ + "']";
      bool found = std::any_of(xmlSchemas_.begin(), xmlSchemas_.end(),
                               [&](const auto& s) { return static_cast<bool>(s->XPathContext().selectFirst(query)); });
      if (!found)
        throw EqbkXSDStartNodeNotFound(formatMessage("Nó de início \"%s\" não encontrado no Schema XML", startNode_));
    }
    Log("HISTÓRICO DE GERAÇÃO DO DATASET:\r");
    fb::xml::Node root = currentSchema_->FindTopLevel("element", elementName);
    if (!root)
      throw EqbkXSDException(formatMessage("Nome do elemento \"%s\" não encontrado no Schema XML", elementName));
    ProcessNode(root, "", "");
    Log("\rNAMESPACES USADOS:\r");
    Log(usedNamespaces_.Text());
    Log("\rNAMESPACES DOS NODES:\r");
    Log(prefixList_.Text());
  } catch (...) {
    // Leaves nothing half built behind: generated_ stays false, which CheckDataSet and the XML
    // reader refuse.
    ClearDataSets();
    throw;
  }
  generated_ = true;
}

// Loads a schema and then, depth first, the files its import and include elements name. Files are
// told apart by their bare name, which ends circular includes; it also means that two schemas of
// the same name in different folders count as one.
void TqbkCustomXsdDataset::LoadSchemas(const std::string& path) {
  std::string fileName = fs::path(toPosixPath(path)).filename().string();
  for (const auto& s : xmlSchemas_)
    if (s->FileName() == fileName) return;
  std::string resolved = resolvePath(path);
  std::error_code ec;
  // A missing imported file is passed over here and shows up later, when FindReference cannot find
  // one of its types. Generate has already checked the main file.
  if (resolved.empty() || !fs::is_regular_file(resolved, ec)) return;
  auto schema = std::make_unique<TqbkXmlSchema>();
  try {
    schema->LoadDocument(fb::xml::ParsedFileCache::instance().get(resolved));
  } catch (const fb::xml::XmlError& e) {
    throw Exception(formatMessage("could not load xml %s [%s]", e.reason(), e.sourceText()));
  }
  schema->SetFileName(fileName);
  // Added before its imports are followed, so that the main schema takes index 0 and a file that
  // includes its way back to this one finds it in the list.
  TqbkXmlSchema* added = xmlSchemas_.Add(std::move(schema));
  // A schemaLocation is taken from the folder of the schema that holds it, not from the folder of
  // the main file.
  std::string folder = fs::path(resolved).parent_path().string();
  for (const char* kind : {"import", "include"}) {
    for (fb::xml::Node n : added->XPathContext().select(std::string("xsd:schema/xsd:") + kind)) {
      // An import that gives a namespace without a schemaLocation loads nothing.
      if (auto location = n.attribute("schemaLocation")) LoadSchemas(folder + "/" + *location);
    }
  }
}

// Finds the top-level definition a qualified name stands for and, as a side effect, moves
// currentSchema_ to the schema that holds it, because the prefixes used inside the definition are
// declared there. A caller that goes on with its own schema must save the pointer before and
// restore it afterwards. Raises when nothing is found.
fb::xml::Node TqbkCustomXsdDataset::FindReference(const std::string& qualifiedName) {
  auto lookup = [&]() -> fb::xml::Node {
    std::string ns = currentSchema_->GetNamespace(GetPrefix(qualifiedName));
    std::string local = RemovePrefix(qualifiedName);
    for (const auto& s : xmlSchemas_) {
      // Several schemas may share a target namespace through include, so the search goes on to the
      // next one when this one lacks the name.
      if (s->GetTargetNamespace() != ns) continue;
      // The order decides when a type and an element share a name: the types win over the element.
      for (const char* kind : {"simpleType", "complexType", "element"}) {
        if (fb::xml::Node n = s->FindTopLevel(kind, local)) {
          currentSchema_ = s.get();
          return n;
        }
      }
    }
    return {};
  };
  fb::xml::Node found;
  // With this profile option a failure inside the lookup is reported as a reference not found;
  // without it the original exception reaches the caller.
  if (profile_.ReferenceErrorsAsNotFound) {
    try {
      found = lookup();
    } catch (const std::exception&) {
    }
  } else {
    found = lookup();
  }
  if (found) return found;
  throw EqbkXSDException(formatMessage("Referência \"%s\" não encontrada", qualifiedName));
}

// Two tests in one: with a name given, the node must carry exactly that name and its maxOccurs is
// not looked at. Without one, the node must be able to repeat: "unbounded" and "5" open a dataset,
// "1" or no maxOccurs does not.
bool TqbkCustomXsdDataset::StartsDataSet(fb::xml::Node node, const std::string& name) const {
  if (!name.empty()) return node.attribute("name").value_or("") == name;
  std::string max = node.attribute("maxOccurs").value_or("");
  if (max == "unbounded") return true;
  auto n = parseInteger(max);
  return n && *n > 1;
}

std::string TqbkCustomXsdDataset::GetHistoryText() const {
  std::string out;
  for (const auto& l : history_) out += l + "\r\n";
  return out;
}

void TqbkCustomXsdDataset::Log(const std::string& text) {
  // The level is held at zero or more because a negative one would become a huge count of tabs
  // when converted to size_t.
  if (DebugMode) history_.push_back(std::string(static_cast<std::size_t>(std::max(historyLevel_, 0)), '\t') + text);
}

void TqbkCustomXsdDataset::DebugLog(const std::string& text) {
  if (DebugMode) std::clog << text << '\n';
}

std::string TqbkCustomXsdDataset::RemovePrefix(const std::string& name) const {
  auto c = name.find(':');
  return c == std::string::npos ? name : name.substr(c + 1);
}

std::string TqbkCustomXsdDataset::GetPrefix(const std::string& name) const {
  auto c = name.find(':');
  return c == std::string::npos ? std::string() : name.substr(0, c);
}

bool TqbkCustomXsdDataset::IsBuiltInType(const std::string& name) const {
  std::string local = RemovePrefix(name);
  return std::any_of(std::begin(kBuiltInTypes), std::end(kBuiltInTypes), [&](const char* t) { return local == t; });
}

// Looks at direct children only. An annotation is no construct, so an element that holds nothing
// but documentation is still simple.
bool TqbkCustomXsdDataset::IsSimpleNode(fb::xml::Node node) const {
  for (fb::xml::Node c : node.childElements())
    if (isConstruct(c.localName())) return false;
  return true;
}

// No slash is added next to an empty side: ("", "Lote") gives "Lote". Stored paths therefore begin
// with a name, the form in which datasets and fields are later looked up.
std::string TqbkCustomXsdDataset::JoinXPath(const std::string& a, const std::string& b) const {
  if (!a.empty() && !b.empty()) return a + "/" + b;
  return a.empty() ? b : a;
}

std::string TqbkCustomXsdDataset::GetNodeName(fb::xml::Node node) const { return node.attribute("name").value_or(""); }

// Needs the order Generate gave the list. The path compared runs from the root element until the
// start node opens, and from the start node below that, since openDataSet empties the path there.
bool TqbkCustomXsdDataset::isIgnored(const std::string& path) const {
  return std::binary_search(ignoredXPaths_.begin(), ignoredXPaths_.end(), path, ILess());
}

int TqbkCustomXsdDataset::schemaMaxLength(fb::xml::Node node) const {
  // The value of the first maxLength facet below the node.
  fb::xml::Node facet =
      firstDescendant(node, [](fb::xml::Node n) { return n.localName() == "maxLength" && n.attribute("value"); });
  auto size = facet ? parseInteger(*facet.attribute("value")) : std::nullopt;
  // Zero means no limit. It stands for a missing facet, one that is no number, and one out of
  // range: 0 or 3000000000 both give zero, 60 gives 60.
  return size && *size > 0 && *size <= INT32_MAX ? static_cast<int>(*size) : 0;
}

void TqbkCustomXsdDataset::createValueField(const std::string& name, fb::xml::Node node, bool bidirectional,
                                            const std::string& xpath, const std::string& kind) {
  // 255 characters unless UseFieldLength takes the schema's maxLength.
  const int maximo = schemaMaxLength(node);
  // With UseFieldLength on, a maxLength of 60 makes a field of 60 and one of 2000 makes a blob
  // field, unless the profile supplies data fields of its own. With it off, both get 255.
  TField* f = CreateField(currentDataSet_, name, UseFieldLength && maximo > 0 ? maximo : 255, bidirectional, xpath, kind);
  // The schema's limit is kept even where the field is wider: checkTx2Value reads it, so a field
  // of 255 whose schema says 60 refuses 61 characters. The field is null when no dataset is open
  // yet.
  if (IqbkXSDField* x = f ? XsdField(f) : nullptr) x->SetTamanhoEsquema(maximo);
}

TField* TqbkCustomXsdDataset::CreateField(TQbkXSDClientDataSet* dataSet, const std::string& name, int size,
                                          bool bidirectional, const std::string& xpath, const std::string& kind) {
  // No dataset is open while the walk is still above the start node; the elements met there
  // produce no fields, and callers must allow for a null result.
  if (!dataSet) return nullptr;
  const bool data = kind != "FieldLink" && kind != "HandleField";
  std::string fieldName = name;
  // A taken name gets the first free number: with "Valor" and "Valor1" present the next one is
  // "Valor2". When the profile supplies data fields, their names are left to its hook.
  if ((!data && profile_.NumberHandleNames) || (data && !profile_.DataField))
    for (int n = 1; dataSet->FindField(fieldName); ++n) fieldName = name + std::to_string(n);
  std::unique_ptr<TField> field;
  if (data && profile_.DataField) {
    field = profile_.DataField(*this, TqbkXsdDataFieldRequest{dataSet, name, size, xpath, kind}, fieldName);
  } else if (kind == "FieldLink") {
    auto link = std::make_unique<TQbkFieldLink>();
    link->Bidirecional = bidirectional;
    field = std::move(link);
  } else if (kind == "HandleField") {
    auto handle = std::make_unique<TQbkHandleField>();
    // An empty XPath marks the dataset's own handle. With one, the field is the link to the parent
    // and mirrors the parent dataset, so masterDataSet_ must still point to the parent here;
    // CreateDataSet moves it after this call.
    handle->MirroredDataSet = xpath.empty() ? dataSet : masterDataSet_;
    field = std::move(handle);
  } else {
    // A size of 256 or more can come from createValueField alone, when UseFieldLength passes on a
    // large maxLength; the other callers ask for 255 or less.
    if (size >= 256) field = std::make_unique<TqbkXSDBlobField>();
    else if (profile_.StringField) field = profile_.StringField(size);
    else field = std::make_unique<TqbkXSDStringField>(size);
    field->SetDisplayWidth(20);
    if (!xpath.empty() && !mappingFile_.IsEmpty()) {
      // The mapping names fields by their path from the schema's root, while xpath starts at the
      // start node; baseXPath_ holds the part above it.
      std::string key = JoinXPath(baseXPath_, xpath);
      std::string mapped = mappingFile_.FindName(fieldNamesSection_, key);
      // Second try, with the root element's name cut from the front: for the root "Envio", the key
      // "Envio/Lote/Numero" is looked up as "/Lote/Numero", leading slash included.
      if (mapped.empty() && startsWith(key, elementName_) && !elementName_.empty()) {
        auto at = key.find(elementName_);
        mapped = mappingFile_.FindName(fieldNamesSection_, key.substr(0, at) + key.substr(at + elementName_.size()));
      }
      // A mapped name already taken in the dataset keeps the numbered one.
      if (!mapped.empty() && !dataSet->FindField(mapped)) fieldName = mapped;
    }
  }
  field->SetName(fieldName);
  field->SetFieldName(fieldName);
  // The label keeps the schema's name even when the field itself was numbered or renamed by the
  // mapping.
  field->SetDisplayLabel(name);
  IqbkXSDField* x = XsdField(field.get());
  // Fields supplied by the profile's hooks must implement IqbkXSDField as well, since the type and
  // the XPath are stored through it; WriteDataSet raises for a data field without an XPath.
  x->SetXsdType(kind);
  x->GetXPath().push_back(xpath);
  // The dataset owns the field from here on; the returned pointer is only a view of it.
  TField* added = dataSet->AddField(std::move(field));
  Log("Create Field - nome: " + fieldName + ", tipo: " + kind + ", xpath: " + xpath + ", prefix: " + currentPrefix_);
  return added;
}

// Adds a dataset, makes it the current one and gives it a handle field as its key. A nested
// dataset also gets a second handle that refers to its parent's key and the index and master
// settings that tie its records to the parent's. The main dataset has no XPath and a bidirectional
// one passes withoutMasterLink, so neither is tied to a parent.
TQbkXSDClientDataSet* TqbkCustomXsdDataset::CreateDataSet(const std::string& name, const std::string& xpath,
                                                          bool withoutMasterLink, const std::string& typeName) {
  auto owned = std::make_unique<TQbkXSDClientDataSet>();
  owned->SetName(name);
  owned->SetXPath(xpath);
  owned->XPathSearchSkipsHandles = profile_.XPathSearchSkipsHandles;
  owned->HandleFieldName = profile_.HandleFieldName;
  // typeHasMember compares this name with the type of a member element, and it runs with
  // Associations on only.
  if (profile_.Associations) owned->SetTypeName(typeName);
  TQbkXSDClientDataSet* ds = dataSets_.Add(std::move(owned));
  Log("NOVO DATASET - nome: " + name + ", xpath: " + xpath);
  currentDataSet_ = ds;
  CreateField(ds, profile_.HandleFieldName, 255, false, "", "HandleField");
  if (!withoutMasterLink && !xpath.empty() && masterDataSet_) {
    std::string link = profile_.MasterHandlePrefix + masterDataSet_->Name();
    // Shortened before its first use, because the index set below must name the field exactly as
    // it is created.
    if (profile_.HandleNameLimit > 0) link = utf8Left(link, static_cast<std::size_t>(profile_.HandleNameLimit));
    CreateField(ds, link, 255, false, xpath, "HandleField");
    ds->MasterName = masterDataSet_->Name();
    ds->SetMasterSource(masterDataSet_->DataSource());
    ds->SetIndexFieldNames(link);
    ds->SetMasterFields(profile_.HandleFieldName);
    masterDataSet_ = ds;
  }
  return ds;
}

void TqbkCustomXsdDataset::EndDataSet(TQbkXSDClientDataSet* dataSet) {
  if (!dataSet) return;
  Log("FIM DO DATASET " + dataSet->Name());
  // The field list is complete here and the dataset not yet created, so the handler sees it before
  // CreateDataSet fixes it.
  if (OnBeforeCreateNewDataSet) OnBeforeCreateNewDataSet(dataSet);
  dataSet->CreateDataSet();
}

// Attached as OnValidate to the fields processElement makes for paths the mapping calls mandatory.
// Such a field stands for the tag itself, so a text in it is refused.
void TqbkCustomXsdDataset::CheckTagOnlyField(TField& field) {
  if (!field.Text().empty())
    throw EqbkXSDException(
        formatMessage("O campo \"%s\" é um campo de tag obrigatória e não deve conter valor", field.Name()));
}

void TqbkCustomXsdDataset::processChildren(fb::xml::Node node, const std::string& name, const std::string& xpath) {
  for (fb::xml::Node c : node.childElements()) ProcessNode(c, name, xpath);
}

// Walks the definition a name refers to, as if it stood in place of the reference. FindReference
// leaves currentSchema_ at the schema of the definition; restoreSchema brings back the one the
// caller was reading.
void TqbkCustomXsdDataset::processReference(const std::string& qualifiedName, const std::string& name,
                                            const std::string& xpath, bool restoreSchema) {
  TqbkXmlSchema* saved = currentSchema_;
  fb::xml::Node ref = FindReference(qualifiedName);
  ProcessNode(ref, name, xpath);
  if (restoreSchema) currentSchema_ = saved;
}

// One step of the walk, chosen by the kind of construct. name is the field name that an element or
// attribute hands down to its simple type, and xpath is the path reached so far. Schema elements
// of other kinds, such as annotation, are ignored, and once stop_ is set the remaining calls
// return at once.
void TqbkCustomXsdDataset::ProcessNode(fb::xml::Node node, const std::string& name, const std::string& xpath) {
  if (!node || stop_ || node.type() != fb::xml::NodeType::Element) return;
  const std::string kind = node.localName();
  if (!isConstruct(kind)) return;
  if (kind == "complexType" || kind == "sequence" || kind == "choice" || kind == "all" || kind == "complexContent") {
    // These constructs group content without appearing in the XML, so their children keep the same
    // path.
    processChildren(node, "", xpath);
  } else if (kind == "extension") {
    if (auto base = node.attribute("base")) {
      // The base type comes first because its content precedes the extension's own, and
      // WriteDataSet writes fields in the order they were created.
      processReference(*base, elementName_, xpath, false);
      processChildren(node, "", xpath);
    }
  } else if (kind == "simpleType") {
    for (fb::xml::Node c : node.childElements()) {
      std::string ck = c.localName();
      if (ck == "restriction") {
        if (auto base = c.attribute("base")) {
          // A restriction of a built-in type ends in a value field, with the facets read from this
          // node. One of a named type is followed until a built-in type is reached, still under
          // the name and path of the element that uses it.
          if (IsBuiltInType(*base)) createValueField(name, node, false, xpath, *base);
          else processReference(*base, name, xpath, true);
        }
      } else if (ck == "union") {
        // The member types of a union are not examined; one text field takes a value of any of
        // them.
        CreateField(currentDataSet_, name, 255, false, xpath, "string");
        break;
      }
    }
  } else if (kind == "attribute") {
    std::string attrName = GetNodeName(node);
    // The "@" is how WriteRecord knows to write an attribute, and ReadNode builds the same form to
    // find its field: "Rps/@Id", for example.
    std::string path = xpath + "/@" + attrName;
    DebugLog("AttributeName: " + attrName);
    if (auto type = node.attribute("type")) {
      if (IsBuiltInType(*type)) CreateField(currentDataSet_, attrName, 255, false, path, *type);
      else processReference(*type, attrName, path, true);
    } else {
      processChildren(node, attrName, path);
    }
  } else if (kind == "element") {
    processElement(node, xpath);
  }
}

// Opens the dataset for an element, either the main one at the start node or a nested one below
// the current dataset. It returns what closeDataSet needs to go back, so the two calls must come
// in pairs. xpath may be emptied, so callers build their path again afterwards.
TqbkCustomXsdDataset::Opened TqbkCustomXsdDataset::openDataSet(const std::string& name, std::string& xpath,
                                                               bool bidirectional, const std::string& typeName,
                                                               bool abstract) {
  Opened o;
  o.opened = true;
  if (name != startNode_) {
    // The link goes into the parent, so it is created while the parent is still current. Its place
    // among the parent's fields is where WriteDataSet will write the nested records.
    CreateField(currentDataSet_, name, 255, bidirectional, JoinXPath(xpath, name), "FieldLink");
    o.savedMaster = masterDataSet_;
    o.savedCurrent = currentDataSet_;
    ++historyLevel_;
    CreateDataSet(name, JoinXPath(xpath, name), bidirectional, typeName);
  } else {
    CreateDataSet(name, "", false, typeName);
    mainDataSet_ = dataSets_.GetItem(0);
    mainDataSet_->Abstrato = abstract && profile_.Associations;
    masterDataSet_ = mainDataSet_;
    // From here on StartsDataSet goes by maxOccurs, and later elements of the same name are
    // treated as ordinary ones.
    startNode_.clear();
    // With the start node "InfRps" under "Lote/Rps", baseXPath_ keeps "Lote/Rps" for the mapping
    // lookup and the paths of the fields begin again at "InfRps".
    baseXPath_ = xpath;
    xpath.clear();
    ++historyLevel_;
  }
  return o;
}

// Relies on currentDataSet_ being the dataset of the matching openDataSet, which holds because
// nested openings have restored it by now. An Opened that opened nothing is ignored, so callers
// need no test.
void TqbkCustomXsdDataset::closeDataSet(const Opened& o) {
  if (!o.opened) return;
  EndDataSet(currentDataSet_);
  currentDataSet_ = o.savedCurrent;
  masterDataSet_ = o.savedMaster;
  --historyLevel_;
}

// Tells whether a type points back at the current dataset, which makes the relation many-to-many.
// With the current dataset "Aluno" of type "tAluno", the type of "Curso" does so when it holds an
// element "Aluno" of type "tAluno" with maxOccurs "unbounded". FindReference moves currentSchema_
// even though this method is const, so the pointer is put back on success and on failure alike.
bool TqbkCustomXsdDataset::typeHasMember(const std::string& type) const {
  auto* self = const_cast<TqbkCustomXsdDataset*>(this);
  TqbkXmlSchema* saved = currentSchema_;
  try {
    self->FindReference(type);
    TqbkXmlSchema* holder = currentSchema_;
    self->currentSchema_ = saved;
    // The complex type of that name, and below it the element named like the current dataset.
    fb::xml::Node complexType = holder->FindTopLevel("complexType", type);
    if (!complexType) return false;
    fb::xml::Node member = firstDescendant(complexType, [&](fb::xml::Node n) {
      return n.localName() == "element" && n.namespaceUri() == kXsdNs &&
             n.attribute("name").value_or("") == currentDataSet_->Name();
    });
    return member && iequals(member.attribute("type").value_or(""), currentDataSet_->TypeName()) &&
           iequals(member.attribute("maxOccurs").value_or(""), "unbounded");
  } catch (const std::exception& e) {
    self->currentSchema_ = saved;
    throw EqbkXSDException(e.what());
  }
}

// Adds the dataset that joins the two ends of a many-to-many relation. For the element "Curso" met
// in "Aluno" it is named "Curso_Aluno" and holds three handles: its own and one for each end. They
// have no XPath and the writer skips handle fields, so the pairs do not appear in the XML.
// currentDataSet_ is left alone, as the walk goes on in the dataset it was in.
void TqbkCustomXsdDataset::createAssociativeDataSet(const std::string& element, const std::string& type) {
  TQbkXSDClientDataSet* current = currentDataSet_;
  std::string name = element + "_" + current->Name();
  auto owned = std::make_unique<TQbkXSDClientDataSet>();
  owned->SetName(name);
  owned->SetTypeName(type + "_" + current->TypeName());
  owned->Associativo = true;
  owned->AssociationName = name;
  owned->XPathSearchSkipsHandles = profile_.XPathSearchSkipsHandles;
  owned->HandleFieldName = profile_.HandleFieldName;
  owned->SetIndexFieldNames(profile_.MasterHandlePrefix + element);
  owned->MasterName = element;
  if (TQbkXSDClientDataSet* master = FindDataSet(element)) owned->SetMasterSource(master->DataSource());
  TQbkXSDClientDataSet* ds = dataSets_.Add(std::move(owned));
  Log("NOVO DATASET ASSOCIATIVO - nome: " + name + ", type: " + ds->TypeName());
  for (const std::string& f : {profile_.HandleFieldName, profile_.MasterHandlePrefix + element,
                               profile_.MasterHandlePrefix + current->Name()})
    CreateField(ds, f, 255, false, "", "HandleField");
  // There is no schema content to walk for it, so it can be created at once.
  EndDataSet(ds);
}

// Handles an element in its three forms: with a named type, as a reference to another element, or
// with its type inline. xpath is a copy because openDataSet may empty it. Each form saves the
// schema or dataset it leaves and puts it back before the namespace is registered at the end.
void TqbkCustomXsdDataset::processElement(fb::xml::Node node, std::string xpath) {
  std::string name = GetNodeName(node);
  std::string path = JoinXPath(xpath, name);
  DebugLog("ElementName: " + name);
  // The whole subtree is dropped. Coming before the depth check, an ignored path can also cut
  // short a type that contains itself.
  if (isIgnored(path)) return;
  // A type that contains itself would be walked without end.
  if (std::count(path.begin(), path.end(), '/') > kMaxDepth)
    throw EqbkXSDException(formatMessage("Estrutura recursiva no Schema XML: \"%s\"", path));

  // A path the mapping calls mandatory gives the current dataset a field for the bare tag, so that
  // the element is written even when nothing below it has a value.
  if (profile_.TagOnlyFields && !name.empty() && currentDataSet_ && mappingFile_.IsMandatory(path)) {
    TField* tagOnly = CreateField(currentDataSet_, name, 1, false, path, "xs:string");
    if (tagOnly) tagOnly->OnValidate = [this](TField& f) { CheckTagOnlyField(f); };
  }

  if (auto typeAttr = node.attribute("type")) {
    const std::string type = *typeAttr;
    DebugLog("TypeName: " + type);
    // Asked only for a named type inside an open dataset, and not for an element named like that
    // dataset, which would be its own other end.
    bool bidirectional = false;
    if (profile_.Associations && currentDataSet_ && !IsBuiltInType(type) && currentDataSet_->Name() != name)
      bidirectional = typeHasMember(type);
    DebugLog(std::string("Bidirecional: ") + (bidirectional ? "True" : "False"));
    if (bidirectional) {
      // The second end of the relation: the other dataset exists already, so both are tied to one
      // association and the type is not walked again. That is also what ends the mutual
      // containment. At the first end the search finds nothing and the element is opened below
      // like any other, without a master link.
      if (TQbkXSDClientDataSet* other = FindDataSet(name)) {
        std::string association = name + "_" + currentDataSet_->Name();
        other->AssociationName = association;
        currentDataSet_->AssociationName = association;
        // The joining dataset and the link to it are made once, however often the pair is met.
        if (!FindDataSet(association)) {
          CreateField(currentDataSet_, name, 255, true, path, "FieldLink");
          createAssociativeDataSet(name, type);
        }
        return;
      }
    }
    bool abstract = iequals(node.attribute("abstract").value_or(""), "true");
    Opened o;
    if (StartsDataSet(node, startNode_)) {
      o = openDataSet(name, xpath, bidirectional, type, abstract);
      // openDataSet empties xpath at the start node, so the path shrinks to the element's name;
      // for a nested dataset it comes out unchanged.
      path = JoinXPath(xpath, name);
    }
    if (IsBuiltInType(type)) {
      // When the repeating element is itself a plain value, the field has the same name and path
      // as its dataset. ReadNode looks for just that field when it meets such an element.
      createValueField(name, node, bidirectional, path, type);
    } else {
      std::string savedPrefix = currentPrefix_;
      // The prefix of the outermost named type holds for the elements below it; types further down
      // do not replace it. It is put back once this type has been walked.
      if (currentPrefix_.empty()) currentPrefix_ = GetPrefix(type);
      TqbkXmlSchema* savedSchema = currentSchema_;
      fb::xml::Node ref = FindReference(type);
      ProcessNode(ref, name, path);
      currentSchema_ = savedSchema;
      currentPrefix_ = savedPrefix;
    }
    closeDataSet(o);
  } else if (auto refAttr = node.attribute("ref")) {
    const std::string ref = *refAttr;
    DebugLog("RefName: " + ref);
    TqbkXmlSchema* savedSchema = currentSchema_;
    // In this mode the target is processed as if declared here, and the maxOccurs written on the
    // reference is not consulted.
    if (profile_.ReferencesInPlace) {
      fb::xml::Node target = FindReference(ref);
      ProcessNode(target, "", xpath);
    } else if (StartsDataSet(node, startNode_)) {
      std::string refName = RemovePrefix(ref);
      // The target's own check would come too late, after the dataset and the link to it had been
      // created.
      if (isIgnored(JoinXPath(xpath, refName))) return;
      Opened o = openDataSet(refName, xpath, false, refName, false);
      fb::xml::Node target = FindReference(ref);
      ProcessNode(target, refName, xpath);
      closeDataSet(o);
    } else {
      fb::xml::Node target = FindReference(ref);
      ProcessNode(target, "", xpath);
    }
    currentSchema_ = savedSchema;
  } else {
    Opened o;
    if (StartsDataSet(node, startNode_)) {
      o = openDataSet(name, xpath, false, "", false);
      path = JoinXPath(xpath, name);
    }
    // No type and no construct inside: an element without declared content still gets a field,
    // with no kind, so that its tag has a place.
    if (IsSimpleNode(node)) CreateField(currentDataSet_, name, 255, false, path, "");
    else processChildren(node, name, path);
    closeDataSet(o);
  }

  // An element given by reference has no name of its own; its target was registered when it was
  // walked.
  if (!name.empty() && mainDataSet_ && !stop_) {
    if (NeedsPrefix(name)) {
      RegisterNamespace(name, currentPrefix_);
      // currentSchema_ is back at the schema that declares the element, so its target namespace is
      // the element's. The XML writer later asks for it by this path.
      SetNamespaceOfPrefix(path, currentSchema_->GetTargetNamespace());
    }
    // closeDataSet has just created the main dataset, so the start node is complete. The walk
    // stops here and elements after it in the schema add nothing.
    if (mainDataSet_->Active()) stop_ = true;
  }
}

// When the main schema qualifies local elements, the answer is yes for any name. Otherwise it is
// yes for names that are top-level elements there, and the rest get no namespace entry and are
// written without one.
bool TqbkCustomXsdDataset::NeedsPrefix(const std::string& elementName) const {
  TqbkXmlSchema* first = xmlSchemas_.GetItem(0);
  if (!first->IsUnqualified()) return true;
  return static_cast<bool>(first->FindTopLevel("element", elementName));
}

void TqbkCustomXsdDataset::RegisterNamespace(const std::string& elementName, const std::string& prefix) {
  if (currentSchema_->GetTargetNamespace().empty()) return;
  namespaceList_.SetValue(elementName, (prefix.empty() ? std::string("default") : prefix) + ":");
}

// Records the namespace under the element's path, for the writer, and the declaration that binds
// it, for the root element and the XPath context. The prefix is the one the main schema declares,
// whichever schema the element came from.
void TqbkCustomXsdDataset::SetNamespaceOfPrefix(const std::string& elementPath, const std::string& namespaceUri) {
  prefixList_.SetValue(elementPath, namespaceUri);
  usedNamespaces_.SetValue(xmlSchemas_.GetItem(0)->GetPrefix(namespaceUri), "\"" + namespaceUri + "\"");
}

std::string TqbkCustomXsdDataset::GetNamespaceOfPrefix(const std::string& elementPath) const {
  return prefixList_.Value(elementPath);
}

// Takes the prefix out of the main schema's declaration: "xmlns:tc" becomes "tc:". A plain "xmlns"
// leaves nothing, which gives "default:", or ":" with force. A path without a recorded namespace
// gives an empty text. elementPrefix turns the two prefixless forms into no prefix at all.
std::string TqbkCustomXsdDataset::QualifyName(const std::string& elementPath, bool force) const {
  std::string ns = GetNamespaceOfPrefix(elementPath);
  if (ns.empty()) return {};
  std::string decl = xmlSchemas_.GetItem(0)->GetPrefix(ns);
  if (auto p = decl.find("xmlns"); p != std::string::npos) decl.erase(p, 5);
  if (auto p = decl.find(':'); p != std::string::npos) decl.erase(p, 1);
  if (!decl.empty() || force) return decl + ":";
  return "default:";
}

TQbkXSDClientDataSet* TqbkCustomXsdDataset::FindDataSet(std::string_view name) const { return dataSets_.FindByName(name); }

TQbkXSDClientDataSet* TqbkCustomXsdDataset::FindDataSetByXPath(std::string_view xpath) const {
  for (const auto& d : dataSets_)
    if (iequals(d->XPath(), xpath)) return d.get();
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// TqbkConvertFactory

TqbkConvertFactory::TqbkConvertFactory(TqbkXSDDataset* xsdDataset) : xsdDataset_(xsdDataset) {
  if (xsdDataset_) {
    const TqbkXsdProfile& p = xsdDataset_->GetProfile();
    // The same sizes the generator uses, so that both read a mapping file alike.
    mappingFile_.SetFieldSizes(p.MappingSectionSize, p.MappingNameSize, p.MappingValueSize);
  }
}

TqbkConvertFactory::~TqbkConvertFactory() = default;

// The result may be null and has to be tested: ftRec has no converter, and ftDatabase has none
// when the profile turns it off. Without a dataset list the database converter is still created.
std::unique_ptr<TqbkConvertFactory> TqbkConvertFactory::CreateConverter(TqbkFileType type, TqbkXSDDataset* xsdDataset) {
  switch (type) {
    case TqbkFileType::ftTx2: return std::make_unique<TQbkConvertTx2ToDataSet>(xsdDataset);
    case TqbkFileType::ftXml: return std::make_unique<TQbkConvertXMLToDataSet>(xsdDataset);
    case TqbkFileType::ftDatabase:
      if (xsdDataset && !xsdDataset->GetProfile().DatabaseConverter) break;
      return std::make_unique<TqbkConvertDatasetToXSDDataSet>(xsdDataset);
    case TqbkFileType::ftRec: break;
  }
  return nullptr;
}

// Without a mapping file this does nothing and raises nothing. The field names come from the
// section named after the main dataset, so the datasets must have been generated by then or the
// list stays empty.
void TqbkConvertFactory::LoadMapping() {
  if (!xsdDataset_ || xsdDataset_->GetMappingFileName().empty()) return;
  mappingFile_.LoadFromFile(xsdDataset_->GetMappingFileName());
  mappingFile_.GetSectionValues("comandos", commands_);
  fieldNames_.clear();
  if (TQbkXSDClientDataSet* main = xsdDataset_->GetMainDataSet())
    mappingFile_.GetSectionValues(main->Name(), fieldNames_);
  // Lower case because Execute and ExecuteCommand compare the dataset and the actions "insert" and
  // "post" literally.
  for (auto& c : commands_) c = lower(c);
  for (auto& f : fieldNames_) f = lower(f);
}

// The common precondition of the converters; an empty name checks the list alone. With
// IgnoreUnknownElements an unknown name passes, so a caller that goes on to look the dataset up
// must be ready not to find it.
void TqbkConvertFactory::CheckDataSet(TqbkXSDDataset* xsdDataset, const std::string& name) {
  if (!xsdDataset) throw EqbkXSDException("Lista de datasets não está criada ou atribuída.");
  if (!xsdDataset->GetGenerated()) throw EqbkXSDException("Datasets não foram gerados.");
  if (xsdDataset->GetDataSets().Count() == 0) throw EqbkXSDException("Não há datasets na lista.");
  if (!name.empty() && !xsdDataset->FindDataSet(name) && !xsdDataset->FindDataSetByXPath(name) &&
      !xsdDataset->IgnoreUnknownElements)
    throw EqbkXSDException(formatMessage("DataSet \"%s\" não encontrado na lista.", name));
}

void TqbkConvertFactory::ImportDataSet(TClientDataSet&) {
  throw EqbkXSDException("Este conversor não importa datasets.");
}

// ---- XML writing

struct TqbkConvertFactory::Step {
  std::string local;  // element or attribute name
  std::string ns;     // element namespace ("" for none)
  int index = 0;      // [n] of a record, 0 for the first match
  bool attribute = false;
};

std::string TqbkConvertFactory::elementPrefix(const std::string& path, bool force) const {
  std::string q = xsdDataset_->QualifyName(path, force);
  // A namespace that the main schema declares only as its default one has no prefix to write:
  // its elements are written unprefixed in that (default) namespace.
  if (q == ":" || q == "default:") return {};
  return q;
}

// The dataset from which the writer came down takes precedence over the fixed master. A
// bidirectional dataset has no fixed master and can be reached from another dataset, so its path
// depends on the route.
TQbkXSDClientDataSet* TqbkConvertFactory::writingMaster(const TQbkXSDClientDataSet* dataSet) const {
  if (auto it = writtenFrom_.find(dataSet); it != writtenFrom_.end()) return it->second;
  if (dataSet->MasterSource() && dataSet->MasterSource()->DataSet())
    return dynamic_cast<TQbkXSDClientDataSet*>(dataSet->MasterSource()->DataSet());
  return nullptr;
}

// Gives the path of the record being written, with a position for each dataset above it. With the
// master "Lote/Rps" at 2 and the detail "Lote/Rps/Item" at 3, the master's part is cut from
// "Lote/Rps/Item[3]" and replaced, giving "Lote/Rps[2]/Item[3]". RecNo serves only a dataset to
// which WriteDataSet has not assigned a position.
std::string TqbkConvertFactory::indexedPath(TQbkXSDClientDataSet* dataSet) const {
  if (dataSet->XPath().empty()) return {};
  auto it = positions_.find(dataSet);
  std::string path = formatMessage("%s[%d]", dataSet->XPath(), it != positions_.end() ? it->second : dataSet->RecNo());
  if (TQbkXSDClientDataSet* master = writingMaster(dataSet)) {
    if (!master->XPath().empty()) path = replaceAll(path, master->XPath(), "");
    path = indexedPath(master) + path;
  }
  return path;
}

// Remembers the matching children of a parent and resumes after the last child looked at, so
// finding the n-th record does not walk the earlier siblings again. This holds as long as elements
// are only appended while the document is written; an insertion or removal further up would leave
// the list wrong. The search stops once ate matches are known, and the list may be shorter when
// there are fewer.
const TqbkConvertFactory::Irmaos& TqbkConvertFactory::irmaos(fb::xml::Node parent, const Step& s, std::size_t ate) {
  Irmaos& l = irmaos_[{parent.get(), s.local, s.ns}];
  for (fb::xml::Node c = l.ultimoVisto ? l.ultimoVisto.nextSibling() : parent.firstChild(); c && l.achados.size() < ate;
       c = c.nextSibling()) {
    l.ultimoVisto = c;
    if (c.type() == fb::xml::NodeType::Element && c.matches(s.local, s.ns)) l.achados.push_back(c);
  }
  return l;
}

fb::xml::Node TqbkConvertFactory::findStep(fb::xml::Node parent, const Step& s) {
  if (s.attribute) {
    for (fb::xml::Node a : parent.attributes())
      if (a.matches(s.local, "")) return a;
    return {};
  }
  // Positions count from 1; a step without one has index 0 and means the first match.
  const std::size_t posicao = static_cast<std::size_t>(std::max(s.index, 1));
  if (gerando_) {
    const Irmaos& l = irmaos(parent, s, posicao);
    return l.achados.size() >= posicao ? l.achados[posicao - 1] : fb::xml::Node();
  }
  std::size_t seen = 0;
  for (fb::xml::Node c = parent.firstChild(); c; c = c.nextSibling())
    if (c.type() == fb::xml::NodeType::Element && c.matches(s.local, s.ns) && ++seen >= posicao) return c;
  return {};
}

// Follows the first count steps down from the document node and gives a null node as soon as one
// is missing. Passing one step less than the path has gives the parent of its last element.
fb::xml::Node TqbkConvertFactory::resolve(TqbkXPath& document, const std::vector<Step>& steps, std::size_t count) {
  fb::xml::Node node = document.Document().documentNode();
  for (std::size_t i = 0; i < count && node; ++i) node = findStep(node, steps[i]);
  return node;
}

namespace {

struct FilterState {
  TClientDataSet* dataSet;
  std::string filter;
  bool filtered;
  static FilterState of(TClientDataSet* d) { return {d, d->Filter(), d->Filtered()}; }
};

// Puts the filters back, the last one saved first.
void restoreFilters(const std::vector<FilterState>& saved) {
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    // The filter is off while its text changes and gets its saved state last. Going backwards lets
    // the oldest state win if a dataset was saved twice.
    it->dataSet->SetFiltered(false);
    it->dataSet->SetFilter(it->filter);
    it->dataSet->SetFiltered(it->filtered);
  }
}

// "Name[3]" -> ("Name", 3); "Name" -> ("Name", 0).
std::pair<std::string, int> splitIndex(const std::string& segment) {
  auto open = segment.find('[');
  if (open == std::string::npos || segment.back() != ']') return {segment, 0};
  // In "Name[3]" the bracket is at 4 of 7 characters, so one character from 5 is read. An index
  // that is no number counts as 0.
  auto n = parseInteger(segment.substr(open + 1, segment.size() - open - 2));
  return {segment.substr(0, open), n ? static_cast<int>(*n) : 0};
}

}  // namespace

// WriteDataSet adds one to this count to place the next record. Counting elements instead of
// records keeps the numbering without gaps when a record wrote nothing, and continues it when the
// same dataset is written again under the same parent.
int TqbkConvertFactory::writtenRecords(TqbkXPath& document, TQbkXSDClientDataSet* dataSet) {
  // The dataset's elements already written under its master's current element.
  std::string masterPath;
  std::string own = dataSet->XPath();
  if (TQbkXSDClientDataSet* master = writingMaster(dataSet)) {
    masterPath = indexedPath(master);
    if (!master->XPath().empty()) own = replaceAll(own, master->XPath(), "");
  }
  std::vector<std::string> query = split(masterPath + own, '/');
  std::vector<std::string> plain = split(dataSet->XPath(), '/');
  std::erase(query, std::string());
  // The paths do not line up step by step, so the namespaces of the steps cannot be looked up; the
  // record number stands in for the count.
  if (query.empty() || query.size() != plain.size()) return dataSet->RecNo() - 1;
  std::vector<Step> steps;
  std::string plainPath;
  for (std::size_t i = 0; i < query.size(); ++i) {
    plainPath = i ? plainPath + "/" + plain[i] : plain[i];
    auto [local, index] = splitIndex(query[i]);
    steps.push_back({local, xsdDataset_->GetNamespaceOfPrefix(plainPath), index, false});
  }
  fb::xml::Node parent = resolve(document, steps, steps.size() - 1);
  // The parent element does not exist yet, so nothing can have been written under it.
  if (!parent) return 0;
  if (gerando_) return static_cast<int>(irmaos(parent, steps.back(), std::string::npos).achados.size());
  int n = 0;
  for (fb::xml::Node c = parent.firstChild(); c; c = c.nextSibling())
    if (c.type() == fb::xml::NodeType::Element && c.matches(steps.back().local, steps.back().ns)) ++n;
  return n;
}

// Creates the root in its namespace, adds the attributes set by the caller, and lets WriteDataSet
// fill in the rest from the main dataset down. The datasets' cursors are moved on the way.
std::string TqbkConvertFactory::GenerateXML() {
  CheckDataSet(xsdDataset_, "");
  TqbkXPath document;
  TQbkXSDClientDataSet* main = xsdDataset_->GetMainDataSet();
  std::string root = main->Name();
  std::string ns = xsdDataset_->GetNamespaceOfPrefix(root);
  std::string prefix = xsdDataset_->UseNamespacePrefixes ? elementPrefix(root, false) : std::string();
  // The main schema must declare the root's namespace (raises otherwise).
  if (xsdDataset_->UseNamespacePrefixes && !ns.empty()) xsdDataset_->XmlSchemas().GetItem(0)->GetPrefix(ns);
  fb::xml::Node rootNode = document.Document().createRoot(prefix + root, ns);
  std::vector<std::string> selection;
  for (const auto& line : xsdDataset_->UsedNamespaces().Lines) {
    std::string name = namePart(line);
    // XPath 1.0 has no default namespace for unprefixed names, so a plain "xmlns" declaration is
    // bound to the prefix "default" for queries.
    selection.push_back((name == "xmlns" ? std::string("xmlns:default") : name) + "=" + line.substr(name.size() + 1));
  }
  document.SetSelectionNamespaces(trim(join(selection, " ")));
  for (const auto& line : xsdDataset_->RootAttributes()) {
    auto eq = line.find('=');
    // A line without "=" or without a name before it is passed over, not refused.
    if (eq == std::string::npos || trim(line.substr(0, eq)).empty()) continue;
    SetNodeAttribute(document, trim(line.substr(0, eq)), rootNode, replaceAll(line.substr(eq + 1), "\"", ""));
  }
  // Positions and routes of an earlier document would send the first records to the wrong
  // elements.
  positions_.clear();
  writtenFrom_.clear();
  // The sibling lists hold nodes of this document only: emptied when it is written (or fails).
  struct Gerando {
    TqbkConvertFactory& f;
    explicit Gerando(TqbkConvertFactory& a) : f(a) {
      f.irmaos_.clear();
      f.gerando_ = true;
    }
    ~Gerando() {
      f.gerando_ = false;
      f.irmaos_.clear();
    }
  } gerando(*this);
  WriteDataSet(main, document, "");
  // The document was built here and not loaded from a text, so it has no declaration of its own;
  // the header supplies it.
  std::string text = xsdDataset_->GetXMLHeader() + document.GetXML();
  if (const auto& finish = xsdDataset_->GetProfile().FinishXml) return finish(text);
  return text;
}

// Writes the records of a dataset in order, and the fields of each record in the order they were
// created, which is the schema's order. A link field calls this method for the nested dataset at
// the point where its element belongs. associationName names the dataset from which a many-to-many
// relation was entered.
void TqbkConvertFactory::WriteDataSet(TQbkXSDClientDataSet* dataSet, TqbkXPath& document, const std::string& associationName) {
  if (!dataSet) throw EqbkXSDException("DataSet deve estar instanciado.");
  for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
    if (!dataSet->XPath().empty()) {
      // Fixed before the first field is written: it points one past the existing elements, so that
      // first field creates the record's element and the others find it.
      positions_[dataSet] = writtenRecords(document, dataSet) + 1;
    }
    DoBeforeReadRecord(dataSet);
    for (const auto& f : dataSet->FieldList()) {
      TField* field = f.get();
      // Handles are keys between datasets and have no counterpart in the XML.
      if (dynamic_cast<TQbkHandleField*>(field)) continue;
      IqbkXSDField* x = XsdField(field);
      if (!x || x->GetXPath().empty())
        throw EqbkXSDException(formatMessage("XPath para o campo \"%s\" está vazio.", field->FieldName()));
      if (auto* link = dynamic_cast<TQbkFieldLink*>(field)) {
        std::string association = associationName;
        if (link->Bidirecional) {
          // This link leads back to the dataset the writer came from; following it would go round
          // without end.
          if (iequals(link->FieldName(), associationName)) continue;
          association = dataSet->Name();
        }
        TQbkXSDClientDataSet* detail = xsdDataset_->FindDataSetByXPath(x->GetXPath().back());
        // The filters an association puts on its datasets last only while the detail is written.
        std::vector<FilterState> filters;
        if (detail && !detail->AssociationName.empty()) {
          TQbkXSDClientDataSet* assoc = xsdDataset_->FindDataSet(detail->AssociationName);
          if (assoc && !iequals(assoc->MasterName, detail->Name())) {
            try {
              const TqbkXsdProfile& profile = xsdDataset_->GetProfile();
              const std::string& own = profile.HandleFieldName;
              TField* handle = dataSet->FindField(own);
              if (handle && !handle->IsNull()) {
                // Both states are saved before either filter changes, so they can be put back even
                // when setting one of them fails.
                filters.push_back(FilterState::of(assoc));
                filters.push_back(FilterState::of(detail));
                assoc->SetFilter(profile.MasterHandlePrefix + dataSet->Name() + "=" + handle->AsString());
                assoc->SetFiltered(true);
                // Collects the keys of the associated records into one condition. For a handle H
                // and the keys 4 and 7 it reads " H = 4 or H = 7 or", and the last two characters
                // are then cut off.
                std::string filter;
                for (assoc->First(); !assoc->Eof(); assoc->Next())
                  filter += " " + own + " = " + assoc->FieldByName(profile.MasterHandlePrefix + detail->Name())->AsString() + " or";
                // No associated record: the detail shows none (an empty filter would show all).
                detail->SetFilter(filter.empty() ? own + " < 0" : filter.substr(0, filter.size() - 2));
                detail->SetFiltered(true);
              }
            } catch (const std::exception&) {
              restoreFilters(filters);
              throw EqbkXSDException("Erro ao filtrar associação bidirecional");
            }
          }
        }
        // Set before descending, because the paths of the detail are built from the record that is
        // current here.
        if (detail) writtenFrom_[detail] = dataSet;
        try {
          WriteDataSet(detail, document, association);
        } catch (...) {
          restoreFilters(filters);
          throw;
        }
        restoreFilters(filters);
        continue;
      }
      if (!x->GetGenerateFieldInXML()) continue;
      int index = 0;
      ChooseXPath(field, index);
      WriteRecord(dataSet->XPath(), x->GetXPath()[static_cast<std::size_t>(index)], dataSet, document, field);
    }
  }
}

// Walks the field's path from the document node, creates the elements that are missing and puts
// the value in the last one. Intermediate elements need no fields of their own: the first field
// below them brings them into being.
void TqbkConvertFactory::WriteRecord(const std::string& dataSetXPath, const std::string& fieldXPath,
                                     TQbkXSDClientDataSet* dataSet, TqbkXPath& document, TField* field) {
  std::string value = field->Text();
  if (xsdDataset_->GetProfile().WriteQuoteEntities)
    value = replaceAll(replaceAll(value, "\"", "&quot;"), "'", "&#39;");
  std::vector<std::string> query, plain;
  if (!dataSetXPath.empty()) {
    // Two forms of one path are kept. For "Lote/Rps/Numero" in the second record, query is
    // "Lote/Rps[2]/Numero", which finds the element, and plain is "Lote/Rps/Numero", under which
    // the namespaces are recorded.
    std::string relative = replaceAll(fieldXPath, dataSetXPath, "");
    query = split(indexedPath(dataSet) + relative, '/');
    plain = split(dataSetXPath + relative, '/');
  } else {
    query = plain = split(fieldXPath, '/');
  }
  std::erase(query, std::string());
  std::erase(plain, std::string());
  // The loops below read both lists by the same position, so they must have the same length.
  if (query.size() != plain.size() || query.empty()) throw EqbkXSDException("Erro desconhecido na geração do XML");

  std::vector<Step> steps;
  std::string plainPath;
  for (std::size_t i = 0; i < query.size(); ++i) {
    plainPath = i ? plainPath + "/" + plain[i] : plain[i];
    auto [local, index] = splitIndex(query[i]);
    bool attribute = startsWith(local, "@");
    steps.push_back({attribute ? local.substr(1) : local, attribute ? std::string() : xsdDataset_->GetNamespaceOfPrefix(plainPath),
                     index, attribute});
  }

  // Each step is looked up under the node of the step before it (which exists by then).
  plainPath.clear();
  fb::xml::Node node = document.Document().documentNode();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    plainPath = i ? plainPath + "/" + plain[i] : plain[i];
    const Step& s = steps[i];
    // An existing step is reused as it is. This lets a tag written by an earlier field receive
    // children, and it also means that a last step already present keeps its content.
    if (fb::xml::Node found = findStep(node, s)) {
      node = found;
      continue;
    }
    fb::xml::Node parent = i == 0 ? document.Document().root() : node;
    if (!parent) throw EqbkXSDException("Erro desconhecido na geração do XML");
    if (s.attribute) {
      SetNodeAttribute(document, s.local, parent, value);
    } else {
      std::string name = splitIndex(plain[i]).first;
      if (xsdDataset_->UseNamespacePrefixes && !s.ns.empty()) {
        std::string qualifier = elementPrefix(plainPath, true);
        name = qualifier + name;
        // Declared on the root, so that every element of the namespace shares it.
        document.Document().root().setAttribute(xsdDataset_->XmlSchemas().GetItem(0)->GetPrefix(s.ns), s.ns);
      }
      fb::xml::Node element = parent.appendElement(name, s.ns);
      if (i + 1 == steps.size()) {
        const TqbkXsdProfile& profile = xsdDataset_->GetProfile();
        // The field holds the CDATA markers as text, the form in which ReadNode stores them with
        // ReadCData. They are cut off and a real CDATA node is written: "<![CDATA[a<b]]>" becomes
        // the content "a<b".
        if (profile.WriteCData && startsWith(value, "<![CDATA[") && endsWith(value, "]]>")) {
          std::string inner = value;
          inner.erase(inner.find("<![CDATA["), 9);
          inner.erase(inner.find("]]>"), 3);
          element.appendCData(inner);
        } else if ((field->Visible() || !profile.WriteVisibleTextOnly) && !value.empty()) {
          // With an empty value the element has been created and stays without text; it is not
          // left out.
          element.appendText(value);
        }
      }
    }
    // Looks the new node up instead of trusting the append. If the path asked for position 3 and
    // one such element existed, the new one is the second, nothing is found and the error is
    // raised.
    node = findStep(node, s);
    if (!node) throw EqbkXSDException("Erro desconhecido na geração do XML");
  }
}

void TqbkConvertFactory::SetNodeAttribute(TqbkXPath&, const std::string& name, fb::xml::Node node, const std::string& value) {
  node.setAttribute(name, value);
}

// Picks which of a field's paths is written. Without a handler more than one path is ambiguous and
// raises. A handler receives the index, which WriteDataSet starts at 0, and must leave it within
// the list; -1 says that it chose none.
void TqbkConvertFactory::ChooseXPath(TField* field, int& index) {
  IqbkXSDField* x = XsdField(field);
  int count = x ? static_cast<int>(x->GetXPath().size()) : 0;
  if (!xsdDataset_->OnBeforeGenerateNode) {
    if (count >= 2) throw EqbkXSDException(formatMessage("Campo \"%s\" possui mais de um XPath.", field->FieldName()));
    index = 0;
    return;
  }
  xsdDataset_->OnBeforeGenerateNode(field, index);
  if (index == -1) throw EqbkXSDException(formatMessage("XPath não escolhido para o campo \"%s\".", field->FieldName()));
  if (index < 0 || index >= count)
    throw EqbkXSDException(formatMessage("XPath escolhido para o campo \"%s\" inexistente.", field->FieldName()));
}

// Runs before the fields of a record are looked at. Without a handler the data fields are switched
// on again for each record; with one nothing is reset here, so a field the handler switched off
// stays off until it is switched on.
void TqbkConvertFactory::DoBeforeReadRecord(TQbkXSDClientDataSet* dataSet) {
  if (xsdDataset_->OnBeforeReadRecord) {
    xsdDataset_->OnBeforeReadRecord(dataSet);
    return;
  }
  for (const auto& f : dataSet->FieldList()) {
    if (IsHandleOrLinkField(f.get())) continue;
    if (IqbkXSDField* x = XsdField(f.get())) x->SetGenerateFieldInXML(true);
  }
}

// ---------------------------------------------------------------------------------------------
// TX2

TQbkConvertTx2ToDataSet::TQbkConvertTx2ToDataSet(TqbkXSDDataset* xsdDataset) : TqbkConvertFactory(xsdDataset) {
  // The field names depend on the main dataset, so Generate should have run before the converter
  // is created; otherwise LoadMapping has to be called again before Execute.
  LoadMapping();
}

// Takes the path of a TX2 file or, where the profile allows it, the TX2 text itself. An argument
// with a line feed in it is not taken for a path. Without a dataset list there is no profile to
// forbid it, so text is accepted.
void TQbkConvertTx2ToDataSet::SetFileName(const std::string& name) {
  fileName_ = name;
  lines_.clear();
  std::string resolved = resolvePath(name);
  std::error_code ec;
  if (!resolved.empty() && name.find('\n') == std::string::npos && fs::is_regular_file(resolved, ec)) {
    // The size is checked before the file is read into memory.
    VerificarTamanhoTx2(fs::file_size(resolved, ec));
    lines_ = SplitLines(readTextFile(resolved));
    return;
  }
  if (xsdDataset_ && !xsdDataset_->GetProfile().Tx2FileOrText)
    throw EqbkXSDException(formatMessage(xsdDataset_->GetProfile().Tx2FileNotFound, name));
  ValidarTx2(name);
  lines_ = SplitLines(name);
}

void TQbkConvertTx2ToDataSet::SetFileContent(const std::string& text) {
  VerificarTamanhoTx2(text.size());
  fileContent_ = text;
  lines_ = SplitLines(text);
}

// Reads the text line by line. A command line chooses the dataset and opens or saves a record; the
// field lines after it go to that dataset until the next command. Unknown lines raise unless
// IgnoreUnknownElements is on. Records loaded before an error stay in the datasets.
void TQbkConvertTx2ToDataSet::Execute() {
  if (lines_.empty()) throw EqbkXSDException("Arquivo Tx2 não atribuído.");
  if (!xsdDataset_ || xsdDataset_->GetMappingFileName().empty())
    throw EqbkXSDException("Arquivo de mapeamento não atribuído.");
  int current = -1;
  // Whatever stands before the first command is passed over without being checked.
  std::size_t first = 0;
  while (first < lines_.size() && IndexOfValue(commands_, lines_[first]) < 0) ++first;
  // A text without any command would give an empty document: refused.
  if (first == lines_.size())
    throw EqbkXSDException("O Tx2 não possui nenhuma linha de comando do arquivo de mapeamento; nenhum registro foi carregado.");
  // ExecuteCommand answers with this number for a dataset that the list does not have, so an index
  // this high means that the following field lines are dropped.
  const int dataSetCount = xsdDataset_->GetDataSets().Count();
  // The records an insert command opened and no post has saved yet, by dataset: a second insert
  // of the same dataset, or the end of the text, would save such a record unseen, and the
  // document would carry a record its author never closed.
  struct Aberto {
    std::size_t linha = 0;  // 1-based
    int numero = 0;         // the record's place among its dataset's inserts
    std::string comando, fechamento;
  };
  std::map<int, Aberto> abertos;
  std::map<int, int> inseridos;
  // Builds the exception and leaves the throw to the caller; the index must be in abertos.
  const auto naoFechado = [&](int aIndice, const std::string& aOnde) {
    const Aberto& a = abertos.at(aIndice);
    return EqbkXSDException(formatMessage("O registro %d de \"%s\", aberto na linha %d (%s), não foi fechado com %s %s.",
                                          a.numero, xsdDataset_->GetDataSets().GetItem(aIndice)->Name(),
                                          static_cast<int>(a.linha), a.comando, a.fechamento, aOnde));
  };
  for (std::size_t i = first; i < lines_.size(); ++i) {
    const std::string& line = lines_[i];
    try {
      if (trim(line).empty()) continue;
      int command = IndexOfValue(commands_, line);
      if (command >= 0) {
        current = ExecuteCommand(command);
        if (current >= dataSetCount) continue;
        // A command entry "nota.insert=incluirnota" splits into the dataset "nota" and the action
        // "insert"; the part after "=" is what the TX2 line says.
        const std::string entrada = namePart(commands_[static_cast<std::size_t>(command)]);
        const std::string dataSet = entrada.substr(0, entrada.find('.'));
        const std::string acao = replaceAll(entrada, dataSet + ".", "");
        if (acao == "post") abertos.erase(current);
        if (acao != "insert") continue;
        if (abertos.count(current))
          throw naoFechado(current, formatMessage("antes da linha %d (%s)", static_cast<int>(i + 1), upper(trim(line))));
        // Counts the inserts of this dataset over the whole text, so that the message can name the
        // record by its place.
        const int numero = ++inseridos[current];
        // Only a dataset whose records the mapping closes by a command of its own is watched.
        const auto post = std::find_if(commands_.begin(), commands_.end(),
                                       [&](const std::string& c) { return namePart(c) == dataSet + ".post"; });
        if (post != commands_.end() && post->find('=') != std::string::npos)
          abertos[current] = {i + 1, numero, upper(trim(line)), upper(trim(post->substr(post->find('=') + 1)))};
        continue;
      }
      // A line without "=" has an empty name, so it ends in the invalid-line error unless unknown
      // lines are ignored.
      std::string name = line.find('=') == std::string::npos ? std::string() : line.substr(0, line.find('='));
      std::string key = lower(name);
      bool known = std::any_of(fieldNames_.begin(), fieldNames_.end(),
                               [&](const std::string& f) { return iequals(namePart(f), key); });
      if (known) {
        if (current == -1) throw EqbkXSDException("Campo não pode ser gravado sem atribuir um comando antes.");
        // Field lines of a dataset the mapping names but the schema did not give are ignored
        // with the command that opened it.
        if (current >= dataSetCount) continue;
        SetFieldValue(current, line);
      } else if (std::find(semLugar_.begin(), semLugar_.end(), key) != semLugar_.end()) {
        // A field of the common TX2 this layout has no place for: taken, nothing written.
        continue;
      } else if (!xsdDataset_->IgnoreUnknownElements) {
        const TqbkXsdProfile& profile = xsdDataset_->GetProfile();
        throw EqbkXSDException(formatMessage(profile.Tx2InvalidLine, profile.Tx2InvalidLineWhole ? line : name,
                                             static_cast<int>(i + 1)));
      }
    } catch (const EqbkXSDEmptyParent& e) {
      throw EqbkXSDTx2EmptyParent("Erro ao carregar o arquivo Tx2: \r\n" + e.message());
    }
  }
  if (!abertos.empty()) {
    // The map is ordered by dataset, so the record opened earliest in the text is searched for by
    // its line.
    const auto primeiro = std::min_element(abertos.begin(), abertos.end(),
                                           [](const auto& a, const auto& b) { return a.second.linha < b.second.linha; });
    throw naoFechado(primeiro->first, "até o fim do TX2");
  }
}

void TQbkConvertTx2ToDataSet::LoadMapping() {
  TqbkConvertFactory::LoadMapping();
  semLugar_.clear();
  std::vector<std::string> linhas;
  // Stored trimmed and in lower case because Execute looks the lower-cased field name up by plain
  // equality.
  mappingFile_.GetSectionValues(kSecaoTx2SemLugar, linhas);
  for (const auto& l : linhas)
    if (std::string nome = lower(trim(namePart(l))); !nome.empty()) semLugar_.push_back(std::move(nome));
}

// Carries out a command and returns the position of its dataset, or the list's count when the
// dataset is unknown and IgnoreUnknownElements let it pass. An action other than insert and post
// just chooses the dataset for the field lines that follow.
int TQbkConvertTx2ToDataSet::ExecuteCommand(int commandIndex) {
  const std::string name = namePart(commands_[static_cast<std::size_t>(commandIndex)]);
  std::string dataSetName = name.substr(0, name.find('.'));
  std::string action = replaceAll(name, dataSetName + ".", "");
  CheckDataSet(xsdDataset_, dataSetName);
  auto& list = xsdDataset_->GetDataSets();
  int index = 0;
  for (; index < list.Count(); ++index) {
    TQbkXSDClientDataSet* d = list.GetItem(index);
    if (iequals(d->Name(), dataSetName) || iequals(d->XPath(), dataSetName)) break;
  }
  if (index == list.Count()) return index;
  TQbkXSDClientDataSet* d = list.GetItem(index);
  if (action == "insert") d->Append();
  else if (action == "post") d->Post();
  return index;
}

namespace {

// A TX2 value the document could not carry is refused, naming the field, before anything is
// written: bytes that are no UTF-8 text, characters XML 1.0 does not allow (the control
// characters other than tab, line feed and carriage return, U+FFFE and U+FFFF), and more
// characters than the field holds or the schema allows (nothing is cut silently).
void checkTx2Value(TField& field, const TQbkXSDClientDataSet& dataSet, const std::string& value) {
  const std::string onde = "Campo \"" + field.FieldName() + "\" do DataSet \"" + dataSet.Name() + "\": ";
  if (!fb::isValidUtf8(value)) throw EqbkXSDException(onde + "o valor não é um texto UTF-8 válido.");
  const std::u32string texto = fb::utf8Decode(value);
  for (const char32_t c : texto) {
    if (CaractereXmlPermitido(c)) continue;
    char codigo[16];
    std::snprintf(codigo, sizeof codigo, "U+%04X", static_cast<unsigned>(c));
    throw EqbkXSDException(onde + "o valor contém o caractere " + codigo + ", que o XML não admite.");
  }
  // Characters are counted, not bytes: "São" counts 3 although it takes 4 bytes in UTF-8.
  const std::size_t caracteres = texto.size();
  // A fixed-size text field would cut what does not fit.
  const TFieldType tipo = field.DataType();
  // The stricter of two limits applies: a field of 255 with a schema limit of 60 takes 60
  // characters. A blob field has no size of its own, so the schema's limit decides alone, and with
  // neither the limit stays 0 and the length is not checked.
  int limite = tipo == TFieldType::ftString || tipo == TFieldType::ftWideString || tipo == TFieldType::ftFixedChar ||
                       tipo == TFieldType::ftUnknown
                   ? field.Size()
                   : 0;
  if (const IqbkXSDField* x = XsdField(&field); x && x->GetTamanhoEsquema() > 0)
    limite = limite > 0 ? std::min(limite, x->GetTamanhoEsquema()) : x->GetTamanhoEsquema();
  if (limite > 0 && caracteres > static_cast<std::size_t>(limite))
    throw EqbkXSDException(onde + "o valor tem " + std::to_string(caracteres) + " caracteres, mais que os " +
                           std::to_string(limite) + " permitidos.");
}

}  // namespace

// Failures are raised, so a call that returns gives true. The name is trimmed but the value is
// not, and it is checked before the field changes.
bool TQbkConvertTx2ToDataSet::SetFieldValue(int dataSetIndex, const std::string& line) {
  CheckDataSet(xsdDataset_, "");
  auto eq = line.find('=');
  std::string name = trim(eq == std::string::npos ? line : line.substr(0, eq));
  // The value is everything after the first "=", as written (it may hold "name=" itself).
  std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
  TQbkXSDClientDataSet* d = xsdDataset_->GetDataSets().GetItem(dataSetIndex);
  TField* field = d->FindField(name);
  if (!field)
    throw EqbkXSDException(formatMessage(xsdDataset_->GetProfile().Tx2FieldNotFound, name, d->Name(), d->XPath()));
  checkTx2Value(*field, *d, value);
  field->SetAsString(value);
  return true;
}

// ---------------------------------------------------------------------------------------------
// XML

TQbkConvertXMLToDataSet::TQbkConvertXMLToDataSet(TqbkXSDDataset* xsdDataset) : TqbkConvertFactory(xsdDataset) {}

void TQbkConvertXMLToDataSet::SetFileName(const std::string& name) {
  fileName_ = name;
  // An empty name keeps the document loaded before.
  if (name.empty()) return;
  std::string text;
  try {
    text = readTextFile(resolvePath(name));
  } catch (const std::exception& e) {
    // A reading failure becomes the components' own exception; a text that does not parse raises
    // the one of LoadXML below.
    throw EqbkXSDException(e.what());
  }
  document_->LoadXML(text);
}

void TQbkConvertXMLToDataSet::SetFileContent(const std::string& text) {
  fileContent_ = text;
  // No text, no document: the one read before is not read again.
  if (text.empty()) SetXPath(nullptr);
  else document_->LoadXML(text);
}

// The profile chooses between two meanings of a leaf. With ReadSingleChildLeaves it has exactly
// one child, which is no element, so "<a/>" is not a leaf. Otherwise it is a node without element
// children, and "<a/>" is one.
bool TQbkConvertXMLToDataSet::IsLeafNode(fb::xml::Node node) const {
  if (xsdDataset_ && xsdDataset_->GetProfile().ReadSingleChildLeaves) {
    fb::xml::Node only = node.firstChild();
    return only && !only.nextSibling() && only.type() != fb::xml::NodeType::Element &&
           only.type() != fb::xml::NodeType::Attribute;
  }
  for (fb::xml::Node c = node.firstChild(); c; c = c.nextSibling())
    if (c.type() == fb::xml::NodeType::Element || c.type() == fb::xml::NodeType::Attribute) return false;
  return true;
}

// A dataset with an XPath must match the full path, with regard to case. One without a path, as
// the main dataset is, goes by the element's name.
TQbkXSDClientDataSet* TQbkConvertXMLToDataSet::FindDataSetByXPath(const std::string& localName, const std::string& xpath) const {
  for (const auto& d : xsdDataset_->GetDataSets()) {
    if (!d->XPath().empty() ? d->XPath() == xpath : d->Name() == localName) return d.get();
  }
  return nullptr;
}

void TQbkConvertXMLToDataSet::Execute() {
  if (!xsdDataset_ || !xsdDataset_->GetGenerated() || xsdDataset_->GetDataSets().Count() == 0)
    throw EqbkXSDException("Dataset ainda não foi criado");
  if (!document_->Document().root()) throw EqbkXSDException("XML está vazio.");
  document_->SelectNode("*");
  fb::xml::Node root = document_->GetNode();
  if (!root || root.localName() != xsdDataset_->GetMainDataSet()->Name())
    throw EqbkXSDEmptyParent("Estrutura do XML não corresponde à estrutura da lista de datasets gerada");
  // Left over from an earlier run, it would receive values that belong to no open record.
  currentDataSet_ = nullptr;
  ReadNode(root, root.localName());
}

// Reads an element or attribute and what is below it. An element that matches a dataset adds a
// record and becomes the target for its content; others store their text in the enclosing record,
// under their path. A path without a field is passed over silently, and a node with neither
// children nor attributes leaves no trace.
void TQbkConvertXMLToDataSet::ReadNode(fb::xml::Node node, const std::string& xpath) {
  if (!node || (!node.hasChildNodes() && node.attributes().empty())) return;
  auto childPath = [&](fb::xml::Node c) {
    std::string n = c.type() == fb::xml::NodeType::Attribute ? "@" + c.localName() : c.localName();
    return xpath.empty() ? n : xpath + "/" + n;
  };
  if (TQbkXSDClientDataSet* d = FindDataSetByXPath(node.localName(), xpath)) {
    TQbkXSDClientDataSet* saved = currentDataSet_;
    currentDataSet_ = d;
    d->Append();
    // Attributes take the same route as elements, under a path such as "Rps/@Id".
    for (fb::xml::Node a : node.attributes()) ReadNode(a, childPath(a));
    if (xsdDataset_->GetProfile().ReadSingleChildLeaves) {
      for (fb::xml::Node c : node.children()) {
        if (c.type() == fb::xml::NodeType::Text || c.type() == fb::xml::NodeType::CData) {
          // The text stands directly in the dataset's element, so it goes to the field that has
          // the same path as the dataset.
          if (TField* f = d->FindFieldByXPath(xpath)) f->SetAsString(node.text());
        } else {
          ReadNode(c, childPath(c));
        }
      }
    } else if (IsLeafNode(node) && node.localName() == d->Name()) {
      if (TField* f = d->FindField(node.localName())) f->SetAsString(node.text());
    } else {
      for (fb::xml::Node c : node.children()) ReadNode(c, childPath(c));
    }
    // Saved after its content has been read, because elements below without a dataset of their own
    // still store their values in this record.
    d->Post();
    currentDataSet_ = saved;
    return;
  }
  if (IsLeafNode(node)) {
    if (currentDataSet_) {
      if (TField* f = currentDataSet_->FindFieldByXPath(xpath)) {
        f->SetAsString(node.text());
        fb::xml::Node first = node.firstChild();
        // The markers are put back around the value, so that WriteRecord, with WriteCData on,
        // writes it as CDATA again.
        if (xsdDataset_->GetProfile().ReadCData && first && first.type() == fb::xml::NodeType::CData)
          f->SetAsString(formatMessage("<![CDATA[%s]]>", f->Text()));
      }
    }
    return;
  }
  for (fb::xml::Node c : node.children()) ReadNode(c, childPath(c));
  if (currentDataSet_) {
    for (fb::xml::Node a : node.attributes())
      if (TField* f = currentDataSet_->FindFieldByXPath(xpath + "/@" + a.localName())) f->SetAsString(a.text());
  }
}

// ---------------------------------------------------------------------------------------------
// Datasets

void TqbkConvertDatasetToXSDDataSet::Execute() {
  throw EqbkXSDException("O conversor de banco de dados não carrega arquivos: os registros entram por ImportDataSet.");
}

// Copies the rows of a dataset into the generated one of the same name, matching fields by name. A
// source without a counterpart is ignored, as are fields the target lacks, and null values leave
// the target field untouched.
void TqbkConvertDatasetToXSDDataSet::ImportDataSet(TClientDataSet& source) {
  LoadMapping();
  TQbkXSDClientDataSet* target = xsdDataset_ ? xsdDataset_->FindDataSet(source.Name()) : nullptr;
  if (!target) return;
  for (source.First(); !source.Eof(); source.Next()) {
    for (const auto& f : source.FieldList()) {
      if (f->IsNull()) continue;
      TField* t = target->FindField(f->FieldName());
      if (!t) continue;
      // The record is opened at the first value that can be copied, and the later values of the
      // row go into it.
      if (target->State() != TDataSetState::dsInsert && target->State() != TDataSetState::dsEdit) target->Append();
      t->SetValue(f->Value());
    }
    // A row with nothing to copy adds no record.
    if (target->State() == TDataSetState::dsInsert || target->State() == TDataSetState::dsEdit) target->Post();
  }
}

}  // namespace fb::engine
