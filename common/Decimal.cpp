/*
 * Holds an exact decimal as a sign, a string of digits and a scale, so the value is the digits
 * divided by ten to the scale. The helpers at the top do schoolbook arithmetic on unsigned digit
 * strings and know nothing of sign or point. The operators bring both operands to one scale by
 * appending zeros, call those helpers, and settle the sign themselves. Their results pass through
 * make, whose normalize step leaves one form per value; comparison and the zero checks rely on
 * that form.
 */
#include "common/Decimal.h"

#include "common/Format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace fb {

namespace {

// Magnitudes: decimal digit strings, most significant first, no leading zeros, "" for zero.

void stripLeading(std::string& d) {
  std::size_t i = 0;
  while (i < d.size() && d[i] == '0') ++i;
  d.erase(0, i);
}

// The length decides first, which is right only because magnitudes carry no leading zeros; at
// equal length the text order is the numeric order.
int compareMag(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string addMag(const std::string& a, const std::string& b) {
  std::string r;
  r.reserve(std::max(a.size(), b.size()) + 1);
  int carry = 0;
  // The carry in the condition allows one more turn after both inputs run out: "95" + "7" gives 2,
  // then 0, then the carried 1, so "102".
  for (std::size_t i = 0; i < a.size() || i < b.size() || carry; ++i) {
    int s = carry;
    if (i < a.size()) s += a[a.size() - 1 - i] - '0';
    if (i < b.size()) s += b[b.size() - 1 - i] - '0';
    r.push_back(static_cast<char>('0' + s % 10));
    carry = s / 10;
  }
  std::reverse(r.begin(), r.end());
  stripLeading(r);
  return r;
}

// a - b with a >= b.
std::string subMag(const std::string& a, const std::string& b) {
  std::string r;
  r.reserve(a.size());
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int s = (a[a.size() - 1 - i] - '0') - borrow;
    if (i < b.size()) s -= b[b.size() - 1 - i] - '0';
    borrow = s < 0 ? 1 : 0;
    if (s < 0) s += 10;
    r.push_back(static_cast<char>('0' + s));
  }
  // Digits were produced from the units upwards. Stripping after the reversal matters because
  // "100" - "1" yields "099", and equal operands yield only zeros, which must become "".
  std::reverse(r.begin(), r.end());
  stripLeading(r);
  return r;
}

std::string mulMag(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return {};
  // A product has at most as many digits as both factors together. Column sums are collected
  // without carrying; the next loop then carries from right to left, so each cell ends as one
  // digit.
  std::vector<int> acc(a.size() + b.size(), 0);
  for (std::size_t i = a.size(); i-- > 0;)
    for (std::size_t j = b.size(); j-- > 0;) acc[i + j + 1] += (a[i] - '0') * (b[j] - '0');
  for (std::size_t k = acc.size(); k-- > 1;) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  std::string r;
  r.reserve(acc.size());
  for (int v : acc) r.push_back(static_cast<char>('0' + v));
  stripLeading(r);
  return r;
}

// Integer quotient of two magnitudes (divisor not zero).
std::string divMag(const std::string& n, const std::string& d) {
  std::string q, rem;
  q.reserve(n.size());
  // Long division: the remainder is below d before each digit is brought down, so at most nine
  // subtractions follow and the quotient digit stays within '0' to '9'. An empty d would never end
  // the inner loop.
  for (char c : n) {
    rem.push_back(c);
    stripLeading(rem);
    char digit = '0';
    while (compareMag(rem, d) >= 0) {
      rem = subMag(rem, d);
      ++digit;
    }
    q.push_back(digit);
  }
  stripLeading(q);
  return q;
}

// Multiplies by ten to the n. Zero stays "" instead of becoming a row of zeros, and an n of zero
// or less changes nothing.
std::string withZeros(std::string d, std::int32_t n) {
  if (!d.empty() && n > 0) d.append(static_cast<std::size_t>(n), '0');
  return d;
}

// Largest exponent accepted when reading, so that a short text cannot ask for a huge number.
constexpr long kMaxExponent = 10000;

}  // namespace

Decimal::Decimal(long long value) {
  negative_ = value < 0;
  // Negating in unsigned arithmetic keeps the lowest long long valid, since its magnitude does not
  // fit the signed type.
  unsigned long long m = negative_ ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  digits_ = m == 0 ? std::string() : std::to_string(m);
  normalize();
}

Decimal Decimal::make(bool negative, std::string digits, std::int32_t scale) {
  Decimal d;
  d.negative_ = negative;
  d.digits_ = std::move(digits);
  d.scale_ = scale;
  d.normalize();
  return d;
}

// Turns a negative scale into real zeros (15 at scale -2 becomes 1500 at scale 0), then drops
// trailing zeros only while they are decimals, so 1.50 becomes 15 at scale 1 but 100 keeps its
// zeros. Zero ends with no digits, scale 0 and no minus sign.
void Decimal::normalize() {
  stripLeading(digits_);
  if (scale_ < 0) {
    digits_ = withZeros(std::move(digits_), -scale_);
    scale_ = 0;
  }
  while (scale_ > 0 && !digits_.empty() && digits_.back() == '0') {
    digits_.pop_back();
    --scale_;
  }
  if (digits_.empty()) {
    scale_ = 0;
    negative_ = false;
  }
}

// Accepts blanks around the number, a sign, and digits on either side of the separator, so "1."
// and ".5" are read while "." alone is not. Anything left over gives nullopt. "1.50e3" collects
// 150 with scale 2, and the exponent makes that -1, hence 1500.
std::optional<Decimal> Decimal::parse(std::string_view text, char decimalSeparator) {
  std::size_t i = 0, n = text.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < n && blank(text[i])) ++i;
  while (n > i && blank(text[n - 1])) --n;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits;
  std::int32_t scale = 0;
  bool anyDigit = false;
  while (i < n && text[i] >= '0' && text[i] <= '9') {
    digits.push_back(text[i++]);
    anyDigit = true;
  }
  if (i < n && text[i] == decimalSeparator) {
    ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
      digits.push_back(text[i++]);
      ++scale;
      anyDigit = true;
    }
  }
  if (!anyDigit) return std::nullopt;
  long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
    if (i >= n || text[i] < '0' || text[i] > '9') return std::nullopt;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
      exponent = exponent * 10 + (text[i++] - '0');
      // Checked at each digit, so a long exponent is refused before the accumulator can overflow.
      if (exponent > kMaxExponent) return std::nullopt;
    }
    if (expNegative) exponent = -exponent;
  }
  if (i != n) return std::nullopt;
  return make(negative, std::move(digits), static_cast<std::int32_t>(scale - exponent));
}

// Goes through the text of formatNumber, so the result has the digits printed there, not the full
// binary expansion of the double.
Decimal Decimal::fromDouble(double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("Decimal: not a finite number");
  auto d = parse(formatNumber(value));
  if (!d) throw std::invalid_argument("Decimal: cannot read " + formatNumber(value));
  return *d;
}

// For 2 / 3 with two decimals, 2000 / 3 gives 666 at scale 3, and 0.666 rounds to 0.67.
Decimal Decimal::divide(const Decimal& dividend, const Decimal& divisor, int decimals) {
  if (divisor.isZero()) throw std::domain_error("Decimal: division by zero");
  if (decimals < 0) decimals = 0;
  // |a| / |b| = A * 10^sb / (B * 10^sa); one digit more than asked, then rounded.
  std::string n = withZeros(dividend.digits_, divisor.scale_ + decimals + 1);
  std::string d = withZeros(divisor.digits_, dividend.scale_);
  Decimal q = make(dividend.negative_ != divisor.negative_, divMag(n, d), decimals + 1);
  return q.rounded(decimals);
}

std::string Decimal::toString() const {
  if (digits_.empty()) return "0";
  std::string r = negative_ ? "-" : "";
  const auto len = static_cast<std::int32_t>(digits_.size());
  if (scale_ == 0) return r + digits_;
  // Zeros fill the gap between the point and the first digit: 5 at scale 3 prints as 0.005.
  if (len <= scale_) return r + "0." + std::string(static_cast<std::size_t>(scale_ - len), '0') + digits_;
  return r + digits_.substr(0, static_cast<std::size_t>(len - scale_)) + "." +
         digits_.substr(static_cast<std::size_t>(len - scale_));
}

std::string Decimal::toFixed(int decimals, char decimalSeparator) const {
  if (decimals < 0) decimals = 0;
  Decimal r = rounded(decimals);
  // All digits with exactly `decimals` of them after the separator and at least one before it.
  std::string all = withZeros(r.digits_, decimals - r.scale_);
  // Pads so the split below always finds an integer digit: 0.05 with two decimals goes from "5" to
  // "005", and zero from "" to "000".
  if (all.size() < static_cast<std::size_t>(decimals) + 1)
    all.insert(0, static_cast<std::size_t>(decimals) + 1 - all.size(), '0');
  std::string out = r.negative_ ? "-" : "";
  out += all.substr(0, all.size() - static_cast<std::size_t>(decimals));
  if (decimals > 0) {
    out.push_back(decimalSeparator);
    out += all.substr(all.size() - static_cast<std::size_t>(decimals));
  }
  return out;
}

double Decimal::toDouble() const {
  std::string s = toString();
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// Cuts towards zero, so -2.79 to one decimal is -2.7. A negative count clears integer digits: 1234
// to -2 gives 1200.
Decimal Decimal::truncated(int decimals) const {
  if (scale_ <= decimals) return *this;
  const std::size_t cut = static_cast<std::size_t>(scale_ - decimals);
  std::string keep = cut >= digits_.size() ? std::string() : digits_.substr(0, digits_.size() - cut);
  return make(negative_, std::move(keep), decimals);
}

Decimal Decimal::rounded(int decimals) const {
  if (scale_ <= decimals) return *this;
  const std::size_t cut = static_cast<std::size_t>(scale_ - decimals);
  std::string keep = cut >= digits_.size() ? std::string() : digits_.substr(0, digits_.size() - cut);
  // The first digit dropped decides (digits beyond it only matter for an exact half, which
  // rounds away from zero anyway).
  const std::size_t firstDropped = digits_.size() - cut;  // may be "before" the digit string
  // When the cut reaches past the first digit, the dropped digit is an implied zero: 0.05 to no
  // decimals gives 0, while 0.5 finds its 5 and gives 1.
  const char next = cut > digits_.size() ? '0' : digits_[firstDropped];
  if (next >= '5') keep = addMag(keep, "1");
  return make(negative_, std::move(keep), decimals);
}

Decimal Decimal::abs() const {
  Decimal r = *this;
  r.negative_ = false;
  return r;
}

Decimal Decimal::operator-() const {
  Decimal r = *this;
  // Zero is left alone so that it never carries a minus sign.
  if (!r.digits_.empty()) r.negative_ = !r.negative_;
  return r;
}

Decimal& Decimal::operator+=(const Decimal& other) {
  const std::int32_t scale = std::max(scale_, other.scale_);
  // Both operands are copied before the assignment, so adding a value to itself works. With unlike
  // signs the smaller magnitude is taken from the larger, whose sign wins: 1.5 + -0.25 becomes 150
  // - 25 at scale 2, or 1.25.
  std::string a = withZeros(digits_, scale - scale_);
  std::string b = withZeros(other.digits_, scale - other.scale_);
  if (negative_ == other.negative_) {
    *this = make(negative_, addMag(a, b), scale);
  } else if (compareMag(a, b) >= 0) {
    *this = make(negative_, subMag(a, b), scale);
  } else {
    *this = make(other.negative_, subMag(b, a), scale);
  }
  return *this;
}

Decimal& Decimal::operator-=(const Decimal& other) { return *this += -other; }

Decimal& Decimal::operator*=(const Decimal& other) {
  *this = make(negative_ != other.negative_, mulMag(digits_, other.digits_), scale_ + other.scale_);
  return *this;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
  if (a.sign() != b.sign()) return a.sign() <=> b.sign();
  const std::int32_t scale = std::max(a.scale_, b.scale_);
  int c = compareMag(withZeros(a.digits_, scale - a.scale_), withZeros(b.digits_, scale - b.scale_));
  // Among negatives the larger magnitude is the smaller number, so -2 sorts before -1.
  if (a.negative_) c = -c;
  return c <=> 0;
}

}  // namespace fb
