#include "fiscal/nfe/print/DanfeNumeros.h"

#include "common/Text.h"

#include <cstdlib>
#include <limits>

namespace fb::nfe::danfe {

std::optional<Moeda> LerMoeda(std::string_view entrada, char decimal) {
  const std::string texto = fb::trim(entrada);
  std::size_t i = 0;
  bool negativo = false;
  if (i < texto.size() && (texto[i] == '-' || texto[i] == '+')) negativo = texto[i++] == '-';
  long long inteiro = 0, fracao = 0;
  int casas = 0;
  bool digitos = false, separador = false, arredondar = false, extra = false;
  constexpr long long limite = std::numeric_limits<long long>::max() / 100000;
  for (; i < texto.size(); ++i) {
    const char c = texto[i];
    if (c == decimal && !separador) {
      separador = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digitos = true;
    if (!separador) {
      inteiro = inteiro * 10 + (c - '0');
      if (inteiro > limite) return std::nullopt;
    } else if (casas < 4) {
      fracao = fracao * 10 + (c - '0');
      ++casas;
    } else if (!extra) {
      extra = true;
      arredondar = c >= '5';
    }
  }
  if (!digitos) return std::nullopt;
  for (; casas < 4; ++casas) fracao *= 10;
  long long unidades = inteiro * 10000 + fracao + (arredondar ? 1 : 0);
  return Moeda{negativo ? -unidades : unidades};
}

std::string FormatarMoeda(const Moeda& valor, int decimais, bool milhar) {
  if (decimais < 0) decimais = 0;
  if (decimais > 4) decimais = 4;
  long long divisor = 1;
  for (int i = decimais; i < 4; ++i) divisor *= 10;
  const bool negativo = valor.unidades < 0;
  unsigned long long absoluto = negativo ? 0ULL - static_cast<unsigned long long>(valor.unidades)
                                         : static_cast<unsigned long long>(valor.unidades);
  unsigned long long arredondado = (absoluto + static_cast<unsigned long long>(divisor) / 2) / divisor;
  unsigned long long escala = 1;
  for (int i = 0; i < decimais; ++i) escala *= 10;
  const std::string inteiro = std::to_string(arredondado / escala);
  std::string out;
  for (std::size_t i = 0; i < inteiro.size(); ++i) {
    if (milhar && i > 0 && (inteiro.size() - i) % 3 == 0) out += '.';
    out += inteiro[i];
  }
  if (decimais > 0) {
    std::string frac = std::to_string(arredondado % escala);
    out += ',';
    out += std::string(static_cast<std::size_t>(decimais) - frac.size(), '0') + frac;
  }
  if (negativo && arredondado != 0) out.insert(out.begin(), '-');
  return out;
}

std::string FormatarGeral(const Moeda& valor) {
  std::string s = FormatarMoeda(valor, 4, false);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == ',') s.pop_back();
  if (s == "-0" || s.empty()) return std::string(1, '0');
  return s;
}

}  // namespace fb::nfe::danfe
