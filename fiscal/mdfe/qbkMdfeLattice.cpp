/*
 * Builds one manifest's XML from values set by field name, held in master-detail datasets
 * generated from a mapping file: a main set and an optional set per transport mode. CreateDatasets
 * comes first, then Include, then IncludePart and PostPart around each group with SetFieldValue
 * between them, and GetXML last. rows_ records the rows added with their parents, and open_ is the
 * stack of groups being filled; together they decide which row a value lands in. GetXML completes
 * versions and access key, then places the one filled mode inside infModal.
 */
#include "fiscal/mdfe/qbkMdfeLattice.h"

#include "common/Format.h"
#include "common/IniFile.h"
#include "common/Text.h"
#include "fiscal/engine/KarstUtils.h"
#include "fiscal/mdfe/qbkMDFeException.h"
#include "fiscal/mdfe/qbkMDFeUtils.h"

#include <algorithm>
#include <filesystem>

namespace fb::mdfe {

namespace fs = std::filesystem;
namespace eng = fb::engine;

namespace {

const char* const kHandle = "XSDDS_ID";
const std::string kInf = "enviMDFe/MDFe/infMDFe/";

bool digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string zeros(const std::string& s, std::size_t n) { return s.size() >= n ? s : std::string(n - s.size(), '0') + s; }

bool valueField(const eng::TField* f) { return !eng::IsHandleOrLinkField(f); }

// A missing file still gives a stamp, its path with "@0:0", so a file that appears later changes
// the key.
std::string fileStamp(const std::string& path) {
  std::error_code ec;
  auto t = fs::last_write_time(path, ec);
  auto size = fs::file_size(path, ec);
  return path + "@" + std::to_string(ec ? 0 : t.time_since_epoch().count()) + ":" + std::to_string(ec ? 0 : size);
}

}  // namespace

TQbkXSDMDFeClientDataSet* DataSetPai(const TQbkXSDMDFeClientDataSet* ds) {
  if (!ds || !ds->MasterSource() || !ds->MasterSource()->DataSet()) return nullptr;
  return dynamic_cast<TQbkXSDMDFeClientDataSet*>(ds->MasterSource()->DataSet());
}

const std::array<std::pair<const char*, const char*>, 4>& TqbkMdfeLattice::Modos() {
  // First the section of the mapping file, then the name of the mode's root. The position is also
  // the index into modes_.
  static const std::array<std::pair<const char*, const char*>, 4> modos = {
      {{"MODAL_RODO", "rodo"}, {"MODAL_AEREO", "aereo"}, {"MODAL_AQUAV", "aquav"}, {"MODAL_FERROV", "ferrov"}}};
  return modos;
}

TqbkMdfeLattice::TqbkMdfeLattice() = default;
TqbkMdfeLattice::~TqbkMdfeLattice() = default;

TqbkXSDMDFeDataset* TqbkMdfeLattice::ModeSet(const std::string& root) const {
  for (std::size_t i = 0; i < Modos().size(); ++i)
    if (fb::iequals(root, Modos()[i].second)) return modes_[i].get();
  return nullptr;
}

std::string TqbkMdfeLattice::structureKey() const {
  // The schema paths come from the datasets themselves, so the key describes the structure in
  // memory and has to be taken after build to be stored.
  std::string key = ConfigSection + "|" + fileStamp(eng::resolvePath(MappingFileName));
  if (main_) key += "|" + fileStamp(main_->GetXsdFile());
  for (const auto& m : modes_)
    if (m) key += "|" + fileStamp(m->GetXsdFile());
  return key;
}

void TqbkMdfeLattice::CreateDatasets() {
  if (main_ && structure_ == structureKey()) {
    EmptyDatasets();
    return;
  }
  structure_.clear();
  // The old structure lives until the new one is complete; a failure leaves none.
  auto drop = [&] {
    main_.reset();
    for (auto& m : modes_) m.reset();
  };
  try {
    build();
  } catch (...) {
    drop();
    throw;
  }
  structure_ = structureKey();
  // Also drops the rows and open parts, whose pointers refer to the replaced datasets.
  EmptyDatasets();
}

void TqbkMdfeLattice::build() {
  const std::string mapping = eng::resolvePath(MappingFileName);
  std::error_code ec;
  if (mapping.empty() || !fs::is_regular_file(mapping, ec))
    throw EqbkMDFeDataSetException(fb::formatMessage("Arquivo de mapeamento \"%s\" não encontrado.", MappingFileName));
  fb::IniFile ini{fs::path(mapping)};
  const std::string section = ConfigSection.empty() ? std::string("XMLENVIO") : ConfigSection;
  if (!ini.sectionExists(section))
    throw EqbkMDFeDataSetException(
        fb::formatMessage("Seção \"%s\" não encontrada no arquivo de mapeamento \"%s\".", section, MappingFileName));
  auto open = [&](const std::string& s) {
    auto d = std::make_unique<TqbkXSDMDFeDataset>();
    d->SetConfigSection(s);
    d->SetMappingFileName(mapping);
    d->GenerateDataSets();
    return d;
  };
  auto main = open(section);
  std::array<std::unique_ptr<TqbkXSDMDFeDataset>, 4> modes;
  // A mode is optional: without its section the entry stays null, which is why the loops over
  // modes_ test it.
  for (std::size_t i = 0; i < Modos().size(); ++i)
    if (ini.sectionExists(Modos()[i].first)) modes[i] = open(Modos()[i].first);
  main_ = std::move(main);
  modes_ = std::move(modes);
}

void TqbkMdfeLattice::checkCreated() const {
  if (!main_) throw EqbkMDFeDataSetException("Datasets do MDF-e não criados. Utilize o método CreateDatasets.");
}

void TqbkMdfeLattice::EmptyDatasets() {
  checkCreated();
  main_->EmptyAll();
  for (auto& m : modes_)
    if (m) m->EmptyAll();
  // These three go together: open_ and firstChildren_ hold pointers into rows_. seq_ runs on, as
  // only the order of its values matters.
  rows_.clear();
  firstChildren_.clear();
  open_.clear();
  included_ = false;
}

TqbkMdfeLattice::Row* TqbkMdfeLattice::addRow(TQbkXSDMDFeClientDataSet* ds, Row* parent) {
  // The parent must be the current record when the detail is appended, because the new row is
  // linked to the master's current row.
  if (parent) position(parent);
  ds->Append();
  ds->Post();
  // rows_ has to keep its elements in place as it grows, since this address is stored in child
  // rows, open parts and firstChildren_.
  Row& r = rows_.emplace_back();
  r.ds = ds;
  r.handle = ds->FieldByName(kHandle)->AsString();
  r.parent = parent;
  r.seq = ++seq_;
  // emplace keeps an existing entry, so the map goes on naming the first child when more are
  // added.
  firstChildren_.emplace(std::make_pair(parent, ds), &r);
  return &r;
}

void TqbkMdfeLattice::position(Row* row) {
  // Ancestors first, from the top down: a detail dataset shows just the rows of its master's
  // current record, so the search below would otherwise miss the row.
  if (row->parent) position(row->parent);
  TQbkXSDMDFeClientDataSet* ds = row->ds;
  if (ds->State() != eng::TDataSetState::dsBrowse) ds->Post();
  if (!ds->Eof() && ds->FieldByName(kHandle)->AsString() == row->handle) return;
  for (ds->First(); !ds->Eof(); ds->Next())
    if (ds->FieldByName(kHandle)->AsString() == row->handle) return;
  throw EqbkMDFeDataSetException("Registro do grupo \"" + ds->Name() + "\" não encontrado.");
}

TqbkMdfeLattice::Row* TqbkMdfeLattice::mainRow() const {
  if (!included_ || rows_.empty()) throw EqbkMDFeDataSetException("Nenhum MDF-e incluído. Utilize o método Include.");
  // Include adds the manifest record to an empty list, so it is the first row.
  return const_cast<Row*>(&rows_.front());
}

void TqbkMdfeLattice::Include() {
  checkCreated();
  if (included_ || main_->GetMainDataSet()->RecordCount() > 0) EmptyDatasets();
  addRow(main_->GetMainDataSet(), nullptr);
  included_ = true;
}

bool TqbkMdfeLattice::FieldExists(const std::string& name) const {
  if (!main_) return false;
  auto has = [&](const TqbkXSDMDFeDataset* set) {
    if (!set) return false;
    for (const auto& ds : set->GetDataSets())
      if (eng::TField* f = ds->FindField(name); f && valueField(f)) return true;
    return false;
  };
  return has(main_.get()) || std::any_of(modes_.begin(), modes_.end(), [&](const auto& m) { return has(m.get()); });
}

TQbkXSDMDFeClientDataSet* TqbkMdfeLattice::fieldHolder(TQbkXSDMDFeClientDataSet* top, const std::string& name) const {
  // The nearest dataset at or below top (in generation order, so depth-first) holding the field.
  TQbkXSDMDFeClientDataSet* best = nullptr;
  int bestDepth = 0;
  auto scan = [&](const TqbkXSDMDFeDataset* set) {
    if (!set) return;
    for (const auto& ds : set->GetDataSets()) {
      eng::TField* f = ds->FindField(name);
      if (!f || !valueField(f)) continue;
      int depth = 0;
      const TQbkXSDMDFeClientDataSet* d = ds.get();
      // Climbs from the candidate to top, counting levels: top itself is 0, its child 1. The
      // strict comparison keeps the earlier dataset on a tie, and a dataset of another tree ends
      // at null.
      while (d && d != top) {
        d = DataSetPai(d);
        ++depth;
      }
      if (d == top && (!best || depth < bestDepth)) {
        best = ds.get();
        bestDepth = depth;
      }
    }
  };
  scan(main_.get());
  for (const auto& m : modes_) scan(m.get());
  return best;
}

TqbkMdfeLattice::Row* TqbkMdfeLattice::firstChild(Row* parent, TQbkXSDMDFeClientDataSet* ds) {
  auto it = firstChildren_.find({parent, ds});
  // Adds a row only when the parent has none yet, so several values of one group share a row.
  return it == firstChildren_.end() ? addRow(ds, parent) : it->second;
}

TqbkMdfeLattice::Row* TqbkMdfeLattice::rowPath(Row* from, TQbkXSDMDFeClientDataSet* target) {
  std::vector<TQbkXSDMDFeClientDataSet*> chain;
  // Collected bottom up, then walked in reverse: for a target two levels down, the middle group's
  // row is found or added first, then the target's row under it. When target is from's own dataset
  // the chain is empty and from comes back.
  for (TQbkXSDMDFeClientDataSet* d = target; d && d != from->ds; d = DataSetPai(d)) chain.push_back(d);
  Row* row = from;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) row = firstChild(row, *it);
  return row;
}

void TqbkMdfeLattice::setValue(Row* row, const std::string& name, const std::string& value) {
  position(row);
  row->ds->Edit();
  row->ds->FieldByName(name)->SetAsString(value);
  row->ds->Post();
}

void TqbkMdfeLattice::SetFieldValue(const std::string& name, const std::string& value) {
  checkCreated();
  Row* record = mainRow();
  // The innermost open part wins: a name found in both the last and an earlier part goes to the
  // last.
  for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
    if (TQbkXSDMDFeClientDataSet* holder = fieldHolder(it->row->ds, name)) {
      setValue(rowPath(it->row, holder), name, value);
      return;
    }
  }
  if (TQbkXSDMDFeClientDataSet* holder = fieldHolder(record->ds, name)) {
    setValue(rowPath(record, holder), name, value);
    return;
  }
  // A value of a mode whose root row exists, though no part of it is open.
  for (const auto& m : modes_) {
    if (!m) continue;
    TQbkXSDMDFeClientDataSet* root = m->GetMainDataSet();
    TQbkXSDMDFeClientDataSet* holder = fieldHolder(root, name);
    if (!holder) continue;
    Row* last = nullptr;
    for (Row& r : rows_)
      if (r.ds == root) last = &r;
    if (last) {
      setValue(rowPath(last, holder), name, value);
      return;
    }
  }
  throw EqbkMDFeDataSetException(fb::formatMessage("Campo \"%s\" não encontrado no MDF-e.", name));
}

std::vector<TQbkXSDMDFeClientDataSet*> TqbkMdfeLattice::datasetsNamed(const std::string& name) const {
  std::vector<TQbkXSDMDFeClientDataSet*> out;
  auto scan = [&](const TqbkXSDMDFeDataset* set) {
    if (!set) return;
    for (const auto& ds : set->GetDataSets())
      if (fb::iequals(ds->Name(), name) && ds.get() != main_->GetMainDataSet()) out.push_back(ds.get());
  };
  scan(main_.get());
  for (const auto& m : modes_) scan(m.get());
  return out;
}

void TqbkMdfeLattice::IncludePart(const std::string& group) {
  checkCreated();
  mainRow();
  // Both group names stand for the dataset "seg", whose rows carry one flag for each. infResp,
  // infSeg, infResp gives two rows: the first call adds one, the second joins it because its seg
  // flag is still false, the third finds resp already set and adds another.
  const bool resp = fb::iequals(group, "infResp"), seg = fb::iequals(group, "infSeg");
  std::vector<TQbkXSDMDFeClientDataSet*> candidates = datasetsNamed(resp || seg ? std::string("seg") : group);
  if (candidates.empty()) throw EqbkMDFeDataSetException(fb::formatMessage("Grupo \"%s\" não encontrado no MDF-e.", group));

  if (resp || seg) {
    // The first seg record the other single group has opened and this one has not filled yet.
    for (Row& r : rows_) {
      if (r.ds != candidates.front() || (resp ? r.resp : r.seg)) continue;
      (resp ? r.resp : r.seg) = true;
      open_.push_back({group, &r});
      return;
    }
  }

  Row* parent = nullptr;
  TQbkXSDMDFeClientDataSet* chosen = nullptr;
  // Under the innermost open part that can hold it (the nearest dataset below the part).
  for (auto it = open_.rbegin(); it != open_.rend() && !chosen; ++it) {
    int bestDepth = 0;
    for (TQbkXSDMDFeClientDataSet* c : candidates) {
      int depth = 0;
      const TQbkXSDMDFeClientDataSet* d = c;
      while (d && d != it->row->ds) {
        d = DataSetPai(d);
        ++depth;
      }
      if (d && (!chosen || depth < bestDepth)) {
        chosen = c;
        bestDepth = depth;
      }
    }
    // Groups lying between the open part and the new one get their first row here if they lack it;
    // the group itself gets a new row at the end.
    if (chosen) parent = rowPath(it->row, DataSetPai(chosen));
  }
  if (!chosen) {
    // Else under the latest row that can: a row of the candidate's parent dataset (the manifest
    // record for the groups right below it); a mode's root needs none.
    Row* latest = nullptr;
    for (TQbkXSDMDFeClientDataSet* c : candidates) {
      TQbkXSDMDFeClientDataSet* p = DataSetPai(c);
      if (!p) {
        if (!chosen) chosen = c;
        continue;
      }
      // seq compares rows of different datasets, so with several candidates the group goes under
      // whichever parent row was added last.
      for (Row& r : rows_)
        if (r.ds == p && (!latest || r.seq > latest->seq)) {
          latest = &r;
          chosen = c;
        }
    }
    if (latest) parent = latest;
    else if (chosen && DataSetPai(chosen)) chosen = nullptr;
    if (!chosen)
      throw EqbkMDFeDataSetException(fb::formatMessage("Grupo \"%s\" sem registro onde ser incluído.", group));
  }
  Row* row = addRow(chosen, parent);
  if (resp) row->resp = true;
  if (seg) row->seg = true;
  open_.push_back({group, row});
}

void TqbkMdfeLattice::PostPart(const std::string& group) {
  checkCreated();
  if (datasetsNamed(fb::iequals(group, "infResp") || fb::iequals(group, "infSeg") ? std::string("seg") : group).empty())
    throw EqbkMDFeDataSetException(fb::formatMessage("Grupo \"%s\" não encontrado no MDF-e.", group));
  // A known group that is not open is no error; the call then does nothing.
  for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
    if (!fb::iequals(it->group, group)) continue;
    if (it->row->ds->State() != eng::TDataSetState::dsBrowse) it->row->ds->Post();
    // Closes the part and all opened after it: with three open, posting the second leaves the
    // first. For the reverse iterator, next(it).base() points at the matched element itself.
    open_.erase(std::next(it).base(), open_.end());
    return;
  }
}

void TqbkMdfeLattice::Post() {
  checkCreated();
  mainRow();
  open_.clear();
  for (const auto& ds : main_->GetDataSets())
    if (ds->State() != eng::TDataSetState::dsBrowse) ds->Post();
}

void TqbkMdfeLattice::prepareDocument() {
  Row* record = mainRow();
  TQbkXSDMDFeClientDataSet* ds = record->ds;
  auto field = [&](const std::string& xpath) -> eng::TField* { return ds->FindFieldByXPath(xpath); };
  auto text = [&](const std::string& xpath) {
    eng::TField* f = field(xpath);
    return f ? fb::trim(f->Text()) : std::string();
  };
  position(record);
  ds->Edit();
  auto set = [&](const std::string& xpath, const std::string& value) {
    if (eng::TField* f = field(xpath)) f->SetAsString(value);
  };
  set("enviMDFe/@versao", Versao);
  set(kInf + "@versao", Versao);
  set("enviMDFe/idLote", IdLote);
  set(kInf + "infModal/@versaoModal", Versao);
  // The access key: cUF, AAMM of dhEmi, issuer on 14 digits, model 58, series, number, tpEmis, cMDF.
  if (text(kInf + "@Id").empty() || text(kInf + "ide/cDV").empty()) {
    const std::string dhEmi = text(kInf + "ide/dhEmi");
    std::string emitente = text(kInf + "emit/CNPJ");
    if (emitente.empty()) emitente = text(kInf + "emit/CPF");
    const std::string cUF = text(kInf + "ide/cUF"), serie = text(kInf + "ide/serie"), nMDF = text(kInf + "ide/nMDF"),
                      tpEmis = text(kInf + "ide/tpEmis"), cMDF = text(kInf + "ide/cMDF");
    // A dhEmi starting "2024-05" gives "2405"; one shorter than 7 characters gives nothing and the
    // key is not built.
    const std::string aamm = dhEmi.size() >= 7 ? dhEmi.substr(2, 2) + dhEmi.substr(5, 2) : std::string();
    // 2 + 4 + 14 + 2 + 3 + 9 + 1 + 8 = 43 digits. Series "1" becomes "001", and an 11-digit CPF
    // gets three leading zeros.
    std::string chave = zeros(cUF, 2) + aamm + zeros(emitente, 14) + "58" + zeros(serie, 3) + zeros(nMDF, 9) + tpEmis +
                        zeros(cMDF, 8);
    // The raw parts are tested, since padding would turn a missing one into zeros; the length
    // catches one that is too long. On failure both fields stay as they are and nothing is raised.
    if (digits(cUF) && digits(aamm) && digits(emitente) && digits(serie) && digits(nMDF) && digits(tpEmis) &&
        digits(cMDF) && chave.size() == 43) {
      // The digit goes in before the Id, which reads it back as its 44th digit. A value already
      // given is kept.
      if (text(kInf + "ide/cDV").empty()) set(kInf + "ide/cDV", Modulo11(chave, 9, false));
      if (text(kInf + "@Id").empty()) set(kInf + "@Id", "MDFe" + chave + text(kInf + "ide/cDV"));
    }
  }
  ds->Post();
}

std::string TqbkMdfeLattice::GetXML() {
  checkCreated();
  Post();
  prepareDocument();
  std::vector<TqbkXSDMDFeDataset*> filled;
  for (const auto& m : modes_)
    if (m && m->GetMainDataSet()->RecordCount() > 0) filled.push_back(m.get());
  if (filled.size() > 1) {
    std::string names;
    for (auto* m : filled) names += (names.empty() ? "" : ", ") + m->GetMainDataSet()->Name();
    throw EqbkMDFeDataSetException("Mais de um modal informado no MDF-e: " + names + ".");
  }
  std::string xml = main_->GetXML();
  if (!filled.empty()) {
    // Only the root tag loses its namespace: the attribute must lie before the first closing
    // bracket. The 8 is the length of the attribute's opening up to the quote, leading space
    // included.
    std::string modal = filled.front()->GetXML();
    // The mode's root takes the namespace of the document it goes into.
    if (auto p = modal.find(" xmlns=\""); p != std::string::npos && p < modal.find('>'))
      modal.erase(p, modal.find('"', p + 8) + 1 - p);
    auto start = xml.find("<infModal");
    auto close = start == std::string::npos ? start : xml.find('>', start);
    if (close == std::string::npos) throw EqbkMDFeDataSetException("Grupo infModal não gerado no XML do MDF-e.");
    // A self-closed infModal is opened up, its last two characters giving way to the mode and a
    // closing tag; otherwise the mode goes right after the opening tag.
    if (xml[close - 1] == '/') xml.replace(close - 1, 2, ">" + modal + "</infModal>");
    else xml.insert(close + 1, modal);
  }
  while (!xml.empty() && (xml.back() == '\n' || xml.back() == '\r')) xml.pop_back();
  return xml;
}

}  // namespace fb::mdfe
