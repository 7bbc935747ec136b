#include "common/Text.h"

#include "common/Encoding.h"

#include <algorithm>

namespace fb {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";

char32_t foldUpper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 32;
  // Latin-1 lower-case letters à..þ except ÷ map 32 code points down.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  return c;
}

char32_t foldLower(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}

template <typename F>
std::string mapCase(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  // ASCII fast path; decode only when a multi-byte sequence shows up.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char c : s) out.push_back(static_cast<char>(f(static_cast<unsigned char>(c))));
    return out;
  }
  for (char32_t c : utf8Decode(s)) utf8Append(out, f(c));
  return out;
}

}  // namespace

std::string trimLeft(std::string_view s) {
  auto b = s.find_first_not_of(kBlanks);
  return b == std::string_view::npos ? std::string() : std::string(s.substr(b));
}

std::string trimRight(std::string_view s) {
  auto e = s.find_last_not_of(kBlanks);
  return e == std::string_view::npos ? std::string() : std::string(s.substr(0, e + 1));
}

bool isBlank(std::string_view s) { return s.find_first_not_of(kBlanks) == std::string_view::npos; }

std::string_view trimView(std::string_view s) {
  auto b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

std::string trim(std::string_view s) { return std::string(trimView(s)); }

std::string upper(std::string_view s) { return mapCase(s, foldUpper); }
std::string lower(std::string_view s) { return mapCase(s, foldLower); }

bool iequals(std::string_view a, std::string_view b) {
  // Case folding keeps byte lengths, so texts of different lengths never match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 0x80 || y >= 0x80) return upper(a) == upper(b);
    if (foldUpper(x) != foldUpper(y)) return false;
  }
  return true;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool istartsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && iequals(s.substr(0, p.size()), p);
}
bool iendsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && iequals(s.substr(s.size() - p.size()), p);
}

std::size_t ifind(std::string_view s, std::string_view needle, std::size_t from) {
  const auto ascii = [](std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  // An ASCII needle in valid UTF-8 is looked for in place, the text never copied (a reply may be
  // large, and is searched often): its bytes can only meet ASCII bytes, whose folding is their
  // own, and folding keeps every other character's length, so positions are the same.
  if (ascii(needle) && isValidUtf8(s)) {
    if (from > s.size() || needle.size() > s.size() - from) return std::string_view::npos;
    if (needle.empty()) return from;
    const auto igual = [](char a, char b) {
      return foldUpper(static_cast<unsigned char>(a)) == foldUpper(static_cast<unsigned char>(b));
    };
    const auto it = std::search(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(), needle.begin(), needle.end(), igual);
    return it == s.end() ? std::string_view::npos : static_cast<std::size_t>(it - s.begin());
  }
  std::string us = upper(s), un = upper(needle);
  // Case folding keeps byte lengths (both forms of a Latin-1 letter take two bytes).
  return us.find(un, from);
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      break;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  // Counted first and made in one allocation of its size: a text of many MB is not held again
  // in a result grown by doubling.
  std::size_t vezes = 0;
  for (auto p = s.find(from); p != std::string_view::npos; p = s.find(from, p + from.size())) ++vezes;
  std::string out;
  out.reserve(s.size() - vezes * from.size() + vezes * to.size());
  std::size_t start = 0;
  while (true) {
    auto p = s.find(from, start);
    if (p == std::string_view::npos) break;
    out.append(s.substr(start, p - start));
    out.append(to);
    start = p + from.size();
  }
  out.append(s.substr(start));
  return out;
}

std::string onlyDigits(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

std::string padLeft(std::string_view s, std::size_t width, char ch) {
  std::size_t n = utf8Length(s);
  if (n >= width) return std::string(s);
  return std::string(width - n, ch) + std::string(s);
}

bool ILess::operator()(std::string_view a, std::string_view b) const {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 0x80 || y >= 0x80) return upper(a) < upper(b);
    char32_t ux = foldUpper(x), uy = foldUpper(y);
    if (ux != uy) return ux < uy;
  }
  return a.size() < b.size();
}

}  // namespace fb
