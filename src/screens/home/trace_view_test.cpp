#include "screens/home/trace_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/testing/harness.hpp"

namespace qor::screens {
namespace {

using trace::Block;
using trace::Lane;
using trace::LaneStatus;
using ui::testing::Harness;

constexpr std::int64_t kT0 = 1'765'800'000'000;  // 12-15 12:00:00.000

Block card(std::string id, std::optional<std::int64_t> time, support::Json row = support::Json::object()) {
  Block b;
  b.table = id.substr(0, id.find('#'));
  b.label = "label " + id;
  b.time = time;
  if (time) b.time_text = trace::format_time(*time);
  b.id = std::move(id);
  b.row = trace::SharedRow(std::move(row));
  return b;
}

Lane lane(std::string name, std::vector<Block> blocks, LaneStatus status = LaneStatus::Reached) {
  Lane l;
  l.name = std::move(name);
  l.blocks = std::move(blocks);
  l.status = status;
  return l;
}

std::vector<double> xs(const PlacedLane& l) {
  std::vector<double> out;
  for (const auto& c : l.cards) out.push_back(c.x);
  return out;
}

// ---- placement ----

TEST(Place, PositionsSpreadingAndTrackWidth) {
  struct Case {
    const char* name;
    std::optional<trace::Span> span;
    std::vector<std::optional<std::int64_t>> times;  // one lane, in lane order (offsets from kT0)
    std::vector<double> want;
    double width;
  };
  const std::int64_t hour = 3'600'000;
  const std::vector<Case> cases = {
      {"halfway on the scale", trace::Span{kT0, kT0 + 1000}, {0, 500, 1000}, {20, 371, 722}, 900},
      {"all at one instant", trace::Span{kT0, kT0}, {0, 0, 0}, {20, 188, 356}, 900},
      {"no span", std::nullopt, {0, 7}, {20, 188}, 900},
      {"1 ms apart in an hour",
       trace::Span{kT0, kT0 + hour},
       {0, 1, 2, 3, 4, 5, hour},
       {20, 188, 356, 524, 692, 860, 1028},
       1206},
      {"untimed at 20, 188, 356", trace::Span{kT0, kT0 + hour}, {std::nullopt, std::nullopt, std::nullopt},
       {20, 188, 356}, 900},
      // An untimed card and a timed one at 20 keep their lane order; the late card stays put.
      {"untimed among timed", trace::Span{kT0, kT0 + hour}, {hour, std::nullopt, 0, std::nullopt},
       {20, 188, 356, 722}, 900},
      {"spread past the scale", trace::Span{kT0, kT0 + 1000}, {1000, 1000}, {722, 890}, 1068},
  };
  for (const auto& c : cases) {
    trace::Trace t;
    t.span = c.span;
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      const auto time = c.times[i] ? std::optional(kT0 + *c.times[i]) : std::nullopt;
      blocks.push_back(card("T#" + std::to_string(i), time));
    }
    t.lanes.push_back(lane("T", std::move(blocks)));
    const Placement p = place(t);
    ASSERT_EQ(p.lanes.size(), 1u) << c.name;
    EXPECT_EQ(xs(p.lanes[0]), c.want) << c.name;
    EXPECT_EQ(p.width, c.width) << c.name;
  }
}

TEST(Place, KeepsLaneOrderLeavesOffPathOutAndPointsIntoTheTrace) {
  trace::Trace t;
  t.span = trace::Span{kT0, kT0 + 1000};
  t.lanes = {lane("A", {card("A#0", kT0 + 1000), card("A#1", kT0)}),
             lane("Gone", {}, LaneStatus::OffPath),
             lane("B", {}, LaneStatus::Awaiting),
             lane("C", {card("C#0", std::nullopt)}, LaneStatus::Failed)};
  const Placement p = place(t);
  ASSERT_EQ(p.lanes.size(), 3u);
  EXPECT_EQ(p.lanes[0].lane, &t.lanes[0]);
  EXPECT_EQ(p.lanes[1].lane, &t.lanes[2]);
  EXPECT_EQ(p.lanes[2].lane, &t.lanes[3]);
  // Sorted by x: the later card moved behind the earlier one; nothing was copied.
  ASSERT_EQ(p.lanes[0].cards.size(), 2u);
  EXPECT_EQ(p.lanes[0].cards[0].block, &t.lanes[0].blocks[1]);
  EXPECT_EQ(p.lanes[0].cards[1].block, &t.lanes[0].blocks[0]);
  EXPECT_EQ(xs(p.lanes[0]), (std::vector<double>{20, 722}));
  EXPECT_TRUE(p.lanes[1].cards.empty());
}

support::TimeZone zone(const char* choice) {
  auto z = support::TimeZone::from_choice(choice);
  EXPECT_TRUE(z) << choice;
  return z ? *z : support::TimeZone::utc();
}

TEST(AxisTicks, RoundTimesOfTheZoneOnTheCardsScale) {
  using Ticks = std::vector<std::pair<double, std::string>>;
  // 2026-10-25: Berlin's clocks go back at 01:00 UTC; 2026-03-08: New York's go forward at 07:00 UTC.
  const std::int64_t berlin_back = 1'792'890'000'000;
  const std::int64_t new_york_forward = 1'772'953'200'000;
  const std::int64_t half_hour = 1'800'000;
  struct Case {
    const char* name;
    std::optional<trace::Span> span;
    const char* zone;
    Ticks want;
  };
  const std::vector<Case> cases = {
      {"no span", std::nullopt, "utc", {}},
      {"one instant", trace::Span{kT0 + 1, kT0 + 1}, "utc", {{20, "12-15 12:00:00.001 UTC"}}},
      {"half seconds",
       trace::Span{kT0, kT0 + 1500},
       "utc",
       {{20, "12-15 12:00:00.000 UTC"}, {254, "12:00:00.500"}, {488, "12:00:01.000"}, {722, "12:00:01.500"}}},
      {"the first round time inside the span",
       trace::Span{kT0 - 250, kT0 + 1250},
       "Europe/Berlin",
       {{137, "12-15 13:00:00.000 +01:00"}, {371, "13:00:00.500"}, {605, "13:00:01.000"}}},
      {"Berlin, the clocks go back",
       trace::Span{berlin_back - 3 * half_hour, berlin_back + 3 * half_hour},
       "Europe/Berlin",
       {{137, "10-25 02:00 +02:00"}, {371, "02:00 +01:00"}, {605, "03:00"}}},
      {"New York, the clocks go forward",
       trace::Span{new_york_forward - 3 * half_hour, new_york_forward + 3 * half_hour},
       "America/New_York",
       {{137, "03-08 01:00 -05:00"}, {371, "03:00 -04:00"}, {605, "04:00"}}},
  };
  for (const auto& c : cases) {
    Ticks got;
    for (const AxisTick& t : axis_ticks(c.span, zone(c.zone))) got.emplace_back(t.x, t.text);
    EXPECT_EQ(got, c.want) << c.name;
  }
  // Hovered, a tick tells its time in UTC and in the zone.
  EXPECT_EQ(axis_ticks(trace::Span{kT0, kT0}, zone("Europe/Berlin")).at(0).title,
            "12-15 12:00:00.000 UTC · 12-15 13:00:00.000 +01:00 Europe/Berlin");
}

// ---- the view ----

struct HostProps {
  ui::Signal<TraceViewProps> props;
  bool operator==(const HostProps&) const = default;
};
ui::Element Host(ui::Scope&, const HostProps& p) { return ui::component(TraceView, p.props.get(), "TraceView"); }

class TraceViewTest : public ::testing::Test {
 protected:
  void show(trace::Trace t, std::vector<trace::ErrorRule> rules = {}) {
    TraceViewProps p;
    p.trace = ui::Shared<trace::Trace>(std::move(t));
    p.rules = std::move(rules);
    p.lane_options = {{"properties.region", "region"}, {"status", "status"}};
    p.on_lane = [this](std::string v) { lanes_chosen.push_back(std::move(v)); };
    p.on_select = [this](std::string v) { selected.push_back(std::move(v)); };
    p.on_pick_value = [this](std::string v) { picked.push_back(std::move(v)); };
    props = ui::Signal<TraceViewProps>(std::move(p));
    h.mount(ui::component(Host, HostProps{props}, "Host"));
  }
  void change(const std::function<void(TraceViewProps&)>& fn) {
    props.update(fn);
    h.settle();
  }
  std::vector<std::string> texts(std::string_view selector) const {
    std::vector<std::string> out;
    for (const auto& n : h.find_all(selector)) out.push_back(n.text_content());
    return out;
  }
  // The trace's first and last time, its duration and its untimed cards, under the head.
  std::vector<std::string> figures() const {
    std::vector<std::string> out;
    for (const auto& n : h.find_all_below(".trace-times", "span")) out.push_back(n.text_content());
    return out;
  }
  std::vector<std::string> attrs(std::string_view selector, std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& n : h.find_all(selector)) out.push_back(n.attr(name) ? *n.attr(name) : "(none)");
    return out;
  }

  Harness h;
  ui::Signal<TraceViewProps> props;
  std::vector<std::string> lanes_chosen, selected, picked;
};

// A trace with every kind of lane: reached (one card erroring), a later reached lane, an
// awaiting, two failed and an off-path one.
trace::Trace mixed_trace() {
  trace::Trace t;
  t.value = "ord-1";
  t.key_label = "orderId";
  t.span = trace::Span{kT0, kT0 + 1500};
  Block ok = card("Req#0", kT0, {{"status", 200}});
  ok.facts = {{"status", "200"}, {"path", "/orders"}};
  Block bad = card("Req#1", kT0 + 1000, {{"status", 500}});
  Block untimed = card("Dep#0", std::nullopt, {{"status", "500"}});
  Block late = card("Dep#1", kT0 + 1500, {{"status", 201}});
  Lane req = lane("Req", {ok, bad});
  req.detail = "operation_Id";
  t.lanes = {req, lane("Dep", {late, untimed}), lane("Audit", {}, LaneStatus::Awaiting),
             lane("Billing", {}, LaneStatus::Failed), lane("Mail", {}, LaneStatus::Failed),
             lane("Metrics", {}, LaneStatus::OffPath), lane("Perf", {}, LaneStatus::OffPath)};
  t.lanes[3].error = "the query timed out";
  t.rows = 4;
  return t;
}

TEST_F(TraceViewTest, HeadLanesAndCards) {
  show(mixed_trace(), {{.field = "status", .display = "", .value = "500"}});
  EXPECT_EQ(h.text("h3"), "orderId = ord-1");
  EXPECT_EQ(texts(".chip"), (std::vector<std::string>{"2 reached", "1 awaiting", "2 errored", "4 rows"}));
  EXPECT_EQ(attrs(".chip", "class"), (std::vector<std::string>{"chip ok", "chip warn", "chip bad", "chip muted"}));
  EXPECT_EQ(*h.get(".trace-track").attr("style"), "width:900px;");
  EXPECT_EQ(attrs(".tick", "style"),
            (std::vector<std::string>{"left:20px;", "left:254px;", "left:488px;", "left:722px;"}));
  EXPECT_EQ(texts(".tick"),
            (std::vector<std::string>{"12-15 12:00:00.000 UTC", "12:00:00.500", "12:00:01.000", "12:00:01.500"}));

  // Off-path lanes are left out of the track.
  EXPECT_EQ(texts(".lane-name"), (std::vector<std::string>{"Req", "Dep", "Audit", "Billing", "Mail"}));
  EXPECT_EQ(attrs(".lane", "class"), (std::vector<std::string>{"lane reached", "lane reached", "lane awaiting",
                                                               "lane failed", "lane failed"}));
  EXPECT_EQ(texts(".lane-field"), std::vector<std::string>{"operation_Id"});
  // Only the lane that starts after the trace does shows a gap.
  EXPECT_EQ(texts(".lane-gap"), std::vector<std::string>{"+1.5s"});
  EXPECT_EQ(texts(".lane-note"), (std::vector<std::string>{"awaiting — no row with this value",
                                                           "query failed: the query timed out", "query failed: "}));
  EXPECT_EQ(attrs(".lane-note", "class"), (std::vector<std::string>{"lane-note", "lane-note error", "lane-note error"}));

  // Cards: the untimed card of Dep sits at 20, the one at the end of the span at 722.
  EXPECT_EQ(attrs(".block", "title"),
            (std::vector<std::string>{"label Req#0", "label Req#1", "label Dep#0", "label Dep#1"}));
  EXPECT_EQ(attrs(".block", "class"),
            (std::vector<std::string>{"block", "block errored", "block errored", "block"}));
  EXPECT_EQ(attrs(".block", "style"),
            (std::vector<std::string>{"left:20px; width:158px;", "left:488px; width:158px;",
                                      "left:20px; width:158px;", "left:722px; width:158px;"}));
  // An untimed card has no time line.
  EXPECT_EQ(texts(".block-time").size(), 3u);
  const auto first = h.get(".block");
  EXPECT_EQ(first.children.size(), 4u);  // label, time, two facts
  EXPECT_EQ(texts(".fact-name"), (std::vector<std::string>{"status", "path"}));
  EXPECT_EQ(texts(".fact-value"), (std::vector<std::string>{"200", "/orders"}));

  EXPECT_EQ(h.text(".off-path"), "Not on this key's path — orderId does not exist in: Metrics, Perf");
  EXPECT_EQ(h.find_all_below(".off-path", "code").at(0).text_content(), "orderId");
  EXPECT_FALSE(h.exists(".az-hint"));

  h.click(h.find_all(".block").at(2));
  EXPECT_EQ(selected, std::vector<std::string>{"Dep#0"});
}

TEST_F(TraceViewTest, SelectionMarksOneCardAndTheRulesFollowTheirInput) {
  show(mixed_trace(), {{.field = "status", .display = "", .value = "500"}});
  change([](TraceViewProps& p) { p.selected = "Req#1"; });
  EXPECT_EQ(attrs(".block", "class"),
            (std::vector<std::string>{"block", "block errored selected", "block errored", "block"}));
  const std::size_t patches = h.patches.size();
  change([](TraceViewProps& p) { p.selected = "Dep#1"; });
  EXPECT_EQ(attrs(".block", "class"),
            (std::vector<std::string>{"block", "block errored", "block errored", "block selected"}));
  // Moving the selection touches the two cards' class, pressed state and tab stop, and nothing
  // else of the page.
  ASSERT_EQ(h.patches.size(), patches + 1);
  const auto patch = support::parse(h.patches.back());
  ASSERT_TRUE(patch);
  std::vector<std::string> ops;
  for (const auto& op : (*patch)["ops"]) {
    ops.push_back(op[0].get<std::string>() + " " + op[2].get<std::string>() + "=" + op[3].get<std::string>());
  }
  std::sort(ops.begin(), ops.end());
  EXPECT_EQ(ops, (std::vector<std::string>{"set_attr aria-pressed=false", "set_attr aria-pressed=true",
                                           "set_attr class=block errored", "set_attr class=block selected",
                                           "set_attr tabindex=-1", "set_attr tabindex=0"}));
  // A selection that is no longer in the trace marks nothing.
  change([](TraceViewProps& p) { p.selected = "Gone#3"; });
  EXPECT_EQ(attrs(".block", "class"), (std::vector<std::string>{"block", "block errored", "block errored", "block"}));
  // New rules recount and remark the same trace.
  change([](TraceViewProps& p) { p.rules = {{.field = "status", .display = "", .value = "201"}}; });
  EXPECT_EQ(attrs(".block", "class"), (std::vector<std::string>{"block", "block", "block", "block errored"}));
  EXPECT_EQ(texts(".chip.bad"), std::vector<std::string>{"1 errored"});
  change([](TraceViewProps& p) { p.rules = {}; });
  EXPECT_FALSE(h.exists(".chip.bad"));
}

// The keyboard's card: the one tab stop, and the card the page was last told to focus.
std::string tab_stop(const Harness& h) {
  std::string out;
  for (const auto& n : h.find_all(".block"))
    if (n.attr("tabindex") && *n.attr("tabindex") == "0") out += (out.empty() ? "" : ",") + *n.attr("title");
  return out;
}

TEST_F(TraceViewTest, TheCardsAreOneTabStopThatTheKeysMove) {
  // Req: #0 at 0 ms, #1 at 1000 ms (red); Dep: the untimed #0 at the start, #1 at 1500 ms.
  show(mixed_trace(), {{.field = "status", .display = "", .value = "500"}});
  EXPECT_EQ(tab_stop(h), "label Req#0");  // the first card in time
  EXPECT_EQ(attrs(".block", "role"), std::vector<std::string>(4, "button"));
  EXPECT_EQ(attrs(".block", "aria-label"),
            (std::vector<std::string>{"Req, 12-15 12:00:00.000 UTC, label Req#0",
                                      "Req, 12-15 12:00:01.000 UTC, label Req#1, error", "Dep, label Dep#0, error",
                                      "Dep, 12-15 12:00:01.500 UTC, label Dep#1"}));
  EXPECT_EQ(attrs(".lane.reached", "aria-label"), (std::vector<std::string>{"Req: 2 cards", "Dep: 2 cards"}));

  auto press = [&](std::string_view key, unsigned mods = 0) {
    for (const auto& n : h.find_all(".block"))
      if (n.attr("tabindex") && *n.attr("tabindex") == "0") return h.press_key(n, key, mods);
    ADD_FAILURE() << "no tab stop";
  };
  // In time order: Req#0, Req#1, Dep#1, then the untimed Dep#0; red: Req#1 and Dep#0.
  struct Step {
    const char* key;
    unsigned mods;
    const char* to;  // the tab stop afterwards
  };
  const unsigned ctrl = ui::Event::kCtrl;
  const Step kSteps[] = {
      {"ArrowRight", 0, "label Req#1"}, {"ArrowRight", 0, "label Req#1"},  // the lane's last stays
      {"ArrowDown", 0, "label Dep#1"},                                     // nearest in time below
      {"ArrowDown", 0, "label Dep#1"},                                     // no lane with cards below
      {"ArrowLeft", 0, "label Dep#1"},  {"ArrowRight", 0, "label Dep#0"},
      {"ArrowUp", 0, "label Req#1"},  // an untimed card: the same place above
      {"Home", 0, "label Req#0"},       {"End", 0, "label Req#1"},  // the lane's ends
      {"End", ctrl, "label Dep#0"},     {"Home", ctrl, "label Req#0"},  // the trace's
      {"e", 0, "label Req#1"},          {"e", 0, "label Dep#0"},
      {"e", 0, "label Req#1"},  // round the end
      {"E", 0, "label Dep#0"},          {"x", 0, "label Dep#0"},
  };
  for (const auto& step : kSteps) {
    press(step.key, step.mods);
    EXPECT_EQ(tab_stop(h), step.to) << step.key;
    // The card the keys moved to is the one the page focuses.
    for (const auto& n : h.find_all(".block")) {
      if (n.attr("data-focus")) {
        EXPECT_EQ(*n.attr("title"), step.to) << step.key;
      }
    }
  }
  // Keys with Ctrl are the window's, not the trace's.
  press("ArrowLeft", ui::Event::kCtrl);
  EXPECT_EQ(tab_stop(h), "label Dep#0");

  // Enter and Space open the card; Escape closes it; an open card is not closed by Enter.
  press("Enter");
  EXPECT_EQ(selected, std::vector<std::string>{"Dep#0"});
  change([](TraceViewProps& p) { p.selected = "Dep#0"; });
  press(" ");
  EXPECT_EQ(selected, std::vector<std::string>{"Dep#0"});
  press("Escape");
  EXPECT_EQ(selected, (std::vector<std::string>{"Dep#0", "Dep#0"}));

  // Closing the document panel (here by the screen) gives the focus back to its card.
  press("ArrowUp");
  ASSERT_EQ(tab_stop(h), "label Req#1");
  change([](TraceViewProps& p) { p.selected = "Req#0"; });
  change([](TraceViewProps& p) { p.selected = std::nullopt; });
  EXPECT_EQ(tab_stop(h), "label Req#0");
  EXPECT_TRUE(h.find_all(".block").at(0).attr("data-focus"));
}

TEST_F(TraceViewTest, TheFindDimsWhatItDoesNotMatchAndStepsThroughTheRest) {
  show(mixed_trace(), {{.field = "status", .display = "", .value = "500"}});
  std::vector<std::string> typed, onlys;
  int closes = 0;
  change([&](TraceViewProps& p) {
    p.find = FindState{.open = true, .text = {}, .only = false, .focus = 1,
                       .on_text = [&](std::string v) { typed.push_back(std::move(v)); },
                       .on_close = [&] { ++closes; },
                       .on_only = [&](bool on) { onlys.push_back(on ? "on" : "off"); }};
  });
  ASSERT_TRUE(h.exists(".find-box"));
  EXPECT_EQ(*h.get(".find-input").attr("data-focus"), "1");  // the page focuses the box
  EXPECT_EQ(h.text(".find-count"), "");
  auto find = [&](std::string text) { change([&](TraceViewProps& p) { p.find.text = std::move(text); }); };
  auto dimmed = [&] { return attrs(".block", "class"); };

  struct Case {
    const char* text;
    const char* count;
    std::vector<std::string> classes;  // Req#0, Req#1, Dep#0, Dep#1
  };
  const Case kCases[] = {
      {"is:error", "2 matches", {"block dim", "block errored", "block errored", "block dim"}},
      {"status=200", "1 match", {"block", "block errored dim", "block errored dim", "block dim"}},
      {"table:dep status!=500", "1 match", {"block dim", "block errored dim", "block errored dim", "block"}},
      {"nothing-like-it", "no match", {"block dim", "block errored dim", "block errored dim", "block dim"}},
      {"table:", "Put a table name after “table:”",
       {"block dim", "block errored dim", "block errored dim", "block dim"}},
      {"  ", "", {"block", "block errored", "block errored", "block"}},
  };
  for (const auto& c : kCases) {
    find(c.text);
    EXPECT_EQ(h.text(".find-count"), c.count) << c.text;
    EXPECT_EQ(dimmed(), c.classes) << c.text;
  }

  // Enter steps to the next match in time and selects it; the panel follows; the count says where.
  find("is:error");
  h.press_key(".find-input", "Enter");
  EXPECT_EQ(selected, std::vector<std::string>{"Req#1"});
  change([](TraceViewProps& p) { p.selected = "Req#1"; });
  EXPECT_EQ(h.text(".find-count"), "1 of 2");
  EXPECT_TRUE(h.find_all(".block").at(1).attr("data-scroll"));  // scrolled to; the box keeps the focus
  h.press_key(".find-input", "Enter");
  EXPECT_EQ(selected.back(), "Dep#0");
  change([](TraceViewProps& p) { p.selected = "Dep#0"; });
  EXPECT_EQ(h.text(".find-count"), "2 of 2");
  h.press_key(".find-input", "Enter", ui::Event::kShift);
  EXPECT_EQ(selected.back(), "Req#1");
  change([](TraceViewProps& p) { p.selected = "Req#1"; });
  // n and N on a card step too, and move the focus.
  const std::size_t before = selected.size();
  h.press_key(h.find_all(".block").at(1), "n");
  EXPECT_EQ(selected.size(), before + 1);
  EXPECT_EQ(selected.back(), "Dep#0");

  // Matches only: the others and the lanes left empty go.
  change([](TraceViewProps& p) { p.find.only = true; });
  EXPECT_EQ(attrs(".block", "title"), (std::vector<std::string>{"label Req#1", "label Dep#0"}));
  find("table:req");
  EXPECT_EQ(texts(".lane-name"), std::vector<std::string>{"Req"});
  h.dispatch(h.get(".find-only").children.at(0), ui::Event{"change", "false", "", 0});
  EXPECT_EQ(onlys, std::vector<std::string>{"off"});

  // Typing and Escape go back to the screen; closed, every card is as before.
  h.type(".find-input", "GET");
  EXPECT_EQ(typed, std::vector<std::string>{"GET"});
  h.press_key(".find-input", "Escape");
  EXPECT_EQ(closes, 1);
  change([](TraceViewProps& p) { p.find.open = false; });
  EXPECT_FALSE(h.exists(".find-box"));
  EXPECT_EQ(attrs(".block", "class"), (std::vector<std::string>{"block", "block errored selected", "block errored", "block"}));
}

// Retry: five repeats 100 ms apart, folded into one card; #2 holds the needle and #3 is red.
// Req#0, later, holds the needle and is red too. The screen opens a group when its card is
// selected, as the Trace tab does.
TEST_F(TraceViewTest, TheCardsOfABigTraceAreReadForTheFindWithoutStoppingTheWindow) {
  // 6,000 cards: more than are indexed at once; the index is built on the blocking pool.
  auto big = [](std::string prefix) {
    std::vector<Block> cards;
    for (int i = 0; i < 6'000; ++i) cards.push_back(card(prefix + "#" + std::to_string(i), kT0 + i * 1'000, {{"n", i}}));
    trace::Trace t;
    t.value = "v";
    t.key_label = "k";
    t.span = trace::Span{kT0, kT0 + 5'999'000};
    t.lanes = {lane(prefix, std::move(cards))};
    t.rows = 6'000;
    return t;
  };
  show(big("Retry"));
  h.hold_jobs(true);
  change([](TraceViewProps& p) {
    p.find = FindState{.open = true, .text = "n=5999", .only = false, .focus = 1, .on_text = {}, .on_close = {},
                       .on_only = {}};
  });
  EXPECT_EQ(h.text(".find-count"), kIndexing);
  ASSERT_EQ(h.pending_jobs(), 1u);
  // A new trace while the first is read: only the newest index is kept.
  change([&](TraceViewProps& p) { p.trace = ui::Shared<trace::Trace>(big("Again")); });
  ASSERT_EQ(h.pending_jobs(), 2u);
  ASSERT_TRUE(h.run_job(1));
  EXPECT_EQ(h.text(".find-count"), "1 match");
  ASSERT_TRUE(h.run_job(0));  // the older build ends last and changes nothing
  EXPECT_EQ(h.text(".find-count"), "1 match");
  h.hold_jobs(false);
  // Closed and opened again over the same trace: the index is still there.
  change([](TraceViewProps& p) { p.find.open = false; });
  change([](TraceViewProps& p) { p.find.open = true; });
  EXPECT_EQ(h.pending_jobs(), 0u);
  EXPECT_EQ(h.text(".find-count"), "1 match");
}

TEST_F(TraceViewTest, TheFindAndTheRedKeysStepIntoFoldedCards) {
  trace::Trace t;
  t.value = "v";
  t.key_label = "k";
  t.span = trace::Span{kT0, kT0 + 5000};
  std::vector<Block> retries;
  for (int i = 0; i < 5; ++i) {
    support::Json row = {{"status", i == 3 ? 500 : 200}};
    if (i == 2) row["note"] = "needle";
    retries.push_back(card("Retry#" + std::to_string(i), kT0 + i * 100, row));
    retries.back().label = "retry";
  }
  t.lanes = {lane("Retry", std::move(retries)),
             lane("Req", {card("Req#0", kT0 + 5000, {{"status", 500}, {"note", "needle"}})})};
  t.rows = 6;
  const ui::Shared<trace::Trace> source(t);
  std::set<std::string> unfolded;
  std::vector<std::string> opened;
  auto fold_into = [&](TraceViewProps& p) {
    const FoldedTrace f = fold_trace(source, true, unfolded);
    p.trace = f.trace;
    p.folds = f.marks;
    p.folding = true;
  };
  show(t, {{.field = "status", .display = "", .value = "500"}});
  change([&](TraceViewProps& p) {
    fold_into(p);
    p.on_select = [&](std::string id) {
      props.update([&](TraceViewProps& q) {
        if (q.folds->folds.contains(id)) {
          opened.push_back(id);
          unfolded.insert(id);
          fold_into(q);
        } else {
          selected.push_back(id);
          q.selected = id;
        }
      });
    };
  });
  ASSERT_EQ(h.find_all(".block").size(), 2u);
  // The time of the card that carries `attr` (data-focus, data-scroll), from its name.
  auto marked = [&](std::string_view attr) -> std::string {
    for (const auto& n : h.find_all(".block")) {
      if (n.attr(attr)) return n.attr("aria-label")->substr(n.attr("aria-label")->find(':') + 4, 6);
    }
    return "none";
  };
  auto tab_stop_key = [&](std::string_view key, unsigned mods = 0) {
    for (const auto& n : h.find_all(".block"))
      if (*n.attr("tabindex") == "0") return h.press_key(n, key, mods);
    ADD_FAILURE() << "no tab stop";
  };
  auto reset = [&] {
    unfolded.clear();
    opened.clear();
    selected.clear();
    change([&](TraceViewProps& p) {
      fold_into(p);
      p.selected = std::nullopt;
    });
  };

  // The find counts the cards a group hides and says on the group's card how many it matches.
  change([](TraceViewProps& p) {
    p.find = FindState{.open = true, .text = "needle", .only = true, .focus = 1,
                       .on_text = [](std::string) {}, .on_close = [] {}, .on_only = [](bool) {}};
  });
  EXPECT_EQ(h.text(".find-count"), "2 matches");
  EXPECT_EQ(attrs(".block", "class"), (std::vector<std::string>{"block", "block errored"}));  // none hidden
  ASSERT_EQ(texts(".block-fold").size(), 1u);
  EXPECT_TRUE(texts(".block-fold").at(0).ends_with(" · 1 found")) << texts(".block-fold").at(0);
  EXPECT_NE(attrs(".block", "aria-label").at(0).find("5 repeats, 1 of them found"), std::string::npos);

  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> opened, selected;
    const char* focus_attr;  // where the page is to go: "data-scroll" (the box keeps the focus) or "data-focus"
    const char* at;          // the seconds of the card it goes to
    std::size_t drawn;       // cards in the page
  };
  auto enter = [&](unsigned mods) { return [&, mods] { h.press_key(".find-input", "Enter", mods); }; };
  const std::vector<Step> kFind = {
      // Into the group: it opens, and its matching card is selected and scrolled to.
      {"Enter", enter(0), {"Retry#0"}, {"Retry#2"}, "data-scroll", "00.200", 2},  // "only": the matches
      {"Enter again", enter(0), {"Retry#0"}, {"Retry#2", "Req#0"}, "data-scroll", "05.000", 2},
      {"Shift+Enter", enter(ui::Event::kShift), {"Retry#0"}, {"Retry#2", "Req#0", "Retry#2"}, "data-scroll", "00.200", 2},
  };
  const auto run = [&](const std::vector<Step>& steps) {
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      step.act();
      EXPECT_EQ(opened, step.opened);
      EXPECT_EQ(selected, step.selected);
      EXPECT_EQ(marked(step.focus_attr), step.at);
      EXPECT_EQ(h.find_all(".block").size(), step.drawn);
    }
  };
  run(kFind);
  EXPECT_EQ(h.text(".find-count"), "1 of 2");

  // e and E reach the red card a group hides the same way, moving the focus, selecting nothing.
  change([](TraceViewProps& p) { p.find.open = false; });
  reset();
  const std::vector<Step> kRed = {
      {"e", [&] { tab_stop_key("e"); }, {"Retry#0"}, {}, "data-focus", "00.300", 6},
      {"e round", [&] { tab_stop_key("e"); }, {"Retry#0"}, {}, "data-focus", "05.000", 6},
      {"E", [&] { tab_stop_key("E"); }, {"Retry#0"}, {}, "data-focus", "00.300", 6},
  };
  run(kRed);
  // Backwards from the start: round the end to Req#0, past the group; then into it.
  reset();
  tab_stop_key("E");
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(marked("data-focus"), "05.000");
  tab_stop_key("E");
  EXPECT_EQ(opened, std::vector<std::string>{"Retry#0"});
  EXPECT_EQ(marked("data-focus"), "00.300");
}

// Buckets of the mixed trace's 1.5 s: Req#0 in the first, Req#1 in the 41st, Dep#1 in the last.
TEST_F(TraceViewTest, TheDensityStripScrollsTheTrackByDragAndByItsKeys) {
  show(mixed_trace());
  ASSERT_EQ(h.find_all(".density-bar").size(), 3u);
  EXPECT_EQ(*h.get(".density-strip").attr("role"), "slider");
  EXPECT_EQ(*h.get(".density-strip").attr("tabindex"), "0");
  EXPECT_FALSE(h.get(".density-strip").attr("aria-label")->empty());
  auto marked = [&](std::string_view attr) {
    std::vector<std::string> out;
    for (const auto& n : h.find_all(".block"))
      if (n.attr(attr)) out.push_back(*n.attr(attr) + " " + *n.attr("title"));
    return out;
  };
  // The keys scroll to a bucket's first card, the focus staying on the strip.
  struct Key {
    const char* key;
    const char* now;       // aria-valuenow afterwards
    const char* scrolled;  // the card scrolled to, with its data-scroll count
  };
  const Key kKeys[] = {
      {"ArrowRight", "0", "1 label Req#0"}, {"ArrowRight", "40", "2 label Req#1"}, {"ArrowRight", "59", "3 label Dep#1"},
      {"ArrowRight", "59", "3 label Dep#1"},  // the last bucket with cards stays
      {"ArrowLeft", "40", "4 label Req#1"},  {"Home", "0", "5 label Req#0"},      {"End", "59", "6 label Dep#1"},
      {"x", "59", "6 label Dep#1"},
  };
  for (const auto& k : kKeys) {
    SCOPED_TRACE(k.key);
    h.press_key(h.get(".density-strip"), k.key);
    EXPECT_EQ(*h.get(".density-strip").attr("aria-valuenow"), k.now);
    EXPECT_EQ(marked("data-scroll"), std::vector<std::string>{k.scrolled});
    EXPECT_TRUE(marked("data-focus").empty());
  }
  EXPECT_EQ(*h.get(".density-strip").attr("aria-valuetext"), "12-15 12:00:01.475 UTC, 1 card");

  // A drag: pressed on the first bar, moved over the last, let go; passing over bars without
  // a press scrolls nothing.
  auto hover_listened = [&] {
    const auto bars = h.find_all(".density-bar");
    return std::all_of(bars.begin(), bars.end(), [](const ui::DomNode& b) {
      return std::find(b.listens.begin(), b.listens.end(), "pointerenter") != b.listens.end();
    });
  };
  EXPECT_FALSE(hover_listened());
  h.dispatch(h.find_all(".density-bar").at(0), ui::Event{.type = "pointerdown", .value = "", .key = "", .mods = 0});
  EXPECT_EQ(marked("data-scroll"), std::vector<std::string>{"7 label Req#0"});
  EXPECT_TRUE(hover_listened());
  h.dispatch(h.find_all(".density-bar").at(1), ui::Event{.type = "pointerenter", .value = "", .key = "", .mods = 0});
  h.dispatch(h.find_all(".density-bar").at(2), ui::Event{.type = "pointerenter", .value = "", .key = "", .mods = 0});
  EXPECT_EQ(marked("data-scroll"), std::vector<std::string>{"9 label Dep#1"});
  h.dispatch(h.get(".density-strip"), ui::Event{.type = "pointerup", .value = "", .key = "", .mods = 0});
  EXPECT_FALSE(hover_listened());
  // A click moves the keyboard's place there.
  h.click(h.find_all(".density-bar").at(1));
  EXPECT_EQ(marked("data-focus"), std::vector<std::string>{"10 label Req#1"});
}

TEST_F(TraceViewTest, RowsPickerIsControlledByTheLaneField) {
  show(mixed_trace());
  EXPECT_EQ(texts("option"), (std::vector<std::string>{"tables", "region", "status"}));
  EXPECT_EQ(attrs("option", "value"), (std::vector<std::string>{"", "properties.region", "status"}));
  EXPECT_EQ(attrs("option", "selected"), (std::vector<std::string>{"", "(none)", "(none)"}));
  EXPECT_EQ(*h.get("select").prop("value"), "");
  EXPECT_EQ(h.get("label.rows-pick").children.at(0).text, "rows:");

  h.select("select", "status");
  EXPECT_EQ(lanes_chosen, std::vector<std::string>{"status"});
  change([](TraceViewProps& p) { p.lane_id = "status"; });
  EXPECT_EQ(attrs("option", "selected"), (std::vector<std::string>{"(none)", "(none)", ""}));
  EXPECT_EQ(*h.get("select").prop("value"), "status");
  // The owner resets the field: the page follows.
  change([](TraceViewProps& p) { p.lane_id = ""; });
  EXPECT_EQ(*h.get("select").prop("value"), "");
  EXPECT_EQ(attrs("option", "selected"), (std::vector<std::string>{"", "(none)", "(none)"}));
}

TEST_F(TraceViewTest, BodyByWhatTheTraceHolds) {
  struct Case {
    const char* name;
    std::vector<trace::Match> matches;
    bool partial;
    bool cards;
    std::string title;
    std::vector<std::string> chips;
    std::string hint;  // empty: the track
  };
  const std::vector<Case> cases = {
      {"no cards", {}, false, false, "orderId = ord", {"0 reached", "0 rows"},
       "No row anywhere carries this value, in full or in part. Check the value, or the key."},
      {"partial, one match: titled with the match", {{"ord-1234", 2}}, true, true, "orderId = ord-1234",
       {"matched “ord” as a fragment", "1 reached", "2 rows"}, ""},
      {"partial, three matches", {{"ord-1", 5}, {"ord-2", 1}, {"ord-3", 1}}, true, true, "orderId = ord",
       {"matched “ord” as a fragment", "1 reached", "2 rows"},
       "“ord” matches 3 different orderId values. Pick the one to follow."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    trace::Trace t;
    t.value = "ord";
    t.key_label = "orderId";
    t.partial = c.partial;
    t.matches = c.matches;
    if (c.cards) {
      t.span = trace::Span{kT0, kT0 + 10};
      t.lanes = {lane("Req", {card("Req#0", kT0), card("Req#1", kT0 + 10)})};
      t.rows = 2;
    } else {
      t.lanes = {lane("Gone", {}, LaneStatus::OffPath)};
    }
    show(t);
    EXPECT_EQ(h.text("h3"), c.title);
    EXPECT_EQ(texts(".chip"), c.chips);
    EXPECT_EQ(h.exists(".trace-scroll"), c.hint.empty());
    if (!c.hint.empty()) {
      EXPECT_EQ(h.text(".az-hint"), c.hint);
    }
    EXPECT_EQ(h.exists(".off-path"), !c.cards);
  }
  EXPECT_EQ(texts(".match-value"), (std::vector<std::string>{"ord-1", "ord-2", "ord-3"}));
  EXPECT_EQ(texts(".match-count"), (std::vector<std::string>{"5 rows", "1 rows", "1 rows"}));
  EXPECT_EQ(h.find_all("button.match-row").size(), 3u);
  h.click(h.find_all(".match-row").at(1));
  EXPECT_EQ(picked, std::vector<std::string>{"ord-2"});
}

TEST_F(TraceViewTest, CardsShowTheirTimeInTheZoneAndMarkAnIngestionTime) {
  trace::Trace t;
  t.value = "v";
  t.key_label = "k";
  t.span = trace::Span{kT0, kT0 + 1000};
  Block ingested = card("Req#1", kT0 + 1000);
  ingested.ingestion_time = true;
  t.lanes = {lane("Req", {card("Req#0", kT0), ingested, card("Req#2", std::nullopt)})};
  t.rows = 3;
  show(t);
  struct Case {
    const char* zone;
    std::vector<std::string> times, titles, names;
  };
  const std::vector<Case> cases = {
      {"utc",
       {"12-15 12:00:00.000 UTC", "≈ 12-15 12:00:01.000 UTC"},
       // In UTC the plain time's hover would repeat its line: it has none.
       {"(none)", "12-15 12:00:01.000 UTC · ingestion time"},
       {"Req, 12-15 12:00:00.000 UTC, label Req#0", "Req, label Req#2",
        "Req, 12-15 12:00:01.000 UTC (ingestion time), label Req#1"}},
      {"Europe/Berlin",
       {"12-15 13:00:00.000 +01:00", "≈ 12-15 13:00:01.000 +01:00"},
       {"12-15 12:00:00.000 UTC · 12-15 13:00:00.000 +01:00 Europe/Berlin",
        "12-15 12:00:01.000 UTC · 12-15 13:00:01.000 +01:00 Europe/Berlin · ingestion time"},
       {"Req, 12-15 13:00:00.000 +01:00, label Req#0", "Req, label Req#2",
        "Req, 12-15 13:00:01.000 +01:00 (ingestion time), label Req#1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    change([&](TraceViewProps& p) { p.zone = zone(c.zone); });
    EXPECT_EQ(texts(".block-time"), c.times);
    EXPECT_EQ(attrs(".block-time", "title"), c.titles);
    EXPECT_EQ(attrs(".block", "aria-label"), c.names);
  }
  // The mark is the ingestion-timed card's only, and a screen reader hears the words instead.
  EXPECT_EQ(attrs(".block-time", "class"), (std::vector<std::string>{"block-time", "block-time ingestion"}));
  EXPECT_EQ(attrs(".time-mark", "aria-hidden"), std::vector<std::string>{"true"});
  // The card's own title stays its label (the untimed card sits at the start, beside the first).
  EXPECT_EQ(attrs(".block", "title"), (std::vector<std::string>{"label Req#0", "label Req#2", "label Req#1"}));
}

// Four lanes over 26.5 s with four silent gaps (longer than 2.65 s) and one that is just short of
// it; one card without a time.
trace::Trace gapped_trace() {
  trace::Trace t;
  t.value = "ord-1";
  t.key_label = "orderId";
  t.span = trace::Span{kT0, kT0 + 26'500};
  auto named = [](std::string id, std::optional<std::int64_t> at, std::string label) {
    Block b = card(std::move(id), at ? std::optional(kT0 + *at) : std::nullopt);
    b.label = std::move(label);
    return b;
  };
  t.lanes = {lane("AppRequests", {named("AppRequests#0", 0, "GET /cart"), named("AppRequests#1", 2000, "POST /checkout")}),
             lane("PaymentEvents_CL", {named("PaymentEvents_CL#0", 6200, "captured"),
                                       named("PaymentEvents_CL#1", std::nullopt, "pending")}),
             lane("Mail", {named("Mail#0", 8000, "sent"), named("Mail#1", 20'000, "bounced")}),
             lane("Audit", {named("Audit#0", 23'000, "done"), named("Audit#1", 26'500, "closed")})};
  t.rows = 8;
  return t;
}

TEST_F(TraceViewTest, WhereTheTimeWentTheFiguresAndTheSilentGaps) {
  show(gapped_trace());
  EXPECT_EQ(figures(),
            (std::vector<std::string>{"first 12-15 12:00:00.000 UTC", "last 12-15 12:00:26.500 UTC",
                                      "duration 26.5 s", "1 card without a time"}));
  EXPECT_EQ(*h.get(".trace-first").attr("title"), "12-15 12:00:00.000 UTC");
  // Each lane: first, last, elapsed; a lane whose cards share one time shows it once.
  EXPECT_EQ(texts(".lane-first"), (std::vector<std::string>{"12-15 12:00:00.000 UTC", "12-15 12:00:06.200 UTC",
                                                            "12-15 12:00:08.000 UTC", "12-15 12:00:23.000 UTC"}));
  EXPECT_EQ(texts(".lane-last"), (std::vector<std::string>{"→ 12-15 12:00:02.000 UTC", "→ 12-15 12:00:20.000 UTC",
                                                           "→ 12-15 12:00:26.500 UTC"}));
  EXPECT_EQ(texts(".lane-elapsed"), (std::vector<std::string>{"2.0 s elapsed", "12.0 s elapsed", "3.5 s elapsed"}));

  // The three longest, longest first; all four shaded on the axis and across the lanes, where
  // the cards' scale puts them.
  EXPECT_EQ(texts(".gap-row"),
            (std::vector<std::string>{"12.0 s between Mail “sent” and Mail “bounced”",
                                      "4.2 s between AppRequests “POST /checkout” and PaymentEvents_CL “captured”",
                                      "3.5 s between Audit “done” and Audit “closed”"}));
  EXPECT_EQ(h.find_all(".axis-gap").size(), 4u);
  const double from = scale_x(*gapped_trace().span, kT0 + 8000), to = scale_x(*gapped_trace().span, kT0 + 20'000);
  const std::string mail = "left:" + ui::css_number(from) + "px; width:" + ui::css_number(to - from) + "px;";
  EXPECT_EQ(attrs(".track-gap", "style").at(1), mail);
  EXPECT_EQ(*h.find_all(".axis-gap").at(1).attr("style"), mail);
  EXPECT_EQ(*h.find_all(".axis-gap").at(1).attr("title"), "12.0 s between Mail “sent” and Mail “bounced”");

  // A gap's click selects the card after it, and leaves it selected when it already is.
  h.click(h.find_all(".gap-row").at(1));
  EXPECT_EQ(selected, std::vector<std::string>{"PaymentEvents_CL#0"});
  change([](TraceViewProps& p) { p.selected = "PaymentEvents_CL#0"; });
  h.click(h.find_all(".gap-row").at(1));
  EXPECT_EQ(selected, std::vector<std::string>{"PaymentEvents_CL#0"});
}

TEST_F(TraceViewTest, FiguresOfTracesWithoutGaps) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::int64_t>> times;
    std::vector<std::string> figures;  // empty: no line of figures
    std::size_t ticks;
  };
  const std::vector<Case> cases = {
      {"one card", {0}, {"first 12-15 12:00:00.000 UTC", "last 12-15 12:00:00.000 UTC", "duration 0 ms"}, 1},
      {"equal times", {5, 5, 5}, {"first 12-15 12:00:00.005 UTC", "last 12-15 12:00:00.005 UTC", "duration 0 ms"}, 1},
      // No gap is longer than a tenth of the span.
      {"evenly spread", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       {"first 12-15 12:00:00.000 UTC", "last 12-15 12:00:00.010 UTC", "duration 10 ms"}, 6},
      {"untimed only", {std::nullopt, std::nullopt}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    trace::Trace t;
    t.value = "v";
    t.key_label = "k";
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      blocks.push_back(card("T#" + std::to_string(i), c.times[i] ? std::optional(kT0 + *c.times[i]) : std::nullopt));
      if (c.times[i]) {
        const std::int64_t at = kT0 + *c.times[i];
        t.span = trace::Span{t.span ? std::min(t.span->first, at) : at, t.span ? std::max(t.span->second, at) : at};
      }
    }
    t.lanes = {lane("T", std::move(blocks))};
    t.rows = c.times.size();
    show(t);
    EXPECT_EQ(figures(), c.figures);
    EXPECT_FALSE(h.exists(".gap-list"));
    EXPECT_FALSE(h.exists(".axis-gap"));
    EXPECT_EQ(h.find_all(".tick").size(), c.ticks);
  }
}

TEST_F(TraceViewTest, ShiftClickMeasuresTheTimeFromTheSelectedCard) {
  show(gapped_trace());
  auto click = [&](const char* title, unsigned mods) {
    for (const auto& n : h.find_all(".block"))
      if (*n.attr("title") == title) return h.dispatch(n, ui::Event{.type = "click", .value = "", .key = "", .mods = mods});
    ADD_FAILURE() << "no card " << title;
  };
  const unsigned shift = ui::Event::kShift;
  // With nothing selected, Shift+click selects, as a click does.
  click("GET /cart", shift);
  EXPECT_EQ(selected, std::vector<std::string>{"AppRequests#0"});
  change([](TraceViewProps& p) { p.selected = "AppRequests#0"; });
  EXPECT_FALSE(h.exists(".axis-delta"));

  click("captured", shift);
  EXPECT_EQ(selected.size(), 1u);  // the selection stays
  EXPECT_EQ(h.text(".axis-delta"), "Δ 6.200 s");
  EXPECT_EQ(*h.get(".trace-axis").attr("class"), "trace-axis with-delta");
  EXPECT_EQ(attrs(".block.compared", "title"), std::vector<std::string>{"captured"});
  // Another card in its place; an untimed one shows no time between.
  click("bounced", shift);
  EXPECT_EQ(h.text(".axis-delta"), "Δ 20.000 s");
  EXPECT_EQ(*h.get(".axis-delta").attr("style"),
            "left:20px; width:" + ui::css_number(scale_x(*gapped_trace().span, kT0 + 20'000) - 20) + "px;");
  click("pending", shift);
  EXPECT_FALSE(h.exists(".axis-delta"));
  EXPECT_EQ(attrs(".block.compared", "title"), std::vector<std::string>{"pending"});
  click("pending", shift);  // again: no more comparing
  EXPECT_FALSE(h.exists(".block.compared"));

  // A plain click selects and ends the comparing.
  click("closed", shift);
  EXPECT_EQ(h.text(".axis-delta"), "Δ 26.500 s");
  // Another trace with cards of the same ids compares nothing until Shift+click again.
  change([](TraceViewProps& p) {
    trace::Trace next = gapped_trace();
    next.value = "ord-2";
    p.trace = ui::Shared<trace::Trace>(std::move(next));
  });
  EXPECT_FALSE(h.exists(".axis-delta"));
  EXPECT_FALSE(h.exists(".block.compared"));
  click("closed", shift);
  EXPECT_EQ(h.text(".axis-delta"), "Δ 26.500 s");
  click("done", 0);
  EXPECT_EQ(selected, (std::vector<std::string>{"AppRequests#0", "Audit#0"}));
  EXPECT_FALSE(h.exists(".block.compared"));
  EXPECT_EQ(*h.get(".trace-axis").attr("class"), "trace-axis");
}

// A lane of 400 cards a millisecond apart, 168 px apart: scrolling draws the cards that enter in the page
// nodes of those that left, each where `place` puts it and in the order of their places, and
// touches no card that stays; the keyboard's card keeps its node wherever the track is.
TEST_F(TraceViewTest, ScrollingDrawsTheCardsThatEnterInTheNodesOfThoseThatLeft) {
  trace::Trace t;
  t.value = "v";
  t.key_label = "k";
  std::vector<Block> blocks;
  for (int i = 0; i < 400; ++i) blocks.push_back(card("T#" + std::to_string(i), kT0 + i));
  t.lanes = {lane("T", std::move(blocks))};
  t.rows = 400;
  t.span = trace::Span{kT0, kT0 + 399};
  show(t);
  std::map<std::string, std::string> style_of;  // by title
  const Placement placement = place(*props.peek().trace);
  for (const auto& c : placement.lanes.at(0).cards) {
    style_of["label " + c.block->id] = "left:" + ui::css_number(c.x) + "px; width:158px;";
  }
  auto node_ids = [&] {
    std::set<std::uint64_t> out;
    for (const auto& b : h.find_all(".block")) out.insert(b.id);
    return out;
  };
  std::uint64_t tab_stop = 0;
  for (const auto& b : h.find_all(".block")) {
    if (*b.attr("tabindex") == "0") tab_stop = b.id;
  }
  ASSERT_NE(tab_stop, 0u);
  const auto scroller = h.get(".trace-scroll");
  auto scroll_to = [&](int left) {
    h.dispatch(scroller, ui::Event{.type = "scroll", .value = std::to_string(left) + " 900", .key = "", .mods = 0});
  };
  scroll_to(0);
  int previous = 0;
  for (const int left : {900, 1800, 2700, 4500, 2700, 0, 60'000, 30'000, 0}) {
    SCOPED_TRACE("at " + std::to_string(left));
    const std::set<std::uint64_t> before = node_ids();
    const std::size_t patches = h.patches.size();
    scroll_to(left);
    const std::set<std::uint64_t> now = node_ids();
    std::vector<double> lefts;
    for (const auto& b : h.find_all(".block")) {
      ASSERT_TRUE(style_of.contains(*b.attr("title")));
      EXPECT_EQ(*b.attr("style"), style_of[*b.attr("title")]);
      lefts.push_back(std::stod(b.attr("style")->substr(5)));
    }
    EXPECT_TRUE(std::is_sorted(lefts.begin(), lefts.end()));
    EXPECT_TRUE(now.contains(tab_stop));
    // New nodes only where there are more cards than before.
    std::vector<std::uint64_t> fresh;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(fresh));
    EXPECT_EQ(fresh.size(), now.size() > before.size() ? now.size() - before.size() : 0);
    if (left == 900) {
      // From [0, 1,800] to [0, 2,700]: the same nodes and six more; none of the first touched.
      ASSERT_EQ(h.patches.size(), patches + 1);
      EXPECT_EQ(h.patches.back().find("set_"), std::string::npos) << h.patches.back();
    }
    if (previous == 1800 && left == 2700) {
      // From [900, 3,600] to [1,800, 4,500]: the five cards before 1,800 px are drawn again as
      // those after 3,600 px, each changing its place, hover, name, label and time and moving.
      ASSERT_EQ(h.patches.size(), patches + 1);
      const auto ops = (*support::parse(h.patches.back()))["ops"];
      EXPECT_EQ(ops.size(), 5u * 6) << h.patches.back();
      for (const auto& op : ops) EXPECT_NE(op[0].get<std::string>(), "tree") << op.dump();
    }
    previous = left;
  }
  // The density strip jumping far, past the drawn part (its last bucket starts at T#392): the
  // cards a screen (900 px, five cards) either side of the card it goes to are drawn with it,
  // before the page reports its new scroll.
  h.press_key(h.get(".density-strip"), "End");
  std::vector<std::string> titles, scrolled;
  for (const auto& b : h.find_all(".block")) {
    titles.push_back(*b.attr("title"));
    if (b.attr("data-scroll")) scrolled.push_back(*b.attr("title"));
  }
  EXPECT_EQ(scrolled, std::vector<std::string>{"label T#392"});
  for (const char* near : {"label T#387", "label T#397"}) {
    EXPECT_NE(std::find(titles.begin(), titles.end(), near), titles.end()) << near << " " << ::testing::PrintToString(titles);
  }
}

TEST_F(TraceViewTest, TrackGrowsAndANoTimeTraceHasNoAxis) {
  trace::Trace t;
  t.value = "v";
  t.key_label = "k";
  std::vector<Block> blocks;
  for (int i = 0; i < 7; ++i) blocks.push_back(card("T#" + std::to_string(i), std::nullopt));
  t.lanes = {lane("T", std::move(blocks))};
  t.rows = 7;
  show(t);
  // 6 × 168 + 20 + 178
  EXPECT_EQ(*h.get(".trace-track").attr("style"), "width:1206px;");
  EXPECT_FALSE(h.exists(".trace-axis"));
  EXPECT_EQ(*h.find_all(".block").back().attr("style"), "left:1028px; width:158px;");
  EXPECT_FALSE(h.exists(".lane-gap"));
}

}  // namespace
}  // namespace qor::screens
