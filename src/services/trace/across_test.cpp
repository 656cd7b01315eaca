#include "services/trace/across.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/trace/query.hpp"

namespace qor::trace {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

discover::TableOrigin origin(std::string ws_id, std::string ws, std::string table) {
  return {.shown = ws + " / " + table, .workspace_id = std::move(ws_id), .workspace = ws, .table = std::move(table)};
}

TEST(AcrossQueries, EachWorkspaceGetsItsOwnBatchesUnderItsOwnTableNamesTakingTurns) {
  // Thirty bound tables in one workspace, one in another, both with a table called Events;
  // one table of the first is off the key's path.
  std::vector<discover::TableOrigin> tables;
  std::vector<discover::Binding> bindings;
  for (int i = 0; i < 30; ++i) tables.push_back(origin("ws-a", "shop", "T" + std::to_string(100 + i)));
  tables.push_back(origin("ws-a", "shop", "Events"));
  tables.push_back(origin("ws-b", "payments", "Events"));
  tables.push_back(origin("ws-a", "shop", "Unbound"));
  for (const auto& t : tables)
    if (t.table != "Unbound") bindings.push_back({.table = t.shown, .field = "OrderId", .kind = "string"});
  TraceSpec spec;
  spec.key.bindings = bindings;
  spec.value = "SO-1";

  const auto queries = across_queries(tables, spec, false);
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_EQ(queries[0].workspace_id, "ws-a");
  EXPECT_EQ(queries[1].workspace_id, "ws-b");  // its only batch does not wait for ws-a's second
  EXPECT_EQ(queries[2].workspace_id, "ws-a");
  EXPECT_EQ(queries[0].tables.size(), kBatchSize);
  EXPECT_THAT(queries[1].tables, ElementsAre("payments / Events"));
  EXPECT_THAT(queries[2].tables, ElementsAre("shop / T125", "shop / T126", "shop / T127", "shop / T128",
                                             "shop / T129", "shop / Events"));
  // The legs name the tables as their workspace does, never by their shown names.
  const std::vector<discover::Binding> own = {{.table = "Events", .field = "OrderId", .kind = "string"}};
  EXPECT_EQ(queries[1].kql, trace_query(own, "SO-1", false));
  for (const auto& q : queries) EXPECT_THAT(q.kql, Not(HasSubstr(" / ")));
  EXPECT_THAT(queries[2].kql, Not(HasSubstr("Unbound")));
}

TEST(AcrossQueries, NoBoundTableSendsNothing) {
  TraceSpec spec;
  spec.key.bindings = {discover::Binding{.table = "elsewhere / T", .field = "f"}};
  EXPECT_TRUE(across_queries({origin("ws-a", "shop", "T")}, spec, false).empty());
}

}  // namespace
}  // namespace qor::trace
