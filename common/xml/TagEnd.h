// Scanning XML text without parsing it: where a tag ends.
#pragma once

#include <cstddef>
#include <string_view>

namespace fb::xml {

// The position of the '>' that ends the tag going on at `from`, passing over quoted attribute
// values (a '>' inside "..." or '...' does not end it); s.size() when the tag never ends.
inline std::size_t tagEnd(std::string_view s, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return s.size();
}

}  // namespace fb::xml
