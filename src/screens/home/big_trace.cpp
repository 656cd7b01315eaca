/*
 * Draws the volume part of a cut lane's head, folds repeated cards, merges a finished Load all
 * into the fetched trace, and draws the density strip with its keyboard moves. fold_trace gives
 * the trace as drawn plus FoldMarks keyed by each folded group's first card id. lane_volume reads
 * those marks so a lane's count includes the cards its groups hide. with_loaded and load_outcome
 * turn a lane load's result into the next trace and the LaneLoad state. strip_bucket_for_key backs
 * the strip's keydown handler.
 */
#include "screens/home/big_trace.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "screens/home/trace_view.hpp"

namespace qor::screens {

using namespace qor::ui;

namespace {

// With loaded 2,000 and a counted total of 4,812 this gives "2,000 of 4,812…". A total above
// kLoadAllRows is capped to it, since no more is loaded. A missing or failed count shows the cap
// itself.
std::string progress_text(std::size_t loaded, const trace::LaneTotal* total) {
  std::string out = trace::thousands(loaded) + " of ";
  if (total && total->rows) {
    out += trace::thousands(std::min<std::uint64_t>(*total->rows, trace::kLoadAllRows));
  } else {
    out += trace::thousands(trace::kLoadAllRows);
  }
  return out + "…";
}

}  // namespace

Element lane_volume(const trace::Lane& lane, const VolumeProps& v, const FoldMarks& folds) {
  const auto it = v.totals.find(lane.name);
  const trace::LaneTotal* total = it == v.totals.end() ? nullptr : &it->second;
  const bool loading_here = !v.load.table.empty() && v.load.table == lane.name;
  // Each folded group is drawn as one card but adds its count minus one. For 17 drawn cards, 16
  // groups of 12 and one of 8 give 17 + 16×11 + 7 = 200.
  std::size_t shown = lane.blocks.size();
  if (!folds.folds.empty()) {
    for (const trace::Block& b : lane.blocks) {
      if (const auto it = folds.folds.find(b.id); it != folds.folds.end()) shown += it->second.count - 1;
    }
  }
  // A Reached lane holding exactly kMaxCardsPerLane may have been cut. Only while counts are being
  // asked for does it get a provisional count. A lane with no total, no load and no such case
  // shows nothing.
  const bool maybe_cut = shown == trace::kMaxCardsPerLane && lane.status == trace::LaneStatus::Reached;
  if (!total && !loading_here && !(v.counting && maybe_cut)) return {};

  Element count;
  if (total) {
    // A total without rows means the count failed: the text uses the unknown form and the title
    // carries the error.
    count = span().cls(total->rows ? "lane-count" : "lane-count unknown").add(trace::cut_text(shown, total));
    if (!total->rows) count.attr("title", total->error);
  } else if (v.counting && maybe_cut) {
    count = span().cls("lane-count unknown").attr("title", "Counting this table’s rows…").add(trace::cut_text(shown, nullptr));
  }

  Element action;
  if (loading_here && v.load.running) {
    // The callback is copied out so the click handler does not refer to `v`.
    auto stop = v.on_stop;
    action = div().cls("lane-load").add(span().cls("lane-progress").add(progress_text(v.load.loaded, total)),
                                        button().cls("lane-stop").on_click([stop] { stop(); }).add("Stop"));
  } else if (total && (!total->rows || *total->rows > shown) && shown < trace::kLoadAllRows) {
    const bool timed = trace::spelled_time_field(lane, v.time_field).has_value();
    auto load = v.on_load_all;
    auto order = v.on_order;
    // Without a time field the order is forced to newest and the select is disabled.
    const bool newest = v.order == trace::LoadOrder::NewestFirst || !timed;
    Element pick = select()
                       .cls("lane-order")
                       .attr("aria-label", "Order of the rows to load")
                       .attr("title", timed ? "Newest or oldest rows first, when there are more than 10,000"
                                            : "This lane has no time field: its rows load in no time order")
                       .disabled(!timed)
                       .value(newest ? "newest" : "oldest")
                       .on_change([order](const std::string& o) { order(o); })
                       .add(option().attr("value", "newest").flag("selected", newest).add("newest"),
                            option().attr("value", "oldest").flag("selected", !newest).add("oldest"));
    action = div().cls("lane-load").add(button()
                                            .cls("lane-load-all")
                                            .disabled(v.load.running)
                                            .attr("title", v.load.running ? "Another lane is loading" : "Load up to 10,000 rows of " + lane.name)
                                            .on_click([load, table = lane.name] { load(table); })
                                            .add("Load all"),
                                        std::move(pick));
  }

  Element ended;
  // Only a load of this lane that has ended leaves a note; an error takes precedence over a stop.
  // A load that ended with neither leaves no note.
  if (loading_here && !v.load.running) {
    if (v.load.error) {
      ended = span().cls("lane-load-note error").attr("title", *v.load.error).add(
          "load failed after " + trace::thousands(v.load.loaded) + " rows: " + *v.load.error);
    } else if (v.load.stopped) {
      ended = span().cls("lane-load-note").add("stopped at " + trace::thousands(v.load.loaded) + " rows");
    }
  }
  return fragment(std::move(count), std::move(action), std::move(ended));
}

FoldedTrace fold_trace(const SharedTrace& trace, bool folding, const std::set<std::string>& unfolded) {
  // Folding off returns the same shared trace and empty marks.
  if (!folding) return FoldedTrace{trace, Shared<FoldMarks>()};
  FoldMarks marks;
  std::vector<std::pair<std::size_t, std::vector<trace::Fold>>> changed;  // lane index, its items
  for (std::size_t l = 0; l < trace->lanes.size(); ++l) {
    const auto& blocks = trace->lanes[l].blocks;
    // A first pass folds with no groups open. A lane whose view is as long as its blocks has no
    // repeats and is skipped.
    std::vector<trace::Fold> view = trace::fold_view(blocks, true);
    if (view.size() == blocks.size()) continue;
    std::set<std::size_t> open;
    for (const trace::Fold& f : view)
      if (f.folded() && unfolded.contains(blocks[f.first].id)) open.insert(f.first);
    if (!open.empty()) view = trace::fold_view(blocks, true, open);
    if (view.size() == blocks.size()) continue;
    changed.emplace_back(l, std::move(view));
  }
  // With no lane changed, the original shared trace is returned, so it compares as the same
  // object.
  if (changed.empty()) return FoldedTrace{trace, Shared<FoldMarks>()};
  marks.source = trace;
  // Every member but the lanes, without copying the lanes' cards first.
  trace::Trace out;
  out.queries = trace->queries;
  out.window = trace->window;
  out.key_label = trace->key_label;
  out.value = trace->value;
  out.partial = trace->partial;
  out.matches = trace->matches;
  out.span = trace->span;
  out.rows = trace->rows;
  out.lanes.reserve(trace->lanes.size());
  // `changed` was filled in ascending lane index, so one cursor walks it alongside the lanes.
  std::size_t next = 0;
  for (std::size_t l = 0; l < trace->lanes.size(); ++l) {
    const trace::Lane& lane = trace->lanes[l];
    if (next >= changed.size() || changed[next].first != l) {
      out.lanes.push_back(lane);
      continue;
    }
    trace::Lane folded{.name = lane.name, .blocks = {}, .detail = lane.detail, .error = lane.error, .status = lane.status};
    folded.blocks.reserve(changed[next].second.size());
    for (const trace::Fold& f : changed[next].second) {
      // Each view item keeps only its first card. Only folded items are marked, by that card's id.
      folded.blocks.push_back(lane.blocks[f.first]);
      if (f.folded()) marks.folds.emplace(lane.blocks[f.first].id, f);
    }
    out.lanes.push_back(std::move(folded));
    ++next;
  }
  return FoldedTrace{SharedTrace(std::move(out)), Shared<FoldMarks>(std::move(marks))};
}

std::string fold_text(const trace::Fold& fold) {
  std::string span = trace::format_gap(fold.span_ms);
  // format_gap gives a signed gap such as "+0.9s". The sign is dropped, giving "×3 · 0.9s".
  if (span.starts_with('+')) span.erase(0, 1);
  return trace::fold_badge(fold) + " · " + span;
}

std::optional<trace::Trace> with_loaded(const trace::Trace& fetched, const trace::TraceSpec& spec, const std::string& table,
                         const trace::LoadedRows& loaded) {
  const auto lane = std::find_if(fetched.lanes.begin(), fetched.lanes.end(),
                                 [&](const trace::Lane& l) { return l.name == table; });
  // No lane for the table, or no more rows than the lane holds, gives none. For example, a stop
  // before the first page (0 rows) keeps the lane's 200 cards.
  if (lane == fetched.lanes.end() || loaded.rows.size() <= lane->blocks.size()) return std::nullopt;
  return trace::with_lane_rows(fetched, spec, table, loaded.rows);
}

LaneLoad load_outcome(const std::string& table, const trace::LoadedRows& loaded) {
  return LaneLoad{.table = table, .running = false, .loaded = loaded.rows.size(), .stopped = loaded.stopped,
                  .error = loaded.error};
}

// Both directions skip buckets with no cards; ArrowUp moves forward and ArrowDown back. For cards
// [0,3,0,5], ArrowLeft from 3 scans 2 then 1 and returns 1. ArrowRight from 3 finds nothing.
std::optional<std::size_t> strip_bucket_for_key(const trace::Density& d, std::optional<std::size_t> current,
                                                std::string_view key) {
  const std::size_t n = d.buckets.size();
  auto full = [&](std::size_t i) { return d.buckets[i].cards > 0; };
  if (key == "ArrowRight" || key == "ArrowUp" || key == "Home") {
    const std::size_t from = key == "Home" || !current ? 0 : *current + 1;
    for (std::size_t i = from; i < n; ++i)
      if (full(i)) return i;
    return std::nullopt;
  }
  if (key == "ArrowLeft" || key == "ArrowDown" || key == "End") {
    // The backward scan starts below `current`. The min with n keeps a stale index past the end in
    // range.
    const std::size_t to = key == "End" || !current ? n : std::min(*current, n);
    for (std::size_t i = to; i-- > 0;)
      if (full(i)) return i;
  }
  return std::nullopt;
}

Element density_strip(const trace::Density& d, const DensityStripProps& props) {
  // An empty density, or one with no cards, draws no strip.
  if (d.buckets.empty() || d.most == 0) return {};
  // Buckets share kTimeScale equally and are placed from kInset, so bar i starts at kInset + i ×
  // width.
  const double width = kTimeScale / static_cast<double>(d.buckets.size());
  std::vector<Element> bars;
  bars.reserve(d.buckets.size());
  for (std::size_t i = 0; i < d.buckets.size(); ++i) {
    const trace::DensityBucket& b = d.buckets[i];
    if (b.cards == 0) continue;
    // At least a sliver, so one card among thousands still shows.
    const double height = std::max(12.0, 100.0 * static_cast<double>(b.cards) / static_cast<double>(d.most));
    // The red part's height is a percentage of the bar itself, not of the strip.
    const double red = 100.0 * static_cast<double>(b.red) / static_cast<double>(b.cards);
    std::string title = trace::thousands(b.cards) + (b.cards == 1 ? " card" : " cards");
    if (b.red > 0) title += ", " + trace::thousands(b.red) + " red";
    Element bar = div()
                      .key(std::to_string(i))
                      .cls(props.current == i ? "density-bar current" : "density-bar")
                      .attr("title", title)
                      .style("left:" + css_number(kInset + width * static_cast<double>(i)) +
                             "px; width:" + css_number(width) + "px; height:" + css_number(height) + "%;")
                      .on_click([on = props.on_bucket, i] { on(i); })
                      .on("pointerdown", [on = props.on_scrub, i](const Event&) { on(i); });
    // While a drag is on, passing over a bar scrolls there.
    if (props.scrubbing) bar.on("pointerenter", [on = props.on_scrub, i](const Event&) { on(i); });
    bars.push_back(std::move(bar).add(b.red > 0 ? div().cls("density-red").style("height:" + css_number(red) + "%;")
                                                : Element{}));
  }
  Element strip = div()
                      .cls("density-strip")
                      .attr("role", "slider")
                      .attr("tabindex", "0")
                      .attr("aria-label", "Where the cards are in time: Left and Right scroll the track")
                      .attr("aria-valuemin", "0")
                      .attr("aria-valuemax", std::to_string(d.buckets.size() - 1));
  // aria-valuenow and its text are set only for a current index within the buckets.
  if (props.current && *props.current < d.buckets.size()) {
    const trace::DensityBucket& b = d.buckets[*props.current];
    strip.attr("aria-valuenow", std::to_string(*props.current))
        .attr("aria-valuetext", support::format_zoned_time(trace::bucket_start(d, *props.current), props.zone) + ", " +
                                    trace::thousands(b.cards) + (b.cards == 1 ? " card" : " cards"));
  }
  const auto current = props.current;
  return std::move(strip)
      .on("keydown",
          [density = d, current, on = props.on_scroll_to](const Event& e) {
            // Keys with Ctrl, Alt or Meta pass through untouched.
            if (e.has(Event::kCtrl | Event::kAlt | Event::kMeta)) return;
            if (const auto to = strip_bucket_for_key(density, current, e.key)) on(*to);
          },
          ListenOptions{.prevent_default = false, .prevent_nav_keys = true})
      .on("pointerup", [on = props.on_scrub_end](const Event&) { on(); })
      .on("pointerleave", [on = props.on_scrub_end](const Event&) { on(); })
      .add(std::move(bars));
}

}  // namespace qor::screens
