// Big traces in the window: cut lanes counted after the trace is shown, Load all in pages with
// Stop and failures, folded repeats, and the density strip; against the simulator's workspace,
// where one order was logged thousands of times in one table.
#include "screens/home/big_trace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "screens/home/home_test_fixture.hpp"

namespace qor::screens {
namespace {

using testing::HomeFixture;
using trace::Block;
using trace::Lane;

// ---- pure parts ----------------------------------------------------------------------------

Block repeat(std::string id, std::int64_t time, std::string label = "Retried") {
  Block b;
  b.id = std::move(id);
  b.table = b.id.substr(0, b.id.find('#'));
  b.label = std::move(label);
  b.time = time;
  b.time_text = trace::format_time(time);
  b.row = trace::SharedRow(support::Json::object());
  return b;
}

SharedTrace one_lane(std::vector<Block> blocks) {
  trace::Trace t;
  Lane l;
  l.name = "T";
  l.status = trace::LaneStatus::Reached;
  l.blocks = std::move(blocks);
  t.lanes.push_back(std::move(l));
  t.rows = t.lanes.front().blocks.size();
  t.span = trace::Span{1000, 9000};
  return SharedTrace(std::move(t));
}

TEST(FoldTrace, KeepsTheFirstCardOfEachGroupAndMarksIt) {
  // T#0..T#2 repeat within a second; T#3 differs; T#4 comes 5 s later.
  const SharedTrace t = one_lane({repeat("T#0", 1000), repeat("T#1", 1400), repeat("T#2", 1900),
                                  repeat("T#3", 2000, "Other"), repeat("T#4", 7000, "Other")});
  struct Case {
    const char* name;
    bool folding;
    std::set<std::string> unfolded;
    std::vector<std::string> ids;  // the cards drawn
    std::vector<std::string> marked;
  };
  const std::vector<Case> cases = {
      {"folded", true, {}, {"T#0", "T#3", "T#4"}, {"T#0"}},
      {"a group opened", true, {"T#0"}, {"T#0", "T#1", "T#2", "T#3", "T#4"}, {}},
      {"an id of no group", true, {"T#3"}, {"T#0", "T#3", "T#4"}, {"T#0"}},
      {"folding off", false, {}, {"T#0", "T#1", "T#2", "T#3", "T#4"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FoldedTrace f = fold_trace(t, c.folding, c.unfolded);
    std::vector<std::string> ids, marked;
    for (const Block& b : f.trace->lanes.at(0).blocks) ids.push_back(b.id);
    for (const auto& [id, fold] : f.marks->folds) marked.push_back(id);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(marked, c.marked);
    EXPECT_EQ(f.trace->rows, t->rows);  // the rows are still all there
    if (marked.empty()) {
      EXPECT_TRUE(f.trace.same(t));
    }
  }
  const FoldedTrace f = fold_trace(t, true, {});
  EXPECT_EQ(fold_text(f.marks->folds.at("T#0")), "×3 · " + trace::format_gap(900).substr(1));  // "+0.9s"
}

TEST(LoadOutcome, RowsSoFarReplaceTheLaneOnlyWhenTheyAreMore) {
  const SharedTrace t = one_lane({repeat("T#0", 1000), repeat("T#1", 2000)});
  trace::TraceSpec spec;
  struct Case {
    const char* name;
    trace::LoadedRows loaded;
    bool replaced;
    LaneLoad state;
  };
  auto rows = [](std::size_t n) { return std::vector<support::Json>(n, support::Json::object()); };
  const std::vector<Case> cases = {
      {"stopped before the first page", {.rows = {}, .error = {}, .stopped = true, .complete = false}, false,
       {.table = "T", .running = false, .loaded = 0, .stopped = true, .error = {}}},
      {"failed at the first page", {.rows = {}, .error = "HTTP 500", .stopped = false, .complete = false}, false,
       {.table = "T", .running = false, .loaded = 0, .stopped = false, .error = "HTTP 500"}},
      {"failed half-way", {.rows = rows(3), .error = "HTTP 500", .stopped = false, .complete = false}, true,
       {.table = "T", .running = false, .loaded = 3, .stopped = false, .error = "HTTP 500"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load_outcome("T", c.loaded), c.state);
    // The lane is rebuilt from rows (here rows no key binds: the service keeps the trace).
    const auto next = with_loaded(*t, spec, "T", c.loaded);
    EXPECT_EQ(next.has_value(), c.replaced);
  }
  EXPECT_FALSE(with_loaded(*t, spec, "NoSuchTable", {.rows = rows(5), .error = {}, .stopped = false, .complete = true}));
}

// ---- in the window, against the simulator ---------------------------------------------------

class BigTrace : public HomeFixture {
 protected:
  const sim::RetryStormFact& storm() const { return shop().facts.retry_storm; }

  // The order number's key, chosen in Setup; back on the Trace tab.
  void choose_order_key() {
    h.click(h.find_all("button.topbar-tab").at(0));
    for (const auto& option : h.find_all_below(".key-panel", "button.field-option")) {
      const std::string* title = option.attr("title");
      if (title && (*title == "Properties.OrderId" || *title == "Properties.orderNumber")) {
        h.click(option);
        h.click(h.find_all("button.topbar-tab").at(1));
        return;
      }
    }
    FAIL() << "no order key";
  }
  void follow(const std::string& value) {
    h.type("input", value);
    h.press_enter("input");
  }
  // The storm's lane, mounted with the order key chosen and the jobs held; the trace shown and
  // its count still to run.
  void show_storm() {
    mount();
    choose_order_key();
    h.hold_jobs(true);
    follow(storm().order_number);
    ASSERT_EQ(h.pending_jobs(), 1u);
    ASSERT_TRUE(h.run_job(0));
  }
  std::optional<ui::DomNode> storm_lane() const {
    for (const auto& lane : h.find_all(".lane")) {
      const std::string* name = lane.attr("aria-label");
      if (name && name->starts_with(storm().table + ":")) return lane;
    }
    return std::nullopt;
  }
  std::string storm_head() const {
    const auto lane = storm_lane();
    return lane ? lane->children.at(0).text_content() : std::string();
  }
  std::size_t storm_cards() const {
    const std::string name = *storm_lane()->attr("aria-label");  // "T: 401 cards"
    return std::stoul(name.substr(storm().table.size() + 2));
  }
  // The cards of the storm's lane, in the page's order.
  std::vector<ui::DomNode> storm_blocks() const {
    std::vector<ui::DomNode> out;
    std::function<void(const ui::DomNode&)> walk = [&](const ui::DomNode& n) {
      if (n.has_class("block")) out.push_back(n);
      for (const auto& c : n.children) walk(c);
    };
    walk(*storm_lane());
    return out;
  }
  std::vector<ui::DomNode> blocks_with(std::string_view attr, std::string_view value = {}) const {
    std::vector<ui::DomNode> out;
    for (const auto& b : h.find_all(".block")) {
      const std::string* v = b.attr(attr);
      if (v && (value.empty() || *v == value)) out.push_back(b);
    }
    return out;
  }
  std::size_t queries_with(std::string_view part) const {
    std::size_t n = 0;
    for (const auto& r : server->requests()) n += r.query.find(part) != std::string::npos;
    return n;
  }
  void overlap_load_and_follow(bool load_ends_first);
  std::size_t count_queries() const { return queries_with("| count"); }
  std::size_t page_queries() const { return queries_with("__qor_k"); }
};

TEST_F(BigTrace, TheCutLaneIsCountedOnlyAfterTheTraceIsShown) {
  show_storm();
  // Shown, with the count still to come: the lane says what it does not know yet.
  ASSERT_TRUE(storm_lane()) << h.html();
  EXPECT_EQ(count_queries(), 0u);
  EXPECT_EQ(h.pending_jobs(), 1u);
  EXPECT_NE(storm_head().find("200 of ?"), std::string::npos);

  ASSERT_TRUE(h.run_job(0));
  EXPECT_EQ(count_queries(), 1u);  // one query, for the one cut lane
  for (const auto& r : server->requests()) {
    if (r.query.find("| count") == std::string::npos) continue;
    EXPECT_NE(r.query.find(storm().table), std::string::npos);
    EXPECT_EQ(r.query.find("AppRequests"), std::string::npos);
  }
  EXPECT_NE(storm_head().find("200 of 4,812"), std::string::npos) << storm_head();
  EXPECT_EQ(h.find_all(".lane-count").size(), 1u);  // no other lane was cut
  EXPECT_TRUE(h.exists("button.lane-load-all"));
}

TEST_F(BigTrace, AFailedCountSaysOfQuestionMarkWithTheErrorAsItsTitle) {
  show_storm();
  add_fault(sim::FaultKind::Forbidden, sim::Endpoint::Query, 1);
  ASSERT_TRUE(h.run_job(0));
  const auto count = h.get(".lane-count");
  EXPECT_EQ(count.text_content(), "200 of ?");
  ASSERT_TRUE(count.attr("title"));
  EXPECT_FALSE(count.attr("title")->empty());
  EXPECT_TRUE(h.exists("button.lane-load-all"));  // the rows can still be loaded
}

TEST_F(BigTrace, ATraceWithoutCutLanesAsksForNoCount) {
  mount();
  h.hold_jobs(true);
  follow(op_id());
  ASSERT_TRUE(h.run_job(0));
  EXPECT_GT(h.find_all(".block").size(), 0u);
  EXPECT_EQ(h.pending_jobs(), 0u);
  EXPECT_EQ(count_queries(), 0u);
  EXPECT_FALSE(h.exists(".lane-count"));
}

TEST_F(BigTrace, LoadAllFetchesTheTableInPagesAndReplacesTheLanesCards) {
  show_storm();
  ASSERT_TRUE(h.run_job(0));  // the count
  h.click("button.lane-load-all");
  // Running: its progress and Stop in the head, the other lanes as they were.
  EXPECT_NE(storm_head().find("0 of 4,812…"), std::string::npos) << storm_head();
  EXPECT_TRUE(h.exists("button.lane-stop"));
  EXPECT_FALSE(h.exists("button.lane-load-all"));
  ASSERT_EQ(h.pending_jobs(), 1u);
  ASSERT_TRUE(h.run_job(0));
  EXPECT_EQ(page_queries(), 3u);  // 2,000 + 2,000 + 812
  EXPECT_FALSE(h.exists("button.lane-stop"));
  EXPECT_FALSE(h.exists("button.lane-load-all"));  // nothing left to load
  EXPECT_NE(storm_head().find("4,812"), std::string::npos);
  EXPECT_EQ(storm_head().find(" of "), std::string::npos) << storm_head();
  // Bursts of 12 retries, a quarter second apart, fold into one card each.
  EXPECT_EQ(storm_cards(), 401u);
  EXPECT_FALSE(storm_blocks().empty());
  for (const auto& b : storm_blocks()) EXPECT_NE(b.attr("aria-label")->find("12 repeats"), std::string::npos);
  h.select("input.fold-check", "false");
  EXPECT_EQ(storm_cards(), 4'812u);
  EXPECT_FALSE(h.exists(".block-fold"));
}

TEST_F(BigTrace, OnlyTheCardsNearTheScrolledPartOfTheTrackAreDrawn) {
  show_storm();
  ASSERT_TRUE(h.run_job(0));
  h.click("button.lane-load-all");
  ASSERT_TRUE(h.run_job(0));
  h.select("input.fold-check", "false");
  ASSERT_EQ(storm_cards(), 4'812u);
  // The start of the track at an assumed width of 1,600 px, one screen beyond: 3,200 px of
  // cards 168 px apart.
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& b : storm_blocks()) out.push_back(*b.attr("aria-label"));
    return out;
  };
  const auto first = ids();
  EXPECT_GE(first.size(), 15u);
  EXPECT_LE(first.size(), 25u);

  // Scrolled far along: other cards, as few; a nonsense report changes nothing.
  const auto scroller = h.get(".trace-scroll");
  h.dispatch(scroller, ui::Event{.type = "scroll", .value = "400000 900", .key = "", .mods = 0});
  const auto along = ids();
  EXPECT_LE(along.size(), 20u);
  ASSERT_FALSE(along.empty());
  // All new but the keyboard's tab stop, which stays in the page wherever it is.
  const auto kept = std::count_if(along.begin(), along.end(), [&](const std::string& id) {
    return std::find(first.begin(), first.end(), id) != first.end();
  });
  EXPECT_EQ(kept, 1);
  EXPECT_GE(along.size(), 10u);
  for (const char* bad : {"", "x 900", "12", "1e999 900", "100 -5", "100 0"}) {
    h.dispatch(scroller, ui::Event{.type = "scroll", .value = bad, .key = "", .mods = 0});
    EXPECT_EQ(ids(), along) << bad;
  }
  // Back at the start: the first cards again.
  h.dispatch(scroller, ui::Event{.type = "scroll", .value = "0 1600", .key = "", .mods = 0});
  EXPECT_EQ(ids(), first);
}

TEST_F(BigTrace, WithATimeFieldTheRowsLoadOldestFirstWhenChosen) {
  mount();
  choose_order_key();
  // Setup: the ingestion time orders the steps.
  h.click(h.find_all("button.topbar-tab").at(0));
  std::vector<ui::DomNode> named;  // in the key's list, then in the time's
  for (const auto& option : h.find_all_below(".key-panel", "button.field-option")) {
    const std::string* title = option.attr("title");
    if (title && *title == "TimeGenerated") named.push_back(option);
  }
  ASSERT_GE(named.size(), 2u);
  h.click(named.at(1));
  h.click(h.find_all("button.topbar-tab").at(1));
  follow(storm().order_number);
  ASSERT_TRUE(storm_lane()) << main_text();
  const auto order = h.get("select.lane-order");
  EXPECT_FALSE(order.attr("disabled"));
  h.select("select.lane-order", "oldest");
  h.click("button.lane-load-all");
  EXPECT_EQ(page_queries(), 3u);
  for (const auto& r : server->requests()) {
    if (r.query.find("__qor_k") != std::string::npos) {
      EXPECT_NE(r.query.find("__qor_t asc"), std::string::npos) << r.query;
    }
  }
  EXPECT_NE(storm_head().find("4,812"), std::string::npos) << storm_head();
}

TEST_F(BigTrace, WithoutATimeFieldTheOrderCannotBeChosen) {
  show_storm();
  ASSERT_TRUE(h.run_job(0));
  EXPECT_TRUE(h.get("select.lane-order").attr("disabled"));
}

TEST_F(BigTrace, StopEndsTheLoadBetweenPagesAndKeepsTheLane) {
  show_storm();
  ASSERT_TRUE(h.run_job(0));
  h.click("button.lane-load-all");
  h.click("button.lane-stop");
  ASSERT_TRUE(h.run_job(0));

  EXPECT_EQ(page_queries(), 0u);
  EXPECT_NE(storm_head().find("stopped at 0 rows"), std::string::npos) << storm_head();
  EXPECT_NE(storm_head().find("200 of 4,812"), std::string::npos);
  EXPECT_TRUE(h.exists("button.lane-load-all"));  // it may be loaded again
}

TEST_F(BigTrace, AFailedPageShowsItsErrorAndKeepsTheCards) {
  show_storm();
  ASSERT_TRUE(h.run_job(0));
  const std::size_t cards = storm_cards();
  add_fault(sim::FaultKind::Forbidden, sim::Endpoint::Query, 1);
  h.click("button.lane-load-all");
  ASSERT_TRUE(h.run_job(0));
  EXPECT_NE(storm_head().find("load failed after 0 rows"), std::string::npos) << storm_head();
  EXPECT_EQ(storm_cards(), cards);
}

// A Load all running when the same value is followed anew, the two ending in either order.
void BigTrace::overlap_load_and_follow(bool load_ends_first) {
  show_storm();
  ASSERT_TRUE(h.run_job(0));
  h.click("button.lane-load-all");  // job 0
  follow(storm().order_number);     // job 1: the same value, followed anew
  ASSERT_EQ(h.pending_jobs(), 2u);
  ASSERT_TRUE(h.run_job(load_ends_first ? 0 : 1));
  ASSERT_TRUE(h.run_job(0));
  h.run_jobs();  // the new trace's count
  // The new trace as fetched, with its count, and nothing of the old load.
  EXPECT_EQ(storm_blocks().size(), 17u);
  EXPECT_NE(storm_head().find("200 of 4,812"), std::string::npos) << storm_head();
  EXPECT_FALSE(h.exists("button.lane-stop"));
  EXPECT_TRUE(h.exists("button.lane-load-all"));
}

TEST_F(BigTrace, ANewFollowDropsALoadAllThatEndsFirst) { overlap_load_and_follow(true); }
TEST_F(BigTrace, ANewFollowDropsALoadAllThatEndsLast) { overlap_load_and_follow(false); }

TEST_F(BigTrace, AFoldedCardOpensOnAClickOrEnterAndTheKeysReachIt) {
  show_storm();
  ASSERT_TRUE(h.run_job(0));
  // The first 200 rows: 16 bursts of 12 and 8 rows of the 17th.
  EXPECT_EQ(storm_cards(), 17u);
  const auto folded = h.find_all(".block-fold");
  ASSERT_EQ(folded.size(), 17u);
  EXPECT_TRUE(folded.front().text_content().starts_with("×12 · ")) << folded.front().text_content();

  // The keys step onto folded cards as onto any other: End reaches the last card in time, the
  // storm's last group; Enter opens it instead of selecting it.
  h.press_key(blocks_with("tabindex", "0").at(0), "End");
  const auto focused = blocks_with("data-focus");
  ASSERT_EQ(focused.size(), 1u);
  const bool last_is_storm = focused.front().attr("aria-label")->find("repeats") != std::string::npos;
  h.press_key(focused.front(), "Enter");
  EXPECT_FALSE(h.exists(".doc-panel"));
  EXPECT_EQ(storm_cards(), last_is_storm ? 17u + 7u : 17u);

  // A click opens the first group: its 12 cards each alone.
  h.click(storm_blocks().front());
  EXPECT_EQ(storm_cards(), (last_is_storm ? 17u + 7u : 17u) + 11u);
  EXPECT_FALSE(h.exists(".doc-panel"));
  h.click(storm_blocks().front());  // now a single card: selected as any other
  EXPECT_TRUE(h.exists(".doc-panel"));
}

TEST_F(BigTrace, TheDensityStripScrollsTheTrackToItsBucket) {
  show_storm();
  ASSERT_TRUE(h.run_job(0));
  const auto bars = h.find_all(".density-bar");
  ASSERT_GE(bars.size(), 2u);
  h.click(bars.back());
  const auto focused = blocks_with("data-focus");
  ASSERT_EQ(focused.size(), 1u);
  h.click(bars.front());
  const auto first = blocks_with("data-focus");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(*first.front().attr("aria-label"), *focused.front().attr("aria-label"));
}

}  // namespace
}  // namespace qor::screens
