#include "fiscal/nfe/base/qbkNFeType.h"

namespace fb::nfe {

std::string TqbkCertStringNFe::Text() const {
  std::string out;
  for (const auto& l : linhas_) out += l + "\r\n";
  return out;
}

void TqbkCertStringNFe::SetText(const std::string& texto) {
  // Lines end at CR LF, CR or LF; a last line without its break counts too.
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
  FireHandler(texto);
}

}  // namespace fb::nfe
