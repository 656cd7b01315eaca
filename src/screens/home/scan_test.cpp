/*
 * Drives the Home screen's scan through a test harness that can hold, release and reorder blocking
 * jobs, advance time, and script a fake az and simulated workspace faults. Each test mounts the
 * screen and reads the resulting markup: the main panel, the scan indicator, the tables and the
 * cache file. Cases that need a clean first frame build a fresh Harness and copy unix_start, so
 * ages read the same as in the fixture's own harness. Job indices count the pending jobs in the
 * order they were queued.
 */
#include "screens/home/scan.hpp"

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

class HomeScan : public HomeFixture {};

// Checks reconcile on its own against a bare signal, with no screen mounted.
TEST(Reconcile, ClearsAStaleChoiceAndFillsAnEmptyOne) {
  struct Case {
    std::string now;
    std::vector<std::string> names;
    std::string after;
  };
  const Case kCases[] = {
      {"", {"a", "b"}, "a"},   // empty: the top candidate
      {"b", {"a", "b"}, "b"},  // still offered: kept
      {"x", {"a", "b"}, ""},   // stale: cleared, not replaced in the same pass
      {"", {}, ""},
      {"x", {}, ""},
  };
  for (const auto& c : kCases) {
    ui::Signal<std::string> cell(c.now);
    reconcile(cell, c.names);
    EXPECT_EQ(cell.peek(), c.after) << "from '" << c.now << "'";
  }
}

TEST_F(HomeScan, WithoutACacheTheScanShowsReadingThenTheTablesAndIsCached) {
  // Held jobs keep the first scan pending, so the first frame shows the reading panel and a
  // disabled Rescan.
  h.hold_jobs(true);
  mount();
  EXPECT_EQ(main_text(), kReading);
  EXPECT_EQ(indicator(), "refreshing…");
  EXPECT_TRUE(h.get_text("↻ Rescan").attr("disabled"));

  h.run_jobs();
  EXPECT_EQ(indicator(), "sampled just now");
  EXPECT_FALSE(h.get_text("↻ Rescan").attr("disabled"));
  EXPECT_EQ(table_names().size(), shop().workspace.tables.size());
  // The default range is the last day, so the scan is cached under LastDay.
  const auto cached = cache::load(workspace.customer_id, TimeRange::LastDay);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->schemas.size(), shop().workspace.tables.size());
  EXPECT_EQ(scans(), 1u);
}

TEST_F(HomeScan, ACachedScanIsShownInTheFirstFrameOnlyForItsOwnRange) {
  struct Case {
    TimeRange cached;
    bool hit;
  };
  for (const Case c : {Case{TimeRange::LastDay, true}, Case{TimeRange::LastWeek, false}}) {
    // Each case starts from an empty cache directory, so only the table cached for that case
    // exists.
    std::filesystem::remove_all(config / "qor-analytics");
    cache_made_up_table(c.cached);
    ui::testing::Harness fresh;
    fresh.unix_start = h.unix_start;
    fresh.hold_jobs(true);
    fresh.mount(home());
    // Only the first patch is inspected, to tell what appears before any job runs.
    ASSERT_EQ(fresh.patches.size(), 1u);
    const std::string& first = fresh.patches.front();
    // A hit means the reading panel is absent; a miss means it is there.
    EXPECT_EQ(first.find(kReading) == std::string::npos, c.hit);
    EXPECT_NE(first.find("refreshing…"), std::string::npos);
    if (c.hit) {
      // No key among the cached fields: the hint, and the cached table on Setup.
      EXPECT_NE(first.find("No correlation key chosen yet"), std::string::npos);
      // Switches to the first top-bar tab to find the cached table, then back to the second.
      fresh.click(fresh.find_all("button.topbar-tab").at(0));
      EXPECT_TRUE(fresh.find_text("CachedOnly_CL"));
      fresh.click(fresh.find_all("button.topbar-tab").at(1));
    }
    fresh.run_jobs();
    // After the scan the simulated workspace's tables replace the made-up cached one.
    EXPECT_FALSE(fresh.find_text("CachedOnly_CL"));
    EXPECT_FALSE(fresh.find_text(kReading));
  }
}

// A large workspace: 110 tables of 40 fields, linked by a cart token they all carry.
std::vector<schema::TableSchema> large_workspace() {
  // Twenty distinct tokens in all 110 tables make CartToken a key; 110 × 40 = 4400 fields is more
  // than kAnalyseInline, so the analysis goes to the pool.
  schema::TextSet tokens;
  for (int i = 0; i < 20; ++i) tokens.insert("cart-" + std::to_string(1000 + i) + "-7f3e9a2b4c5d");
  std::vector<schema::TableSchema> tables;
  for (int t = 0; t < 110; ++t) {
    schema::TableSchema table{.table = "Large" + std::to_string(t) + "_CL", .fields = {}, .sampled_rows = 20,
                              .rows_in_range = 100};
    table.fields.push_back(schema::FieldInfo{.name = "CartToken", .kind = "string", .types = {"string"},
                                             .seen_in = 20, .distinct = 20, .values = tokens});
    for (int f = 1; f < 40; ++f) {
      table.fields.push_back(schema::FieldInfo{.name = "Field" + std::to_string(f), .kind = "int", .types = {"number"},
                                               .seen_in = 20, .distinct = 2, .values = {"1", "2"}});
    }
    tables.push_back(std::move(table));
  }
  return tables;
}

TEST_F(HomeScan, ALargeWorkspaceIsAnalysedOffTheWindowThreadAndOnlyTheNewestListCounts) {
  const auto large = large_workspace();
  // Runs the scan first in one pass and the analysis first in the other.
  for (const bool scan_first : {false, true}) {
    cache::save(workspace.customer_id, TimeRange::LastDay, large);
    ui::testing::Harness fresh;
    fresh.unix_start = h.unix_start;
    fresh.hold_jobs(true);
    fresh.mount(home());
    // The cached tables are shown at once; the scan (job 0) and their analysis (job 1) wait.
    ASSERT_EQ(fresh.pending_jobs(), 2u);
    EXPECT_TRUE(fresh.find_text("No correlation key chosen yet — pick one in Setup ⚙ first."));
    if (scan_first) {
      // The sample's tables are analysed at once; the large list's analysis is dropped.
      ASSERT_TRUE(fresh.run_job(0));
      EXPECT_TRUE(fresh.find_text("Follow one value of OperationId"));
      // Running the remaining job, now first in the queue, finishes the stale analysis, which must
      // not replace the sample's key.
      ASSERT_TRUE(fresh.run_job(0));
      EXPECT_TRUE(fresh.find_text("Follow one value of OperationId"));
    } else {
      // With the analysis first, the large list's CartToken key appears; the scan then runs to the
      // end.
      ASSERT_TRUE(fresh.run_job(1));
      EXPECT_TRUE(fresh.find_text("Follow one value of CartToken")) << fresh.html();
      fresh.run_jobs();
    }
  }
}

TEST_F(HomeScan, AFailedBackgroundScanKeepsTheCachedTablesAndSaysSo) {
  cache_made_up_table(TimeRange::LastDay);
  // Jobs are not held here, so the background scan runs and fails during mount.
  add_fault(sim::FaultKind::ServerError, sim::Endpoint::Metadata);
  mount();
  const auto stale = h.get(".scan-state.stale");
  EXPECT_EQ(stale.text_content(), "refresh failed — showing cached");
  ASSERT_TRUE(stale.attr("title"));
  EXPECT_FALSE(stale.attr("title")->empty());
  EXPECT_EQ(table_names(), std::vector<std::string>{"CachedOnly_CL"});
  EXPECT_FALSE(h.find_text(kReading));

  // The next scan clears the error as it starts and replaces the tables when it succeeds.
  h.hold_jobs(true);
  // Holding jobs lets the test see the state between the rescan's start and its end.
  h.click_text("↻ Rescan");
  EXPECT_EQ(indicator(), "refreshing…");
  EXPECT_FALSE(h.exists(".scan-state.stale"));
  h.run_jobs();
  EXPECT_EQ(indicator(), "sampled just now");
  EXPECT_EQ(table_names().size(), shop().workspace.tables.size());
}

TEST_F(HomeScan, AFailedFirstScanShowsTheMessageAndOffersTheGrantOnlyForAccessDenied) {
  script_az();
  struct Case {
    // The fake az fails the token request with this text, so the first scan fails with it.
    std::string token_error;  // what the stand-in az prints when asked for a token
    bool grant;
  };
  const Case kCases[] = {
      {"ERROR: access denied to this tenant", true},
      {"ERROR: Access denied to this tenant", false},  // the test is case-sensitive
      {"ERROR: the refresh token has expired", false},
  };
  for (const auto& c : kCases) {
    fake.clear_rules();
    // Rules are cleared for each case so only this case's token error applies.
    fake.on_prefix({"account", "get-access-token"}).exit(1).err(c.token_error + "\n");
    ui::testing::Harness fresh;
    fresh.mount(home());
    const std::string error = fresh.text(".az-error");
    EXPECT_TRUE(error.starts_with("Scan failed: ")) << error;
    EXPECT_NE(error.find(c.token_error), std::string::npos) << error;
    EXPECT_EQ(fresh.find_text(kGrantButton).has_value(), c.grant) << c.token_error;
    EXPECT_EQ(fresh.find_text("Reading a workspace needs the Log Analytics Reader role. Granting it is itself a "
                              "privileged operation, so this only works if you can already assign roles on the "
                              "workspace.")
                  .has_value(),
              c.grant);
    // A first scan that fails lands in the state, not in refresh_error, so the indicator stays
    // empty.
    EXPECT_EQ(indicator_of(fresh), "");  // not a background failure: no stale marker
  }
}

TEST_F(HomeScan, TheRangePickerRescansOnlyForAnotherRange) {
  mount();
  ASSERT_EQ(scans(), 1u);
  struct Case {
    std::string value;
    std::size_t scans_after;
    std::string shown;
  };
  // Rows run in order and scans_after counts all scans so far, starting from the mount's one.
  const Case kCases[] = {
      {"P1D", 1, "P1D"},   // the range already selected
      {"P2D", 1, "P1D"},   // not one of the six
      {"P7D", 2, "P7D"},
      {"P7D", 2, "P7D"},
      {"PT1H", 3, "PT1H"},
  };
  for (const auto& c : kCases) {
    h.hold_jobs(true);
    h.select("select.range-picker", c.value);
    EXPECT_EQ(*h.get("select.range-picker").prop("value"), c.shown) << c.value;
    // Only a row that starts a scan is checked mid-scan.
    if (c.scans_after > scans()) {
      // Keep-shown: the tables stay while the new range is read.
      EXPECT_EQ(indicator(), "refreshing…");
      EXPECT_FALSE(h.find_text(kReading));
    }
    h.hold_jobs(false);
    h.run_jobs();
    EXPECT_EQ(scans(), c.scans_after) << c.value;
  }
  // The last row's range, PT1H, was saved under LastHour.
  EXPECT_TRUE(cache::load(workspace.customer_id, TimeRange::LastHour));
}

TEST_F(HomeScan, OfTwoOverlappingScansOnlyTheNewerWritesInEitherOrder) {
  for (const bool newer_first : {true, false}) {
    std::filesystem::remove_all(config / "qor-analytics");
    ui::testing::Harness fresh;
    fresh.unix_start = h.unix_start;
    fresh.hold_jobs(true);
    // Both scans stay held, so the test decides which one ends first.
    fresh.mount(home());                       // job 0: the last day
    fresh.select("select.range-picker", "P7D");  // job 1: the last week
    ASSERT_EQ(fresh.pending_jobs(), 2u);
    if (newer_first) {
      ASSERT_TRUE(fresh.run_job(1));
      EXPECT_EQ(indicator_of(fresh), "sampled just now");
      // Time moves on so a dropped write would show as a fresh age instead of "2m ago".
      fresh.advance(2min);
      ASSERT_TRUE(fresh.run_job(0));
      // Dropped: the time shown is still the newer scan's.
      EXPECT_EQ(indicator_of(fresh), "sampled 2m ago");
    } else {
      ASSERT_TRUE(fresh.run_job(0));
      // Dropped, and the newer scan still runs: the screen goes on reading.
      EXPECT_EQ(indicator_of(fresh), "refreshing…");
      EXPECT_TRUE(fresh.find_text(kReading));
      // The remaining job, now at index 0, is the newer scan.
      ASSERT_TRUE(fresh.run_job(0));
      EXPECT_EQ(indicator_of(fresh), "sampled just now");
    }
    EXPECT_FALSE(fresh.find_text(kReading));
    // Each scan saved the cache under its own range, dropped or not: the file holds the one
    // that ended last.
    EXPECT_TRUE(cache::load(workspace.customer_id, newer_first ? TimeRange::LastDay : TimeRange::LastWeek))
        << newer_first;
  }
}

TEST_F(HomeScan, AKeepShownScanThatFailsWhileNothingIsShownReportsTheFailure) {
  h.hold_jobs(true);
  mount();                                     // job 0: reading, nothing shown yet
  h.select("select.range-picker", "P7D");      // job 1: keep-shown
  // The fault is added after mount, so it hits the held keep-shown scan when it runs.
  add_fault(sim::FaultKind::ServerError, sim::Endpoint::Metadata);
  ASSERT_TRUE(h.run_job(1));
  // The first scan is superseded, so "Reading..." would never end: the failure is shown.
  EXPECT_TRUE(h.text(".az-error").starts_with("Scan failed: "));
  // The failure went into the state, not refresh_error, so no stale marker appears.
  EXPECT_EQ(indicator(), "");
  // The superseded first scan ends without writing, so the failure stays shown.
  ASSERT_TRUE(h.run_job(0));
  EXPECT_TRUE(h.exists(".az-error"));
}

TEST_F(HomeScan, ASuccessfulGrantRescansTwoSecondsLaterAndKeepsThePanelUntilThen) {
  script_az();
  fake.on({"ad", "signed-in-user", "show", "--query", "id", "--output", "tsv"}).out("2f6e4a1c\n");
  fake.on_prefix({"role", "assignment", "create"});
  // A Forbidden metadata call makes the first scan fail with "access denied", which offers the
  // grant.
  add_fault(sim::FaultKind::Forbidden, sim::Endpoint::Metadata);
  mount();
  ASSERT_TRUE(h.find_text(kGrantButton));
  EXPECT_NE(h.text(".az-error").find("access denied"), std::string::npos);

  h.hold_jobs(true);
  h.click_text(kGrantButton);
  const auto busy = h.get_text("Granting...");
  EXPECT_TRUE(busy.attr("disabled"));
  // The grant job ends; the button is back while the rescan waits.
  h.run_jobs();
  EXPECT_TRUE(h.find_text(kGrantButton));
  EXPECT_EQ(fake.count({"role", "assignment", "create"}), 1u);
  EXPECT_EQ(scans(), 1u);
  // One millisecond short of kRescanAfterGrant nothing is queued; at the full 2000 ms the scan job
  // appears.
  h.advance(1999ms);
  EXPECT_EQ(h.pending_jobs(), 0u);
  h.advance(1ms);
  ASSERT_EQ(h.pending_jobs(), 1u);
  EXPECT_EQ(indicator(), "refreshing…");
  EXPECT_TRUE(h.exists(".az-error"));  // the failure panel stays while the scan runs
  h.run_jobs();
  EXPECT_FALSE(h.exists(".az-error"));
  EXPECT_EQ(indicator(), "sampled just now");
  EXPECT_EQ(scans(), 2u);
}

TEST_F(HomeScan, AFailedGrantSaysWhyInTheFailurePanel) {
  script_az();
  struct Case {
    bool lookup_fails;
    std::string message;
  };
  const Case kCases[] = {
      {true, "Grant failed: ERROR: no signed-in user"},
      {false, "Grant failed: ERROR: (AuthorizationFailed) cannot assign roles"},
  };
  for (const auto& c : kCases) {
    fake.clear_rules();
    fake.on_prefix({"account", "get-access-token"}).out(R"({"accessToken":"t","expires_on":4102444800})");
    if (c.lookup_fails) {
      // The expected message has the padding and newline of this error removed.
      fake.on_prefix({"ad", "signed-in-user"}).exit(1).err("  ERROR: no signed-in user \n");
    } else {
      fake.on_prefix({"ad", "signed-in-user"}).out("2f6e4a1c\n");
      fake.on_prefix({"role", "assignment"}).exit(1).err("ERROR: (AuthorizationFailed) cannot assign roles\n");
    }
    add_fault(sim::FaultKind::Forbidden, sim::Endpoint::Metadata);
    ui::testing::Harness fresh;
    fresh.mount(home());
    fresh.click_text(kGrantButton);
    EXPECT_EQ(fresh.text(".az-error"), "Scan failed: " + c.message);
    EXPECT_FALSE(fresh.find_text(kGrantButton));
    EXPECT_FALSE(fresh.find_text("Granting..."));
    // Well past kRescanAfterGrant the message is unchanged, since a failed grant starts no scan.
    fresh.advance(5s);
    EXPECT_EQ(fresh.text(".az-error"), "Scan failed: " + c.message);  // no rescan follows
  }
}

TEST_F(HomeScan, LeavingTheScreenDuringAGrantStartsNoScan) {
  script_az();
  fake.on_prefix({"ad", "signed-in-user"}).out("2f6e4a1c\n");
  fake.on_prefix({"role", "assignment"});
  add_fault(sim::FaultKind::Forbidden, sim::Endpoint::Metadata);
  // Leaves while the grant job is still held in one pass, and during the wait before the rescan in
  // the other.
  for (const bool during_wait : {false, true}) {
    ui::testing::Harness fresh;
    fresh.mount(home());
    const std::size_t before = scans();
    fresh.hold_jobs(true);
    fresh.click_text(kGrantButton);
    if (during_wait) {
      fresh.run_jobs();
      fresh.advance(1s);
    }
    fresh.unmount();
    fresh.run_jobs();
    fresh.advance(5s);
    fresh.run_jobs();
    EXPECT_EQ(scans(), before) << during_wait;
    // The task ended with the screen without counting as a runtime failure.
    EXPECT_EQ(fresh.runtime().failures(), 0);
    // The next pass gets its own Forbidden fault for its first scan.
    add_fault(sim::FaultKind::Forbidden, sim::Endpoint::Metadata);
  }
}

}  // namespace
}  // namespace qor::screens
