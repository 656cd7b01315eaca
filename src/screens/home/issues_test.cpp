/*
 * Tests the Issues tab of the Home screen through the shared HomeFixture: each test mounts the
 * screen, opens the tab and checks what the harness renders. Where the order of background work
 * matters, a test holds jobs and runs them one at a time, so it can see the loading state, then
 * the exceptions load, then the Key Vault check queued behind it. The last test checks that a
 * refresh started between the two makes the earlier check's answer be dropped.
 */
#include "screens/home/issues.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "screens/home/home_test_fixture.hpp"
#include "services/cache/cache.hpp"
#include "services/history/history.hpp"

namespace qor::screens {
namespace {

using namespace std::chrono_literals;
using loganalytics::TimeRange;
using testing::HomeFixture;
using testing::kGrantButton;
using testing::kReading;

class HomeIssues : public HomeFixture {};

TEST_F(HomeIssues, TheIssuesLoadShowsGroupsThenChecksTheirAppsKeyVaultReferences) {
  mount();
  h.hold_jobs(true);
  open_issues();
  EXPECT_TRUE(h.find_text("Looking for recurring exceptions..."));
  EXPECT_TRUE(h.get_text("↻ Refresh").attr("disabled"));
  EXPECT_EQ(*h.find_all_below(".issues-bar", "select").at(0).prop("value"), "PT2H");

  h.run_jobs();  // the exceptions; the Key Vault check is queued behind them
  EXPECT_FALSE(h.get_text("↻ Refresh").attr("disabled"));
  const auto groups = h.find_all(".exc-head").size();
  EXPECT_GT(groups, 0u);
  EXPECT_TRUE(h.find_text("checking config…"));
  EXPECT_FALSE(h.exists(".kv-row"));

  h.run_jobs();
  EXPECT_FALSE(h.find_text("checking config…"));
  const std::set<std::string> broken = {"inventory-func", "notifications-func", "returns-func"};
  const auto apps = texts(".kv-app");
  ASSERT_FALSE(apps.empty());
  for (const auto& app : apps) EXPECT_TRUE(broken.contains(app)) << app;

  // Switching tabs does not reload; the same window chosen again does.
  const std::size_t queries = count_requests("/query");
  h.click(h.find_all("button.topbar-tab").at(1));
  open_issues();
  EXPECT_EQ(count_requests("/query"), queries);
  // The same window chosen again still reloads, so the loading text comes back; the bogus value
  // sent next is ignored, so after both queued jobs run only one more /query request is counted.
  h.dispatch(h.find_all_below(".issues-bar", "select").at(0), ui::Event{"change", "PT2H", ""});
  EXPECT_TRUE(h.find_text("Looking for recurring exceptions..."));
  h.dispatch(h.find_all_below(".issues-bar", "select").at(0), ui::Event{"change", "bogus", ""});
  h.run_jobs();
  h.run_jobs();
  EXPECT_EQ(count_requests("/query"), queries + 1);
  EXPECT_EQ(h.find_all(".exc-head").size(), groups);
}

TEST_F(HomeIssues, AFailedIssuesLoadShowsItsMessageAndAReloadRecovers) {
  mount();
  add_fault(sim::FaultKind::ServerError, sim::Endpoint::Query);
  open_issues();
  EXPECT_FALSE(h.text(".az-error").empty());
  EXPECT_FALSE(h.exists(".exc-head"));
  // A refresh starts a new load, which first sets the tab back to loading and so replaces the
  // failure message.
  h.click_text("↻ Refresh");
  EXPECT_FALSE(h.exists(".az-error"));
  EXPECT_GT(h.find_all(".exc-head").size(), 0u);
}

TEST_F(HomeIssues, AReloadDropsTheKeyVaultCheckOfTheLoadItReplaced) {
  mount();
  h.hold_jobs(true);
  open_issues();
  h.run_jobs();  // groups; job 0 is now their Key Vault check
  ASSERT_EQ(h.pending_jobs(), 1u);
  h.click_text("↻ Refresh");  // job 1
  EXPECT_FALSE(h.find_text("checking config…"));
  // The replaced load's check still runs, but its ticket is no longer current, so it writes
  // neither rows nor the checking text.
  ASSERT_TRUE(h.run_job(0));
  EXPECT_FALSE(h.exists(".kv-row"));
  EXPECT_FALSE(h.find_text("checking config…"));
  h.run_jobs();
  h.run_jobs();
  EXPECT_TRUE(h.exists(".kv-row"));
}

}  // namespace
}  // namespace qor::screens
