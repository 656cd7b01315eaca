#pragma once
// The trace on one time axis: a lane per table (or per value), cards placed by time.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/trace/blocks.hpp"
#include "services/trace/error_rule.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

inline constexpr double kTrackWidth = 900;
inline constexpr double kCardWidth = 158;
inline constexpr double kCardGap = 10;
inline constexpr double kInset = 20;
inline constexpr double kTimeScale = 702;    // kTrackWidth - kCardWidth - 2 * kInset
inline constexpr double kRightReserve = 178;  // kCardWidth + kInset

struct PlacedCard {
  double x = 0;  // left edge in the lane body, pixels
  const trace::Block* block = nullptr;  // points into the trace placed
  bool operator==(const PlacedCard&) const = default;
};
struct PlacedLane {
  const trace::Lane* lane = nullptr;  // points into the trace placed
  std::vector<PlacedCard> cards;      // ascending x
};
struct Placement {
  std::vector<PlacedLane> lanes;  // off-path lanes left out
  double width = kTrackWidth;
};
// Lays out the trace's lanes (the trace must outlive the result).
Placement place(const trace::Trace& trace);
// The axis over the span, on the same scale as the cards (however wide the track grew): (x,
// text) pairs.
std::vector<std::pair<double, std::string>> axis_ticks(const std::optional<trace::Span>& span);

struct TraceViewProps {
  ui::Shared<trace::Trace> trace;  // as displayed (already re-laned)
  std::vector<trace::ErrorRule> rules;
  std::string lane_id;  // empty: one lane per table
  std::vector<std::pair<std::string, std::string>> lane_options;  // (value, label)
  ui::Callback<std::string> on_lane;
  std::optional<std::string> selected;  // id of the selected card
  ui::Callback<std::string> on_select;
  ui::Callback<std::string> on_pick_value;
  // A lane's "Copy query" hands the text of the batches that asked for it; none: no button.
  ui::Callback<std::string> on_copy_query = {};
  bool operator==(const TraceViewProps&) const = default;
};
ui::Element TraceView(ui::Scope& scope, const TraceViewProps& props);

}  // namespace qor::screens
