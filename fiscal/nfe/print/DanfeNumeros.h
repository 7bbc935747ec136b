// The amounts the print data adds up and shows: read and written by this code itself, whatever
// the locale, as exact decimals with the currency type's four decimals (never binary floating
// point). Texts come in with "." or "," as decimal separator; they go out in the Brazilian form
// ("." thousands, "," decimals).
#pragma once

#include "common/Decimal.h"

#include <optional>
#include <string>
#include <string_view>

namespace fb::nfe::danfe {

// An amount of the currency type: an exact decimal of at most four decimals.
struct Moeda {
  fb::Decimal valor;
  Moeda operator+(const Moeda& o) const { return {valor + o.valor}; }
  Moeda& operator+=(const Moeda& o) {
    valor += o.valor;
    return *this;
  }
  bool Positivo() const { return valor.sign() > 0; }
};

// The text as an amount (fb::Decimal's reading with that separator), rounded half away from
// zero to four decimals. Nothing for any other text (thousands separators included: callers
// remove them first).
std::optional<Moeda> LerMoeda(std::string_view texto, char decimal);
// With `decimais` decimals (rounded half away from zero), "," before them and, when asked, "."
// between groups of three digits: 1.234,50.
std::string FormatarMoeda(const Moeda& valor, int decimais, bool milhar);
// The shortest form: no trailing zeros, no decimal comma for a whole number (3; 2,5).
std::string FormatarGeral(const Moeda& valor);

}  // namespace fb::nfe::danfe
