#include "common/StringList.h"

#include "common/Text.h"

namespace fb {

std::string StringList::Text() const {
  std::string out;
  for (const auto& l : linhas_) out += l + "\r\n";
  return out;
}

void StringList::SetText(const std::string& texto) {
  linhas_.clear();
  std::string linha;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    char c = texto[i];
    if (c == '\r' || c == '\n') {
      linhas_.push_back(linha);
      linha.clear();
      if (c == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else {
      linha.push_back(c);
    }
  }
  if (!linha.empty()) linhas_.push_back(linha);
}

int StringList::IndexOfName(std::string_view nome) const {
  for (std::size_t i = 0; i < linhas_.size(); ++i) {
    auto eq = linhas_[i].find('=');
    if (eq != std::string::npos && iequals(std::string_view(linhas_[i]).substr(0, eq), nome))
      return static_cast<int>(i);
  }
  return -1;
}

std::string StringList::Values(std::string_view nome) const {
  int i = IndexOfName(nome);
  if (i < 0) return {};
  const std::string& l = linhas_[static_cast<std::size_t>(i)];
  return l.substr(l.find('=') + 1);
}

}  // namespace fb
