// UTF-8 inside, Windows-1252 at the boundary.
//
// Policy, the same everywhere:
// - decoding Windows-1252: every byte maps to one code point; the five bytes that the code page
//   leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1 control of the same number;
// - encoding to Windows-1252: a character the code page cannot hold becomes "?", as does a
//   malformed UTF-8 byte; nothing is cut or dropped, so the byte count of the output equals the
//   number of characters of the input.
#pragma once

#include <string>
#include <string_view>

namespace fb {

std::string windows1252ToUtf8(std::string_view bytes);
std::string utf8ToWindows1252(std::string_view utf8);

// UTF-8 code points. Malformed sequences decode as U+FFFD, one per bad byte.
std::u32string utf8Decode(std::string_view s);
std::string utf8Encode(std::u32string_view s);
void utf8Append(std::string& out, char32_t c);
bool isValidUtf8(std::string_view s);
// Number of code points.
std::size_t utf8Length(std::string_view s);
// The first n code points (never splits a character).
std::string utf8Left(std::string_view s, std::size_t n);

// A text file's bytes as UTF-8: a UTF-8 byte-order mark is dropped and the rest kept; otherwise
// valid UTF-8 stays as it is and anything else is read as Windows-1252.
std::string textFileToUtf8(std::string_view bytes);
// The same, taking the bytes over: valid UTF-8 comes back without a copy.
std::string textFileToUtf8(std::string&& bytes);
inline std::string textFileToUtf8(const char* bytes) { return textFileToUtf8(std::string_view(bytes)); }

// How a text file read by textFileToUtf8 was written, so that it can be written back the same way:
// Windows-1252 when its bytes are not UTF-8, else UTF-8, with or without a byte-order mark. A file
// of plain ASCII counts as UTF-8.
struct TextFileForm {
  bool utf8 = true;
  bool byteOrderMark = false;
};
TextFileForm textFileForm(std::string_view bytes);
// UTF-8 text as the bytes of a file of that form. A text that Windows-1252 cannot hold whole (a
// character outside the code page) is written as UTF-8 with a byte-order mark instead, so that
// nothing typed is lost and an editor on either system still tells the encoding.
std::string utf8ToTextFile(std::string_view utf8, TextFileForm form);

// Replaces every character of `from` by the character at the same position of `to`
// (both UTF-8; for example "áéíóú" -> "aeiou" takes the accents off those vowels).
// Characters of `from` with no counterpart in `to` are removed.
std::string replaceChars(std::string_view text, std::string_view from, std::string_view to);

}  // namespace fb
