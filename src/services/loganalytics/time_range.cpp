#include "services/loganalytics/time_range.hpp"

namespace qor::loganalytics {

namespace {

struct RangeText {
  std::string_view label;
  std::string_view iso;
  std::string_view name;
};

constexpr RangeText kTexts[] = {
    {"Last hour", "PT1H", "LastHour"},       {"Last 2 hours", "PT2H", "Last2Hours"},
    {"Last 4 hours", "PT4H", "Last4Hours"},  {"Last 24 hours", "P1D", "LastDay"},
    {"Last 7 days", "P7D", "LastWeek"},      {"Last 30 days", "P30D", "Last30Days"},
};
static_assert(std::size(kTexts) == kAllRanges.size());

const RangeText& texts(TimeRange r) { return kTexts[static_cast<std::size_t>(r)]; }

template <typename Field>
std::optional<TimeRange> find(std::string_view text, Field field) {
  for (TimeRange r : kAllRanges) {
    if (texts(r).*field == text) return r;
  }
  return std::nullopt;
}

template <typename J>
std::expected<TimeRange, std::string> from_json_value(const J& j) {
  if (!j.is_string()) return std::unexpected("a time range must be a string");
  const auto& text = j.template get_ref<const std::string&>();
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

support::Json time_range_to_json(TimeRange r) { return std::string(stored_name(r)); }

std::expected<TimeRange, std::string> time_range_from_json(const support::Json& j) {
  return from_json_value(j);
}
std::expected<TimeRange, std::string> time_range_from_json(const support::OrderedJson& j) {
  return from_json_value(j);
}

}  // namespace qor::loganalytics
