#pragma once
// The trace on one time axis: a lane per table (or per value), cards placed by time.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "screens/home/big_trace.hpp"
#include "services/trace/blocks.hpp"
#include "services/trace/error_rule.hpp"
#include "screens/home/find_box.hpp"
#include "support/time_zone.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

inline constexpr double kTrackWidth = 900;
inline constexpr double kCardWidth = 158;
inline constexpr double kCardGap = 10;
inline constexpr double kInset = 20;
inline constexpr double kTimeScale = 702;    // kTrackWidth - kCardWidth - 2 * kInset
inline constexpr double kRightReserve = 178;  // kCardWidth + kInset

// The cards of a lane are drawn only within this part of the track (x in pixels; a card is
// drawn when any of it is inside). Before the page reports its scroll, the view assumes this
// visible width.
inline constexpr double kAssumedViewWidth = 1600;
struct TrackWindow {
  double from = 0;
  double to = 0;
  bool operator==(const TrackWindow&) const = default;
};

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
// Where an instant of the span stands on the cards' scale (the left edge of a card at that
// time, before cards were spread apart); an empty span puts every instant at its start.
double scale_x(const trace::Span& span, std::int64_t ms);

// A mark of the axis: its place, its text ("12-17 13:15 +01:00" where the date or the offset
// changes, else "13:16") and the time in UTC and in the zone, to hover.
struct AxisTick {
  double x = 0;
  std::string text;
  std::string title;
  bool operator==(const AxisTick&) const = default;
};
// The axis over the span, at round times of the zone's clocks, on the same scale as the cards
// (however wide the track grew).
std::vector<AxisTick> axis_ticks(const std::optional<trace::Span>& span, const support::TimeZone& zone);

struct TraceViewProps {
  ui::Shared<trace::Trace> trace;  // as displayed (already re-laned)
  std::vector<trace::ErrorRule> rules;
  std::string lane_id;  // empty: one lane per table
  std::vector<std::pair<std::string, std::string>> lane_options;  // (value, label)
  ui::Callback<std::string> on_lane;
  std::optional<std::string> selected;  // id of the selected card
  // A card's id: selected, or for a folded card, its group to be opened. The find and e/E,
  // stepping to a card a group hides, hand the group's id and then (for the find) the card's.
  ui::Callback<std::string> on_select;
  ui::Callback<std::string> on_pick_value;
  FindState find;
  support::TimeZone zone;  // where the times are shown
  // Big traces: the cut lanes' counts and Load all (lanes by table only), the folded cards of
  // `trace` (folded already; with the trace before folding, which the find and e/E go through)
  // and the toggle that folds them.
  VolumeProps volume{};
  ui::Shared<FoldMarks> folds{};
  bool folding = false;
  ui::Callback<std::string> on_folding{};
  // A lane's "Copy query" hands the text of the batches that asked for it; none: no button.
  ui::Callback<std::string> on_copy_query = {};
  bool operator==(const TraceViewProps&) const = default;
};
ui::Element TraceView(ui::Scope& scope, const TraceViewProps& props);

}  // namespace qor::screens
