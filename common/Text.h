// Small text routines shared by every layer. Texts are UTF-8 inside the system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fb {

// Blanks (space, tab, CR, LF) removed at both ends.
std::string trim(std::string_view s);
// The part of the text that trim would keep, without a copy.
std::string_view trimView(std::string_view s);
std::string trimLeft(std::string_view s);
std::string trimRight(std::string_view s);
// Whether the text is empty or only blanks (what trim would leave empty), without copying it.
bool isBlank(std::string_view s);

// Upper and lower case of ASCII letters and of the accented Latin-1 letters (á <-> Á),
// which is what the ERP's data holds; other characters are left as they are.
std::string upper(std::string_view s);
std::string lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool istartsWith(std::string_view s, std::string_view prefix);
bool iendsWith(std::string_view s, std::string_view suffix);
// Position of needle in s without regard to case, or npos.
std::size_t ifind(std::string_view s, std::string_view needle, std::size_t from = 0);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

// Digits only ("12.345.678/0001-90" -> "12345678000190").
std::string onlyDigits(std::string_view s);

// Left-pads with ch up to width characters (code points); a longer text is returned whole.
std::string padLeft(std::string_view s, std::size_t width, char ch = '0');

// Comparator for maps keyed without regard to case.
struct ILess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

}  // namespace fb
