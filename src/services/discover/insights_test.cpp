/*
 * Tests for the role, scalar-field and key results of discovery, plus the timestamp shape check
 * they share. Each test builds a few small table schemas with the shared schema builders, runs one
 * public entry point, and checks either the full ranked list of RoleCandidate values or chosen
 * parts of an Insights. Candidate order is tested as closely as content, because every list is
 * sorted: the roles by score and then field, the scalar fields by key, and the keys best first.
 */
#include "services/discover/insights.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/discover/schema_builders.hpp"

namespace qor::discover {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::field;
using testing::guids;
using testing::table;

// Declares the field's kind as "datetime". That alone makes it a time candidate whatever its
// values look like, and it also keeps the field out of the label candidates.
schema::FieldInfo datetime(std::string name) {
  return field(std::move(name), {"2024-05-01T10:00:00Z"}, 20, {"string"}, "datetime");
}

// Keeps the order of the roles, so ElementsAre checks the ranking as well as which keys are
// present.
std::vector<std::string> keys_of(const std::vector<RoleCandidate>& roles) {
  std::vector<std::string> out;
  for (const auto& r : roles) out.push_back(r.key);
  return out;
}

// Each case is a text and whether timestamp_shaped accepts it. Together they mark where dates must
// hold 10 bytes, the inclusive upper bounds of the 10-digit seconds and 13-digit milliseconds
// ranges, the 64-bit limit, and that leading zeros are skipped before the digits are counted.
TEST(TimestampShaped, DatesAndEpochIntegers) {
  struct Case {
    const char* text;
    bool shaped;
  };
  static constexpr Case kCases[] = {
      {"2024-05-01", true},
      {"2024-05-01T10:00:00.123Z", true},
      {"2024-05-0", false},  // under 10 bytes
      {"2024/05/01", false},
      {"24-05-2024", false},
      {"1714550400", true},     // seconds
      {"+1714550400", true},
      {"1000000000", true},
      {"4000000000", true},
      {"4000000001", false},
      {"999999999", false},
      {"171455040012", false},  // between the ranges
      {"1714550400123", true},  // milliseconds
      {"4000000000000", true},
      {"4000000000001", false},
      {"-1714550400", false},
      {"99999999999999999999", false},  // beyond 64 bits
      {"0001714550400", true},          // leading zeros do not count
      {"000000000000000000001714550400123", true},
      {"00171455040", false},
      {"0000000000", false},
      {"1714550400.5", false},
      {" 1714550400", false},
      {"+", false},
      {"", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(timestamp_shaped(c.text), c.shaped) << c.text;
}

// TimeGenerated is in three tables, but it always scores 0.5, while Timestamp scores 1.0 for its
// one table, so sort_roles puts Timestamp first.
TEST(TimeCandidates, DeclaredColumnsRankAboveIngestionTime) {
  const std::vector<schema::TableSchema> schemas = {
      table("A", {datetime("TimeGenerated"), datetime("Timestamp")}),
      table("B", {datetime("TimeGenerated")}),
      table("C", {datetime("TimeGenerated")}),
  };
  auto times = time_candidates(schemas);
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times[0], (RoleCandidate{.key = "timestamp", .field = "Timestamp", .tables = {"A"},
                                     .reason = "declared datetime, in 1 table(s)", .score = 1.0f}));
  EXPECT_EQ(times[1],
            (RoleCandidate{.key = "timegenerated", .field = "TimeGenerated",
                           .tables = {"A", "B", "C"},
                           .reason = "ingestion time — always present, but not your domain timestamp",
                           .score = 0.5f}));
}

// Qualifying needs 5 × shaped ≥ 3 × all. Three of five gives 15 ≥ 15 and passes; two of four gives
// 10 < 12 and fails. An empty value set fails through the empty() check before any counting.
TEST(TimeCandidates, UndeclaredFieldsQualifyFromSixtyPercentShaped) {
  struct Case {
    std::vector<std::string> values;
    bool qualifies;
  };
  const Case kCases[] = {
      {{"1714550400", "1714550401", "1714550402", "x", "y"}, true},   // 3 of 5
      {{"1714550400", "1714550401", "x", "y"}, false},                // 2 of 4
      {{"171455040012", "171455040013"}, false},                      // twelve digits
      {{"2024-05-01 10:00:00", "2024-05-02 10:00:00"}, true},
      {{}, false},
  };
  for (const auto& c : kCases) {
    const std::vector<schema::TableSchema> schemas = {table("T", {field("When", c.values)})};
    auto times = time_candidates(schemas);
    ASSERT_EQ(times.size(), c.qualifies ? 1u : 0u) << ::testing::PrintToString(c.values);
    if (c.qualifies) {
      EXPECT_EQ(times[0].reason, "timestamp-shaped, in 1 table(s)");
    }
  }
}

// Unlike the label and scalar paths, TimeRoles::add never calls is_system, so a leading underscore
// keeps the field in.
TEST(TimeCandidates, SystemColumnsAreNotExcluded) {
  const std::vector<schema::TableSchema> schemas = {table("T", {datetime("_TimeReceived")})};
  EXPECT_THAT(keys_of(time_candidates(schemas)), ElementsAre("_timereceived"));
}

// The three spellings of eventTime share the key "eventtime" and score 3. The other three score 1
// and tie, so they fall back to byte order of field, where 'C' < 'S' < 'e'.
TEST(TimeCandidates, GathersByLowerCasedPathAndSortsByCountThenField) {
  const std::vector<schema::TableSchema> schemas = {
      table("A", {datetime("eventTime"), datetime("Start")}),
      table("B", {datetime("EventTime"), datetime("Created")}),
      table("C", {datetime("EVENTTIME"), field("end", {"1714550400"})}),
  };
  auto times = time_candidates(schemas);
  ASSERT_EQ(times.size(), 4u);
  EXPECT_EQ(times[0].field, "eventTime");  // first met sets the spelling
  EXPECT_EQ(times[0].tables, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(times[0].reason, "declared datetime, in 3 table(s)");
  // One table each: by field in byte order (capitals first).
  EXPECT_EQ(times[1].field, "Created");
  EXPECT_EQ(times[2].field, "Start");
  EXPECT_EQ(times[3].field, "end");
  EXPECT_EQ(times[3].reason, "timestamp-shaped, in 1 table(s)");
}

// Each case gives the field's seen_in as the third builder argument and the table's sampled_rows
// separately, so that label_like's presence and per-row distinctness ratios can be set apart.
TEST(LabelCandidates, QualifyingFields) {
  struct Case {
    const char* what;
    schema::FieldInfo field;
    std::uint32_t sampled_rows;
    bool qualifies;
  };
  // The values are distinct strings, so a field built from values(n) has n distinct values.
  auto values = [](int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back("state-" + std::to_string(i));
    return v;
  };
  // The worked bounds are as follows. 8 of 10 is exactly 0.8 and passes the ≤ test. 7 values in 7
  // rows skip the ratio check because seen_in is under 8. 10 of 20 rows is exactly one half and
  // passes. One id-shaped value of two gives 2 ≤ 2 and passes, while two of three gives 4 > 3 and
  // fails.
  const Case kCases[] = {
      {"level, 3 values in every row", field("Level", {"Error", "Info", "Warning"}, 20), 20, true},
      {"a single value", field("Level", {"Info"}, 20), 20, false},
      {"25 values", field("State", values(25), 40), 40, true},
      {"26 values", field("State", values(26), 40), 40, false},
      {"1.0 distinct per row", field("State", values(10), 10), 20, false},
      {"0.8 distinct per row (8 of 10), compared in 32-bit", field("State", values(8), 10), 20,
       true},
      {"per-row limit only from 8 rows", field("State", values(7), 7), 12, true},
      {"present in half the rows", field("State", values(3), 10), 20, true},
      {"present in fewer than half", field("State", values(3), 9), 20, false},
      {"no sampled rows", field("State", values(3), 0), 0, false},
      {"a value of 61 bytes", field("Message", {"ok", std::string(61, 'x')}, 20), 20, false},
      {"a value of 60 bytes", field("Message", {"ok", std::string(60, 'x')}, 20), 20, true},
      {"half id-shaped", field("Ref", {"ok", "0123456789abcdef"}, 20), 20, true},
      {"mostly id-shaped", field("Ref", {"ok", "0123456789abcdef", "0123456789abcdee"}, 20), 20,
       false},
      {"declared datetime", field("When", values(3), 20, {"string"}, "datetime"), 20, false},
      {"numbers only", field("Code", {"200", "404"}, 20, {"number"}), 20, false},
      {"system column", field("SourceSystem", {"Azure", "OpsManager"}, 20), 20, false},
  };
  for (const auto& c : kCases) {
    const std::vector<schema::TableSchema> schemas = {table("T", {c.field}, c.sampled_rows)};
    EXPECT_EQ(label_candidates(schemas).size(), c.qualifies ? 1u : 0u) << c.what;
  }
}

// The three spellings of level merge, starting from A's spelling. max_distinct takes the 4 from
// table B, and the score 3 ranks this candidate above Category's 1.
TEST(LabelCandidates, OneCandidatePerPathWithTheLargestDistinct) {
  const std::vector<schema::TableSchema> schemas = {
      table("A", {field("Level", {"Error", "Info"})}),
      table("B", {field("level", {"Error", "Info", "Warning", "Verbose"})}),
      table("C", {field("LEVEL", {"Error", "Info", "Warning"})}),
      table("D", {field("Category", {"Auth", "Db"})}),
  };
  auto labels = label_candidates(schemas);
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0], (RoleCandidate{.key = "level", .field = "Level",
                                      .tables = {"A", "B", "C"},
                                      .reason = "4 distinct values, in 3 table(s)", .score = 3.0f}));
  EXPECT_EQ(labels[1].reason, "2 distinct values, in 1 table(s)");
}

// Zone and zone merge into one key counted in two tables. Props, typed only as object, is left
// out, and TenantId is expected out as well. The result is sorted by key, not by score.
TEST(ScalarFields, EveryStringOrNumberFieldByKey) {
  const std::vector<schema::TableSchema> schemas = {
      table("A", {field("Zone", {"eu"}), field("DurationMs", {"12"}, 20, {"number"}),
                  field("Props", {}, 20, {"object"}), field("TenantId", {"t"})}),
      table("B", {field("zone", {"us"})}),
  };
  auto fields = scalar_fields(schemas);
  EXPECT_THAT(keys_of(fields), ElementsAre("durationms", "zone"));
  EXPECT_EQ(fields[1].field, "Zone");
  EXPECT_EQ(fields[1].reason, "in 2 table(s)");
  EXPECT_EQ(fields[1].score, 2.0f);
}

// With no schemas, every list in Insights stays empty, so the result equals a default-built one.
TEST(Analyze, EmptyWorkspace) {
  EXPECT_EQ(analyze({}), Insights{});
}

// OperationId carries the same values in both App tables, which makes it the top key. Heartbeat
// has no fields, so it can bind nothing and is reported as missing. TimeGenerated is declared
// datetime, so it is a time role and never a label.
TEST(Analyze, PutsTheRolesAndKeysTogether) {
  const auto ops = guids(0, 5);
  const std::vector<schema::TableSchema> schemas = {
      table("AppRequests", {datetime("TimeGenerated"), field("OperationId", ops),
                            field("ResultCode", {"200", "500"})}),
      table("AppTraces", {datetime("TimeGenerated"), field("OperationId", ops)}),
      table("Heartbeat", {}),
  };
  auto in = analyze(schemas);
  EXPECT_EQ(in.tables, (std::vector<std::string>{"AppRequests", "AppTraces", "Heartbeat"}));
  ASSERT_FALSE(in.keys.empty());
  EXPECT_EQ(in.keys[0].label, "OperationId");
  EXPECT_EQ(in.keys[0].missing.to_vector(), (std::vector<std::string>{"Heartbeat"}));
  EXPECT_THAT(keys_of(in.times), ElementsAre("timegenerated"));
  EXPECT_THAT(keys_of(in.labels), ElementsAre("resultcode"));
}

// The ids differ only in case, and key() compares exactly. A bare label, an upper-cased id or an
// empty text therefore each return nullptr.
TEST(Insights, FindsAKeyCandidateByItsExactId) {
  Insights in;
  in.keys = {KeyCandidate{.id = "A\x01OrderId", .label = "OrderId"},
             KeyCandidate{.id = "A\x01orderId", .label = "orderId"}};
  ASSERT_NE(in.key("A\x01orderId"), nullptr);
  EXPECT_EQ(in.key("A\x01orderId"), &in.keys[1]);
  EXPECT_EQ(in.key("A\x01OrderId"), &in.keys[0]);
  // Neither a label nor a stale or empty choice finds one.
  for (const char* id : {"OrderId", "A\x01ORDERID", ""}) EXPECT_EQ(in.key(id), nullptr) << id;
}

}  // namespace
}  // namespace qor::discover
