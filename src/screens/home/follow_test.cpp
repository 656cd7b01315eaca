#include "screens/home/follow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "cli/cli.hpp"
#include "cli/json_forms.hpp"
#include "screens/home/doc_values.hpp"
#include "screens/home/home_test_fixture.hpp"
#include "services/trace/find.hpp"
#include "services/cache/cache.hpp"
#include "services/discover/insights.hpp"
#include "services/history/history.hpp"
#include "support/files.hpp"
#include "support/json.hpp"

namespace qor::screens {
namespace {

using namespace std::chrono_literals;
using loganalytics::TimeRange;
using testing::HomeFixture;

const char* const kFollowing = "Following the value across tables...";

class HomeFollow : public HomeFixture {
 protected:
  std::vector<history::Entry> recorded() const {
    auto store = history::read();
    return store.workspaces[workspace.customer_id];
  }
  void tab(std::size_t i) { h.click(h.find_all("button.topbar-tab").at(i)); }
  // Expands exception groups until one offers an operation id to trace; clicks it.
  std::string trace_an_operation_of_the_issues() {
    const auto heads = h.find_all(".exc-head");
    for (std::size_t i = 0; i < heads.size(); ++i) {
      h.click(h.find_all(".exc-head").at(i));
      auto chips = h.find_all("button.value-chip");
      if (chips.empty()) continue;
      const std::string title = *chips.front().attr("title");  // "Follow {id} in the Trace view"
      h.click(chips.front());
      return title.substr(7, title.size() - 7 - 18);
    }
    ADD_FAILURE() << "no exception group names an operation id";
    return {};
  }
};

TEST_F(HomeFollow, AFollowIsRecordedShownAsRecentAndDrawnAsLanes) {
  mount();
  h.hold_jobs(true);
  h.type("input", "  " + op_id() + " ");
  h.press_enter("input");
  // Recorded at once, trimmed where the user typed it, under the key's label.
  ASSERT_FALSE(recorded().empty());
  EXPECT_EQ(recorded().front(), (history::Entry{.value = op_id(), .key = "OperationId"}));
  EXPECT_EQ(h.find_all(".recent-chip").size(), 1u);
  EXPECT_TRUE(h.find_text(kFollowing));
  EXPECT_TRUE(h.find_text("Following..."));

  h.run_jobs();
  EXPECT_FALSE(h.find_text(kFollowing));
  EXPECT_TRUE(h.exists(".trace-panel"));
  EXPECT_GT(h.find_all(".block").size(), 0u);

  h.hold_jobs(false);
  h.click_text("clear");
  EXPECT_TRUE(recorded().empty());
  EXPECT_FALSE(h.exists(".recent-row"));
}

TEST_F(HomeFollow, NothingIsFollowedWithoutTheChosenKey) {
  // Cached tables without any key, and a background scan that fails: no key ever.
  cache::save(workspace.customer_id, TimeRange::LastDay, {schema::TableSchema{.table = "AppExceptions", .fields = {}, .sampled_rows = 0, .rows_in_range = 0}});
  server->add_fault(sim::Fault{.kind = sim::FaultKind::ServerError, .workspace = {}, .table = {},
                               .endpoint = sim::Endpoint::Metadata, .delay = {}, .retry_after = {}, .count = 1});
  mount();
  tab(2);
  trace_an_operation_of_the_issues();
  // On the Trace tab, with nothing running, recorded or shown.
  EXPECT_TRUE(h.get("button.topbar-tab.active").attr("title")->starts_with("Trace"));
  EXPECT_FALSE(h.find_text(kFollowing));
  EXPECT_TRUE(recorded().empty());
  EXPECT_TRUE(h.find_text("No correlation key chosen yet — pick one in Setup ⚙ first."));
}

TEST_F(HomeFollow, OfTwoOverlappingFollowsOnlyTheNewerShowsItsTraceInEitherOrder) {
  for (const bool newer_first : {true, false}) {
    history::record(workspace.customer_id, history::Entry{.value = "no-such-operation", .key = "OperationId"});
    std::filesystem::remove_all(config / "qor-analytics" / "scans");  // no cached tables
    h.hold_jobs(true);
    mount();  // a new visit each round
    h.run_jobs();  // the scan; the automatic follow of the recent value is queued (job 0)
    ASSERT_EQ(h.pending_jobs(), 1u);
    tab(2);        // the Issues load (job 1)
    ASSERT_TRUE(h.run_job(1));  // groups; their Key Vault check is queued (job 1)
    const std::string id = trace_an_operation_of_the_issues();  // the second follow (job 2)
    ASSERT_EQ(h.pending_jobs(), 3u);
    EXPECT_EQ(recorded().front().value, id);
    EXPECT_TRUE(h.find_text(kFollowing));

    if (newer_first) {
      ASSERT_TRUE(h.run_job(2));
      EXPECT_FALSE(h.find_text(kFollowing));
      const auto cards = h.find_all(".block").size();
      EXPECT_GT(cards, 0u);
      ASSERT_TRUE(h.run_job(0));  // the older run finds nothing; it is dropped
      EXPECT_EQ(h.find_all(".block").size(), cards);
    } else {
      ASSERT_TRUE(h.run_job(0));
      EXPECT_TRUE(h.find_text(kFollowing));  // busy until the newest run ends
      EXPECT_FALSE(h.exists(".trace-panel"));
      ASSERT_TRUE(h.run_job(1));
      EXPECT_FALSE(h.find_text(kFollowing));
      EXPECT_GT(h.find_all(".block").size(), 0u);
    }
    h.run_jobs();
  }
}

TEST_F(HomeFollow, TheNewestRecentValueIsFollowedUnderTheChosenKeyWhateverKeyItWasRecordedUnder) {
  // Recorded under another key (an older ranking, or a key the user chose then): recording the
  // follow replaces the recent list the value was read from.
  history::record(workspace.customer_id, history::Entry{.value = "older", .key = "OperationId"});
  history::record(workspace.customer_id, history::Entry{.value = op_id(), .key = "SomeOtherKey"});
  mount();
  EXPECT_GT(h.find_all(".block").size(), 0u);
  ASSERT_EQ(recorded().size(), 2u);
  EXPECT_EQ(recorded().front(), (history::Entry{.value = op_id(), .key = "OperationId"}));
  EXPECT_EQ(h.runtime().failures(), 0);
}

TEST_F(HomeFollow, TheCopyButtonSurvivesWhatRunsWhileTheClipboardIsStored) {
  // What a nested main loop could run while the copy waits: the panel closed, another tab,
  // another card, the window gone.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"the panel is closed", [this] { h.click(h.find_all_below("aside.doc-panel", "button.btn").at(0)); }},
      {"another tab is picked", [this] { tab(0); }},
      {"another card is picked", [this] { h.click(h.find_all(".block").at(1)); }},
      {"the window closes", [this] { h.unmount(); }},
  };
  history::record(workspace.customer_id, history::Entry{.value = op_id(), .key = "OperationId"});
  for (const auto& [name, during] : cases) {
    SCOPED_TRACE(name);
    mount();
    ASSERT_GT(h.find_all(".block").size(), 1u);
    h.click(h.find_all(".block").at(0));
    ASSERT_TRUE(h.exists("button.doc-copy"));
    h.during_copy = during;
    const int failures = h.runtime().failures();
    h.click("button.doc-copy");
    EXPECT_EQ(h.runtime().failures(), failures);
    h.advance(2s);
    EXPECT_FALSE(h.copied.empty());
    h.copied.clear();
  }
}

TEST_F(HomeFollow, TheDocumentPanelShowsTheSelectedCardOnTheTraceTabOnly) {
  history::record(workspace.customer_id, history::Entry{.value = op_id(), .key = "OperationId"});
  mount();
  ASSERT_GT(h.find_all(".block").size(), 0u);
  EXPECT_FALSE(h.exists("aside.doc-panel"));

  h.click(h.find_all(".block").at(0));
  EXPECT_TRUE(h.find_all(".block").at(0).has_class("selected"));
  ASSERT_TRUE(h.exists("aside.doc-panel"));
  EXPECT_FALSE(h.text(".doc-source").empty());
  tab(0);
  EXPECT_FALSE(h.exists("aside.doc-panel"));
  tab(1);
  EXPECT_TRUE(h.exists("aside.doc-panel"));

  // A second click on the card, or the close button, closes it.
  h.click(h.find_all(".block").at(0));
  EXPECT_FALSE(h.exists("aside.doc-panel"));
  h.click(h.find_all(".block").at(0));
  h.click_text("✕");
  EXPECT_FALSE(h.exists("aside.doc-panel"));

  // A new follow clears the selection.
  h.click(h.find_all(".block").at(0));
  h.type("input", op_id(4));
  h.press_enter("input");
  EXPECT_FALSE(h.exists("aside.doc-panel"));
  EXPECT_FALSE(h.exists(".block.selected"));
}

// The Home screen's cells, held by a bare component as the Home screen holds them, so a test
// can start a run and read the trace it stores.
struct FollowHostProps {
  HomeState* state;
  az::Workspace workspace;
  Settings settings;
  bool operator==(const FollowHostProps&) const = default;
};

ui::Element FollowHost(ui::Scope& s, const FollowHostProps& p) {
  *p.state = make_home_state(s, p.workspace, p.settings);
  return ui::div();
}

TEST_F(HomeFollow, TheWindowsTraceOfAnOrderIsWhatTheCommandLinePrints) {
  const std::string& id = workspace.customer_id;
  const cli::Environment env{.settings = settings, .config_dir = support::config_dir()};
  auto qor = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--workspace", id, "--range", "P7D", "--json"});
    std::ostringstream out, err;
    const int status = cli::run(args, env, cli::Io{.out = out, .err = err});
    EXPECT_EQ(status, cli::kOk) << err.str();
    return out.str();
  };
  // One scan for both sides: the command line takes and caches it; the window reads the cache
  // as the Home screen does at mount, and the command line's trace reads it too.
  qor({"scan"});
  const auto cached = cache::load(id, TimeRange::LastWeek);
  ASSERT_TRUE(cached);
  const discover::Insights insights = discover::analyze(cached->schemas);

  // The order number's key, which goes by other names in some tables; a shipped order, which
  // passes through most of them. Time and label are choices of the user's: the ingestion time,
  // which every table has, and the second label candidate.
  const auto key = std::find_if(insights.keys.begin(), insights.keys.end(), [](const auto& k) {
    return std::any_of(k.bindings.begin(), k.bindings.end(),
                       [](const auto& b) { return b.field == "Properties.orderNumber"; });
  });
  ASSERT_NE(key, insights.keys.end());
  ASSERT_TRUE(key->aliased);
  std::string value;
  for (const auto& o : shop().facts.orders)
    if (o.shipped) value = o.order_number;
  ASSERT_FALSE(value.empty());
  const std::string time = "timegenerated";
  ASSERT_TRUE(std::any_of(insights.times.begin(), insights.times.end(),
                          [&](const auto& r) { return r.key == time; }));
  ASSERT_GE(insights.labels.size(), 2u);
  const std::string label = insights.labels[1].key;

  // The window's follow, with the user's choices in its cells.
  HomeState st;
  h.mount(ui::component(FollowHost, FollowHostProps{.state = &st, .workspace = workspace, .settings = settings},
                        "FollowHost"));
  st.scan.insights.set(SharedInsights(insights));
  st.scan.key_field.set(key->id);
  st.scan.time_field.set(time);
  st.scan.label_field.set(label);
  st.scan.range.set(TimeRange::LastWeek);
  h.settle();
  follow_of(st).run(value);
  h.settle();
  ASSERT_FALSE(st.trace.following.peek());
  ASSERT_TRUE(st.trace.trace.peek());
  const trace::Trace& window = **st.trace.trace.peek();

  // Not a trivial trace: exact, timed, with cards in several tables under several field names.
  EXPECT_FALSE(window.partial);
  EXPECT_TRUE(window.span);
  std::set<std::string> reached, fields;
  for (const auto& lane : window.lanes) {
    if (lane.status != trace::LaneStatus::Reached) continue;
    reached.insert(lane.name);
    fields.insert(lane.detail.value_or(""));
  }
  EXPECT_GE(reached.size(), 5u);
  EXPECT_GE(fields.size(), 2u);
  EXPECT_TRUE(std::any_of(window.lanes.begin(), window.lanes.end(),
                          [](const auto& l) { return l.status == trace::LaneStatus::OffPath; }));

  // The command line for the same key, value, range and choices prints that trace, member for
  // member, through its own JSON writer.
  const std::size_t scanned = scans();
  const auto printed = support::parse_strict_ordered(
      qor({"trace", value, "--key", key->id, "--time", time, "--label", label}));
  ASSERT_TRUE(printed) << printed.error();
  EXPECT_EQ(scans(), scanned);  // it followed over the cached scan, as the window did
  EXPECT_EQ(support::dump_pretty((*printed)["trace"]), support::dump_pretty(cli::to_json(window)));
}

TEST_F(HomeFollow, SuggestionsAreSearched350MillisecondsAfterTheLastKeystroke) {
  mount();
  ASSERT_TRUE(h.find_text("Follow one value of OperationId"));
  const std::string id = op_id();
  const std::size_t before = count_requests("/query");

  h.type("input", id.substr(0, 6));
  h.advance(200ms);
  h.type("input", id.substr(0, 8));
  EXPECT_TRUE(h.find_text("searching…"));
  h.advance(349ms);
  EXPECT_TRUE(h.find_text("searching…"));  // the first search was superseded by the second
  EXPECT_EQ(count_requests("/query"), before);
  h.advance(1ms);
  EXPECT_GT(count_requests("/query"), before);
  EXPECT_FALSE(h.find_text("searching…"));
  EXPECT_TRUE(h.find_text(id));
}

TEST_F(HomeFollow, SuggestionsNeedMoreThanThreeBytesOfTrimmedText) {
  mount();
  const std::string id = op_id();
  struct Case {
    std::string typed;
    bool searches;
  };
  const Case kCases[] = {
      {"abc", false},
      {"  abc \t", false},
      {"éé", true},              // four bytes, two characters
      {id.substr(0, 8) + " ", true},  // trailing space: still found
  };
  for (const auto& c : kCases) {
    h.type("input", c.typed);
    EXPECT_EQ(h.find_text("searching…").has_value(), c.searches) << c.typed;
    h.advance(400ms);
    EXPECT_FALSE(h.find_text("searching…")) << c.typed;
  }
  EXPECT_TRUE(h.find_text(id));  // the last case found the id

  // Cut back to three bytes: the list goes at once.
  h.type("input", "abc");
  EXPECT_FALSE(h.exists(".suggest-list"));
}

TEST_F(HomeFollow, SuggestionsLeaveWithTheValueBox) {
  mount();
  h.type("input", op_id().substr(0, 8));
  h.advance(400ms);
  ASSERT_TRUE(h.exists(".suggest-row"));
  h.click(h.find_all("button.topbar-tab").at(0));
  h.click(h.find_all("button.topbar-tab").at(1));
  EXPECT_FALSE(h.exists(".suggest-list"));
  EXPECT_EQ(*h.get("input").prop("value"), "");

  // A search still waiting when the box goes never shows up under the new box.
  h.type("input", op_id().substr(0, 8));
  h.click(h.find_all("button.topbar-tab").at(0));
  h.advance(400ms);
  h.click(h.find_all("button.topbar-tab").at(1));
  EXPECT_FALSE(h.exists(".suggest-list"));
}

TEST_F(HomeFollow, TheNewestRecentValueIsFollowedOncePerVisit) {
  history::record(workspace.customer_id, history::Entry{.value = op_id(), .key = "OperationId"});
  mount();
  EXPECT_GT(trace_queries(), 0u);
  EXPECT_TRUE(h.exists(".trace-panel"));
  const std::size_t followed = trace_queries();

  h.click_text("↻ Rescan");
  h.select("select.range-picker", "P7D");
  EXPECT_EQ(trace_queries(), followed);

  // A new visit follows again.
  h.mount(home());
  EXPECT_GT(trace_queries(), followed);
}

TEST_F(HomeFollow, NoRecentValueMeansNothingIsFollowedLater) {
  mount();
  EXPECT_EQ(trace_queries(), 0u);
  EXPECT_TRUE(h.find_text("Follow one value of OperationId"));
  // A value recorded after the decision is not followed by a later scan.
  history::record(workspace.customer_id, history::Entry{.value = op_id(), .key = "OperationId"});
  h.click_text("↻ Rescan");
  EXPECT_EQ(trace_queries(), 0u);
}

TEST_F(HomeFollow, TheFindOpensByKeyOverATraceAndOutlivesReLaningAndANewTrace) {
  mount();
  const auto shell = [&] { return h.get(".app-shell"); };
  h.press_key(shell(), "f", ui::Event::kCtrl);
  EXPECT_FALSE(h.exists(".find-box"));  // no trace yet: nothing to find in
  h.type("input", op_id());
  h.press_enter("input");
  ASSERT_TRUE(h.exists(".trace-panel"));
  h.press_key(shell(), "/", ui::Event::kInField);  // typing a slash in a field is typing
  EXPECT_FALSE(h.exists(".find-box"));
  h.press_key(shell(), "/");
  ASSERT_TRUE(h.exists(".find-box"));
  const std::string focus = *h.get(".find-input").attr("data-focus");
  h.press_key(shell(), "f", ui::Event::kCtrl);  // again: the box takes the focus again
  EXPECT_NE(*h.get(".find-input").attr("data-focus"), focus);

  h.type(".find-input", "table:AppRequests");
  const std::size_t cards = h.find_all(".block").size();
  const std::size_t lit = cards - h.find_all(".block.dim").size();
  ASSERT_GT(lit, 0u);
  ASSERT_LT(lit, cards);
  EXPECT_EQ(h.text(".find-count"), std::to_string(lit) + (lit == 1 ? " match" : " matches"));
  // Re-laned: the same cards, the same find.
  const auto rows = h.find_all("select").back();  // the trace's "rows:" choice
  ASSERT_GE(rows.children.size(), 2u);
  h.dispatch(rows, ui::Event{"change", *rows.children.at(1).attr("value"), "", 0});
  ASSERT_EQ(*h.find_all("select").back().prop("value"), *rows.children.at(1).attr("value"));
  EXPECT_EQ(*h.get(".find-input").prop("value"), "table:AppRequests");
  EXPECT_EQ(h.find_all(".block").size() - h.find_all(".block.dim").size(), lit);
  // A new trace: the find follows it.
  h.type("input", op_id(3));
  h.press_enter("input");
  EXPECT_TRUE(h.exists(".find-box"));
  EXPECT_EQ(*h.get(".find-input").prop("value"), "table:AppRequests");
  h.press_key(".find-input", "Escape");
  EXPECT_FALSE(h.exists(".find-box"));
  EXPECT_FALSE(h.exists(".block.dim"));
}

TEST_F(HomeFollow, AValueOfTheOpenCardIsFollowedUnderTheKeyThatBindsItOrFoundInTheTrace) {
  mount();
  h.type("input", op_id());
  h.press_enter("input");
  ASSERT_TRUE(h.exists(".trace-panel"));
  // A request of the order: its row carries the order number under a field another key binds.
  std::optional<ui::DomNode> request;
  for (const auto& b : h.find_all(".block"))
    if (b.attr("aria-label") && b.attr("aria-label")->starts_with("AppRequests")) request = b;
  ASSERT_TRUE(request);
  h.click(*request);
  ASSERT_TRUE(h.exists(".doc-values"));
  auto value_of = [&](std::string_view field) -> std::optional<ui::DomNode> {
    for (const auto& row : h.find_all(".doc-value"))
      if (row.children.at(0).text_content() == field) return row.children.at(1);
    return std::nullopt;
  };
  // The shop's requests carry it as Properties.OrderId.
  const std::string field = "Properties.OrderId";
  const auto order = value_of(field);
  ASSERT_TRUE(order) << h.get(".doc-values").html();
  const std::string number = *order->attr("title");

  // Find in trace: the term goes into the find box, which opens.
  h.click(*order);
  ASSERT_TRUE(h.find_text("Find in trace"));
  h.click_text("Find in trace");
  ASSERT_TRUE(h.exists(".find-box"));
  EXPECT_EQ(*h.get(".find-input").prop("value"), field + "=" + number);
  const std::size_t lit = h.find_all(".block").size() - h.find_all(".block.dim").size();
  EXPECT_GE(lit, 1u);
  EXPECT_TRUE(h.text(".find-count").ends_with(" of " + std::to_string(lit))) << h.text(".find-count");
  EXPECT_FALSE(h.exists(".value-menu"));

  // Follow this value: the order number's key is chosen and the number followed.
  const std::size_t before = trace_queries();
  h.click(*value_of(field));
  h.click_text("Follow this value");
  EXPECT_GT(trace_queries(), before);
  EXPECT_EQ(recorded().front().value, number);
  EXPECT_NE(recorded().front().key, "OperationId");
  EXPECT_FALSE(h.find_text("Follow one value of OperationId"));
  EXPECT_TRUE(h.exists(".trace-panel"));
}

TEST(FindTerm, AValueIsQuotedWhereTheFindLanguageNeedsIt) {
  EXPECT_EQ(find_term("a.b", "ORD-1"), "a.b=ORD-1");
  EXPECT_EQ(find_term("path", "GET /orders"), "path=\"GET /orders\"");
  EXPECT_EQ(find_term("k", "x=y"), "k=\"x=y\"");
  EXPECT_EQ(find_term("k", ""), "k=\"\"");
  EXPECT_EQ(find_term("k", "say \"hi\""), "k=\"say hi\"");
  for (const auto& [field, value] : std::vector<std::pair<std::string, std::string>>{
           {"a.b", "ORD-1"}, {"path", "GET /orders"}, {"k", "x=y"}, {"t", "08:00"}}) {
    const auto q = trace::parse_find(find_term(field, value));
    ASSERT_TRUE(q.ok()) << q.hint;
    ASSERT_EQ(q.terms.size(), 1u);
    EXPECT_EQ(q.terms[0].kind, trace::FindKind::Equals);
  }
}

TEST(ScalarValues, DottedPathsThroughObjectsNotArraysAtMostTheLimit) {
  const auto row = support::Json::parse(R"({"b":1,"a":{"y":true,"x":"s"},"c":[1,2],"d":null,"e":""})");
  EXPECT_EQ(scalar_values(row, 10),
            (std::vector<std::pair<std::string, std::string>>{{"a.x", "s"}, {"a.y", "true"}, {"b", "1"}}));
  EXPECT_EQ(scalar_values(row, 2).size(), 2u);
}

}  // namespace
}  // namespace qor::screens
