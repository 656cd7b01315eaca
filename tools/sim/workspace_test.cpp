/*
 * Checks workspace and fault parsing. Malformed workspaces must be refused with an error naming
 * the cause, and table faults must be scoped and ordered after workspace faults. The command-line
 * fault form must parse, round-trip through JSON and reject bad specs.
 */
#include "sim/workspace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qor::sim {
namespace {

using ::testing::HasSubstr;

TEST(WorkspaceFile, BadFilesAreRefusedWithTheReason) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Each message is matched as a substring, so it pins the cause and its context (table name,
  // zero-based row index) without fixing the whole wording.
  const Case kCases[] = {
      {"[]", "must be a JSON object"},
      {R"({"name": "x"})", "non-empty string \"id\""},
      {R"({"id": "w", "tables": [{"columns": []}]})", "a table needs a string \"name\""},
      {R"({"id": "w", "tables": [{"name": "T", "columns": [{"name": "a", "type": "text"}]}]})",
       "column 'a' has an unknown type \"text\""},
      {R"({"id": "w", "tables": [{"name": "T", "columns": [{"name": "a"}, {"name": "a"}]}]})", "declared twice"},
      {R"({"id": "w", "tables": [{"name": "T", "columns": [{"name": "a"}], "rows": [["x", "y"]]}]})",
       "table 'T', row 0: has 2 cells for 1 columns"},
      {R"({"id": "w", "tables": [{"name": "T", "columns": [{"name": "t", "type": "datetime"}],
                                  "rows": [["2026-12-01T00:00:00Z"], ["yesterday"]]}]})",
       "table 'T', row 1: column 't' expects datetime, not \"yesterday\""},
      {R"({"id": "w", "tables": [{"name": "T", "columns": [{"name": "n", "type": "long"}], "rows": [[1.5]]}]})",
       "column 'n' expects long"},
      {R"({"id": "w", "tables": [{"name": "T", "columns": [{"name": "a"}], "rows": [{"b": "x"}]}]})",
       "names an unknown column 'b'"},
      {R"({"id": "w", "tables": [{"name": "T"}, {"name": "T"}]})", "table 'T' appears twice"},
      {R"({"id": "w", "faults": [{"kind": "boom"}]})", "unknown fault kind 'boom'"},
      {R"({"id": "w", "tables": [{"name": "T", "faults": [{"kind": "latency", "ms": "soon"}]}]})",
       "table 'T': fault ms must be a whole number"},
  };
  // Every input here is valid JSON, so Dyn::parse succeeds and only workspace_from_json is
  // expected to fail.
  for (const Case& c : kCases) {
    auto ws = workspace_from_json(Dyn::parse(c.json));
    ASSERT_FALSE(ws) << c.json;
    EXPECT_THAT(ws.error(), HasSubstr(c.message)) << c.json;
  }
}

TEST(WorkspaceFile, TableFaultsAreScopedToTheirTableAndWorkspace) {
  // Workspace faults are read before tables, so the table's throttle fault lands at index 1 with
  // table T, and both faults carry workspace w1.
  auto ws = workspace_from_json(Dyn::parse(R"({"id": "w1", "faults": [{"kind": "error", "count": 2}],
      "tables": [{"name": "T", "columns": [{"name": "a"}], "rows": [{}],
                  "faults": [{"kind": "throttle", "retry_after": 30}]}]})"));
  ASSERT_TRUE(ws) << ws.error();
  ASSERT_EQ(ws->faults.size(), 2u);
  EXPECT_EQ(ws->faults[0].workspace, "w1");
  EXPECT_EQ(ws->faults[0].count, 2);
  EXPECT_EQ(ws->faults[1].table, "T");
  EXPECT_EQ(ws->faults[1].retry_after, 30);
  // A missing cell is the column's empty value.
  EXPECT_EQ(ws->tables[0].rows[0], Row{Value::text("")});
}

TEST(FaultSpec, CommandLineForms) {
  auto f = parse_fault("kind=stall,ms=250,table=AppTraces,endpoint=query,count=2,workspace=w");
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->kind, FaultKind::Stall);
  EXPECT_EQ(f->delay, std::chrono::milliseconds(250));
  EXPECT_EQ(f->table, "AppTraces");
  EXPECT_EQ(f->endpoint, Endpoint::Query);
  EXPECT_EQ(f->count, 2);
  EXPECT_EQ(f->workspace, "w");
  // A bare word without '=' is taken as the kind.
  EXPECT_EQ(parse_fault("forbidden").value().kind, FaultKind::Forbidden);
  // The round trip must reproduce every member, including workspace and the optional count.
  EXPECT_EQ(fault_from_json(fault_to_json(*f)).value(), *f);

  // Each spec fails for a different reason: no kind ("" and "table=T"), an unknown kind, a
  // non-numeric ms, an unknown key, a negative retry_after, or an unknown endpoint.
  for (const char* bad : {"", "kind=boom", "kind=latency,ms=x", "kind=error,colour=red", "table=T",
                          "kind=throttle,retry_after=-1", "kind=error,endpoint=everywhere"})
    EXPECT_FALSE(parse_fault(bad)) << bad;
}

}  // namespace
}  // namespace qor::sim
