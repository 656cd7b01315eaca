#pragma once
// Recurring exceptions: the kinds of Application Insights exceptions seen more than three
// times in a window, with their firing rhythm and short explanations.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/loganalytics/client.hpp"
#include "services/loganalytics/time_range.hpp"
#include "support/json.hpp"

namespace qor::exceptions {

enum class HintKind { Cause, Cadence, Shared };

// The class the issues view puts on a hint: "exc-hint cause", "exc-hint cadence", "exc-hint shared".
std::string_view hint_class(HintKind kind);

struct Hint {
  std::string text;
  HintKind kind = HintKind::Cause;
  bool operator==(const Hint&) const = default;
};

// How regularly a group fires.
struct Cadence {
  double gap = 0;     // median gap between neighbouring occurrences, seconds
  double spread = 0;  // median absolute deviation of the gaps from `gap`, divided by `gap`
  bool regular = false;  // gap >= 5 s and spread < 0.25
  bool operator==(const Cadence&) const = default;
};

// One kind of exception: every row with the same type and outer message.
struct Group {
  std::string exception_type{};
  std::string message{};
  std::uint64_t count = 0;   // occurrences (sum of ItemCount, so sampled rows count in full)
  std::uint64_t events = 0;  // stored rows
  std::optional<std::int64_t> first{};  // ms since the epoch
  std::optional<std::int64_t> last{};
  std::vector<std::string> roles{};         // up to 8 app role names
  std::vector<std::string> operations{};    // up to 8 operation names
  std::vector<std::string> correlations{};  // up to 5 operation ids
  std::vector<Hint> hints{};
  std::optional<Cadence> cadence{};
  bool operator==(const Group&) const = default;
};

// The summarising query sent to the workspace. It carries no outside input.
const std::string& recurring_query();

// Runs the query over the range and returns the groups, regular ones first, then by count.
// A failure is the client's message unchanged.
std::expected<std::vector<Group>, std::string> recurring(loganalytics::Client& client,
                                                         const std::string& workspace_id,
                                                         loganalytics::TimeRange range);

// One result row to a group; missing or mistyped columns fall back to empty, 0 or none.
Group build(const support::Json& row);

// The gaps between neighbouring times (ascending ms) in seconds.
std::vector<double> cadence(std::span<const std::int64_t> sorted_times);

namespace detail {
// The middle value (the mean of the two middle values for an even count); 0 for none.
double median(std::span<const double> values);
// The explanations of a built group, in the order they are tested.
std::vector<Hint> hints_for(const Group& group);
}  // namespace detail

// "45s", "1m 30s", "2m", "1h 1m", "3h" for a number of seconds.
std::string human_gap(double seconds);

// Stable: regular cadence first, then count descending.
void sort_groups(std::vector<Group>& groups);

}  // namespace qor::exceptions
