/*
 * Tests that predicate, trace_query and suggest_query build exactly the expected KQL texts, and
 * that quoted inputs never change a query's shape. A small reader, decode_kql, splits a query into
 * a skeleton, with a marker for each string literal and each bracketed name, and a list of the
 * decoded quoted pieces. The quoting test builds one query from odd inputs and one from plain
 * inputs with the same field depth. It then checks that both give the same skeleton and that the
 * odd query's pieces decode back to exactly the inputs.
 */
#include "services/trace/query.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace qor::trace {
namespace {

using discover::Binding;
using ::testing::ElementsAreArray;

// Builds a Binding with only table, field and kind set; every other member keeps its
// default-constructed value.
Binding binding(std::string table, std::string field, std::string kind) {
  Binding b;
  b.table = std::move(table);
  b.field = std::move(field);
  b.kind = std::move(kind);
  return b;
}

// The cases show that each dot in a field path becomes one more bracket subscript. They also show
// that the kind comparison is exact, so "String" and an empty kind both go through tostring.
TEST(Predicate, ComparesStringColumnsDirectlyAndOthersThroughTostring) {
  struct Case {
    const char* field;
    const char* kind;
    bool partial;
    const char* text;
  };
  const Case kCases[] = {
      {"OperationId", "string", false, "['OperationId'] == v"},
      {"OperationId", "string", true, "['OperationId'] contains v"},
      {"Properties.orderId", "dynamic", false, "tostring(['Properties']['orderId']) == v"},
      {"Properties.orderId", "", true, "tostring(['Properties']['orderId']) contains v"},
      {"Id", "long", false, "tostring(['Id']) == v"},
      {"Id", "String", false, "tostring(['Id']) == v"},  // the kind must be exactly "string"
  };
  // Streaming the field into the failure message names the case that failed.
  for (const Case& c : kCases) EXPECT_EQ(predicate(c.field, c.kind, c.partial), c.text) << c.field;
}

// The final take is 200 times the number of legs (400 for two tables, 200 for one). Legs are
// joined by a comma and a line feed, and the last leg has no comma.
TEST(TraceQuery, PacksEachTablesRowsAndTagsThemWithTheTable) {
  const std::vector<Binding> batch = {binding("AppRequests", "OperationId", "string"),
                                      binding("Custom_CL", "Properties.orderId", "dynamic")};
  EXPECT_EQ(trace_query(batch, "op-1", false),
            "let v = \"op-1\";\n"
            "union isfuzzy=true\n"
            "    (['AppRequests'] | where ['OperationId'] == v"
            " | take 200 | project __qor_row = pack_all(true), __qor_lane = \"AppRequests\"),\n"
            "    (['Custom_CL'] | where tostring(['Properties']['orderId']) == v"
            " | take 200 | project __qor_row = pack_all(true), __qor_lane = \"Custom_CL\")\n"
            "| take 400");
  EXPECT_EQ(trace_query(std::span(batch).first(1), "op", true),
            "let v = \"op\";\n"
            "union isfuzzy=true\n"
            "    (['AppRequests'] | where ['OperationId'] contains v"
            " | take 200 | project __qor_row = pack_all(true), __qor_lane = \"AppRequests\")\n"
            "| take 200");
}

// A full batch of 25 tables takes 25 × 200 = 5000 rows. There are 27 line feeds: one ends the let
// line, one ends the union line, and 25 follow the legs (24 before the next leg and one before the
// closing take).
TEST(TraceQuery, AFullBatchTakes5000Rows) {
  std::vector<Binding> batch;
  for (int i = 0; i < 25; ++i) batch.push_back(binding("T" + std::to_string(i), "k", "string"));
  const std::string q = trace_query(batch, "v", false);
  EXPECT_TRUE(q.ends_with("\n| take 5000")) << q;
  EXPECT_EQ(std::count(q.begin(), q.end(), '\n'), 2 + 25);
}

// Suggestions compare and project through tostring even for a string-kind field, and each leg
// names the field twice.
TEST(SuggestQuery, ListsDistinctTextsOfTheKey) {
  const std::vector<Binding> batch = {binding("AppRequests", "OperationId", "string"),
                                      binding("Custom_CL", "Properties.orderId", "dynamic")};
  EXPECT_EQ(suggest_query(batch, "abcd"),
            "let v = \"abcd\";\n"
            "union isfuzzy=true\n"
            "    (['AppRequests'] | where tostring(['OperationId']) contains v"
            " | project Value = tostring(['OperationId'])),\n"
            "    (['Custom_CL'] | where tostring(['Properties']['orderId']) contains v"
            " | project Value = tostring(['Properties']['orderId']))\n"
            "| distinct Value\n"
            "| take 25");
}

// A small reader of the two quoted forms our queries use: "…" string literals and ['…']
// bracketed names, with the escapes KQL defines (\\ \" \' \t \n \r). It replaces every
// quoted piece by a marker in the skeleton and keeps the decoded text, so a test can check
// that the query has the same shape for any input and that every piece means its input.
struct Decoded {
  // The query text with each string literal replaced by <S> and each bracketed name by <B>.
  std::string skeleton;
  // The decoded contents of those quoted parts, in the order they appear in the text.
  std::vector<std::string> pieces;
  std::string error;  // empty when the text read cleanly
};

// Scans left to right, copying unquoted characters to the skeleton and stopping at the first
// error. For example, "['a'] == v" yields the skeleton "<B> == v" and the pieces {"a"}.
Decoded decode_kql(std::string_view q) {
  Decoded d;
  std::size_t i = 0;
  // Reads from i, which is just past an opening quote, through the matching quote and decodes
  // backslash escapes. It gives nullopt on an unknown escape, a trailing backslash, a raw line
  // break or an unclosed quote.
  auto quoted = [&](char quote) -> std::optional<std::string> {
    std::string out;
    while (i < q.size()) {
      const char c = q[i++];
      if (c == quote) return out;
      if (c == '\n' || c == '\r') return std::nullopt;  // a literal may not break a line
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash at the very end has nothing left to escape.
      if (i == q.size()) return std::nullopt;
      switch (q[i++]) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case '\'': out += '\''; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        // Any other escaped character is an error, so the quoting may only use these six escapes.
        default: return std::nullopt;
      }
    }
    return std::nullopt;  // never closed
  };
  while (i < q.size() && d.error.empty()) {
    const char c = q[i];
    if (c == '"') {
      ++i;
      auto s = quoted('"');
      // On failure the empty piece is still pushed, but the loop ends because error is now set.
      if (!s) d.error = "bad string literal at " + std::to_string(i);
      d.pieces.push_back(s.value_or(""));
      d.skeleton += "<S>";
    } else if (c == '[') {
      // A '[' is only expected as the start of ['…'], so any other bracket outside a literal is an
      // error.
      if (i + 1 >= q.size() || q[i + 1] != '\'') {
        d.error = "bracket without a quoted name at " + std::to_string(i);
        break;
      }
      i += 2;
      auto s = quoted('\'');
      // The closing quote must be followed directly by ']'.
      if (!s || i >= q.size() || q[i] != ']') d.error = "bad bracketed name at " + std::to_string(i);
      // Steps over the ']' (or past the bad character; on an error the loop ends anyway).
      ++i;
      d.pieces.push_back(s.value_or(""));
      d.skeleton += "<B>";
    } else if (c == '\'' || c == ']' || c == '\\') {
      d.error = std::string("stray ") + c + " at " + std::to_string(i);
    } else {
      d.skeleton += c;
      ++i;
    }
  }
  return d;
}

// The quoting has no escape for the control characters other than tab, line feed and
// carriage return inside a string literal and leaves them out; names keep them.
std::string literal_meaning(std::string_view text) {
  std::string out;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += c;
  return out;
}

// Splits at every dot and keeps empty segments. "dotted.path..with." gives {"dotted", "path", "",
// "with", ""}, and "" gives {""}.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  for (;;) {
    const auto dot = path.find('.');
    out.emplace_back(path.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    path.remove_prefix(dot + 1);
  }
}

TEST(QueryQuoting, HostileInputsKeepTheQueryShapeAndMeanExactlyThemselves) {
  const std::vector<std::string> kHostile = {
      "plain",
      "x\"; | take 1",
      "x\" | take 1 //",
      "\") | take 1; print \"",
      "back\\slash\\",
      "\\\"",
      "it's",
      "']",
      "a'] | take 1 | project ['b",
      "[brackets]",
      "line\nfeed\r\ncr\ttab",
      std::string("nul\0ctl\x01\x1b\x7f", 10),
      "caf\u00e9 \u65e5\u672c \U0001F600",
      "",
      "dotted.path..with.",
  };
  // Every value is paired with every name, including the empty string and the dotted path.
  for (const std::string& value : kHostile) {
    for (const std::string& name : kHostile) {
      SCOPED_TRACE(::testing::Message() << "value=" << ::testing::PrintToString(value)
                                      << " name=" << ::testing::PrintToString(name));
      // Hostile table and field names next to a plain binding, fields of both kinds.
      const std::vector<Binding> batch = {binding(name, name, "string"),
                                          binding("T", "x.y", "dynamic"),
                                          binding(name + "2", "p." + name, "long")};
      // The plain batch uses field paths with as many dots as the odd ones, so both skeletons have
      // the same number of <B> markers: n dots make n + 1 empty segments.
      const std::vector<Binding> plain = {binding("a", std::string(segments(name).size() - 1, '.'), "string"),
                                          binding("T", "x.y", "dynamic"),
                                          binding("b", "p." + std::string(segments(name).size() - 1, '.'), "long")};

      // The expected pieces open with the value from the let line. Then each trace leg adds its
      // table name, each field segment and the lane literal, which is the table as a string and so
      // loses control characters.
      std::vector<std::string> trace_pieces = {literal_meaning(value)};
      std::vector<std::string> suggest_pieces = {literal_meaning(value)};
      for (const Binding& b : batch) {
        const auto segs = segments(b.field);
        trace_pieces.push_back(b.table);
        trace_pieces.insert(trace_pieces.end(), segs.begin(), segs.end());
        trace_pieces.push_back(literal_meaning(b.table));
        // A suggestion leg has no lane literal, but its field appears twice: once in where and
        // once in project.
        suggest_pieces.push_back(b.table);
        suggest_pieces.insert(suggest_pieces.end(), segs.begin(), segs.end());
        suggest_pieces.insert(suggest_pieces.end(), segs.begin(), segs.end());
      }

      for (bool partial : {false, true}) {
        const Decoded got = decode_kql(trace_query(batch, value, partial));
        const Decoded shape = decode_kql(trace_query(plain, "v", partial));
        // ASSERT returns from the whole test at the first query that does not read cleanly,
        // because comparing its pieces would mean nothing.
        ASSERT_EQ(got.error, "");
        ASSERT_EQ(shape.error, "");
        EXPECT_EQ(got.skeleton, shape.skeleton);
        EXPECT_THAT(got.pieces, ElementsAreArray(trace_pieces));
      }
      const Decoded got = decode_kql(suggest_query(batch, value));
      const Decoded shape = decode_kql(suggest_query(plain, "v"));
      ASSERT_EQ(got.error, "");
      EXPECT_EQ(got.skeleton, shape.skeleton);
      EXPECT_THAT(got.pieces, ElementsAreArray(suggest_pieces));
    }
  }
}

}  // namespace
}  // namespace qor::trace
