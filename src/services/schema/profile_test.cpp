// Profiling of sample rows, the sample query text and the stored form of a table.
#include <gtest/gtest.h>

#include "services/schema/scan.hpp"
#include "services/schema/schema_json.hpp"

namespace qor::schema {
namespace {

using loganalytics::TableMeta;
using support::Json;

// Parses a JSON array text into separate row values, the shape summarise takes.
std::vector<Json> rows(std::string_view json_array) {
  return Json::parse(json_array).get<std::vector<Json>>();
}

// Looks a field up by name and returns null when summarise left it out; the tests assert on that
// null.
const FieldInfo* field(const TableSchema& t, std::string_view name) {
  for (const auto& f : t.fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::vector<std::string> names(const TableSchema& t) {
  std::vector<std::string> out;
  for (const auto& f : t.fields) out.push_back(f.name);
  return out;
}

// Pins the exact query text: one leg per table, and a sample cap of 20 from kSampleSize. The
// second call shows the quote and the backslash escaped once for the bracketed reference and once
// for the string literal.
TEST(SampleQuery, OneLegPerTable) {
  EXPECT_EQ(sample_query({"AppRequests", "AppTraces"}),
            "union isfuzzy=true\n"
            "    (['AppRequests'] | summarize Rows = count(), Sample = make_list(pack_all(), 20)"
            " | extend SourceTable = \"AppRequests\"),\n"
            "    (['AppTraces'] | summarize Rows = count(), Sample = make_list(pack_all(), 20)"
            " | extend SourceTable = \"AppTraces\")");
  EXPECT_EQ(sample_query({"O'Neil\\x"}),
            "union isfuzzy=true\n"
            "    (['O\\'Neil\\\\x'] | summarize Rows = count(), Sample = make_list(pack_all(), 20)"
            " | extend SourceTable = \"O'Neil\\\\x\")");
}

// The row holds an array of objects, an object nested three deep and an empty object. It shows
// that arrays are not descended, that the third level is kept whole, and that output follows the
// object's iteration order.
TEST(Flatten, ThreeLevelsObjectsReportedBeforeTheirMembers) {
  const Json row = Json::parse(R"({
      "b": 1, "a": [{"x": 1}],
      "Properties": {"Order": {"Lines": {"deep": 1}, "id": "o-1"}, "empty": {}}})");
  std::vector<FlatField> out;
  flatten("", row, 0, out);
  // The values are copied out, so the comparison does not rest on the pointers.
  std::vector<std::pair<std::string, Json>> got;
  for (const auto& [path, value] : out) got.emplace_back(path, *value);
  const std::vector<std::pair<std::string, Json>> expected = {
      {"Properties", Json::object()},
      {"Properties.Order", Json::object()},
      {"Properties.Order.Lines", Json::parse(R"({"deep":1})")},
      {"Properties.Order.id", "o-1"},
      {"Properties.empty", Json::object()},
      {"a", Json::parse(R"([{"x":1}])")},
      {"b", 1},
  };
  EXPECT_EQ(got, expected);

  // Only objects are walked: an array, a string and an empty object at the top level each add
  // nothing.
  out.clear();
  flatten("", Json::array({1}), 0, out);
  flatten("", "text", 0, out);
  flatten("", Json::object(), 0, out);
  EXPECT_TRUE(out.empty());
}

// Four rows: the number 3 and the string "3" share a text, null adds a type but no value, the
// nested Props gives three paths, SourceTable is dropped, and a row that is not an object still
// counts as sampled.
TEST(Summarise, TypesSeenInAndValues) {
  const auto t = summarise("AppEvents", 120, rows(R"([
      {"Code": 3, "Name": "a", "Props": {"Order": {"Lines": {"n": 1}}}, "SourceTable": "AppEvents"},
      {"Code": "3", "Name": null, "Ratio": 0.5},
      {"Code": 1.0e2, "Flag": true, "List": [1]},
      "not an object"])"),
                         nullptr);
  EXPECT_EQ(t.table, "AppEvents");
  EXPECT_EQ(t.rows_in_range, 120u);
  // The string row counts here too, because sampled_rows counts the rows profiled, not the rows
  // that had fields.
  EXPECT_EQ(t.sampled_rows, 4u);
  // most seen first, then by name; SourceTable is never a field
  EXPECT_EQ(names(t), (std::vector<std::string>{"Code", "Name", "Flag", "List", "Props",
                                                "Props.Order", "Props.Order.Lines", "Ratio"}));
  const FieldInfo* code = field(t, "Code");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->types, (std::vector<std::string>{"number", "string"}));
  EXPECT_EQ(code->seen_in, 3u);
  // 3 and "3" share one text; a fraction prints as its shortest form
  EXPECT_EQ(code->values, (schema::TextSet{"100.0", "3"}));
  EXPECT_EQ(code->distinct, 2u);
  const FieldInfo* name = field(t, "Name");
  // "string" comes before "null" because the first row gave it first.
  EXPECT_EQ(name->types, (std::vector<std::string>{"string", "null"}));
  EXPECT_EQ(name->seen_in, 2u);
  EXPECT_EQ(name->values, (schema::TextSet{"a"}));
  EXPECT_EQ(field(t, "Flag")->types, (std::vector<std::string>{"bool"}));
  EXPECT_TRUE(field(t, "Flag")->values.empty());
  EXPECT_EQ(field(t, "List")->types, (std::vector<std::string>{"array"}));
  EXPECT_EQ(field(t, "Props.Order.Lines")->types, (std::vector<std::string>{"object"}));
  EXPECT_EQ(field(t, "Ratio")->values, (schema::TextSet{"0.5"}));
  // No metadata was passed, so every kind stays empty.
  for (const auto& f : t.fields) EXPECT_EQ(f.kind, "") << f.name;
}

// Each of the 25 rows has a distinct Id. Only the first 20 are profiled, so the 21st text, "20",
// never appears, and distinct stops at 20.
TEST(Summarise, ProfilesAtMostTwentyRows) {
  std::vector<Json> sample;
  for (int i = 0; i < 25; ++i) sample.push_back({{"Id", std::to_string(i)}});
  const auto t = summarise("T", 0, sample, nullptr);
  EXPECT_EQ(t.sampled_rows, 20u);
  ASSERT_EQ(t.fields.size(), 1u);
  EXPECT_EQ(t.fields[0].seen_in, 20u);
  EXPECT_EQ(t.fields[0].distinct, 20u);
  EXPECT_FALSE(t.fields[0].values.contains("20"));
}

// The metadata declares columns the sample lacks. Success appears in the sample only as null, so
// it keeps the observed null type and gets no type derived from its bool kind.
TEST(Summarise, DeclaredColumnsAddKindAndDerivedType) {
  const TableMeta meta{"AppRequests",
                       {{"TimeGenerated", "datetime"},
                        {"Properties", "dynamic"},
                        {"DurationMs", "real"},
                        {"Count", "long"},
                        {"Success", "bool"},
                        {"Id", "guid"},
                        {"Untyped", ""},
                        {"SourceTable", "string"},
                        {"Name", "string"}}};
  const auto t = summarise("AppRequests", 5,
                           rows(R"([{"Name":"GET /","Success":null},{"Name":"POST /"}])"), &meta);
  EXPECT_EQ(t.sampled_rows, 2u);
  // Name (seen in 2 rows) and Success (seen in 1) lead. The declared columns the sample never held
  // tie at zero and follow in name order.
  EXPECT_EQ(names(t), (std::vector<std::string>{"Name", "Success", "Count", "DurationMs", "Id",
                                                "Properties", "TimeGenerated", "Untyped"}));
  struct Expect {
    const char* name;
    const char* kind;
    std::vector<std::string> types;
  };
  const Expect kExpected[] = {
      {"Name", "string", {"string"}},   {"Success", "bool", {"null"}},
      {"Count", "long", {"number"}},    {"DurationMs", "real", {"number"}},
      {"Id", "guid", {"string"}},       {"Properties", "dynamic", {"object"}},
      {"TimeGenerated", "datetime", {"string"}}, {"Untyped", "", {"string"}},
  };
  for (const auto& e : kExpected) {
    const FieldInfo* f = field(t, e.name);
    ASSERT_NE(f, nullptr) << e.name;
    EXPECT_EQ(f->kind, e.kind) << e.name;
    EXPECT_EQ(f->types, e.types) << e.name;
  }
  // A column that is only declared has a type but was seen in no row.
  EXPECT_EQ(field(t, "Count")->seen_in, 0u);
  // The declared SourceTable column is skipped just like the sample column.
  EXPECT_EQ(field(t, "SourceTable"), nullptr);
}

}  // namespace
}  // namespace qor::schema
