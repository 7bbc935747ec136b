// Number and date texts in the forms the fiscal layouts and the ERP use, independent of the
// process locale: "." as decimal separator, fixed decimals, dd/mm/yyyy, ISO 8601 with offset.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

// 1234.5 with 2 decimals -> "1234.50" (rounded half away from zero, no grouping).
std::string formatFixed(double value, int decimals);
// Shortest text that reads back as the same double ("0.1", "12", "1e+20" never: plain digits).
std::string formatNumber(double value);
// Reads a decimal text with "." as separator (leading/trailing blanks allowed); nullopt when
// the text is not a finite number ("nan" and "inf" are none).
std::optional<double> parseDecimal(std::string_view text);
std::optional<long long> parseInteger(std::string_view text);

// A calendar date and time with milliseconds, without time zone.
struct DateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;

  static DateTime now();     // local time
  static DateTime nowUtc();
  static DateTime fromTimePoint(std::chrono::system_clock::time_point tp, bool local = true);
  bool valid() const;        // a real calendar date and a time of day
  // Days since 1970-01-01 and seconds of the day, for arithmetic and comparison.
  long long toEpochSeconds() const;
  static DateTime fromEpochSeconds(long long s, int ms = 0);
  DateTime addSeconds(long long s) const;
  auto operator<=>(const DateTime&) const = default;
};

// The clock behind DateTime::now() and DateTime::nowUtc(): the system clock unless a source is
// set (tests fix "now" with it: setClockSource([] { return localTimePoint(dt); })). An empty
// function restores the system clock. Safe to call from any thread.
using ClockSource = std::function<std::chrono::system_clock::time_point()>;
void setClockSource(ClockSource source);
std::chrono::system_clock::time_point clockNow();
// The instant at which the local clock reads `local` (the inverse of DateTime::now()).
std::chrono::system_clock::time_point localTimePoint(const DateTime& local);

// Offset of local time from UTC, in minutes (-180 for Brasília).
int localUtcOffsetMinutes(const DateTime& local);

// Formats with the date-time patterns the system uses:
//   d dd  day      m mm  month (minutes right after h/hh)   yy yyyy  year
//   h hh  hour     n nn  minute     s ss  second     z zzz  millisecond
//   "text" or 'text' literal; any other character is copied ("/" and ":" included).
// Letters are matched without regard to case, so "dd/mm/YYYY hh:MM:ss:zzz" works too.
std::string formatDateTime(std::string_view pattern, const DateTime& dt);

// "31/12/2026"
std::string formatDateBr(const DateTime& dt);
// "2026-12-31T23:59:00-03:00"; offset in minutes.
std::string formatIsoWithOffset(const DateTime& dt, int offsetMinutes);
// "-03:00"
std::string formatUtcOffset(int offsetMinutes);

// Reads "dd/mm/yyyy" optionally followed by " hh:nn[:ss]".
std::optional<DateTime> parseDateBr(std::string_view text);
// Reads "yyyy-mm-dd", "yyyy-mm-ddThh:nn:ss[.fff][Z|±hh:mm]" (also with a blank in place of T);
// the offset, when given, is returned in offsetMinutes.
std::optional<DateTime> parseIso(std::string_view text, std::optional<int>* offsetMinutes = nullptr);

// printf-like messages with Delphi's Format directives as the system's texts use them:
// %s %d %u %x %%, with an optional width/precision such as %.2f, %5d, %-10s.
// Arguments are converted by toString() and go in as they are. A directive without argument
// raises FormatError. The precision of %d, %u and %x is the least count of digits ("%2.2d" of 1
// gives "01"), of %f the count of decimals, of %s the most characters.
class FormatError : public std::invalid_argument {
 public:
  explicit FormatError(std::string_view pattern);
};

std::string toString(const std::string& s);
std::string toString(std::string_view s);
std::string toString(const char* s);
std::string toString(char c);
std::string toString(bool b);
std::string toString(double d);
template <typename T>
  requires std::is_integral_v<T>
std::string toString(T v) { return std::to_string(v); }

std::string formatMessageArgs(std::string_view pattern, const std::vector<std::string>& args);
// The same, each argument's text, as its directive formats it, handed to `place` with the position
// of its directive in the pattern before it goes in (a text placed where the pattern's own markup
// asks for a form of it).
std::string formatMessageArgs(std::string_view pattern, const std::vector<std::string>& args,
                              const std::function<void(std::size_t directive, std::string& text)>& place);

template <typename... Args>
std::string formatMessage(std::string_view pattern, const Args&... args) {
  return formatMessageArgs(pattern, std::vector<std::string>{toString(args)...});
}

}  // namespace fb
