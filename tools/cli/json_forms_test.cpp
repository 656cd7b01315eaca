/*
 * Tests the CLI's JSON forms: float text and float JSON numbers, the escaping done by clean, and
 * the trace-spec and rows readers. The round-trip test writes sample_spec with to_json, dumps and
 * reparses it as plain Json, reads it back, and compares whole SpecFiles with the defaulted ==, so
 * any member that is written but not read back shows up. The error tests pin each message exactly,
 * including the dotted paths built for nested members.
 */
#include "cli/json_forms.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>

#include "cli/text.hpp"

namespace qor::cli {
namespace {

// Starts at NaN, so text that from_chars cannot parse leaves NaN. NaN compares unequal to every
// case value, which makes the check fail.
float read_back_float(std::string_view text) {
  float f = NAN;
  std::from_chars(text.data(), text.data() + text.size(), f);
  return f;
}

TEST(CliFloatText, ShortestTextThatReadsBackToTheSameFloat) {
  // One third needs eight significant digits, "0.33333334", to read back as the same float, while
  // 0.9f needs only "0.9".
  const float third = 1.0f / 3.0f;
  const struct {
    float value;
    const char* text;
  } kCases[] = {
      {0.5f, "0.5"}, {3.0f, "3"}, {0.9f, "0.9"}, {third, "0.33333334"}, {18.1f, "18.1"},
      {(third + 1.0f) / 2.0f, "0.6666667"}, {1e-7f, "1e-07"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(float_text(c.value), c.text);
    EXPECT_EQ(read_back_float(float_text(c.value)), c.value) << c.text;
    // As a JSON number the text stays short (never the double's 17 digits) and reads back.
    const std::string dumped = float_json(c.value).dump();
    // Allows up to two characters beyond the float text. A widened double's full text, such as
    // 0.8999999761581421 for 0.9, would far exceed the limit of 5.
    EXPECT_LE(dumped.size(), std::string(c.text).size() + 2) << dumped;
    EXPECT_EQ(static_cast<float>(OrderedJson::parse(dumped).get<double>()), c.value) << dumped;
  }
  // Non-finite values have no JSON number form, so NaN must come out as null.
  EXPECT_TRUE(float_json(std::nanf("")).is_null());
}

// Control bytes become visible escapes, a C1 control written as two UTF-8 bytes becomes a single
// \x escape, an invalid byte becomes the replacement character's UTF-8 bytes, and valid non-ASCII
// text such as the dash passes through unchanged.
TEST(CliClean, WorkspaceTextCannotReachTheTerminal) {
  const struct {
    std::string in;
    std::string out;
  } kCases[] = {
      {"plain — text", "plain — text"},
      {"two\nlines\tand\rreturn", "two\\nlines\\tand\\rreturn"},
      {"\x1b]0;owned\x07title", "\\x1b]0;owned\\x07title"},
      {"del\x7f c1\xc2\x9b", "del\\x7f c1\\x9b"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : kCases) EXPECT_EQ(clean(c.in), c.out) << c.in;
}

// Sets most members to non-default values, so dropping any of them breaks the equality check.
// "Heartbeat" is in tables but is not bound, and the list is out of binding order, which proves
// tables are read as written rather than derived. The fields are already lower case because the
// reader lower-cases them.
SpecFile sample_spec() {
  SpecFile f;
  f.spec.key.id = "AppRequests\x01OperationId";
  f.spec.key.label = "OperationId";
  f.spec.key.bindings = {{"AppRequests", "OperationId", "string", 20, 20, 20},
                         {"AppTraces", "OperationId", "", 18, 20, 9}};
  f.spec.key.missing = discover::MissingTables({"Heartbeat"});
  f.spec.key.evidence = {{"present in 2 tables", true}, {"set on only 45% of sampled rows", false}};
  f.spec.key.shared = 7;
  f.spec.key.fill = 0.95f;
  f.spec.key.distinctness = 1.0f / 3.0f;
  f.spec.key.score = 18.1f;
  f.spec.key.standard = true;
  f.spec.value = "4bf92f35";
  f.spec.time_field = "timegenerated";
  f.spec.label_field = "name";
  f.spec.detail_fields = {"name", "resultcode"};
  f.spec.range = loganalytics::TimeRange::LastWeek;
  f.tables = {"AppRequests", "Heartbeat", "AppTraces"};
  f.partial = true;
  return f;
}

// Reparsing the dump as plain Json gives the reader the same input a file would.
TEST(CliSpecFile, ReadsBackWhatItWrites) {
  const SpecFile f = sample_spec();
  const Json written = Json::parse(to_json(f).dump());
  auto read = spec_from_json(written);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, f);
  EXPECT_EQ(written["range"], "LastWeek");
}

// Omits every optional member: the counts default to 0, the range to LastDay, and the tables
// follow the bindings in order, B before A, without sorting.
TEST(CliSpecFile, AHandWrittenSpecNeedsOnlyKeyAndValue) {
  auto read = spec_from_json(Json::parse(R"({
    "key": {"label": "OrderId", "bindings": [{"table": "B", "field": "orderId"},
                                             {"table": "A", "field": "OrderId", "kind": "string"}]},
    "value": "SO-1", "time_field": "TimeGenerated", "detail_fields": ["Properties.Step"]})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->spec.time_field, "timegenerated");  // paths compare lower-cased
  EXPECT_EQ(read->spec.detail_fields, std::vector<std::string>{"properties.step"});
  EXPECT_EQ(read->spec.range, loganalytics::TimeRange::LastDay);
  EXPECT_EQ(read->tables, (std::vector<std::string>{"B", "A"}));  // the bound tables
  EXPECT_FALSE(read->partial);
}

// A bad range is checked only by its prefix, because the rest of that message comes from
// loganalytics::time_range_from_json.
TEST(CliSpecFile, SaysWhatIsWrong) {
  const struct {
    const char* json;
    const char* error;
  } kCases[] = {
      {R"([])", "the trace spec is not an object"},
      {R"({"value": "x"})", "key is missing"},
      {R"({"key": {"bindings": []}, "value": "x"})", "key.label is missing"},
      {R"({"key": {"label": "k"}, "value": "x"})", "key.bindings is missing"},
      {R"({"key": {"label": "k", "bindings": [{"table": "A"}]}, "value": "x"})",
       "key.bindings[0].field is missing"},
      {R"({"key": {"label": "k", "bindings": []}})", "value is missing"},
      {R"({"key": {"label": "k", "bindings": []}, "value": 5})", "value is not a string"},
      {R"({"key": {"label": "k", "bindings": [], "score": "high"}, "value": "x"})",
       "key.score is not a number"},
      {R"({"key": {"label": "k", "bindings": []}, "value": "x", "detail_fields": "a"})",
       "detail_fields is not an array"},
      {R"({"key": {"label": "k", "bindings": []}, "value": "x", "partial": 1})",
       "partial is not true or false"},
  };
  for (const auto& c : kCases) {
    auto read = spec_from_json(Json::parse(c.json));
    ASSERT_FALSE(read.has_value()) << c.json;
    EXPECT_EQ(read.error(), c.error);
  }
  auto bad_range = spec_from_json(
      Json::parse(R"({"key": {"label": "k", "bindings": []}, "value": "x", "range": "P1D"})"));
  ASSERT_FALSE(bad_range.has_value());
  EXPECT_TRUE(bad_range.error().starts_with("range: ")) << bad_range.error();
}

// Table C shows that an empty array is valid, giving neither rows nor an error.
TEST(CliRowsFile, RowsOrAnErrorPerTable) {
  auto rows = rows_from_json(Json::parse(R"({
    "A": [{"x": 1}, {"x": 2}], "B": {"error": "throttled by Azure — retry in 30s"}, "C": []})"));
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(rows->at("A").rows.size(), 2u);
  EXPECT_EQ(rows->at("B").error, "throttled by Azure — retry in 30s");
  EXPECT_TRUE(rows->at("C").rows.empty());
  EXPECT_FALSE(rows->at("C").error);

  const struct {
    const char* json;
    const char* error;
  } kCases[] = {
      {R"([])", "the rows are not an object from table name to an array of rows"},
      {R"({"A": [{"x": 1}, 3]})", "A[1] is not a row object"},
      {R"({"A": {"rows": []}})", "A is neither an array of rows nor {\"error\": \"…\"}"},
  };
  for (const auto& c : kCases) {
    auto read = rows_from_json(Json::parse(c.json));
    ASSERT_FALSE(read.has_value()) << c.json;
    EXPECT_EQ(read.error(), c.error);
  }
}

}  // namespace
}  // namespace qor::cli
