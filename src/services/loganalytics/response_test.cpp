// Decoding of query answers, metadata and failure bodies.
#include <gtest/gtest.h>

#include "services/loganalytics/response.hpp"

namespace qor::loganalytics {
namespace {

using support::Json;

Json parse(std::string_view text) { return Json::parse(text); }

// Each case gives the expected rows as a JSON array, compared against rows_of of the parsed
// response.
TEST(RowsOf, PicksPrimaryResultElseTheFirstTable) {
  struct Case {
    const char* name;
    const char* response;
    const char* rows;  // expected, as a JSON array
  };
  static const Case kCases[] = {
      {"second table is PrimaryResult",
       R"({"tables":[{"name":"Other","columns":[{"name":"a"}],"rows":[[1]]},
                     {"name":"PrimaryResult","columns":[{"name":"a"}],"rows":[[2]]}]})",
       R"([{"a":2}])"},
      {"only table has another name",
       R"({"tables":[{"name":"Table_0","columns":[{"name":"a"}],"rows":[[1],[3]]}]})",
       R"([{"a":1},{"a":3}])"},
      {"name that merely contains PrimaryResult is not it",
       R"({"tables":[{"name":"One","columns":[{"name":"a"}],"rows":[[1]]},
                     {"name":"PrimaryResult2","columns":[{"name":"a"}],"rows":[[2]]}]})",
       R"([{"a":1}])"},
      {"empty tables", R"({"tables":[]})", "[]"},
      {"tables not an array", R"({"tables":{}})", "[]"},
      {"no tables", R"({})", "[]"},
      {"not an object", R"([1,2])", "[]"},
      {"no rows", R"({"tables":[{"name":"PrimaryResult","columns":[{"name":"a"}]}]})", "[]"},
      {"no columns: every row is empty",
       R"({"tables":[{"name":"PrimaryResult","rows":[[1,2]]}]})", "[{}]"},
      {"a row that is not an array is an empty object",
       R"({"tables":[{"name":"PrimaryResult","columns":[{"name":"a"}],"rows":[{"a":1},7,[1]]}]})",
       R"([{},{},{"a":1}])"},
  };
  for (const auto& c : kCases) {
    const auto rows = rows_of(parse(c.response));
    // Json(rows) turns the vector into a JSON array so it can be compared with the expected text.
    EXPECT_EQ(Json(rows), parse(c.rows)) << c.name;
  }
}

TEST(RowsOf, ZipsCellsWithColumnNames) {
  // Row 0 has five cells: "gone" is null, the unnamed and number-named columns are dropped, and
  // "short" has no cell. Row 1 has eight cells, and "short" takes the sixth, "z".
  const Json response = parse(R"({"tables":[{"name":"PrimaryResult",
      "columns":[{"name":"n","type":"long"},{"name":"gone"},{"name":"bag","type":"dynamic"},
                 {"type":"string"},{"name":7},{"name":"short"}],
      "rows":[[1, null, "{\"k\":\"v\"}", "unnamed", "number-named"],
              [2, 0, "[1", "x", "y", "z", "extra", "cells"]]}]})");
  const auto rows = rows_of(response);
  ASSERT_EQ(rows.size(), 2u);
  // null cells are absent; cells past the row's end simply don't exist
  EXPECT_EQ(rows[0], parse(R"({"n":1,"bag":{"k":"v"}})"));
  // extra cells beyond the columns are ignored; bad JSON text stays a string
  EXPECT_EQ(rows[1], parse(R"({"n":2,"gone":0,"bag":"[1","short":"z"})"));
}

TEST(RowsOf, LaterColumnOfTheSameNameWinsUnlessItIsNull) {
  const Json response = parse(R"({"tables":[{"name":"PrimaryResult",
      "columns":[{"name":"b"},{"name":"a"},{"name":"b"}],
      "rows":[[1,2,3],[1,2,null]]}]})");
  const auto rows = rows_of(response);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], parse(R"({"a":2,"b":3})"));
  EXPECT_EQ(rows[1], parse(R"({"a":2,"b":1})"));
}

// Byte order puts "B" (0x42) before "_" (0x5F), before "a" and "b", and "é" last, since its first
// byte is 0xC3.
TEST(RowsOf, KeysAreInByteOrder) {
  const Json response = parse(R"({"tables":[{"name":"PrimaryResult",
      "columns":[{"name":"é"},{"name":"b"},{"name":"B"},{"name":"_"},{"name":"a"}],
      "rows":[[1,2,3,4,5]]}]})");
  const auto rows = rows_of(response);
  ASSERT_EQ(rows.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : rows[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "_", "a", "b", "é"}));
  EXPECT_EQ(rows[0].dump(), R"({"B":3,"_":4,"a":5,"b":2,"é":1})");
}

TEST(RowsOf, MovingAndCopyingDecodeAlike) {
  Json response = {{"tables", Json::array({Json{{"name", "PrimaryResult"},
                                                 {"columns", parse(R"([{"name":"i"},{"name":"d"}])")},
                                                 {"rows", Json::array()}}})}};
  // 6000 rows exceeds kRowCap, which shows that rows_of applies no cap.
  for (int i = 0; i < 6000; ++i) {
    response["tables"][0]["rows"].push_back(Json::array({i, R"({"i":)" + std::to_string(i) + "}"}));
  }
  const auto copied = rows_of(response);
  EXPECT_EQ(copied.size(), 6000u);  // the cap belongs to the client, not to rows_of
  // Json(response) is an rvalue, so this call takes the moving overload; it must equal the copying
  // result.
  EXPECT_EQ(rows_of(Json(response)), copied);
  EXPECT_EQ(copied.back(), parse(R"({"i":5999,"d":{"i":5999}})"));
}

TEST(UnwrapDynamic, ParsesOnlyJsonContainerText) {
  struct Case {
    Json cell;
    Json expected;
  };
  // Only string cells whose text, after leading white space, is a whole JSON array or object
  // change; everything else comes back equal.
  const Case kCases[] = {
      {"  [1,2]", parse("[1,2]")},
      {"{\"a\":{\"b\":\"[3]\"}}", parse(R"({"a":{"b":"[3]"}})")},  // not unwrapped again
      {"\n\t{ } ", Json::object()},
      {"[1", "[1"},
      {"{\"a\":1} trailing", "{\"a\":1} trailing"},
      {"   ", "   "},
      {"", ""},
      {"42", "42"},
      {"\"x\"", "\"x\""},
      {"true", "true"},
      // Unicode white space is skipped when looking, but the JSON reader itself refuses it
      {"\u00a0[1]", "\u00a0[1]"},
      {1, 1},
      {nullptr, nullptr},
      {true, true},
      {parse(R"(["[1]"])"), parse(R"(["[1]"])")},
      {parse(R"({"a":"{}"})"), parse(R"({"a":"{}"})")},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(unwrap_dynamic(c.cell), c.expected) << c.cell.dump();
    EXPECT_EQ(unwrap_dynamic(Json(c.cell)), c.expected) << c.cell.dump();
  }
}

// "junk" is not an object and is skipped, and a non-string type such as 5 becomes "". A table with
// a non-string name is skipped entirely.
TEST(TablesOf, KeepsOrderSkipsNamelessTablesAndColumns) {
  const auto tables = tables_of(parse(R"({"tables":[
      {"name":"B","columns":[{"name":"TimeGenerated","type":"datetime"},{"name":"x"},
                             {"type":"string"},{"name":"y","type":5},"junk"]},
      {"columns":[{"name":"lost"}]},
      {"name":42},
      {"name":"A"},
      {"name":"C","columns":{}}]})"));
  const std::vector<TableMeta> expected = {
      {"B", {{"TimeGenerated", "datetime"}, {"x", ""}, {"y", ""}}},
      {"A", {}},
      {"C", {}},
  };
  EXPECT_EQ(tables, expected);
  // A "tables" member that is not an array, or a response that is not an object, gives no tables.
  EXPECT_TRUE(tables_of(parse(R"({"tables":"no"})")).empty());
  EXPECT_TRUE(tables_of(parse("[]")).empty());
}

TEST(ApiErrorMessage, DeepestNonEmptyMessageWins) {
  struct Case {
    const char* error;
    const char* message;
  };
  // Covers both spellings, lower case winning over camel case, an empty or non-string deeper
  // message leaving the outer one, and error values that are not objects.
  static const Case kCases[] = {
      {R"({"message":"General","innererror":{"message":"Syntax error near 'x'"}})",
       "Syntax error near 'x'"},
      {R"({"message":"top","innerError":{"message":"camel"}})", "camel"},
      {R"({"message":"top","innererror":{"message":"lower"},"innerError":{"message":"camel"}})",
       "lower"},
      {R"({"message":"top","innererror":{"message":"mid","innererror":{"message":""}}})", "mid"},
      {R"({"message":"top","innererror":{"code":"x","innererror":{"message":7}}})", "top"},
      {R"({"code":"x","innererror":{"innererror":{}}})", "unknown error"},
      {R"({"message":"top","innererror":"not an object"})", "top"},
      {R"("just text")", "unknown error"},
      {"null", "unknown error"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(detail::api_error_message(parse(c.error)), c.message) << c.error;
  }
}

TEST(DescribeFailure, MessageByStatus) {
  const std::string json_body =
      R"({"error":{"message":"Bad request","innererror":{"message":"Syntax error: 'summarize'"}}})";
  struct Case {
    std::uint16_t status;
    std::string body;
    std::optional<std::string> retry_after;
    std::string message;
  };
  // A plain-text body is trimmed, an empty body gives empty parentheses, a JSON body without
  // "error" is shown as raw text, and an invalid byte becomes U+FFFD.
  const Case kCases[] = {
      {400, json_body, {}, "the workspace rejected the query: Syntax error: 'summarize'"},
      {401, "  token expired \n", {}, "not authenticated (token expired) — try `az login` again"},
      {403, R"({"error":{"message":"Forbidden"}})", {},
       "access denied (Forbidden) — the signed-in user needs the Log Analytics Reader role on "
       "this workspace"},
      {404, "", {}, "workspace not found () — check the workspace id"},
      {429, "slow down", "30", "throttled by Azure — retry in 30s"},
      {429, "slow down", {}, "throttled by Azure (slow down)"},
      {504, json_body, {}, "the query timed out — narrow the time range and try again"},
      {500, R"({"error":{}})", {}, "query failed (500): unknown error"},
      {503, R"({"other":1})", {}, R"(query failed (503): {"other":1})"},
      {418, "\xff teapot", {}, "query failed (418): \xEF\xBF\xBD teapot"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(describe_failure(c.status, c.body, c.retry_after), c.message) << c.status;
  }
}

TEST(DescribeFailure, LongBodiesAreCutTo300CodePoints) {
  // 2-byte characters: a cut by bytes would give 150 characters or split one in half
  std::string html = "\n  <html>";
  for (int i = 0; i < 400; ++i) html += "é";
  html += "</html>\n";
  const std::string message = describe_failure(502, html, std::nullopt);
  const std::string expected_detail = "<html>" + [] {
    std::string s;
    for (int i = 0; i < 294; ++i) s += "é";
    return s;
  }();
  EXPECT_EQ(message, "query failed (502): " + expected_detail);
}

}  // namespace
}  // namespace qor::loganalytics

namespace qor::loganalytics {
namespace {

// The body includes a non-array row, a cell with a duplicate key, text that only looks like JSON,
// cells padded with white space and an escaped no-break space.
TEST(DecodeAnswer, ReadsRowsLikeRowsOfAndReportsFailures) {
  // Dynamic text in rows of every table, an odd row, a cell that only looks like JSON, a
  // repeated member; the fast path must agree with the general parser and rows_of.
  const std::string body = R"({"tables":[
      {"name":"Other","columns":[{"name":"x"}],"rows":[["{\"o\":1}"]]},
      {"name":"PrimaryResult","columns":[{"name":"a"},{"name":"b"},{"name":"c"}],
       "rows":[["{\"k\":[1,\"[2]\"]}"," [3] ","[oops"],{"x":1},[null,"{\"d\":1,\"d\":2}"],
               ["\u00a0[1]", "{}", "\"q\""]]}]})";
  const auto decoded = decode_answer(body);
  ASSERT_TRUE(decoded.has_value());
  // The fast path with read_cell must give exactly what rows_of gives on the general parser's
  // value.
  EXPECT_EQ(*decoded, rows_of(Json::parse(body)));
  // " [3] " is unwrapped despite its padding, while "[oops" fails to parse and stays text.
  EXPECT_EQ(decoded->at(0), parse(R"({"a":{"k":[1,"[2]"]},"b":[3],"c":"[oops"})"));
  // Row 1 ({"x":1}) becomes an empty object; in row 2 the duplicate "d" keeps its later value.
  EXPECT_EQ(decoded->at(2), parse(R"({"b":{"d":2}})"));

  // a byte order mark is left to the general parser, which reads it all the same
  EXPECT_EQ(decode_answer("\xEF\xBB\xBF" + body), decoded);

  struct Case {
    const char* body;
    const char* message;
  };
  static const Case kCases[] = {
      {R"({"error":{"message":"Bad","innererror":{"message":"Inner"}}})", "Inner"},
      {R"({"error":null,"tables":[]})", "unknown error"},
  };
  for (const auto& c : kCases) EXPECT_EQ(decode_answer(c.body).error(), c.message) << c.body;
  // A truncated body must fail with the prefix followed by a non-empty parser message.
  const auto malformed = decode_answer(R"({"tables":[)");
  ASSERT_FALSE(malformed.has_value());
  EXPECT_TRUE(malformed.error().starts_with("malformed response: ")) << malformed.error();
  EXPECT_GT(malformed.error().size(), std::string("malformed response: ").size());
}

// 6000 rows against a cap of 5000: exactly the first 5000 stay, ending with 4999.
TEST(DecodeAnswer, KeepsTheFirst5000Rows) {
  std::string body = R"({"tables":[{"name":"PrimaryResult","columns":[{"name":"i"}],"rows":[)";
  for (int i = 0; i < 6000; ++i) body += (i ? ",[" : "[") + std::to_string(i) + "]";
  body += "]}]}";
  const auto rows = decode_answer(body);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 5000u);
  EXPECT_EQ(rows->back(), parse(R"({"i":4999})"));
}

}  // namespace
}  // namespace qor::loganalytics
