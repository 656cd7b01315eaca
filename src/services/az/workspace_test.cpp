/*
 * Tests the workspace JSON reader and writer and the joining of open workspaces. The four members
 * are read and extras ignored, and subscription_id is optional whether absent or null. Each
 * malformed input is rejected with an error naming the offending key or the object rule. The
 * written form is exact and reads back, and names and ids join in the order given.
 */
#include "services/az/workspace.hpp"

#include <gtest/gtest.h>

namespace qor::az {
namespace {

using support::Json;

TEST(WorkspaceJson, ReadsTheFourMembersAndIgnoresOthers) {
  auto w = workspace_from_json(Json::parse(
      R"({"name":"wl","resourceGroup":"rg","customerId":"c-1","subscription_id":"s-1","extra":3})"));
  ASSERT_TRUE(w.has_value()) << w.error();
  EXPECT_EQ(*w, (Workspace{"wl", "rg", "c-1", "s-1"}));
}

TEST(WorkspaceJson, SubscriptionIdIsOptional) {
  for (const char* text : {R"({"name":"wl","resourceGroup":"rg","customerId":"c"})",
                           R"({"name":"wl","resourceGroup":"rg","customerId":"c","subscription_id":null})"}) {
    auto w = workspace_from_json(Json::parse(text));
    ASSERT_TRUE(w.has_value()) << text;
    EXPECT_EQ(w->subscription_id, "") << text;
  }
}

TEST(WorkspaceJson, RejectsMissingOrMistypedRequiredMembers) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Each case pairs an input with a word its error must contain. The array case shows the object
  // check runs before any member lookup.
  const Case kCases[] = {
      {R"({"name":"wl","resourceGroup":"rg"})", "customerId"},
      {R"({"name":"wl","resourceGroup":"rg","customerId":null})", "customerId"},
      {R"({"resourceGroup":"rg","customerId":"c"})", "name"},
      {R"({"name":"wl","resourceGroup":7,"customerId":"c"})", "resourceGroup"},
      {R"({"name":"wl","resourceGroup":"rg","customerId":"c","subscription_id":1})", "subscription_id"},
      {R"(["wl","rg","c"])", "object"},
  };
  for (const auto& c : kCases) {
    auto w = workspace_from_json(Json::parse(c.json));
    ASSERT_FALSE(w.has_value()) << c.json;
    EXPECT_NE(w.error().find(c.error), std::string::npos) << c.json << " -> " << w.error();
  }
}

TEST(WorkspaceJson, WritesExactlyFourKeysInOrder) {
  auto j = workspace_to_json(Workspace{"wl", "rg", "c-1", ""});
  EXPECT_EQ(support::dump_compact(j),
            R"({"name":"wl","resourceGroup":"rg","customerId":"c-1","subscription_id":""})");
  // Parsing j.dump() back shows the reader accepts the writer's output and keeps the empty
  // subscription_id.
  auto back = workspace_from_json(Json::parse(j.dump()));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (Workspace{"wl", "rg", "c-1", ""}));
}

TEST(WorkspaceSet, NamesAndIdsJoinInTheOrderOpened) {
  const std::vector<Workspace> open = {{"shop-logs", "rg-a", "id-1", ""}, {"payments-prod", "rg-b", "id-2", ""}};
  EXPECT_EQ(joined_names(open), "shop-logs + payments-prod");
  EXPECT_EQ(joined_ids(open), "id-1+id-2");
  EXPECT_EQ(joined_ids({open[0]}), "id-1");  // one workspace: its own id, as its history has it
  // An empty list never appends anything, so the result is empty text.
  EXPECT_EQ(joined_names({}), "");
}

}  // namespace
}  // namespace qor::az
