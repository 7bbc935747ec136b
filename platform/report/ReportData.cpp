/*
 * Turns print data, given as JSON or XML, into datasets of records whose fields are text and whose
 * details are further datasets. ReportData::parse picks the reader by the first significant
 * character. For JSON, JsonReader reports each token to SaxBuilder, which keeps a stack of open
 * frames and files each finished piece into its parent; for XML, the parsed document is walked
 * recursively. On both routes inner records are finished first, because a record's blank mark
 * depends on the marks of its details.
 */
#include "platform/report/ReportData.h"

#include "common/Text.h"
#include "common/xml/XmlDocument.h"

namespace fb::report {

namespace {

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// An exact match anywhere wins over one that differs in case: with "Total" before "TOTAL", asking
// for "TOTAL" finds the second. Among equal names the first is taken. The pointer leads into the
// vector and holds until that changes.
template <class T, class Get>
const T* findByName(const std::vector<T>& v, std::string_view name, Get get) {
  for (const auto& e : v)
    if (get(e) == name) return &e;
  for (const auto& e : v)
    if (equalNoCase(get(e), name)) return &e;
  return nullptr;
}

// Marks the records whose fields, link fields aside, are all empty and whose details are too.
void markBlank(ReportRecord& r, const std::vector<std::string>& linkFields) {
  // Worked out afresh on each call, so a record can be marked again once the link fields are
  // known. Only an empty string counts as empty; a single space makes the record filled.
  r.blank = true;
  for (const auto& [name, value] : r.fields) {
    if (value.empty()) continue;
    bool link = false;
    for (const auto& l : linkFields) link |= equalNoCase(l, name);
    if (!link) { r.blank = false; return; }
  }
  // Reads the marks of the detail records, which must therefore be set already. A detail without
  // records doesn't count as content.
  for (const auto& d : r.details)
    for (const auto& dr : d.records)
      if (!dr.blank) { r.blank = false; return; }
}

void recordsFromXml(const fb::xml::Node& dsElement, ReportDataset& ds) {
  for (const auto& reg : dsElement.childElements()) {
    if (reg.localName() != "Registro") continue;
    ReportRecord r;
    for (const auto& f : reg.childElements()) {
      // The XML doesn't say which elements are details; a direct "Registro" child decides. A
      // detail without records is thus read as a plain field.
      bool isDetail = false;
      for (const auto& c : f.childElements())
        if (c.localName() == "Registro") { isDetail = true; break; }
      if (isDetail) {
        ReportDataset d;
        d.name = f.localName();
        recordsFromXml(f, d);
        r.details.push_back(std::move(d));
      } else {
        std::string v = f.text();
        // In the XML form "|" stands for a line break inside a value.
        for (auto& ch : v)
          if (ch == '|') ch = '\n';
        r.fields.emplace_back(f.localName(), std::move(v));
      }
    }
    // The XML names no link fields, so a record with nothing but link values counts as filled
    // until markEmptyRecords is called with their names.
    markBlank(r, {});
    ds.records.push_back(std::move(r));
  }
}

}  // namespace

// Takes names separated by ";", so "id;num" ignores two fields. Only this dataset's own records
// are marked again; the marks inside their details stay as they are and are used.
void ReportDataset::markEmptyRecords(std::string_view linkFields) {
  std::vector<std::string> links;
  for (const auto& l : fb::split(std::string(linkFields), ';'))
    if (!l.empty()) links.push_back(l);
  for (auto& r : records) markBlank(r, links);
}

// nullptr means the field doesn't exist, which differs from a pointer to an empty value.
const std::string* ReportRecord::field(std::string_view name) const {
  auto* p = findByName(fields, name, [](const auto& f) -> const std::string& { return f.first; });
  return p ? &p->second : nullptr;
}

const ReportDataset* ReportRecord::detail(std::string_view name) const {
  return findByName(details, name, [](const auto& d) -> const std::string& { return d.name; });
}


const ReportDataset* ReportData::dataset(std::string_view name) const {
  return findByName(datasets_, name, [](const auto& d) -> const std::string& { return d.name; });
}

ReportData ReportData::parse(std::string_view text) {
  size_t i = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // Empty or blank input is valid and gives no datasets.
  if (i == text.size()) return {};
  // The reader gets the text from this character on, so byte positions in its errors don't count a
  // skipped mark or blanks.
  if (text[i] == '[' || text[i] == '{') return fromJson(text.substr(i));
  if (text[i] == '<') return fromPrintXml(text.substr(i));
  throw ReportDataError("os dados de impressão não são JSON nem XML de impressão");
}

namespace {

// Builds the datasets while the JSON is read, without a document tree in between (the print
// data of a large note is tens of megabytes as a tree).
struct SaxBuilder {
  // Frames nest as Top, Object, Items, Record, Object. In
  // [{"Name":"Notas","Items":[[{"Name":"Numero","Value":"7"}]]}] the outer object becomes dataset
  // "Notas", the inner array its one record, and the innermost object the field "Numero" with
  // value "7".
  enum class Kind { Top, Object, Items, Record };
  enum class Key { Other, Value, Name, Type, IndexFieldNames, MasterFields, Items };
  // Whether an object is a field or a dataset is known only when it closes, since members may come
  // in any order. Until then everything read is kept here, and end_object decides.
  struct Frame {
    Kind kind = Kind::Top;
    Key key = Key::Other;
    ReportDataset ds;  // Object: the dataset it becomes
    ReportRecord rec;  // Record
    std::string name, value, index, master;
    bool hasItems = false, isDataset = false, hasName = false;
  };
  std::vector<Frame> stack;
  std::vector<ReportDataset> out;
  std::string error;
  // Counts the open containers inside an ignored value; while it isn't 0, events only move the
  // count. For "X":{"a":[1]} it goes 1, 2, 1, 0.
  int skipDepth = 0;

  bool fail(const std::string& e) {
    error = e;
    return false;
  }
  void push(Kind k) {
    stack.emplace_back();
    stack.back().kind = k;
  }
  // Every scalar arrives as text, null as an empty string. One under an unknown member, or
  // directly under "Items", is dropped, so "Items": null doesn't make the object a dataset.
  bool scalar(std::string&& v) {
    if (skipDepth) return true;
    if (stack.empty() || stack.back().kind != Kind::Object) return fail("valor fora de um objeto de campo");
    Frame& f = stack.back();
    switch (f.key) {
      case Key::Value: f.value = std::move(v); break;
      case Key::Name: f.name = std::move(v); f.hasName = true; break;
      case Key::Type: f.isDataset |= v == "dataset"; break;
      case Key::IndexFieldNames: f.index = std::move(v); break;
      case Key::MasterFields: f.master = std::move(v); break;
      default: break;
    }
    return true;
  }
  bool key(std::string_view k) {
    if (skipDepth) return true;
    // The top frame is an Object here: start_object has either pushed one or begun a skip, which
    // returns above.
    Key& slot = stack.back().key;
    slot = k == "Value" ? Key::Value
          : k == "Name" ? Key::Name
          : k == "Type" ? Key::Type
          : k == "Items" ? Key::Items
          : k == "IndexFieldNames" ? Key::IndexFieldNames
          : k == "MasterFields" ? Key::MasterFields
                                : Key::Other;
    return true;
  }
  bool start_object() {
    if (skipDepth) { ++skipDepth; return true; }
    if (stack.empty()) push(Kind::Top);  // a single dataset object instead of a list
    const Frame& top = stack.back();
    if (top.kind == Kind::Object && top.key == Key::Items) return fail("\"Items\" não é uma lista");
    if (top.kind == Kind::Object) {  // an object under an unknown member: ignored
      skipDepth = 1;
      return true;
    }
    // Inside "Items" each record has to be an array of field objects, so an object placed there
    // directly is refused.
    if (top.kind != Kind::Top && top.kind != Kind::Record) return fail("objeto fora de um registro");
    push(Kind::Object);
    return true;
  }
  bool end_object() {
    if (skipDepth) { --skipDepth; return true; }
    Frame& f = stack.back();
    // A parent exists in every case, because start_object puts a Top frame under the first object.
    Frame& parent = stack[stack.size() - 2];
    // "Type":"dataset" alone is enough, which lets a dataset without "Items" through as an empty
    // one.
    const bool dataset = f.hasItems || f.isDataset;
    if (!f.hasName) return fail(dataset ? "dataset sem \"Name\"" : "campo sem \"Name\"");
    if (!dataset) {
      if (parent.kind != Kind::Record) return fail("campo fora de um registro");
      parent.rec.fields.emplace_back(std::move(f.name), std::move(f.value));
      stack.pop_back();
      return true;
    }
    f.ds.name = std::move(f.name);
    std::vector<std::string> links;
    // Both lists name link fields. A record holding values in those alone still counts as blank.
    for (const auto* m : {&f.index, &f.master})
      for (const auto& l : fb::split(*m, ';'))
        if (!l.empty()) links.push_back(l);
    // Details close before the object that holds them, so their records are marked by now, as
    // markBlank requires.
    for (auto& r : f.ds.records) markBlank(r, links);
    if (parent.kind == Kind::Record) parent.rec.details.push_back(std::move(f.ds));
    else out.push_back(std::move(f.ds));
    stack.pop_back();
    return true;
  }
  bool start_array() {
    if (skipDepth) { ++skipDepth; return true; }
    if (stack.empty()) {
      push(Kind::Top);
      return true;
    }
    Frame& f = stack.back();
    if (f.kind == Kind::Object) {
      if (f.key != Key::Items) { skipDepth = 1; return true; }
      // Set before push, which may move the stack's storage and leave f dangling.
      f.hasItems = true;
      push(Kind::Items);
      return true;
    }
    if (f.kind == Kind::Items) {
      push(Kind::Record);
      return true;
    }
    return fail(f.kind == Kind::Record ? "lista dentro de um registro" : "lista de datasets aninhada");
  }
  bool end_array() {
    if (skipDepth) { --skipDepth; return true; }
    // Below a Record lie its Items frame and then the Object that owns the list, hence the third
    // frame from the top. Top and Items frames have nothing to hand on and are just removed.
    if (stack.back().kind == Kind::Record) stack[stack.size() - 3].ds.records.push_back(std::move(stack.back().rec));
    stack.pop_back();
    return true;
  }
};

// A strict JSON reader (RFC 8259) that hands what it reads to the builder as it goes. Strings
// are copied a run at a time between escapes.
class JsonReader {
 public:
  JsonReader(std::string_view text, SaxBuilder& b) : s_(text), b_(b) {}

  bool run() {
    // Exactly one value is accepted; anything but blanks after it is an error.
    if (!value(0)) return false;
    blanks();
    return p_ == s_.size() || err("texto após o fim do JSON");
  }
  const std::string& error() const { return error_; }

 private:
  bool err(const std::string& cause) {
    // The first cause is kept, with the position reached at that moment.
    if (error_.empty()) error_ = "JSON de impressão inválido (byte " + std::to_string(p_) + "): " + cause;
    return false;
  }
  void blanks() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) ++p_;
  }
  bool literal(std::string_view word) {
    // A word cut off by the end of the text compares unequal. In "truex" the word passes, and the
    // "x" is refused by whoever expects a comma, a closing bracket or the end.
    if (s_.substr(p_, word.size()) != word) return err("valor inválido");
    p_ += word.size();
    return true;
  }
  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool hex4(unsigned& out) {
    if (p_ + 4 > s_.size()) return err("escape \\u incompleto");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hexDigit(s_[p_ + i]);
      if (d < 0) return err("escape \\u inválido");
      // The digits "00e9" build up as 0, 0, 14, 233, which is U+00E9.
      out = out * 16 + static_cast<unsigned>(d);
    }
    p_ += 4;
    return true;
  }
  // Expects a code point without surrogates, which the caller has joined or refused. U+00E9 takes
  // two bytes: 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
  static void utf8(std::string& o, unsigned cp) {
    if (cp < 0x80) {
      o += static_cast<char>(cp);
    } else if (cp < 0x800) {
      o += static_cast<char>(0xC0 | (cp >> 6));
      o += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      o += static_cast<char>(0xE0 | (cp >> 12));
      o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      o += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      o += static_cast<char>(0xF0 | (cp >> 18));
      o += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      o += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Reads the string that starts at p_ (on its quote) into `o`.
  bool string(std::string& o) {
    o.clear();
    ++p_;
    for (;;) {
      size_t run = p_;
      while (run < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[run]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++run;
      }
      // Takes over the whole run up to a quote, a backslash or a control character; bytes from
      // 0x80 up pass unchanged.
      o.append(s_.data() + p_, run - p_);
      p_ = run;
      if (p_ >= s_.size()) return err("texto sem aspas de fechamento");
      char c = s_[p_];
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c != '\\') return err("caractere de controle dentro de um texto");
      if (++p_ >= s_.size()) return err("escape incompleto");
      char e = s_[p_++];
      switch (e) {
        case '"': o += '"'; break;
        case '\\': o += '\\'; break;
        case '/': o += '/'; break;
        case 'b': o += '\b'; break;
        case 'f': o += '\f'; break;
        case 'n': o += '\n'; break;
        case 'r': o += '\r'; break;
        case 't': o += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          // Characters above U+FFFF come as two escapes. D83D followed by DE00 gives 0x10000 +
          // (0x3D << 10) + 0x200 = 0x1F600. A first half without its second is an error, as is a
          // second half alone.
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned lo = 0;
            if (s_.substr(p_, 2) != "\\u") return err("par substituto incompleto");
            p_ += 2;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return err("par substituto inválido");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return err("par substituto inválido");
          }
          utf8(o, cp);
          break;
        }
        default: return err("escape inválido");
      }
    }
  }
  // Checks the form and keeps the digits as written, so "1.10" stays "1.10" and nothing is
  // rounded.
  bool number(std::string& o) {
    const size_t start = p_;
    auto digits = [&] {
      size_t d = p_;
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
      return p_ - d;
    };
    if (p_ < s_.size() && s_[p_] == '-') ++p_;
    // A leading 0 stands alone: of "012" only the "0" is taken, and the caller then refuses the
    // "1".
    if (p_ < s_.size() && s_[p_] == '0') ++p_;
    else if (digits() == 0) return err("valor inválido");
    if (p_ < s_.size() && s_[p_] == '.') {
      ++p_;
      if (digits() == 0) return err("número inválido");
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (digits() == 0) return err("número inválido");
    }
    o.assign(s_.data() + start, p_ - start);
    return true;
  }
  bool fromBuilder(bool ok) { return ok || err(b_.error); }

  bool value(int depth) {
    // value calls itself for each level, so the limit keeps hostile or broken nesting from
    // exhausting the call stack.
    if (depth > 256) return err("aninhamento profundo demais");
    blanks();
    if (p_ >= s_.size()) return err("fim inesperado");
    switch (s_[p_]) {
      case '{': {
        ++p_;
        if (!fromBuilder(b_.start_object())) return false;
        blanks();
        // The empty object is handled before the loop. Inside the loop a member name must follow,
        // which is how a comma before "}" is refused.
        if (p_ < s_.size() && s_[p_] == '}') {
          ++p_;
          return fromBuilder(b_.end_object());
        }
        for (;;) {
          blanks();
          if (p_ >= s_.size() || s_[p_] != '"') return err("nome de membro esperado");
          // buf_ is shared by all levels; the builder must take the key before value() runs,
          // because a nested object overwrites it.
          if (!string(buf_)) return false;
          if (!fromBuilder(b_.key(buf_))) return false;
          blanks();
          if (p_ >= s_.size() || s_[p_] != ':') return err("\":\" esperado");
          ++p_;
          if (!value(depth + 1)) return false;
          blanks();
          if (p_ < s_.size() && s_[p_] == ',') {
            ++p_;
            continue;
          }
          if (p_ < s_.size() && s_[p_] == '}') {
            ++p_;
            return fromBuilder(b_.end_object());
          }
          return err("\",\" ou \"}\" esperado");
        }
      }
      case '[': {
        ++p_;
        if (!fromBuilder(b_.start_array())) return false;
        blanks();
        if (p_ < s_.size() && s_[p_] == ']') {
          ++p_;
          return fromBuilder(b_.end_array());
        }
        for (;;) {
          // After a trailing comma this meets the "]", which ends up in number and fails as an
          // invalid value.
          if (!value(depth + 1)) return false;
          blanks();
          if (p_ < s_.size() && s_[p_] == ',') {
            ++p_;
            continue;
          }
          if (p_ < s_.size() && s_[p_] == ']') {
            ++p_;
            return fromBuilder(b_.end_array());
          }
          return err("\",\" ou \"]\" esperado");
        }
      }
      case '"': {
        std::string v;
        if (!string(v)) return false;
        return fromBuilder(b_.scalar(std::move(v)));
      }
      case 't': return literal("true") && fromBuilder(b_.scalar("true"));
      case 'f': return literal("false") && fromBuilder(b_.scalar("false"));
      case 'n': return literal("null") && fromBuilder(b_.scalar(""));
      default: {
        // Whatever begins no other kind of value lands here, so a stray character is reported by
        // number.
        std::string v;
        if (!number(v)) return false;
        return fromBuilder(b_.scalar(std::move(v)));
      }
    }
  }

  std::string_view s_;
  size_t p_ = 0;
  SaxBuilder& b_;
  std::string buf_;
  std::string error_;
};

}  // namespace

ReportData ReportData::fromJson(std::string_view text) {
  SaxBuilder b;
  JsonReader reader(text, b);
  // On an error the datasets finished so far are dropped with the builder; the caller gets all of
  // them or an exception.
  if (!reader.run()) throw ReportDataError(reader.error().empty() ? "JSON de impressão inválido" : reader.error());
  ReportData d;
  d.datasets_ = std::move(b.out);
  return d;
}

ReportData ReportData::fromPrintXml(std::string_view text) {
  fb::xml::Document doc;
  try {
    doc = fb::xml::Document::parse(text);
  } catch (const std::exception& e) {
    // Parser failures are turned into ReportDataError, so that bad XML and bad JSON reach the
    // caller as the same type.
    throw ReportDataError(std::string("XML de impressão inválido: ") + e.what());
  }
  auto root = doc.root();
  if (!root || root.localName() != "Impressao")
    throw ReportDataError("o XML de impressão não tem o elemento \"Impressao\"");
  ReportData d;
  // Each child of the root becomes a dataset under its element name, even one without "Registro"
  // children, which then has no records.
  for (const auto& e : root.childElements()) {
    ReportDataset ds;
    ds.name = e.localName();
    recordsFromXml(e, ds);
    d.datasets_.push_back(std::move(ds));
  }
  return d;
}

}  // namespace fb::report
