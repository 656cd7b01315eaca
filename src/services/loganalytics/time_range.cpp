/*
 * Maps each TimeRange to its display label, ISO 8601 duration and stored name through one table
 * indexed by enumerator value. Reverse lookups scan kAllRanges and compare one chosen field. JSON
 * reads and writes use the stored name only. Durations in milliseconds give a window ending at a
 * given instant, formatted as an RFC 3339 interval.
 */
#include "services/loganalytics/time_range.hpp"

#include "support/time.hpp"

namespace qor::loganalytics {

namespace {

struct RangeText {
  std::string_view label;
  std::string_view iso;
  std::string_view name;
};

// texts() indexes this table by enumerator value, so row i must belong to the enumerator whose
// value is i. The static_assert below checks only the count.
constexpr RangeText kTexts[] = {
    {"Last hour", "PT1H", "LastHour"},       {"Last 2 hours", "PT2H", "Last2Hours"},
    {"Last 4 hours", "PT4H", "Last4Hours"},  {"Last 24 hours", "P1D", "LastDay"},
    {"Last 7 days", "P7D", "LastWeek"},      {"Last 30 days", "P30D", "Last30Days"},
};
static_assert(std::size(kTexts) == kAllRanges.size());

const RangeText& texts(TimeRange r) { return kTexts[static_cast<std::size_t>(r)]; }

// Field is a pointer to a RangeText member; the first range whose field equals text is returned.
template <typename Field>
std::optional<TimeRange> find(std::string_view text, Field field) {
  for (TimeRange r : kAllRanges) {
    if (texts(r).*field == text) return r;
  }
  return std::nullopt;
}

// A template, so it serves both Json and OrderedJson.
template <typename J>
std::expected<TimeRange, std::string> from_json_value(const J& j) {
  if (!j.is_string()) return std::unexpected("a time range must be a string");
  const auto& text = j.template get_ref<const std::string&>();
  // Only stored names are accepted: "LastWeek" reads, while "P7D" or "Last 7 days" are rejected.
  if (auto r = from_stored_name(text)) return *r;
  return std::unexpected("unknown time range \"" + text + "\"");
}

}  // namespace

std::string_view label(TimeRange r) { return texts(r).label; }
std::string_view iso(TimeRange r) { return texts(r).iso; }
std::string_view stored_name(TimeRange r) { return texts(r).name; }

std::optional<TimeRange> from_iso(std::string_view text) { return find(text, &RangeText::iso); }
std::optional<TimeRange> from_stored_name(std::string_view text) {
  return find(text, &RangeText::name);
}

// For example, LastWeek is 7 * 24 * 3,600,000 = 604,800,000 ms.
std::int64_t duration_ms(TimeRange r) {
  constexpr std::int64_t hour = 3'600'000;
  switch (r) {
    case TimeRange::LastHour: return hour;
    case TimeRange::Last2Hours: return 2 * hour;
    case TimeRange::Last4Hours: return 4 * hour;
    case TimeRange::LastDay: return 24 * hour;
    case TimeRange::LastWeek: return 7 * 24 * hour;
    case TimeRange::Last30Days: return 30 * 24 * hour;
  }
  // Reached only for a value outside the listed enumerators, which is treated as one day.
  return 24 * hour;
}

// For LastHour ending at 7,200,000 ms, the window is [3,600,000, 7,200,000].
TimeWindow window_ending(TimeRange r, std::int64_t end_ms) {
  return {end_ms - duration_ms(r), end_ms};
}

std::string iso_interval(const TimeWindow& w) {
  // Joins start and end with a slash, the ISO 8601 interval form.
  return support::format_rfc3339_ms(w.start_ms) + "/" + support::format_rfc3339_ms(w.end_ms);
}

support::Json time_range_to_json(TimeRange r) { return std::string(stored_name(r)); }

std::expected<TimeRange, std::string> time_range_from_json(const support::Json& j) {
  return from_json_value(j);
}
std::expected<TimeRange, std::string> time_range_from_json(const support::OrderedJson& j) {
  return from_json_value(j);
}

}  // namespace qor::loganalytics
