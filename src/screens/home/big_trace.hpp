#pragma once
// Big traces in the Trace tab: what a cut lane's head says and offers (its real row count,
// Load all with its progress and Stop), repeats folded into one card, and the density strip.
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "screens/home/home_state.hpp"
#include "services/trace/blocks.hpp"
#include "services/trace/fold.hpp"
#include "services/trace/volume.hpp"
#include "support/time_zone.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

// The folded cards of a trace as drawn (see fold_trace).
struct FoldMarks {
  std::unordered_map<std::string, trace::Fold> folds;  // by the first card's id; folded groups only
  // The trace before folding (its lanes are the folded trace's, in the same order), so that
  // the find and the keys reach the cards a group hides. No lanes: none known.
  SharedTrace source{};
  bool operator==(const FoldMarks&) const = default;
};

// What the lane heads of a trace split by table show of the lanes' volume, and their actions.
struct VolumeProps {
  std::map<std::string, trace::LaneTotal> totals;  // the cut lanes, by table
  bool counting = false;                           // their counts are being asked for
  LaneLoad load;
  trace::LoadOrder order = trace::LoadOrder::NewestFirst;
  std::string time_field;  // the trace's time field (lower-case path); empty: none
  ui::Callback<std::string> on_load_all;  // a table
  ui::Callback<> on_stop;
  ui::Callback<std::string> on_order;  // "newest" or "oldest"
  bool operator==(const VolumeProps&) const = default;
};

// The part of a lane's head about its volume: nothing for a lane that was not cut; else
// "200 of 4,812" (the count's error as its title when it failed), and Load all, or the
// progress of the running load with its Stop button, or how the last load ended.
// `folds`: the lane's folded cards, counted in full.
ui::Element lane_volume(const trace::Lane& lane, const VolumeProps& v, const FoldMarks& folds);

// The trace as drawn with repeats folded: each folded group kept as its first card, with the
// group's size and span under that card's id. Folding off: the trace as it is, no marks.
struct FoldedTrace {
  SharedTrace trace;
  ui::Shared<FoldMarks> marks;
  bool operator==(const FoldedTrace&) const = default;
};
FoldedTrace fold_trace(const SharedTrace& trace, bool folding, const std::set<std::string>& unfolded);

// What a folded card shows of its group: "×37 · 9.2s" (its size and span).
std::string fold_text(const trace::Fold& fold);

// What a finished Load all leaves in the fetched trace: the lane of `table` rebuilt from the
// loaded rows when they are more than the lane holds (so a stop or a failure before the first
// page keeps the lane as it was); none when the lane stays as it was.
std::optional<trace::Trace> with_loaded(const trace::Trace& fetched, const trace::TraceSpec& spec, const std::string& table,
                         const trace::LoadedRows& loaded);

// The lane load's state once it has ended.
LaneLoad load_outcome(const std::string& table, const trace::LoadedRows& loaded);

// The strip over the axis: a bar per bucket of the trace's span, as high as its share of the
// busiest bucket, red by its share of red cards. A click on a bucket gives its index to
// `on_bucket`; a drag over it (the pointer pressed on a bar, moved over others, let go) gives
// each bucket it passes to `on_scrub`, and `on_scrub_end` when it ends. The strip is one tab stop
// (a slider over the buckets): Left/Right go to the previous/next bucket that holds cards,
// Home/End to the first/last, each given to `on_scroll_to`.
inline constexpr std::size_t kDensityBuckets = 60;
struct DensityStripProps {
  std::optional<std::size_t> current;  // the bucket of the keyboard's place in the trace
  support::TimeZone zone;              // for what a screen reader says of the current bucket
  ui::Callback<std::size_t> on_bucket;
  ui::Callback<std::size_t> on_scrub;
  ui::Callback<> on_scrub_end;
  ui::Callback<std::size_t> on_scroll_to;
  bool scrubbing = false;  // a drag is on: passing over a bar scrolls there
};
ui::Element density_strip(const trace::Density& density, const DensityStripProps& props);

// The bucket a key on the strip goes to from `current` (none: from before the first), if any.
std::optional<std::size_t> strip_bucket_for_key(const trace::Density& density, std::optional<std::size_t> current,
                                                std::string_view key);

}  // namespace qor::screens
