/*
 * Checks group_across, which merges the recurring-exception groups of several workspaces. Groups
 * with the same exception type and message become one entry that lists every workspace and app,
 * with counts summed, the earliest first time and the latest last time. A group seen in one
 * workspace alone comes back unchanged, and a workspace carrying an error contributes nothing. The
 * merged list is ordered with regular cadence first, then by count.
 */
#include "services/exceptions/across.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qor::exceptions {
namespace {

using ::testing::ElementsAre;
using ::testing::Contains;
using ::testing::HasSubstr;

// Builds a group by hand: events equal count, there is one operation and one correlation named
// after the first role, and the hints are computed last from the finished fields.
Group group(std::string type, std::string message, std::uint64_t count, std::vector<std::string> roles,
            std::optional<Cadence> rhythm = std::nullopt, std::int64_t first = 1000, std::int64_t last = 2000) {
  Group g;
  g.exception_type = std::move(type);
  g.message = std::move(message);
  g.count = count;
  g.events = count;
  g.first = first;
  g.last = last;
  g.roles = std::move(roles);
  g.operations = {"Sync"};
  g.correlations = {g.roles.empty() ? "op" : "op-" + g.roles.front()};
  g.cadence = rhythm;
  g.hints = detail::hints_for(g);
  return g;
}

// A 300 s gap with spread 0.01 passes the regular test of a gap of at least 5 s and a spread below
// 0.25.
constexpr Cadence kEveryFiveMinutes{.gap = 300, .spread = 0.01, .regular = true};

TEST(GroupAcross, TheSameProblemInTwoWorkspacesIsOneGroupSpanningBoth) {
  const std::vector<WorkspaceGroups> loaded = {
      {.workspace = {"ws-shop", "shop-logs"},
       .groups = {group("System.ArgumentException", "bad connection string", 40, {"inventory-func"},
                        kEveryFiveMinutes, 1000, 5000),
                  group("System.TimeoutException", "slow", 900, {"shop-api"})}},
      {.workspace = {"ws-pay", "payments-prod"},
       .groups = {group("System.ArgumentException", "bad connection string", 12, {"reconcile-func", "inventory-func"},
                        std::nullopt, 500, 4000),
                  // Same type, another message: another problem.
                  group("System.ArgumentException", "other", 7, {"payments-api"})}},
  };
  const auto across = group_across(loaded);
  ASSERT_EQ(across.size(), 3u);

  const GroupAcross& shared = across[0];  // regular, so first despite its lower count
  EXPECT_EQ(shared.group.message, "bad connection string");
  EXPECT_THAT(shared.workspaces, ElementsAre("shop-logs", "payments-prod"));
  // Each app appears once, in first-seen order, so inventory-func is not repeated although both
  // workspaces saw it.
  EXPECT_THAT(shared.apps, ElementsAre("inventory-func", "reconcile-func"));
  // 40 from shop-logs plus 12 from payments-prod; first and last take the outer bounds, 500 and
  // 5000.
  EXPECT_EQ(shared.group.count, 52u);
  EXPECT_EQ(shared.group.events, 52u);
  EXPECT_EQ(shared.group.first, 500);
  EXPECT_EQ(shared.group.last, 5000);
  EXPECT_THAT(shared.group.correlations, ElementsAre("op-inventory-func", "op-reconcile-func"));
  // The merged cadence comes from the one workspace that had a rhythm; the other had none.
  EXPECT_EQ(shared.group.cadence, kEveryFiveMinutes);
  // The hints speak of the whole: two apps now, where each workspace alone saw one.
  std::vector<std::string> hints;
  for (const Hint& h : shared.group.hints) hints.push_back(h.text);
  EXPECT_THAT(hints, Contains(HasSubstr("Same failure across 2 apps")));

  EXPECT_EQ(across[1].group.exception_type, "System.TimeoutException");
  EXPECT_THAT(across[1].workspaces, ElementsAre("shop-logs"));
  EXPECT_EQ(across[1].group, loaded[0].groups[1]);  // a group of one workspace stays as it was
  EXPECT_EQ(across[2].group.message, "other");
  EXPECT_THAT(across[2].workspaces, ElementsAre("payments-prod"));
}

// The correlations alternate between workspaces and duplicates are dropped until five are kept:
// s1, p1, s2, then the second s2 is skipped, then s3, p3.
TEST(GroupAcross, TheWorkspacesTakeTurnsForTheFiveCorrelations) {
  Group shop = group("E", "m", 5, {"a"});
  shop.correlations = {"s1", "s2", "s3", "s4", "s5"};
  Group pay = group("E", "m", 5, {"b"});
  pay.correlations = {"p1", "s2", "p3"};
  const auto across = group_across({{.workspace = {"1", "shop"}, .groups = {shop}},
                                    {.workspace = {"2", "payments"}, .groups = {pay}}});
  ASSERT_EQ(across.size(), 1u);
  EXPECT_THAT(across[0].group.correlations, ElementsAre("s1", "p1", "s2", "s3", "p3"));
}

// The second workspace's group is ignored because the workspace has an error, even though the
// group itself has rows; an empty input gives an empty result.
TEST(GroupAcross, AFailedWorkspaceAddsNothing) {
  const std::vector<WorkspaceGroups> loaded = {
      {.workspace = {"ws-shop", "shop-logs"}, .groups = {group("E", "m", 5, {"a"})}},
      {.workspace = {"ws-pay", "payments-prod"}, .groups = {group("E", "m", 9, {"b"})}, .error = "denied"},
  };
  const auto across = group_across(loaded);
  ASSERT_EQ(across.size(), 1u);
  EXPECT_THAT(across[0].workspaces, ElementsAre("shop-logs"));
  EXPECT_EQ(across[0].group.count, 5u);
  EXPECT_TRUE(group_across({}).empty());
}

}  // namespace
}  // namespace qor::exceptions
