#include "screens/home/trace_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "services/trace/fetch.hpp"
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

// The keyboard's place in the trace: one tab stop for all the cards (roving focus), the card
// that holds it, and how often a key moved it (the page focuses a card whose `data-focus`
// changed).
struct CardFocus {
  std::optional<std::string> id;
  unsigned moves = 0;
};

struct LaneRowProps {
  Shared<LaneLayout> lane;
  std::optional<std::int64_t> start;  // the earliest time of the trace's span
  std::string selected;               // the selected card's id when it is in this lane, else empty
  std::string tab_stop;               // the card of the trace's tab stop when it is in this lane
  unsigned focus_moves = 0;           // CardFocus::moves when the tab stop is in this lane, else 0
  Callback<std::string> on_select;
  Callback<std::string, Event> on_key;  // a card's id and the key pressed on it
  std::string query;                    // the text of the batches that asked for this lane
  Callback<std::string> on_copy_query;  // none, or no query: no "Copy query"
  bool operator==(const LaneRowProps&) const = default;
};

std::string card_style(double x) { return "left:" + css_number(x) + "px; width:" + css_number(kCardWidth) + "px;"; }

// What a screen reader says for a card: its table, time, label, and whether it is red.
std::string card_name(const trace::Block& b, bool errored) {
  std::string name = b.table;
  if (!b.time_text.empty()) name += ", " + b.time_text;
  if (!b.label.empty()) name += ", " + b.label;
  if (errored) name += ", error";
  return name;
}

struct CardState {
  bool errored = false;
  bool selected = false;
  bool tab_stop = false;
  unsigned focus_moves = 0;  // non-zero: the keyboard moved the focus here
};

Element card(const PlacedCard& placed, const CardState& state, const Callback<std::string>& on_select,
             const Callback<std::string, Event>& on_key) {
  const trace::Block& b = *placed.block;
  const bool errored = state.errored;
  const bool selected = state.selected;
  std::vector<Element> facts;
  facts.reserve(b.facts.size());
  for (const trace::Fact& f : b.facts) {
    facts.push_back(div().cls("block-fact").add(span().cls("fact-name").add(f.name),
                                                span().cls("fact-value").add(f.text)));
  }
  std::string cls = "block";
  if (errored) cls += " errored";
  if (selected) cls += " selected";
  Element el = div();
  el.key(b.id)
      .cls(cls)
      .style(card_style(placed.x))
      .attr("title", b.label)
      .attr("role", "button")
      .attr("aria-label", card_name(b, errored))
      .attr("aria-pressed", selected ? "true" : "false")
      .attr("tabindex", state.tab_stop ? "0" : "-1");
  if (state.focus_moves != 0) el.attr("data-focus", std::to_string(state.focus_moves));
  return std::move(el)
      .on_click([on_select, id = b.id] { on_select(id); })
      .on("keydown", [on_key, id = b.id](const Event& e) { on_key(id, e); },
          ListenOptions{.prevent_default = false, .prevent_nav_keys = true})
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
  if (props.on_copy_query && !props.query.empty()) {
    head.add(button()
                 .cls("btn btn-small lane-copy")
                 .attr("title", "Copy the query this lane’s rows came from")
                 .attr("aria-label", "Copy query of " + lane.name)
                 .on_click([on = props.on_copy_query, text = props.query] { on(text); })
                 .add("Copy query"));
  }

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
      const bool here = !props.tab_stop.empty() && c.block->id == props.tab_stop;
      const CardState state{.errored = layout.errored[i] != 0,
                            .selected = !props.selected.empty() && c.block->id == props.selected,
                            .tab_stop = here,
                            .focus_moves = here ? props.focus_moves : 0};
      cards.push_back(card(c, state, props.on_select, props.on_key));
    }
    body.add(std::move(cards));
  }
  return div()
      .cls(trace::status_class(lane.status))
      .attr("role", "group")
      .attr("aria-label", lane.name + ": " + std::to_string(layout.placed.cards.size()) +
                              (layout.placed.cards.size() == 1 ? " card" : " cards"))
      .add(std::move(head), std::move(body));
}

// What the view derives from the trace and the rules.
struct Inputs {
  Shared<trace::Trace> trace;
  std::vector<trace::ErrorRule> rules;
  bool operator==(const Inputs&) const = default;
};

// A placed card: its lane among the placed ones, its place in the lane, and its place in the
// trace's time order (by x, then lane).
struct CardAt {
  std::size_t lane = 0;
  std::size_t index = 0;
  std::size_t order = 0;
};

struct Derived {
  std::vector<Shared<LaneLayout>> lanes;
  double width = kTrackWidth;
  std::size_t errored = 0;
  bool has_cards = false;
  std::unordered_map<std::string_view, CardAt> cards;  // by card id
  std::vector<CardAt> order;                           // every placed card in time order

  const trace::Block& block(const CardAt& at) const { return *lanes[at.lane]->placed.cards[at.index].block; }
  double x(const CardAt& at) const { return lanes[at.lane]->placed.cards[at.index].x; }
  bool red(const CardAt& at) const { return lanes[at.lane]->errored[at.index] != 0; }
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
    }
    d.lanes.emplace_back(std::move(layout));
  }
  for (std::size_t i = 0; i < d.lanes.size(); ++i) {
    for (std::size_t j = 0; j < d.lanes[i]->placed.cards.size(); ++j) d.order.push_back(CardAt{i, j, 0});
  }
  std::stable_sort(d.order.begin(), d.order.end(), [&](const CardAt& a, const CardAt& b) { return d.x(a) < d.x(b); });
  for (std::size_t k = 0; k < d.order.size(); ++k) {
    d.order[k].order = k;
    d.cards.emplace(d.block(d.order[k]).id, d.order[k]);
  }
  return d;
}

// The card a navigation key moves to from `from`: Left/Right the lane's previous/next card,
// Up/Down the nearest in time in the next lane above/below that holds cards, Home/End the first
// and last in time, e/E the next/previous red card in time. None: the key does not move.
std::optional<CardAt> card_for_key(const Derived& d, const CardAt& from, const Event& e) {
  const std::string& k = e.key;
  const auto& lane = d.lanes[from.lane]->placed.cards;
  if (k == "ArrowLeft") return from.index > 0 ? std::optional(d.cards.at(lane[from.index - 1].block->id)) : std::nullopt;
  if (k == "ArrowRight") {
    return from.index + 1 < lane.size() ? std::optional(d.cards.at(lane[from.index + 1].block->id)) : std::nullopt;
  }
  if (k == "ArrowUp" || k == "ArrowDown") {
    const int step = k == "ArrowUp" ? -1 : 1;
    for (auto i = static_cast<long>(from.lane) + step; i >= 0 && i < static_cast<long>(d.lanes.size()); i += step) {
      const auto& cards = d.lanes[static_cast<std::size_t>(i)]->placed.cards;
      if (cards.empty()) continue;
      const double x = d.x(from);
      const auto nearest = std::min_element(cards.begin(), cards.end(), [x](const PlacedCard& a, const PlacedCard& b) {
        return std::abs(a.x - x) < std::abs(b.x - x);
      });
      return d.cards.at(nearest->block->id);
    }
    return std::nullopt;
  }
  if (k == "Home") return d.order.front();
  if (k == "End") return d.order.back();
  if (k == "e" || k == "E") {
    const int step = k == "e" ? 1 : -1;
    for (auto i = static_cast<long>(from.order) + step; i >= 0 && i < static_cast<long>(d.order.size()); i += step) {
      if (d.red(d.order[static_cast<std::size_t>(i)])) return d.order[static_cast<std::size_t>(i)];
    }
  }
  return std::nullopt;
}

std::string lane_key(const trace::Lane& lane, std::size_t position) {
  return lane.name + "#" + std::to_string(position);
}

}  // namespace

Element TraceView(Scope& s, const TraceViewProps& props) {
  // Placed again only when the trace or the rules change.
  const Derived& d = s.derived(Inputs{props.trace, props.rules}, derive);
  const trace::Trace& t = *props.trace;

  // The keyboard: a key on a card moves the tab stop (and the focus) or opens the card; closing
  // the document panel gives the focus back to the card it showed.
  CardFocus& focus = s.ref<CardFocus>();
  auto moved = s.signal(0u);
  auto& shown_selected = s.ref<std::optional<std::string>>();
  if (shown_selected && !props.selected && d.cards.contains(*shown_selected)) {
    focus.id = *shown_selected;
    ++focus.moves;
  }
  shown_selected = props.selected;
  moved.get();
  auto on_key = s.callback<std::string, Event>([&d, &focus, moved, selected = props.selected,
                                               on_select = props.on_select](std::string id, Event e) {
    const auto at = d.cards.find(id);
    if (at == d.cards.end() || e.has(Event::kCtrl | Event::kAlt | Event::kMeta)) return;
    if (e.key == "Enter" || e.key == " ") {
      if (selected != id) on_select(id);
      return;
    }
    if (e.key == "Escape") {
      if (selected == id) on_select(id);
      return;
    }
    const auto to = card_for_key(d, at->second, e);
    if (!to) return;
    focus.id = d.block(*to).id;
    ++focus.moves;
    moved.set(focus.moves);
  });
  // The tab stop: the card the keyboard left it on, else the selected card, else the first.
  std::string tab_stop;
  if (focus.id && d.cards.contains(*focus.id)) {
    tab_stop = *focus.id;
  } else if (props.selected && d.cards.contains(*props.selected)) {
    tab_stop = *props.selected;
  } else if (!d.order.empty()) {
    tab_stop = d.block(d.order.front()).id;
  }
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const std::size_t tab_lane = tab_stop.empty() ? kNone : d.cards.at(tab_stop).lane;
  const bool keyboard_moved = focus.id && *focus.id == tab_stop;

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
    // Only the lanes holding the old and the new selection (or tab stop) see a change.
    std::optional<std::size_t> selected_lane;
    if (props.selected) {
      if (auto it = d.cards.find(*props.selected); it != d.cards.end()) selected_lane = it->second.lane;
    }
    std::vector<Element> lanes;
    lanes.reserve(d.lanes.size());
    for (std::size_t i = 0; i < d.lanes.size(); ++i) {
      LaneRowProps row{.lane = d.lanes[i],
                       .start = start,
                       .selected = selected_lane == i ? *props.selected : std::string(),
                       .tab_stop = tab_lane == i ? tab_stop : std::string(),
                       .focus_moves = tab_lane == i && keyboard_moved ? focus.moves : 0,
                       .on_select = props.on_select,
                       .on_key = on_key,
                       .query = props.on_copy_query ? trace::lane_queries_text(t, *d.lanes[i]->placed.lane) : std::string(),
                       .on_copy_query = props.on_copy_query};
      lanes.push_back(component(LaneRow, std::move(row), "LaneRow").key(lane_key(*d.lanes[i]->placed.lane, i)));
    }
    body = div().cls("trace-scroll").add(div()
                                             .cls("trace-track")
                                             .attr("role", "group")
                                             .attr("aria-label", "Lanes of the trace")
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
