/*
 * Checks the conversions between values and text (fixed decimals, numbers, dates, printf-like
 * messages) and the replaceable clock behind DateTime::now. Two tests change state of the whole
 * process, the locale and the clock source, and set it again at their end so that later tests do
 * not inherit it.
 */
#include "common/Format.h"

#include <gtest/gtest.h>
#include <clocale>

TEST(Format, FixedDecimalsIgnoreTheLocale) {
  std::setlocale(LC_ALL, "pt_BR.UTF-8");  // may be missing; the result must not depend on it
  // The doubles nearest 1.005 and 2.675 lie just below those values, yet they must round up as the
  // written decimals would. 0.125 is an exact tie and goes away from zero, where printf would
  // usually give 0.12.
  struct Case { double v; int d; const char* want; } cases[] = {
      {1234.5, 2, "1234.50"}, {1.005, 2, "1.01"}, {2.675, 2, "2.68"}, {-0.004, 2, "0.00"},
      {-1.5, 0, "-2"},        {0.125, 2, "0.13"}, {999.999, 2, "1000.00"}, {1e-7, 4, "0.0000"},
      {12345678901.23, 2, "12345678901.23"},  {0, 3, "0.000"},
  };
  for (auto& c : cases) EXPECT_EQ(fb::formatFixed(c.v, c.d), c.want) << c.v;
  EXPECT_EQ(fb::parseDecimal(" 10.5 "), 10.5);
  EXPECT_FALSE(fb::parseDecimal("10,5"));
  EXPECT_FALSE(fb::parseDecimal(""));
  // Not finite numbers are no numbers.
  for (const char* t : {"nan", "NaN", "-nan", "inf", "INF", "+Infinity", "-inf"}) EXPECT_FALSE(fb::parseDecimal(t)) << t;
  EXPECT_EQ(fb::parseInteger("-42"), -42);
  std::setlocale(LC_ALL, "C");
}

TEST(Format, DatePatterns) {
  fb::DateTime dt{2026, 3, 4, 5, 6, 7, 8};
  // Upper-case MM stands for the minutes here and lower-case mm for the month; the next pattern
  // uses nn for the minutes.
  EXPECT_EQ(fb::formatDateTime("dd/mm/YYYY hh:MM:ss:zzz", dt), "04/03/2026 05:06:07:008");
  EXPECT_EQ(fb::formatDateTime("yyyymmdd_hhnn", dt), "20260304_0506");
  EXPECT_EQ(fb::formatDateTime("d/m/yy 'as' h", dt), "4/3/26 as 5");
  EXPECT_EQ(fb::formatDateBr(dt), "04/03/2026");
  // Offsets are in minutes east of UTC: -180 is three hours behind.
  EXPECT_EQ(fb::formatIsoWithOffset(dt, -180), "2026-03-04T05:06:07-03:00");
  EXPECT_EQ(fb::formatUtcOffset(330), "+05:30");
}

TEST(Format, DateParsing) {
  auto d = fb::parseDateBr("31/12/2026 23:59");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->year, 2026);
  EXPECT_EQ(d->minute, 59);
  // Each number is in its usual range, but February has no day 31, so the date is refused.
  EXPECT_FALSE(fb::parseDateBr("31/02/2026"));
  std::optional<int> off;
  auto i = fb::parseIso("2026-01-31T10:20:30.5-02:00", &off);
  ASSERT_TRUE(i);
  // The fraction is scaled to milliseconds: .5 is 500, not 5.
  EXPECT_EQ(i->millisecond, 500);
  EXPECT_EQ(off, -120);
  EXPECT_FALSE(fb::parseIso("2026-01-31T10:20:30x"));
  fb::DateTime a{2026, 12, 31, 23, 59, 30, 0};
  // The carry runs through every field: 45 seconds after 23:59:30 on 31 December is 00:00:15 of
  // the next year.
  EXPECT_EQ(a.addSeconds(45), (fb::DateTime{2027, 1, 1, 0, 0, 15, 0}));
}

TEST(Format, Messages) {
  EXPECT_EQ(fb::formatMessage("Arquivo %s não foi encontrado", "/x/y.ini"), "Arquivo /x/y.ini não foi encontrado");
  EXPECT_EQ(fb::formatMessage("[%s] %d - %s : %s", "t", 12, "E", "m"), "[t] 12 - E : m");
  EXPECT_EQ(fb::formatMessage("%.2f%%", 3.14159), "3.14%");
  EXPECT_EQ(fb::formatMessage("%5d|%-3s|", 42, "a"), "   42|a  |");
  // Values go in as they are: a "%s" inside a value is not a directive.
  EXPECT_EQ(fb::formatMessage("<a>%s</a><b>%s</b>", "100%s", "x"), "<a>100%s</a><b>x</b>");
  // A directive left without its argument raises rather than staying in the text.
  EXPECT_THROW(fb::formatMessage("sem %s"), fb::FormatError);
  EXPECT_THROW(fb::formatMessage("%s e %s", "um"), fb::FormatError);
  // With no argument given, a percent sign that starts no accepted directive stays as text.
  EXPECT_EQ(fb::formatMessage("100% certo"), "100% certo");
}

// Precision is a minimum count of digits and leaves out the sign: -5 with .3 gives "-005", and 123
// with .2 is not cut. Width then pads with spaces, and %x writes upper-case digits.
TEST(Format, IntegerPrecisionPadsWithZeros) {
  struct Case {
    const char* pattern;
    long long value;
    const char* expected;
  } cases[] = {
      {"%2.2d", 1, "01"}, {"%.2d", 7, "07"}, {"%.3d", -5, "-005"}, {"%2.2d", 123, "123"},
      {"%5.3d", 4, "  004"}, {"%.4x", 255, "00FF"}, {"%2d", 1, " 1"}, {"%d", 0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(fb::formatMessage(c.pattern, c.value), c.expected) << c.pattern;
}

TEST(Clock, ASetSourceFixesNowUntilCleared) {
  const fb::DateTime fixo{2026, 1, 31, 23, 58, 10, 0};
  fb::setClockSource([fixo] { return fb::localTimePoint(fixo); });
  EXPECT_EQ(fb::DateTime::now(), fixo);
  // UTC plus the local offset, turned from minutes into seconds, must give the fixed local time
  // back.
  EXPECT_EQ(fb::DateTime::nowUtc().addSeconds(fb::localUtcOffsetMinutes(fixo) * 60LL), fixo);
  // An empty function brings the real clock back.
  fb::setClockSource({});
  EXPECT_GE(fb::DateTime::now().year, 2024);
  EXPECT_NE(fb::DateTime::now(), fixo);
}
