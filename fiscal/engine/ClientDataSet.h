// The in-memory table toolkit of the fiscal components: typed fields, rows, the
// browse/edit/insert states with post and cancel, navigation, filters, locate, index fields,
// and master-detail links through data sources.
//
// Behaviour follows the classic client-dataset model the components were designed around:
// - a table is built from persistent fields (created by the caller and handed to the dataset)
//   and/or field definitions, then CreateDataSet() opens it empty;
// - Append/Insert start a new record in an edit buffer (state dsInsert), Edit copies the current
//   record into it (dsEdit); Post stores the buffer, Cancel drops it; moving, appending or
//   inserting while a record is pending posts it when it was changed and drops it otherwise;
// - field values are read from the edit buffer while editing, else from the current record;
//   assigning outside dsEdit/dsInsert is an error; an empty text stored into a text field makes
//   it null; texts longer than a text field's size are cut to it (in characters);
// - a detail dataset (MasterSource, MasterFields, IndexFieldNames) shows only the records whose
//   index fields equal the master fields of the master's current record, and a record added to
//   it takes those values; it goes back to its first record whenever the master moves;
// - every record remembers the master record it was added under; a detail with
//   SetMasterRecordTie(true) shows only the records added under the master's current record
//   (a record of the master being inserted counts as the record it becomes), so equal link
//   values of different master records no longer share details;
// - Filter/Filtered restrict the visible records by an expression (see DataSetFilter.h);
// - First/Next/Eof and RecordCount work on the visible records; Eof is true on an empty view.
//
// Errors are EDatabaseError with the toolkit's English texts ("Field 'x' not found", ...).
#pragma once

#include "common/Format.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace fb::engine {

class TClientDataSet;
class TDataSource;
class TField;
struct FilterExpression;

class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A field value: null, text, integer, decimal, boolean or date-time.
using Variant = std::variant<std::monostate, std::string, long long, double, bool, fb::DateTime>;

bool isNull(const Variant& v);
// The value as text: integers in decimal, decimals in their shortest form with ".", booleans
// "True"/"False", date-times "dd/mm/yyyy hh:nn:ss" (the date alone at midnight), null "".
std::string variantToString(const Variant& v);
// Three-way comparison of two non-null values: numbers numerically (a text that reads as a
// number counts as one when the other side is a number), texts by their bytes or, with
// caseInsensitive, without regard to case.
int compareVariants(const Variant& a, const Variant& b, bool caseInsensitive = false);

enum class TFieldType {
  ftUnknown,
  ftString,
  ftWideString,
  ftFixedChar,
  ftMemo,
  ftFmtMemo,
  ftWideMemo,
  ftSmallint,
  ftInteger,
  ftWord,
  ftLargeint,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftTimeStamp,
  ftBoolean,
};

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey };

using TFieldNotifyEvent = std::function<void(TField&)>;
using TDataSetNotifyEvent = std::function<void(TClientDataSet&)>;
using TFilterRecordEvent = std::function<void(TClientDataSet&, bool& accept)>;

class TField {
 public:
  explicit TField(TFieldType type, int size = 0);
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TFieldType DataType() const { return dataType_; }
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(std::string name);
  // Component name (independent of the field name; empty unless set).
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  // The field name unless a label was set.
  std::string DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  void SetDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
  int Size() const { return size_; }
  // The characters a text value given to the field keeps (0: all of it).
  std::size_t TextLimit() const;
  void SetSize(int size);
  bool Required() const { return required_; }
  void SetRequired(bool v) { required_ = v; }
  bool Visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v) { readOnly_ = v; }
  int DisplayWidth() const { return displayWidth_; }
  void SetDisplayWidth(int w) { displayWidth_ = w; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind k) { fieldKind_ = k; }
  TClientDataSet* DataSet() const { return dataSet_; }
  // Position in the dataset's field list (-1 before the field is added).
  int Index() const { return index_; }

  bool IsNull() const;
  Variant Value() const;
  // A text value given is taken over rather than copied (a text of many MB is held once).
  void SetValue(Variant v);
  void Clear() { SetValue(Variant{}); }
  std::string AsString() const;
  void SetAsString(std::string_view v) { SetValue(Variant{std::string(v)}); }
  void SetAsOwnedString(std::string v) { SetValue(Variant{std::move(v)}); }
  std::string Text() const { return AsString(); }
  void SetText(std::string_view v) { SetAsString(v); }
  long long AsInteger() const;
  void SetAsInteger(long long v) { SetValue(Variant{v}); }
  double AsFloat() const;
  void SetAsFloat(double v) { SetValue(Variant{v}); }
  bool AsBoolean() const;
  void SetAsBoolean(bool v) { SetValue(Variant{v}); }
  fb::DateTime AsDateTime() const;
  void SetAsDateTime(const fb::DateTime& v) { SetValue(Variant{v}); }

  // Fired after a new value was stored.
  TFieldNotifyEvent OnChange;
  // Fired before a new value is stored, with the new value already readable from the field;
  // an exception keeps the old value.
  TFieldNotifyEvent OnValidate;

  bool isTextType() const;
  bool isNumericType() const;

 protected:
  // The value in the form this field stores; throws EDatabaseError for a value it cannot take.
  virtual Variant Convert(Variant v) const;
  // Hooks run around a stored change (after OnValidate, before OnChange).
  virtual void Validate() { if (OnValidate) OnValidate(*this); }
  virtual void Change() { if (OnChange) OnChange(*this); }

 private:
  friend class TClientDataSet;
  TFieldType dataType_;
  std::string fieldName_, name_, displayLabel_;
  int size_ = 0;
  bool required_ = false, visible_ = true, readOnly_ = false;
  int displayWidth_ = 0;
  TFieldKind fieldKind_ = TFieldKind::fkData;
  TClientDataSet* dataSet_ = nullptr;
  int index_ = -1;
};

class TStringField : public TField {
 public:
  explicit TStringField(int size = 20) : TField(TFieldType::ftString, size) {}
 protected:
  TStringField(TFieldType type, int size) : TField(type, size) {}
};
class TMemoField : public TField {
 public:
  TMemoField() : TField(TFieldType::ftMemo, 0) {}
};
class TIntegerField : public TField {
 public:
  TIntegerField() : TField(TFieldType::ftInteger, 0) {}
 protected:
  explicit TIntegerField(TFieldType type) : TField(type, 0) {}
};
class TSmallintField : public TIntegerField {
 public:
  TSmallintField() : TIntegerField(TFieldType::ftSmallint) {}
};
class TLargeintField : public TIntegerField {
 public:
  TLargeintField() : TIntegerField(TFieldType::ftLargeint) {}
};
class TFloatField : public TField {
 public:
  TFloatField() : TField(TFieldType::ftFloat, 0) {}
 protected:
  TFloatField(TFieldType type, int size) : TField(type, size) {}
};
class TCurrencyField : public TFloatField {
 public:
  TCurrencyField() : TFloatField(TFieldType::ftCurrency, 0) {}
};
class TDateTimeField : public TField {
 public:
  TDateTimeField() : TField(TFieldType::ftDateTime, 0) {}
};
class TBooleanField : public TField {
 public:
  TBooleanField() : TField(TFieldType::ftBoolean, 0) {}
};

struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftString;
  int Size = 0;
  bool Required = false;
};

// Ties a dataset to the detail datasets that take it as their master.
class TDataSource {
 public:
  explicit TDataSource(TClientDataSet* dataSet = nullptr);
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TClientDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TClientDataSet* ds);
  const std::string& Name() const { return name_; }
  void SetName(std::string n) { name_ = std::move(n); }

 private:
  friend class TClientDataSet;
  TClientDataSet* dataSet_ = nullptr;
  std::string name_;
  std::vector<TClientDataSet*> details_;
};

struct TLocateOptions {
  bool caseInsensitive = false;
  bool partialKey = false;
};

struct TFilterOptions {
  bool caseInsensitive = false;
  // A quoted text ending in "*" matches as a prefix unless this is set.
  bool noPartialCompare = false;
};

class TClientDataSet {
 public:
  TClientDataSet();
  virtual ~TClientDataSet();
  TClientDataSet(const TClientDataSet&) = delete;
  TClientDataSet& operator=(const TClientDataSet&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string n) { name_ = std::move(n); }

  // ---- structure
  // The structure: after CreateDataSet, one definition per field in field order.
  const std::vector<TFieldDef>& FieldDefs() const { return fieldDefs_; }
  // Adds a field definition and creates its field object (of the class GetFieldClass gives).
  TField* AddFieldDef(std::string name, TFieldType type, int size = 0, bool required = false);
  // Removes the definitions and the fields made from them, keeping persistent fields (only while
  // closed), so that a table can be built again with another structure.
  void ClearFieldDefs();
  // Takes a persistent field into the field list (only while the dataset is closed).
  TField* AddField(std::unique_ptr<TField> field);
  template <typename F, typename... Args>
  F* CreateField(std::string fieldName, Args&&... args) {
    auto f = std::make_unique<F>(std::forward<Args>(args)...);
    f->SetFieldName(std::move(fieldName));
    return static_cast<F*>(AddField(std::move(f)));
  }
  // Removes every field and field definition (only while closed).
  void ClearFields();
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField* Fields(int i) const { return fields_.at(i).get(); }
  const std::vector<std::unique_ptr<TField>>& FieldList() const { return fields_; }
  // Without regard to case; nullptr when absent.
  TField* FindField(std::string_view name) const;
  // Throws EDatabaseError "<name>: Field '<x>' not found" when absent.
  TField* FieldByName(std::string_view name) const;

  // ---- opening and closing
  // Builds the table from the field definitions and the persistent fields and opens it empty.
  void CreateDataSet();
  // Opens an empty table from the fields (after a Close).
  void Open();
  // Closes the table; its records are discarded.
  void Close();
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool a) { a ? Open() : Close(); }
  TDataSetState State() const { return state_; }

  // ---- records
  void Append();
  void Insert();
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  // Removes every record (the fields stay).
  void EmptyDataSet();
  // Posts a pending record when it was changed, drops it otherwise.
  void CheckBrowseMode();
  bool Modified() const { return modified_; }

  // ---- navigation over the visible records
  void First();
  void Last();
  void Next();
  void Prior();
  void MoveBy(int distance);
  bool Eof() const {
    settle();
    return eof_;
  }
  bool Bof() const {
    settle();
    return bof_;
  }
  bool IsEmpty() const;
  int RecordCount() const;
  // 1-based position of the current record among the visible ones (0 when there is none).
  int RecNo() const;
  void SetRecNo(int recNo);
  // Moves to the first visible record whose key fields (";"-separated) hold the values.
  bool Locate(std::string_view keyFields, const std::vector<Variant>& values, TLocateOptions options = {});

  // ---- filters, index and master-detail
  const std::string& Filter() const { return filter_; }
  void SetFilter(std::string text);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool f);
  TFilterOptions FilterOptions() const { return filterOptions_; }
  void SetFilterOptions(TFilterOptions o);
  // Sorts the visible records by these fields (";"-separated); for a detail, the link fields.
  const std::string& IndexFieldNames() const { return indexFieldNames_; }
  void SetIndexFieldNames(std::string names);
  TDataSource* MasterSource() const { return masterSource_; }
  void SetMasterSource(TDataSource* source);
  const std::string& MasterFields() const { return masterFields_; }
  void SetMasterFields(std::string names);
  // The datasets that take this one as their master, in the order they were linked.
  std::vector<TClientDataSet*> GetDetailDataSets() const;
  // With the tie on, the master range also requires the record to have been added under the
  // master's current record (see the top of this file). Off by default.
  bool MasterRecordTie() const { return masterRecordTie_; }
  void SetMasterRecordTie(bool on);
  // Identity of the current record (of the pending one while inserting); 0 when there is none.
  std::uint64_t CurrentRecordId() const;

  void DisableControls() { ++controlsDisabled_; }
  void EnableControls() { if (controlsDisabled_ > 0) --controlsDisabled_; }
  bool ControlsDisabled() const { return controlsDisabled_ > 0; }

  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent OnNewRecord;
  TFilterRecordEvent OnFilterRecord;

 protected:
  // The field object for a field definition of this type (the toolkit's class by default).
  virtual std::unique_ptr<TField> GetFieldClass(TFieldType type) const;
  // Steps of an insert or append, in order: DoBeforeInsert, InternalInsert (the new buffer,
  // with the master link values), DoOnNewRecord, DoAfterInsert.
  virtual void DoBeforeInsert();
  virtual void InternalInsert();
  virtual void DoOnNewRecord();
  virtual void DoAfterInsert();
  virtual void DoBeforePost();
  virtual void DoAfterScroll();

 private:
  friend class TField;
  friend class TDataSource;
  // A record's values: as many as the dataset has fields, stored right after the record itself
  // (see RowPool).
  struct RowValues {
    Variant* data = nullptr;
    std::size_t count = 0;
    Variant& operator[](std::size_t i) { return data[i]; }
    const Variant& operator[](std::size_t i) const { return data[i]; }
    std::size_t size() const { return count; }
    const Variant* begin() const { return data; }
    const Variant* end() const { return data + count; }
    // Takes the values of a record buffer of the same width.
    RowValues& operator=(std::vector<Variant>&& from);
  };
  struct Row {
    RowValues values;
    std::uint64_t id = 0;        // unique over every dataset of the process
    std::uint64_t masterId = 0;  // the master's record it was added under (0: none)
  };
  // The records of one dataset, each in one block with its values, the blocks side by side in
  // chunks that belong to the dataset. A walk over a table's records (a master's details read at
  // each of its moves) then reads memory that lies together, where records allocated one by one
  // among those of every other table of the document were spread over as many pages as the
  // document's records: a large note's walks spent their time on address translation.
  class RowPool {
   public:
    RowPool() = default;
    RowPool(const RowPool&) = delete;
    RowPool& operator=(const RowPool&) = delete;
    ~RowPool();
    // A record holding these values (moved in). Every record alive at once has the same width.
    Row* make(std::vector<Variant>&& values, std::uint64_t id, std::uint64_t masterId);
    // Ends a record made here; its block is used again. Once no record is left the chunks are
    // filled again from the first, so that a table emptied and filled anew (a document after
    // another) neither gives its memory back nor takes it again.
    void release(Row* row) noexcept;
    // Gives the chunks back (no record may be left).
    void reset() noexcept;

   private:
    std::size_t chunkBlocks(std::size_t chunk) const;
    void rewind() noexcept;
    std::size_t width_ = 0, blockBytes_ = 0;
    std::vector<std::unique_ptr<std::byte[]>> chunks_;
    std::size_t chunk_ = 0;      // the chunk being filled
    std::byte* next_ = nullptr;  // its first unused block
    std::size_t left_ = 0;       // unused blocks from there
    Row* free_ = nullptr;        // blocks given back, each holding the next one's address
    std::size_t live_ = 0;
  };
  struct RowRelease {
    RowPool* pool = nullptr;
    void operator()(Row* row) const noexcept { pool->release(row); }
  };
  using RowPtr = std::unique_ptr<Row, RowRelease>;

  void checkActive() const;
  void checkInactive(const char* what) const;
  void beginInsertAppend(bool append);
  // What rebuildView selects: the master range (link field indexes and the master's values; with
  // the tie, the master's record) when a master link is active.
  struct ViewRange {
    bool ranged = false, tied = false;
    const std::vector<int>* link = nullptr;
    std::vector<Variant> wanted;
    std::uint64_t masterId = 0;
  };
  ViewRange viewRange() const;
  static bool inRange(const Row& row, const ViewRange& range);
  // The order of a view sorted by the index fields (null first).
  static bool sortedViewLess(const std::vector<int>& keys, const Row* a, const Row* b);
  void rebuildView() const;
  // Puts a record just appended to the table where rebuildView would, into the view that was
  // current before it; false (nothing done) when the view is to be rebuilt instead.
  bool addToView(Row* row);
  void ensureView() const;
  void invalidateView();
  void positionOn(const Row* row);
  // Index of the row in the view (view_.size() when it is not there).
  std::size_t viewPosition(const Row* row) const;
  void setFirst();
  bool rowVisible(const Row& row) const;
  const Variant& readValue(int fieldIndex) const;
  void writeValue(TField& field, Variant v);
  // The master moved (or its link changed). With mayWait, a dataset nobody watches scroll waits
  // until it is next read to go to the first record of its new range (see settle).
  void masterChanged(bool mayWait = false);
  void settle() const {
    if (movePending_) settleMove();
  }
  void settleMove() const;
  void notifyDetails(int changedFieldIndex);
  const std::vector<int>& fieldIndexes(std::string_view names) const;
  std::vector<Variant> masterValues() const;
  bool masterLinkActive() const;
  // Rows by the values of text link fields, so that a detail's range is found without reading
  // every row each time its master moves.
  static std::string linkKey(const std::vector<Variant>& values);
  std::string rowLinkKey(const Row& row) const;
  bool linkIndexUsable(const std::vector<int>& link, const std::vector<Variant>& wanted) const;
  void rowsChanged() { linkIndexValid_ = false; }
  [[noreturn]] void error(const std::string& message) const;

  std::string name_;
  std::vector<TFieldDef> fieldDefs_;
  std::vector<std::unique_ptr<TField>> fields_;
  std::vector<const TField*> fromDefs_;  // fields created from field definitions
  // Resolved ";"-separated name lists (see fieldIndexes), dropped whenever the fields change.
  mutable std::vector<std::unique_ptr<std::pair<std::string, std::vector<int>>>> fieldIndexCache_;
  RowPool rowPool_;  // before rows_: the records go before their chunks
  std::vector<RowPtr> rows_;
  TDataSetState state_ = TDataSetState::dsInactive;

  // Link index (see linkKey): valid for linkIndexFields_ until the rows change otherwise than by
  // an append. A master's moves look a key up for every detail read, at each record: the entries
  // sit side by side in the order their keys first came (usually the master's order), with the
  // key's first row in the entry itself, and an open-addressed table of entry numbers finds them.
  // A lookup thus reads one slot and one entry, where a node-based map chased several pointers
  // to places all over the heap (a large note no longer fits the cache that way).
  struct LinkEntry {
    std::string key;
    Row* first = nullptr;
    std::vector<Row*> more;  // the key's other rows, in row order
  };
  struct LinkSlot {
    std::uint32_t entry = 0;  // entry number + 1; 0: free
    std::uint32_t check = 0;  // high bits of the key's hash, to skip most keys without reading them
  };
  void linkClear() const;
  void linkAdd(std::string key, Row* row) const;
  const LinkEntry* linkFind(std::string_view key) const;
  mutable std::vector<LinkEntry> linkEntries_;
  mutable std::vector<LinkSlot> linkSlots_;  // a power of two long, at most half full
  // The entry after the last one found: a master walked in order asks for it next, which spares
  // the table (a random place in it for every lookup) on the usual road.
  mutable std::size_t linkNext_ = 0;
  mutable std::vector<int> linkIndexFields_;
  mutable bool linkIndexValid_ = false;

  // Visible records (filter, master range, index order), rebuilt lazily.
  mutable std::vector<Row*> view_;
  mutable const Row* filterRow_ = nullptr;  // the record an OnFilterRecord handler is testing
  mutable bool viewDirty_ = true;
  mutable std::size_t positionHint_ = 0;  // where viewPosition last found a row
  Row* current_ = nullptr;
  bool eof_ = true, bof_ = true;

  // Pending record.
  std::vector<Variant> buffer_;
  Row* editing_ = nullptr;     // row being edited (dsEdit)
  Row* insertBefore_ = nullptr;  // Insert puts the new row before this one
  bool appendMode_ = true;
  Row* beforeInsert_ = nullptr;  // current record when the insert began
  bool modified_ = false;
  std::uint64_t pendingId_ = 0, pendingMasterId_ = 0;  // the record being inserted

  std::string filter_;
  bool filtered_ = false;
  TFilterOptions filterOptions_;
  mutable std::shared_ptr<FilterExpression> compiledFilter_;
  std::string indexFieldNames_, masterFields_;
  TDataSource* masterSource_ = nullptr;
  std::vector<TDataSource*> sources_;
  int controlsDisabled_ = 0;
  bool inMasterChange_ = false;
  // The master moved while this dataset waited (browse mode, no AfterScroll or OnFilterRecord
  // handler): its record and view are those of the first record of the master's new range once
  // settled. Its details wait with it, so reading any of them settles the chain from the top.
  mutable bool movePending_ = false;
  bool masterRecordTie_ = false;
};

}  // namespace fb::engine
