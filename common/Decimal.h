// An exact decimal number: any number of digits before and after the separator, held as a sign,
// a digit string and a count of decimals. Sums, differences and products are exact (no binary
// rounding: 1.10 + 2.20 == 3.30, and 0.66 lies within 0.5 of 0.16); only division and the
// explicit rounding operations round, always half away from zero.
//
// Reading and writing never depend on the process locale.
//
//   Decimal a = *Decimal::parse("1.10");           // "." separator by default
//   Decimal b = *Decimal::parse("2,20", ',');      // or the separator you name
//   (a + b == *Decimal::parse("3.3"))               // true: equality ignores trailing zeros
//   (a * b).toString()                              // "2.42"
//   Decimal::divide(Decimal(10), Decimal(3), 4)     // 3.3333
//   Decimal(7).toFixed(2)                           // "7.00"
//
// Values compare by their number (1.5 == 1.50, -0 == 0); a default-constructed Decimal is 0.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace fb {

class Decimal {
 public:
  Decimal() = default;                        // 0
  Decimal(long long value);                   // NOLINT: integers convert implicitly
  Decimal(int value) : Decimal(static_cast<long long>(value)) {}  // NOLINT

  // Reads "[blanks][+|-]digits[<sep>digits][(e|E)[+|-]digits][blanks]" with at least one digit
  // before or after the separator ("5", "-0.25", ",5", "5,", "1.5E3", " 12 "). No thousands
  // separators. nullopt for anything else, an empty text included.
  static std::optional<Decimal> parse(std::string_view text, char decimalSeparator = '.');
  // The shortest decimal that reads back as the same double (0.1 -> 0.1, not
  // 0.1000000000000000055...). NaN and infinities throw std::invalid_argument.
  static Decimal fromDouble(double value);

  // Quotient rounded half away from zero to `decimals` places (decimals >= 0).
  // Division by zero throws std::domain_error.
  static Decimal divide(const Decimal& dividend, const Decimal& divisor, int decimals);

  // Canonical text: "." separator, no exponent, no trailing zeros after the separator, no
  // separator when there are no decimals, "-" only for values below zero ("0", "-1.5", "12").
  std::string toString() const;
  // Exactly `decimals` places, rounded half away from zero ("1.005" with 2 -> "1.01"); the
  // separator is "." unless another is named. decimals <= 0 gives an integer text.
  std::string toFixed(int decimals, char decimalSeparator = '.') const;
  // Nearest double (for display or for interfaces that take doubles; exactness ends there).
  double toDouble() const;

  // The value rounded half away from zero to `decimals` places (negative: tens, hundreds...).
  Decimal rounded(int decimals) const;
  // The value cut (toward zero) to `decimals` places.
  Decimal truncated(int decimals) const;

  // Number of decimals the value needs (0 for integers; 2 for 1.25).
  int decimals() const { return scale_; }
  int sign() const { return digits_.empty() ? 0 : (negative_ ? -1 : 1); }
  bool isZero() const { return digits_.empty(); }
  Decimal abs() const;

  Decimal operator-() const;
  Decimal& operator+=(const Decimal& other);
  Decimal& operator-=(const Decimal& other);
  Decimal& operator*=(const Decimal& other);
  friend Decimal operator+(Decimal a, const Decimal& b) { return a += b; }
  friend Decimal operator-(Decimal a, const Decimal& b) { return a -= b; }
  friend Decimal operator*(Decimal a, const Decimal& b) { return a *= b; }

  friend bool operator==(const Decimal& a, const Decimal& b) = default;
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);

  friend std::ostream& operator<<(std::ostream& os, const Decimal& d) { return os << d.toString(); }

 private:
  // Invariant: digits_ holds the magnitude's digits, most significant first, without leading
  // zeros (empty for zero); scale_ of them are decimals and the last decimal is never "0";
  // zero is never negative. Thus one number has one representation.
  std::string digits_;
  std::int32_t scale_ = 0;
  bool negative_ = false;

  void normalize();
  static Decimal make(bool negative, std::string digits, std::int32_t scale);
};

}  // namespace fb
