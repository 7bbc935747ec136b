/*
 * Splits the compiled-in tab-separated text into "KEY=VALUE" strings on the first call and returns
 * the same table by reference afterwards.
 */
#include "fiscal/nfse/TabelaCidades.h"

#include <string_view>

namespace fb::nfse {

namespace detail {
extern const std::string_view kCidadesTsv;
}

const std::vector<std::string>& TabelaCidades() {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> out;
    std::string_view rest = detail::kCidadesTsv;
    while (!rest.empty()) {
      auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      // A last line without a newline gives npos, and the emptied rest ends the loop.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.empty() || line.front() == '#') continue;
      auto tab = line.find('\t');
      if (tab == std::string_view::npos) continue;
      out.push_back(std::string(line.substr(0, tab)) + "=" + std::string(line.substr(tab + 1)));
    }
    return out;
  }();
  return table;
}

}  // namespace fb::nfse
