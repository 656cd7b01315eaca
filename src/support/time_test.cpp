/*
 * Checks the civil-date conversions, RFC 3339 formatting, the clock readers, the three date-time
 * readers and both duration formatters against tables of inputs and expected results. Each table
 * test loops over its cases under a trace of the input, so a failing case names itself and the
 * remaining cases still run. The reader comparison sets TZ to UTC so that the local-time reader's
 * column can be written from the same UTC values as the others.
 */
#include "support/time.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "testing/scoped_env.hpp"

namespace qor::support {
namespace {

// Expected results below are built from this midnight by adding hours and milliseconds, so each
// case reads as an offset from a known instant.
constexpr std::int64_t kMay1 = 1'714'521'600'000;  // 2024-05-01T00:00:00Z
constexpr std::int64_t kHour = 3'600'000;

// Fixed dates cover the epoch and the day before it, a leap day, the century rules (1900 has no
// Feb 29, while 2000 and 1600 are leap years) and year 0; a sweep then checks the round trip
// broadly.
TEST(Time, CivilDaysRoundTrip) {
  struct Case {
    std::int64_t y;
    unsigned m, d;
    std::int64_t days;
  };
  // For example, 2000-02-29 is day 11016 and 2000-03-01 is day 11017, so the leap day exists in
  // 2000.
  const Case kCases[] = {
      {1970, 1, 1, 0},       {1969, 12, 31, -1},     {2000, 2, 29, 11016},
      {2000, 3, 1, 11017},   {1900, 3, 1, -25508},   {2026, 12, 15, 20802},
      {1600, 1, 1, -135140}, {0, 3, 1, -719468},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    const CivilDate back = civil_from_days(c.days);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
  }
  // The step of 997 lets sampled days fall on many different days of the month over roughly ±2190
  // years; ASSERT stops at the first mismatch rather than reporting hundreds.
  for (std::int64_t z = -800'000; z <= 800'000; z += 997) {
    const CivilDate date = civil_from_days(z);
    ASSERT_EQ(days_from_civil(date.year, date.month, date.day), z);
  }
}

// The -1 case must land on the last millisecond of the previous day, so the split into days has to
// floor rather than cut toward zero.
TEST(Time, FormatsRfc3339WithMilliseconds) {
  EXPECT_EQ(format_rfc3339_ms(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_rfc3339_ms(1'797'301'336'123), "2026-12-15T02:22:16.123Z");
  EXPECT_EQ(format_rfc3339_ms(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(format_rfc3339_ms(951'782'400'000), "2000-02-29T00:00:00.000Z");
}

// Only loose bounds are possible against a live clock; the 2-second tolerance allows a second
// boundary between the two calls.
TEST(Time, NowIsTheSystemClock) {
  const auto ms = now_ms();
  EXPECT_GT(ms, 1'700'000'000'000);
  EXPECT_NEAR(static_cast<double>(now_s()), static_cast<double>(ms / 1000), 2.0);
}

TEST(ParseTime, ReadsTimestampsIntegersAndNumbers) {
  struct Case {
    Json value;
    std::optional<std::int64_t> ms;
  };
  // t8 is 08:00 UTC on that day; the integer cases write it in seconds or milliseconds.
  const std::int64_t t8 = kMay1 + 8 * kHour;  // 1714550400 s
  // For example, "10:00:00.5+02:00" less its offset gives t8 + 500, and 1714550400.9 cuts toward
  // zero to 1714550400, which falls in the seconds range; the range ends 1e9 and 4e9 are both
  // accepted.
  const Case kCases[] = {
      // RFC 3339 with an offset, converted to UTC
      {"2024-05-01T10:00:00.5+02:00", t8 + 500},
      {"2024-05-01T08:00:00Z", t8},
      {"2024-05-01t08:00:00z", t8},
      {"2024-05-01 08:00:00Z", t8},
      {"2024-05-01T02:30:00-05:30", t8},
      {"2024-05-01T08:00:00.123456789Z", t8 + 123},  // cut, not rounded
      {"2024-05-01T08:00:00.9999Z", t8 + 999},
      {"2024-05-01T00:00:00+01:00", kMay1 - kHour},
      {"2024-05-01T08:00:00+0200", std::nullopt},
      {"2024-05-01T08:00:00+24:00", std::nullopt},
      {"2024-05-01T08:00:00.Z", std::nullopt},
      {"2024-05-01T08:00Z", std::nullopt},
      {"2024-05-01T08:00:00Z ", std::nullopt},
      // without offset, read as UTC
      {"2024-05-01 10:00:00.5", kMay1 + 10 * kHour + 500},
      {"2024-05-01T10:00:00", kMay1 + 10 * kHour},
      {"2024-05-01T10:00:00.042", kMay1 + 10 * kHour + 42},
      {"2024-05-01", kMay1},
      {"2024-05-01t10:00:00", std::nullopt},  // only the offset form takes a small t
      {" 2024-05-01", std::nullopt},
      {"2024-05-01 ", std::nullopt},
      {"2024-5-01", std::nullopt},
      {"2024-05-01T10:00", std::nullopt},
      {"2024-05-01T24:00:00", std::nullopt},
      {"2024-02-29", kMay1 - 62 * 24 * kHour},
      {"2023-02-29", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"2024-13-01", std::nullopt},
      // integers in text: seconds or milliseconds by size
      {"1714550400", t8},
      {"+1714550400", t8},
      {"1714550400123", t8 + 123},
      {"1000000000", 1'000'000'000'000},
      {"4000000000", 4'000'000'000'000},
      {"4000000001", std::nullopt},
      {"999999999", std::nullopt},
      {"20240501", std::nullopt},
      {"1000000000000", 1'000'000'000'000},
      {"4000000000000", 4'000'000'000'000},
      {"4000000000001", std::nullopt},
      {"-1714550400", std::nullopt},
      {"99999999999999999999", std::nullopt},  // overflow
      {"-9223372036854775808", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"1714550400 ", std::nullopt},
      {"0x66", std::nullopt},
      // numbers: through a 64-bit float, toward zero, saturating
      {1714550400, t8},
      {1714550400123LL, t8 + 123},
      {1714550400.9, t8},
      {4000000000.5, 4'000'000'000'000},
      {999999999.9, std::nullopt},
      {1e300, std::nullopt},
      {-1e300, std::nullopt},
      {18446744073709551615ULL, std::nullopt},
      // anything else
      {nullptr, std::nullopt},
      {true, std::nullopt},
      {Json::array({"2024-05-01"}), std::nullopt},
  };
  for (const Case& c : kCases) {
    // Dumping the JSON value makes the failing case visible whether it is a text, a number or
    // another kind.
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(parse_time(c.value), c.ms);
  }
}

// The three readers share one scanner and differ only where their sources differ: log
// rows, the query language's literals, the Azure CLI's local expiry.
TEST(ParseTime, ReadersDifferOnlyWhereTheirSourcesDo) {
  // With TZ set to UTC, parse_local_time_s reads its texts as UTC, so its expected values are t8 /
  // 1000.
  testing::ScopedEnv tz("TZ", "UTC");
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;     // parse_timestamp_ms
    std::optional<std::int64_t> ticks;  // parse_datetime_ticks
    std::optional<std::int64_t> local;  // parse_local_time_s, TZ=UTC
  };
  const std::int64_t t8 = kMay1 + 8 * kHour;
  // Only the tick reader takes a small t, a missing seconds field, an offset of 24 hours (08:00
  // minus a day) or April 31 (running on into May 1); the local reader takes only the
  // space-separated form with no zone.
  const Case kCases[] = {
      {"2024-05-01 08:00:00", t8, t8 * 10'000, t8 / 1000},
      {"2024-05-01 08:00:00.1234567", t8 + 123, t8 * 10'000 + 1'234'567, t8 / 1000},
      {"2024-05-01T08:00:00", t8, t8 * 10'000, std::nullopt},
      {"2024-05-01t08:00:00", std::nullopt, t8 * 10'000, std::nullopt},
      {"2024-05-01 08:00:00Z", t8, t8 * 10'000, std::nullopt},
      {"2024-05-01T10:00:00+02:00", t8, t8 * 10'000, std::nullopt},
      {"2024-05-01T08:00", std::nullopt, t8 * 10'000, std::nullopt},
      {"2024-05-01T08:00:00+24:00", std::nullopt, (t8 - 24 * kHour) * 10'000, std::nullopt},
      {"2024-04-31", std::nullopt, kMay1 * 10'000, std::nullopt},
      {"2024-05-01", kMay1, kMay1 * 10'000, std::nullopt},
      {"2024-05-01 08:00:00 ", std::nullopt, std::nullopt, std::nullopt},
      {"2024-05-01 24:00:00", std::nullopt, std::nullopt, std::nullopt},
      {"2024-13-01 08:00:00", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_timestamp_ms(c.text), c.ms);
    EXPECT_EQ(parse_datetime_ticks(c.text), c.ticks);
    EXPECT_EQ(parse_local_time_s(c.text), c.local);
  }
}

// At 59950 ms, rounding to one decimal gives 60.0 s, so the short form moves up to minutes while
// the exact form stays in seconds; the most negative int64 has no positive counterpart, so the
// last case checks that end of the range.
TEST(FormatDuration, RoundsToWhatMattersAtItsSize) {
  struct Case {
    std::int64_t ms;
    const char* text;
    const char* exact;
  };
  const Case kCases[] = {
      {0, "0 ms", "0 ms"},
      {999, "999 ms", "999 ms"},
      {1000, "1.0 s", "1.000 s"},
      {2351, "2.4 s", "2.351 s"},
      {4249, "4.2 s", "4.249 s"},
      {59'949, "59.9 s", "59.949 s"},
      {59'950, "1 min 0 s", "59.950 s"},  // 60.0 s reads as a minute
      {60'000, "1 min 0 s", "1 min 0.000 s"},
      {185'021, "3 min 5 s", "3 min 5.021 s"},
      {3'599'499, "59 min 59 s", "59 min 59.499 s"},
      {3'599'500, "1 h 0 min", "59 min 59.500 s"},
      {7'500'000, "2 h 5 min", "2 h 5 min"},
      {86'399'999, "1 d 0 h", "1 d 0 h"},
      {273'600'000, "3 d 4 h", "3 d 4 h"},
      {-2351, "-2.4 s", "-2.351 s"},
      {std::numeric_limits<std::int64_t>::min(), "-106751991167 d 7 h", "-106751991167 d 7 h"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(format_duration(c.ms), c.text);
    EXPECT_EQ(format_duration_exact(c.ms), c.exact);
  }
}

}  // namespace
}  // namespace qor::support
