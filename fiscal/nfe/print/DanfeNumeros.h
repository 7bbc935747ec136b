// The amounts the print data adds up and shows: read and written by this code itself, whatever
// the locale, as exact decimals with the currency type's four decimals (never binary floating
// point). Texts come in with "." or "," as decimal separator; they go out in the Brazilian form
// ("." thousands, "," decimals).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fb::nfe::danfe {

// An amount in ten-thousandths.
struct Moeda {
  long long unidades = 0;
  Moeda operator+(const Moeda& o) const { return {unidades + o.unidades}; }
  Moeda& operator+=(const Moeda& o) { unidades += o.unidades; return *this; }
  bool Positivo() const { return unidades > 0; }
};

// The text as an amount: blanks around it allowed, an optional sign, digits with at most one
// `decimal` separator; digits past the fourth decimal are rounded half away from zero. Nothing
// for any other text (thousands separators included: callers remove them first).
std::optional<Moeda> LerMoeda(std::string_view texto, char decimal);
// With `decimais` decimals (rounded half away from zero), "," before them and, when asked, "."
// between groups of three digits: 1.234,50.
std::string FormatarMoeda(const Moeda& valor, int decimais, bool milhar);
// The shortest form: no trailing zeros, no decimal comma for a whole number (3; 2,5).
std::string FormatarGeral(const Moeda& valor);

}  // namespace fb::nfe::danfe
