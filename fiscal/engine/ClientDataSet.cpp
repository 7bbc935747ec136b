/*
 * Keeps a table of typed records in memory, with filters, sorting and master-detail links. Records
 * live in pool blocks; reading and moving go through a view, the list of records that pass the
 * master's range and the filter, rebuilt when marked dirty. Edit and Append fill buffer_, SetValue
 * converts and writes there, and Post moves the buffer into a record. A move is passed to the
 * details, and a detail without scroll or filter handlers leaves it pending until it is next read.
 * Fields are defined while the dataset is closed, then it is opened.
 */
#include "fiscal/engine/ClientDataSet.h"

#include "common/Encoding.h"
#include "common/HeapLimits.h"
#include "common/Text.h"
#include "fiscal/engine/DataSetFilter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>

namespace fb::engine {

// ---------------------------------------------------------------------------------------------
// Values

bool isNull(const Variant& v) { return std::holds_alternative<std::monostate>(v); }

// Null gives an empty text, so the two cannot be told apart afterwards. A date whose time parts
// are all zero is written without a time: 5 March 2024 at midnight gives "05/03/2024", at 14:30 it
// gives "05/03/2024 14:30:00". Milliseconds count in that test but are not written.
std::string variantToString(const Variant& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(long long i) const { return std::to_string(i); }
    std::string operator()(double d) const { return formatNumber(d); }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(const fb::DateTime& d) const {
      if (d.hour == 0 && d.minute == 0 && d.second == 0 && d.millisecond == 0) return formatDateTime("dd/mm/yyyy", d);
      return formatDateTime("dd/mm/yyyy hh:nn:ss", d);
    }
  };
  return std::visit(Visitor{}, v);
}

namespace {

// Text is not parsed here: it gives nullopt like null and dates do, and the callers parse it by
// their own rules.
std::optional<double> asNumber(const Variant& v) {
  if (auto i = std::get_if<long long>(&v)) return static_cast<double>(*i);
  if (auto d = std::get_if<double>(&v)) return *d;
  if (auto b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
  return std::nullopt;
}

// The Brazilian form is tried first; ISO is tried only when that one does not fit.
std::optional<fb::DateTime> parseDateText(std::string_view s) {
  std::string t = trim(s);
  if (auto d = parseDateBr(t)) return d;
  return parseIso(t);
}

// Needs only operator<, which serves numbers and dates alike; two values of which neither is less
// count as equal.
template <typename T>
int cmp(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Tries the closest common type first: integers, numbers, dates, then text. The integer 10 against
// the text "9" gives 1, as the text is parsed, while the text "10" against the text "9" gives -1,
// byte by byte. Null ends up as empty text here, so inRange, sortedViewLess and Locate test for
// null before they call.
int compareVariants(const Variant& a, const Variant& b, bool caseInsensitive) {
  // Integers are not sent through double, which cannot hold every whole number above 2^53:
  // 9007199254740993 and 9007199254740992 would compare as equal.
  if (auto ia = std::get_if<long long>(&a))
    if (auto ib = std::get_if<long long>(&b)) return cmp(*ia, *ib);
  auto na = asNumber(a), nb = asNumber(b);
  if (na && nb) return cmp(*na, *nb);
  if (na || nb) {
    const Variant& text = na ? b : a;
    if (auto s = std::get_if<std::string>(&text)) {
      if (auto parsed = parseDecimal(*s)) return na ? cmp(*na, *parsed) : cmp(*parsed, *nb);
    }
  }
  auto da = std::get_if<fb::DateTime>(&a);
  auto db = std::get_if<fb::DateTime>(&b);
  // One date is enough to try the other side as a date; when that side cannot be read as one, both
  // fall to the text comparison below.
  if (da || db) {
    std::optional<fb::DateTime> x = da ? std::optional(*da) : parseDateText(variantToString(a));
    std::optional<fb::DateTime> y = db ? std::optional(*db) : parseDateText(variantToString(b));
    if (x && y) return cmp(*x, *y);
  }
  std::string sa = variantToString(a), sb = variantToString(b);
  if (caseInsensitive) {
    sa = lower(sa);
    sb = lower(sb);
  }
  int c = sa.compare(sb);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// Fields

TField::TField(TFieldType type, int size) : dataType_(type), size_(size) {}

TField::~TField() = default;

void TField::SetFieldName(std::string name) {
  if (dataSet_ && dataSet_->Active())
    throw EDatabaseError(dataSet_->Name() + ": Cannot perform this operation on an open dataset");
  fieldName_ = std::move(name);
  // The cache holds indexes found by name, so a renamed field would still answer to its old name
  // there.
  if (dataSet_) dataSet_->fieldIndexCache_.clear();
}

void TField::SetSize(int size) {
  if (dataSet_ && dataSet_->Active())
    throw EDatabaseError(dataSet_->Name() + ": Cannot perform this operation on an open dataset");
  size_ = size;
}

// ftUnknown counts as text, in line with Convert and GetFieldClass. linkIndexUsable also relies on
// this answer to choose between the key index and the row-by-row comparison.
bool TField::isTextType() const {
  switch (dataType_) {
    case TFieldType::ftString:
    case TFieldType::ftWideString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftWideMemo:
    case TFieldType::ftUnknown: return true;
    default: return false;
  }
}

bool TField::isNumericType() const {
  switch (dataType_) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftLargeint:
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD: return true;
    default: return false;
  }
}

// 0 means no limit: it is the answer for memos, for types that are not text, and for text fields
// without a positive size.
std::size_t TField::TextLimit() const {
  switch (dataType_) {
    case TFieldType::ftString:
    case TFieldType::ftWideString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftUnknown: return size_ > 0 ? static_cast<std::size_t>(size_) : 0;
    default: return 0;
  }
}

// Brings a given value to the type the field stores. Null passes through. An empty text becomes
// null for text fields, and for the other types a blank one does too: two spaces stay two spaces
// in a string field but are null in an integer field. A value that cannot be read raises
// EDatabaseError.
Variant TField::Convert(Variant v) const {
  if (isNull(v)) return v;
  auto invalid = [&](const char* what) -> EDatabaseError {
    return EDatabaseError("'" + variantToString(v) + "' is not a valid " + what + " value");
  };
  // A text given is taken over, not copied: a text of many MB is held once.
  const auto texto = [&] {
    // The move empties v, so this helper suits only the text cases, which return without building
    // an error message from v.
    std::string* s = std::get_if<std::string>(&v);
    return s ? std::move(*s) : variantToString(v);
  };
  switch (dataType_) {
    case TFieldType::ftString:
    case TFieldType::ftWideString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftUnknown: {
      std::string s = texto();
      if (s.empty()) return Variant{};
      // A text whose bytes fit the limit cannot hold more characters than that, so utf8Left is
      // called only beyond it.
      if (const std::size_t limite = TextLimit(); limite && s.size() > limite) s = utf8Left(s, limite);
      return s;
    }
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftWideMemo: {
      std::string s = texto();
      if (s.empty()) return Variant{};
      return s;
    }
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftLargeint: {
      if (auto i = std::get_if<long long>(&v)) return *i;
      // Halves round away from zero: 2.5 is stored as 3 and -2.5 as -3.
      if (auto d = std::get_if<double>(&v)) return static_cast<long long>(std::llround(*d));
      if (auto b = std::get_if<bool>(&v)) return static_cast<long long>(*b);
      if (auto s = std::get_if<std::string>(&v)) {
        std::string t = trim(*s);
        if (t.empty()) return Variant{};
        // Text has no rounding step: what parseInteger does not accept falls through to the error.
        if (auto i = parseInteger(t)) return *i;
      }
      throw invalid("integer");
    }
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD: {
      if (auto n = asNumber(v)) return *n;
      if (auto s = std::get_if<std::string>(&v)) {
        std::string t = trim(*s);
        if (t.empty()) return Variant{};
        if (auto d = parseDecimal(t)) return *d;
      }
      throw invalid("floating point");
    }
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp: {
      if (auto d = std::get_if<fb::DateTime>(&v)) return *d;
      if (auto s = std::get_if<std::string>(&v)) {
        if (trim(*s).empty()) return Variant{};
        if (auto d = parseDateText(*s)) return *d;
      }
      throw EDatabaseError("'" + variantToString(v) + "' is not a valid date and time");
    }
    case TFieldType::ftBoolean: {
      if (auto b = std::get_if<bool>(&v)) return *b;
      if (auto n = asNumber(v)) return *n != 0;
      if (auto s = std::get_if<std::string>(&v)) {
        std::string t = trim(*s);
        if (t.empty()) return Variant{};
        // Text is held to these few forms while numbers are not: the number 2 is stored as true by
        // the line above, but the text "2" raises the error.
        if (iequals(t, "true") || iequals(t, "t") || t == "1") return true;
        if (iequals(t, "false") || iequals(t, "f") || t == "0") return false;
      }
      throw invalid("boolean");
    }
  }
  return v;
}

// A field without a dataset, on a closed dataset or with a negative index reads as null instead of
// raising, so the As... readers then give 0, false or an empty value.
Variant TField::Value() const {
  if (!dataSet_ || !dataSet_->Active() || index_ < 0) return Variant{};
  return dataSet_->readValue(index_);
}

bool TField::IsNull() const { return isNull(Value()); }

// Convert runs before writeValue, so a value of the wrong kind raises with the buffer and
// modified_ untouched.
void TField::SetValue(Variant v) {
  if (!dataSet_) throw EDatabaseError("Field '" + fieldName_ + "' has no dataset");
  dataSet_->writeValue(*this, Convert(std::move(v)));
}

std::string TField::AsString() const { return variantToString(Value()); }

// Null reads as 0. Doubles are rounded as in Convert, and a text is parsed at each read, raising
// when it holds no integer.
long long TField::AsInteger() const {
  Variant v = Value();
  if (isNull(v)) return 0;
  if (auto i = std::get_if<long long>(&v)) return *i;
  if (auto n = asNumber(v)) return static_cast<long long>(std::llround(*n));
  if (auto i = parseInteger(variantToString(v))) return *i;
  throw EDatabaseError("'" + variantToString(v) + "' is not a valid integer value");
}

double TField::AsFloat() const {
  Variant v = Value();
  if (isNull(v)) return 0;
  if (auto n = asNumber(v)) return *n;
  if (auto d = parseDecimal(variantToString(v))) return *d;
  throw EDatabaseError("'" + variantToString(v) + "' is not a valid floating point value");
}

// Unlike the number and date readers this one does not raise on a text it cannot read: whatever is
// not "true", "t" or "1" is false.
bool TField::AsBoolean() const {
  Variant v = Value();
  if (isNull(v)) return false;
  if (auto b = std::get_if<bool>(&v)) return *b;
  if (auto n = asNumber(v)) return *n != 0;
  std::string t = trim(variantToString(v));
  return iequals(t, "true") || iequals(t, "t") || t == "1";
}

fb::DateTime TField::AsDateTime() const {
  Variant v = Value();
  if (isNull(v)) return {};
  if (auto d = std::get_if<fb::DateTime>(&v)) return *d;
  if (auto d = parseDateText(variantToString(v))) return *d;
  throw EDatabaseError("'" + variantToString(v) + "' is not a valid date and time");
}

// ---------------------------------------------------------------------------------------------
// Record storage

TClientDataSet::RowValues& TClientDataSet::RowValues::operator=(std::vector<Variant>&& from) {
  // The values are moved one by one into the record's own storage, which lies in its pool block
  // and cannot grow; the widths must therefore be the same.
  if (from.size() != count) throw EDatabaseError("Record buffer of another width than the record");
  std::move(from.begin(), from.end(), data);
  return *this;
}

TClientDataSet::RowPool::~RowPool() { reset(); }

// Gives the memory back without destroying any record, so the records must be released before.
// Close clears rows_ first, and make comes here only while live_ is 0.
void TClientDataSet::RowPool::reset() noexcept {
  chunks_.clear();
  rewind();
}

// Starts handing out blocks from the first chunk again and keeps the memory, so refilling the
// table allocates little or nothing. This holds only with no live record. The free list is dropped
// because its blocks lie in the same chunks and would be handed out twice.
void TClientDataSet::RowPool::rewind() noexcept {
  chunk_ = 0;
  next_ = chunks_.empty() ? nullptr : chunks_.front().get();
  left_ = chunks_.empty() ? 0 : chunkBlocks(0);
  free_ = nullptr;
}

std::size_t TClientDataSet::RowPool::chunkBlocks(std::size_t chunk) const {
  // Chunks double from one record (a table of one record costs what it did alone) up to about
  // 64 KiB.
  const std::size_t most = std::max<std::size_t>(1, (64 * 1024) / blockBytes_);
  // With blocks of 200 bytes, most is 65536 / 200 = 327, so the chunks hold 1, 2, 4 and so on to
  // 256, then 327 each. The cap of 16 on the shift takes nothing away, as most cannot exceed
  // 65536.
  return std::min<std::size_t>(most, std::size_t{1} << std::min<std::size_t>(chunk, 16));
}

TClientDataSet::Row* TClientDataSet::RowPool::make(std::vector<Variant>&& values, std::uint64_t id,
                                                   std::uint64_t masterId) {
  // The values start sizeof(Row) bytes into the block; this checks that a Variant is correctly
  // aligned there.
  static_assert(sizeof(Row) % alignof(Variant) == 0 && alignof(Row) >= alignof(Variant));
  // The width check and the allocation both come before the values are moved, so when either
  // throws the caller still holds its values and an insert under way can go on.
  if (values.size() != width_) {
    // The fields change only while the dataset is closed, and closing ends its records.
    if (live_ != 0) throw EDatabaseError("Record of another width than the records already stored");
    reset();
    width_ = values.size();
    const std::size_t bytes = sizeof(Row) + width_ * sizeof(Variant);
    // Rounded up to a multiple of Row's alignment, so that the block after this one starts aligned
    // too: 100 bytes with alignment 8 become 104.
    blockBytes_ = (bytes + alignof(Row) - 1) / alignof(Row) * alignof(Row);
  }
  std::byte* block;
  if (free_) {
    block = reinterpret_cast<std::byte*>(free_);
    // A free block keeps the address of the next free one in its first bytes; it has to be read
    // before a Row is built over it.
    free_ = *reinterpret_cast<Row**>(block);
  } else {
    if (left_ == 0) {
      // After a rewind the later chunks are still there and are used again in order; memory is
      // allocated only when the number reaches chunks_.size().
      const std::size_t chunk = chunks_.empty() ? 0 : chunk_ + 1;
      const std::size_t count = chunkBlocks(chunk);
      if (chunk == chunks_.size()) {
        // A large document's records and the texts made from them are taken and given back at
        // each document: the heap keeps them rather than the system.
        fb::keepLargeBuffersInHeap();
        chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(count * blockBytes_));
      }
      chunk_ = chunk;
      next_ = chunks_[chunk].get();
      left_ = count;
    }
    block = next_;
    next_ += blockBytes_;
    --left_;
  }
  Row* row = ::new (block) Row;
  auto* data = reinterpret_cast<Variant*>(block + sizeof(Row));
  std::uninitialized_move(values.begin(), values.end(), data);
  row->values.data = data;
  row->values.count = width_;
  row->id = id;
  row->masterId = masterId;
  ++live_;
  return row;
}

void TClientDataSet::RowPool::release(Row* row) noexcept {
  // The values go before the Row, which holds their address and count. Only then may the block's
  // first bytes be overwritten with the free-list link.
  std::destroy_n(row->values.data, row->values.count);
  row->~Row();
  *reinterpret_cast<Row**>(row) = free_;
  free_ = row;
  // With the last record gone the pool starts over, so the next records lie one after another
  // again instead of following the order of the free list.
  if (--live_ == 0) rewind();
}

// ---------------------------------------------------------------------------------------------
// Data sources

TDataSource::TDataSource(TClientDataSet* dataSet) { SetDataSet(dataSet); }

// The details lose their source without being moved: their views are only marked dirty. The list
// is emptied before SetDataSet(nullptr), whose loop would otherwise call masterChanged on each of
// them.
TDataSource::~TDataSource() {
  for (TClientDataSet* d : details_) {
    d->masterSource_ = nullptr;
    d->invalidateView();
  }
  details_.clear();
  SetDataSet(nullptr);
}

// Keeps both sides of the link in step: the old dataset forgets this source, the new one lists it.
// The details then move at once, since masterChanged is called without leave to wait.
void TDataSource::SetDataSet(TClientDataSet* ds) {
  if (ds == dataSet_) return;
  if (dataSet_) std::erase(dataSet_->sources_, this);
  dataSet_ = ds;
  if (dataSet_) dataSet_->sources_.push_back(this);
  for (TClientDataSet* d : details_) d->masterChanged();
}

// ---------------------------------------------------------------------------------------------
// Dataset

TClientDataSet::TClientDataSet() = default;

// The data sources on both sides hold plain pointers to this dataset, so it takes itself out of
// its master's list and clears the pointer in each source that shows it.
TClientDataSet::~TClientDataSet() {
  if (masterSource_) std::erase(masterSource_->details_, this);
  for (TDataSource* s : sources_) {
    s->dataSet_ = nullptr;
    for (TClientDataSet* d : s->details_) d->invalidateView();
  }
  // Fields must not reach back into a half-destroyed dataset.
  for (auto& f : fields_) f->dataSet_ = nullptr;
}

void TClientDataSet::error(const std::string& message) const {
  throw EDatabaseError(name_.empty() ? message : name_ + ": " + message);
}

void TClientDataSet::checkActive() const {
  if (!Active()) error("Cannot perform this operation on a closed dataset");
}

void TClientDataSet::checkInactive(const char* what) const {
  if (Active()) error(std::string("Cannot perform this operation on an open dataset (") + what + ")");
}

// Some types share a class, such as ftWord with ftInteger and ftBCD with ftFloat. AddFieldDef and
// CreateDataSet therefore set dataType_ afterwards, so that the declared type is kept.
std::unique_ptr<TField> TClientDataSet::GetFieldClass(TFieldType type) const {
  switch (type) {
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftWideMemo: return std::make_unique<TMemoField>();
    case TFieldType::ftSmallint: return std::make_unique<TSmallintField>();
    case TFieldType::ftInteger:
    case TFieldType::ftWord: return std::make_unique<TIntegerField>();
    case TFieldType::ftLargeint: return std::make_unique<TLargeintField>();
    case TFieldType::ftFloat:
    case TFieldType::ftBCD: return std::make_unique<TFloatField>();
    case TFieldType::ftCurrency: return std::make_unique<TCurrencyField>();
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp: return std::make_unique<TDateTimeField>();
    case TFieldType::ftBoolean: return std::make_unique<TBooleanField>();
    default: return std::make_unique<TStringField>();
  }
}

// Takes ownership of the field. Its index is its position in fields_, and the same position holds
// its value in buffer_ and in each record. Names must be unique without regard to case, as
// FindField matches them that way.
TField* TClientDataSet::AddField(std::unique_ptr<TField> field) {
  checkInactive("AddField");
  if (!field) error("Field expected");
  if (field->FieldName().empty()) error("Field name missing");
  if (FindField(field->FieldName())) error("Duplicate field name '" + field->FieldName() + "'");
  field->dataSet_ = this;
  field->index_ = static_cast<int>(fields_.size());
  fields_.push_back(std::move(field));
  compiledFilter_.reset();
  fieldIndexCache_.clear();
  return fields_.back().get();
}

TField* TClientDataSet::AddFieldDef(std::string name, TFieldType type, int size, bool required) {
  checkInactive("AddFieldDef");
  fieldDefs_.push_back({name, type, size, required});
  auto f = GetFieldClass(type);
  // ftUnknown leaves the type that the field's class set for itself.
  f->dataType_ = type == TFieldType::ftUnknown ? f->dataType_ : type;
  f->SetFieldName(std::move(name));
  // A size of 0 is taken over for text types, where it means no limit; other types keep the size
  // of their class.
  if (size > 0 || f->isTextType()) f->size_ = size;
  f->SetRequired(required);
  TField* added = AddField(std::move(f));
  fromDefs_.push_back(added);
  return added;
}

void TClientDataSet::ClearFieldDefs() {
  checkInactive("ClearFieldDefs");
  fieldDefs_.clear();
  std::erase_if(fields_, [&](const std::unique_ptr<TField>& f) {
    return std::find(fromDefs_.begin(), fromDefs_.end(), f.get()) != fromDefs_.end();
  });
  fromDefs_.clear();
  // The remaining fields close up and are numbered again, because the index must equal the
  // position: of fields 0, 1 and 2, removing 1 leaves 0 and 1.
  for (std::size_t i = 0; i < fields_.size(); ++i) fields_[i]->index_ = static_cast<int>(i);
  compiledFilter_.reset();
}

// Destroys fields added by hand as well as those made from definitions, so TField pointers handed
// out by AddField or FindField end here.
void TClientDataSet::ClearFields() {
  checkInactive("ClearFields");
  for (auto& f : fields_) f->dataSet_ = nullptr;
  fields_.clear();
  fieldIndexCache_.clear();
  fieldDefs_.clear();
  fromDefs_.clear();
  compiledFilter_.reset();
}

TField* TClientDataSet::FindField(std::string_view name) const {
  for (const auto& f : fields_)
    if (iequals(f->FieldName(), name)) return f.get();
  return nullptr;
}

TField* TClientDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (!f) error("Field '" + std::string(name) + "' not found");
  return f;
}

// Starts an empty table. An open dataset is closed first, which drops its records and any edit not
// posted. Afterwards fieldDefs_ follows the order of the fields and includes those added by hand.
void TClientDataSet::CreateDataSet() {
  if (Active()) Close();
  // Definitions without a field object get one; then the definitions mirror the fields.
  for (const auto& def : std::vector<TFieldDef>(fieldDefs_)) {
    if (FindField(def.Name)) continue;
    auto f = GetFieldClass(def.DataType);
    f->dataType_ = def.DataType;
    f->SetFieldName(def.Name);
    if (def.Size > 0 || f->isTextType()) f->size_ = def.Size;
    f->SetRequired(def.Required);
    fromDefs_.push_back(AddField(std::move(f)));
  }
  if (fields_.empty()) error("No fields defined. Cannot create dataset");
  fieldDefs_.clear();
  for (const auto& f : fields_) fieldDefs_.push_back({f->FieldName(), f->DataType(), f->Size(), f->Required()});
  rows_.clear();
  rowsChanged();
  Open();
}

void TClientDataSet::Open() {
  if (Active()) return;
  if (fields_.empty()) error("Missing data provider or data packet");
  if (BeforeOpen) BeforeOpen(*this);
  state_ = TDataSetState::dsBrowse;
  invalidateView();
  setFirst();
  if (AfterOpen) AfterOpen(*this);
  DoAfterScroll();
  // -1 stands for a change of record and not of one field, so no detail is left out.
  notifyDetails(-1);
}

// An edit under way is dropped, neither posted nor cancelled with its events. The fields and their
// definitions stay, so the dataset can be opened again, empty.
void TClientDataSet::Close() {
  if (!Active()) return;
  if (BeforeClose) BeforeClose(*this);
  buffer_.clear();
  editing_ = nullptr;
  modified_ = false;
  // Releasing a record writes into its block, so the records go while the pool still has its
  // chunks.
  rows_.clear();
  rowPool_.reset();
  rowsChanged();
  view_.clear();
  current_ = nullptr;
  eof_ = bof_ = true;
  movePending_ = false;
  state_ = TDataSetState::dsInactive;
  invalidateView();
  if (AfterClose) AfterClose(*this);
  notifyDetails(-1);
}

// ---- view

void TClientDataSet::invalidateView() { viewDirty_ = true; }

// Both lists are needed: index fields alone only sort. They pair by position, so master fields
// "A;B" with index fields "X;Y" tie X to A and Y to B.
bool TClientDataSet::masterLinkActive() const {
  if (!masterSource_ || masterFields_.empty() || indexFieldNames_.empty()) return false;
  TClientDataSet* m = masterSource_->DataSet();
  return m && m->Active();
}

const std::vector<int>& TClientDataSet::fieldIndexes(std::string_view names) const {
  // Views are rebuilt each time a master moves, always with the same one or two name lists, so
  // the lists are resolved once (until the fields change).
  for (const auto& entry : fieldIndexCache_)
    if (entry->first == names) return entry->second;
  std::vector<int> out;
  for (const auto& n : split(names, ';')) {
    std::string t = trim(n);
    // Empty names between semicolons are skipped. An unknown name raises here, before anything is
    // put in the cache.
    if (!t.empty()) out.push_back(FieldByName(t)->Index());
  }
  // Each entry has its own allocation, so a list handed out stays in place while the cache grows.
  // viewRange keeps a pointer to one.
  fieldIndexCache_.push_back(std::make_unique<std::pair<std::string, std::vector<int>>>(std::string(names), std::move(out)));
  return fieldIndexCache_.back()->second;
}

// Goes through the master's readValue, so while the master is being edited its details follow the
// values in its buffer, posted or not.
std::vector<Variant> TClientDataSet::masterValues() const {
  std::vector<Variant> out;
  TClientDataSet* m = masterSource_->DataSet();
  for (int idx : m->fieldIndexes(masterFields_)) out.push_back(m->readValue(idx));
  return out;
}

bool TClientDataSet::rowVisible(const Row& row) const {
  if (filtered_) {
    if (!filter_.empty()) {
      // Compiled when the first record is tested, then kept until the filter text or the fields
      // change.
      if (!compiledFilter_) compiledFilter_ = compileFilter(filter_, *this);
      auto get = [&](int i) -> const Variant& { return row.values[i]; };
      if (!evaluateFilter(*compiledFilter_, get, filterOptions_)) return false;
    }
    if (OnFilterRecord) {
      const Row* saved = filterRow_;
      // While the handler runs, readValue answers from this record, so fields read there show the
      // record under test and not the current one. The earlier value is put back on a throw too,
      // or later reads would stay on this record.
      filterRow_ = &row;
      bool accept = true;
      try {
        OnFilterRecord(const_cast<TClientDataSet&>(*this), accept);
      } catch (...) {
        filterRow_ = saved;
        throw;
      }
      filterRow_ = saved;
      if (!accept) return false;
    }
  }
  return true;
}

// Gathers once what the test of every record needs. Without an active link the field list is empty
// and tied is false, so inRange accepts each record.
TClientDataSet::ViewRange TClientDataSet::viewRange() const {
  static const std::vector<int> noLink;
  ViewRange range;
  range.link = &noLink;
  range.ranged = masterLinkActive();
  range.tied = range.ranged && masterRecordTie_;
  range.masterId = range.tied ? masterSource_->DataSet()->CurrentRecordId() : 0;
  if (range.ranged) {
    range.link = &fieldIndexes(indexFieldNames_);
    range.wanted = masterValues();
  }
  return range;
}

// A null link value matches only null. When the two lists differ in length, just the leading pairs
// they share are compared. With the tie on, the record must also have been inserted under the
// master's current record.
bool TClientDataSet::inRange(const Row& r, const ViewRange& range) {
  const std::vector<int>& link = *range.link;
  const std::size_t n = std::min(link.size(), range.wanted.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Variant& v = r.values[link[i]];
    const Variant& w = range.wanted[i];
    if (isNull(v) || isNull(w)) {
      if (!(isNull(v) && isNull(w))) return false;
    } else if (compareVariants(v, w) != 0) {
      return false;
    }
  }
  return !range.tied || r.masterId == range.masterId;
}

// Nulls come first: null, 2, 10. Records equal in all keys give false both ways, which the sort
// requires and which lets stable_sort keep their order in the table.
bool TClientDataSet::sortedViewLess(const std::vector<int>& keys, const Row* a, const Row* b) {
  for (int k : keys) {
    const Variant& x = a->values[k];
    const Variant& y = b->values[k];
    if (isNull(x) || isNull(y)) {
      if (isNull(x) != isNull(y)) return isNull(x);
      continue;
    }
    int c = compareVariants(x, y);
    if (c) return c < 0;
  }
  return false;
}

// Finds the visible records through the link index when the link is text, else by testing each
// record. The list is built aside and put in place at the end, so a filter that throws leaves the
// old view still marked dirty.
void TClientDataSet::rebuildView() const {
  std::vector<Row*> view;
  const ViewRange range = viewRange();
  auto underMaster = [&](const Row& r) { return !range.tied || r.masterId == range.masterId; };
  const std::vector<int>& link = *range.link;
  const std::vector<Variant>& wanted = range.wanted;
  if (range.ranged && linkIndexUsable(link, wanted)) {
    // The index covers all records whatever the master's values are, so it survives the master's
    // moves and is built again only when marked invalid or when other fields are linked.
    if (!linkIndexValid_ || linkIndexFields_ != link) {
      linkClear();
      linkIndexFields_ = link;
      for (const auto& r : rows_) linkAdd(rowLinkKey(*r), r.get());
      linkIndexValid_ = true;
    }
    // Only the key's rows are read: reserving for the whole table here would make every move of
    // the master cost as much as the table is long.
    if (const LinkEntry* e = linkFind(linkKey(wanted))) {
      // The first record of a key is held apart from the others, hence the 1.
      view.reserve(1 + e->more.size());
      if (underMaster(*e->first) && rowVisible(*e->first)) view.push_back(e->first);
      for (Row* r : e->more)
        if (underMaster(*r) && rowVisible(*r)) view.push_back(r);
    }
    view_ = std::move(view);
    viewDirty_ = false;
    return;
  }
  view.reserve(rows_.size());
  for (const auto& r : rows_)
    if (inRange(*r, range) && rowVisible(*r)) view.push_back(r.get());
  // In a ranged view the index fields serve as the link, and the records stay in table order.
  if (!indexFieldNames_.empty() && !range.ranged) {
    const std::vector<int>& keys = fieldIndexes(indexFieldNames_);
    std::stable_sort(view.begin(), view.end(), [&](const Row* a, const Row* b) { return sortedViewLess(keys, a, b); });
  }
  view_ = std::move(view);
  viewDirty_ = false;
}

// Spares Post a rebuild after a record was added at the end of the table. True means that the view
// is current, whether or not the record belongs in it; false means that the caller must mark it
// dirty.
bool TClientDataSet::addToView(Row* row) {
  // Only a view that was current before the record came can take it; a filter handler is asked
  // about every record at each rebuild, as it may answer from more than the record.
  if (viewDirty_ || movePending_ || OnFilterRecord) return false;
  const ViewRange range = viewRange();
  bool in = false;
  try {
    in = inRange(*row, range) && rowVisible(*row);
  } catch (...) {
    invalidateView();  // as a rebuild that failed leaves it
    throw;
  }
  if (viewDirty_) return false;  // reading the master's values moved it
  if (in) {
    // rebuildView lists the records in their order, or sorted stably by the index fields: the
    // last record goes after every record it ties with. (A ranged view read through the link
    // index keeps the order of the records too.)
    auto at = view_.end();
    if (!indexFieldNames_.empty() && !range.ranged) {
      const std::vector<int>& keys = fieldIndexes(indexFieldNames_);
      at = std::upper_bound(view_.begin(), view_.end(), row,
                            [&](const Row* a, const Row* b) { return sortedViewLess(keys, a, b); });
    }
    // Leaves the hint on the new record, so positionOn, which Post calls next, finds it without a
    // search.
    positionHint_ = static_cast<std::size_t>(view_.insert(at, row) - view_.begin());
  }
  return true;
}

// The values "a" and "bc" give "1:a2:bc", while "ab" and "c" give "2:ab1:c"; without the lengths
// both would be "abc". An empty text gives "0:" and so stays apart from null.
std::string TClientDataSet::linkKey(const std::vector<Variant>& values) {
  std::string key;
  for (const auto& v : values) {
    if (auto s = std::get_if<std::string>(&v)) {
      key += std::to_string(s->size());  // length first: no two value lists share a key
      key += ':';
      key += *s;
    } else {
      key += '\x1e';  // null
    }
  }
  return key;
}

void TClientDataSet::linkClear() const {
  linkEntries_.clear();
  linkSlots_.clear();
  linkNext_ = 0;
}

// A slot holds an entry's number plus 1, so 0 marks an empty slot. A taken slot sends the search
// to the next one, wrapping round by the mask, which needs a table size that is a power of two.
// The upper half of the hash is kept beside it to avoid most key comparisons.
void TClientDataSet::linkAdd(std::string key, Row* row) const {
  const std::size_t hash = std::hash<std::string_view>{}(key);
  const auto check = static_cast<std::uint32_t>(hash >> 32);
  if (!linkSlots_.empty()) {
    const std::size_t mask = linkSlots_.size() - 1;
    for (std::size_t i = hash & mask; linkSlots_[i].entry != 0; i = (i + 1) & mask) {
      LinkEntry& e = linkEntries_[linkSlots_[i].entry - 1];
      if (linkSlots_[i].check == check && e.key == key) {
        e.more.push_back(row);
        return;
      }
    }
  }
  // A new key: grow the table first if it would be more than half full.
  if (2 * (linkEntries_.size() + 1) > linkSlots_.size()) {
    // The table grows to at least four times the entries. The 9th key finds 2 * 9 = 18 above 16,
    // needs 4 * 9 = 36, and doubles 16 to 32 and then 64.
    std::size_t size = 16;
    while (size < 4 * (linkEntries_.size() + 1)) size *= 2;
    std::vector<LinkSlot> slots(size);
    for (std::size_t n = 0; n < linkEntries_.size(); ++n) {
      const std::size_t h = std::hash<std::string_view>{}(linkEntries_[n].key);
      std::size_t i = h & (size - 1);
      while (slots[i].entry != 0) i = (i + 1) & (size - 1);
      slots[i] = {static_cast<std::uint32_t>(n + 1), static_cast<std::uint32_t>(h >> 32)};
    }
    linkSlots_ = std::move(slots);
  }
  // Taken again because the table may just have grown. At least half of its slots are empty, so
  // the search for one ends.
  const std::size_t mask = linkSlots_.size() - 1;
  std::size_t i = hash & mask;
  while (linkSlots_[i].entry != 0) i = (i + 1) & mask;
  linkEntries_.push_back({std::move(key), row, {}});
  linkSlots_[i] = {static_cast<std::uint32_t>(linkEntries_.size()), check};
}

const TClientDataSet::LinkEntry* TClientDataSet::linkFind(std::string_view key) const {
  // Entries are numbered in the order their keys first appear in the table. A master walked in
  // that same order finds each key right after the one before, without hashing.
  if (linkNext_ < linkEntries_.size() && linkEntries_[linkNext_].key == key) return &linkEntries_[linkNext_++];
  if (linkSlots_.empty()) return nullptr;
  const std::size_t hash = std::hash<std::string_view>{}(key);
  const auto check = static_cast<std::uint32_t>(hash >> 32);
  const std::size_t mask = linkSlots_.size() - 1;
  for (std::size_t i = hash & mask; linkSlots_[i].entry != 0; i = (i + 1) & mask) {
    const LinkEntry& e = linkEntries_[linkSlots_[i].entry - 1];
    if (linkSlots_[i].check == check && e.key == key) {
      // The slot's number is the entry's position plus 1, which is the position of the entry to
      // try next time.
      linkNext_ = linkSlots_[i].entry;
      return &e;
    }
  }
  return nullptr;
}

std::string TClientDataSet::rowLinkKey(const Row& row) const {
  std::vector<Variant> values;
  values.reserve(linkIndexFields_.size());
  for (int i : linkIndexFields_) values.push_back(row.values[i]);
  return linkKey(values);
}

// Also requires lists of equal length: inRange compares only the pairs both lists share, which a
// key made of whole lists could not reproduce.
bool TClientDataSet::linkIndexUsable(const std::vector<int>& link, const std::vector<Variant>& wanted) const {
  // Text against text (or null) compares byte for byte, which is what the key does; any other
  // pairing (numbers, dates) keeps the row-by-row comparison.
  if (link.empty() || link.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < link.size(); ++i) {
    if (!fields_[link[i]]->isTextType()) return false;
    if (!isNull(wanted[i]) && !std::holds_alternative<std::string>(wanted[i])) return false;
  }
  return true;
}

void TClientDataSet::ensureView() const {
  // Comes before the dirty test, because applying a waiting move marks the view dirty and the
  // rebuild must read the master's new record.
  settle();
  if (viewDirty_) rebuildView();
}

// Makes the given record current when the view still holds it. Null, or a record that the filter
// or range now leaves out, leads to the first record with bof_ set, as after setFirst.
void TClientDataSet::positionOn(const Row* row) {
  ensureView();
  const std::size_t at = row ? viewPosition(row) : view_.size();
  if (at != view_.size()) {
    current_ = view_[at];
    bof_ = eof_ = false;
    return;
  }
  // The record left the view: the first one stands in.
  if (view_.empty()) {
    current_ = nullptr;
    bof_ = eof_ = true;
  } else {
    current_ = view_.front();
    bof_ = true;
    eof_ = false;
  }
}

// Only places the cursor: it runs no scroll event itself and tells no detail, which is left to the
// callers.
void TClientDataSet::setFirst() {
  ensureView();
  current_ = view_.empty() ? nullptr : view_.front();
  bof_ = true;
  eof_ = view_.empty();
}

// The record under filter test comes first, then the edit buffer, then the current record. Values
// of an unfinished edit are thus what every reader sees, the details' link included. Without a
// current record each field reads as null.
const Variant& TClientDataSet::readValue(int fieldIndex) const {
  static const Variant nullValue;
  if (filterRow_) return filterRow_->values[fieldIndex];
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return buffer_[fieldIndex];
  settle();
  if (!current_) return nullValue;
  return current_->values[fieldIndex];
}

void TClientDataSet::writeValue(TField& field, Variant v) {
  checkActive();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) error("Dataset not in edit or insert mode");
  Variant& slot = buffer_[field.index_];
  Variant old = std::move(slot);
  // The value is in place before Validate runs, so a check that reads the field sees the new
  // value; when it throws, the old one is put back and modified_ stays as it was.
  slot = std::move(v);
  try {
    field.Validate();
  } catch (...) {
    buffer_[field.index_] = std::move(old);
    throw;
  }
  // This flag decides later whether CheckBrowseMode posts the edit or cancels it.
  modified_ = true;
  field.Change();
  notifyDetails(field.index_);
}

// ---- master-detail

std::vector<TClientDataSet*> TClientDataSet::GetDetailDataSets() const {
  std::vector<TClientDataSet*> out;
  for (TDataSource* s : sources_) out.insert(out.end(), s->details_.begin(), s->details_.end());
  return out;
}

namespace {

// Whether one of the ';'-separated names of a master field list is `name`, as FindField matches
// names (blanks around each name ignored, case not regarded).
bool masterListNamesField(std::string_view fieldList, std::string_view name) {
  for (std::size_t from = 0;;) {
    const std::size_t end = fieldList.find(';', from);
    if (iequals(fb::trimView(fieldList.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from)),
                name))
      return true;
    if (end == std::string_view::npos) return false;
    from = end + 1;
  }
}

// Whether one of the ';'-separated names of a master field list is, among the master's fields,
// the field at that index.
bool masterListLinksField(const TClientDataSet& master, std::string_view fieldList, int fieldIndex) {
  for (std::size_t from = 0;;) {
    const std::size_t end = fieldList.find(';', from);
    const TField* f =
        master.FindField(fb::trimView(fieldList.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from)));
    if (f && f->Index() == fieldIndex) return true;
    if (end == std::string_view::npos) return false;
    from = end + 1;
  }
}

}  // namespace

// With a field index only the details that link that field are told; with -1 each one is. The
// details are asked with leave to wait, so a walk over the master need not rebuild their views at
// each step.
void TClientDataSet::notifyDetails(int changedFieldIndex) {
  // A field write concerns only the details that link that field; most writes change a field no
  // detail names, and are known as such without looking every linked name up among the fields.
  if (changedFieldIndex >= 0 && static_cast<std::size_t>(changedFieldIndex) < fields_.size() &&
      fields_[changedFieldIndex]->Index() == changedFieldIndex) {
    const std::string& name = fields_[changedFieldIndex]->FieldName();
    bool named = false;
    for (TDataSource* s : sources_)
      for (TClientDataSet* d : s->details_) named = named || masterListNamesField(d->masterFields_, name);
    if (!named) return;
  }
  // Each source's details as they were when its turn came: a detail notified may attach, detach
  // or destroy other details, or move a master again. The usual few are copied on the stack, so
  // that a master walked record by record allocates nothing at each move.
  constexpr std::size_t kOnStack = 64;
  TClientDataSet* onStack[kOnStack];
  std::vector<TClientDataSet*> onHeap;
  // By position: a detail notified may add or remove a data source of this dataset.
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    // Read only until the copy is made: the first detail notified may already change this list.
    const std::vector<TClientDataSet*>& live = sources_[i]->details_;
    const std::size_t count = live.size();
    TClientDataSet* const* details = onStack;
    if (count <= kOnStack) {
      std::copy(live.begin(), live.end(), onStack);
    } else {
      onHeap.assign(live.begin(), live.end());
      details = onHeap.data();
    }
    for (std::size_t k = 0; k < count; ++k) {
      TClientDataSet* d = details[k];
      // The test above showed only that some detail names the field; this one leaves out those
      // that do not.
      if (changedFieldIndex >= 0 && !masterListLinksField(*this, d->masterFields_, changedFieldIndex)) continue;
      d->masterChanged(true);
    }
  }
}

// Only notifyDetails passes mayWait; changes to the link itself move the dataset at once.
// inMasterChange_ ends a call that comes back here while the move is still running. An edit under
// way cannot wait, as it must be posted or cancelled before the records change.
void TClientDataSet::masterChanged(bool mayWait) {
  invalidateView();
  if (!Active() || inMasterChange_) return;
  // A master's moves over its records would otherwise rebuild every detail's view (and its
  // details') at each step, read or not; a detail nobody watches scroll goes to its first record
  // when it is next read, which gives the same record and the same view.
  if (mayWait && state_ == TDataSetState::dsBrowse && !AfterScroll && !OnFilterRecord) {
    if (movePending_) return;  // its details already wait
    movePending_ = true;
    // Passed on at once, so the details further down are marked as waiting too and do not go on
    // showing records of the old master.
    notifyDetails(-1);
    return;
  }
  movePending_ = false;
  inMasterChange_ = true;
  try {
    CheckBrowseMode();
    // Posting the edit may have rebuilt the view, so it is marked dirty again before the first
    // record is sought.
    invalidateView();
    setFirst();
    DoAfterScroll();
    notifyDetails(-1);
  } catch (...) {
    inMasterChange_ = false;
    throw;
  }
  inMasterChange_ = false;
}

// Carries out a move that masterChanged left waiting. It is const because plain reads lead to it,
// although it moves the cursor and can run handlers.
void TClientDataSet::settleMove() const {
  // The master's own pending move first: its record decides this dataset's range.
  if (masterSource_)
    if (const TClientDataSet* m = masterSource_->DataSet()) m->settle();
  if (!movePending_) return;
  // Cleared before the work starts: setFirst comes back through ensureView, which must not find
  // the same move pending.
  movePending_ = false;
  auto& self = const_cast<TClientDataSet&>(*this);
  if (!Active()) return;
  self.inMasterChange_ = true;
  try {
    self.invalidateView();
    self.setFirst();
    self.DoAfterScroll();
    self.notifyDetails(-1);
  } catch (...) {
    self.inMasterChange_ = false;
    throw;
  }
  self.inMasterChange_ = false;
}

// Null detaches the dataset. The source's list of details is kept in step here, as it is what
// notifyDetails walks.
void TClientDataSet::SetMasterSource(TDataSource* source) {
  if (source == masterSource_) return;
  if (masterSource_) std::erase(masterSource_->details_, this);
  masterSource_ = source;
  if (masterSource_) masterSource_->details_.push_back(this);
  masterChanged();
}

// With the tie on, equal link values are not enough: two master records that both hold "7" each
// show only the detail records inserted under them.
void TClientDataSet::SetMasterRecordTie(bool on) {
  if (on == masterRecordTie_) return;
  masterRecordTie_ = on;
  masterChanged();
}

// During an insert this is already the id the record will have once posted, so details added under
// a master not yet posted carry the right one. 0 means no record, as ids start at 1.
std::uint64_t TClientDataSet::CurrentRecordId() const {
  if (state_ == TDataSetState::dsInsert) return pendingId_;
  if (state_ == TDataSetState::dsEdit && editing_) return editing_->id;
  if (!Active()) return 0;
  ensureView();
  return current_ ? current_->id : 0;
}

void TClientDataSet::SetMasterFields(std::string names) {
  masterFields_ = std::move(names);
  masterChanged();
}

void TClientDataSet::SetIndexFieldNames(std::string names) {
  // A waiting move is applied under the old index first; the record it leads to then stays current
  // in the new order.
  settle();
  indexFieldNames_ = std::move(names);
  invalidateView();
  if (Active()) positionOn(current_);
}

void TClientDataSet::SetFilter(std::string text) {
  filter_ = std::move(text);
  // The new text is compiled when a record is next tested. With the filter on and the dataset open
  // that can happen in setFirst below, otherwise later.
  compiledFilter_.reset();
  if (filtered_ && Active()) {
    CheckBrowseMode();
    invalidateView();
    setFirst();
    DoAfterScroll();
    notifyDetails(-1);
  }
}

void TClientDataSet::SetFiltered(bool f) {
  if (f == filtered_) return;
  filtered_ = f;
  if (Active()) {
    CheckBrowseMode();
    invalidateView();
    setFirst();
    DoAfterScroll();
    notifyDetails(-1);
  }
}

void TClientDataSet::SetFilterOptions(TFilterOptions o) {
  filterOptions_ = o;
  if (filtered_ && Active()) {
    invalidateView();
    setFirst();
  }
}

// ---- records

void TClientDataSet::DoBeforeInsert() {
  if (BeforeInsert) BeforeInsert(*this);
}

void TClientDataSet::InternalInsert() {
  // One counter serves all datasets, so a record id is unique in the process. Relaxed order is
  // enough, as only the number itself has to be distinct.
  static std::atomic<std::uint64_t> nextRowId{1};
  pendingId_ = nextRowId.fetch_add(1, std::memory_order_relaxed);
  pendingMasterId_ = 0;
  if (masterSource_ && masterSource_->DataSet() && masterSource_->DataSet()->Active())
    pendingMasterId_ = masterSource_->DataSet()->CurrentRecordId();
  buffer_.assign(fields_.size(), Variant{});
  if (masterLinkActive()) {
    std::vector<int> link = fieldIndexes(indexFieldNames_);
    std::vector<Variant> values = masterValues();
    // The link fields start with the master's values, which puts the new record in the range now
    // shown: under a master whose key is "7" it begins with "7".
    for (std::size_t i = 0; i < link.size() && i < values.size(); ++i) buffer_[link[i]] = values[i];
  }
}

void TClientDataSet::DoOnNewRecord() {
  if (OnNewRecord) OnNewRecord(*this);
}

void TClientDataSet::DoAfterInsert() {
  if (AfterInsert) AfterInsert(*this);
}

void TClientDataSet::DoBeforePost() {
  if (BeforePost) BeforePost(*this);
}

void TClientDataSet::DoAfterScroll() {
  if (AfterScroll) AfterScroll(*this);
}

void TClientDataSet::beginInsertAppend(bool append) {
  // A waiting move is applied first, so that the new record belongs to the master's present
  // record.
  settle();
  checkActive();
  CheckBrowseMode();
  DoBeforeInsert();
  if (BeforeScroll) BeforeScroll(*this);
  ensureView();
  // Where Cancel returns to. insertBefore_ is the place in the table instead, and null there means
  // the end.
  beforeInsert_ = current_;
  appendMode_ = append;
  insertBefore_ = append ? nullptr : current_;
  InternalInsert();
  // Set before OnNewRecord, because writeValue refuses a handler's default values in any other
  // state.
  state_ = TDataSetState::dsInsert;
  try {
    DoOnNewRecord();
  } catch (...) {
    buffer_.clear();
    state_ = TDataSetState::dsBrowse;
    positionOn(beforeInsert_);
    throw;
  }
  // Defaults written by OnNewRecord do not count as changes, so a new record nobody touched is
  // cancelled and not posted by the next move.
  modified_ = false;
  bof_ = eof_ = false;
  notifyDetails(-1);
  DoAfterInsert();
  DoAfterScroll();
}

void TClientDataSet::Append() { beginInsertAppend(true); }

void TClientDataSet::Insert() { beginInsertAppend(false); }

// Does nothing when an edit or insert is already open, so its buffer is kept. On an empty view it
// appends a record instead.
void TClientDataSet::Edit() {
  settle();
  checkActive();
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  ensureView();
  if (!current_) {
    Append();
    return;
  }
  if (BeforeEdit) BeforeEdit(*this);
  // The edit works on a copy: the record keeps its old values until Post, and Cancel only has to
  // drop the buffer.
  buffer_.assign(current_->values.begin(), current_->values.end());
  editing_ = current_;
  state_ = TDataSetState::dsEdit;
  modified_ = false;
  if (AfterEdit) AfterEdit(*this);
}

// Does nothing in browse state. Otherwise it checks the required fields, stores the buffer as a
// new record or over the edited one, refreshes the view, makes the record current and tells the
// details.
void TClientDataSet::Post() {
  checkActive();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  DoBeforePost();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;  // the handler ended it
  // Checked before anything is stored, so after this error the edit is still open and can be
  // completed.
  for (const auto& f : fields_)
    if (f->Required() && f->FieldKind() == TFieldKind::fkData && isNull(buffer_[f->Index()]))
      throw EDatabaseError("Field '" + f->DisplayLabel() + "' must have a value");
  Row* row;
  bool viewTakesRow = false;
  if (state_ == TDataSetState::dsInsert) {
    RowPtr r(rowPool_.make(std::move(buffer_), pendingId_, pendingMasterId_), RowRelease{&rowPool_});
    row = r.get();
    auto pos = rows_.end();
    if (insertBefore_)
      pos = std::find_if(rows_.begin(), rows_.end(), [&](const auto& x) { return x.get() == insertBefore_; });
    // True for an append, and also when the record to insert before is no longer in the table.
    const bool atEnd = pos == rows_.end();
    rows_.insert(pos, std::move(r));
    // An appended row goes to the end of its key's list, which keeps the index in row order.
    if (atEnd && linkIndexValid_) linkAdd(rowLinkKey(*row), row);
    else rowsChanged();
    // A table filled by appends would otherwise read all its records again at each one.
    viewTakesRow = atEnd;
  } else {
    row = editing_;
    // The link index stays valid when the edit leaves the row's link values as they were (the
    // usual case: details edited under their master), which spares rebuilding it for every row.
    auto sameKeyPart = [](const Variant& a, const Variant& b) {
      // The same view of values as linkKey has: two values that are not text give the same mark
      // there, so they count as equal here.
      auto x = std::get_if<std::string>(&a), y = std::get_if<std::string>(&b);
      return x && y ? *x == *y : !x && !y;
    };
    bool linkKept = linkIndexValid_ && std::all_of(linkIndexFields_.begin(), linkIndexFields_.end(), [&](int i) {
                      return sameKeyPart(row->values[i], buffer_[i]);
                    });
    row->values = std::move(buffer_);
    if (!linkKept) rowsChanged();
  }
  buffer_.clear();
  editing_ = nullptr;
  // Back to browse state before any further read, since readValue would otherwise look into the
  // buffer just emptied.
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  if (!viewTakesRow || !addToView(row)) invalidateView();
  // A posted record that the filter or the range leaves out is not found in the view, and the
  // first record becomes current.
  positionOn(row);
  if (AfterPost) AfterPost(*this);
  notifyDetails(-1);
}

void TClientDataSet::Cancel() {
  checkActive();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  if (BeforeCancel) BeforeCancel(*this);
  bool wasInsert = state_ == TDataSetState::dsInsert;
  Row* back = wasInsert ? beforeInsert_ : editing_;
  buffer_.clear();
  editing_ = nullptr;
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  // The pointer kept from before the edit is looked up among the table's records first; one that
  // is gone, or null, leads to the first record.
  bool exists = std::any_of(rows_.begin(), rows_.end(), [&](const auto& r) { return r.get() == back; });
  positionOn(exists ? back : nullptr);
  if (AfterCancel) AfterCancel(*this);
  DoAfterScroll();
  notifyDetails(-1);
}

void TClientDataSet::Delete() {
  settle();
  checkActive();
  // A record being inserted is not in the table yet, so deleting it means cancelling the insert.
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  ensureView();
  if (!current_) error("Cannot perform this operation on an empty dataset");
  if (BeforeDelete) BeforeDelete(*this);
  buffer_.clear();
  editing_ = nullptr;
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  auto vit = std::find(view_.begin(), view_.end(), current_);
  std::size_t at = static_cast<std::size_t>(vit - view_.begin());
  Row* gone = current_;
  std::erase_if(rows_, [&](const auto& r) { return r.get() == gone; });
  rowsChanged();
  // Rebuilt at once, because the old view still points at the record just released.
  rebuildView();
  if (view_.empty()) {
    current_ = nullptr;
    bof_ = eof_ = true;
  } else {
    // The record that followed takes the place of the deleted one. Deleting position 2 of three
    // gives min(2, 1) = 1, the new last record.
    current_ = view_[std::min(at, view_.size() - 1)];
    bof_ = eof_ = false;
  }
  if (AfterDelete) AfterDelete(*this);
  DoAfterScroll();
  notifyDetails(-1);
}

void TClientDataSet::EmptyDataSet() {
  checkActive();
  // The edit is ended first, as it refers to records that are about to go.
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) Cancel();
  rows_.clear();
  rowsChanged();
  invalidateView();
  setFirst();
  DoAfterScroll();
  notifyDetails(-1);
}

// Ends an open edit before a move: a changed one is posted, an untouched one cancelled. Post can
// raise, for a required field left empty for instance, and the move then does not take place.
void TClientDataSet::CheckBrowseMode() {
  checkActive();
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) {
    if (modified_) Post();
    else Cancel();
  }
}

// ---- navigation

void TClientDataSet::First() {
  settle();
  checkActive();
  CheckBrowseMode();
  const Row* before = current_;
  setFirst();
  DoAfterScroll();
  // The details are told only when another record became current, while AfterScroll runs in either
  // case.
  if (current_ != before) notifyDetails(-1);
}

void TClientDataSet::Last() {
  settle();
  checkActive();
  CheckBrowseMode();
  ensureView();
  const Row* before = current_;
  current_ = view_.empty() ? nullptr : view_.back();
  eof_ = true;
  bof_ = view_.empty();
  DoAfterScroll();
  if (current_ != before) notifyDetails(-1);
}

// Stops at the ends. In a view of three at position 2, a step of 1 aims at 3, comes back to 2 and
// sets eof_, so a loop with Next ends with the last record still current. A step of -1 at position
// 0 stays there and sets bof_.
void TClientDataSet::MoveBy(int distance) {
  settle();
  checkActive();
  CheckBrowseMode();
  ensureView();
  if (view_.empty()) {
    bof_ = eof_ = true;
    return;
  }
  std::size_t at = viewPosition(current_);
  // A current record that is not in the view counts as position 0.
  long pos = at == view_.size() ? 0 : static_cast<long>(at);
  long target = pos + distance;
  const Row* before = current_;
  bof_ = eof_ = false;
  if (target >= static_cast<long>(view_.size())) {
    target = static_cast<long>(view_.size()) - 1;
    eof_ = true;
  }
  if (target < 0) {
    target = 0;
    bof_ = true;
  }
  current_ = view_[static_cast<std::size_t>(target)];
  positionHint_ = static_cast<std::size_t>(target);
  DoAfterScroll();
  if (current_ != before) notifyDetails(-1);
}

void TClientDataSet::Next() { MoveBy(1); }

void TClientDataSet::Prior() { MoveBy(-1); }

// Speaks of the view: a table whose records are all filtered out, or outside the master's range,
// is empty here. RecordCount counts in the same way.
bool TClientDataSet::IsEmpty() const {
  if (!Active()) return true;
  ensureView();
  return view_.empty();
}

int TClientDataSet::RecordCount() const {
  if (!Active()) return 0;
  ensureView();
  return static_cast<int>(view_.size());
}

// Counts from 1; 0 means that the dataset is closed or has no current record in the view.
int TClientDataSet::RecNo() const {
  if (!Active()) return 0;
  ensureView();
  std::size_t at = viewPosition(current_);
  return at == view_.size() ? 0 : static_cast<int>(at) + 1;
}

std::size_t TClientDataSet::viewPosition(const Row* row) const {
  // Walks move one record at a time, so the last position found is tried first.
  if (positionHint_ < view_.size() && view_[positionHint_] == row) return positionHint_;
  auto it = std::find(view_.begin(), view_.end(), row);
  if (it != view_.end()) positionHint_ = static_cast<std::size_t>(it - view_.begin());
  return static_cast<std::size_t>(it - view_.begin());
}

void TClientDataSet::SetRecNo(int recNo) {
  settle();
  checkActive();
  CheckBrowseMode();
  ensureView();
  // A number out of range leaves the cursor where it is, though an open edit has already been
  // ended above.
  if (recNo < 1 || recNo > static_cast<int>(view_.size())) return;
  const Row* before = current_;
  current_ = view_[static_cast<std::size_t>(recNo - 1)];
  bof_ = eof_ = false;
  DoAfterScroll();
  if (current_ != before) notifyDetails(-1);
}

// Searches the view from its start, wherever the cursor is, and stops at the first match. Without
// a match it returns false and the current record stays.
bool TClientDataSet::Locate(std::string_view keyFields, const std::vector<Variant>& values, TLocateOptions options) {
  settle();
  checkActive();
  CheckBrowseMode();
  std::vector<int> keys = fieldIndexes(keyFields);
  if (keys.size() != values.size()) error("Locate: the number of key fields and values differ");
  ensureView();
  for (Row* r : view_) {
    bool match = true;
    for (std::size_t i = 0; i < keys.size() && match; ++i) {
      const Variant& v = r->values[keys[i]];
      // For fields that are not text the value is first brought to the field's type, so "7" finds
      // the integer 7 and a value that cannot be converted raises.
      Variant want = fields_[keys[i]]->isTextType() || isNull(values[i]) ? values[i] : fields_[keys[i]]->Convert(values[i]);
      if (isNull(v) || isNull(want)) match = isNull(v) && isNull(want);
      else if (options.partialKey) {
        // A partial match compares the beginnings of the written values, for numbers too: "12"
        // finds the integer 123.
        std::string s = variantToString(v), p = variantToString(want);
        match = options.caseInsensitive ? istartsWith(s, p) : startsWith(s, p);
      } else {
        match = compareVariants(v, want, options.caseInsensitive) == 0;
      }
    }
    if (match) {
      const Row* before = current_;
      current_ = r;
      bof_ = eof_ = false;
      DoAfterScroll();
      if (current_ != before) notifyDetails(-1);
      return true;
    }
  }
  return false;
}

}  // namespace fb::engine
