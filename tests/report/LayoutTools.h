// What the layout tests read besides the PDF tools: the names a layout binds, and the words of a
// PDF page with their boxes.
#pragma once

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "PrintTools.h"
#include "platform/report/ReportLayout.h"

namespace layouttest {

using fb::report::Band;
using fb::report::Condition;

// Names a layout binds: fields of its templates and conditions, of every band and element.
inline void collect(const Condition& c, std::set<std::string>& out) {
  if (c.kind == Condition::Kind::Field) out.insert(c.name);
  for (const auto& p : c.parts) collect(p, out);
}
inline void collect(const Band& b, std::set<std::string>& out) {
  collect(b.when, out);
  for (const auto& e : b.elements) {
    collect(e.when, out);
    std::regex ref(R"(\{([^}$#:]+)(:[^}]*)?\})");
    for (std::sregex_iterator it(e.text.begin(), e.text.end(), ref), end; it != end; ++it) out.insert((*it)[1]);
    if (e.source.rfind("field:", 0) == 0) out.insert(e.source.substr(6));
  }
  if (b.columnHeader) collect(*b.columnHeader, out);
  for (const auto& c : b.children) collect(c, out);
}

// The words of a page with their boxes, in millimetres.
struct Word {
  std::string text;
  double x0, y0, x1, y1;
};
inline std::vector<Word> words(const std::filesystem::path& pdf, int page) {
  std::string html = printtest::run({"pdftotext", "-bbox", "-f", std::to_string(page), "-l", std::to_string(page), pdf.string(), "-"});
  std::regex w(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  std::vector<Word> out;
  const double k = 25.4 / 72;
  for (std::sregex_iterator it(html.begin(), html.end(), w), end; it != end; ++it)
    out.push_back({(*it)[5], std::stod((*it)[1]) * k, std::stod((*it)[2]) * k, std::stod((*it)[3]) * k, std::stod((*it)[4]) * k});
  return out;
}
// True when the word lies inside the rectangle (page millimetres).
inline bool inside(const std::vector<Word>& ws, const std::string& text, double x, double y, double w, double h) {
  for (const auto& wd : ws)
    if (wd.text == text && wd.x0 >= x - 0.5 && wd.x1 <= x + w + 0.5 && wd.y0 >= y - 0.5 && wd.y1 <= y + h + 0.5) return true;
  return false;
}


}  // namespace layouttest
