#pragma once
// Civil time in UTC, in signed 64-bit milliseconds since the Unix epoch.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace qor::support {

std::int64_t now_ms();
std::int64_t now_s();

// Days since 1970-01-01 for a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
struct CivilDate { std::int64_t year; unsigned month; unsigned day; };
CivilDate civil_from_days(std::int64_t days);

// "2026-12-15T02:22:16.123Z": RFC 3339 in UTC with milliseconds.
std::string format_rfc3339_ms(std::int64_t ms);

// Reading date-time texts "YYYY-MM-DD[{T|t| }hh:mm:ss[.fraction][Z|z|±hh:mm]]". Each reader
// takes the whole text: nothing may come before or after. A second of 60 (a leap second)
// runs on into the next minute.

// Milliseconds since the epoch, as log rows write their times: RFC 3339 with "Z" or a
// ±hh:mm offset (converted to UTC); or, read as UTC, "YYYY-MM-DDThh:mm:ss[.f]",
// "YYYY-MM-DD hh:mm:ss[.f]" or a bare date (midnight). A fraction of any length is cut
// to whole milliseconds.
std::optional<std::int64_t> parse_timestamp_ms(std::string_view text);

// The time a log row's value stands for, in milliseconds since the epoch. A text is read
// with `parse_timestamp_ms`, or else as an integer (an optional sign and digits only); a
// JSON number goes through a 64-bit float to an integer (toward zero, saturating). An
// integer n in [1e9, 4e9] counts seconds, one in [1e12, 4e12] milliseconds; any other
// integer, and any other value, gives no time.
std::optional<std::int64_t> parse_time(const Json& value);

// 100-nanosecond ticks since the epoch, in the forgiving form the query language reads:
// any of the separators with or without a zone, seconds optional ("2026-12-15T02:22"),
// any day from 1 to 31 (running on into the next month), offsets of any size. A fraction
// is cut to seven digits.
std::optional<std::int64_t> parse_datetime_ticks(std::string_view text);

// A duration for people, rounded to what matters at its size: "350 ms", "4.2 s",
// "3 min 5 s", "2 h 5 min", "3 d 4 h". A negative duration is its size behind a "-".
std::string format_duration(std::int64_t ms);
// The same to the millisecond below an hour: "350 ms", "2.351 s", "3 min 5.021 s"; from an
// hour on as `format_duration`.
std::string format_duration_exact(std::int64_t ms);

// Seconds since the epoch of "YYYY-MM-DD hh:mm:ss[.f]" in the machine's local time zone,
// as the Azure CLI prints an expiry; the fraction is dropped.
std::optional<std::int64_t> parse_local_time_s(std::string_view text);

}  // namespace qor::support
