#include "platform/report/ReportEngine.h"

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QTextLayout>
#include <QTextOption>
#include <QTransform>

#include <zint.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "common/Decimal.h"
#include "common/Format.h"
#include "common/HeapLimits.h"
#include "common/Paths.h"
#include "common/Text.h"

namespace fb::report {

namespace fs = std::filesystem;

// --- Parameters -----------------------------------------------------------------------------------

namespace {
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
std::string trimmed(std::string s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}
}  // namespace

ReportParams ReportParams::parse(const std::string& text) {
  ReportParams p;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    p.items_.emplace_back(trimmed(line.substr(0, eq)), line.substr(eq + 1));
  }
  return p;
}

void ReportParams::set(const std::string& key, const std::string& value) {
  for (auto& [k, v] : items_)
    if (ieq(k, key)) { v = value; return; }
  items_.emplace_back(key, value);
}

std::string ReportParams::value(const std::string& key) const {
  for (const auto& [k, v] : items_)
    if (ieq(k, key)) return v;
  return {};
}

bool ReportParams::has(const std::string& key) const {
  for (const auto& [k, v] : items_)
    if (ieq(k, key)) return true;
  return false;
}

// --- Fonts and measuring -----------------------------------------------------------------------------

void ensureGuiApplication() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (QCoreApplication::instance()) return;
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
      setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "fisco-report";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);  // lives as long as the process
  });
}

namespace {

constexpr double kPtToMm = 25.4 / 72.0;
constexpr double kMeasureScale = 10.0;  // text measured at ten times its size, then scaled down

std::once_flag fontsOnce;

void registerFonts() {
  std::call_once(fontsOnce, [] {
    ensureGuiApplication();
    const char* folders[] = {"/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/liberation"};
    for (const char* folder : folders) {
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) continue;
      for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".ttf") QFontDatabase::addApplicationFont(QString::fromStdString(e.path().string()));
      break;
    }
  });
}

QFont makeFont(const FontSpec& f, double pointSize) {
  QFont font(QString::fromStdString(f.family));
  font.setPointSizeF(pointSize);
  font.setBold(f.bold);
  font.setItalic(f.italic);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setStyleStrategy(QFont::StyleStrategy(QFont::ForceOutline | QFont::NoSubpixelAntialias));
  font.setKerning(false);
  return font;
}

// A 72-dpi device: one pixel is one point.
QImage& measureDevice() {
  static QImage img = [] {
    QImage i(4, 4, QImage::Format_ARGB32);
    i.setDotsPerMeterX(qRound(72 / 0.0254));
    i.setDotsPerMeterY(qRound(72 / 0.0254));
    return i;
  }();
  return img;
}

// A face (family, bold, italic) measured at ten times 10 points: its metrics for widths, and its
// ascent and descent, which do not change.
struct FaceMetrics {
  std::string family;
  bool bold = false, italic = false;
  std::unique_ptr<QFontMetricsF> fm;
  double ascent = 0, descent = 0;
};

const FaceMetrics& faceFor(const FontSpec& f) {
  // Layout asks for one face many times in a row (the texts of a row, its line heights).
  thread_local const FaceMetrics* last = nullptr;
  if (last && last->bold == f.bold && last->italic == f.italic && last->family == f.family) return *last;
  static std::map<std::tuple<std::string, bool, bool>, std::unique_ptr<FaceMetrics>> cache;
  static std::mutex m;
  registerFonts();
  std::lock_guard lock(m);
  auto& slot = cache[std::make_tuple(f.family, f.bold, f.italic)];
  if (!slot) {
    auto face = std::make_unique<FaceMetrics>();
    face->family = f.family;
    face->bold = f.bold;
    face->italic = f.italic;
    face->fm = std::make_unique<QFontMetricsF>(makeFont(f, 10.0 * kMeasureScale), &measureDevice());
    face->ascent = face->fm->ascent();
    face->descent = face->fm->descent();
    slot = std::move(face);
  }
  last = slot.get();
  return *slot;
}

QFontMetricsF& metricsFor(const FontSpec& f) { return *faceFor(f).fm; }

double ascentMm(const FontSpec& f) { return faceFor(f).ascent / (10.0 * kMeasureScale) * f.size * kPtToMm; }
double lineHeightMm(const FontSpec& f) {
  const FaceMetrics& face = faceFor(f);
  return (face.ascent + face.descent) / (10.0 * kMeasureScale) * f.size * kPtToMm;
}

unsigned parseColor(const std::string& c, unsigned def) {
  if (c.size() == 7 && c[0] == '#') {
    char* end = nullptr;
    unsigned long v = std::strtoul(c.c_str() + 1, &end, 16);
    if (end && *end == 0) return static_cast<unsigned>(v);
  }
  return def;
}

}  // namespace

double textWidth(const FontSpec& font, const std::string& text) {
  // Widths scale with the size (no hinting), so one width per font face and text is kept, for
  // the texts that repeat on every row (units, rates, codes).
  thread_local std::unordered_map<std::string, double> cache;
  std::string key;
  key.reserve(text.size() + font.family.size() + 3);
  key.append(font.family).push_back(font.bold ? 'B' : 'r');
  key.push_back(font.italic ? 'I' : 'r');
  key.push_back('\x1f');
  key.append(text);
  auto it = cache.find(key);
  double unit;
  if (it != cache.end()) {
    unit = it->second;
  } else {
    unit = metricsFor(font).horizontalAdvance(QString::fromUtf8(text.data(), static_cast<int>(text.size()))) /
           (10.0 * kMeasureScale);
    if (cache.size() > 200000) cache.clear();
    cache.emplace(std::move(key), unit);
  }
  return unit * font.size * kPtToMm;
}

// --- Masks ---------------------------------------------------------------------------------------------

namespace {
std::string digitsOf(const std::string& s) {
  std::string d;
  for (char c : s)
    if (c >= '0' && c <= '9') d += c;
  return d;
}
std::string pattern(const std::string& digits, const std::string& pat) {
  std::string out;
  size_t i = 0;
  for (char c : pat) {
    if (c == '9') out += digits[i++];
    else out += c;
  }
  return out;
}

// A number as the documents write it ("1100.00", "-0.5") or already in the Brazilian form
// ("1.100,00"): a text holding a comma takes it as the decimal separator and its dots as
// thousands separators. nullopt for anything else.
std::optional<fb::Decimal> readNumber(const std::string& value) {
  std::string t = trimmed(value);
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == ',' || c == '-' || c == '+'))
      return std::nullopt;
  if (t.find(',') != std::string::npos) {
    // Thousands dots only in groups of three before the comma.
    const size_t comma = t.find(',');
    std::string head = t.substr(0, comma), tail = t.substr(comma + 1);
    if (head.find('.') != std::string::npos) {
      size_t start = (head[0] == '-' || head[0] == '+') ? 1 : 0;
      auto groups = fb::split(head.substr(start), '.');
      for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].empty() || groups[i].size() > 3 || (i > 0 && groups[i].size() != 3)) return std::nullopt;
      head = head.substr(0, start) + fb::replaceAll(head.substr(start), ".", "");
    }
    return fb::Decimal::parse(head + "," + tail, ',');
  }
  return fb::Decimal::parse(t, '.');
}

// Digits in groups of three from the right, joined by dots ("1234567" -> "1.234.567").
std::string groupedInThrees(const std::string& digits) {
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out;
}

// "-1234567.5" with 2 decimals -> "-1.234.567,50".
std::string brazilian(const fb::Decimal& d, int decimals) {
  std::string fixed = d.toFixed(decimals);  // "." separator, "-" only below zero
  std::string sign;
  if (!fixed.empty() && fixed[0] == '-') {
    sign = "-";
    fixed.erase(0, 1);
  }
  const size_t dot = fixed.find('.');
  std::string whole = fixed.substr(0, dot), frac = dot == std::string::npos ? std::string() : fixed.substr(dot + 1);
  std::string grouped = groupedInThrees(whole);
  if (sign == "-" && digitsOf(grouped + frac).find_first_not_of('0') == std::string::npos) sign.clear();
  return sign + grouped + (frac.empty() ? std::string() : "," + frac);
}

// The date and time of "yyyy-mm-dd[Thh:mm:ss[.fff][Z|±hh:mm]]", as written (the document's own
// offset); nullopt for any other text.
std::optional<fb::DateTime> readIsoDate(const std::string& value, bool* hasTime) {
  std::string t = trimmed(value);
  if (t.size() < 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  auto dt = fb::parseIso(t);
  if (!dt) return std::nullopt;
  if (hasTime) *hasTime = t.size() > 10;
  return dt;
}

// The name and the number after it ("valor:3" -> "valor", 3); -1 when there is none, -2 when
// what follows is no small number.
std::pair<std::string, int> maskParts(const std::string& mask) {
  auto colon = mask.find(':');
  if (colon == std::string::npos) return {mask, -1};
  auto n = fb::parseInteger(mask.substr(colon + 1));
  if (!n || *n < 0 || *n > 10) return {mask.substr(0, colon), -2};
  return {mask.substr(0, colon), static_cast<int>(*n)};
}
}  // namespace

bool knownMask(const std::string& mask) {
  static const char* const plain[] = {"",      "upper",  "cnpj",   "cpf",  "cnpjcpf",  "cep",
                                      "fone",  "chave",  "quatro", "numero", "data", "datahora", "hora",
                                      "aliquota"};
  auto [name, n] = maskParts(mask);
  // Only the number masks take a number after the name.
  if (name == "valor" || name == "quantidade") return n != -2;
  if (n != -1) return false;
  return std::find(std::begin(plain), std::end(plain), name) != std::end(plain);
}

bool applyMask(const std::string& mask, const std::string& value, std::string& out) {
  out = value;
  if (mask.empty()) return true;
  if (!knownMask(mask)) return false;
  std::string d = digitsOf(value);
  auto [name, arg] = maskParts(mask);
  if (name == "upper") {
    out = QString::fromStdString(value).toUpper().toStdString();
  } else if (name == "cnpj" || name == "cpf" || name == "cnpjcpf") {
    if (d.size() == 14 && name != "cpf") out = pattern(d, "99.999.999/9999-99");
    else if (d.size() == 11 && name != "cnpj") out = pattern(d, "999.999.999-99");
  } else if (name == "cep") {
    if (d.size() == 8) out = pattern(d, "99999-999");
  } else if (name == "fone") {
    if (d.size() == 11) out = pattern(d, "(99) 99999-9999");
    else if (d.size() == 10) out = pattern(d, "(99) 9999-9999");
    else if (d.size() == 9) out = pattern(d, "99999-9999");
    else if (d.size() == 8) out = pattern(d, "9999-9999");
  } else if (name == "chave" || name == "quatro") {
    std::string compact;
    for (char c : value)
      if (c != ' ') compact += c;
    out.clear();
    for (size_t i = 0; i < compact.size(); ++i) {
      if (i && i % 4 == 0) out += ' ';
      out += compact[i];
    }
  } else if (name == "valor") {
    if (auto n = readNumber(value)) out = brazilian(*n, arg < 0 ? 2 : arg);
  } else if (name == "quantidade") {
    // The value's own decimals, without the zeros that end them, and at least two; a number
    // after the name caps them (rounded).
    if (auto n = readNumber(value)) {
      fb::Decimal v = arg >= 0 ? n->rounded(arg) : *n;
      out = brazilian(v, std::max(2, v.decimals()));
    }
  } else if (name == "aliquota") {
    // A tax rate as a percentage: a value below one is a fraction (5 % written 0.05, as ABRASF
    // 1.00 writes its rates), any other the percentage itself (5.00).
    if (auto n = readNumber(value)) {
      fb::Decimal v = *n;
      if (v.abs() < fb::Decimal(1)) v *= fb::Decimal(100);
      out = brazilian(v, std::max(2, v.decimals()));
    }
  } else if (name == "numero") {
    // A document number of up to nine digits in groups of three ("000.873.848").
    const std::string t = trimmed(value);
    if (!t.empty() && d.size() == t.size()) {
      out = groupedInThrees(d.size() < 9 ? std::string(9 - d.size(), '0') + d : d);
    }
  } else if (name == "data" || name == "datahora" || name == "hora") {
    bool hasTime = false;
    if (auto dt = readIsoDate(value, &hasTime)) {
      if (name == "data") out = fb::formatDateTime("dd/mm/yyyy", *dt);
      else if (name == "hora") out = hasTime ? fb::formatDateTime("hh:nn:ss", *dt) : std::string();
      else out = fb::formatDateTime(hasTime ? "dd/mm/yyyy hh:nn:ss" : "dd/mm/yyyy", *dt);
    }
  }
  return true;
}

// --- Laying out ---------------------------------------------------------------------------------------

namespace {

const std::string kPagesToken = "\x01PAGES\x01";

using Scope = std::vector<const ReportRecord*>;  // innermost last

struct Layouter {
  Layouter(const Layout& l, const ReportData& d, const ReportParams& p, const RenderContext& c)
      : layout(l), data(d), params(p), ctx(c) {}
  const Layout& layout;
  const ReportData& data;
  const ReportParams& params;
  const RenderContext& ctx;
  ReportDocument doc;
  std::map<std::string, std::map<std::string, std::string>> lookupCache;

  // Current document group.
  size_t groupFirstPage = 0;
  int pageInGroup = 0;
  double bodyTop = 0, bodyBottom = 0, cursor = 0;
  Scope masterScope;
  // Detail bands being printed, outermost first: their column headers open each new page.
  std::vector<std::pair<const Band*, Scope>> openDetails;

  double left() const { return layout.marginLeft; }
  double bodyWidth() const { return layout.width() - layout.marginLeft - layout.marginRight; }

  ReportPage& page() { return doc.pages.back(); }

  [[noreturn]] void fail(const std::string& element, const std::string& cause) const {
    throw ELayoutError(layout.name, element, cause);
  }

  std::string fieldValue(const Scope& scope, const std::string& name) const {
    for (auto it = scope.rbegin(); it != scope.rend(); ++it)
      if (*it)
        if (const std::string* v = (*it)->field(name)) return *v;
    auto dot = name.find('.');
    if (dot != std::string::npos) {
      if (const ReportDataset* ds = data.dataset(name.substr(0, dot)))
        if (!ds->records.empty())
          if (const std::string* v = ds->records.front().field(name.substr(dot + 1))) return *v;
    }
    return {};
  }

  std::string resolve(const std::string& tpl, const Scope& scope, const std::string& where) const {
    std::string out;
    for (size_t i = 0; i < tpl.size(); ++i) {
      char c = tpl[i];
      if (c == '{' && i + 1 < tpl.size() && tpl[i + 1] == '{') { out += '{'; ++i; continue; }
      if (c == '}' && i + 1 < tpl.size() && tpl[i + 1] == '}') { out += '}'; ++i; continue; }
      if (c != '{') { out += c; continue; }
      auto close = tpl.find('}', i);
      if (close == std::string::npos) fail(where, "\"{\" sem \"}\" em \"" + tpl + "\"");
      std::string expr = tpl.substr(i + 1, close - i - 1);
      i = close;
      std::string mask;
      auto colon = expr.find(':');
      if (colon != std::string::npos) { mask = expr.substr(colon + 1); expr = expr.substr(0, colon); }
      std::string v;
      if (expr == "#page") v = std::to_string(pageInGroup);
      else if (expr == "#pages") v = kPagesToken;
      else if (!expr.empty() && expr[0] == '$') v = params.value(expr.substr(1));
      else v = fieldValue(scope, expr);
      if (!mask.empty()) {
        std::string m;
        if (!applyMask(mask, v, m)) fail(where, "máscara desconhecida \"" + mask + "\"");
        v = m;
      }
      out += v;
    }
    return out;
  }

  bool test(const Condition& c, const Scope& scope) const {
    bool r = true;
    switch (c.kind) {
      case Condition::Kind::Always: r = true; break;
      case Condition::Kind::All:
        r = std::all_of(c.parts.begin(), c.parts.end(), [&](const Condition& p) { return test(p, scope); });
        break;
      case Condition::Kind::Any:
        r = std::any_of(c.parts.begin(), c.parts.end(), [&](const Condition& p) { return test(p, scope); });
        break;
      case Condition::Kind::Field:
      case Condition::Kind::Param: {
        std::string v = c.kind == Condition::Kind::Field ? fieldValue(scope, c.name) : params.value(c.name);
        if (c.in) r = std::find(c.in->begin(), c.in->end(), trimmed(v)) != c.in->end();
        if (c.empty) r = r && (trimmed(v).empty() == *c.empty);
        break;
      }
    }
    return c.negate ? !r : r;
  }

  std::string lookupValue(const std::string& param, const std::string& key, const std::string& where) {
    const bool named = param.rfind("file:", 0) == 0;
    std::string file = named ? ctx.file(param.substr(5)) : params.value(param);
    if (file.empty()) return {};
    if (named) {
      // A table the program names but that is not there shows nothing.
      std::error_code ec;
      if (!fs::is_regular_file(fb::resolveNoCase(fb::toPosixPath(file)), ec)) return {};
    }
    auto& table = lookupCache[file];
    if (table.empty()) {
      std::ifstream in(fb::resolveNoCase(fb::toPosixPath(file)));
      if (!in) fail(where, "arquivo de consulta \"" + file + "\" não encontrado");
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto eq = line.find('=');
        if (eq != std::string::npos) table.emplace(trimmed(line.substr(0, eq)), line.substr(eq + 1));
      }
      table.emplace("\x01", "");  // marks the file as read
    }
    auto it = table.find(trimmed(key));
    return it == table.end() ? std::string() : it->second;
  }

  // --- Text fitting ---

  std::vector<std::string> wrapLines(const std::string& text, const FontSpec& f, double width, bool wrap) const {
    std::vector<std::string> out;
    std::string para;
    // One paragraph per line of the text; a last line break opens none.
    for (size_t start = 0; start < text.size();) {
      const size_t nl = text.find('\n', start);
      const size_t end = nl == std::string::npos ? text.size() : nl;
      para.assign(text, start, end - start);
      start = end + 1;
      if (!para.empty() && para.back() == '\r') para.pop_back();
      if (!wrap || textWidth(f, para) <= width) { out.push_back(para); continue; }
      std::string line;
      size_t i = 0;
      while (i < para.size()) {
        size_t sp = para.find(' ', i);
        std::string word = para.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
        i = sp == std::string::npos ? para.size() : sp + 1;
        std::string candidate = line.empty() ? word : line + " " + word;
        if (textWidth(f, candidate) <= width) { line = candidate; continue; }
        if (!line.empty()) out.push_back(line);
        line.clear();
        // A word wider than the line is broken between characters.
        while (textWidth(f, word) > width && word.size() > 1) {
          QString w = QString::fromStdString(word);
          int n = w.size();
          while (n > 1 && textWidth(f, w.left(n).toStdString()) > width) --n;
          out.push_back(w.left(n).toStdString());
          word = w.mid(n).toStdString();
        }
        line = word;
      }
      out.push_back(line);
    }
    if (out.empty()) out.push_back({});
    return out;
  }

  struct Fitted {
    FontSpec font;
    std::vector<std::string> lines;
    double height = 0;
  };

  Fitted fit(const Element& el, const std::string& text, double width, double height, bool allowShrink) const {
    Fitted r;
    r.font = {layout.fontFamily, el.fontSize > 0 ? el.fontSize : layout.fontSize, el.bold, el.italic};
    double minSize = el.minFontSize > 0 ? el.minFontSize : layout.minFontSize;
    for (;;) {
      r.lines = wrapLines(text, r.font, width, el.wrap);
      double lh = lineHeightMm(r.font);
      r.height = lh * r.lines.size();
      double widest = 0;
      for (const auto& l : r.lines) widest = std::max(widest, textWidth(r.font, l));
      bool fits = r.height <= height + 1e-6 && widest <= width + 1e-6;
      if (fits || !allowShrink) break;
      if (r.font.size - 0.5 < minSize - 1e-9) {
        // Cut: the lines that fit, each cut to the width.
        size_t n = std::max<size_t>(1, static_cast<size_t>(std::floor((height + 1e-6) / lh)));
        if (r.lines.size() > n) r.lines.resize(n);
        for (auto& l : r.lines) {
          QString q = QString::fromStdString(l);
          while (!q.isEmpty() && textWidth(r.font, q.toStdString()) > width + 1e-6) q.chop(1);
          l = q.toStdString();
        }
        r.height = lh * r.lines.size();
        break;
      }
      r.font.size -= 0.5;
    }
    return r;
  }

  static constexpr double kPad = 0.6;
  static constexpr double kTitleSize = 5.0;

  double titleHeight(const Element& el) const {
    if (el.title.empty()) return 0;
    return lineHeightMm({layout.fontFamily, kTitleSize, false, false}) + 0.2;
  }

  // The height an element needs to show all its text at its own size (growing bands).
  double neededHeight(const Element& el, const Scope& scope, const std::string& where) {
    if (el.type != Element::Type::Text || !el.grow || !test(el.when, scope)) return 0;
    std::string text = elementText(el, scope, where);
    Fitted f = fit(el, text, std::max(0.1, el.w - 2 * kPad), 1e9, false);
    return el.y + titleHeight(el) + f.height + 0.4;
  }

  std::string elementText(const Element& el, const Scope& scope, const std::string& where) {
    std::string text = resolve(el.text, scope, where);
    // Lines left empty at the end by absent fields take no room.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (!el.lookup.empty()) {
      text = lookupValue(el.lookup, text, where);
      if (text.empty() && !el.lookupDefault.empty()) text = resolve(el.lookupDefault, scope, where);
    }
    if (!el.mask.empty()) {
      std::string m;
      if (!applyMask(el.mask, text, m)) fail(where, "máscara desconhecida \"" + el.mask + "\"");
      text = m;
    }
    return text;
  }

  double bandHeight(const Band& band, const Scope& scope) {
    double h = band.height;
    for (size_t i = 0; i < band.elements.size(); ++i)
      h = std::max(h, neededHeight(band.elements[i], scope, "bands/" + band.id + "/elements/" + std::to_string(i)));
    return h;
  }

  void addText(double x, double y, const std::string& s, const FontSpec& f, unsigned color, double angle = 0) {
    Primitive p;
    p.kind = Primitive::Kind::Text;
    p.x = x; p.y = y; p.text = s; p.font = f; p.color = color; p.angle = angle;
    page().items.push_back(std::move(p));
  }
  void addRect(double x, double y, double w, double h, double lw, unsigned color, unsigned fill) {
    Primitive p;
    p.kind = Primitive::Kind::Rect;
    p.x = x; p.y = y; p.w = w; p.h = h; p.lineWidth = lw; p.color = color; p.fill = fill;
    page().items.push_back(std::move(p));
  }

  // `given`: the text to print in place of the element's own (a part of a split text).
  void placeText(const Element& el, double ox, double oy, double bandH, const Scope& scope, const std::string& where,
                 const std::string* given = nullptr) {
    std::string text = given ? *given : elementText(el, scope, where);
    unsigned color = parseColor(el.color, 0);
    double x = ox + el.x, y = oy + el.y, w = el.w, h = el.h;
    if (el.grow) h = std::max(h, bandH - el.y);
    if (!el.fill.empty()) addRect(x, y, w, h, 0, 0xFFFFFFFF, parseColor(el.fill, 0xFFFFFF));
    if (el.border) addRect(x, y, w, h, el.lineWidth, 0, 0xFFFFFFFF);
    // A text turned a quarter reads from bottom to top: it is laid out in a frame whose width is
    // the element's height, then each line is turned about the element's bottom-left corner.
    const bool turned = el.angle == 90;
    const double fw = turned ? h : w, fh = turned ? w : h;
    auto put = [&](double lx, double ly, const std::string& line, const FontSpec& font) {
      if (turned) addText(x + ly, y + h - lx, line, font, color, 90);
      else addText(x + lx, y + ly, line, font, color);
    };
    double th = titleHeight(el);
    if (th > 0) {
      FontSpec tf{layout.fontFamily, kTitleSize, false, false};
      put(kPad, 0.2 + ascentMm(tf), el.title, tf);
    }
    if (text.empty()) return;
    double innerW = std::max(0.1, fw - 2 * kPad);
    double innerH = std::max(0.1, fh - th - (el.border ? 0.3 : 0));
    Fitted f;
    if (!el.overflow.empty()) {
      // Never shrunk nor cut: what does not fit goes, from the first line that does not, to the
      // overflow band, which wraps it again in its own width.
      f.font = {layout.fontFamily, el.fontSize > 0 ? el.fontSize : layout.fontSize, el.bold, el.italic};
      const double lh = lineHeightMm(f.font);
      const size_t room = static_cast<size_t>(std::max(0.0, std::floor((innerH + 1e-6) / lh)));
      std::string rest;
      bool over = false;
      for (auto para : fb::split(fb::replaceAll(text, "\r", ""), '\n')) {
        if (over) {
          rest += "\n" + para;
          continue;
        }
        const auto lines = wrapLines(para, f.font, innerW, true);
        for (size_t i = 0; i < lines.size(); ++i) {
          if (f.lines.size() < room) {
            f.lines.push_back(lines[i]);
            continue;
          }
          over = true;
          rest = fb::join(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end()), " ");
          break;
        }
      }
      f.height = lh * f.lines.size();
      while (over && !rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) rest.pop_back();
      if (over && !rest.empty() && !overflows.count(el.overflow)) overflows[el.overflow] = {pageInGroup, rest};
    } else {
      f = fit(el, text, innerW, innerH, true);
    }
    double lh = lineHeightMm(f.font);
    double top = th + (el.border ? 0.15 : 0);
    if (el.valign == "middle") top += (innerH - f.height) / 2;
    else if (el.valign == "bottom") top += innerH - f.height;
    double asc = ascentMm(f.font);
    for (size_t i = 0; i < f.lines.size(); ++i) {
      const std::string& line = f.lines[i];
      double lx = kPad;
      if (el.align != "left") {
        double tw = textWidth(f.font, line.find(kPagesToken) == std::string::npos ? line : fb::replaceAll(line, kPagesToken, "999"));
        lx = el.align == "center" ? (fw - tw) / 2 : fw - kPad - tw;
      }
      put(lx, top + i * lh + asc, line, f.font);
    }
  }

  // Lines an element's box could not hold, by the band that prints them, with the page of the
  // document they came from.
  struct Overflow {
    int page = 0;
    std::string text;
  };
  std::map<std::string, Overflow> overflows;

  // A stamp's lines and the width and height of their block, turned, at the element's own size.
  struct StampBlock {
    std::vector<std::string> lines;
    FontSpec font;
    double w = 0, h = 0;
  };
  StampBlock stampBlock(const Element& el, const std::string& text) const {
    StampBlock b;
    for (auto& l : fb::split(fb::replaceAll(text, "\r", ""), '\n')) b.lines.push_back(trimmed(l));
    b.font = {layout.fontFamily, el.fontSize > 0 ? el.fontSize : 40, true, false};
    double tw = 0;
    for (const auto& l : b.lines) tw = std::max(tw, textWidth(b.font, l));
    const double th = lineHeightMm(b.font) * b.lines.size(), rad = el.angle * M_PI / 180.0;
    b.w = std::abs(tw * std::cos(rad)) + std::abs(th * std::sin(rad));
    b.h = std::abs(tw * std::sin(rad)) + std::abs(th * std::cos(rad));
    return b;
  }

  void placeStamp(const Element& el, double ox, double oy, const Scope& scope, const std::string& where) {
    std::string text = elementText(el, scope, where);
    if (text.empty()) return;
    StampBlock block = stampBlock(el, text);
    const std::vector<std::string>& lines = block.lines;
    FontSpec f = block.font;
    double rad = el.angle * M_PI / 180.0;
    // The largest size (up to the element's) that keeps the rotated block inside the rectangle.
    const double scale = std::min({1.0, block.w > 0 ? el.w / block.w : 1.0, block.h > 0 ? el.h / block.h : 1.0});
    f.size *= scale;
    const double lh = lineHeightMm(f), asc = ascentMm(f), th = lh * lines.size();
    double cx = ox + el.x + el.w / 2, cy = oy + el.y + el.h / 2;
    unsigned color = parseColor(el.color, 0xC00000);
    for (size_t i = 0; i < lines.size(); ++i) {
      // Baseline start of each line, centred, in the rotated frame around (cx, cy).
      double dx = -textWidth(f, lines[i]) / 2, dy = -th / 2 + i * lh + asc;
      double bx = cx + dx * std::cos(rad) + dy * std::sin(rad);
      double by = cy - dx * std::sin(rad) + dy * std::cos(rad);
      addText(bx, by, lines[i], f, color, el.angle);
      page().items.back().mark = true;
    }
  }

  // Stamps that wait for their page to be laid out: each goes where nothing printed lies (see
  // placeFreeStamps).
  struct FreeStamp {
    const Element* el;
    Scope scope;
    std::string where;
  };
  std::vector<FreeStamp> freeStamps;
  double freeTop = 0, freeBottom = 0;  // the body of the page they wait for

  struct Box {
    double x0, x1, y0, y1;
  };
  // The boxes an item occupies: a text's letters, a picture, a bar code, a line, the four sides of
  // a frame; stamps' texts occupy nothing.
  static void occupied(const Primitive& it, std::vector<Box>& out) {
    switch (it.kind) {
      case Primitive::Kind::Text: {
        if (it.mark || it.text.empty()) return;
        const double w = textWidth(it.font, it.text), up = ascentMm(it.font), down = lineHeightMm(it.font) - up;
        const double rad = it.angle * M_PI / 180.0, c = std::cos(rad), s = std::sin(rad);
        Box b{it.x, it.x, it.y, it.y};
        for (const auto& [dx, dy] : {std::pair{0.0, -up}, {w, -up}, {w, down}, {0.0, down}}) {
          const double px = it.x + dx * c + dy * s, py = it.y - dx * s + dy * c;
          b = {std::min(b.x0, px), std::max(b.x1, px), std::min(b.y0, py), std::max(b.y1, py)};
        }
        out.push_back(b);
        return;
      }
      case Primitive::Kind::Image:
      case Primitive::Kind::Bars: out.push_back({it.x, it.x + it.w, it.y, it.y + it.h}); return;
      case Primitive::Kind::Line: {
        const double h = it.lineWidth / 2;
        out.push_back({std::min(it.x, it.x + it.w) - h, std::max(it.x, it.x + it.w) + h, std::min(it.y, it.y + it.h) - h,
                       std::max(it.y, it.y + it.h) + h});
        return;
      }
      case Primitive::Kind::Rect: {
        if (it.lineWidth <= 0) return;
        const double h = it.lineWidth / 2;
        out.push_back({it.x - h, it.x + it.w + h, it.y - h, it.y + h});
        out.push_back({it.x - h, it.x + it.w + h, it.y + it.h - h, it.y + it.h + h});
        out.push_back({it.x - h, it.x + h, it.y - h, it.y + it.h + h});
        out.push_back({it.x + it.w - h, it.x + it.w + h, it.y - h, it.y + it.h + h});
        return;
      }
    }
  }

  // The waiting stamps of the page just laid out: each where nothing printed lies, in the free
  // rectangle of the body, within the stamp's own columns, that lets it print largest (never larger
  // than its own rectangle), centred there. Where no free rectangle holds it at a third of its size,
  // the stamp is drawn at its own rectangle under everything else on the page, so that what it
  // crosses still reads over it.
  void placeFreeStamps() {
    if (freeStamps.empty() || doc.pages.empty()) return;
    std::vector<FreeStamp> waiting;
    waiting.swap(freeStamps);
    for (const FreeStamp& f : waiting) {
      const Element& el = *f.el;
      const std::string text = elementText(el, f.scope, f.where);
      if (text.empty()) continue;
      const StampBlock block = stampBlock(el, text);
      const double x0 = left() + el.x, x1 = x0 + el.w, pad = 1;
      std::vector<Box> all, used;
      for (const auto& it : page().items) occupied(it, all);
      for (const Box& o : all)
        if (o.x1 > x0 && o.x0 < x1 && o.y1 > freeTop && o.y0 < freeBottom) used.push_back(o);
      // Sorted once from top to bottom, so that the boxes each pair of edges keeps come in order
      // without sorting them again for every pair.
      std::sort(used.begin(), used.end(),
                [](const Box& a, const Box& b) { return a.y0 != b.y0 ? a.y0 < b.y0 : a.y1 < b.y1; });
      // Candidate edges: the stamp's own and those of what lies in its columns, to the millimetre.
      std::vector<double> lefts{x0}, rights{x1};
      for (const Box& o : used) {
        if (o.x1 > x0 && o.x1 < x1) lefts.push_back(std::ceil(o.x1));
        if (o.x0 > x0 && o.x0 < x1) rights.push_back(std::floor(o.x0));
      }
      for (auto* v : {&lefts, &rights}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
      }
      // The largest size; between equal sizes, the largest free rectangle.
      double best = 0, area = 0;
      Box at{};
      std::vector<const Box*> right;  // what lies right of a left edge, top to bottom
      for (double l : lefts) {
        right.clear();
        for (const Box& o : used)
          if (o.x1 > l) right.push_back(&o);
        for (double r : rights) {
          if (r - l - 2 * pad <= 0 || (r - l - 2 * pad) / block.w < best - 1e-9) continue;
          double from = freeTop;
          auto gap = [&](double to) {
            const double s = std::min({1.0, (r - l - 2 * pad) / block.w, (to - from - 2 * pad) / block.h});
            const double a = (r - l) * (to - from);
            if (s > best + 1e-9 || (s > best - 1e-9 && a > area)) best = s, area = a, at = {l, r, from, to};
          };
          for (const Box* o : right) {
            if (o->x0 >= r) continue;
            if (o->y0 > from) gap(o->y0);
            from = std::max(from, o->y1);
          }
          if (freeBottom > from) gap(freeBottom);
        }
      }
      if (best >= 1.0 / 3) {
        Element e = el;
        e.w = std::min(el.w, at.x1 - at.x0 - 2 * pad);
        e.h = std::min(el.h, at.y1 - at.y0 - 2 * pad);
        e.x = (at.x0 + at.x1) / 2 - e.w / 2 - left();
        e.y = (at.y0 + at.y1) / 2 - e.h / 2;
        placeStamp(e, left(), 0, f.scope, f.where);
        continue;
      }
      const size_t before = page().items.size();
      placeStamp(el, left(), layout.marginTop, f.scope, f.where);
      std::rotate(page().items.begin(), page().items.begin() + static_cast<std::ptrdiff_t>(before), page().items.end());
    }
  }


  void placeImage(const Element& el, double ox, double oy, const Scope& scope, const std::string& where) {
    fs::path file;
    if (el.source == "logo") {
      if (ctx.logoFile.empty()) return;
      file = fb::resolveNoCase(fb::toPosixPath(ctx.logoFile));
    } else if (el.source.rfind("file:", 0) == 0) {
      std::string named = ctx.file(el.source.substr(5));
      if (named.empty()) return;
      file = fb::resolveNoCase(fb::toPosixPath(named));
    } else {
      std::string name = trimmed(fieldValue(scope, el.source.substr(6)));
      if (name.empty()) return;
      // Only a plain file name inside the layout's images folder.
      if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." || name == "..") return;
      if (layout.file.empty()) return;
      file = fb::resolveNoCase(layout.file.parent_path() / layout.imagesFolder / name);
    }
    (void)where;
    auto img = std::make_shared<QImage>();
    if (!img->load(QString::fromStdString(file.string())) || img->isNull()) return;
    // Kept in proportion, centred in the rectangle.
    double iw = img->width(), ih = img->height();
    double s = std::min(el.w / iw, el.h / ih);
    Primitive p;
    p.kind = Primitive::Kind::Image;
    p.w = iw * s; p.h = ih * s;
    p.x = ox + el.x + (el.w - p.w) / 2;
    p.y = oy + el.y + (el.h - p.h) / 2;
    p.image = std::move(img);
    page().items.push_back(std::move(p));
  }

  void placeCode(const Element& el, double ox, double oy, const Scope& scope, const std::string& where) {
    std::string text = elementText(el, scope, where);
    if (text.empty()) return;
    bool qr = el.type == Element::Type::QrCode;
    zint_symbol* sym = ZBarcode_Create();
    sym->symbology = qr ? BARCODE_QRCODE : BARCODE_CODE128;
    sym->show_hrt = 0;
    sym->input_mode = UNICODE_MODE;
    if (qr) sym->option_1 = 2;  // error correction M
    int rc = ZBarcode_Encode_and_Buffer_Vector(sym, reinterpret_cast<const unsigned char*>(text.data()),
                                               static_cast<int>(text.size()), 0);
    if (rc >= ZINT_ERROR || !sym->vector) {
      std::string why = sym->errtxt;
      ZBarcode_Delete(sym);
      fail(where, "código de barras não gerado: " + why);
    }
    double vw = sym->vector->width, vh = sym->vector->height;
    double sx = el.w / vw, sy = el.h / vh, x0 = ox + el.x, y0 = oy + el.y;
    if (qr) {
      double s = std::min(sx, sy);
      sx = sy = s;
      x0 += (el.w - vw * s) / 2;
      y0 += (el.h - vh * s) / 2;
    }
    auto bars = std::make_shared<std::vector<double>>();
    for (auto* r = sym->vector->rectangles; r; r = r->next) {
      if (r->colour != -1 && r->colour != 7) continue;  // white spaces are not drawn
      bars->insert(bars->end(), {x0 + r->x * sx, y0 + r->y * sy, r->width * sx, r->height * sy});
    }
    ZBarcode_Delete(sym);
    Primitive p;
    p.kind = Primitive::Kind::Bars;
    p.x = ox + el.x; p.y = oy + el.y; p.w = el.w; p.h = el.h;
    p.bars = std::move(bars);
    page().items.push_back(std::move(p));
  }

  // `part`: element index and the text it prints instead of its own (a split band's part).
  // `dx`: how far right of the body's left edge the band's elements start (a column).
  void placeBand(const Band& band, double top, double h, const Scope& scope,
                 const std::pair<size_t, std::string>* part = nullptr, double dx = 0) {
    double ox = left() + dx;
    for (size_t i = 0; i < band.elements.size(); ++i) {
      const Element& el = band.elements[i];
      std::string where = "bands/" + (band.id.empty() ? std::string("?") : band.id) + "/elements/" +
                          (el.id.empty() ? std::to_string(i) : el.id);
      if (!test(el.when, scope)) continue;
      switch (el.type) {
        case Element::Type::Text:
          placeText(el, ox, top, h, scope, where, part && part->first == i ? &part->second : nullptr);
          break;
        case Element::Type::Stamp:
          if (el.free && band.kind == Band::Kind::Overlay) freeStamps.push_back({&el, scope, where});
          else placeStamp(el, ox, top, scope, where);
          break;
        case Element::Type::Image: placeImage(el, ox, top, scope, where); break;
        case Element::Type::Code128:
        case Element::Type::QrCode: placeCode(el, ox, top, scope, where); break;
        case Element::Type::Line: {
          Primitive p;
          p.kind = Primitive::Kind::Line;
          p.x = ox + el.x; p.y = top + el.y; p.w = el.w; p.h = el.h;
          p.lineWidth = el.lineWidth; p.color = parseColor(el.color, 0);
          page().items.push_back(std::move(p));
          break;
        }
        case Element::Type::Rect:
          addRect(ox + el.x, top + el.y, el.w, el.h, el.border ? el.lineWidth : 0, parseColor(el.color, 0),
                  el.fill.empty() ? 0xFFFFFFFF : parseColor(el.fill, 0xFFFFFF));
          break;
      }
    }
  }

  bool bandOnPage(const Band& b, bool first) const {
    return b.pages == Band::Pages::All || (b.pages == Band::Pages::First) == first;
  }

  void newPage() {
    placeFreeStamps();
    doc.pages.emplace_back();
    ++pageInGroup;
    bool first = pageInGroup == 1;
    double top = layout.marginTop;
    double bottom = layout.height() - layout.marginBottom;
    for (const auto& b : layout.bands) {
      if (b.kind != Band::Kind::Header || !bandOnPage(b, first) || !test(b.when, masterScope)) continue;
      double h = bandHeight(b, masterScope);
      placeBand(b, top, h, masterScope);
      top += h;
    }
    for (auto it = layout.bands.rbegin(); it != layout.bands.rend(); ++it) {
      const Band& b = *it;
      if (b.kind != Band::Kind::Footer || !bandOnPage(b, first) || !test(b.when, masterScope)) continue;
      double h = bandHeight(b, masterScope);
      bottom -= h;
      placeBand(b, bottom, h, masterScope);
    }
    for (const auto& b : layout.bands)
      if (b.kind == Band::Kind::Overlay && bandOnPage(b, first) && test(b.when, masterScope))
        placeBand(b, layout.marginTop, b.height, masterScope);
    bodyTop = cursor = top;
    bodyBottom = std::max(bottom, top);
    freeTop = bodyTop, freeBottom = bodyBottom;
    for (auto& [band, scope] : openDetails) {
      if (!band->columnHeader) continue;
      double hh = bandHeight(*band->columnHeader, scope);
      placeBand(*band->columnHeader, cursor, hh, scope);
      cursor += hh;
    }
    reopenFrames();
  }

  // Rows of a dataset path below the scope: each row with its chain of records.
  void collectRows(const Band& band, const Scope& scope, std::vector<Scope>& rows) const {
    std::vector<std::string> parts;
    for (const auto& p : fb::split(band.dataset, '/'))
      if (!p.empty()) parts.push_back(p);
    if (parts.empty()) return;
    std::vector<Scope> level;
    // The first name: a detail of a record in scope (innermost first), else a top dataset. A
    // path that starts with the master dataset's own name starts from the master record.
    const ReportDataset* start = nullptr;
    Scope base = scope;
    for (auto it = scope.rbegin(); it != scope.rend() && !start; ++it)
      if (*it) start = (*it)->detail(parts[0]);
    if (!start) {
      const ReportDataset* top = data.dataset(parts[0]);
      if (top && !masterScope.empty() && masterScope.back() && parts.size() > 1 &&
          (ieq(layout.master, top->name) || (layout.master.empty() && !data.datasets().empty() && &data.datasets().front() == top))) {
        // "Dados/DadosItens" from the record of "Dados" being printed.
        level.push_back(masterScope);
        parts.erase(parts.begin());
      } else if (top) {
        for (const auto& r : top->records) {
          Scope s = base;
          s.push_back(&r);
          level.push_back(std::move(s));
        }
        parts.erase(parts.begin());
      } else {
        return;  // absent dataset: nothing to print
      }
    } else {
      for (const auto& r : start->records) {
        Scope s = base;
        s.push_back(&r);
        level.push_back(std::move(s));
      }
      parts.erase(parts.begin());
    }
    for (const auto& name : parts) {
      std::vector<Scope> next;
      for (const auto& s : level)
        if (const ReportDataset* d = s.back()->detail(name))
          for (const auto& r : d->records) {
            Scope n = s;
            n.push_back(&r);
            next.push_back(std::move(n));
          }
      level = std::move(next);
    }
    rows = std::move(level);
  }


  void flowDetail(const Band& band, const Scope& scope) {
    std::vector<Scope> rows;
    collectRows(band, scope, rows);
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const Scope& s) { return (!band.printEmpty && s.back()->empty()) || !test(band.when, s); }),
               rows.end());
    if (rows.empty()) return;
    double hh = band.columnHeader ? bandHeight(*band.columnHeader, scope) : 0;
    // The header goes with the first row: both move to a new page when they do not fit.
    if (cursor + hh + bandHeight(band, rows.front()) > bodyBottom + 1e-6 && cursor > bodyTop + 1e-6) {
      closeFrames();
      newPage();
    }
    if (band.columnHeader) {
      placeBand(*band.columnHeader, cursor, hh, scope);
      cursor += hh;
    }
    openDetails.emplace_back(&band, scope);
    frameTops.push_back(cursor - hh);
    // Rows side by side, `columns` of them across, left to right, a line of them at a time: a line
    // is as tall as its tallest row and moves to the next page whole. A row taller than the whole
    // body is cut at the body's bottom.
    const size_t across = static_cast<size_t>(band.columns);
    const double colWidth = bodyWidth() / band.columns;
    for (size_t first = 0; first < rows.size(); first += across) {
      const size_t last = std::min(rows.size(), first + across);
      double h = 0;
      for (size_t i = first; i < last; ++i) h = std::max(h, bandHeight(band, rows[i]));
      if (cursor + h > bodyBottom + 1e-6 && cursor > bodyTop + 1e-6) {
        closeFrames();
        newPage();
      }
      for (size_t i = first; i < last; ++i)
        placeBand(band, cursor, std::min(h, bodyBottom - cursor), rows[i], nullptr, colWidth * static_cast<double>(i - first));
      cursor = std::min(cursor + h, bodyBottom);
      // Only a band of one column has children.
      for (size_t i = first; i < last; ++i)
        for (const auto& child : band.children) flowBand(child, rows[i]);
    }
    openDetails.pop_back();
    double frameTop = frameTops.back();
    frameTops.pop_back();
    if (band.frame) {
      addRect(left(), frameTop, bodyWidth(), bodyBottom - frameTop, 0.2, 0, 0xFFFFFFFF);
      cursor = bodyBottom;
    }
  }

  // Before a page break: the frames of the open detail bands close at the body's bottom, and
  // reopen at the top of the next body.
  std::vector<double> frameTops;
  void closeFrames() {
    for (size_t i = 0; i < openDetails.size(); ++i)
      if (openDetails[i].first->frame) addRect(left(), frameTops[i], bodyWidth(), bodyBottom - frameTops[i], 0.2, 0, 0xFFFFFFFF);
  }
  void reopenFrames() {
    double y = bodyTop;
    for (size_t i = 0; i < openDetails.size(); ++i) {
      frameTops[i] = y;
      if (openDetails[i].first->columnHeader) y += bandHeight(*openDetails[i].first->columnHeader, openDetails[i].second);
    }
  }

  void flowBand(const Band& band, const Scope& scope) {
    if (band.kind == Band::Kind::Detail) {
      flowDetail(band, scope);
      return;
    }
    if (!test(band.when, scope)) return;
    if (band.pages == Band::Pages::First && pageInGroup != 1) return;
    if (band.pages == Band::Pages::Continuation && pageInGroup == 1) return;
    double h = bandHeight(band, scope);
    if (band.split && cursor + h > bodyBottom + 1e-6 && flowSplit(band, scope)) return;
    if (cursor + h > bodyBottom + 1e-6 && cursor > bodyTop + 1e-6) {
      closeFrames();
      newPage();
    }
    placeBand(band, cursor, std::min(h, bodyBottom - cursor), scope);
    cursor = std::min(cursor + h, bodyBottom);
  }

  // A split band whose growing text does not fit: the lines that fit in the rest of the body
  // print here, the others continue in the same band at the top of the next body, page after
  // page, each line once and in order. False when the band has no growing text to split.
  // `given`: the text the band's first growing text prints in place of its own (an overflow).
  bool flowSplit(const Band& band, const Scope& scope, const std::string* given = nullptr) {
    size_t g = band.elements.size();
    double tallest = 0;
    for (size_t i = 0; i < band.elements.size(); ++i) {
      if (given) {
        if (band.elements[i].type == Element::Type::Text && band.elements[i].grow) { g = i; break; }
        continue;
      }
      double need = neededHeight(band.elements[i], scope, "bands/" + band.id + "/elements/" + std::to_string(i));
      if (need > tallest) { tallest = need; g = i; }
    }
    if (g == band.elements.size()) return false;
    const Element& el = band.elements[g];
    const std::string where = "bands/" + band.id + "/elements/" + (el.id.empty() ? std::to_string(g) : el.id);
    Fitted f = fit(el, given ? *given : elementText(el, scope, where), std::max(0.1, el.w - 2 * kPad), 1e9, false);
    const double lh = lineHeightMm(f.font);
    // Room the element's frame and title take around its lines.
    const double extra = el.y + titleHeight(el) + (el.border ? 0.3 : 0) + 0.4;
    std::vector<std::string> rest = std::move(f.lines);
    for (;;) {
      double avail = bodyBottom - cursor;
      size_t n = avail > extra ? static_cast<size_t>(std::floor((avail - extra + 1e-6) / lh)) : 0;
      if (n == 0 && cursor > bodyTop + 1e-6) {
        closeFrames();
        newPage();
        continue;
      }
      n = std::max<size_t>(n, 1);  // a body too small for one line still moves on
      if (n >= rest.size()) {
        std::pair<size_t, std::string> part{g, fb::join(rest, "\n")};
        double h = std::max(band.height, extra + lh * rest.size());
        placeBand(band, cursor, std::min(h, bodyBottom - cursor), scope, &part);
        cursor = std::min(cursor + h, bodyBottom);
        return true;
      }
      std::vector<std::string> now(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
      rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
      std::pair<size_t, std::string> part{g, fb::join(now, "\n")};
      placeBand(band, cursor, avail, scope, &part);
      cursor = bodyBottom;
      closeFrames();
      newPage();
    }
  }

  void group(const ReportRecord* master) {
    masterScope.clear();
    masterScope.push_back(master);
    groupFirstPage = doc.pages.size();
    pageInGroup = 0;
    overflows.clear();
    newPage();
    auto isOverflowBand = [&](const Band& b) {
      return std::find(layout.overflowBands.begin(), layout.overflowBands.end(), b.id) != layout.overflowBands.end();
    };
    for (const auto& band : layout.bands)
      if ((band.kind == Band::Kind::Body || band.kind == Band::Kind::Detail) && !isOverflowBand(band))
        flowBand(band, masterScope);
    // What the boxes could not hold continues after the body, on a page after the one it came
    // from.
    for (const auto& band : layout.bands) {
      auto it = overflows.find(band.id);
      if (!isOverflowBand(band) || it == overflows.end()) continue;
      const Overflow rest = it->second;
      if (pageInGroup == rest.page) {
        closeFrames();
        newPage();
      }
      flowSplit(band, masterScope, &rest.text);
    }
    placeFreeStamps();
    std::string total = std::to_string(pageInGroup);
    for (size_t p = groupFirstPage; p < doc.pages.size(); ++p)
      for (auto& item : doc.pages[p].items)
        if (item.kind == Primitive::Kind::Text && item.text.find(kPagesToken) != std::string::npos)
          item.text = fb::replaceAll(item.text, kPagesToken, total);
  }

  void run() {
    doc.width = layout.width();
    doc.height = layout.height();
    doc.title = layout.title;
    doc.author = layout.author;
    const ReportDataset* master = nullptr;
    if (!layout.master.empty()) master = data.dataset(layout.master);
    else if (!data.datasets().empty()) master = &data.datasets().front();
    std::vector<const ReportRecord*> records;
    if (master)
      for (const auto& r : master->records)
        if (!r.empty()) records.push_back(&r);
    if (records.empty()) records.push_back(master && !master->records.empty() ? &master->records.front() : nullptr);
    for (const ReportRecord* r : records) group(r);
  }
};

}  // namespace

std::string RenderContext::file(const std::string& name) const {
  for (const auto& [n, f] : files)
    if (ieq(n, name)) return f;
  return {};
}

ReportDocument layoutReport(const Layout& layout, const ReportData& data, const ReportParams& params,
                            const RenderContext& context) {
  registerFonts();
  Layouter l(layout, data, params, context);
  l.run();
  return std::move(l.doc);
}

// --- Painting ---------------------------------------------------------------------------------------

namespace {

QColor qcolor(unsigned c) { return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }

// The texts a PDF draws three times or more (labels, units, rates and codes repeated on every page
// and row), each shaped once per font. Such a text is drawn afterwards from its glyphs, which the
// PDF writer places exactly where it places those of a text it shapes itself (the same font
// engine, glyphs and advances). Shaping for later use costs about as much as drawing a text twice,
// so a text drawn fewer times is drawn as a text.
class ShapedTexts {
 public:
  explicit ShapedTexts(const ReportDocument& doc) {
    for (const auto& page : doc.pages)
      for (const auto& it : page.items)
        if (it.kind == Primitive::Kind::Text && !it.text.empty()) ++texts_[key(it.font, it.text)].uses;
  }

  // The glyph runs of `text` in the painter's current font (that of `f`), their baseline at
  // y = 0; nullptr for a text drawn as a text.
  const QList<QGlyphRun>* runs(QPainter& p, const FontSpec& f, const std::string& text, const QString& s) {
    auto it = texts_.find(key(f, text));
    if (it == texts_.end() || it->second.uses < kShapeFrom) return nullptr;
    Text& t = it->second;
    if (!t.shaped) {
      t.shaped = true;
      t.runs = shape(p, s);
    }
    return t.runs ? &*t.runs : nullptr;
  }

 private:
  static constexpr int kShapeFrom = 3;

  struct Text {
    int uses = 0;
    bool shaped = false;
    std::optional<QList<QGlyphRun>> runs;  // none: control characters, whose layout differs
  };

  const std::string& key(const FontSpec& f, const std::string& text) {
    key_.clear();
    key_.append(f.family).push_back(f.bold ? 'B' : 'r');
    key_.push_back(f.italic ? 'I' : 'r');
    key_.append(reinterpret_cast<const char*>(&f.size), sizeof f.size);
    key_.push_back('\x1f');
    key_.append(text);
    return key_;
  }

  static std::optional<QList<QGlyphRun>> shape(QPainter& p, const QString& s) {
    for (QChar c : s)
      if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
        return std::nullopt;
    QTextLayout layout(s, p.font(), p.device());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(p.layoutDirection());
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    QList<QGlyphRun> runs = line.glyphRuns(0, static_cast<int>(s.size()));
    const qreal base = line.y() + line.ascent();
    for (QGlyphRun& run : runs) {
      QList<QPointF> at = run.positions();
      for (QPointF& q : at) q.ry() -= base;
      run.setPositions(at);
    }
    return runs;
  }

  std::string key_;
  std::unordered_map<std::string, Text> texts_;
};

// `shaped`: where the texts of a PDF keep their glyphs (nullptr: every text is shaped as drawn).
void paintPage(QPainter& p, const ReportPage& page, double pxPerMm, ShapedTexts* shaped = nullptr) {
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  // The painter's font and pen change only when a text needs others: setting them anew for each
  // text costs a font resolution every time.
  const FontSpec* lastFont = nullptr;
  bool textPen = false;
  unsigned lastColor = 0;
  for (const auto& it : page.items) {
    switch (it.kind) {
      case Primitive::Kind::Text: {
        if (!lastFont || lastFont->family != it.font.family || lastFont->size != it.font.size ||
            lastFont->bold != it.font.bold || lastFont->italic != it.font.italic) {
          p.setFont(makeFont(it.font, it.font.size));
          lastFont = &it.font;
        }
        if (!textPen || lastColor != it.color) {
          p.setPen(qcolor(it.color));
          textPen = true;
          lastColor = it.color;
        }
        if (it.text.empty()) break;
        QString s = QString::fromUtf8(it.text.data(), static_cast<int>(it.text.size()));
        const QList<QGlyphRun>* runs = shaped ? shaped->runs(p, it.font, it.text, s) : nullptr;
        auto draw = [&](QPointF at) {
          if (!runs) {
            p.drawText(at, s);
            return;
          }
          for (const QGlyphRun& run : *runs) p.drawGlyphRun(at, run);
        };
        if (it.angle != 0) {
          p.save();
          p.translate(it.x * pxPerMm, it.y * pxPerMm);
          p.rotate(-it.angle);
          draw(QPointF(0, 0));
          p.restore();
        } else {
          draw(QPointF(it.x * pxPerMm, it.y * pxPerMm));
        }
        break;
      }
      case Primitive::Kind::Line: {
        textPen = false;
        QPen pen(qcolor(it.color));
        pen.setWidthF(it.lineWidth * pxPerMm);
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        p.drawLine(QPointF(it.x * pxPerMm, it.y * pxPerMm), QPointF((it.x + it.w) * pxPerMm, (it.y + it.h) * pxPerMm));
        break;
      }
      case Primitive::Kind::Rect: {
        QRectF r(it.x * pxPerMm, it.y * pxPerMm, it.w * pxPerMm, it.h * pxPerMm);
        if (it.fill != 0xFFFFFFFF) p.fillRect(r, qcolor(it.fill));
        if (it.lineWidth > 0) {
          textPen = false;
          QPen pen(qcolor(it.color));
          pen.setWidthF(it.lineWidth * pxPerMm);
          pen.setJoinStyle(Qt::MiterJoin);
          p.setPen(pen);
          p.setBrush(Qt::NoBrush);
          p.drawRect(r);
        }
        break;
      }
      case Primitive::Kind::Image:
        p.drawImage(QRectF(it.x * pxPerMm, it.y * pxPerMm, it.w * pxPerMm, it.h * pxPerMm), *it.image);
        break;
      case Primitive::Kind::Bars: {
        p.setRenderHint(QPainter::Antialiasing, false);
        QPainterPath path;
        const auto& b = *it.bars;
        for (size_t i = 0; i + 3 < b.size(); i += 4)
          path.addRect(QRectF(b[i] * pxPerMm, b[i + 1] * pxPerMm, b[i + 2] * pxPerMm, b[i + 3] * pxPerMm));
        p.fillPath(path, Qt::black);
        p.setRenderHint(QPainter::Antialiasing, true);
        break;
      }
    }
  }
}

constexpr int kPdfDpi = 1200;

void paintPdf(const ReportDocument& doc, QPdfWriter& w) {
  w.setResolution(kPdfDpi);
  w.setPageLayout(QPageLayout(QPageSize(QSizeF(doc.width, doc.height), QPageSize::Millimeter), QPageLayout::Portrait,
                              QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
  w.setTitle(QString::fromStdString(doc.title));
  w.setCreator(QString::fromStdString(doc.author.empty() ? std::string("fiscobot") : doc.author));
  QPainter p;
  if (!p.begin(&w)) throw std::runtime_error("não foi possível iniciar o PDF");
  double px = kPdfDpi / 25.4;
  ShapedTexts shaped(doc);
  for (size_t i = 0; i < doc.pages.size(); ++i) {
    if (i) w.newPage();
    paintPage(p, doc.pages[i], px, &shaped);
  }
  p.end();
}

std::string xmlEscape(const std::string& s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      default: o += c;
    }
  }
  return o;
}

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s = buf;
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string hex(unsigned c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06x", c & 0xFFFFFF);
  return buf;
}

}  // namespace

std::string pdfBytes(const ReportDocument& doc) {
  registerFonts();
  // The pages' smaller buffers are taken again from the heap at each page and document; Qt's PDF
  // writer's two buffers of 16 MiB a page stay mapped (see HeapLimits.h).
  fb::keepLargeBuffersInHeap();
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  {
    QPdfWriter w(&buf);
    paintPdf(doc, w);
  }
  return bytes.toStdString();
}

void writePdf(const ReportDocument& doc, const fs::path& file) {
  std::string bytes = pdfBytes(doc);
  fb::writeFileAtomic(file, bytes);
}

QImage renderPageImage(const ReportDocument& doc, int page, double dpi) {
  registerFonts();
  double px = dpi / 25.4;
  QImage img(qRound(doc.width * px), qRound(doc.height * px), QImage::Format_RGB32);
  img.setDotsPerMeterX(qRound(dpi / 0.0254));
  img.setDotsPerMeterY(qRound(dpi / 0.0254));
  img.fill(Qt::white);
  if (page >= 0 && page < static_cast<int>(doc.pages.size())) {
    QPainter p(&img);
    paintPage(p, doc.pages[page], px);
  }
  return img;
}

std::string htmlExport(const ReportDocument& doc) {
  std::ostringstream o;
  o << "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n<title>" << xmlEscape(doc.title)
    << "</title>\n";
  if (!doc.author.empty()) o << "<meta name=\"author\" content=\"" << xmlEscape(doc.author) << "\">\n";
  o << "<style>body{background:#888;margin:0}svg.page{display:block;margin:8px auto;background:#fff;"
       "box-shadow:0 0 4px #000}@media print{body{background:none}svg.page{margin:0;box-shadow:none;"
       "page-break-after:always}}</style>\n</head>\n<body>\n";
  for (size_t pi = 0; pi < doc.pages.size(); ++pi) {
    o << "<svg class=\"page\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(doc.width) << "mm\" height=\""
      << num(doc.height) << "mm\" viewBox=\"0 0 " << num(doc.width) << " " << num(doc.height) << "\">\n";
    for (const auto& it : doc.pages[pi].items) {
      switch (it.kind) {
        case Primitive::Kind::Text:
          o << "<text x=\"" << num(it.x) << "\" y=\"" << num(it.y) << "\" font-family=\"" << xmlEscape(it.font.family)
            << "\" font-size=\"" << num(it.font.size * kPtToMm) << "\"";
          if (it.font.bold) o << " font-weight=\"bold\"";
          if (it.font.italic) o << " font-style=\"italic\"";
          if (it.color) o << " fill=\"" << hex(it.color) << "\"";
          if (it.angle != 0) o << " transform=\"rotate(" << num(-it.angle) << " " << num(it.x) << " " << num(it.y) << ")\"";
          o << " xml:space=\"preserve\">" << xmlEscape(it.text) << "</text>\n";
          break;
        case Primitive::Kind::Line:
          o << "<line x1=\"" << num(it.x) << "\" y1=\"" << num(it.y) << "\" x2=\"" << num(it.x + it.w) << "\" y2=\""
            << num(it.y + it.h) << "\" stroke=\"" << hex(it.color) << "\" stroke-width=\"" << num(it.lineWidth) << "\"/>\n";
          break;
        case Primitive::Kind::Rect:
          o << "<rect x=\"" << num(it.x) << "\" y=\"" << num(it.y) << "\" width=\"" << num(it.w) << "\" height=\""
            << num(it.h) << "\" fill=\"" << (it.fill == 0xFFFFFFFF ? std::string("none") : hex(it.fill)) << "\"";
          if (it.lineWidth > 0) o << " stroke=\"" << hex(it.color) << "\" stroke-width=\"" << num(it.lineWidth) << "\"";
          o << "/>\n";
          break;
        case Primitive::Kind::Image: {
          QByteArray png;
          QBuffer b(&png);
          b.open(QIODevice::WriteOnly);
          it.image->save(&b, "PNG");
          o << "<image x=\"" << num(it.x) << "\" y=\"" << num(it.y) << "\" width=\"" << num(it.w) << "\" height=\""
            << num(it.h) << "\" href=\"data:image/png;base64," << png.toBase64().toStdString() << "\"/>\n";
          break;
        }
        case Primitive::Kind::Bars: {
          o << "<path fill=\"#000000\" d=\"";
          const auto& b = *it.bars;
          for (size_t i = 0; i + 3 < b.size(); i += 4)
            o << "M" << num(b[i]) << " " << num(b[i + 1]) << "h" << num(b[i + 2]) << "v" << num(b[i + 3]) << "h"
              << num(-b[i + 2]) << "z";
          o << "\"/>\n";
          break;
        }
      }
    }
    o << "</svg>\n";
  }
  o << "</body>\n</html>\n";
  return o.str();
}

}  // namespace fb::report
