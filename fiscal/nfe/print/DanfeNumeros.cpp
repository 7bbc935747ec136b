/*
 * Reads texts into exact four-decimal amounts and writes them back with a decimal comma, rounding
 * before any digit is laid out.
 */
#include "fiscal/nfe/print/DanfeNumeros.h"

namespace fb::nfe::danfe {

std::optional<Moeda> LerMoeda(std::string_view texto, char decimal) {
  auto d = fb::Decimal::parse(texto, decimal);
  if (!d) return std::nullopt;
  return Moeda{d->rounded(4)};
}

std::string FormatarMoeda(const Moeda& valor, int decimais, bool milhar) {
  if (decimais < 0) decimais = 0;
  const fb::Decimal arredondado = valor.valor.rounded(decimais);
  std::string texto = arredondado.abs().toFixed(decimais, ',');
  if (milhar) {
    const std::size_t fimInteiro = std::min(texto.find(','), texto.size());
    // Goes from right to left, so positions still to come stay valid: 1234567,50 gets a point at
    // 4, then at 1, giving 1.234.567,50.
    for (std::size_t p = fimInteiro; p > 3; p -= 3) texto.insert(p - 3, 1, '.');
  }
  if (arredondado.sign() < 0) texto.insert(texto.begin(), '-');
  return texto;
}

std::string FormatarGeral(const Moeda& valor) {
  std::string texto = valor.valor.toString();
  if (auto p = texto.find('.'); p != std::string::npos) texto[p] = ',';
  return texto;
}

}  // namespace fb::nfe::danfe
