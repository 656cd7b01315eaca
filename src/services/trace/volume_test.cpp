/*
 * Tests the volume helpers. It checks which lanes count as cut, the text and batching of count
 * queries with escaped names and values, and comma grouping with "of" totals. It also checks the
 * row's own spelling of the time field, the cursor clauses of page queries, and rebuilding one
 * lane from loaded rows. spec_of binds the key OrderId in tables T0 to T(n-1). lane_of builds a
 * Reached lane of empty cards, optionally taken from another table.
 */
#include "services/trace/volume.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::trace {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using support::Json;

// Every table is bound with the same string field, so every generated predicate reads "['OrderId']
// == v".
TraceSpec spec_of(std::size_t tables) {
  TraceSpec spec;
  spec.value = "SO-1";
  for (std::size_t i = 0; i < tables; ++i)
    spec.key.bindings.push_back({.table = "T" + std::to_string(i), .field = "OrderId", .kind = "string"});
  return spec;
}

// A non-empty from makes the cards come from another table, imitating a re-laned lane.
Lane lane_of(const std::string& table, std::size_t cards, const std::string& from = "") {
  Lane lane;
  lane.name = table;
  lane.status = LaneStatus::Reached;
  for (std::size_t i = 0; i < cards; ++i) {
    Block b;
    b.table = from.empty() ? table : from;
    lane.blocks.push_back(std::move(b));
  }
  return lane;
}

TEST(CutLanes, OnlyTableLanesHoldingTheCap) {
  const TraceSpec spec = spec_of(3);
  Trace t;
  // T1 is one card under the cap, T2's cards come from T0, and Unbound has no binding, so only T0
  // is cut.
  t.lanes = {lane_of("T0", 200), lane_of("T1", 199), lane_of("T2", 200, "T0"),
             lane_of("Unbound", 200)};
  EXPECT_THAT(cut_lanes(t, spec), ElementsAre("T0"));
}

TEST(CountQueries, OneQueryPerBatchOf25WithTheTraceFilter) {
  // 26 bound tables plus one unbound: NotBound is dropped, and the remaining 25 and 1 give two
  // queries.
  const TraceSpec spec = spec_of(26);
  std::vector<std::string> tables;
  for (const auto& b : spec.key.bindings) tables.push_back(b.table);
  tables.push_back("NotBound");
  const auto queries = count_queries(spec, tables, false);
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[1],
            "let v = \"SO-1\";\n"
            "union isfuzzy=true\n"
            "    (['T25'] | where ['OrderId'] == v | count | extend __qor_lane = \"T25\")");
  EXPECT_THAT(queries[0], HasSubstr("(['T24'] | where ['OrderId'] == v | count"));
  EXPECT_THAT(queries[0], Not(HasSubstr("T25")));
  // With partial set, the predicate becomes a contains match instead of equality.
  EXPECT_THAT(count_queries(spec, std::vector<std::string>{"T3"}, true)[0], HasSubstr("contains v"));
}

TEST(CountQueries, HostileNamesAndValuesStayLiterals) {
  TraceSpec spec;
  spec.value = "x\"; T | take 1 //";
  spec.key.bindings = {{.table = "a'] | take 1; ['b", .field = "f\"g", .kind = "long"}};
  const auto q = count_queries(spec, std::vector<std::string>{spec.key.bindings[0].table}, false);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_THAT(q[0], HasSubstr(R"(let v = "x\"; T | take 1 //";)"));
  EXPECT_THAT(q[0], HasSubstr(R"((['a\'] | take 1; [\'b'] | where tostring(['f"g']) == v)"));
  EXPECT_THAT(q[0], HasSubstr(R"(__qor_lane = "a'] | take 1; ['b")"));
}

TEST(CutText, ThousandsAndUnknownTotals) {
  const struct {
    std::uint64_t n;
    const char* text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {4812, "4,812"}, {1234567, "1,234,567"},
               {18446744073709551615ULL, "18,446,744,073,709,551,615"}};
  for (const auto& c : cases) EXPECT_EQ(thousands(c.n), c.text) << c.n;

  const LaneTotal known{4812, ""};
  const LaneTotal failed{std::nullopt, "the query timed out"};
  const LaneTotal exact{200, ""};
  EXPECT_EQ(cut_text(200, &known), "200 of 4,812");
  EXPECT_EQ(cut_text(200, &failed), "200 of ?");
  EXPECT_EQ(cut_text(200, nullptr), "200 of ?");
  // A total equal to the number shown drops the "of" part.
  EXPECT_EQ(cut_text(200, &exact), "200");
}

TEST(SpelledTimeField, TakesTheRowsOwnSpellingAtEveryLevel) {
  Lane lane = lane_of("T", 2);
  // The first card lacks the field, so the second card's spelling is used.
  lane.blocks[0].row = SharedRow(Json{{"Other", 1}});
  lane.blocks[1].row = SharedRow(Json{{"TimeGenerated", "x"}, {"Props", {{"At", "y"}}}});
  EXPECT_EQ(spelled_time_field(lane, "timegenerated"), "TimeGenerated");
  EXPECT_EQ(spelled_time_field(lane, "props.at"), "Props.At");
  // The path runs into the string "y", which is not an object, so there is no spelling.
  EXPECT_EQ(spelled_time_field(lane, "props.at.deeper"), std::nullopt);
  EXPECT_EQ(spelled_time_field(lane, "missing"), std::nullopt);
  EXPECT_EQ(spelled_time_field(lane, ""), std::nullopt);
}

TEST(PageQuery, TheCursorContinuesAfterTheLastRowTaken) {
  const discover::Binding b{.table = "T", .field = "OrderId", .kind = "string"};
  // Without a cursor there is no second where clause and the take is the limit alone.
  EXPECT_EQ(page_query(b, "SO-1", false, "TimeGenerated", LoadOrder::NewestFirst, std::nullopt, 2000),
            "let v = \"SO-1\";\n"
            "['T']\n"
            "| where ['OrderId'] == v\n"
            "| project __qor_row = pack_all(true), __qor_t = tolong(todatetime(['TimeGenerated']))\n"
            "| extend __qor_k = hash(tostring(__qor_row))\n"
            "| sort by __qor_t desc nulls last, __qor_k asc\n"
            "| take 2000");
  // Oldest first with a cursor of time 42, hash -7 and 3 repeats.
  const std::string oldest = page_query(b, "SO-1", false, "TimeGenerated", LoadOrder::OldestFirst,
                                        PageCursor{42, -7, 3}, 2000);
  EXPECT_THAT(oldest, HasSubstr("\n| where isnull(__qor_t) or __qor_t > 42 or (__qor_t == 42 and "
                                "__qor_k >= -7)\n| sort by __qor_t asc nulls last, __qor_k asc\n"
                                "| take 2003"));
  // A cursor without a time leaves only untimed rows from its hash onward.
  EXPECT_THAT(page_query(b, "SO-1", false, "TimeGenerated", LoadOrder::NewestFirst,
                         PageCursor{std::nullopt, 5, 1}, 10),
              HasSubstr("| where isnull(__qor_t) and __qor_k >= 5\n"));
  // Without a time column, both the filter and the sort use the hash alone, and the take is 10
  // plus 1 repeat.
  const std::string untimed =
      page_query(b, "SO-1", true, std::nullopt, LoadOrder::NewestFirst, PageCursor{std::nullopt, 5, 1}, 10);
  EXPECT_THAT(untimed, HasSubstr("| where ['OrderId'] contains v\n"));
  EXPECT_THAT(untimed, HasSubstr("| where __qor_k >= 5\n| sort by __qor_k asc\n| take 11"));
  EXPECT_THAT(untimed, Not(HasSubstr("__qor_t")));
}

TEST(WithLaneRows, RebuildsOneLaneBeyondTheCapAndReassembles) {
  TraceSpec spec = spec_of(2);
  spec.time_field = "t";
  std::vector<Json> rows;
  // 300 rows one second apart, more than the per-lane cap.
  for (int i = 0; i < 300; ++i) rows.push_back(Json{{"OrderId", "SO-1"}, {"t", 1'700'000'000 + i}});
  std::map<std::string, TableRows> by_table;
  by_table["T0"].rows = rows;
  const Trace cut = trace_from_rows(spec, {"T0", "T1"}, by_table, false);
  // The fetch keeps only the capped 200 rows.
  ASSERT_EQ(cut.rows, 200u);
  const Trace all = with_lane_rows(cut, spec, "T0", rows);
  EXPECT_EQ(all.rows, 300u);
  ASSERT_EQ(all.lanes.front().name, "T0");
  EXPECT_EQ(all.lanes.front().blocks.size(), 300u);
  EXPECT_EQ(all.lanes.front().blocks.back().id, "T0#299");
  // The span runs from the first row's time to the last row's, each multiplied by 1000.
  EXPECT_EQ(all.span, (Span{1'700'000'000'000, 1'700'000'299'000}));
  // A table with no lane leaves the trace equal to the one passed in.
  EXPECT_EQ(with_lane_rows(cut, spec, "Nope", rows), cut);
}

}  // namespace
}  // namespace qor::trace
