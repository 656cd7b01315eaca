#include "screens/home/home.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "screens/home/home_test_fixture.hpp"
#include "services/cache/cache.hpp"
#include "services/history/history.hpp"
#include "support/files.hpp"
#include "support/settings.hpp"

namespace qor::screens {
namespace {

using namespace std::chrono_literals;
using testing::HomeFixture;

class HomeFrame : public HomeFixture {
 protected:
  std::vector<std::string> attrs_of(std::string_view selector, std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& n : h.find_all(selector)) out.push_back(n.attr(name) ? *n.attr(name) : "(none)");
    return out;
  }
};

TEST_F(HomeFrame, TheTopBarFollowsTheTabRangeAndTheme) {
  mount();
  EXPECT_EQ(h.text(".account-tag"), "shop-logs  (rg-shop-prod)");
  EXPECT_EQ(h.find_all_below(".topbar", "h1").at(0).text_content(), "qor-analytics");

  const auto options = h.find_all_below("select.range-picker", "option");
  ASSERT_EQ(options.size(), 6u);
  const std::pair<const char*, const char*> kOptions[] = {
      {"PT1H", "Last hour"},     {"PT2H", "Last 2 hours"}, {"PT4H", "Last 4 hours"},
      {"P1D", "Last 24 hours"},  {"P7D", "Last 7 days"},   {"P30D", "Last 30 days"}};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(*options[i].attr("value"), kOptions[i].first);
    EXPECT_EQ(options[i].text_content(), kOptions[i].second);
    EXPECT_EQ(options[i].attr("selected") != nullptr, i == 3);
  }
  EXPECT_EQ(*h.get("select.range-picker").attr("title"), "How far back to read");

  // The tab buttons: exactly the current one is active. Opens on Trace.
  auto classes = [&] {
    std::vector<std::string> out;
    for (const auto& b : h.find_all("button.topbar-tab")) out.push_back(*b.attr("class"));
    return out;
  };
  EXPECT_EQ(classes(), (std::vector<std::string>{"topbar-tab", "topbar-tab active", "topbar-tab"}));
  const std::size_t queries = count_requests("/query");
  const std::vector<std::string> kActive[] = {
      {"topbar-tab active", "topbar-tab", "topbar-tab"},
      {"topbar-tab", "topbar-tab", "topbar-tab active"},
      {"topbar-tab", "topbar-tab active", "topbar-tab"},
  };
  const std::size_t kClick[] = {0, 2, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    h.click(h.find_all("button.topbar-tab").at(kClick[i]));
    EXPECT_EQ(classes(), kActive[i]);
  }
  h.click(h.find_all("button.topbar-tab").at(2));  // loaded once, not again
  EXPECT_EQ(count_requests("/query"), queries + 1);

  // The theme button shows the way to the other theme.
  EXPECT_EQ(h.text("button.btn-theme"), "☀️");
  EXPECT_EQ(*h.get("button.btn-theme").attr("title"), "Switch to light mode");
  h.click("button.btn-theme");
  EXPECT_TRUE(light.peek());
  EXPECT_EQ(h.text("button.btn-theme"), "🌙");
  EXPECT_EQ(*h.get("button.btn-theme").attr("title"), "Switch to dark mode");

  h.click_text("‹ Back");
  EXPECT_EQ(backs, 1);
}

// Every time of the trace follows the zone chosen in the top bar, and the next run starts in it.
TEST_F(HomeFrame, TheTimeZoneChoiceShowsEveryTimeInItAndIsRemembered) {
  history::record(workspace.customer_id, history::Entry{.value = op_id(), .key = "OperationId"});
  mount();
  const auto picker = h.get("select.zone-picker");
  EXPECT_EQ(*picker.attr("aria-label"), "Time zone");
  EXPECT_EQ(*picker.prop("value"), "utc");
  const auto options = h.find_all_below("select.zone-picker", "option");
  ASSERT_GT(options.size(), 300u);
  EXPECT_EQ(options[0].text_content(), "UTC");
  EXPECT_TRUE(options[1].text_content().starts_with("Local ("));
  EXPECT_TRUE(std::any_of(options.begin(), options.end(), [](const auto& o) { return *o.attr("value") == "Europe/Berlin"; }));

  // The followed trace: every card timed (the ingestion time stands in), every time in UTC.
  const auto cards = h.find_all(".block");
  ASSERT_GT(cards.size(), 0u);
  EXPECT_EQ(h.find_all(".block-time").size(), cards.size());
  auto all_end_with = [&](std::string_view selector, std::string_view zone) {
    const auto found = texts(selector);
    return !found.empty() && std::all_of(found.begin(), found.end(), [&](const std::string& t) { return t.ends_with(zone); });
  };
  EXPECT_TRUE(all_end_with(".block-time", " UTC"));
  EXPECT_TRUE(h.text(".tick").ends_with(" UTC"));

  // New York, on the 1st of December: five hours behind.
  h.select("select.zone-picker", "America/New_York");
  EXPECT_EQ(*h.get("select.zone-picker").prop("value"), "America/New_York");
  EXPECT_TRUE(all_end_with(".block-time", " -05:00"));
  EXPECT_TRUE(all_end_with(".lane-first", " -05:00"));
  EXPECT_TRUE(h.text(".tick").ends_with(" -05:00"));
  EXPECT_TRUE(h.text(".trace-first").ends_with(" -05:00"));
  h.click(h.find_all(".block").at(0));
  EXPECT_NE(h.text("p.doc-time").find(" -05:00"), std::string::npos) << h.text("p.doc-time");
  EXPECT_EQ(read_user_setting(support::config_dir(), kTimeZoneSetting), "America/New_York");

  // The next run starts in the remembered zone.
  ui::testing::Harness next;
  next.unix_start = h.unix_start;
  next.mount(home());
  EXPECT_EQ(*next.get("select.zone-picker").prop("value"), "America/New_York");
  const auto times = next.find_all(".block-time");
  ASSERT_FALSE(times.empty());
  EXPECT_TRUE(times.front().text_content().ends_with(" -05:00"));

  // The machine's zone is remembered as such, whatever it is.
  h.select("select.zone-picker", "local");
  EXPECT_EQ(read_user_setting(support::config_dir(), kTimeZoneSetting), "local");
  h.select("select.zone-picker", "utc");
  EXPECT_EQ(read_user_setting(support::config_dir(), kTimeZoneSetting), "utc");
  EXPECT_TRUE(all_end_with(".block-time", " UTC"));
}

TEST_F(HomeFrame, TheSampledAgeStaysTrueWhileTheScreenIsOpen) {
  mount();
  EXPECT_EQ(indicator(), "sampled just now");
  h.advance(59s);
  EXPECT_EQ(indicator(), "sampled just now");
  h.advance(1s);
  EXPECT_EQ(indicator(), "sampled 1m ago");
  h.advance(59min);
  EXPECT_EQ(indicator(), "sampled 1h ago");
}

TEST_F(HomeFrame, AWorkspaceWithoutTablesEndsReadyWithNothingToTrace) {
  sim::Server empty(sim::Workspace{.id = workspace.customer_id, .name = "empty", .tables = {}, .faults = {}});
  ASSERT_TRUE(empty.start(0));
  settings.query_api_base = empty.query_api_base();
  mount();
  EXPECT_TRUE(h.find_text("No correlation key chosen yet — pick one in Setup ⚙ first."));
  EXPECT_FALSE(h.exists(".follow-panel"));
  h.click(h.find_all("button.topbar-tab").at(0));
  EXPECT_TRUE(h.find_text("No tables found in this workspace."));
  EXPECT_EQ(indicator(), "sampled just now");
  EXPECT_FALSE(cache::load(workspace.customer_id, loganalytics::TimeRange::LastDay));  // nothing to keep
}

}  // namespace
}  // namespace qor::screens

namespace qor::screens {
namespace {

class HomeFlow : public HomeFixture {};

// The whole job of the screen: the tables, a key chosen, an order followed through its lanes
// with a failure in red, its row opened and copied, then an exception's operation traced.
TEST_F(HomeFlow, FromTheTablesToARedCardAndFromAnExceptionToItsTrace) {
  const auto& orders = shop().facts.orders;
  const auto failed = std::find_if(orders.rbegin(), orders.rend(), [](const auto& o) { return o.payment_failed; });
  ASSERT_NE(failed, orders.rend());
  history::save_rules(workspace.customer_id, {trace::ErrorRule{.field = "resultcode", .display = "", .value = "500"},
                                              trace::ErrorRule{.field = "resultcode", .display = "", .value = "402"}});
  mount();

  // Setup: every table, and the order number chosen as the key.
  h.click(h.find_all("button.topbar-tab").at(0));
  EXPECT_EQ(h.find_all(".container-name").size(), shop().workspace.tables.size());
  auto key_option = [&](std::initializer_list<std::string_view> labels) -> std::optional<ui::DomNode> {
    for (const auto& option : h.find_all_below(".key-panel", "button.field-option")) {
      const std::string* title = option.attr("title");
      if (title && std::find(labels.begin(), labels.end(), *title) != labels.end()) return option;
    }
    return std::nullopt;
  };
  const auto order_key = key_option({"Properties.OrderId", "Properties.orderNumber"});
  ASSERT_TRUE(order_key) << h.html();
  const std::string key_label = *order_key->attr("title");
  h.click(*order_key);

  // Trace: follow the order; its lanes show, the failed request in red.
  h.click(h.find_all("button.topbar-tab").at(1));
  EXPECT_TRUE(h.find_text("Follow one value of " + key_label));
  h.type("input", failed->order_number);
  h.press_enter("input");
  const auto lanes = texts(".lane-name");
  EXPECT_NE(std::find(lanes.begin(), lanes.end(), "AppRequests"), lanes.end());
  const auto red = h.find_all(".block.errored");
  ASSERT_FALSE(red.empty());

  // The red card's row in the document panel, copied whole.
  h.click(red.front());
  ASSERT_TRUE(h.exists("aside.doc-panel"));
  const std::string document = h.text(".doc-json");
  EXPECT_NE(document.find(failed->order_number), std::string::npos);
  h.click(h.find_all_below("aside.doc-panel", ".doc-copy").at(0));
  ASSERT_EQ(h.copied.size(), 1u);
  EXPECT_EQ(h.copied.front(), document);

  // Issues: back on the operation id as the key, expand a group and trace one of its
  // operations on the Trace tab.
  h.click(h.find_all("button.topbar-tab").at(0));
  const auto operation_key = key_option({"OperationId"});
  ASSERT_TRUE(operation_key);
  h.click(*operation_key);
  h.click(h.find_all("button.topbar-tab").at(2));
  ASSERT_FALSE(h.find_all(".exc-head").empty());
  std::string id;
  for (std::size_t i = 0; i < h.find_all(".exc-head").size() && id.empty(); ++i) {
    h.click(h.find_all(".exc-head").at(i));
    const auto chips = h.find_all("button.value-chip");
    if (chips.empty()) continue;
    const std::string title = *chips.front().attr("title");
    id = title.substr(7, title.size() - 7 - 18);  // "Follow {id} in the Trace view"
    h.click(chips.front());
  }
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(h.get("button.topbar-tab.active").attr("title")->starts_with("Trace"));
  EXPECT_FALSE(h.exists("aside.doc-panel"));  // a new trace, nothing selected
  EXPECT_GT(h.find_all(".block").size(), 0u);
  EXPECT_EQ(history::read().workspaces[workspace.customer_id].front().value, id);
  EXPECT_EQ(h.runtime().failures(), 0);
}

}  // namespace
}  // namespace qor::screens

namespace qor::screens {
namespace {

// Typing into the value box with a trace on screen touches the box only: the trace view is
// not rendered again, so each keystroke's patch stays small.
TEST_F(HomeFrame, TypingWithATraceOnScreenSendsOnlyTheValueBoxChange) {
  history::record(workspace.customer_id, history::Entry{.value = op_id(), .key = "OperationId"});
  mount();
  ASSERT_GT(h.find_all(".block").size(), 0u);
  for (const std::string typed : {"a", "ab12", "ab123"}) {  // no search, a search starts, a newer one
    const std::size_t before = h.patches.size();
    const auto start = std::chrono::steady_clock::now();
    h.type("input", typed);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_LE(h.patches.size(), before + 1) << typed;  // the page has the text already
    for (std::size_t i = before; i < h.patches.size(); ++i) EXPECT_LT(h.patches[i].size(), 1024u) << typed << ": " << h.patches[i];
    RecordProperty("keystroke_us_" + std::to_string(typed.size()),
                   static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  }
}


TEST_F(HomeFrame, LeavingTheScreenWhileEveryKindOfTaskRunsWritesNothing) {
  mount();
  h.hold_jobs(true);
  h.click_text("↻ Rescan");                     // a scan
  h.type("input", op_id());                      // a suggestion search, waiting for its timer
  h.press_enter("input");                        // a trace
  open_issues();                                 // an Issues load
  ASSERT_EQ(h.pending_jobs(), 3u);
  ASSERT_GT(h.pending_timers(), 0u);
  h.unmount();
  h.run_jobs();
  h.advance(5s);
  EXPECT_EQ(h.runtime().failures(), 0);
  EXPECT_EQ(h.pending_jobs(), 0u);
}

TEST_F(HomeFrame, TheWindowsKeysSwitchTabsAndShowTheKeysSheet) {
  mount();
  const auto shell = [&] { return h.get(".app-shell"); };
  auto active = [&] { return h.get("button.topbar-tab.active").attr("aria-label") ? *h.get("button.topbar-tab.active").attr("aria-label") : ""; };
  EXPECT_EQ(active(), "Trace");
  EXPECT_EQ(attrs_of("button.topbar-tab", "aria-label"), (std::vector<std::string>{"Setup", "Trace", "Issues"}));
  h.press_key(shell(), "1", ui::Event::kCtrl);
  EXPECT_EQ(active(), "Setup");
  h.press_key(shell(), "3", ui::Event::kCtrl);
  EXPECT_EQ(active(), "Issues");
  EXPECT_GT(count_requests("/query"), 0u);  // the Issues load started as by a click
  h.press_key(shell(), "2", ui::Event::kCtrl);
  EXPECT_EQ(active(), "Trace");

  // "?" opens the sheet, but not while typing in a field; Escape closes it.
  h.press_key(shell(), "?", ui::Event::kInField);
  EXPECT_FALSE(h.exists(".key-sheet"));
  h.press_key(shell(), "?");
  ASSERT_TRUE(h.exists(".key-sheet"));
  EXPECT_GE(h.find_all("tr").size(), 8u);
  h.press_key(shell(), "Escape");
  EXPECT_FALSE(h.exists(".key-sheet"));
  h.press_key(shell(), "?");
  h.click(h.get_text("✕"));
  EXPECT_FALSE(h.exists(".key-sheet"));
}

}  // namespace
}  // namespace qor::screens
