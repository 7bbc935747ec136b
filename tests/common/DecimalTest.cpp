/*
 * Checks fb::Decimal as an exact decimal number: reading and writing text, arithmetic, comparison,
 * rounding, division and conversion from and to double. Expected values are mostly built from text
 * through one helper, so the later tests rest on the parsing that the first one checks. Where the
 * written form matters, the tests compare strings instead, since equality ignores trailing zeros.
 */
#include "common/Decimal.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <stdexcept>

using fb::Decimal;

namespace {

// Throws on text that is no number, so a mistyped literal stops the test instead of being compared
// as some other value.
Decimal D(const char* text) {
  auto d = Decimal::parse(text);
  if (!d) throw std::invalid_argument(text);
  return *d;
}

// Only the given separator is accepted, and grouping is refused: "1.234,56" fails even with a
// comma. Zero loses its sign, and an exponent is expanded, 25e-4 giving 0.0025, but one as large
// as 99999 is refused.
TEST(Decimal, ReadsAndWritesCanonicalText) {
  struct Case {
    const char* in;
    char sep;
    const char* out;  // nullptr: not a number
  } cases[] = {
      {"0", '.', "0"},          {"-0.000", '.', "0"},       {"+12", '.', "12"},
      {"1.50", '.', "1.5"},     {"-0.25", '.', "-0.25"},    {",5", ',', "0.5"},
      {"5,", ',', "5"},         {"  7.10 ", '.', "7.1"},    {"000123.4500", '.', "123.45"},
      {"1.5E3", '.', "1500"},   {"25e-4", '.', "0.0025"},   {"1,25", ',', "1.25"},
      {"123456789012345678901234567890.000000000000000000001", '.',
       "123456789012345678901234567890.000000000000000000001"},
      {"", '.', nullptr},       {" ", '.', nullptr},        {"-", '.', nullptr},
      {".", '.', nullptr},      {"1,5", '.', nullptr},      {"1.5", ',', nullptr},
      {"1.234,56", ',', nullptr}, {"1.2.3", '.', nullptr},  {"1e", '.', nullptr},
      {"1e99999", '.', nullptr}, {"abc", '.', nullptr},     {"1 2", '.', nullptr},
      {"0x10", '.', nullptr},
  };
  for (const auto& c : cases) {
    auto d = Decimal::parse(c.in, c.sep);
    if (!c.out) {
      EXPECT_FALSE(d.has_value()) << c.in;
    } else {
      // An assertion, not an expectation, because the next line dereferences the optional.
      ASSERT_TRUE(d.has_value()) << c.in;
      EXPECT_EQ(d->toString(), c.out) << c.in;
    }
  }
}

TEST(Decimal, SumsAndProductsAreExact) {
  EXPECT_EQ(D("1.10") + D("2.20"), D("3.30"));
  EXPECT_EQ(D("0.1") + D("0.2"), D("0.3"));
  EXPECT_EQ(D("0.66") - D("0.16"), D("0.5"));
  EXPECT_EQ(D("1.5") - D("2.75"), D("-1.25"));
  EXPECT_EQ(D("-1.5") + D("1.5"), Decimal());
  EXPECT_EQ((D("3.3333") * D("3")).toString(), "9.9999");
  EXPECT_EQ((D("-0.05") * D("0.05")).toString(), "-0.0025");
  // The factor is 10^11 - 10^-10, so its square is 10^22 - 20 + 10^-20: 42 digits, far beyond what
  // a double or a 64-bit integer holds.
  EXPECT_EQ((D("99999999999.9999999999") * D("99999999999.9999999999")).toString(),
            "9999999999999999999980.00000000000000000001");
  // A long sum of cents stays exact where doubles drift.
  Decimal sum;
  for (int i = 0; i < 1000; ++i) sum += D("0.01");
  EXPECT_EQ(sum, Decimal(10));
  // The lowest 64-bit value, whose magnitude does not fit the signed type. It is written as a
  // subtraction because the literal 9223372036854775808 would not fit either.
  EXPECT_EQ(Decimal(-9223372036854775807LL - 1).toString(), "-9223372036854775808");
}

TEST(Decimal, ComparesByValue) {
  EXPECT_EQ(D("1.5"), D("1.50000"));
  EXPECT_LT(D("-2"), D("-1.99"));
  EXPECT_LT(D("-0.01"), Decimal());
  EXPECT_GT(D("10"), D("9.999999999999999999999"));
  EXPECT_LT(D("0.09"), D("0.1"));
  EXPECT_GE(D("0.66"), D("0.16") + D("0.5"));  // an inclusive bound that doubles miss
  EXPECT_EQ(D("-3.5").abs(), D("3.5"));
  EXPECT_EQ(D("2.5").sign(), 1);
  EXPECT_EQ(Decimal().sign(), 0);
  EXPECT_EQ(D("-0.1").sign(), -1);
  // Trailing zeros do not count: 12.340 has two places.
  EXPECT_EQ(D("12.340").decimals(), 2);
}

// Ties move away from zero on both sides, and a negative that rounds to zero drops its sign:
// -0.004 gives "0.00". Missing places are filled with zeros.
TEST(Decimal, RoundsHalfAwayFromZero) {
  struct Case {
    const char* in;
    int decimals;
    const char* fixed;
  } cases[] = {
      {"1.005", 2, "1.01"},   {"-1.005", 2, "-1.01"}, {"1.004999", 2, "1.00"}, {"2.5", 0, "3"},
      {"-2.5", 0, "-3"},      {"0.004", 2, "0.00"},   {"-0.004", 2, "0.00"},   {"0.0005", 3, "0.001"},
      {"9.995", 2, "10.00"},  {"7", 2, "7.00"},       {"0.5", 0, "1"},         {"123.456", 5, "123.45600"},
  };
  for (const auto& c : cases) EXPECT_EQ(D(c.in).toFixed(c.decimals), c.fixed) << c.in << " " << c.decimals;
  EXPECT_EQ(D("1234.5").toFixed(2, ','), "1234,50");
  // Negative places round to the left of the point: 1250 is 12.5 hundreds, a tie, so it becomes 13
  // hundreds.
  EXPECT_EQ(D("1250").rounded(-2), Decimal(1300));
  EXPECT_EQ(D("1.999").truncated(2), D("1.99"));
  // Truncation goes towards zero, so -1.999 gives -1 and not -2.
  EXPECT_EQ(D("-1.999").truncated(0), Decimal(-1));
}

TEST(Decimal, DividesToTheAskedPlaces) {
  EXPECT_EQ(Decimal::divide(10, 3, 4), D("3.3333"));
  EXPECT_EQ(Decimal::divide(20, 3, 2), D("6.67"));
  EXPECT_EQ(Decimal::divide(-20, 3, 2), D("-6.67"));
  EXPECT_EQ(Decimal::divide(D("1.5"), D("0.25"), 0), Decimal(6));
  EXPECT_EQ(Decimal::divide(D("0.001"), D("8"), 4), D("0.0001"));  // 0.000125 -> half up
  EXPECT_EQ(Decimal::divide(D("123.45"), D("-0.5"), 10), D("-246.9"));
  EXPECT_THROW(Decimal::divide(1, Decimal(), 2), std::domain_error);
}

TEST(Decimal, ConvertsWithDoublesIndependentlyOfLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string that the pointer refers to.
  std::string saved = old ? old : "C";
  // A locale with a decimal comma, when the machine has one; the results must not change.
  std::setlocale(LC_NUMERIC, "pt_BR.UTF-8");
  // The double nearest 0.1 is not exactly 0.1; the conversion must give the short decimal, not the
  // full binary expansion.
  EXPECT_EQ(Decimal::fromDouble(0.1), D("0.1"));
  EXPECT_EQ(Decimal::fromDouble(-1234.5), D("-1234.5"));
  EXPECT_EQ(Decimal::fromDouble(1e20), D("100000000000000000000"));
  EXPECT_DOUBLE_EQ(D("1234.5").toDouble(), 1234.5);
  EXPECT_DOUBLE_EQ(D("-0.001").toDouble(), -0.001);
  EXPECT_EQ(D("1234.5").toString(), "1234.5");
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_THROW(Decimal::fromDouble(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
}

}  // namespace
