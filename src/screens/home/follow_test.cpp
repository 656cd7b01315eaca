#include "screens/home/follow.hpp"

#include <gtest/gtest.h>

#include "screens/home/home_test_fixture.hpp"
#include "services/cache/cache.hpp"
#include "services/history/history.hpp"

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

}  // namespace
}  // namespace qor::screens
