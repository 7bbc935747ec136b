/*
 * Parses INI text into sections with their entries, kept in file order beside an index from
 * upper-cased section name to position, and writes them back as text. Lookups and edits first call
 * refresh(), which compares file stamps and takes in a changed file; edits end in changed(), which
 * saves, postpones the save to endUpdate() or leaves it to the caller. Sections and index must
 * change together, or find() gives a wrong section. IniFileCache shares parsed objects by path and
 * encoding under one mutex.
 */
#include "common/IniFile.h"

#include "common/Encoding.h"
#include "common/Format.h"
#include "common/Paths.h"
#include "common/Text.h"

#include <charconv>
#include <sys/stat.h>
#include <optional>
#include <system_error>

namespace fb {
namespace {

// A lone quote mark stays as it is; blanks inside the quotes are kept, because the caller trims
// before this step.
std::string unquote(std::string v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

// Line breaks inside a value would start a new line of the file, and so a new key.
std::string flatten(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < v.size() && v[i + 1] == '\n') ++i;
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string cleanName(std::string_view n) {
  // A name cannot hold "=" or a line break, nor start a section or a comment.
  std::string out = trim(flatten(n));
  // loadFromText() splits at the first "=", so a key "a=b" left as it is would come back as "a".
  for (char& c : out)
    if (c == '=') c = '_';
  return out;
}

}  // namespace

IniFile::IniFile() = default;

IniFile::IniFile(std::filesystem::path file) : IniFile(std::move(file), Options{}) {}

IniFile::IniFile(std::filesystem::path file, Options options) : file_(std::move(file)), options_(options) {
  // A reload replaces the sections, so a change kept only in memory would be lost once the file
  // changes.
  if (options_.reloadOnChange) options_.autoSave = true;
  readFromDisk();
}

IniFile::Stamp IniFile::stampOf(const std::filesystem::path& file) {
  Stamp st;
  struct ::stat buf {};
  if (file.empty() || ::stat(file.c_str(), &buf) != 0) return st;
  st.exists = true;
  st.size = static_cast<std::uintmax_t>(buf.st_size);
  st.mtimeNs = static_cast<long long>(buf.st_mtim.tv_sec) * 1000000000LL + buf.st_mtim.tv_nsec;
  st.inode = static_cast<unsigned long long>(buf.st_ino);
  return st;
}

IniFile::Stamp IniFile::currentStamp() const { return stampOf(file_); }

void IniFile::readFromDisk() const {
  Stamp st = currentStamp();
  sections_.clear();
  index_.clear();
  form_ = TextFileForm{};
  if (st.exists) {
    std::string bytes = readFile(file_);
    // The form comes from the raw bytes, before conversion; save() needs it to write the same
    // encoding back.
    if (options_.encoding == TextEncoding::AsFound) form_ = textFileForm(bytes);
    // The text parser fills sections_; it is a member that does not touch the file.
    const_cast<IniFile*>(this)->loadFromText(options_.encoding == TextEncoding::Utf8 ? bytes : textFileToUtf8(bytes));
  }
  stamp_ = st;
}

void IniFile::refresh() const {
  // Inside a group a re-read would discard the writes not yet saved.
  if (!options_.reloadOnChange || file_.empty() || updateDepth_ > 0) return;
  if (currentStamp() != stamp_) readFromDisk();
}

void IniFile::loadFromText(std::string_view text) {
  sections_.clear();
  index_.clear();
  Section* current = nullptr;
  std::size_t pos = 0;
  // After the last line pos becomes size + 1, which ends the loop; a text ending in a line break
  // yields one more empty line, skipped below.
  while (pos <= text.size()) {
    auto eol = text.find_first_of("\r\n", pos);
    std::string_view raw = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    if (eol == std::string_view::npos) pos = text.size() + 1;
    else pos = eol + ((text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n') ? 2 : 1);

    std::string line = trim(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      auto close = line.find(']');
      // For "[abc]" close is 4, so 3 characters are taken; without "]" the rest of the line is the
      // name.
      std::string name = trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      current = find(name);
      if (!current) current = addSection(std::move(name));
      continue;
    }
    if (!current) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq));
    if (key.empty()) continue;
    current->entries.push_back(Entry{key, unquote(trim(line.substr(eq + 1)))});
  }
}

std::string IniFile::toText() const {
  refresh();
  std::string out;
  bool first = true;
  for (const auto& s : sections_) {
    if (!first) out += "\r\n";
    first = false;
    out += "[" + s.name + "]\r\n";
    for (const auto& e : s.entries) out += e.key + "=" + e.value + "\r\n";
  }
  return out;
}

// The pointer goes into sections_ and holds only until sections are added, erased or re-read.
IniFile::Section* IniFile::find(std::string_view section) {
  // Section names are found without regard to case: the index holds them upper-cased, as
  // iequals compares them.
  auto it = index_.find(upper(section));
  return it == index_.end() ? nullptr : &sections_[it->second];
}

IniFile::Section* IniFile::addSection(std::string name) {
  // The size before the append is the new section's position; after push_back it would be one too
  // high, and the name moved away.
  index_.emplace(upper(name), sections_.size());
  sections_.push_back(Section{std::move(name), {}});
  return &sections_.back();
}

void IniFile::reindex() {
  index_.clear();
  for (std::size_t i = 0; i < sections_.size(); ++i) index_.emplace(upper(sections_[i].name), i);
}

const IniFile::Section* IniFile::find(std::string_view section) const {
  return const_cast<IniFile*>(this)->find(section);
}

bool IniFile::sectionExists(std::string_view section) const {
  refresh();
  return find(section) != nullptr;
}

bool IniFile::valueExists(std::string_view section, std::string_view key) const {
  refresh();
  const Section* s = find(section);
  if (!s) return false;
  for (const auto& e : s->entries)
    if (iequals(e.key, key)) return true;
  return false;
}

std::vector<std::string> IniFile::sections() const {
  refresh();
  std::vector<std::string> out;
  for (const auto& s : sections_) out.push_back(s.name);
  return out;
}

std::vector<std::string> IniFile::sectionKeys(std::string_view section) const {
  refresh();
  std::vector<std::string> out;
  if (const Section* s = find(section))
    for (const auto& e : s->entries) out.push_back(e.key);
  return out;
}

std::vector<std::pair<std::string, std::string>> IniFile::sectionValues(std::string_view section) const {
  refresh();
  std::vector<std::pair<std::string, std::string>> out;
  if (const Section* s = find(section))
    for (const auto& e : s->entries) out.emplace_back(e.key, e.value);
  return out;
}

std::string IniFile::readString(std::string_view section, std::string_view key, std::string_view def) const {
  refresh();
  if (const Section* s = find(section))
    for (const auto& e : s->entries)
      if (iequals(e.key, key)) return e.value;
  return std::string(def);
}

namespace {

// Decimal, or hexadecimal in the "$FF" and "0xFF" forms that the platform's INI reader accepts.
std::optional<long long> iniInteger(const std::string& v) {
  std::string_view digits = v;
  int base = 10;
  if (startsWith(digits, "$")) digits.remove_prefix(1), base = 16;
  else if (istartsWith(digits, "0x")) digits.remove_prefix(2), base = 16;
  if (base == 10) return parseInteger(v);
  if (digits.empty()) return std::nullopt;
  long long n = 0;
  // from_chars reports overflow through ec, and the end check below rejects a tail: "$1F" gives
  // 31, "$1G" nothing.
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), n, 16);
  if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

long long IniFile::readInteger(std::string_view section, std::string_view key, long long def) const {
  return iniInteger(readString(section, key)).value_or(def);
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool def) const {
  auto n = iniInteger(readString(section, key));
  return n ? *n != 0 : def;
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
  refresh();
  std::string k = cleanName(key);
  std::string v = flatten(value);
  Section* s = find(section);
  if (!s) {
    std::string name = cleanName(section);
    for (char& c : name)
      if (c == '[' || c == ']') c = '_';
    s = addSection(std::move(name));
  }
  // An existing key keeps its place and spelling; of repeated keys only the first gets the value,
  // the one readString() returns.
  for (auto& e : s->entries)
    if (iequals(e.key, k)) {
      e.value = v;
      changed();
      return;
    }
  s->entries.push_back(Entry{k, v});
  changed();
}

void IniFile::writeInteger(std::string_view section, std::string_view key, long long value) {
  writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(std::string_view section, std::string_view key, bool value) {
  writeString(section, key, value ? "1" : "0");
}

void IniFile::eraseSection(std::string_view section) {
  refresh();
  std::erase_if(sections_, [&](const Section& s) { return iequals(s.name, section); });
  // Erasing section 1 of four moves section 2 to position 1, so the old index would no longer fit.
  reindex();
  changed();
}

void IniFile::deleteKey(std::string_view section, std::string_view key) {
  refresh();
  if (Section* s = find(section)) {
    // Removes repeated entries too; otherwise the next one's value would appear on the following
    // read.
    std::erase_if(s->entries, [&](const Entry& e) { return iequals(e.key, key); });
    changed();
  }
}

void IniFile::clear() {
  refresh();
  sections_.clear();
  index_.clear();
  changed();
}

void IniFile::changed() {
  if (!options_.autoSave) return;
  if (updateDepth_ > 0) pendingSave_ = true;
  else save();
}

void IniFile::beginUpdate() {
  if (updateDepth_ == 0) {
    // Must precede the increment, because refresh() does nothing while the depth is above zero.
    refresh();
    pendingSave_ = false;
  }
  ++updateDepth_;
}

void IniFile::endUpdate() {
  // An unmatched call returns before the decrement, so the depth cannot fall below zero; with two
  // groups open, the first call takes 2 to 1 and returns, the second goes on.
  if (updateDepth_ == 0 || --updateDepth_ > 0) return;
  if (pendingSave_) {
    pendingSave_ = false;
    save();
  }
}

void IniFile::save() const {
  if (file_.empty()) return;
  std::string text = toText();
  if (options_.encoding == TextEncoding::Windows1252) text = utf8ToWindows1252(text);
  else if (options_.encoding == TextEncoding::AsFound) text = utf8ToTextFile(text, form_);
  if (options_.secret)
    writeSecretFileAtomic(file_, text);
  else
    writeFileAtomic(file_, text);
  // The write itself changes the file's stamp; without this line the next refresh() would take it
  // for a foreign change and read the file again.
  stamp_ = currentStamp();
}

// ---------------------------------------------------------------------------------------------

struct IniFileCache::Entry {
  IniFile::Stamp state;
  std::shared_ptr<const IniFile> ini;
};

IniFileCache& IniFileCache::instance() {
  static IniFileCache cache;
  return cache;
}

std::shared_ptr<const IniFile> IniFileCache::get(const std::filesystem::path& file, TextEncoding encoding) {
  // Windows1252 and AsFound share "w:" because both are read alike, while the same path as Utf8
  // gets its own entry.
  const std::string key = std::string(encoding == TextEncoding::Utf8 ? "u:" : "w:") + file.string();
  // The state is taken before the read: a file changed meanwhile is read again next time.
  const IniFile::Stamp state = IniFile::stampOf(file);
  // Held through the read, so threads asking for the same new state wait and then find the entry
  // instead of parsing again.
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it != entries_.end() && it->second->state == state) return it->second->ini;
  // reloadOnChange stays off, so refresh() returns at once and readers do not alter the shared
  // object's mutable members.
  IniFile::Options o;
  o.encoding = encoding;
  // When the constructor throws, the count and the former entry stay as they were.
  auto entry = std::make_shared<Entry>(Entry{state, std::make_shared<const IniFile>(file, o)});
  ++reads_;
  entries_[key] = entry;
  return entry->ini;
}

std::uint64_t IniFileCache::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

// The read count is kept, and objects already handed out live on through their shared_ptr.
void IniFileCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace fb
