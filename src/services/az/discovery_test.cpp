/*
 * Tests list_workspaces against the fake az: the exact calls it makes, how per-subscription
 * failures are recorded without stopping the scan, and which failures fail the scan as a whole.
 * Those whole-scan failures come from the subscription list or from starting az. kAccountList and
 * workspace_list must match the argument lists in discovery.cpp word for word. The fake answers
 * only rules that match, and exits 1 for anything else.
 */
#include "services/az/discovery.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/fake_az.hpp"

namespace qor::az {
namespace {

using namespace std::chrono_literals;
using testing::FakeAz;

const FakeAz::Argv kAccountList = {"account", "list", "--query", "[].{id:id,name:name}",
                                   "--output", "json"};

// Builds the per-subscription call, so the rules differ only in the --subscription value.
FakeAz::Argv workspace_list(const std::string& subscription) {
  return {"monitor", "log-analytics", "workspace", "list", "--subscription", subscription,
          "--query", "[].{name:name,resourceGroup:resourceGroup,customerId:customerId}",
          "--output", "json"};
}

class ListWorkspaces : public ::testing::Test {
 protected:
  ListWorkspaces() {
    settings.az_program = az.program();
    // A 5 s limit keeps the normal cases clear of the time limit; the hang test lowers it.
    settings.token_timeout = 5s;
  }
  FakeAz az;
  Settings settings;
};

TEST_F(ListWorkspaces, OneSubscriptionFailingDoesNotSpoilTheOthers) {
  az.on(kAccountList).out(R"([{"id":"s-1","name":"Prod"},{"id":"s-2","name":"Dev"}])");
  // The second item's own subscription_id is overwritten: the scan stamps both items with s-1, the
  // subscription it asked about.
  az.on(workspace_list("s-1")).out(R"([
      {"name":"wl-a","resourceGroup":"rg-a","customerId":"c-a"},
      {"name":"wl-b","resourceGroup":"rg-b","customerId":"c-b","subscription_id":"elsewhere"}])");
  // An expiry marker in one subscription's error marks only that entry as expired, and the other
  // subscription's workspaces still come through.
  az.on(workspace_list("s-2")).exit(1).err(
      "ERROR: AADSTS700082: The refresh token has expired due to inactivity.\n");

  auto scan = list_workspaces(settings);
  ASSERT_TRUE(scan.has_value()) << scan.error();
  EXPECT_EQ(scan->workspaces, (std::vector<Workspace>{{"wl-a", "rg-a", "c-a", "s-1"},
                                                      {"wl-b", "rg-b", "c-b", "s-1"}}));
  EXPECT_EQ(scan->failed,
            (std::vector<SubscriptionError>{
                {"Dev", "s-2",
                 "Azure session expired — re-run `az login` (conditional access enforces a sign-in "
                 "frequency).",
                 true}}));
  EXPECT_EQ(scan->subscription_count, 2u);
  EXPECT_EQ(scan->subscriptions, (std::vector<Subscription>{{"s-1", "Prod"}, {"s-2", "Dev"}}));
  // The recorded calls show the order: the subscription list first, then one workspace call per
  // subscription in listed order.
  EXPECT_EQ(az.calls(),
            (std::vector<FakeAz::Argv>{kAccountList, workspace_list("s-1"), workspace_list("s-2")}));
}

TEST_F(ListWorkspaces, UnreadableSubscriptionOutputsAreReportedAndSkipped) {
  // s-1 has a null name and s-2 has no name at all. Both appear in failed with an empty name, as
  // subscription_from_json allows.
  az.on(kAccountList).out(R"([{"id":"s-1","name":null},{"id":"s-2"},{"id":"s-3","name":"Ok"},
                              {"id":"s-4","name":"Plain"}])");
  // A workspace without a customer id spoils its whole subscription's answer.
  az.on(workspace_list("s-1")).out(R"([{"name":"good","resourceGroup":"rg","customerId":"c-1"},
                                       {"name":"bad","resourceGroup":"rg","customerId":null}])");
  // Output that is not JSON fails inside read_list, and its message gets the "unreadable response"
  // prefix.
  az.on(workspace_list("s-2")).out("this is not json");
  az.on(workspace_list("s-3")).out(R"([{"name":"wl","resourceGroup":"rg","customerId":"c-3"}])");
  az.on(workspace_list("s-4")).exit(2).err("\n\nERROR: Subscription s-4 not found.\nmore\n");

  auto scan = list_workspaces(settings);
  ASSERT_TRUE(scan.has_value()) << scan.error();
  EXPECT_EQ(scan->workspaces, (std::vector<Workspace>{{"wl", "rg", "c-3", "s-3"}}));
  // There are three failures, in subscription order; only s-3 yields a workspace.
  ASSERT_EQ(scan->failed.size(), 3u);
  EXPECT_EQ(scan->failed[0].subscription, "");
  EXPECT_EQ(scan->failed[0].subscription_id, "s-1");
  EXPECT_TRUE(scan->failed[0].message.starts_with("unreadable response: ")) << scan->failed[0].message;
  // The message must name the bad field, carried up from workspace_from_json behind read_list's
  // item prefix.
  EXPECT_NE(scan->failed[0].message.find("customerId"), std::string::npos) << scan->failed[0].message;
  EXPECT_FALSE(scan->failed[0].expired);
  EXPECT_EQ(scan->failed[1].subscription, "");
  EXPECT_TRUE(scan->failed[1].message.starts_with("unreadable response: ")) << scan->failed[1].message;
  // This error exit is summarized: leading blank lines are skipped, "ERROR:" is removed and later
  // lines are dropped.
  EXPECT_EQ(scan->failed[2], (SubscriptionError{"Plain", "s-4", "Subscription s-4 not found.", false}));
}

TEST_F(ListWorkspaces, NoSubscriptionsIsAnEmptySuccess) {
  az.on(kAccountList).out("[]\n");
  auto scan = list_workspaces(settings);
  ASSERT_TRUE(scan.has_value()) << scan.error();
  // An empty array gives a default WorkspaceScan, with a zero count, and no workspace call is
  // made.
  EXPECT_EQ(*scan, WorkspaceScan{});
  EXPECT_EQ(az.count(), 1u);
}

TEST_F(ListWorkspaces, SubscriptionListFailuresFailTheWholeDiscovery) {
  struct Case {
    const char* name;
    int exit_code;
    const char* out;
    const char* err;
    const char* expected;  // whole message, or a prefix ending in ": "
  };
  // Failures of the subscription list skip azure_error_summary and use failure_text instead. The
  // whole trimmed stderr is kept, "ERROR:" and later lines included. An empty stderr falls back to
  // the exit status.
  const Case kCases[] = {
      {"CLI error, trimmed, no summary", 1, "", "\n  ERROR: Please run 'az login' to setup account.\nmore  \n",
       "ERROR: Please run 'az login' to setup account.\nmore"},
      {"silent failure", 2, "", " \n", "az account list failed with exit status 2"},
      {"not JSON", 0, "nope", "", "parse: "},
      {"not an array", 0, R"({"id":"s"})", "", "parse: "},
      {"subscription without id", 0, R"([{"name":"A"}])", "", "parse: "},
  };
  for (const auto& c : kCases) {
    az.clear_rules();
    az.on(kAccountList).exit(c.exit_code).out(c.out).err(c.err);
    auto scan = list_workspaces(settings);
    ASSERT_FALSE(scan.has_value()) << c.name;
    std::string expected = c.expected;
    // Entries ending in ": " fix only the prefix, and the check also requires some detail after
    // it.
    if (expected.ends_with(": ")) {
      EXPECT_TRUE(scan.error().starts_with(expected) && scan.error().size() > expected.size())
          << c.name << " -> " << scan.error();
    } else {
      EXPECT_EQ(scan.error(), expected) << c.name;
    }
  }
}

TEST_F(ListWorkspaces, StartFailures) {
  Settings missing = settings;
  missing.az_program = "qor-test-no-such-az-program";
  auto scan = list_workspaces(missing);
  ASSERT_FALSE(scan.has_value());
  // A missing program fails at the first call, before any subscription is known.
  EXPECT_TRUE(scan.error().starts_with("az account list failed: ")) << scan.error();

  // The CLI goes away between the subscription list and the first workspace list: what was
  // gathered is dropped and the discovery fails as a whole.
  az.on(kAccountList).out(R"([{"id":"s-1","name":"A"}])").unstartable_after();
  scan = list_workspaces(settings);
  ASSERT_FALSE(scan.has_value());
  EXPECT_TRUE(scan.error().starts_with("az monitor log-analytics workspace list failed: "))
      << scan.error();
}

TEST_F(ListWorkspaces, HungSubscriptionIsKilledAndReported) {
  // 300 ms keeps the hang short, and the limit appears as "300 ms" in the failure message.
  settings.token_timeout = 300ms;
  az.on(kAccountList).out(R"([{"id":"s-1","name":"Slow"},{"id":"s-2","name":"Fast"}])");
  az.on(workspace_list("s-1")).hang();
  az.on(workspace_list("s-2")).out(R"([{"name":"wl","resourceGroup":"rg","customerId":"c"}])");
  auto scan = list_workspaces(settings);
  ASSERT_TRUE(scan.has_value()) << scan.error();
  // The hung subscription is recorded as not expired, and the next subscription is still queried.
  EXPECT_EQ(scan->failed,
            (std::vector<SubscriptionError>{{"Slow", "s-1", "az did not answer within 300 ms", false}}));
  EXPECT_EQ(scan->workspaces, (std::vector<Workspace>{{"wl", "rg", "c", "s-2"}}));
}

TEST_F(ListWorkspaces, SubscriptionIdsTheCliWouldReadAsFilesAreRefused) {
  // The two refused ids cover both shapes reads_file checks for, a leading @ and an "=@" inside;
  // only the third id reaches az.
  az.on(kAccountList).out(
      R"([{"id":"@/etc/passwd","name":"A"},{"id":"x=@/etc/shadow","name":"B"},{"id":"s-3","name":"C"}])");
  az.on(workspace_list("s-3")).out("[]");
  auto scan = list_workspaces(settings);
  ASSERT_TRUE(scan.has_value()) << scan.error();
  ASSERT_EQ(scan->failed.size(), 2u);
  EXPECT_EQ(scan->failed[0].subscription_id, "@/etc/passwd");
  EXPECT_TRUE(scan->failed[0].message.starts_with("refused subscription id \"@/etc/passwd\""))
      << scan->failed[0].message;
  EXPECT_EQ(scan->failed[1].subscription_id, "x=@/etc/shadow");
  // Refused ids make no call at all, so the fake records only the subscription list and s-3.
  EXPECT_EQ(az.calls(), (std::vector<FakeAz::Argv>{kAccountList, workspace_list("s-3")}));
}

}  // namespace
}  // namespace qor::az
