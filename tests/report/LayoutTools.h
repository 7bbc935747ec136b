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

// A mark printed over a page (a stamp, a contingency phrase): the box around its words and which
// words of the page they are.
struct Marca {
  Word caixa{"", 0, 0, 0, 0};
  std::set<size_t> palavras;
  bool achada() const { return !palavras.empty(); }
};
// The mark whose words are the phrase's, one after another in reading order; where the phrase is
// printed more than once, the one in the tallest letters (a stamp over a value that holds the same
// words).
inline Marca marca(const std::vector<Word>& ws, const std::string& frase) {
  std::vector<std::string> partes;
  for (size_t i = 0, j; i < frase.size(); i = j + 1) {
    j = frase.find(' ', i);
    if (j == std::string::npos) j = frase.size();
    if (j > i) partes.push_back(frase.substr(i, j - i));
  }
  Marca melhor;
  for (size_t i = 0; !partes.empty() && i + partes.size() <= ws.size(); ++i) {
    bool igual = true;
    for (size_t k = 0; k < partes.size() && igual; ++k) igual = ws[i + k].text == partes[k];
    if (!igual) continue;
    Marca m;
    m.caixa = ws[i];
    for (size_t k = 0; k < partes.size(); ++k) {
      const Word& w = ws[i + k];
      m.caixa = {frase, std::min(m.caixa.x0, w.x0), std::min(m.caixa.y0, w.y0), std::max(m.caixa.x1, w.x1),
                 std::max(m.caixa.y1, w.y1)};
      m.palavras.insert(i + k);
    }
    if (!melhor.achada() || ws[i].y1 - ws[i].y0 > ws[*melhor.palavras.begin()].y1 - ws[*melhor.palavras.begin()].y0)
      melhor = m;
  }
  return melhor;
}
// The words of the page, other than the mark's own, whose boxes meet the mark's box.
inline std::vector<std::string> cobertas(const std::vector<Word>& ws, const Marca& m) {
  std::vector<std::string> r;
  const double folga = 0.2;
  for (size_t i = 0; i < ws.size(); ++i) {
    if (m.palavras.count(i)) continue;
    const Word& w = ws[i];
    if (w.x1 > m.caixa.x0 + folga && w.x0 < m.caixa.x1 - folga && w.y1 > m.caixa.y0 + folga && w.y0 < m.caixa.y1 - folga)
      r.push_back(w.text);
  }
  return r;
}

}  // namespace layouttest
