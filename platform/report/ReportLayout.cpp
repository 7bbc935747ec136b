/*
 * Turns JSON report layouts into checked Layout models. Whichever entry point is used, the text
 * passes through loadFrom: parseText checks the format and version, resolveExtends loads the chain
 * of base layouts and merges each variant over its base, and build reads the merged JSON through
 * Reader into bands and elements. Merging happens on raw JSON, before defaults are filled in, so a
 * variant overrides just the members it writes. Problems the code detects leave through fail or a
 * direct throw as ELayoutError, with the layout's name and, where known, the place inside it. The
 * set of files visited on the way serves both to stop cycles and to tell the cache which files a
 * layout depends on.
 */
#include "platform/report/ReportLayout.h"

#include "platform/report/ReportEngine.h"

#include "common/Json.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/Paths.h"

namespace fb::report {

namespace fs = std::filesystem;
using nlohmann::json;

// The base class is initialised first, so the message is built from the three strings before the
// members move them away. With an element it reads: Layout "a.json", page/size: cause. With an
// empty element the comma and the place are dropped.
ELayoutError::ELayoutError(std::string file, std::string element, std::string cause)
    : fb::platform::EModeloRelatorio("Layout \"" + file + "\"" + (element.empty() ? std::string() : ", " + element) + ": " + cause),
      file_(std::move(file)),
      element_(std::move(element)),
      cause_(std::move(cause)) {}

namespace {

// Highest version parseText accepts. The lowest is 1, so at present "layout" must be exactly the
// integer 1.
constexpr int kFormatVersion = 1;

// Where a piece of JSON came from. The name goes into error messages; the folder is the first
// place searched for its base and is empty for layouts given as bytes.
struct Source {
  std::string name;
  fs::path folder;
};

// Being noreturn lets callers end a branch, or a whole function such as findBase, with a call to
// it and no return value.
[[noreturn]] void fail(const Source& s, const std::string& element, const std::string& cause) {
  throw ELayoutError(s.name, element, cause);
}

// The foreign-format test runs before the JSON parser so that such a file gets a message saying
// what it is, not a syntax error. Any NUL byte counts as foreign. Bases go through here as well,
// so each file of a chain must carry its own valid "layout" member.
json parseText(const std::string& bytes, const Source& src) {
  // Files of other designers: binary templates and their text form.
  if (bytes.rfind("TPF0", 0) == 0 || bytes.rfind("object ", 0) == 0 || bytes.find('\0') != std::string::npos)
    fail(src, "", "arquivo de outro designer de relatórios; este sistema lê apenas layouts no seu próprio formato");
  json doc;
  try {
    doc = fb::LerJson(bytes, {.comentarios = true});
  } catch (const fb::EJsonInvalido& e) {
    // A position of 0 means none is known, and the message is then built without a place.
    fail(src, e.byte() ? "byte " + std::to_string(e.byte()) : "", std::string("layout malformado: ") + e.what());
  }
  if (!doc.is_object() || !doc.contains("layout"))
    fail(src, "", "não é um layout deste sistema (falta o membro \"layout\")");
  // The type is tested before get<int>. A version written as 1.0 or "1" is refused, since neither
  // is stored as an integer.
  if (!doc["layout"].is_number_integer() || doc["layout"].get<int>() < 1 || doc["layout"].get<int>() > kFormatVersion)
    fail(src, "layout", "versão de layout não suportada: " + doc["layout"].dump());
  return doc;
}

// Looks in the folder of the extending file first, then in the search folders in their given
// order; the first regular file found wins. Absolute names and names containing ".." anywhere are
// refused before any folder is tried, while a plain subfolder such as "base/a.json" is accepted.
fs::path findBase(const std::string& name, const Source& src, const std::vector<fs::path>& folders) {
  std::vector<fs::path> candidates;
  if (!src.folder.empty()) candidates.push_back(src.folder);
  candidates.insert(candidates.end(), folders.begin(), folders.end());
  fs::path rel(name);
  if (rel.is_absolute() || name.find("..") != std::string::npos)
    fail(src, "extends", "o layout base deve ser um nome de arquivo na mesma pasta: " + name);
  for (const auto& f : candidates) {
    fs::path p = fb::resolveNoCase(f / rel);
    std::error_code ec;
    // The error_code form makes a path that can't be examined count as not found, so the search
    // goes on to the next folder instead of ending in an exception.
    if (fs::is_regular_file(p, ec)) return p;
  }
  fail(src, "extends", "layout base \"" + name + "\" não encontrado");
}

// Used for elements as well as bands. Gives an empty string for a missing or non-text id, and the
// merges treat that as matching nothing.
std::string bandId(const json& b) { return b.is_object() && b.contains("id") && b["id"].is_string() ? b["id"].get<std::string>() : std::string(); }

// Applies a variant's element list to its base by id. Base elements a, b with patch a {x: 5} and c
// give a with its x now 5, b untouched, then c: matched elements keep their place and unmatched
// ones go to the end. Elements without an id are added as new ones.
json mergeElements(const json& base, const json& patch) {
  json out = base.is_array() ? base : json::array();
  for (const auto& e : patch) {
    std::string id = bandId(e);
    bool done = false;
    if (!id.empty()) {
      for (auto it = out.begin(); it != out.end(); ++it) {
        if (bandId(*it) != id) continue;
        // Erasing invalidates the iterator, so the loop has to leave through the break below
        // without touching it again.
        if (e.value("remove", false)) out.erase(it);
        else {
          json merged = *it;
          for (auto& [k, v] : e.items()) merged[k] = v;
          *it = merged;
        }
        done = true;
        break;
      }
    }
    // Removing an id the base lacks has no effect; without this test the removal entry itself
    // would be added as an element.
    if (!done && !e.value("remove", false)) out.push_back(e);
  }
  return out;
}

// Lays a variant over its already resolved base. Objects such as "page" or "font" merge one level
// deep: a base font {family: F, size: 7} under {size: 8} keeps F and takes 8. Other values,
// including arrays such as the margins, are replaced whole. Bands follow their own rules by id.
json mergeLayouts(json base, const json& variant) {
  for (auto& [k, v] : variant.items()) {
    // "extends" is left out so that the merged result holds no reference to a base that has
    // already been applied.
    if (k == "extends" || k == "bands") continue;
    if (v.is_object() && base.contains(k) && base[k].is_object())
      for (auto& [k2, v2] : v.items()) base[k][k2] = v2;
    else
      base[k] = v;
  }
  if (!variant.contains("bands")) return base;
  json bands = base.value("bands", json::array());
  // Changes are applied in the order written, so a band may be placed relative to one added
  // earlier in the same variant.
  for (const auto& b : variant["bands"]) {
    std::string id = bandId(b);
    auto pos = bands.end();
    for (auto it = bands.begin(); it != bands.end(); ++it)
      if (!id.empty() && bandId(*it) == id) { pos = it; break; }
    if (pos != bands.end()) {
      if (b.value("remove", false)) { bands.erase(pos); continue; }
      // With "merge" the base band keeps the members the variant doesn't mention and its elements
      // are merged by id. Without it the variant's band replaces the base band entirely, in the
      // same position.
      if (b.value("merge", false)) {
        json merged = *pos;
        for (auto& [k, v] : b.items()) {
          if (k == "merge") continue;
          if (k == "elements") merged["elements"] = mergeElements(merged.value("elements", json::array()), v);
          else merged[k] = v;
        }
        *pos = merged;
      } else {
        *pos = b;
      }
      continue;
    }
    if (b.value("remove", false)) continue;
    // New bands go to the end unless "before" or "after" names an existing id; an unknown id also
    // leaves them at the end. From bands a, b, two new ones n1 and n2 both written "after" a give
    // a, n2, n1, b, because each is inserted directly behind a. When both members find a band,
    // "after" wins, being tried last.
    auto insertAt = bands.end();
    for (const char* rel : {"before", "after"}) {
      if (!b.contains(rel)) continue;
      std::string ref = b[rel].get<std::string>();
      for (auto it = bands.begin(); it != bands.end(); ++it)
        if (bandId(*it) == ref) { insertAt = std::string(rel) == "after" ? it + 1 : it; break; }
    }
    bands.insert(insertAt, b);
  }
  base["bands"] = bands;
  return base;
}

// Recursive: the base's own chain is resolved first, then this document is laid over it, so the
// file nearest the request has the last word. The starting file has depth 0, and a document at
// depth 9 that still extends another fails, which allows nine bases at most.
json resolveExtends(json doc, const Source& src, const std::vector<fs::path>& folders, std::set<fs::path>& seen, int depth) {
  if (!doc.contains("extends")) return doc;
  if (depth > 8) fail(src, "extends", "cadeia de layouts base longa demais");
  if (!doc["extends"].is_string()) fail(src, "extends", "deve ser um nome de arquivo");
  fs::path basePath = findBase(doc["extends"].get<std::string>(), src, folders);
  fs::path canon = fs::weakly_canonical(basePath);
  // Canonical paths are compared so that the same file reached by different spellings or links is
  // still recognised as a cycle.
  if (!seen.insert(canon).second) fail(src, "extends", "layout base citado em ciclo: " + basePath.filename().string());
  std::string bytes;
  try {
    bytes = fb::readFile(basePath);
  } catch (const std::exception& e) {
    // The error names the base file rather than the one extending it, because the base is what
    // couldn't be read.
    fail({basePath.string(), basePath.parent_path()}, "", std::string("não foi possível ler o arquivo: ") + e.what());
  }
  Source baseSrc{basePath.string(), basePath.parent_path()};
  json base = resolveExtends(parseText(bytes, baseSrc), baseSrc, folders, seen, depth + 1);
  return mergeLayouts(std::move(base), doc);
}

// --- JSON to the layout model ------------------------------------------------------------------

struct Reader {
  // Only a reference, so the Source must outlive the Reader, as it does in build.
  const Source& src;

  // This and the two readers below share a rule: an absent member gives the default, but one of
  // the wrong type, null included, is an error and is never silently replaced by the default.
  double num(const json& o, const char* key, double def, const std::string& where) const {
    if (!o.contains(key)) return def;
    if (!o[key].is_number()) fail(src, where + "/" + key, "deve ser um número");
    return o[key].get<double>();
  }
  std::string str(const json& o, const char* key, const std::string& def, const std::string& where) const {
    if (!o.contains(key)) return def;
    if (!o[key].is_string()) fail(src, where + "/" + key, "deve ser um texto");
    return o[key].get<std::string>();
  }
  bool flag(const json& o, const char* key, bool def, const std::string& where) const {
    if (!o.contains(key)) return def;
    if (!o[key].is_boolean()) fail(src, where + "/" + key, "deve ser true ou false");
    return o[key].get<bool>();
  }

  // Every "{Campo:máscara}" of a template names a mask the engine knows.
  void checkTemplateMasks(const std::string& tpl, const std::string& where) const {
    for (size_t i = 0; i < tpl.size(); ++i) {
      // A doubled brace is a literal one and both characters are skipped. In "{{x}} {A:m}" only
      // the last part is an expression, and "m" is the mask checked.
      if ((tpl[i] == '{' || tpl[i] == '}') && i + 1 < tpl.size() && tpl[i + 1] == tpl[i]) { ++i; continue; }
      if (tpl[i] != '{') continue;
      size_t close = tpl.find('}', i);
      if (close == std::string::npos) return;  // reported when the text is laid out
      std::string expr = tpl.substr(i + 1, close - i - 1);
      // The mask is everything after the first colon, so it may itself contain colons.
      size_t colon = expr.find(':');
      if (colon != std::string::npos && !knownMask(expr.substr(colon + 1)))
        fail(src, where, "máscara desconhecida \"" + expr.substr(colon + 1) + "\"");
      i = close;
    }
  }

  // Builds the condition tree recursively. Null gives a default Condition. "not" is read before
  // the kind is decided, so it applies to groups as well as to single tests.
  Condition condition(const json& c, const std::string& where) const {
    Condition r;
    if (c.is_null()) return r;
    if (!c.is_object()) fail(src, where, "condição deve ser um objeto");
    r.negate = flag(c, "not", false, where);
    auto values = [&](const json& v) {
      std::vector<std::string> out;
      if (v.is_string()) out.push_back(v.get<std::string>());
      else if (v.is_array())
        for (const auto& x : v) {
          if (!x.is_string()) fail(src, where, "valores de condição devem ser textos");
          out.push_back(x.get<std::string>());
        }
      else fail(src, where, "valores de condição devem ser textos");
      return out;
    };
    // A group is complete here: "all" is preferred when both are present, and "in", "equals" or
    // "empty" beside it are not read.
    if (c.contains("all") || c.contains("any")) {
      r.kind = c.contains("all") ? Condition::Kind::All : Condition::Kind::Any;
      const json& list = c.contains("all") ? c["all"] : c["any"];
      if (!list.is_array()) fail(src, where, "\"all\"/\"any\" devem ser listas");
      for (size_t i = 0; i < list.size(); ++i) r.parts.push_back(condition(list[i], where + "/" + std::to_string(i)));
      return r;
    }
    if (c.contains("field")) { r.kind = Condition::Kind::Field; r.name = str(c, "field", "", where); }
    else if (c.contains("param")) { r.kind = Condition::Kind::Param; r.name = str(c, "param", "", where); }
    else fail(src, where, "condição sem \"field\", \"param\", \"all\" ou \"any\"");
    if (c.contains("in")) r.in = values(c["in"]);
    // Read after "in", so "equals" takes its place when both are given. Either accepts one text or
    // a list.
    if (c.contains("equals")) r.in = values(c["equals"]);
    if (c.contains("empty")) r.empty = flag(c, "empty", true, where);
    if (!r.in && !r.empty) r.empty = false;  // {"field": "X"} alone: X is filled
    return r;
  }

  // Reads one element, filling in defaults that depend on its type, and rejects options that don't
  // suit that type. The type must therefore be settled before the rest is read.
  Element element(const json& e, const std::string& where) const {
    if (!e.is_object()) fail(src, where, "elemento deve ser um objeto");
    Element el;
    el.id = str(e, "id", "", where);
    // Gives error messages both the position and the id, as in "bands/total/elements/2(sum)/mask".
    std::string w = el.id.empty() ? where : where + "(" + el.id + ")";
    std::string type = str(e, "type", "text", w);
    // "box" is an ordinary Text element; what sets it apart is that its border is on by default,
    // which is why the raw type name is still consulted further down.
    static const std::vector<std::pair<std::string, Element::Type>> types = {
        {"text", Element::Type::Text},     {"box", Element::Type::Text},      {"line", Element::Type::Line},
        {"rect", Element::Type::Rect},     {"image", Element::Type::Image},   {"code128", Element::Type::Code128},
        {"qrcode", Element::Type::QrCode}, {"stamp", Element::Type::Stamp}};
    bool known = false;
    for (const auto& [n, t] : types)
      if (n == type) { el.type = t; known = true; }
    if (!known) fail(src, w + "/type", "tipo de elemento desconhecido \"" + type + "\"");
    el.x = num(e, "x", 0, w);
    el.y = num(e, "y", 0, w);
    el.w = num(e, "w", 0, w);
    el.h = num(e, "h", 0, w);
    // Lines are exempt, so their w and h may be negative.
    if (el.type != Element::Type::Line && (el.w < 0 || el.h < 0)) fail(src, w, "largura e altura não podem ser negativas");
    el.text = str(e, "text", "", w);
    // Shorthands are rewritten as templates, leaving a single form to lay out: field "Nome"
    // becomes "{Nome}" and param "Via" becomes "{$Via}". The later assignment wins, so "param"
    // overrides "field", which overrides "text".
    if (e.contains("field")) el.text = "{" + str(e, "field", "", w) + "}";
    if (e.contains("param")) el.text = "{$" + str(e, "param", "", w) + "}";
    el.title = str(e, "title", "", w);
    el.mask = str(e, "mask", "", w);
    // An absent mask arrives here as an empty name, so knownMask has to accept the empty string or
    // elements without a mask would be refused.
    if (!knownMask(el.mask)) fail(src, w + "/mask", "máscara desconhecida \"" + el.mask + "\"");
    checkTemplateMasks(el.text, w + "/text");
    el.lookup = str(e, "lookup", "", w);
    el.lookupDefault = str(e, "lookupDefault", "", w);
    checkTemplateMasks(el.lookupDefault, w + "/lookupDefault");
    el.fontSize = num(e, "size", 0, w);
    el.minFontSize = num(e, "minSize", 0, w);
    el.bold = flag(e, "bold", false, w);
    el.italic = flag(e, "italic", false, w);
    el.align = str(e, "align", type == "stamp" ? "center" : "left", w);
    el.valign = str(e, "valign", type == "stamp" ? "middle" : "top", w);
    if (el.align != "left" && el.align != "center" && el.align != "right") fail(src, w + "/align", "use left, center ou right");
    if (el.valign != "top" && el.valign != "middle" && el.valign != "bottom") fail(src, w + "/valign", "use top, middle ou bottom");
    el.wrap = flag(e, "wrap", false, w);
    el.grow = flag(e, "grow", false, w);
    el.border = flag(e, "border", type == "box", w);
    el.lineWidth = num(e, "lineWidth", 0.2, w);
    el.color = str(e, "color", type == "stamp" ? "#c00000" : "#000000", w);
    el.fill = str(e, "fill", "", w);
    el.source = str(e, "source", "", w);
    if (el.type == Element::Type::Image && el.source != "logo" && el.source.rfind("field:", 0) != 0 &&
        el.source.rfind("file:", 0) != 0)
      fail(src, w + "/source", "imagem deve vir de \"logo\", \"field:NOME\" ou \"file:NOME\"");
    el.angle = num(e, "angle", 0, w);
    if (el.type == Element::Type::Text && el.angle != 0 && el.angle != 90)
      fail(src, w + "/angle", "textos giram 0 ou 90 graus");
    el.free = flag(e, "free", false, w);
    if (el.free && el.type != Element::Type::Stamp) fail(src, w + "/free", "só carimbos procuram espaço livre");
    el.overflow = str(e, "overflow", "", w);
    if (!el.overflow.empty() && el.type != Element::Type::Text) fail(src, w + "/overflow", "só textos transbordam");
    if (e.contains("when")) el.when = condition(e["when"], w + "/when");
    return el;
  }

  // Reads a band and, through recursion, its children. "nested" affects just the default kind: a
  // child is a detail band unless it says otherwise, a band of the top list a body band.
  Band readBand(const json& b, const std::string& where, bool nested) const {
    if (!b.is_object()) fail(src, where, "banda deve ser um objeto");
    Band band;
    band.id = str(b, "id", "", where);
    // A band with an id is addressed as "bands/ID" in messages even when nested, so its position
    // in the tree is then not shown.
    std::string w = band.id.empty() ? where : "bands/" + band.id;
    std::string kind = str(b, "kind", nested ? "detail" : "body", w);
    if (kind == "header") band.kind = Band::Kind::Header;
    else if (kind == "footer") band.kind = Band::Kind::Footer;
    else if (kind == "body") band.kind = Band::Kind::Body;
    else if (kind == "detail") band.kind = Band::Kind::Detail;
    else if (kind == "overlay") band.kind = Band::Kind::Overlay;
    else fail(src, w + "/kind", "tipo de banda desconhecido \"" + kind + "\"");
    std::string pages = str(b, "pages", "all", w);
    if (pages == "all") band.pages = Band::Pages::All;
    else if (pages == "first") band.pages = Band::Pages::First;
    else if (pages == "continuation") band.pages = Band::Pages::Continuation;
    else fail(src, w + "/pages", "use all, first ou continuation");
    band.height = num(b, "height", 0, w);
    if (band.height < 0) fail(src, w + "/height", "altura negativa");
    if (b.contains("elements")) {
      if (!b["elements"].is_array()) fail(src, w + "/elements", "deve ser uma lista");
      for (size_t i = 0; i < b["elements"].size(); ++i)
        band.elements.push_back(element(b["elements"][i], w + "/elements/" + std::to_string(i)));
    }
    if (b.contains("when")) band.when = condition(b["when"], w + "/when");
    band.dataset = str(b, "dataset", "", w);
    if (band.kind == Band::Kind::Detail && band.dataset.empty()) fail(src, w + "/dataset", "banda de detalhe sem dataset");
    band.printEmpty = flag(b, "printEmpty", false, w);
    band.frame = flag(b, "frame", false, w);
    band.split = flag(b, "split", false, w);
    // Fractions are cut off before the range test: 2.9 gives 2 columns, while 0.5 becomes 0 and is
    // refused.
    band.columns = static_cast<int>(num(b, "columns", 1, w));
    if (band.columns < 1 || band.columns > 20) fail(src, w + "/columns", "de 1 a 20 colunas");
    if (band.columns > 1 && band.kind != Band::Kind::Detail) fail(src, w + "/columns", "só bandas de detalhe têm colunas");
    if (b.contains("columnHeader")) {
      band.columnHeader = std::make_shared<Band>(band_plain(b["columnHeader"], w + "/columnHeader"));
    }
    if (b.contains("children")) {
      if (!b["children"].is_array()) fail(src, w + "/children", "deve ser uma lista");
      for (size_t i = 0; i < b["children"].size(); ++i)
        band.children.push_back(readBand(b["children"][i], w + "/children/" + std::to_string(i), true));
    }
    if (band.columns > 1 && !band.children.empty()) fail(src, w + "/children", "uma banda em colunas não tem filhas");
    return band;
  }

  // Reads a column header, forcing its kind to body so that it needs no dataset. The input is
  // const, hence the copy; a value that isn't an object is passed on unchanged for readBand to
  // report.
  Band band_plain(const json& b, const std::string& where) const {
    json copy = b;
    if (copy.is_object()) copy["kind"] = "body";
    return readBand(copy, where, false);
  }
};

// Expects the fully merged document, since parseText has checked "layout" but nothing has yet
// required "bands". That is tested here so that a variant may leave the bands to its base.
Layout build(const json& doc, const Source& src) {
  Reader r{src};
  Layout l;
  l.version = doc["layout"].get<int>();
  l.name = src.name;
  l.title = r.str(doc, "title", "", "title");
  l.author = r.str(doc, "author", "", "author");
  l.master = r.str(doc, "master", "", "master");
  l.imagesFolder = r.str(doc, "imagesFolder", "imagens", "imagesFolder");
  if (doc.contains("page")) {
    const json& p = doc["page"];
    if (!p.is_object()) fail(src, "page", "deve ser um objeto");
    std::string size = r.str(p, "size", "A4", "page");
    if (size == "A4") { l.pageWidth = 210; l.pageHeight = 297; }
    else if (size == "A5") { l.pageWidth = 148; l.pageHeight = 210; }
    else if (size == "Letter") { l.pageWidth = 215.9; l.pageHeight = 279.4; }
    else if (size == "custom") {
      l.pageWidth = r.num(p, "width", 210, "page");
      l.pageHeight = r.num(p, "height", 297, "page");
    } else fail(src, "page/size", "tamanho de página desconhecido \"" + size + "\"");
    std::string o = r.str(p, "orientation", "portrait", "page");
    if (o != "portrait" && o != "landscape") fail(src, "page/orientation", "use portrait ou landscape");
    l.landscape = o == "landscape";
    if (p.contains("margins")) {
      const json& m = p["margins"];
      if (!m.is_array() || m.size() != 4) fail(src, "page/margins", "use [esquerda, topo, direita, base]");
      // Checked before the implicit conversions below, which would otherwise throw the JSON
      // library's own type error without naming the layout.
      for (const auto& v : m)
        if (!v.is_number()) fail(src, "page/margins", "margens devem ser números");
      l.marginLeft = m[0]; l.marginTop = m[1]; l.marginRight = m[2]; l.marginBottom = m[3];
    }
  }
  if (doc.contains("font")) {
    const json& f = doc["font"];
    if (!f.is_object()) fail(src, "font", "deve ser um objeto");
    l.fontFamily = r.str(f, "family", l.fontFamily, "font");
    l.fontSize = r.num(f, "size", l.fontSize, "font");
    l.minFontSize = r.num(f, "minSize", l.minFontSize, "font");
  }
  // Margins that add up to exactly the page size are refused too, as they leave no room to print
  // in.
  if (l.width() - l.marginLeft - l.marginRight <= 0 || l.height() - l.marginTop - l.marginBottom <= 0)
    fail(src, "page", "margens maiores que a página");
  if (!doc.contains("bands") || !doc["bands"].is_array()) fail(src, "bands", "o layout não tem a lista \"bands\"");
  for (size_t i = 0; i < doc["bands"].size(); ++i)
    l.bands.push_back(r.readBand(doc["bands"][i], "bands/" + std::to_string(i), false));
  // A band an element overflows into: a body band of the layout with a growing text.
  for (const auto& band : l.bands)
    for (const auto& el : band.elements) {
      if (el.overflow.empty()) continue;
      const std::string where = "bands/" + band.id + "/elements/" + el.id + "/overflow";
      // Done after all bands are read because the target may stand later in the list than the
      // element naming it. The overflow name is not empty here, so bands without an id can't
      // match.
      auto target = std::find_if(l.bands.begin(), l.bands.end(), [&](const Band& b) { return b.id == el.overflow; });
      if (target == l.bands.end() || target->kind != Band::Kind::Body)
        fail(src, where, "\"" + el.overflow + "\" não é uma banda do corpo deste layout");
      if (std::none_of(target->elements.begin(), target->elements.end(),
                       [](const Element& t) { return t.type == Element::Type::Text && t.grow; }))
        fail(src, where, "a banda \"" + el.overflow + "\" não tem texto que cresce");
      // Each target is recorded once, in the order first named, even when several elements
      // overflow into it.
      if (std::find(l.overflowBands.begin(), l.overflowBands.end(), el.overflow) == l.overflowBands.end())
        l.overflowBands.push_back(el.overflow);
    }
  return l;
}

// `read` receives every file the layout was made of (the file and its bases).
Layout loadFrom(const std::string& bytes, const Source& src, const std::vector<fs::path>& folders, const fs::path& file,
                std::set<fs::path>* read = nullptr) {
  // Starting with the file itself makes a layout that extends itself, directly or through a base,
  // fail as a cycle. By the end the set holds this file and its bases in canonical form. For bytes
  // there is no file, so it starts empty.
  std::set<fs::path> seen;
  if (!file.empty()) seen.insert(fs::weakly_canonical(file));
  json doc = resolveExtends(parseText(bytes, src), src, folders, seen, 0);
  Layout l = build(doc, src);
  l.file = file;
  if (read) *read = std::move(seen);
  return l;
}

// "read" may be null when the caller doesn't need the files involved. The folder of the resolved
// path becomes the first place searched for a base.
Layout loadFile(const fs::path& file, const std::vector<fs::path>& searchFolders, std::set<fs::path>* read) {
  fs::path p = fb::resolveNoCase(file);
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) throw ELayoutError(file.string(), "", "arquivo não encontrado");
  std::string bytes;
  try {
    bytes = fb::readFile(p);
  } catch (const std::exception& e) {
    throw ELayoutError(file.string(), "", std::string("não foi possível ler o arquivo: ") + e.what());
  }
  return loadFrom(bytes, {p.string(), p.parent_path()}, searchFolders, p, read);
}

// What tells a file's versions apart: its inode, size and modification time (in nanoseconds).
struct Stamp {
  // The defaults stand for a file that can't be examined; the size of -1 keeps them from equalling
  // the stamp of a real file. The change time is kept beside the modification time because setting
  // a file's modification time back still updates it.
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  long long mtime = 0, ctime = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  // Seconds and nanoseconds are joined into one number: 5 s and 7 ns give 5000000007.
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
}

// A loaded layout with the stamps of the files it was built from; it is valid only while every one
// of them still matches.
struct CachedLayout {
  std::shared_ptr<const Layout> layout;
  std::vector<std::pair<fs::path, Stamp>> files;
};

}  // namespace

Layout loadLayoutFile(const fs::path& file, const std::vector<fs::path>& searchFolders) {
  return loadFile(file, searchFolders, nullptr);
}

// Returns the stored layout while its files are unchanged, at the cost of one stat for each file,
// and otherwise loads it again. The result is shared and const, so a caller can go on using a
// layout after its entry has been replaced. A failed load throws before anything is stored, so the
// next call tries again.
std::shared_ptr<const Layout> cachedLayoutFile(const fs::path& file, const std::vector<fs::path>& searchFolders) {
  static std::mutex mutex;
  static std::map<std::string, CachedLayout> cache;
  // The folders belong to the key, in order, because the same file can find different bases
  // through different folders.
  std::string key = file.string();
  for (const auto& f : searchFolders) key += '\n' + f.string();
  {
    std::lock_guard lock(mutex);
    auto it = cache.find(key);
    if (it != cache.end() && std::all_of(it->second.files.begin(), it->second.files.end(),
                                         [](const auto& f) { return stampOf(f.first) == f.second; }))
      return it->second.layout;
  }
  // Stamps taken before reading: a file changed while it is read is read again next time.
  std::set<fs::path> read;
  const fs::path resolved = fb::resolveNoCase(file);
  const Stamp before = stampOf(resolved);
  auto layout = std::make_shared<const Layout>(loadFile(file, searchFolders, &read));
  CachedLayout entry{layout, {}};
  for (const auto& f : read) entry.files.emplace_back(f, f == fs::weakly_canonical(resolved) ? before : stampOf(f));
  // The lock is not held while loading, so a slow read doesn't block other layouts. Two threads
  // may then load the same one; each gets a complete layout and the last to finish leaves its
  // entry in the cache.
  std::lock_guard lock(mutex);
  cache[key] = std::move(entry);
  return layout;
}

// With no folder of its own, such a layout finds its bases only through searchFolders. The name
// serves for messages and as the layout's name, and its file stays empty.
Layout loadLayoutBytes(const std::string& bytes, const std::string& name, const std::vector<fs::path>& searchFolders) {
  return loadFrom(bytes, {name, {}}, searchFolders, {});
}

}  // namespace fb::report
