#pragma once
// The look-back window of every query.
#include <array>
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

// JSON form: the stored name as a string. Reading anything else is an error.
support::Json time_range_to_json(TimeRange r);
std::expected<TimeRange, std::string> time_range_from_json(const support::Json& j);
std::expected<TimeRange, std::string> time_range_from_json(const support::OrderedJson& j);

}  // namespace qor::loganalytics
