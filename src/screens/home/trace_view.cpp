#include "screens/home/trace_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "screens/home/find_box.hpp"
#include "services/trace/find.hpp"
#include "services/trace/navigate.hpp"
#include "services/trace/fold.hpp"
#include "services/trace/fetch.hpp"
#include "services/trace/rules.hpp"
#include "services/trace/timing.hpp"
#include "support/time.hpp"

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

double scale_x(const trace::Span& span, std::int64_t ms) {
  if (span.first >= span.second) return kInset;
  const double extent = static_cast<double>(span.second - span.first);
  return (static_cast<double>(ms) - static_cast<double>(span.first)) / extent * kTimeScale + kInset;
}

std::vector<AxisTick> axis_ticks(const std::optional<trace::Span>& span, const support::TimeZone& zone) {
  // The ticks stand on the cards' scale, not on the final track width: a card at time t and the
  // tick naming t share one x however wide the track grew.
  std::vector<AxisTick> ticks;
  if (!span || span->first > span->second) return ticks;
  for (const support::TimeTick& t : support::time_ticks(span->first, span->second, zone)) {
    ticks.push_back(AxisTick{.x = scale_x(*span, t.ms), .text = support::tick_label(t),
                             .title = support::format_hover_time(t.ms, zone)});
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
  trace::LaneTiming timing;              // its first, last and elapsed time

  bool operator==(const LaneLayout& o) const {
    if (placed.lane == nullptr || o.placed.lane == nullptr) return placed.lane == o.placed.lane;
    if (errored != o.errored || earliest != o.earliest || !(timing == o.timing)) return false;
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
  bool scroll_only = false;  // moved from the find box, which keeps the focus: only scrolled to
};

// The lane heads' width (the stylesheet's): the lane bodies start there in the track.
constexpr double kLaneHeadWidth = 190;

// The part of the track the page shows, as it reports it on scrolling (scrollLeft and the
// visible width); before any report, the start of the track at an assumed width.
struct TrackView {
  double left = 0;
  double width = kAssumedViewWidth;
  bool operator==(const TrackView&) const = default;
};

// The cards drawn: those within the visible part of the track and one screen beyond on either
// side, in steps of half a screen, so a scroll of a few pixels changes nothing.
TrackWindow track_window(const TrackView& v) {
  const double width = std::max(v.width, 200.0);
  const double step = width / 2;
  const double left = std::floor(std::max(v.left, 0.0) / step) * step;
  return TrackWindow{.from = std::max(0.0, left - width), .to = left + 2 * width};
}

// "412 900": scrollLeft and clientWidth, as the page sends them with a scroll event.
std::optional<TrackView> parse_track_view(std::string_view text) {
  const auto space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  try {
    std::size_t used = 0;
    const std::string left(text.substr(0, space)), width(text.substr(space + 1));
    const double l = std::stod(left, &used);
    if (used != left.size()) return std::nullopt;
    const double w = std::stod(width, &used);
    if (used != width.size() || !std::isfinite(l) || !std::isfinite(w) || w <= 0) return std::nullopt;
    return TrackView{.left = l, .width = w};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct LaneRowProps {
  Shared<LaneLayout> lane;
  std::optional<std::int64_t> start;  // the earliest time of the trace's span
  std::string selected;               // the selected card's id when it is in this lane, else empty
  std::string tab_stop;               // the card of the trace's tab stop when it is in this lane
  unsigned focus_moves = 0;           // CardFocus::moves when the tab stop is in this lane, else 0
  bool scroll_only = false;           // CardFocus::scroll_only, likewise
  std::vector<std::uint32_t> matched;  // per placed card, its cards the find matches while active; else empty
  bool only = false;                  // the find hides the cards it does not match
  std::string compared;               // the card Shift+click compares with the selected one, if here
  support::TimeZone zone;
  Callback<std::string, Event> on_click;  // a card's id and the click (Shift held or not)
  Callback<std::string, Event> on_key;  // a card's id and the key pressed on it
  VolumeProps volume{};                 // what the head says of a cut lane
  Shared<FoldMarks> folds{};
  TrackWindow window{};                 // the part of the track whose cards are drawn
  std::string query;                    // the text of the batches that asked for this lane
  Callback<std::string> on_copy_query;  // none, or no query: no "Copy query"
  bool operator==(const LaneRowProps&) const = default;
};

std::string card_style(double x) { return "left:" + css_number(x) + "px; width:" + css_number(kCardWidth) + "px;"; }

// A card's time as the zone's clocks show it, with the zone; empty for an untimed card.
std::string card_time(const trace::Block& b, const support::TimeZone& zone) {
  return b.time ? support::format_zoned_time(*b.time, zone) : b.time_text;
}

// What a screen reader says for a card: its table, time (and whether it is the ingestion time),
// label, and whether it is red.
std::string card_name(const trace::Block& b, bool errored, const support::TimeZone& zone) {
  std::string name = b.table;
  const std::string time = card_time(b, zone);
  if (!time.empty()) name += ", " + time;
  if (!time.empty() && b.ingestion_time) name += " (" + std::string(trace::kIngestionTimeTitle) + ")";
  if (!b.label.empty()) name += ", " + b.label;
  if (errored) name += ", error";
  return name;
}

struct CardState {
  bool errored = false;
  bool selected = false;
  bool tab_stop = false;
  bool dim = false;          // a find is active and does not match it
  unsigned focus_moves = 0;  // non-zero: the keyboard moved the focus here
  bool scroll_only = false;  // ...or only scrolled to it
  bool compared = false;     // Shift+click measures the time from the selected card to this one
  std::optional<trace::Fold> fold;  // the repeats it stands for, folded
  std::uint32_t found = 0;          // folded: how many of them the find matches
  bool operator==(const CardState&) const = default;
};

// The card's time line: the time in the chosen zone, marked "≈" when it is the row's ingestion
// time; hovered, the time in UTC and in the zone.
Element card_time_line(const trace::Block& b, const support::TimeZone& zone) {
  const std::string time = card_time(b, zone);
  if (time.empty()) return {};
  Element line = div().cls(b.ingestion_time ? "block-time ingestion" : "block-time");
  if (b.time) {
    std::string title = support::format_hover_time(*b.time, zone);
    if (b.ingestion_time) title += " \u00b7 " + std::string(trace::kIngestionTimeTitle);
    // A hover that would only repeat the line (the zone is UTC) is left out.
    if (title != time) line.attr("title", title);
  }
  if (b.ingestion_time) line.add(span().cls("time-mark").attr("aria-hidden", "true").add("\u2248 "));
  return std::move(line).add(time);
}

// What a card shows: its label, time and facts, which no change of its state touches.
// The workspace part of a table's shown name ("payments-prod" of "payments-prod / Events"),
// empty for a table of the only open workspace: table names never hold " / ".
std::string_view workspace_of(std::string_view table) {
  const auto cut = table.find(" / ");
  return cut == std::string_view::npos ? std::string_view() : table.substr(0, cut);
}

// A lane's name; one of several workspaces' tables shows its workspace on a line of its own
// above the table (the separator is kept in the text, so the name reads whole).
Element lane_name(const std::string& name) {
  const std::string_view ws = workspace_of(name);
  if (ws.empty()) return span().cls("lane-name").add(name);
  return span().cls("lane-name").attr("title", name).add(
      span().cls("lane-ws").add(std::string(ws)), span().cls("lane-sep").add(" / "),
      span().cls("lane-table").add(name.substr(ws.size() + 3)));
}

struct CardBodyProps {
  Shared<LaneLayout> lane;
  std::size_t index = 0;  // among the lane's placed cards
  support::TimeZone zone;
  bool operator==(const CardBodyProps&) const = default;
};

Element CardBody(Scope&, const CardBodyProps& props) {
  const trace::Block& b = *props.lane->placed.cards[props.index].block;
  // With several workspaces open, a card in a lane of values (not of its own table) says which
  // workspace it came from; a table's lane says it in its head.
  // A card without a label is labelled by its table; there the workspace is not said twice.
  Element from;
  std::string_view label = b.label;
  if (const auto ws = workspace_of(b.table); !ws.empty()) {
    if (b.table != props.lane->placed.lane->name) from = span().cls("block-ws").add(std::string(ws));
    if (b.label == b.table) label = std::string_view(b.table).substr(ws.size() + 3);
  }
  std::vector<Element> facts;
  facts.reserve(b.facts.size());
  for (const trace::Fact& f : b.facts) {
    facts.push_back(div().cls("block-fact").add(span().cls("fact-name").add(f.name),
                                                span().cls("fact-value").add(f.text)));
  }
  return fragment(div().cls("block-label").add(std::move(from), std::string(label)), card_time_line(b, props.zone))
      .add(std::move(facts));
}

// One card as a component of its own: a lane that renders again (a selection, a find) draws
// again only the cards whose state changed, and those only down to their body.
struct CardProps {
  Shared<LaneLayout> lane;
  std::size_t index = 0;  // among the lane's placed cards
  CardState state;
  support::TimeZone zone;
  Callback<std::string, Event> on_click;
  Callback<std::string, Event> on_key;
  bool operator==(const CardProps&) const = default;
};

// What a screen reader adds for a folded card: its repeats, and those the find matches.
std::string fold_name(const trace::Fold& fold, std::uint32_t found) {
  std::string out = ", " + std::to_string(fold.count) + " repeats";
  if (found > 0) out += ", " + std::to_string(found) + " of them found";
  return out + ", click to unfold";
}

Element Card(Scope&, const CardProps& props) {
  const PlacedCard& placed = props.lane->placed.cards[props.index];
  const trace::Block& b = *placed.block;
  const CardState& state = props.state;
  std::string cls = "block";
  if (state.errored) cls += " errored";
  if (state.selected) cls += " selected";
  if (state.dim) cls += " dim";
  if (state.compared) cls += " compared";
  Element el = div();
  el.cls(cls)
      .style(card_style(placed.x))
      .attr("title", b.label)
      .attr("role", "button")
      .attr("aria-label", card_name(b, state.errored, props.zone) + (state.fold ? fold_name(*state.fold, state.found) : ""))
      .attr("aria-pressed", state.selected ? "true" : "false")
      .attr("tabindex", state.tab_stop ? "0" : "-1");
  if (state.focus_moves != 0) el.attr(state.scroll_only ? "data-scroll" : "data-focus", std::to_string(state.focus_moves));
  return std::move(el)
      .on("click", [on_click = props.on_click, id = b.id](const Event& e) { on_click(id, e); })
      .on("keydown", [on_key = props.on_key, id = b.id](const Event& e) { on_key(id, e); },
          ListenOptions{.prevent_default = false, .prevent_nav_keys = true})
      .add(component(CardBody, CardBodyProps{props.lane, props.index, props.zone}, "CardBody"),
           state.fold ? span().cls("block-fold").add(fold_text(*state.fold) + (state.found > 0 ? " · " + std::to_string(state.found) + " found" : ""))
                      : Element{});
}

// A lane's first and last time and the time between them; one time for a lane whose cards
// share one; nothing for a lane without timed cards.
Element lane_times(const trace::LaneTiming& timing, const support::TimeZone& zone) {
  if (!timing.first) return {};
  auto time = [&](const char* cls, std::string prefix, std::int64_t ms) {
    return span().cls(cls).attr("title", support::format_hover_time(ms, zone)).add(prefix + support::format_zoned_time(ms, zone));
  };
  if (*timing.first == *timing.last) return time("lane-time lane-first", "", *timing.first);
  return fragment(time("lane-time lane-first", "", *timing.first), time("lane-time lane-last", "\u2192 ", *timing.last),
                  span().cls("lane-elapsed").add(support::format_duration(timing.elapsed) + " elapsed"));
}

// The group a card stands for when repeats are folded, if it stands for one.
std::optional<trace::Fold> fold_of(const FoldMarks& marks, const std::string& id) {
  const auto it = marks.folds.find(id);
  if (it == marks.folds.end()) return std::nullopt;
  return it->second;
}

// "Fold repeats": on, consecutive repeats of a card are drawn as one.
Element fold_toggle(bool folding, const Callback<std::string>& on_folding) {
  return label().cls("fold-toggle").add(
      input().cls("fold-check").attr("type", "checkbox").checked(folding).on_change([on_folding](const std::string& v) {
        on_folding(v);
      }),
      "Fold repeats");
}

// Which cards of a lane are drawn: those within the window are a run of consecutive ones (a
// lane's cards are in the order of their places), and the tab stop and the selected card stay
// drawn outside it (the keyboard's focus stays on its node).
struct DrawnCards {
  std::size_t from = 0, to = 0;   // the cards within the window: [from, to)
  std::vector<std::size_t> kept;  // those outside it that stay drawn, ascending
};

DrawnCards drawn_cards(const std::vector<PlacedCard>& cards, const TrackWindow& window, const std::string& tab_stop,
                       const std::string& selected) {
  DrawnCards out;
  const auto from = std::lower_bound(cards.begin(), cards.end(), window.from - kCardWidth,
                                     [](const PlacedCard& c, double x) { return c.x < x; });
  const auto to = std::upper_bound(from, cards.end(), window.to, [](double x, const PlacedCard& c) { return x < c.x; });
  out.from = static_cast<std::size_t>(from - cards.begin());
  out.to = static_cast<std::size_t>(to - cards.begin());
  for (const std::string* id : {&tab_stop, &selected}) {
    if (id->empty()) continue;
    const auto it = std::find_if(cards.begin(), cards.end(), [&](const PlacedCard& c) { return c.block->id == *id; });
    if (it == cards.end()) continue;
    const auto i = static_cast<std::size_t>(it - cards.begin());
    if ((i < out.from || i >= out.to) && std::find(out.kept.begin(), out.kept.end(), i) == out.kept.end()) {
      out.kept.push_back(i);
    }
  }
  std::sort(out.kept.begin(), out.kept.end());
  return out;
}

// The keys of a lane's drawn cards: slots handed from a card that left the drawn part to one
// that entered it, so that scrolling changes the texts and the place of the page nodes already
// there instead of removing some and building others. A card keeps its slot for as long as it
// stays drawn.
class CardSlots {
 public:
  // Call `take` for every card drawn in this render (each once), then `settle`. A card drawn
  // before gets its slot; one that was not, kLater.
  std::size_t take(const std::string& id) {
    if (const auto it = held_.find(id); it != held_.end()) {
      next_.emplace(id, it->second);
      return it->second;
    }
    waiting_.push_back(id);
    return kLater;
  }
  // The slots of the cards that were not drawn before, in the order `take` saw them: those
  // the cards no longer drawn left, then new ones.
  std::vector<std::size_t> settle() {
    std::vector<char> used;
    for (const auto& [id, slot] : next_) {
      if (slot >= used.size()) used.resize(slot + 1, 0);
      used[slot] = 1;
    }
    std::vector<std::size_t> out;
    out.reserve(waiting_.size());
    std::size_t slot = 0;  // the lowest slot that may be free
    for (const std::string& id : waiting_) {
      while (slot < used.size() && used[slot]) ++slot;
      if (slot == used.size()) used.push_back(0);
      used[slot] = 1;
      next_.emplace(id, slot);
      out.push_back(slot);
    }
    held_.swap(next_);
    next_.clear();
    waiting_.clear();
    return out;
  }
  static constexpr std::size_t kLater = static_cast<std::size_t>(-1);

 private:
  std::unordered_map<std::string, std::size_t> held_, next_;
  std::vector<std::string> waiting_;
};

Element LaneRow(Scope& s, const LaneRowProps& props) {
  const LaneLayout& layout = *props.lane;
  const trace::Lane& lane = *layout.placed.lane;

  Element gap;
  if (props.start && layout.earliest && *layout.earliest > *props.start) {
    gap = span().cls("lane-gap").add(trace::format_gap(*layout.earliest - *props.start));
  }
  Element head = div().cls("lane-head").add(lane_name(lane.name),
                                            lane.detail ? span().cls("lane-field").add(*lane.detail) : Element{},
                                            lane_times(layout.timing, props.zone), std::move(gap),
                                            lane_volume(lane, props.volume, *props.folds));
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
    const std::vector<PlacedCard>& placed = layout.placed.cards;
    const DrawnCards drawn = drawn_cards(placed, props.window, props.tab_stop, props.selected);
    CardSlots& slots = s.ref<CardSlots>();
    std::vector<Element> cards;
    std::vector<std::size_t> keys;  // per card drawn, its slot (kLater: one of those `settle` hands out)
    cards.reserve(drawn.to - drawn.from + drawn.kept.size());
    keys.reserve(cards.capacity());
    auto draw = [&](std::size_t i) {
      const PlacedCard& c = placed[i];
      const bool dim = !props.matched.empty() && props.matched[i] == 0;
      if (dim && props.only) return;
      const bool here = !props.tab_stop.empty() && c.block->id == props.tab_stop;
      const CardState state{.errored = layout.errored[i] != 0,
                            .selected = !props.selected.empty() && c.block->id == props.selected,
                            .tab_stop = here,
                            .dim = dim,
                            .focus_moves = here ? props.focus_moves : 0,
                            .scroll_only = here && props.scroll_only,
                            .compared = !props.compared.empty() && c.block->id == props.compared,
                            .fold = fold_of(*props.folds, c.block->id),
                            .found = props.matched.empty() ? 0 : props.matched[i]};
      cards.push_back(component(Card, CardProps{props.lane, i, state, props.zone, props.on_click, props.on_key}, "Card"));
      keys.push_back(slots.take(c.block->id));
    };
    // In the order of their places, the cards kept outside the window among them.
    auto kept = drawn.kept.begin();
    for (std::size_t i = drawn.from; i < drawn.to; ++i) {
      for (; kept != drawn.kept.end() && *kept < i; ++kept) draw(*kept);
      draw(i);
    }
    for (; kept != drawn.kept.end(); ++kept) draw(*kept);
    const std::vector<std::size_t> fresh = slots.settle();
    for (std::size_t k = 0, f = 0; k < cards.size(); ++k) {
      cards[k].key("s" + std::to_string(keys[k] == CardSlots::kLater ? fresh[f++] : keys[k]));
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

// A placed card: its lane among the placed ones, and where it is in the trace.
struct CardAt {
  std::size_t lane = 0;
  std::size_t index = 0;  // among the lane's placed cards
  trace::CardPos pos;
};

struct Derived {
  Shared<trace::Trace> trace;
  std::vector<Shared<LaneLayout>> lanes;
  double width = kTrackWidth;
  std::size_t errored = 0;
  bool has_cards = false;
  std::unordered_map<std::string_view, CardAt> cards;  // by card id
  trace::TraceOrder order;                             // every card in time order
  std::vector<trace::CardPos> red;                     // the red cards in time order
  std::vector<std::vector<trace::CardPos>> placed;     // per placed lane and card
  trace::TraceTiming timing;                           // where the trace's time went
  std::vector<trace::Gap> longest;                     // its longest silent gaps
  trace::Density density;                              // for the strip over the axis

  const trace::Block& block(trace::CardPos pos) const { return trace->lanes[pos.lane].blocks[pos.card]; }
  double x(const CardAt& at) const { return lanes[at.lane]->placed.cards[at.index].x; }
};

Derived derive(const Inputs& in) {
  Derived d;
  d.trace = in.trace;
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

  d.timing = trace::trace_timing(t);
  d.longest = trace::longest_gaps(d.timing);
  Placement placement = place(t);
  d.width = placement.width;
  d.lanes.reserve(placement.lanes.size());
  for (std::size_t i = 0; i < placement.lanes.size(); ++i) {
    LaneLayout layout{.trace = trace, .placed = std::move(placement.lanes[i]), .errored = {}, .earliest = {},
                      .timing = {}};
    // The timing has a lane for each of the trace's, off-path ones included.
    layout.timing = d.timing.lanes.at(static_cast<std::size_t>(layout.placed.lane - t.lanes.data()));
    layout.errored.reserve(layout.placed.cards.size());
    for (const PlacedCard& c : layout.placed.cards) {
      const bool bad = trace::is_error(c.block->row, rules);
      layout.errored.push_back(bad ? 1 : 0);
      d.errored += bad ? 1 : 0;
      if (c.block->time && (!layout.earliest || *c.block->time < *layout.earliest)) layout.earliest = c.block->time;
    }
    d.lanes.emplace_back(std::move(layout));
  }
  d.order = trace::TraceOrder(t);
  d.cards.reserve(d.order.size());
  for (std::size_t i = 0; i < d.lanes.size(); ++i) {
    const LaneLayout& layout = *d.lanes[i];
    const auto lane = static_cast<std::uint32_t>(layout.placed.lane - t.lanes.data());
    auto& positions = d.placed.emplace_back();
    positions.reserve(layout.placed.cards.size());
    for (std::size_t j = 0; j < layout.placed.cards.size(); ++j) {
      const trace::Block* b = layout.placed.cards[j].block;
      const trace::CardPos pos{lane, static_cast<std::uint32_t>(b - layout.placed.lane->blocks.data())};
      positions.push_back(pos);
      d.cards.emplace(b->id, CardAt{i, j, pos});
      if (layout.errored[j] != 0) d.red.push_back(pos);
    }
  }
  std::sort(d.red.begin(), d.red.end(),
            [&](trace::CardPos a, trace::CardPos b) { return d.order.rank(a) < d.order.rank(b); });
  // The strip's red: the red cards by address (few, and no id to hash for each of the others).
  std::unordered_set<const trace::Block*> red;
  red.reserve(d.red.size());
  for (const trace::CardPos& pos : d.red) red.insert(&d.block(pos));
  d.density = trace::density_marked(t, kDensityBuckets, [&red](const trace::Block& b) { return red.contains(&b); });
  return d;
}

// The card a click on the density strip scrolls to: the earliest one in the bucket or after it,
// else the latest before it.
std::optional<std::string> card_at_bucket(const Derived& d, std::size_t bucket) {
  const std::int64_t start = trace::bucket_start(d.density, bucket);
  const trace::Block* after = nullptr;
  const trace::Block* before = nullptr;
  for (const trace::CardPos& pos : d.order.cards()) {
    const trace::Block& b = d.block(pos);
    if (!b.time) continue;
    if (*b.time >= start) {
      if (!after || *b.time < *after->time) after = &b;
    } else if (!before || *b.time > *before->time) {
      before = &b;
    }
  }
  if (after) return after->id;
  if (before) return before->id;
  return std::nullopt;
}

// The card a navigation key moves to from `from`: Left/Right the lane's previous/next card,
// Up/Down the nearest in time in the next lane above/below that holds cards, Home/End the lane's
// first and last (with Ctrl the trace's). None: the key does not move.
std::optional<trace::CardPos> card_for_key(const Derived& d, trace::CardPos from, const Event& e) {
  const trace::Trace& t = *d.trace;
  const std::string& k = e.key;
  const bool ctrl = e.has(Event::kCtrl);
  if (k == "ArrowLeft") return trace::previous_in_lane(t, from);
  if (k == "ArrowRight") return trace::next_in_lane(t, from);
  if (k == "ArrowUp") return trace::nearest_above(t, from);
  if (k == "ArrowDown") return trace::nearest_below(t, from);
  if (k == "Home") return ctrl ? d.order.first() : trace::first_in_lane(t, from);
  if (k == "End") return ctrl ? d.order.last() : trace::last_in_lane(t, from);
  return std::nullopt;
}

// The cards the folded groups hide. With folds and the trace before folding, the find and the
// red-card keys go through every card of that trace ("its cards"); a drawn card stands for the
// run of them from its first.
struct MemberInputs {
  Shared<trace::Trace> trace;  // as drawn
  Shared<FoldMarks> folds;
  std::vector<trace::ErrorRule> rules;
  bool operator==(const MemberInputs&) const = default;
};
struct Members {
  bool active = false;
  Shared<trace::Trace> source;
  trace::TraceOrder order;                          // of the source's cards
  std::vector<trace::CardPos> red;                  // its red cards in time order
  std::vector<std::vector<std::uint32_t>> drawn;    // per lane and source card: the drawn card holding it
  std::vector<std::vector<std::uint32_t>> first;    // per lane and drawn card: its first source card

  trace::CardPos to_source(trace::CardPos p) const { return {p.lane, first[p.lane][p.card]}; }
  trace::CardPos to_drawn(trace::CardPos p) const { return {p.lane, drawn[p.lane][p.card]}; }
  // The source cards of a drawn card: [from, to).
  std::pair<std::uint32_t, std::uint32_t> run(trace::CardPos p) const {
    const auto& f = first[p.lane];
    const auto to = p.card + 1 < f.size() ? f[p.card + 1] : static_cast<std::uint32_t>(drawn[p.lane].size());
    return {f[p.card], to};
  }
  // A card no drawn card starts with: hidden in a folded group.
  bool hidden(trace::CardPos p) const { return first[p.lane][drawn[p.lane][p.card]] != p.card; }
  const trace::Block& block(trace::CardPos p) const { return source->lanes[p.lane].blocks[p.card]; }
};

Members derive_members(const MemberInputs& in) {
  Members m;
  if (in.folds->folds.empty() || in.folds->source->lanes.empty()) return m;
  const trace::Trace& t = *in.trace;
  const trace::Trace& src = *in.folds->source;
  if (src.lanes.size() != t.lanes.size()) return m;
  m.drawn.resize(t.lanes.size());
  m.first.resize(t.lanes.size());
  for (std::size_t l = 0; l < t.lanes.size(); ++l) {
    const auto& cards = t.lanes[l].blocks;
    const auto& all = src.lanes[l].blocks;
    std::size_t next = 0;
    for (std::size_t k = 0; k < cards.size(); ++k) {
      // Marks of another trace than the one drawn: no members.
      if (next >= all.size() || all[next].id != cards[k].id) return Members{};
      const auto it = in.folds->folds.find(cards[k].id);
      const std::size_t count = it == in.folds->folds.end() ? 1 : it->second.count;
      if (next + count > all.size()) return Members{};
      m.first[l].push_back(static_cast<std::uint32_t>(next));
      for (std::size_t c = 0; c < count; ++c) m.drawn[l].push_back(static_cast<std::uint32_t>(k));
      next += count;
    }
    if (next != all.size()) return Members{};
  }
  m.active = true;
  m.source = in.folds->source;
  m.order = trace::TraceOrder(src);
  m.red = trace::cards_where(src, m.order, [&](const trace::Block& b) { return trace::is_error(b.row, in.rules); });
  return m;
}

// The find's index of a trace, built while the find box is open.
struct FindInputs {
  Shared<trace::Trace> trace;
  std::vector<trace::ErrorRule> rules;
  bool open = false;
  bool operator==(const FindInputs&) const = default;
};
std::shared_ptr<const trace::FindIndex> find_index(const FindInputs& in) {
  if (!in.open) return nullptr;
  return std::make_shared<const trace::FindIndex>(*in.trace, in.rules);
}

// An index built on the blocking pool, and what it was built of.
struct BuiltIndex {
  std::optional<FindInputs> of;
  std::shared_ptr<const trace::FindIndex> index;
  bool operator==(const BuiltIndex&) const = default;
};

// Jobs are named locals before every co_await (see ui/task.hpp).
Task<> index_task(Signal<BuiltIndex> built, Latest::Ticket mine, FindInputs in) {
  auto job = [in] { return std::make_shared<const trace::FindIndex>(*in.trace, in.rules); };
  auto index = co_await blocking(std::move(job));
  if (!mine.current() || !index) co_return;  // a newer trace or rules are being indexed
  built.set(BuiltIndex{.of = std::move(in), .index = std::move(*index)});
}

// The find's index while the box is open. A trace of up to kIndexInline cards is indexed at
// once (some 5 µs a card); a bigger one on the blocking pool, so that opening the find over
// 50,000 cards does not stop the window: until its index is there the find says so and
// matches nothing. A newer trace or rules drop an older build.
constexpr std::size_t kIndexInline = 5'000;
struct FindIndexState {
  std::shared_ptr<const trace::FindIndex> index;
  bool building = false;
};
FindIndexState use_find_index(Scope& s, const FindInputs& in) {
  const bool later = in.open && in.trace->rows > kIndexInline && s.mounted();
  const auto& now = s.derived(later ? FindInputs{in.trace, {}, false} : in, find_index);
  auto built = s.signal(BuiltIndex{});
  auto& asked = s.ref<std::optional<FindInputs>>();
  auto& builds = s.ref<Latest>();
  if (!later) return {.index = now, .building = false};
  if (asked != in) {
    asked = in;
    s.spawn(index_task(built, builds.next(), in));
  }
  const BuiltIndex& b = built.get();
  if (b.of == in) return {.index = b.index, .building = false};
  return {.index = nullptr, .building = true};
}

struct MatchInputs {
  std::shared_ptr<const trace::FindIndex> index;
  std::string text;
  bool operator==(const MatchInputs&) const = default;
};
struct Found {
  bool active = false;  // there is something to find
  trace::FindResult result;
};
Found find_matches(const MatchInputs& in) {
  if (!in.index) return {};
  const trace::FindQuery query = trace::parse_find(in.text);
  if (query.empty()) return {};
  return Found{.active = true, .result = in.index->match(query)};
}

// Per placed card of lane `lane`: how many of its cards the find matches (a folded card stands
// for several), while a find is active.
std::vector<std::uint32_t> matched_in(const Derived& d, const Members& m, std::size_t lane, const Found& found) {
  std::vector<std::uint32_t> out;
  if (!found.active) return out;
  out.reserve(d.placed[lane].size());
  for (const trace::CardPos& pos : d.placed[lane]) {
    if (!m.active) {
      out.push_back(found.result.has(d.order, pos) ? 1 : 0);
      continue;
    }
    const auto [from, to] = m.run(pos);
    std::uint32_t n = 0;
    for (std::uint32_t c = from; c < to; ++c) n += found.result.has(m.order, {pos.lane, c}) ? 1 : 0;
    out.push_back(n);
  }
  return out;
}

std::string lane_key(const trace::Lane& lane, std::size_t position) {
  return lane.name + "#" + std::to_string(position);
}

// The keyboard's side of the view: the one tab stop and how it got there, a card's keys, and
// the find box's steps.
struct TraceKeys {
  std::string tab_stop;  // a card id, empty without cards
  std::size_t tab_lane = static_cast<std::size_t>(-1);
  unsigned moves = 0;    // non-zero when the keys (or the find) put the tab stop there
  bool scroll_only = false;
  Callback<std::string, Event> on_key;
  Callback<bool> on_step;  // the find box: next (true) or previous match
  Callback<std::size_t> on_bucket;  // the density strip: moves the keyboard's place to the bucket
  Callback<std::size_t> on_scrub;   // ...and scrolls there, the focus left where it is (a drag, a key)
  Callback<> on_scrub_end;
  Callback<std::size_t> on_scroll_to;  // the strip's keys: only scrolls there
  bool scrubbing = false;
  std::optional<std::size_t> bucket;  // the bucket the strip last went to
  std::optional<std::size_t> place;  // the tab stop's place among the matches, from 1
};

// A key on a card moves the tab stop (and the focus) or opens the card; n/N step through the
// matches of the find; closing the document panel gives the focus back to the card it showed.
// The find and the red-card keys go through the cards of the trace before folding when there
// is one (positions there: "nav" positions); a step to a card a folded group hides opens the
// group (the screen opens it when the group's card is selected) and moves to that card.
TraceKeys trace_keys(Scope& s, const Derived& d, const Members& m, const Signal<TrackView>& view,
                     const TraceViewProps& props, const Found& found) {
  CardFocus& focus = s.ref<CardFocus>();
  auto moved = s.signal(0u);
  auto& shown_selected = s.ref<std::optional<std::string>>();
  if (shown_selected && !props.selected && d.cards.contains(*shown_selected)) {
    focus.id = *shown_selected;
    focus.scroll_only = false;
    ++focus.moves;
  }
  shown_selected = props.selected;
  moved.get();

  // `around`: a jump along the track (the density strip's), which draws the cards around the
  // card it goes to with it instead of a frame later, when the page reports its new scroll. The
  // keys and the find leave that to the report: their steps stay small patches.
  auto move_to = [&d, &focus, moved, view](trace::CardPos to, bool scroll_only, bool around = false) {
    focus.id = d.block(to).id;
    if (const auto at = d.cards.find(*focus.id); around && at != d.cards.end()) {
      const double x = d.x(at->second);
      const TrackView now = view.peek();
      const TrackWindow drawn = track_window(now);
      if (x + kCardWidth < drawn.from || x > drawn.to) {
        view.set(TrackView{.left = std::max(0.0, x + kLaneHeadWidth + kCardWidth / 2 - now.width / 2), .width = now.width});
      }
    }
    focus.scroll_only = scroll_only;
    ++focus.moves;
    moved.set(focus.moves);
  };
  const trace::TraceOrder& nav_order = m.active ? m.order : d.order;
  const std::span<const trace::CardPos> nav_red = m.active ? std::span(m.red) : std::span(d.red);
  auto to_nav = [&m](trace::CardPos drawn) { return m.active ? m.to_source(drawn) : drawn; };
  // The current card for the find: the tab stop the keys left, else the selected card.
  auto current = [&d, &focus, to_nav, selected = props.selected]() -> std::optional<trace::CardPos> {
    for (const auto& id : {focus.id, selected}) {
      if (!id) continue;
      if (auto at = d.cards.find(*id); at != d.cards.end()) return to_nav(at->second.pos);
    }
    return std::nullopt;
  };
  // Moves to a nav position, selecting it when `select` (the document panel follows the find).
  auto go = [&d, &m, &focus, moved, move_to, selected = props.selected, on_select = props.on_select](
                trace::CardPos to, bool scroll_only, bool select) {
    if (m.active && m.hidden(to)) {
      const std::string& group = d.block(m.to_drawn(to)).id;
      const std::string& id = m.block(to).id;
      on_select(group);  // opens the group: the card is drawn once the trace comes back unfolded
      focus.id = id;
      focus.scroll_only = scroll_only;
      ++focus.moves;
      moved.set(focus.moves);
      if (select && selected != id) on_select(id);
      return;
    }
    const trace::CardPos drawn = m.active ? m.to_drawn(to) : to;
    move_to(drawn, scroll_only);
    const std::string& id = d.block(drawn).id;
    if (select && selected != id) on_select(id);
  };
  auto step = [&found, &nav_order, go](std::optional<trace::CardPos> from, bool forward, bool scroll_only) {
    if (!found.active) return;
    const auto to = trace::step(nav_order, found.result.cards, from,
                                forward ? trace::Direction::Forward : trace::Direction::Backward);
    if (to) go(*to, scroll_only, true);
  };

  TraceKeys out;
  out.on_key = s.callback<std::string, Event>([&d, &nav_order, nav_red, move_to, to_nav, go, step, selected = props.selected,
                                               on_select = props.on_select](std::string id, Event e) {
    const auto at = d.cards.find(id);
    if (at == d.cards.end() || e.has(Event::kAlt | Event::kMeta)) return;
    if (e.has(Event::kCtrl) && e.key != "Home" && e.key != "End") return;  // the window's keys
    if (e.key == "Enter" || e.key == " ") {
      if (selected != id) on_select(id);
    } else if (e.key == "Escape") {
      if (selected == id) on_select(id);
    } else if (e.key == "n" || e.key == "N") {
      step(to_nav(at->second.pos), e.key == "n", false);
    } else if (e.key == "e" || e.key == "E") {
      const auto to = trace::step(nav_order, nav_red, to_nav(at->second.pos),
                                  e.key == "e" ? trace::Direction::Forward : trace::Direction::Backward);
      if (to) go(*to, false, false);
    } else if (const auto to = card_for_key(d, at->second.pos, e)) {
      move_to(*to, false);
    }
  });
  out.on_step = s.callback<bool>([step, current](bool forward) { step(current(), forward, true); });
  // A click on the density strip moves the keyboard's place (and so the scroll) to the bucket;
  // a drag over it or its keys only scroll there, the focus staying where it is.
  auto strip_at = s.signal(std::optional<std::size_t>{});
  out.bucket = strip_at.get();
  auto to_bucket = [&d, &focus, move_to, strip_at](std::size_t bucket, bool scroll_only) {
    if (strip_at.peek() != bucket) strip_at.set(bucket);
    const auto id = card_at_bucket(d, bucket);
    if (!id) return;
    if (focus.id == *id && focus.scroll_only == scroll_only) return;
    move_to(d.cards.at(*id).pos, scroll_only, true);
  };
  out.on_bucket = s.callback<std::size_t>([to_bucket](std::size_t bucket) { to_bucket(bucket, false); });
  auto scrubbing = s.signal(false);
  out.scrubbing = scrubbing.get();
  out.on_scrub = s.callback<std::size_t>([to_bucket, scrubbing](std::size_t bucket) {
    scrubbing.set(true);
    to_bucket(bucket, true);
  });
  out.on_scrub_end = s.callback<>([scrubbing] { scrubbing.set(false); });
  out.on_scroll_to = s.callback<std::size_t>([to_bucket](std::size_t bucket) { to_bucket(bucket, true); });

  // The tab stop: the card the keyboard left it on, else the selected card, else the first.
  if (focus.id && d.cards.contains(*focus.id)) {
    out.tab_stop = *focus.id;
  } else if (props.selected && d.cards.contains(*props.selected)) {
    out.tab_stop = *props.selected;
  } else if (const auto first = d.order.first()) {
    out.tab_stop = d.block(*first).id;
  }
  if (!out.tab_stop.empty()) out.tab_lane = d.cards.at(out.tab_stop).lane;
  if (focus.id && *focus.id == out.tab_stop) {
    out.moves = focus.moves;
    out.scroll_only = focus.scroll_only;
  }
  if (found.active) {
    if (const auto pos = current()) out.place = trace::place_among(nav_order, found.result.cards, *pos);
  }
  return out;
}

// The trace's first and last time and its duration, under its head.
Element trace_times(const trace::TraceTiming& timing, const support::TimeZone& zone) {
  if (!timing.first) return {};
  auto time = [&](const char* cls, const char* name, std::int64_t ms) {
    return span().cls(cls).attr("title", support::format_hover_time(ms, zone)).add(name, support::format_zoned_time(ms, zone));
  };
  return div().cls("trace-times").add(
      time("trace-first", "first ", *timing.first), time("trace-last", "last ", *timing.last),
      span().cls("trace-duration").add("duration " + support::format_duration(timing.duration)),
      timing.untimed > 0 ? span().cls("trace-untimed").add(std::to_string(timing.untimed) +
                                                           (timing.untimed == 1 ? " card without a time" : " cards without a time"))
                         : Element{});
}

// The longest silent gaps; a click selects the card after the gap.
Element gap_list(const std::vector<trace::Gap>& gaps, const Callback<std::string>& select) {
  if (gaps.empty()) return {};
  return div().cls("gap-list").attr("role", "group").attr("aria-label", "Longest silences").add(
      span().cls("gap-list-name").add("Longest silences"), for_each(gaps, [&](const trace::Gap& g) {
        return button()
            .cls("gap-row")
            .attr("title", "Select the card after the gap")
            .on_click([select, id = g.after.id] { select(id); })
            .add(trace::gap_text(g));
      }));
}

// The axis: the ticks, the silent gaps shaded, and the time between the selected card and the
// one Shift+click compares with it.
struct Delta {
  double from = 0, to = 0;  // the two cards' left edges, in order
  std::string text;
};
Element trace_axis(const trace::Trace& t, const trace::TraceTiming& timing, const support::TimeZone& zone,
                   const std::optional<Delta>& delta) {
  const auto ticks = axis_ticks(t.span, zone);
  if (ticks.empty()) return {};
  std::vector<Element> gaps;
  if (t.span) {
    for (const trace::Gap& g : timing.gaps) {
      const double from = scale_x(*t.span, g.before.time), to = scale_x(*t.span, g.after.time);
      gaps.push_back(div().cls("axis-gap").attr("title", trace::gap_text(g))
                         .style("left:" + css_number(from) + "px; width:" + css_number(to - from) + "px;"));
    }
  }
  Element measure;
  if (delta) {
    measure = div().cls("axis-delta").style("left:" + css_number(delta->from) + "px; width:" +
                                            css_number(delta->to - delta->from) + "px;").add(delta->text);
  }
  return div().cls(delta ? "trace-axis with-delta" : "trace-axis").add(
      std::move(gaps), for_each(ticks, [](const AxisTick& tick) {
        return div().cls("tick").attr("title", tick.title).style("left:" + css_number(tick.x) + "px;").add(tick.text);
      }), std::move(measure));
}

// The silent gaps shaded across the lanes, on the axis's scale.
Element track_gaps(const trace::Trace& t, const trace::TraceTiming& timing) {
  if (!t.span || timing.gaps.empty()) return {};
  return div().cls("track-gaps").attr("aria-hidden", "true").add(for_each(timing.gaps, [&](const trace::Gap& g) {
    const double from = scale_x(*t.span, g.before.time), to = scale_x(*t.span, g.after.time);
    return div().cls("track-gap").style("left:" + css_number(from) + "px; width:" + css_number(to - from) + "px;");
  }));
}

// A click selects a card (or unselects it); Shift+click on another card while one is selected
// measures the time between the two instead, and a second Shift+click on it ends that. The card
// compared belongs to the trace it was clicked in: a new trace compares nothing.
struct Comparison {
  Callback<std::string, Event> on_click;
  std::optional<std::string> id;  // the card compared with the selected one
  std::optional<Delta> delta;     // the time between them, when both have one
};

Comparison compare_cards(Scope& s, const Derived& d, const TraceViewProps& props) {
  auto compared = s.signal(std::optional<std::pair<Shared<trace::Trace>, std::string>>{});
  Comparison out;
  out.on_click = s.callback<std::string, Event>([&d, compared, trace = props.trace, selected = props.selected,
                                                on_select = props.on_select](std::string id, Event e) {
    if (e.has(Event::kShift) && selected && *selected != id && d.cards.contains(*selected)) {
      const auto& now = compared.peek();
      const bool again = now && now->first == trace && now->second == id;
      compared.set(again ? std::nullopt : std::optional(std::pair(trace, std::move(id))));
      return;
    }
    compared.set(std::nullopt);
    on_select(std::move(id));
  });
  const auto& c = compared.get();
  if (!c || c->first != props.trace || !props.selected || c->second == *props.selected) return out;
  const auto a = d.cards.find(*props.selected), b = d.cards.find(c->second);
  if (a == d.cards.end() || b == d.cards.end()) return out;
  out.id = c->second;
  const trace::Block &first = d.block(a->second.pos), &second = d.block(b->second.pos);
  if (first.time && second.time) {
    out.delta = Delta{.from = std::min(d.x(a->second), d.x(b->second)), .to = std::max(d.x(a->second), d.x(b->second)),
                      .text = trace::delta_text(*first.time, *second.time)};
  }
  return out;
}

// The head: what was followed, how many lanes it reached, what is red, and the lane choice.
Element trace_head(const trace::Trace& t, const Derived& d, const TraceViewProps& props) {
  std::size_t reached = 0;
  std::size_t awaiting = 0;
  for (const trace::Lane& lane : t.lanes) {
    if (lane.status == trace::LaneStatus::Reached) ++reached;
    if (lane.status == trace::LaneStatus::Awaiting) ++awaiting;
  }
  const std::string& title_value = t.partial && t.matches.size() == 1 ? t.matches.front().text : t.value;
  Element picker = label().cls("rows-pick").add(
      "rows:", select()
                   .value(props.lane_id)
                   .on_change([on_lane = props.on_lane](const std::string& v) { on_lane(v); })
                   .add(option().attr("value", "").flag("selected", props.lane_id.empty()).add("tables"),
                        for_each(props.lane_options, [&](const std::pair<std::string, std::string>& o) {
                          return option().attr("value", o.first).flag("selected", o.first == props.lane_id).add(o.second);
                        })));
  return div().cls("panel-head").add(
      h3().add(t.key_label + " = " + title_value),
      t.partial ? span().cls("chip warn").add("matched “" + t.value + "” as a fragment") : Element{},
      span().cls("chip ok").add(std::to_string(reached) + " reached"),
      awaiting > 0 ? span().cls("chip warn").add(std::to_string(awaiting) + " awaiting") : Element{},
      d.errored > 0 ? span().cls("chip bad").add(std::to_string(d.errored) + " errored") : Element{},
      span().cls("chip muted").add(std::to_string(t.rows) + " rows"), div().cls("spacer"),
      fold_toggle(props.folding, props.on_folding), std::move(picker));
}

// A fragment that matched several values: the user picks the one to follow.
Element match_list(const trace::Trace& t, const Callback<std::string>& pick) {
  return fragment(
      div().cls("az-hint").add("“" + t.value + "” matches " + std::to_string(t.matches.size()) + " different ",
                               t.key_label + " values. Pick the one to follow."),
      div().cls("match-list").add(for_each(t.matches, [&](const trace::Match& m) {
        return button()
            .cls("match-row")
            .on_click([pick, value = m.text] { pick(value); })
            .add(span().cls("match-value").add(m.text), span().cls("match-count").add(std::to_string(m.count) + " rows"));
      })));
}

// The tables the key does not exist in, named under the trace.
Element off_path_note(const trace::Trace& t) {
  std::string names;
  for (const trace::Lane& lane : t.lanes) {
    if (lane.status != trace::LaneStatus::OffPath) continue;
    if (!names.empty()) names += ", ";
    names += lane.name;
  }
  if (names.empty()) return {};
  return p().cls("meta off-path").add("Not on this key's path — ", code().add(t.key_label), " does not exist in: ", names);
}

}  // namespace

Element TraceView(Scope& s, const TraceViewProps& props) {
  // Placed again only when the trace or the rules change.
  const Derived& d = s.derived(Inputs{props.trace, props.rules}, derive);
  const trace::Trace& t = *props.trace;

  // The find: its index while the box is open, its matches while something is typed.
  const Members& members = s.derived(MemberInputs{props.trace, props.folds, props.rules}, derive_members);
  const FindIndexState index =
      use_find_index(s, FindInputs{members.active ? members.source : props.trace, props.rules, props.find.open});
  const Found& found =
      s.derived(MatchInputs{index.index, props.find.open ? props.find.text : std::string()}, find_matches);
  // Where the track is scrolled to: only the cards near it are drawn.
  auto view = s.signal(TrackView{});
  const TraceKeys keys = trace_keys(s, d, members, view, props, found);
  const Comparison compared = compare_cards(s, d, props);
  const TrackWindow window = track_window(view.get());
  auto on_scroll = s.callback<Event>([view](Event e) {
    const auto reported = parse_track_view(e.value);
    if (!reported) return;
    // Only a change of the drawn window renders again.
    if (track_window(*reported) != track_window(view.peek())) view.set(*reported);
  });
  auto select_after_gap = s.callback<std::string>([selected = props.selected, on_select = props.on_select](std::string id) {
    if (selected != id) on_select(std::move(id));
  });

  Element body;
  if (!d.has_cards) {
    body = div().cls("az-hint").add("No row anywhere carries this value, in full or in part. ",
                                    "Check the value, or the key.");
  } else if (t.matches.size() >= 2) {
    body = match_list(t, props.on_pick_value);
  } else {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const std::optional<std::int64_t> start = t.span ? std::optional(t.span->first) : std::nullopt;
    // Only the lanes holding the old and the new selection (or tab stop) see a change.
    std::size_t selected_lane = kNone;
    if (props.selected) {
      if (auto it = d.cards.find(*props.selected); it != d.cards.end()) selected_lane = it->second.lane;
    }
    const std::size_t compared_lane = compared.id ? d.cards.at(*compared.id).lane : kNone;
    std::vector<Element> lanes;
    lanes.reserve(d.lanes.size());
    for (std::size_t i = 0; i < d.lanes.size(); ++i) {
      std::vector<std::uint32_t> matched = matched_in(d, members, i, found);
      const bool none = found.active && std::all_of(matched.begin(), matched.end(), [](std::uint32_t n) { return n == 0; });
      if (props.find.only && none) continue;  // a lane the find emptied
      LaneRowProps row{.lane = d.lanes[i],
                       .start = start,
                       .selected = selected_lane == i ? *props.selected : std::string(),
                       .tab_stop = keys.tab_lane == i ? keys.tab_stop : std::string(),
                       .focus_moves = keys.tab_lane == i ? keys.moves : 0,
                       .scroll_only = keys.tab_lane == i && keys.scroll_only,
                       .matched = std::move(matched),
                       .only = props.find.only,
                       .compared = compared_lane == i ? *compared.id : std::string(),
                       .zone = props.zone,
                       .on_click = compared.on_click,
                       .on_key = keys.on_key,
                       .volume = props.volume,
                       .folds = props.folds,
                       .window = window,
                       .query = props.on_copy_query ? trace::lane_queries_text(t, *d.lanes[i]->placed.lane) : std::string(),
                       .on_copy_query = props.on_copy_query};
      lanes.push_back(component(LaneRow, std::move(row), "LaneRow").key(lane_key(*d.lanes[i]->placed.lane, i)));
    }
    Element track = div()
                        .cls("trace-track")
                        .attr("role", "group")
                        .attr("aria-label", "Lanes of the trace")
                        .style("width:" + css_number(d.width) + "px;")
                        .add(density_strip(d.density, DensityStripProps{.current = keys.bucket,
                                                                       .zone = props.zone,
                                                                       .on_bucket = keys.on_bucket,
                                                                       .on_scrub = keys.on_scrub,
                                                                       .on_scrub_end = keys.on_scrub_end,
                                                                       .on_scroll_to = keys.on_scroll_to,
                                                                       .scrubbing = keys.scrubbing}),
                             trace_axis(t, d.timing, props.zone, compared.delta),
                             track_gaps(t, d.timing), std::move(lanes));
    body = fragment(trace_times(d.timing, props.zone), gap_list(d.longest, select_after_gap),
                    div().cls("trace-scroll").on("scroll", [on_scroll](const Event& e) { on_scroll(e); }).add(std::move(track)));
  }

  Element find;
  if (props.find.open) {
    const bool waiting = index.building && !props.find.text.empty();
    const FindCount count{.hint = waiting ? std::string(kIndexing) : found.result.hint,
                          .matches = found.result.cards.size(),
                          .place = keys.place,
                          .active = found.active || waiting};
    find = find_box(props.find, count, keys.on_step);
  }
  return div().cls("panel trace-panel").add(trace_head(t, d, props), std::move(find), std::move(body), off_path_note(t));
}

}  // namespace qor::screens
