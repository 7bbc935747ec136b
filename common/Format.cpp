/*
 * Turns numbers, dates and message patterns into text, and reads numbers and dates back. Number
 * text goes through std::to_chars and std::from_chars, so the decimal separator is "." in any
 * locale. The readers trim their input, must use it up to its end and return nullopt otherwise.
 * Dates travel as plain DateTime fields without a time zone, and the current time comes from
 * clockNow, which a source set under a mutex can replace. formatMessageArgs gets its arguments as
 * strings already and reads them back as numbers where a directive needs digits.
 */
#include "common/Format.h"

#include "common/Encoding.h"
#include "common/Text.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <mutex>

namespace fb {

// Rounds on decimal digits held as text. 1.005 with 2 decimals gives the digits 100500000000000
// and intLen 1; want is 4, so the fourth digit, 5, decides, and "100" becomes "101", written
// "1.01". A negative decimals counts as 0, and NaN and infinities give "0".
std::string formatFixed(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (!std::isfinite(value)) return "0";
  // Round half away from zero on the value's 15-significant-digit decimal form, as the ERP
  // and the layouts expect: 1.005 with 2 decimals is "1.01", not the binary value's "1.00".
  char buf[64];
  // Fourteen digits after the point make 15 in all. The sign is left out here and put back at the
  // end.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
  std::string sci(buf, res.ptr);                        // d.dddddddddddddde[+-]XX
  auto e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits = sci.substr(0, 1) + sci.substr(2, e - 2);  // 15 digits, point after the first
  int intLen = exp + 1;                                 // digits before the decimal point
  // Place the digits on a fixed grid: integer part and `decimals` fraction digits, plus one for rounding.
  std::string grid;
  // Values below 1 get their leading zeros back: 0.05 has intLen -1, so two zeros go in front
  // ("005...") and the integer part is the first of them.
  if (intLen <= 0) grid = std::string(1 - intLen, '0') + digits, intLen = 1;
  else grid = digits;
  std::size_t want = static_cast<std::size_t>(intLen + decimals + 1);
  // Large values, or many decimals, reach past the 15 digits and are filled with zeros.
  if (grid.size() < want) grid.append(want - grid.size(), '0');
  bool up = grid[want - 1] >= '5';
  grid.resize(want - 1);
  if (up) {
    // The carry runs left through the nines. 9.995 with 2 decimals has "999" here: it turns to
    // "000", a 1 goes in front and intLen grows to 2, giving "10.00".
    int k = static_cast<int>(grid.size()) - 1;
    while (k >= 0 && grid[k] == '9') grid[k--] = '0';
    if (k < 0) grid.insert(grid.begin(), '1'), ++intLen;
    else ++grid[k];
  }
  std::string out = grid.substr(0, intLen);
  // Keeps at least one digit: for "0" the search finds nothing and the minimum leaves the last
  // character.
  out.erase(0, std::min(out.find_first_not_of('0'), out.size() - 1));
  if (decimals > 0) out += "." + grid.substr(intLen);
  // No minus on a value that rounded to zero: -0.001 with 2 decimals is "0.00".
  if (value < 0 && out.find_first_not_of("0.") != std::string::npos) out.insert(out.begin(), '-');
  return out;
}

// Without a precision, to_chars writes the fewest digits that read back as the same double, here
// with no exponent: 0.1 gives "0.1" and 2.0 gives "2".
std::string formatNumber(double value) {
  char buf[128];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::optional<double> parseDecimal(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  const char* b = t.data();
  // from_chars refuses a leading "+", so it is passed over here.
  if (*b == '+') ++b;
  double v;
  auto res = std::from_chars(b, t.data() + t.size(), v, std::chars_format::fixed);
  // Reading must stop at the very end: "1,5" stops at the comma and "1e3" at the "e", as the fixed
  // format takes no exponent, so both give nullopt.
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return std::nullopt;
  // "nan" and "inf" (any case) read as such: no number.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<long long> parseInteger(std::string_view text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  const char* b = t.data();
  if (*b == '+') ++b;
  long long v;
  auto res = std::from_chars(b, t.data() + t.size(), v);
  // A number too large for long long sets ec and gives nullopt as well.
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

// --- dates ---------------------------------------------------------------------------------

namespace {

// Howard Hinnant's civil-date algorithms.
long long daysFromCivil(int y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last.
  y -= m <= 2;
  // Division truncates toward zero; the - 399 makes it round down for negative years.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1 January 1970, era is 4 and doe is 135080: 4 * 146097 + 135080 - 719468 = 0, so days
  // count from that date.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of daysFromCivil, with the same eras of 146097 days and years that start in March.
void civilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take the leap days out before dividing, which keeps yoe within 0..399 even on
  // the last day of an era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts from March as 0, so 10 and 11 are January and February, which belong to the next
  // calendar year; the line below adds it.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

std::string two(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

std::string pad(int v, int width) {
  std::string s = std::to_string(v < 0 ? -v : v);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return v < 0 ? "-" + s : s;
}

// Reads exactly count digits. On failure neither i nor out is changed; on success i stands after
// the digits.
bool readDigits(std::string_view s, std::size_t& i, int count, int& out) {
  if (i + count > s.size()) return false;
  int v = 0;
  for (int k = 0; k < count; ++k) {
    char c = s[i + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  i += count;
  return true;
}

}  // namespace

DateTime DateTime::fromTimePoint(std::chrono::system_clock::time_point tp, bool local) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(tp.time_since_epoch()).count();
  // Rounds down before 1970 too: -1 ms is second -1 with millisecond 999, and the millisecond
  // field below is brought into 0..999 to match.
  std::time_t t = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm tmv{};
  if (local) localtime_r(&t, &tmv);
  else gmtime_r(&t, &tmv);
  DateTime dt;
  dt.year = tmv.tm_year + 1900;
  dt.month = tmv.tm_mon + 1;
  dt.day = tmv.tm_mday;
  dt.hour = tmv.tm_hour;
  dt.minute = tmv.tm_min;
  dt.second = tmv.tm_sec;
  dt.millisecond = static_cast<int>(((ms % 1000) + 1000) % 1000);
  return dt;
}

namespace {
std::mutex g_clockMutex;
// A static inside a function exists from its first use, whatever the order in which other statics
// are set up. Access it only with g_clockMutex held.
ClockSource& clockSource() {
  static ClockSource source;
  return source;
}
}  // namespace

void setClockSource(ClockSource source) {
  std::lock_guard lock(g_clockMutex);
  clockSource() = std::move(source);
}

std::chrono::system_clock::time_point clockNow() {
  ClockSource source;
  {
    // The source is copied under the lock and called after it is released, so a source that is
    // slow or itself calls setClockSource does not block on this mutex.
    std::lock_guard lock(g_clockMutex);
    source = clockSource();
  }
  // An empty source means the system clock.
  return source ? source() : std::chrono::system_clock::now();
}

std::chrono::system_clock::time_point localTimePoint(const DateTime& local) {
  std::tm tmv{};
  tmv.tm_year = local.year - 1900;
  tmv.tm_mon = local.month - 1;
  tmv.tm_mday = local.day;
  tmv.tm_hour = local.hour;
  tmv.tm_min = local.minute;
  tmv.tm_sec = local.second;
  // -1 lets mktime decide from the time zone rules whether daylight saving time applies; 0 would
  // force standard time.
  tmv.tm_isdst = -1;
  const std::time_t t = mktime(&tmv);
  // time_t carries whole seconds here, so the milliseconds are added afterwards.
  return std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(local.millisecond);
}

DateTime DateTime::now() { return fromTimePoint(clockNow(), true); }
DateTime DateTime::nowUtc() { return fromTimePoint(clockNow(), false); }

bool DateTime::valid() const {
  // The month is checked before it is used as an index into dim.
  if (month < 1 || month > 12 || day < 1 || year < 1) return false;
  static const int dim[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year, 1900 is not.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int max = dim[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= max && hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 &&
         second < 60 && millisecond >= 0 && millisecond < 1000;
}

// The fields are counted as if they were UTC: no time zone is applied, so for a local time the
// result is not the real instant. Differences and addSeconds still work on the fields as written.
long long DateTime::toEpochSeconds() const {
  return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400LL +
         hour * 3600LL + minute * 60LL + second;
}

DateTime DateTime::fromEpochSeconds(long long s, int ms) {
  // Rounds down, so that rest stays within 0..86399: second -1 is day -1 with rest 86399, that is
  // 23:59:59 on 31 December 1969.
  long long days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
  long long rest = s - days * 86400;
  DateTime dt;
  civilFromDays(days, dt.year, dt.month, dt.day);
  dt.hour = static_cast<int>(rest / 3600);
  dt.minute = static_cast<int>((rest % 3600) / 60);
  dt.second = static_cast<int>(rest % 60);
  dt.millisecond = ms;
  return dt;
}

DateTime DateTime::addSeconds(long long s) const { return fromEpochSeconds(toEpochSeconds() + s, millisecond); }

// Goes to an instant with mktime and back with localtime_r, because the offset depends on the date
// where daylight saving time is used. tm_gmtoff is in seconds east of UTC: three hours west gives
// -180.
int localUtcOffsetMinutes(const DateTime& local) {
  std::tm tmv{};
  tmv.tm_year = local.year - 1900;
  tmv.tm_mon = local.month - 1;
  tmv.tm_mday = local.day;
  tmv.tm_hour = local.hour;
  tmv.tm_min = local.minute;
  tmv.tm_sec = local.second;
  tmv.tm_isdst = -1;
  std::time_t t = mktime(&tmv);
  std::tm back{};
  localtime_r(&t, &back);
  return static_cast<int>(back.tm_gmtoff / 60);
}

// Walks the pattern by runs of the same letter, case ignored. One letter writes the plain number
// and two or more pad it to two digits, with rules of their own for "y" and "z"; quoted text and
// other characters are copied.
std::string formatDateTime(std::string_view pattern, const DateTime& dt) {
  std::string out;
  // Tells the two meanings of "m" apart: minutes after an hour field, else the month. Quoted text
  // leaves it as it is, so the "mm" in hh"h"mm is still minutes.
  bool lastWasHour = false;
  std::size_t i = 0;
  auto run = [&](char c) {
    std::size_t n = 0;
    while (i + n < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[i + n])) == c) ++n;
    return n;
  };
  while (i < pattern.size()) {
    char c = pattern[i];
    char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '"' || c == '\'') {
      auto e = pattern.find(c, i + 1);
      // A quote that is never closed takes the rest of the pattern as text.
      if (e == std::string_view::npos) e = pattern.size();
      out.append(pattern.substr(i + 1, e - i - 1));
      i = e + 1;
      continue;
    }
    std::size_t n;
    switch (lc) {
      case 'd':
        n = run('d');
        out += n >= 2 ? two(dt.day) : std::to_string(dt.day);
        i += n;
        lastWasHour = false;
        break;
      case 'm':
        n = run('m');
        if (lastWasHour) out += n >= 2 ? two(dt.minute) : std::to_string(dt.minute);
        else out += n >= 2 ? two(dt.month) : std::to_string(dt.month);
        i += n;
        lastWasHour = false;
        break;
      case 'y':
        n = run('y');
        // One or two letters write the last two digits of the year (2024 gives "24"), more write
        // at least four.
        out += n <= 2 ? two(dt.year % 100) : pad(dt.year, 4);
        i += n;
        lastWasHour = false;
        break;
      case 'h':
        n = run('h');
        out += n >= 2 ? two(dt.hour) : std::to_string(dt.hour);
        i += n;
        lastWasHour = true;
        break;
      case 'n':
        n = run('n');
        out += n >= 2 ? two(dt.minute) : std::to_string(dt.minute);
        i += n;
        lastWasHour = false;
        break;
      case 's':
        n = run('s');
        out += n >= 2 ? two(dt.second) : std::to_string(dt.second);
        i += n;
        lastWasHour = false;
        break;
      case 'z':
        n = run('z');
        // Fewer than three letters write the number unpadded: 7 ms is "7" with "z" and "007" with
        // "zzz".
        out += n >= 3 ? pad(dt.millisecond, 3) : std::to_string(dt.millisecond);
        i += n;
        lastWasHour = false;
        break;
      default:
        out.push_back(c);
        ++i;
        // A separator between hour and minute keeps "hh:mm" meaning minutes.
        if (c != ':' && c != ' ') lastWasHour = false;
        break;
    }
  }
  return out;
}

std::string formatDateBr(const DateTime& dt) { return formatDateTime("dd/mm/yyyy", dt); }

std::string formatUtcOffset(int offsetMinutes) {
  char sign = offsetMinutes < 0 ? '-' : '+';
  // The sign is taken off before dividing, or both parts would be negative: -210 gives "-03:30".
  int a = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  return std::string(1, sign) + two(a / 60) + ":" + two(a % 60);
}

// The offset is only appended: dt must already hold the local time of that offset.
std::string formatIsoWithOffset(const DateTime& dt, int offsetMinutes) {
  return formatDateTime("yyyy-mm-dd\"T\"hh:nn:ss", dt) + formatUtcOffset(offsetMinutes);
}

// Reads dd/mm/yyyy with an optional hh:mm or hh:mm:ss after one space. Each single character is
// read only after the end of the text has been tested, and the && and || keep that order.
std::optional<DateTime> parseDateBr(std::string_view text) {
  std::string t = trim(text);
  DateTime dt;
  std::size_t i = 0;
  if (!readDigits(t, i, 2, dt.day) || i >= t.size() || t[i++] != '/' || !readDigits(t, i, 2, dt.month) ||
      i >= t.size() || t[i++] != '/' || !readDigits(t, i, 4, dt.year))
    return std::nullopt;
  if (i < t.size()) {
    if (t[i++] != ' ' || !readDigits(t, i, 2, dt.hour) || i >= t.size() || t[i++] != ':' ||
        !readDigits(t, i, 2, dt.minute))
      return std::nullopt;
    if (i < t.size() && (t[i++] != ':' || !readDigits(t, i, 2, dt.second))) return std::nullopt;
    if (i != t.size()) return std::nullopt;
  }
  // readDigits checks only the form, so a date such as 31/02/2024 is refused here.
  if (!dt.valid()) return std::nullopt;
  return dt;
}

// The date and time fields stay as written and the offset is handed out beside them, not applied:
// "-03:00" gives -180 and "Z" gives 0. A text without a zone leaves it empty, which tells it from
// UTC.
std::optional<DateTime> parseIso(std::string_view text, std::optional<int>* offsetMinutes) {
  std::string t = trim(text);
  DateTime dt;
  std::size_t i = 0;
  if (offsetMinutes) offsetMinutes->reset();
  if (!readDigits(t, i, 4, dt.year) || i >= t.size() || t[i++] != '-' || !readDigits(t, i, 2, dt.month) ||
      i >= t.size() || t[i++] != '-' || !readDigits(t, i, 2, dt.day))
    return std::nullopt;
  if (i < t.size()) {
    if ((t[i] != 'T' && t[i] != ' ')) return std::nullopt;
    ++i;
    if (!readDigits(t, i, 2, dt.hour) || i >= t.size() || t[i++] != ':' || !readDigits(t, i, 2, dt.minute))
      return std::nullopt;
    if (i < t.size() && t[i] == ':') {
      ++i;
      if (!readDigits(t, i, 2, dt.second)) return std::nullopt;
    }
    if (i < t.size() && t[i] == '.') {
      ++i;
      std::size_t start = i;
      int ms = 0, digits = 0;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        // Three digits are kept and the others passed over without rounding: ".1239" is 123 ms.
        if (digits < 3) { ms = ms * 10 + (t[i] - '0'); ++digits; }
        ++i;
      }
      if (i == start) return std::nullopt;
      // Fills up short fractions: ".5" is 500 ms, not 5.
      while (digits < 3) { ms *= 10; ++digits; }
      dt.millisecond = ms;
    }
    if (i < t.size()) {
      int off = 0;
      if (t[i] == 'Z') {
        ++i;
      } else if (t[i] == '+' || t[i] == '-') {
        int sign = t[i] == '-' ? -1 : 1, oh, om;
        ++i;
        if (!readDigits(t, i, 2, oh) || i >= t.size() || t[i++] != ':' || !readDigits(t, i, 2, om))
          return std::nullopt;
        off = sign * (oh * 60 + om);
      } else {
        return std::nullopt;
      }
      if (offsetMinutes) *offsetMinutes = off;
    }
    if (i != t.size()) return std::nullopt;
  }
  if (!dt.valid()) return std::nullopt;
  return dt;
}

// --- messages ------------------------------------------------------------------------------

std::string toString(const std::string& s) { return s; }
std::string toString(std::string_view s) { return std::string(s); }
// A null pointer gives an empty text; a std::string built from it would be undefined behaviour.
std::string toString(const char* s) { return s ? s : ""; }
std::string toString(char c) { return std::string(1, c); }
std::string toString(bool b) { return b ? "True" : "False"; }
std::string toString(double d) { return formatNumber(d); }

FormatError::FormatError(std::string_view pattern)
    : std::invalid_argument("Formato '" + std::string(pattern) + "' inválido ou incompatível com os argumentos") {}

std::string formatMessageArgs(std::string_view pattern, const std::vector<std::string>& args) {
  // nullptr becomes an empty std::function, which the test before the call to place skips.
  return formatMessageArgs(pattern, args, nullptr);
}

// Directives have the form %[-][width][.precision]letter, the letter in either case, and take the
// arguments in order. Arguments left over are ignored, while one that is lacking throws
// FormatError. An argument that does not read as the number its directive wants goes in as it
// stands.
std::string formatMessageArgs(std::string_view pattern, const std::vector<std::string>& args,
                              const std::function<void(std::size_t directive, std::string& text)>& place) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool left = false;
    if (j < pattern.size() && pattern[j] == '-') { left = true; ++j; }
    // -1 means that no precision was given; a "." without digits means 0.
    int width = 0, prec = -1;
    while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) width = width * 10 + (pattern[j++] - '0');
    if (j < pattern.size() && pattern[j] == '.') {
      prec = 0;
      ++j;
      while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) prec = prec * 10 + (pattern[j++] - '0');
    }
    // A "%" that starts no known directive is plain text and takes no argument: "50% off" stays as
    // it is, since a space follows the sign.
    if (j >= pattern.size() || std::string_view("sdufxnge").find(static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[j])))) == std::string_view::npos) {
      out.push_back(c);
      continue;
    }
    // A directive without its argument would leave "%s" in the text (and send it on).
    if (next >= args.size()) throw FormatError(pattern);
    char conv = static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[j])));
    std::string v = args[next++];
    if ((conv == 'd' || conv == 'u' || conv == 'x') && prec >= 0) {
      // The precision of a whole number is its least count of digits, padded with zeros.
      if (auto n = parseInteger(v)) {
        if (conv == 'x') {
          char buf[32];
          auto r = std::to_chars(buf, buf + sizeof buf, *n, 16);
          v = upper(std::string(buf, r.ptr));
        }
        // The sign is set aside so that the zeros go after it: "-7" with "%.3d" gives "-007".
        bool neg = !v.empty() && v[0] == '-';
        std::string digits = neg ? v.substr(1) : v;
        if (static_cast<int>(digits.size()) < prec) digits = std::string(prec - digits.size(), '0') + digits;
        v = (neg ? "-" : "") + digits;
        // Matches none of the branches below. Without it, 16 with "%.4x" would become "0010" and
        // then be read again as ten, ending as "A".
        conv = 'p';  // done
      }
    }
    if ((conv == 'f' || conv == 'n') && prec >= 0) {
      if (auto d = parseDecimal(v)) v = formatFixed(*d, prec);
    } else if (conv == 's' && prec >= 0 && static_cast<int>(utf8Length(v)) > prec) {
      // Cuts by characters, not bytes, so an accented letter is never split.
      v = utf8Left(v, static_cast<std::size_t>(prec));
    } else if (conv == 'x') {
      if (auto n = parseInteger(v)) {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, *n, 16);
        v = upper(std::string(buf, r.ptr));
      }
    }
    // The width counts characters too: "ação" is six bytes but four characters, so "%6s" adds two
    // blanks.
    int len = static_cast<int>(utf8Length(v));
    if (len < width) {
      if (left) v += std::string(width - len, ' ');
      else v = std::string(width - len, ' ') + v;
    }
    // The callback gets the position of the directive's "%" in the pattern and the padded text,
    // which it may change before it is joined.
    if (place) place(i, v);
    out += v;
    // j is the directive's letter; the loop's own ++i then steps past it.
    i = j;
  }
  return out;
}

}  // namespace fb
