#pragma once
// The look-back window of every query.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace qor::loganalytics {

enum class TimeRange { LastHour, Last2Hours, Last4Hours, LastDay, LastWeek, Last30Days };

inline constexpr TimeRange kDefaultRange = TimeRange::LastDay;
inline constexpr std::array<TimeRange, 6> kAllRanges = {
    TimeRange::LastHour, TimeRange::Last2Hours, TimeRange::Last4Hours,
    TimeRange::LastDay,  TimeRange::LastWeek,   TimeRange::Last30Days};

std::string_view label(TimeRange r);        // "Last 24 hours"
std::string_view iso(TimeRange r);          // "P1D"
std::string_view stored_name(TimeRange r);  // "LastDay"
std::optional<TimeRange> from_iso(std::string_view text);
std::optional<TimeRange> from_stored_name(std::string_view text);

// The length of a look-back window in milliseconds.
std::int64_t duration_ms(TimeRange r);

// An absolute time window in milliseconds since the epoch, UTC: what a look-back window
// covered when a query ran, or what a link names so that the same rows come back later.
struct TimeWindow {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool operator==(const TimeWindow&) const = default;
};

// The look-back window that ends at `end_ms`.
TimeWindow window_ending(TimeRange r, std::int64_t end_ms);
// "2026-12-15T02:22:16.123Z/2026-12-16T02:22:16.123Z": the query API's timespan form of an
// absolute window (ISO 8601 start/end).
std::string iso_interval(const TimeWindow& w);

// JSON form: the stored name as a string. Reading anything else is an error.
support::Json time_range_to_json(TimeRange r);
std::expected<TimeRange, std::string> time_range_from_json(const support::Json& j);
std::expected<TimeRange, std::string> time_range_from_json(const support::OrderedJson& j);

}  // namespace qor::loganalytics
