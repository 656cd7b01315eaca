#include "screens/home/trace_view.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "services/trace/rules.hpp"

namespace qor::screens {

using namespace qor::ui;

Placement place(const trace::Trace& trace) {
  Placement out;
  const bool usable = trace.span && trace.span->first < trace.span->second;
  const double earliest = usable ? static_cast<double>(trace.span->first) : 0;
  const double extent = usable ? static_cast<double>(trace.span->second - trace.span->first) : 1;
  out.lanes.reserve(trace.lanes.size());
  for (const trace::Lane& lane : trace.lanes) {
    if (lane.status == trace::LaneStatus::OffPath) continue;
    PlacedLane placed{.lane = &lane, .cards = {}};
    placed.cards.reserve(lane.blocks.size());
    int untimed = 0;
    for (const trace::Block& block : lane.blocks) {
      double x = kInset;
      if (block.time) {
        if (usable) x = (static_cast<double>(*block.time) - earliest) / extent * kTimeScale + kInset;
      } else {
        x = untimed++ * (kCardWidth + kCardGap) + kInset;
      }
      placed.cards.push_back(PlacedCard{.x = x, .block = &block});
    }
    std::stable_sort(placed.cards.begin(), placed.cards.end(),
                     [](const PlacedCard& a, const PlacedCard& b) { return a.x < b.x; });
    for (std::size_t i = 1; i < placed.cards.size(); ++i) {
      placed.cards[i].x = std::max(placed.cards[i].x, placed.cards[i - 1].x + kCardWidth + kCardGap);
    }
    if (!placed.cards.empty()) out.width = std::max(out.width, placed.cards.back().x + kRightReserve);
    out.lanes.push_back(std::move(placed));
  }
  return out;
}

std::vector<std::pair<double, std::string>> axis_ticks(const std::optional<trace::Span>& span) {
  // The ticks stand on the cards' scale, not on the final track width: a card at time t and the
  // tick naming t share one x however wide the track grew.
  std::vector<std::pair<double, std::string>> ticks;
  if (!span || span->first > span->second) return ticks;
  const auto [earliest, latest] = *span;
  if (earliest == latest) {
    ticks.emplace_back(kInset, trace::format_time(earliest));
    return ticks;
  }
  const std::int64_t extent = latest - earliest;
  for (int i = 0; i <= 4; ++i) {
    const double x = i / 4.0 * kTimeScale + kInset;
    if (i == 0) {
      ticks.emplace_back(x, trace::format_time(earliest));
    } else {
      // extent × i / 4 truncated, without overflowing for wide spans.
      const std::int64_t gap = extent / 4 * i + extent % 4 * i / 4;
      ticks.emplace_back(x, trace::format_gap(gap));
    }
  }
  return ticks;
}

namespace {

// One lane ready to draw. The handle keeps the trace its pointers point into alive; the view
// keeps the same handle for as long as the trace and the rules stay the same, so lanes compare
// equal at once.
struct LaneLayout {
  Shared<trace::Trace> trace;
  PlacedLane placed;
  std::vector<char> errored;  // per placed card
  std::optional<std::int64_t> earliest;  // the lane's earliest card time

  bool operator==(const LaneLayout& o) const {
    if (placed.lane == nullptr || o.placed.lane == nullptr) return placed.lane == o.placed.lane;
    if (errored != o.errored || earliest != o.earliest) return false;
    if (!(*placed.lane == *o.placed.lane)) return false;
    if (placed.cards.size() != o.placed.cards.size()) return false;
    for (std::size_t i = 0; i < placed.cards.size(); ++i) {
      if (placed.cards[i].x != o.placed.cards[i].x || !(*placed.cards[i].block == *o.placed.cards[i].block)) {
        return false;
      }
    }
    return true;
  }
};

struct LaneRowProps {
  Shared<LaneLayout> lane;
  std::optional<std::int64_t> start;  // the earliest time of the trace's span
  std::string selected;               // the selected card's id when it is in this lane, else empty
  Callback<std::string> on_select;
  bool operator==(const LaneRowProps&) const = default;
};

std::string card_style(double x) { return "left:" + css_number(x) + "px; width:" + css_number(kCardWidth) + "px;"; }

Element card(const PlacedCard& placed, bool errored, bool selected, const Callback<std::string>& on_select) {
  const trace::Block& b = *placed.block;
  std::vector<Element> facts;
  facts.reserve(b.facts.size());
  for (const trace::Fact& f : b.facts) {
    facts.push_back(div().cls("block-fact").add(span().cls("fact-name").add(f.name),
                                                span().cls("fact-value").add(f.text)));
  }
  std::string cls = "block";
  if (errored) cls += " errored";
  if (selected) cls += " selected";
  return div()
      .key(b.id)
      .cls(cls)
      .style(card_style(placed.x))
      .attr("title", b.label)
      .on_click([on_select, id = b.id] { on_select(id); })
      .add(div().cls("block-label").add(b.label),
           b.time_text.empty() ? Element{} : div().cls("block-time").add(b.time_text), std::move(facts));
}

Element LaneRow(Scope&, const LaneRowProps& props) {
  const LaneLayout& layout = *props.lane;
  const trace::Lane& lane = *layout.placed.lane;

  Element gap;
  if (props.start && layout.earliest && *layout.earliest > *props.start) {
    gap = span().cls("lane-gap").add(trace::format_gap(*layout.earliest - *props.start));
  }
  Element head = div().cls("lane-head").add(span().cls("lane-name").add(lane.name),
                                            lane.detail ? span().cls("lane-field").add(*lane.detail) : Element{},
                                            std::move(gap));

  Element body = div().cls("lane-body");
  if (lane.status == trace::LaneStatus::Awaiting) {
    body.add(div().cls("lane-note").add("awaiting — no row with this value"));
  } else if (lane.status == trace::LaneStatus::Failed) {
    body.add(div().cls("lane-note error").add("query failed: " + lane.error.value_or("")));
  } else {
    std::vector<Element> cards;
    cards.reserve(layout.placed.cards.size());
    for (std::size_t i = 0; i < layout.placed.cards.size(); ++i) {
      const PlacedCard& c = layout.placed.cards[i];
      const bool selected = !props.selected.empty() && c.block->id == props.selected;
      cards.push_back(card(c, layout.errored[i] != 0, selected, props.on_select));
    }
    body.add(std::move(cards));
  }
  return div().cls(trace::status_class(lane.status)).add(std::move(head), std::move(body));
}

// What the view derives from the trace and the rules.
struct Inputs {
  Shared<trace::Trace> trace;
  std::vector<trace::ErrorRule> rules;
  bool operator==(const Inputs&) const = default;
};

struct Derived {
  std::vector<Shared<LaneLayout>> lanes;
  double width = kTrackWidth;
  std::size_t errored = 0;
  bool has_cards = false;
  std::unordered_map<std::string_view, std::size_t> lane_of;  // card id -> placed lane
};

Derived derive(const Inputs& in) {
  Derived d;
  const Shared<trace::Trace>& trace = in.trace;
  const std::vector<trace::ErrorRule>& rules = in.rules;
  const trace::Trace& t = *trace;
  for (const trace::Lane& lane : t.lanes) {
    d.has_cards = d.has_cards || !lane.blocks.empty();
    // Every card counts, off-path lanes included (they hold none in practice).
    if (lane.status == trace::LaneStatus::OffPath) {
      for (const trace::Block& b : lane.blocks) d.errored += trace::is_error(b.row, rules) ? 1 : 0;
    }
  }

  Placement placement = place(t);
  d.width = placement.width;
  d.lanes.reserve(placement.lanes.size());
  for (std::size_t i = 0; i < placement.lanes.size(); ++i) {
    LaneLayout layout{.trace = trace, .placed = std::move(placement.lanes[i]), .errored = {}, .earliest = {}};
    layout.errored.reserve(layout.placed.cards.size());
    for (const PlacedCard& c : layout.placed.cards) {
      const bool bad = trace::is_error(c.block->row, rules);
      layout.errored.push_back(bad ? 1 : 0);
      d.errored += bad ? 1 : 0;
      if (c.block->time && (!layout.earliest || *c.block->time < *layout.earliest)) layout.earliest = c.block->time;
      d.lane_of.emplace(c.block->id, i);
    }
    d.lanes.emplace_back(std::move(layout));
  }
  return d;
}

std::string lane_key(const trace::Lane& lane, std::size_t position) {
  return lane.name + "#" + std::to_string(position);
}

}  // namespace

Element TraceView(Scope& s, const TraceViewProps& props) {
  // Placed again only when the trace or the rules change.
  const Derived& d = s.derived(Inputs{props.trace, props.rules}, derive);
  const trace::Trace& t = *props.trace;

  std::size_t reached = 0;
  std::size_t awaiting = 0;
  for (const trace::Lane& lane : t.lanes) {
    if (lane.status == trace::LaneStatus::Reached) ++reached;
    if (lane.status == trace::LaneStatus::Awaiting) ++awaiting;
  }
  const std::string& title_value = t.partial && t.matches.size() == 1 ? t.matches.front().text : t.value;

  auto on_lane = props.on_lane;
  Element picker = label().cls("rows-pick").add(
      "rows:", select()
                   .value(props.lane_id)
                   .on_change([on_lane](const std::string& v) { on_lane(v); })
                   .add(option().attr("value", "").flag("selected", props.lane_id.empty()).add("tables"),
                        for_each(props.lane_options, [&](const std::pair<std::string, std::string>& o) {
                          return option().attr("value", o.first).flag("selected", o.first == props.lane_id).add(o.second);
                        })));

  Element head = div().cls("panel-head").add(
      h3().add(t.key_label + " = " + title_value),
      t.partial ? span().cls("chip warn").add("matched “" + t.value + "” as a fragment") : Element{},
      span().cls("chip ok").add(std::to_string(reached) + " reached"),
      awaiting > 0 ? span().cls("chip warn").add(std::to_string(awaiting) + " awaiting") : Element{},
      d.errored > 0 ? span().cls("chip bad").add(std::to_string(d.errored) + " errored") : Element{},
      span().cls("chip muted").add(std::to_string(t.rows) + " rows"), div().cls("spacer"), std::move(picker));

  Element body;
  if (!d.has_cards) {
    body = div().cls("az-hint").add("No row anywhere carries this value, in full or in part. ",
                                    "Check the value, or the key.");
  } else if (t.matches.size() >= 2) {
    auto pick = props.on_pick_value;
    body = fragment(
        div().cls("az-hint").add("“" + t.value + "” matches " + std::to_string(t.matches.size()) + " different ",
                                 t.key_label + " values. Pick the one to follow."),
        div().cls("match-list").add(for_each(t.matches, [&](const trace::Match& m) {
          return button()
              .cls("match-row")
              .on_click([pick, value = m.text] { pick(value); })
              .add(span().cls("match-value").add(m.text),
                   span().cls("match-count").add(std::to_string(m.count) + " rows"));
        })));
  } else {
    Element axis;
    const auto ticks = axis_ticks(t.span);
    if (!ticks.empty()) {
      axis = div().cls("trace-axis").add(for_each(ticks, [](const std::pair<double, std::string>& tick) {
        return div().cls("tick").style("left:" + css_number(tick.first) + "px;").add(tick.second);
      }));
    }
    const std::optional<std::int64_t> start = t.span ? std::optional(t.span->first) : std::nullopt;
    // Only the lanes holding the old and the new selection see a change of selection.
    std::optional<std::size_t> selected_lane;
    if (props.selected) {
      if (auto it = d.lane_of.find(*props.selected); it != d.lane_of.end()) selected_lane = it->second;
    }
    std::vector<Element> lanes;
    lanes.reserve(d.lanes.size());
    for (std::size_t i = 0; i < d.lanes.size(); ++i) {
      LaneRowProps row{.lane = d.lanes[i],
                       .start = start,
                       .selected = selected_lane == i ? *props.selected : std::string(),
                       .on_select = props.on_select};
      lanes.push_back(component(LaneRow, std::move(row), "LaneRow").key(lane_key(*d.lanes[i]->placed.lane, i)));
    }
    body = div().cls("trace-scroll").add(div()
                                             .cls("trace-track")
                                             .style("width:" + css_number(d.width) + "px;")
                                             .add(std::move(axis), std::move(lanes)));
  }

  Element off_path;
  std::string off_names;
  for (const trace::Lane& lane : t.lanes) {
    if (lane.status != trace::LaneStatus::OffPath) continue;
    if (!off_names.empty()) off_names += ", ";
    off_names += lane.name;
  }
  bool any_off_path = false;
  for (const trace::Lane& lane : t.lanes) any_off_path = any_off_path || lane.status == trace::LaneStatus::OffPath;
  if (any_off_path) {
    off_path = p().cls("meta off-path").add("Not on this key's path — ", code().add(t.key_label),
                                            " does not exist in: ", off_names);
  }

  return div().cls("panel trace-panel").add(std::move(head), std::move(body), std::move(off_path));
}

}  // namespace qor::screens
