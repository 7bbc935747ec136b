// Scanning XML text without parsing it: CDATA sections written side by side. A section cannot
// hold "]]>", so a writer that carries in CDATA a text holding it (a message whose own texts hold
// a CDATA section) ends the section after "]]" and opens the next one with ">": the sections of
// such a run are one text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fb::xml {

inline constexpr std::string_view kCDataOpen = "<![CDATA[";
inline constexpr std::string_view kCDataClose = "]]>";

// The sections that follow one another from an opening "<![CDATA[", with nothing between them.
struct CDataRun {
  std::size_t begin = 0;     // where the first section opens
  std::size_t end = 0;       // just past the last "]]>"; the text's size when the last never closes
  std::size_t sections = 0;
  bool closed = false;       // the last section has its "]]>"
};

// The run whose first section opens at `from` (the text holds "<![CDATA[" there).
inline CDataRun cdataRun(std::string_view text, std::size_t from) {
  CDataRun r;
  r.begin = from;
  for (std::size_t p = from;;) {
    ++r.sections;
    const std::size_t fecho = text.find(kCDataClose, p + kCDataOpen.size());
    if (fecho == std::string_view::npos) {
      r.end = text.size();
      r.closed = false;
      return r;
    }
    r.end = fecho + kCDataClose.size();
    r.closed = true;
    if (text.compare(r.end, kCDataOpen.size(), kCDataOpen) != 0) return r;
    p = r.end;
  }
}

// The text the run carries: its sections' contents joined.
inline std::string cdataRunText(std::string_view text, const CDataRun& run) {
  std::string out;
  std::size_t p = run.begin;
  for (std::size_t i = 0; i < run.sections; ++i) {
    const std::size_t inicio = p + kCDataOpen.size();
    const std::size_t fecho = text.find(kCDataClose, inicio);
    if (fecho == std::string_view::npos) {
      out.append(text.substr(inicio, run.end - inicio));
      break;
    }
    out.append(text.substr(inicio, fecho - inicio));
    p = fecho + kCDataClose.size();
  }
  return out;
}

// A text as it is written inside a CDATA section: where it holds "]]>", the section ends after
// "]]" and the next one begins with ">".
inline std::string cdataContent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t p = 0;;) {
    const std::size_t fecho = text.find(kCDataClose, p);
    if (fecho == std::string_view::npos) return out.append(text.substr(p));
    out.append(text.substr(p, fecho + 2 - p)).append(kCDataClose).append(kCDataOpen).append(">");
    p = fecho + kCDataClose.size();
  }
}

// A text written as CDATA: one section, or, where the text holds "]]>", sections side by side.
inline std::string cdataSections(std::string_view text) {
  return std::string(kCDataOpen).append(cdataContent(text)).append(kCDataClose);
}

// Whether a place of a text stands inside a CDATA section (one opened before it and not closed
// before it).
inline bool insideCData(std::string_view text, std::size_t at) {
  const std::size_t abre = text.rfind(kCDataOpen, at);
  if (abre == std::string_view::npos) return false;
  const std::size_t fecha = text.find(kCDataClose, abre + kCDataOpen.size());
  return fecha == std::string_view::npos || fecha >= at;
}

}  // namespace fb::xml
