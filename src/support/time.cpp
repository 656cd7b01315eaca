/*
 * Reads and writes times as millisecond or 100-nanosecond counts since the Unix epoch, in UTC. One
 * scanner splits date-time texts into fields. Each public reader passes it a Syntax, then decides
 * which separators and zones it accepts, and turns the fields into a count through
 * days_from_civil. The formatters go the other way through civil_from_days, and the duration
 * formatters pick a unit by size and round within it. Only parse_local_time_s consults the
 * system's time zone.
 */
#include "support/time.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace qor::support {

namespace {

// Reads exactly `width` ASCII digits at s[pos].
bool read_digits(std::string_view s, std::size_t pos, std::size_t width, int& out) {
  // Also refuses when fewer than width characters remain, so callers need not check the length
  // first.
  if (pos + width > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    // Every caller reads two or four digits, so the int cannot overflow.
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12; scan checks the month before it calls this.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// What the readers differ in.
struct Syntax {
  bool any_day_to_31 = false;     // day 1..31 whatever the month
  bool seconds_optional = false;  // "hh:mm" alone is a time
  bool bounded_offset = true;     // offset hours 0..23, minutes 0..59
};

enum class Zone { None, Utc, Offset };

// The fields of a date-time text, as written.
struct Fields {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  std::int64_t fraction = 0;  // 100 ns ticks: the fraction's first seven digits
  bool has_clock = false;
  char separator = 0;  // 'T', 't' or ' ' when there is a clock
  Zone zone = Zone::None;
  std::int64_t offset_s = 0;  // signed; local time minus UTC

  std::int64_t days() const {
    return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  }
  // A second of 60 adds a full minute, so 23:59:60 counts the same as the next day's midnight.
  std::int64_t seconds_of_day() const { return (hour * 60LL + minute) * 60 + second; }
};

std::optional<Fields> scan(std::string_view s, Syntax syntax) {
  Fields f;
  // The date has a fixed width: a four-digit year and a two-digit month and day, joined by hyphens
  // at positions 4 and 7.
  if (s.size() < 10 || !read_digits(s, 0, 4, f.year) || s[4] != '-' ||
      !read_digits(s, 5, 2, f.month) || s[7] != '-' || !read_digits(s, 8, 2, f.day))
    return std::nullopt;
  if (f.month < 1 || f.month > 12 || f.day < 1 ||
      f.day > (syntax.any_day_to_31 ? 31 : days_in_month(f.year, f.month)))
    return std::nullopt;
  // A date alone has no clock and no zone, so its time fields stay zero.
  if (s.size() == 10) return f;

  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  f.separator = s[10];
  f.has_clock = true;
  std::size_t pos = 11;
  // The pos + 2 test guards the index of the colon, which read_digits for the hour does not reach.
  if (!read_digits(s, pos, 2, f.hour) || pos + 2 >= s.size() || s[pos + 2] != ':' ||
      !read_digits(s, pos + 3, 2, f.minute))
    return std::nullopt;
  pos += 5;
  if (pos < s.size() && s[pos] == ':') {
    if (!read_digits(s, pos + 1, 2, f.second)) return std::nullopt;
    pos += 3;
  } else if (!syntax.seconds_optional) {
    return std::nullopt;
  }
  // Ranges are checked only after all clock digits are read. A second of 60 is let through.
  if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;

  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    // The first digit counts a million ticks, a tenth of a second, so .25 gives 2,500,000. Once
    // scale reaches zero, further digits add nothing.
    std::int64_t scale = 1'000'000;
    for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos) {
      f.fraction += (s[pos] - '0') * scale;  // digits past the seventh add nothing
      scale /= 10;
    }
    // A dot must be followed by at least one digit.
    if (pos == start) return std::nullopt;
  }

  if (pos == s.size()) return f;
  // A zone must end the text exactly: either a lone Z or z, or ±hh:mm.
  if ((s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) {
    f.zone = Zone::Utc;
    return f;
  }
  if ((s[pos] == '+' || s[pos] == '-') && pos + 6 == s.size() && s[pos + 3] == ':') {
    int oh = 0, om = 0;
    if (!read_digits(s, pos + 1, 2, oh) || !read_digits(s, pos + 4, 2, om)) return std::nullopt;
    if (syntax.bounded_offset && (oh > 23 || om > 59)) return std::nullopt;
    f.zone = Zone::Offset;
    // A minus offset is negative, so -05:30 gives -19,800 s, and subtracting it later moves the
    // time forward to UTC.
    f.offset_s = (oh * 60LL + om) * 60 * (s[pos] == '-' ? -1 : 1);
    return f;
  }
  return std::nullopt;
}

// An optional sign and decimal digits only, within a signed 64-bit integer.
std::optional<std::int64_t> parse_integer(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate toward the negative side, which has room for the minimum.
  std::int64_t v = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Refuses a digit before v * 10 - digit could fall below the minimum, so text beyond the int64
    // range fails without overflow.
    if (v < (kMin + digit) / 10) return std::nullopt;
    v = v * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive twin, so 9223372036854775808 is refused here while
    // -9223372036854775808 is accepted.
    if (v == kMin) return std::nullopt;
    v = -v;
  }
  return v;
}

// n in [1e9, 4e9] counts seconds, n in [1e12, 4e12] milliseconds; else no time.
std::optional<std::int64_t> epoch_time(std::int64_t n) {
  // For example, 1,700,000,000 counts seconds and becomes 1,700,000,000,000 ms, while
  // 5,000,000,000 lies in neither range.
  if (n >= 1'000'000'000 && n <= 4'000'000'000) return n * 1000;
  if (n >= 1'000'000'000'000 && n <= 4'000'000'000'000) return n;
  return std::nullopt;
}

// Toward zero; NaN gives 0, values beyond the range give its limit.
std::int64_t saturating_cast(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is the first double above the int64 range. Casting it, or anything larger, would be
  // undefined behaviour.
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  // The cast drops any fraction toward zero, so 1.9e9 seconds with a fraction keeps only the whole
  // part.
  return static_cast<std::int64_t>(d);
}

}  // namespace

std::int64_t now_ms() {
  using namespace std::chrono;
  // Wall-clock time, so the value jumps when the system clock is set.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t now_s() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Howard Hinnant, "chrono-Compatible Low-Level Date Algorithms".
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years start in March, so the leap day falls last. For the epoch (1970, 1, 1) the year becomes
  // 1969, the era 4, the year of the era 369 and the day of the year 306. That gives 135,080 days
  // in the era, and 584,388 + 135,080 - 719,468 = 0.
  y -= m <= 2;
  // Floor division for negative years, so every era is a full 400-year block.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);                 // [0, 399]
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
  // Shifts the count so that day 0 starts a March-based year of era 0, inverting days_from_civil.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);                  // [0, 146096]
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  // [0, 365]
  const unsigned mp = (5 * doy + 2) / 153;                       // [0, 11]
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;               // [1, 31]
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;                  // [1, 12]
  // January and February belong to the next civil year in the March-based count.
  return {y + (m <= 2), m, d};
}

std::string format_rfc3339_ms(std::int64_t ms) {
  // Floor division, so times before 1970 fall on the previous day rather than a negative clock.
  constexpr std::int64_t kDay = 86'400'000;
  std::int64_t days = ms / kDay;
  std::int64_t rest = ms % kDay;
  if (rest < 0) {
    rest += kDay;
    // For example, -1 ms gives rest 86,399,999 on day -1, which prints as 23:59:59.999 on the day
    // before the epoch.
    --days;
  }
  const CivilDate date = civil_from_days(days);
  const auto hour = static_cast<int>(rest / 3'600'000);
  const auto minute = static_cast<int>(rest / 60'000 % 60);
  const auto second = static_cast<int>(rest / 1000 % 60);
  const auto milli = static_cast<int>(rest % 1000);
  char buffer[64];
  // Always prints three fraction digits and a Z, so 0 ms gives 1970-01-01T00:00:00.000Z.
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<long long>(date.year), date.month, date.day, hour, minute, second, milli);
  return buffer;
}

std::optional<std::int64_t> parse_timestamp_ms(std::string_view text) {
  // The default Syntax uses real month lengths, requires seconds and keeps offsets within 23:59.
  const auto f = scan(text, {});
  // Without a zone only "T" and a space separate date and time.
  if (!f || (f->zone == Zone::None && f->separator == 't')) return std::nullopt;
  constexpr std::int64_t kDayMs = 86'400'000;
  // fraction / 10,000 turns ticks into whole milliseconds, truncating, so .1239 is 1,239,000 ticks
  // and 123 ms. A date alone reads as midnight UTC.
  return f->days() * kDayMs + (f->seconds_of_day() - f->offset_s) * 1000 + f->fraction / 10'000;
}

std::optional<std::int64_t> parse_time(const Json& value) {
  if (value.is_string()) {
    const std::string_view text = value.get_ref<const std::string&>();
    // A text is tried as a timestamp first, then as a bare integer in the epoch ranges, so
    // "1700000000" reads as seconds.
    if (auto t = parse_timestamp_ms(text)) return t;
    if (auto n = parse_integer(text)) return epoch_time(*n);
    return std::nullopt;
  }
  // JSON numbers go through double, losing any fraction, before the same range test.
  if (value.is_number()) return epoch_time(saturating_cast(value.get<double>()));
  return std::nullopt;
}

std::optional<std::int64_t> parse_datetime_ticks(std::string_view text) {
  // Looser than parse_timestamp_ms: any day up to 31, hh:mm without seconds, any two-digit offset,
  // and a lowercase t even without a zone.
  const auto f = scan(text, {.any_day_to_31 = true, .seconds_optional = true,
                             .bounded_offset = false});
  if (!f) return std::nullopt;
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  // All seven fraction digits are kept, so .1234567 adds 1,234,567 ticks.
  return (f->days() * 86'400 + f->seconds_of_day() - f->offset_s) * kTicksPerSecond +
         f->fraction;
}

namespace {

// The size of a duration, as an unsigned count; the sign goes in front of the text.
std::uint64_t magnitude(std::int64_t ms, std::string& sign) {
  if (ms >= 0) return static_cast<std::uint64_t>(ms);
  sign = "-";
  // Two's-complement negation in unsigned arithmetic. For the int64 minimum it yields 2^63 without
  // overflow.
  return ~static_cast<std::uint64_t>(ms) + 1;  // the least value has no positive twin
}

std::string n(std::uint64_t v) { return std::to_string(v); }

}  // namespace

std::string format_duration(std::int64_t ms) {
  std::string out;
  const std::uint64_t m = magnitude(ms, out);
  constexpr std::uint64_t kMinute = 60'000, kHour = 60 * kMinute, kDay = 24 * kHour;
  if (m < 1000) return out + n(m) + " ms";
  if (m < kMinute) {
    // In tenths, rounded half up; 59.96 s is a minute.
    const std::uint64_t tenths = (m + 50) / 100;
    // When rounding reaches 600 tenths, as 59,960 ms does, control falls through and the minute
    // branch prints 1 min 0 s.
    if (tenths < 600) return out + n(tenths / 10) + "." + n(tenths % 10) + " s";
  }
  if (m < kHour) {
    const std::uint64_t s = (m + 500) / 1000;  // whole seconds
    // In the same way, 3,599,600 ms rounds to 3600 s and falls through to print 1 h 0 min.
    if (s < 3600) return out + n(s / 60) + " min " + n(s % 60) + " s";
  }
  if (m < kDay) {
    const std::uint64_t minutes = (m + kMinute / 2) / kMinute;
    if (minutes < 24 * 60) return out + n(minutes / 60) + " h " + n(minutes % 60) + " min";
  }
  // Hours round half up, so 90,000,000 ms is 25 h and prints 1 d 1 h.
  const std::uint64_t hours = m / kHour + (m % kHour >= kHour / 2 ? 1 : 0);
  return out + n(hours / 24) + " d " + n(hours % 24) + " h";
}

std::string format_duration_exact(std::int64_t ms) {
  std::string out;
  const std::uint64_t m = magnitude(ms, out);
  // From an hour up the rounded form is used. Below an hour the milliseconds are kept, so 61,234
  // ms prints 1 min 1.234 s.
  if (m >= 3'600'000) return format_duration(ms);
  char buffer[48];
  if (m < 1000) return out + n(m) + " ms";
  if (m < 60'000) {
    std::snprintf(buffer, sizeof buffer, "%llu.%03llu s", static_cast<unsigned long long>(m / 1000),
                  static_cast<unsigned long long>(m % 1000));
  } else {
    std::snprintf(buffer, sizeof buffer, "%llu min %llu.%03llu s",
                  static_cast<unsigned long long>(m / 60'000),
                  static_cast<unsigned long long>(m / 1000 % 60),
                  static_cast<unsigned long long>(m % 1000));
  }
  return out + buffer;
}

std::optional<std::int64_t> parse_local_time_s(std::string_view text) {
  const auto f = scan(text, {});
  // Only a date, a space and a clock with no zone is accepted. A fraction is scanned but ignored.
  if (!f || !f->has_clock || f->separator != ' ' || f->zone != Zone::None) return std::nullopt;
  std::tm tm{};
  tm.tm_year = f->year - 1900;
  tm.tm_mon = f->month - 1;
  tm.tm_mday = f->day;
  tm.tm_hour = f->hour;
  tm.tm_min = f->minute;
  tm.tm_sec = f->second;
  // tm_isdst set to -1 lets mktime decide whether summer time applies in the local zone.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // mktime reports failure as -1.
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

}  // namespace qor::support
