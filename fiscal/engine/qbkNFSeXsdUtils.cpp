/*
 * Holds the building blocks under the XSD dataset: list and field helpers, a dataset that numbers
 * its records and links details to masters, handlers that wrap datasets, a schema index and the
 * mapping table. Inserting a detail record first secures a master record, then takes a new handle
 * and copies the master's handle into the mirrored field. The schema and the mapping file each
 * keep their rows twice, in a table and in a plain vector, and lookups read the vector. Both
 * copies are cut to the same sizes, so they must be filled and emptied together.
 */
#include "fiscal/engine/qbkNFSeXsdUtils.h"

#include "common/Encoding.h"
#include "common/Format.h"
#include "common/IniFile.h"
#include "common/Text.h"
#include "fiscal/engine/KarstUtils.h"

#include <algorithm>

namespace fb::engine {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Routines

std::string DelimitedText(const std::vector<std::string>& list, char delimiter) {
  // Writes a form that SplitDelimitedText can read. With a semicolon, the items a b and c"d become
  // "a b";"c""d". An empty item is written as nothing between its delimiters, not as a pair of
  // quotes.
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string& item = list[i];
    if (i) out += delimiter;
    // Blanks and control characters need quotes as well, because SplitDelimitedText splits at them
    // by default.
    bool quote = item.find('"') != std::string::npos || item.find(delimiter) != std::string::npos ||
                 std::any_of(item.begin(), item.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
    if (!quote) {
      out += item;
      continue;
    }
    out += '"';
    out += replaceAll(item, "\"", "\"\"");
    out += '"';
  }
  return out;
}

std::string DelimitedTextWithoutQuotes(const std::vector<std::string>& list) {
  // Removes each quote, both those added around items and those inside them. The items "a b" and
  // "c" give a b,c, a text for display rather than for splitting again.
  return replaceAll(trim(DelimitedText(list, ',')), "\"", "");
}

std::string ResolveExistingFile(std::string_view path) {
  // An empty path is no error and comes back empty; another path must lead to a regular file or an
  // exception is raised.
  if (path.empty()) return {};
  std::string resolved = resolvePath(path);
  // With an error code the check reports file system errors as false instead of throwing, so they
  // end in the same exception as a missing file.
  std::error_code ec;
  if (!fs::is_regular_file(resolved, ec))
    throw EqbkXSDFileNotFound(formatMessage("Arquivo não encontrado: \"%s\"", path));
  return resolved;
}

int IndexOfValue(const std::vector<std::string>& list, std::string_view text) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Compares what follows the first equals sign, so the value of A=1=2 is 1=2. Entries without
    // an equals sign are skipped.
    auto eq = list[i].find('=');
    if (eq != std::string::npos && iequals(std::string_view(list[i]).substr(eq + 1), text)) return static_cast<int>(i);
  }
  return -1;
}

// Gives null for a null field and for one that does not implement the interface, so callers must
// test the result.
IqbkXSDField* XsdField(TField* field) { return dynamic_cast<IqbkXSDField*>(field); }

// Tells bookkeeping fields from those that carry document data; the callers that write XML or the
// template skip them. A null field gives false.
bool IsHandleOrLinkField(const TField* field) {
  return dynamic_cast<const TQbkHandleField*>(field) || dynamic_cast<const TQbkFieldLink*>(field);
}


// ---------------------------------------------------------------------------------------------
// TQbkXSDClientDataSet

TQbkXSDClientDataSet::TQbkXSDClientDataSet() : dataSource_(std::make_unique<TDataSource>(this)) {}

TQbkXSDClientDataSet::~TQbkXSDClientDataSet() = default;

// A field may have several XPaths and any of them matches, without regard to case. If two fields
// share a path, the first in field order is returned.
TField* TQbkXSDClientDataSet::FindFieldByXPath(std::string_view xpath) const {
  for (const auto& f : FieldList()) {
    if (XPathSearchSkipsHandles && dynamic_cast<const TQbkHandleField*>(f.get())) continue;
    if (auto* x = XsdField(f.get()))
      for (const auto& p : x->GetXPath())
        if (iequals(p, xpath)) return f.get();
  }
  return nullptr;
}

TField* TQbkXSDClientDataSet::FindFieldByXPath(const TQbkXSDClientDataSet* dataSet, std::string_view xpath) {
  return dataSet ? dataSet->FindFieldByXPath(xpath) : nullptr;
}

// Picks the field class by data type, so that text, whole numbers, decimals and dates get the XSD
// variants. Float, currency and BCD share one class; types not named here fall back to the base
// class.
std::unique_ptr<TField> TQbkXSDClientDataSet::GetFieldClass(TFieldType type) const {
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString: return std::make_unique<TqbkXSDStringField>();
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord: return std::make_unique<TQbkXSDIntegerField>();
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD: return std::make_unique<TQbkXSDCurrencyField>();
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp: return std::make_unique<TQbkXSDDateTimeField>();
    default: return TqbkDataSet::GetFieldClass(type);
  }
}

void TQbkXSDClientDataSet::DoBeforeInsert() {
  TqbkDataSet::DoBeforeInsert();
  // A detail record always has a master record: an empty master gets an empty one first.
  if (!MasterSource() || !MasterSource()->DataSet()) return;
  auto* master = dynamic_cast<TQbkXSDClientDataSet*>(MasterSource()->DataSet());
  if (!master) throw EDatabaseError("Invalid class typecast");
  // Only a master at rest and without records gets an empty one. A master that is being inserted
  // or edited, or that already has records, stays as it is.
  if (master->State() == TDataSetState::dsBrowse && master->RecordCount() == 0) {
    master->Append();
    master->Post();
  }
}

void TQbkXSDClientDataSet::InternalInsert() {
  TqbkDataSet::InternalInsert();
  // Raises the number for each insert, even if the record is cancelled later. DoOnNewRecord stores
  // it and therefore relies on this step having come first.
  ++lastHandle_;
}

// Gives the new record its own handle, then links it to other datasets by copying the handle of
// their current record. With the master on handle 3, the detail's mirrored field becomes 3.
void TQbkXSDClientDataSet::DoOnNewRecord() {
  TqbkDataSet::DoOnNewRecord();
  if (TField* h = FindField(HandleFieldName)) h->SetAsInteger(lastHandle_);
  for (const auto& f : FieldList()) {
    auto* hf = dynamic_cast<TQbkHandleField*>(f.get());
    // A handle that mirrors this same dataset is skipped, as its field is not a link to another
    // record.
    if (!hf || !hf->MirroredDataSet || hf->MirroredDataSet == this) continue;
    if (TField* mh = hf->MirroredDataSet->FindField(hf->MirroredDataSet->HandleFieldName)) {
      // A null handle counts as 0, and only positive numbers are copied, so the link stays unset
      // when the other dataset has no numbered record.
      long long v = mh->IsNull() ? 0 : mh->AsInteger();
      if (v > 0) hf->SetAsInteger(v);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Lists and handlers

TQbkXSDClientDataSet* TqbkXsdDatasetList::Add(std::unique_ptr<TQbkXSDClientDataSet> dataSet) {
  // The list takes ownership. The returned pointer stays valid while the list grows, because only
  // the owning pointers move.
  items_.push_back(std::move(dataSet));
  return items_.back().get();
}

TQbkXSDClientDataSet* TqbkXsdDatasetList::FindByName(std::string_view name) const {
  for (const auto& d : items_)
    if (iequals(d->Name(), name)) return d.get();
  return nullptr;
}

// Works from the back and so relies on masters having been added before their details. The
// vector's own clear does not promise an order of destruction.
void TqbkXsdDatasetList::Clear() {
  // Details go before their masters, so that no link outlives what it points at.
  while (!items_.empty()) items_.pop_back();
}

void TqbkXsdDatasetList::CancelAll() {
  for (const auto& d : items_) d->Cancel();
}

void TqbkXsdDatasetList::EmptyAll() {
  for (const auto& d : items_) d->EmptyDataSet();
}

TqbkXsdClientDatasetHandler::TqbkXsdClientDatasetHandler(TQbkXSDClientDataSet* dataSet, bool stringFieldsOnly)
    : dataSet_(dataSet), name_(dataSet ? "hndl" + dataSet->Name() : std::string("hndl")), stringFieldsOnly_(stringFieldsOnly) {}

TqbkXsdClientDatasetHandler::TqbkXsdClientDatasetHandler(TQbkXSDClientDataSet* dataSet, std::string name,
                                                         bool stringFieldsOnly)
    : dataSet_(dataSet), name_(std::move(name)), stringFieldsOnly_(stringFieldsOnly) {}

// The name is trimmed first. In string-only mode a field of another class raises an exception, so
// callers never receive one they cannot use as text.
TField* TqbkXsdClientDatasetHandler::FieldByName(std::string_view name) const {
  TField* f = dataSet_->FieldByName(trim(name));
  if (stringFieldsOnly_ && !dynamic_cast<TQbkXSDCustomStringField*>(f)) throw EDatabaseError("Invalid class typecast");
  return f;
}

bool TqbkXsdClientDatasetHandler::HasField(std::string_view name) const {
  std::string n = trim(name);
  // Field definitions decide when there are any. The fields themselves are asked only if the
  // dataset has no definitions.
  for (const auto& def : dataSet_->FieldDefs())
    if (iequals(def.Name, n)) return true;
  return dataSet_->FieldDefs().empty() && dataSet_->FindField(n);
}

int TqbkXsdClientDatasetHandler::RecordCount() const { return dataSet_->RecordCount(); }

// Edit, Append and Post act only in a fitting state and otherwise do nothing. A second Append
// without a Post therefore stays on the record already begun, and Post without a pending change is
// harmless.
void TqbkXsdClientDatasetHandler::Edit() {
  if (dataSet_->State() == TDataSetState::dsBrowse) dataSet_->Edit();
}

void TqbkXsdClientDatasetHandler::Append() {
  if (dataSet_->State() == TDataSetState::dsBrowse) dataSet_->Append();
}

void TqbkXsdClientDatasetHandler::Post() {
  if (dataSet_->State() == TDataSetState::dsEdit || dataSet_->State() == TDataSetState::dsInsert) dataSet_->Post();
}

void TqbkXsdClientDatasetHandler::First() { dataSet_->First(); }
void TqbkXsdClientDatasetHandler::Last() { dataSet_->Last(); }
void TqbkXsdClientDatasetHandler::Next() { dataSet_->Next(); }
void TqbkXsdClientDatasetHandler::Prior() { dataSet_->Prior(); }
bool TqbkXsdClientDatasetHandler::Eof() const { return dataSet_->Eof(); }

std::string TqbkXsdClientDatasetHandler::GetFieldNames() const {
  std::vector<std::string> names;
  for (const auto& f : dataSet_->FieldList()) names.push_back(f->FieldName());
  // Joined through DelimitedText, so a name containing a blank or a semicolon arrives in quotes.
  return DelimitedText(names, ';');
}

TqbkXsdClientDatasetHandler* TqbkXsdClientDatasetHandlerList::FindByName(std::string_view name) const {
  for (const auto& h : handlers_)
    if (h->GetName() == name) return h.get();
  return nullptr;
}

// Returns one handler per dataset name. If a handler of that name exists, it is pointed at the
// given dataset, so a pointer handed out earlier follows to a dataset generated anew under the
// same name.
TqbkXsdClientDatasetHandler* TqbkXsdClientDatasetHandlerList::GetHandler(TQbkXSDClientDataSet* dataSet) {
  if (auto* h = FindByName("hndl" + dataSet->Name())) {
    h->SetDataSet(dataSet);
    return h;
  }
  handlers_.push_back(std::make_unique<TqbkXsdClientDatasetHandler>(dataSet, StringFieldsOnly));
  return handlers_.back().get();
}

TqbkXsdClientDatasetHandler* TqbkXsdClientDatasetHandlerList::FindByXPath(std::string_view xpath) const {
  return FindByName("hndl" + std::string(xpath));
}

// Works like GetHandler but keys the handler by XPath. Both kinds live in the same list, so a
// dataset can have one handler under its name and another under its path.
TqbkXsdClientDatasetHandler* TqbkXsdClientDatasetHandlerList::GetHandlerByXPath(TQbkXSDClientDataSet* dataSet) {
  if (auto* h = FindByXPath(dataSet->XPath())) {
    h->SetDataSet(dataSet);
    return h;
  }
  handlers_.push_back(std::make_unique<TqbkXsdClientDatasetHandler>(dataSet, "hndl" + dataSet->XPath(), StringFieldsOnly));
  return handlers_.back().get();
}

// ---------------------------------------------------------------------------------------------
// TqbkXmlSchema

namespace {
const char* kXsdNamespaces = "xmlns:xsd='http://www.w3.org/2001/XMLSchema'";
}

TqbkXmlSchema::TqbkXmlSchema() {
  namespaces_.SetName("Namespaces");
  namespaces_.AddFieldDef("NsPrefix", TFieldType::ftString, 20);
  namespaces_.AddFieldDef("Namespace", TFieldType::ftString, 255);
  namespaces_.CreateDataSet();
}

void TqbkXmlSchema::LoadXML(std::string_view xsdText) {
  TqbkXPath::LoadXML(xsdText);
  fillNamespaces();
}

void TqbkXmlSchema::LoadDocument(fb::xml::Document document) {
  // The old document is replaced first, then the current node and node list are reset, since they
  // belonged to it. The index is rebuilt last, from the new document.
  replaceDocument(std::move(document));
  SetNode({});
  SetNodeList({});
  fillNamespaces();
}

// Looks up a declaration by its kind, such as element or complexType, and its name. An unknown
// pair gives an empty node rather than an exception.
fb::xml::Node TqbkXmlSchema::FindTopLevel(std::string_view kind, std::string_view name) const {
  auto it = topLevel_.find(std::pair<std::string, std::string>(kind, name));
  return it == topLevel_.end() ? fb::xml::Node() : it->second;
}

void TqbkXmlSchema::fillNamespaces() {
  namespaces_.EmptyDataSet();
  rows_.clear();
  topLevel_.clear();
  if (fb::xml::Node root = Document().root(); root && root.localName() == "schema") {
    for (fb::xml::Node decl : root.childElements()) {
      // Only direct children of the schema in the XML Schema namespace are indexed, and of those
      // only the ones with a name; an include or import has none.
      if (decl.namespaceUri() != "http://www.w3.org/2001/XMLSchema") continue;
      if (auto n = decl.attribute("name")) topLevel_.emplace(std::make_pair(decl.localName(), *n), decl);
    }
  }
  // XPath 1.0 needs a bound prefix to match a namespaced element. With this binding /xsd:schema is
  // found whatever prefix the document itself uses.
  SetSelectionNamespaces(kXsdNamespaces);
  auto& xp = XPathContext();
  fb::xml::Node attr = xp.selectFirst("//@targetNamespace");
  targetNamespace_ = attr ? attr.text() : std::string();
  fb::xml::Node form = xp.selectFirst("//@elementFormDefault");
  // A schema without elementFormDefault counts as unqualified, which is the default in the XML
  // Schema standard.
  unqualified_ = !form || form.text() != "qualified";

  fb::xml::Node schema = xp.selectFirst("/xsd:schema");
  auto declared = schema ? schema.namespacesInScope() : std::vector<std::pair<std::string, std::string>>{};
  auto add = [&](const std::string& prefix, const std::string& uri) {
    namespaces_.Append();
    namespaces_.FieldByName("NsPrefix")->SetAsString(prefix);
    namespaces_.FieldByName("Namespace")->SetAsString(uri);
    namespaces_.Post();
    // Lookups read the table's values, cut to its sizes.
    rows_.push_back({utf8Left(prefix, 20), utf8Left(uri, 255)});
  };
  bool hasDefault = std::any_of(declared.begin(), declared.end(), [](const auto& d) { return d.first.empty(); });
  // Without a default namespace the target namespace takes that place. A schema declaring only
  // xmlns:tc, with target urn:a, gets the row xmlns for urn:a first and then xmlns:tc. GetPrefix
  // therefore finds xmlns for urn:a.
  if (!hasDefault) add("xmlns", targetNamespace_);
  for (const auto& [prefix, uri] : declared) add(prefix.empty() ? "xmlns" : "xmlns:" + prefix, uri);
}

std::string TqbkXmlSchema::GetNamespace(std::string_view prefix) const {
  // Rows are stored under the full attribute name: an empty prefix looks for xmlns, and tc looks
  // for xmlns:tc.
  std::string key = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  for (const auto& r : rows_)
    if (r.prefix == key) return r.uri;
  throw EqbkXSDException(formatMessage("Não foi encontrado namespace com o prefixo \"%s\"", prefix));
}

// Returns the full attribute name, such as xmlns:tc, not the bare prefix. If several prefixes
// share the namespace, the first row wins.
std::string TqbkXmlSchema::GetPrefix(std::string_view namespaceUri) const {
  for (const auto& r : rows_)
    if (r.uri == namespaceUri) return r.prefix;
  throw EqbkXSDException(formatMessage("Não foi encontrado prefixo para o namespace \"%s\"", namespaceUri));
}

bool TqbkXmlSchema::IsUnqualified() const { return unqualified_; }

std::string TqbkXmlSchema::GetTargetNamespace() const { return targetNamespace_; }

TqbkXmlSchema* TqbkXmlSchemaList::Add(std::unique_ptr<TqbkXmlSchema> schema) {
  items_.push_back(std::move(schema));
  return items_.back().get();
}

// ---------------------------------------------------------------------------------------------
// TqbkMappingFile

TqbkMappingFile::TqbkMappingFile() {
  table_.SetName("MappingFile");
  SetFieldSizes(100, 512, 512);
}

void TqbkMappingFile::SetFieldSizes(int section, int name, int value) {
  // Equal sizes on an open table change nothing and keep the rows. Other sizes rebuild the table
  // and drop everything loaded, so sizes belong before LoadFromFile.
  if (table_.Active() && section == sizes_[0] && name == sizes_[1] && value == sizes_[2]) return;
  sizes_ = {section, name, value};
  table_.Close();
  table_.ClearFields();
  table_.ClearFieldDefs();
  table_.AddFieldDef("Section", TFieldType::ftString, section);
  table_.AddFieldDef("Name", TFieldType::ftString, name);
  table_.AddFieldDef("Value", TFieldType::ftString, value);
  table_.CreateDataSet();
  entries_.clear();
}

void TqbkMappingFile::LoadFromFile(const std::string& path) {
  // Emptied first: a file that cannot be read leaves no rows of the file loaded before.
  table_.EmptyDataSet();
  entries_.clear();
  try {
    fb::IniFile ini{fs::path(path)};
    for (const auto& section : ini.sections()) {
      for (const auto& [name, value] : ini.sectionValues(section)) {
        table_.Append();
        table_.FieldByName("Section")->SetAsString(section);
        table_.FieldByName("Name")->SetAsString(name);
        table_.FieldByName("Value")->SetAsString(value);
        table_.Post();
        // The copy is cut to the field sizes, so that a lookup sees the same text as the table.
        entries_.push_back({utf8Left(section, static_cast<std::size_t>(sizes_[0])),
                            utf8Left(name, static_cast<std::size_t>(sizes_[1])),
                            utf8Left(value, static_cast<std::size_t>(sizes_[2]))});
      }
    }
  } catch (const std::exception&) {
    // A failure between Append and Post leaves a record pending; cancelling it returns the table
    // to browse state for the next load.
    if (table_.State() != TDataSetState::dsBrowse) table_.Cancel();
    throw EqbkXSDException("Erro ao carregar arquivo de Mapping.");
  }
}

// Searches backwards, from value to name. With the line Numero=A/B in the section, A/B gives
// Numero. Case matters, the first match wins, and no match gives an empty string.
std::string TqbkMappingFile::FindName(std::string_view section, std::string_view value) const {
  for (const auto& e : entries_)
    if (e.section == section && e.value == value) return e.name;
  return {};
}

void TqbkMappingFile::GetSectionValues(std::string_view section, std::vector<std::string>& lines) const {
  // Earlier contents of the output are discarded. The lines come out as name=value in file order,
  // the form that IndexOfValue searches.
  lines.clear();
  for (const auto& e : entries_)
    if (e.section == section) lines.push_back(e.name + "=" + e.value);
}

bool TqbkMappingFile::IsMandatory(std::string_view xpath) const {
  for (const auto& e : entries_)
    if (e.section == "OBRIGATORIEDADE" && e.name == xpath && iequals(e.value, "true")) return true;
  return false;
}

}  // namespace fb::engine
