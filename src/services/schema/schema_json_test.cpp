/*
 * Checks the JSON form of a table schema in both directions. A full table is written with its
 * members in a fixed order and read back equal. A list of well-formed and malformed texts then
 * shows which members the reader lets a record leave out.
 */
#include "services/schema/schema_json.hpp"

#include <gtest/gtest.h>

namespace qor::schema {
namespace {

using support::Json;

// rows_in_range is above 2^32, so the 64-bit count has to be written and read without loss; the
// second field has the empty kind of a nested path.
const TableSchema kTable{
    .table = "AppRequests",
    .fields = {FieldInfo{.name = "Name",
                         .kind = "string",
                         .types = {"string", "null"},
                         .seen_in = 2,
                         .distinct = 2,
                         .values = {"GET /", "POST /"}},
               FieldInfo{.name = "Props.id",
                         .kind = "",
                         .types = {"number"},
                         .seen_in = 1,
                         .distinct = 1,
                         .values = {"7"}}},
    .sampled_rows = 2,
    .rows_in_range = 9'000'000'000,
};

TEST(TableSchemaJson, WritesMembersInFixedOrderAndReadsBack) {
  const auto j = table_schema_to_json(kTable);
  // dump() writes compact text, and OrderedJson keeps members in the order the writer set them, so
  // the whole text can be compared at once.
  EXPECT_EQ(j.dump(),
            R"({"table":"AppRequests","sampled_rows":2,"rows_in_range":9000000000,"fields":[)"
            R"({"name":"Name","kind":"string","types":["string","null"],"seen_in":2,"distinct":2,)"
            R"("values":["GET /","POST /"]},)"
            R"({"name":"Props.id","kind":"","types":["number"],"seen_in":1,"distinct":1,)"
            R"("values":["7"]}]})");
  // Equality covers every member, values included, because TextSet compares its blocks byte for
  // byte.
  EXPECT_EQ(table_schema_from_json(Json::parse(j.dump())), kTable);
}

TEST(TableSchemaJson, TolerantOnlyAboutRowsInRangeAndKind) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The rejected cases, in order: no fields; no table; no sampled_rows; a negative count;
  // 4294967296, one past the uint32_t maximum; a count given as a string; a non-string table; a
  // field without values; a field without types; a null kind; a non-string type; a field that is
  // not an object; and a top-level array.
  static const Case kCases[] = {
      {R"({"table":"T","sampled_rows":0,"fields":[]})", true},
      {R"({"table":"T","sampled_rows":0,"rows_in_range":3,"fields":[],"extra":1})", true},
      {R"({"table":"T","sampled_rows":0,"rows_in_range":0,"fields":[
          {"name":"a","types":[],"seen_in":0,"distinct":0,"values":[]}]})", true},
      {R"({"table":"T","sampled_rows":0,"rows_in_range":0})", false},
      {R"({"sampled_rows":0,"fields":[]})", false},
      {R"({"table":"T","fields":[]})", false},
      {R"({"table":"T","sampled_rows":-1,"fields":[]})", false},
      {R"({"table":"T","sampled_rows":4294967296,"fields":[]})", false},
      {R"({"table":"T","sampled_rows":0,"rows_in_range":"5","fields":[]})", false},
      {R"({"table":1,"sampled_rows":0,"fields":[]})", false},
      {R"({"table":"T","sampled_rows":0,"fields":[
          {"name":"a","kind":"string","types":[],"seen_in":0,"distinct":0}]})", false},
      {R"({"table":"T","sampled_rows":0,"fields":[
          {"name":"a","kind":"string","seen_in":0,"distinct":0,"values":[]}]})", false},
      {R"({"table":"T","sampled_rows":0,"fields":[
          {"name":"a","kind":null,"types":[],"seen_in":0,"distinct":0,"values":[]}]})", false},
      {R"({"table":"T","sampled_rows":0,"fields":[
          {"name":"a","types":[1],"seen_in":0,"distinct":0,"values":[]}]})", false},
      {R"({"table":"T","sampled_rows":0,"fields":[1]})", false},
      {R"([])", false},
  };
  for (const auto& c : kCases) {
    const auto t = table_schema_from_json(Json::parse(c.text));
    EXPECT_EQ(t.has_value(), c.ok) << c.text;
  }
  // A record with neither optional member reads back with rows_in_range 0 and an empty kind.
  const auto old = table_schema_from_json(Json::parse(R"({"table":"T","sampled_rows":1,"fields":[
      {"name":"a","types":["string"],"seen_in":1,"distinct":1,"values":["x"]}]})"));
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->rows_in_range, 0u);
  EXPECT_EQ(old->fields.at(0).kind, "");
}

}  // namespace
}  // namespace qor::schema
