#pragma once
// Civil time in UTC, in signed 64-bit milliseconds since the Unix epoch.
#include <cstdint>
#include <string>

namespace qor::support {

std::int64_t now_ms();
std::int64_t now_s();

// Days since 1970-01-01 for a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
struct CivilDate { std::int64_t year; unsigned month; unsigned day; };
CivilDate civil_from_days(std::int64_t days);

// "2026-12-15T02:22:16.123Z": RFC 3339 in UTC with milliseconds.
std::string format_rfc3339_ms(std::int64_t ms);

}  // namespace qor::support
