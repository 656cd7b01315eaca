/*
 * Tests cross-workspace discovery with a shop workspace and a payments workspace that both have a
 * PaymentEvents_CL table. It checks that same-named tables stay apart under qualified names and
 * that overlapping order numbers form one key bound in both workspaces. Unrelated ids must not
 * link, and each shown name must map back to its origin. A single workspace must match plain
 * analyze, a repeated workspace must count once, and labels must tell equal names apart.
 */
#include "services/discover/across.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "services/discover/schema_builders.hpp"

namespace qor::discover {
namespace {

using ::testing::ElementsAre;
using testing::field;
using testing::guids;
using testing::table;

// Order numbers like "SO-1000004". Two calls overlap where their index ranges do: from 0 and from
// 4, with count 12, share eight values.
std::vector<std::string> order_numbers(int from, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back("SO-" + std::to_string(1000000 + from + i));
  return out;
}

// Both workspaces have a table PaymentEvents_CL; the shop calls the order number
// MerchantReference, the payment team OrderRef_s. Their operation ids are their own.
std::vector<WorkspaceTables> shop_and_payments() {
  WorkspaceTables shop{
      .workspace_id = "11111111-0000-4000-8000-000000000001",
      .name = "shop-logs",
      .resource_group = "rg-shop",
      .schemas = {table("PaymentEvents_CL", {field("MerchantReference", order_numbers(0, 12)),
                                             field("CorrelationId", guids(0, 12))}),
                  table("AppRequests", {field("OperationId", guids(0, 12)),
                                        field("Properties.OrderId", order_numbers(0, 12))})}};
  WorkspaceTables payments{
      .workspace_id = "22222222-0000-4000-8000-000000000002",
      .name = "payments-prod",
      .resource_group = "rg-payments",
      .schemas = {table("PaymentEvents_CL", {field("OrderRef_s", order_numbers(4, 12)),
                                             field("TraceId", guids(500, 12))})}};
  return {shop, payments};
}

// Returns the first key candidate with a binding on this table and field, or null.
const KeyCandidate* with_binding(const Insights& in, std::string_view table, std::string_view f) {
  for (const KeyCandidate& k : in.keys)
    for (const Binding& b : k.bindings)
      if (b.table == table && b.field == f) return &k;
  return nullptr;
}

TEST(AnalyzeAcross, TablesOfTheSameNameStayApartAndAKeyCrossesWorkspaces) {
  const CrossInsights cross = analyze_across(shop_and_payments());
  EXPECT_TRUE(cross.several);
  EXPECT_THAT(cross.insights.tables,
              ElementsAre("shop-logs / PaymentEvents_CL", "shop-logs / AppRequests",
                          "payments-prod / PaymentEvents_CL"));

  // The order number: one candidate with a binding in each workspace, under three names.
  const KeyCandidate* order = with_binding(cross.insights, "payments-prod / PaymentEvents_CL", "OrderRef_s");
  ASSERT_NE(order, nullptr);
  std::vector<std::string> bound;
  for (const Binding& b : order->bindings) bound.push_back(b.table + " = " + b.field);
  EXPECT_THAT(bound, ElementsAre("payments-prod / PaymentEvents_CL = OrderRef_s",
                                 "shop-logs / AppRequests = Properties.OrderId",
                                 "shop-logs / PaymentEvents_CL = MerchantReference"));
  EXPECT_TRUE(order->aliased);
  EXPECT_TRUE(order->missing.empty());

  // The payment team's trace ids share nothing with the shop's: no link across.
  const KeyCandidate* trace_id = with_binding(cross.insights, "payments-prod / PaymentEvents_CL", "TraceId");
  ASSERT_NE(trace_id, nullptr);
  // TraceId draws from guids(500, 12) while the shop uses guids(0, 12), and its candidate ends
  // with only its own binding.
  EXPECT_EQ(trace_id->bindings.size(), 1u);

  // Every shown name leads back to the workspace and the table as queries spell it.
  const TableOrigin* o = cross.origin("payments-prod / PaymentEvents_CL");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->workspace_id, "22222222-0000-4000-8000-000000000002");
  EXPECT_EQ(o->workspace, "payments-prod");
  EXPECT_EQ(o->table, "PaymentEvents_CL");
  // Once names are qualified, the bare table name is no longer a shown name.
  EXPECT_EQ(cross.origin("PaymentEvents_CL"), nullptr);
  ASSERT_EQ(cross.origins.size(), cross.insights.tables.size());
  // Checks the index alignment unite keeps between origins, insights.tables and schemas.
  for (std::size_t i = 0; i < cross.origins.size(); ++i) {
    EXPECT_EQ(cross.origins[i].shown, cross.insights.tables[i]);
    EXPECT_EQ(cross.schemas[i].table, cross.insights.tables[i]);
  }
}

TEST(AnalyzeAcross, OneWorkspaceIsTheSameAsAnalysingItAlone) {
  auto both = shop_and_payments();
  const std::vector<schema::TableSchema> alone = both[0].schemas;
  // With one id qualify is false, so names stay bare, yet origin still finds the workspace label.
  const CrossInsights cross = analyze_across({both[0]});
  EXPECT_FALSE(cross.several);
  EXPECT_EQ(cross.insights, analyze(alone));
  EXPECT_EQ(cross.schemas, alone);
  ASSERT_NE(cross.origin("PaymentEvents_CL"), nullptr);
  EXPECT_EQ(cross.origin("PaymentEvents_CL")->workspace, "shop-logs");
}

TEST(AnalyzeAcross, AWorkspaceOpenedTwiceCountsOnce) {
  auto both = shop_and_payments();
  // The third entry repeats the shop's id and is dropped, leaving the shop's two tables and the
  // one payments table.
  const CrossInsights cross = analyze_across({both[0], both[1], both[0]});
  EXPECT_EQ(cross.insights.tables.size(), 3u);
}

TEST(WorkspaceLabels, EqualNamesAreToldApartByResourceGroupThenId) {
  const std::vector<WorkspaceTables> open = {
      {.workspace_id = "a", .name = "logs", .resource_group = "rg-1"},
      {.workspace_id = "b", .name = "logs", .resource_group = "rg-2"},
      {.workspace_id = "c", .name = "logs", .resource_group = "rg-2"},
      {.workspace_id = "d", .name = "payments", .resource_group = "rg-2"},
  };
  // b and c share both name and group, so both fall back to their id. a's group is unique among
  // the "logs" workspaces, and payments is unique by name.
  EXPECT_THAT(workspace_labels(open),
              ElementsAre("logs (rg-1)", "logs (b)", "logs (c)", "payments"));
}

}  // namespace
}  // namespace qor::discover
