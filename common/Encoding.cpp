/*
 * Converts text between UTF-8, UTF-32 and Windows-1252 and tells which byte form a text file has.
 * UTF-8 is read through decodeOne, which moves the index past one code point or one bad byte, so
 * the functions agree on what counts as a character. A file is read with textFileToUtf8 and
 * written back with utf8ToTextFile, given the form that textFileForm found in the original bytes.
 * The one shared state is a reverse table, built on first use and not changed afterwards.
 */
#include "common/Encoding.h"

#include <algorithm>

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace fb {
namespace {

// Code points of bytes 0x80..0x9F; undefined bytes keep their own number (C1 controls).
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// The inverse of kHigh, built once (a static local's initialization is thread-safe) and never
// freed, so it can still be used while other statics are destroyed.
const std::unordered_map<char32_t, unsigned char>& reverseHigh() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<char32_t, unsigned char>();
    for (std::size_t i = 0; i < kHigh.size(); ++i) (*m)[kHigh[i]] = static_cast<unsigned char>(0x80 + i);
    return m;
  }();
  return *map;
}

// Decodes one code point at s[i]; returns false (and advances one byte) on a malformed sequence.
bool decodeOne(std::string_view s, std::size_t& i, char32_t& cp) {
  unsigned char c = s[i];
  if (c < 0x80) {
    cp = c;
    ++i;
    return true;
  }
  // min is the smallest code point that needs len bytes; the check after the loop uses it to
  // refuse overlong forms such as C0 80, which would decode to 0.
  int len;
  char32_t min;
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
  else { ++i; return false; }
  if (i + len > s.size()) { ++i; return false; }
  for (int k = 1; k < len; ++k) {
    unsigned char d = s[i + k];
    // Only the lead byte is passed, so the byte that broke the sequence is read afresh: C3 41
    // gives one bad byte and then "A".
    if ((d & 0xC0) != 0x80) { ++i; return false; }
    cp = (cp << 6) | (d & 0x3F);
  }
  // Overlong forms, numbers past the end of Unicode and UTF-16 surrogates are malformed even when
  // their bits are well placed.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return false; }
  i += len;
  return true;
}

}  // namespace

// Writes one to four bytes by the size of c: U+00E9 becomes C3 A9. The caller must pass a real
// code point, as neither surrogates nor the upper limit are checked.
void utf8Append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u32string utf8Decode(std::string_view s) {
  std::u32string out;
  // Enough for any input, as each code point takes at least one byte.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    out.push_back(decodeOne(s, i, cp) ? cp : char32_t(0xFFFD));
  }
  return out;
}

std::string utf8Encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) utf8Append(out, c);
  return out;
}

bool isValidUtf8(std::string_view s) {
  // Runs of ASCII, most of any document, are passed over eight bytes at a time; only a byte with
  // the high bit set is decoded.
  constexpr std::uint64_t kAltos = 0x8080808080808080ULL;
  std::size_t i = 0;
  char32_t cp;
  while (i < s.size()) {
    while (i + 8 <= s.size()) {
      std::uint64_t oito;
      // memcpy reads the eight bytes at any alignment, which a pointer cast would not allow.
      std::memcpy(&oito, s.data() + i, 8);
      if (oito & kAltos) break;
      i += 8;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      // Back at a multiple of eight, the test of eight bytes at a time takes over again.
      if ((i & 7) == 0) break;
    }
    if (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x80 && !decodeOne(s, i, cp)) return false;
  }
  return true;
}

// A malformed byte counts as one, so the result equals the length of what utf8Decode returns.
std::size_t utf8Length(std::string_view s) {
  std::size_t n = 0, i = 0;
  char32_t cp;
  while (i < s.size()) {
    decodeOne(s, i, cp);
    ++n;
  }
  return n;
}

// Bytes are copied as they stand, malformed ones included; an n beyond the text gives the whole
// text.
std::string utf8Left(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  char32_t cp;
  while (i < s.size() && n > 0) {
    decodeOne(s, i, cp);
    --n;
  }
  return std::string(s.substr(0, i));
}

std::string windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (unsigned char b : bytes) {
    if (b < 0x80) out.push_back(static_cast<char>(b));
    else if (b < 0xA0) utf8Append(out, kHigh[b - 0x80]);
    else utf8Append(out, b);  // 0xA0..0xFF are Latin-1
  }
  return out;
}

std::string utf8ToWindows1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp;
    if (!decodeOne(utf8, i, cp)) {
      out.push_back('?');
      continue;
    }
    // These code points have the same number as their byte. The rest go through the table: U+20AC
    // becomes 0x80, while U+0080 has no entry and becomes "?".
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    auto it = reverseHigh().find(cp);
    out.push_back(it != reverseHigh().end() ? static_cast<char>(it->second) : '?');
  }
  return out;
}

std::string textFileToUtf8(std::string_view bytes) {
  // After a byte-order mark the rest is taken as UTF-8 without being checked.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  if (isValidUtf8(bytes)) return std::string(bytes);
  return windows1252ToUtf8(bytes);
}

std::string textFileToUtf8(std::string&& bytes) {
  if (std::string_view(bytes).substr(0, 3) == "\xEF\xBB\xBF") {
    // Erased in place, so the caller's buffer is reused and not copied.
    bytes.erase(0, 3);
    return std::move(bytes);
  }
  if (isValidUtf8(bytes)) return std::move(bytes);
  return windows1252ToUtf8(bytes);
}

TextFileForm textFileForm(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return {true, true};
  return {isValidUtf8(bytes), false};
}

std::string utf8ToTextFile(std::string_view utf8, TextFileForm form) {
  if (!form.utf8) {
    // The encoder writes "?" for what the code page lacks: more "?" than the text had is a loss.
    std::string ansi = utf8ToWindows1252(utf8);
    if (std::count(ansi.begin(), ansi.end(), '?') == std::count(utf8.begin(), utf8.end(), '?')) return ansi;
    form.byteOrderMark = true;
  }
  return form.byteOrderMark ? "\xEF\xBB\xBF" + std::string(utf8) : std::string(utf8);
}

// Works on code points, so that positions in from and to match whatever their byte lengths. A
// character repeated in from takes its first position; with "áé" to "a", every "é" is removed.
std::string replaceChars(std::string_view text, std::string_view from, std::string_view to) {
  std::u32string f = utf8Decode(from), t = utf8Decode(to);
  std::string out;
  out.reserve(text.size());
  for (char32_t c : utf8Decode(text)) {
    auto p = f.find(c);
    if (p == std::u32string::npos) utf8Append(out, c);
    else if (p < t.size()) utf8Append(out, t[p]);
  }
  return out;
}

}  // namespace fb
