/*
 * Exercises the JSON wrappers: strict parsing that rejects bad text and repeated members with a
 * single-line message, lenient parsing where the last member wins, the compact and pretty writers
 * with their escaping, UTF-8 replacement and key order, and number_text. Each test calls the
 * public functions directly and compares exact output text.
 */
#include "support/json.hpp"

#include <gtest/gtest.h>

namespace qor::support {
namespace {

TEST(Json, StrictParseRejectsBadDocumentsWithOneLineMessages) {
  struct Case {
    const char* name;
    std::string text;
    std::string message_part;
  };
  // Each case gives a name, the text and a fragment the message must contain. A repeated member
  // must be named by its key, even when it is nested inside arrays and objects. Every other
  // failure only has to say parse error.
  const Case kCases[] = {
      {"repeated member", R"({"a":1,"a":2})", "\"a\" appears twice"},
      {"repeated member deep inside", R"({"x":[{"b":1},{"c":{"d":1,"d":1}}]})", "\"d\" appears twice"},
      {"trailing text", R"({"a":1} x)", "parse error"},
      {"two documents", "{} {}", "parse error"},
      {"truncated", R"({"a":)", "parse error"},
      {"empty", "", "parse error"},
      {"comment", "{/*x*/}", "parse error"},
      {"invalid utf-8 in string", "\"\xFF\"", "parse error"},
  };
  for (const auto& c : kCases) {
    auto parsed = parse_strict(c.text);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_NE(parsed.error().find(c.message_part), std::string::npos) << c.name << ": " << parsed.error();
    // Messages must fit on one line and must not begin with the library's own exception prefix, so
    // they can be shown as they are.
    EXPECT_EQ(parsed.error().find('\n'), std::string::npos) << c.name;
    EXPECT_FALSE(parsed.error().starts_with("[json.exception")) << parsed.error();
    // The ordered parser must reject every one of the same texts.
    EXPECT_FALSE(parse_strict_ordered(c.text)) << c.name;
  }
}

TEST(Json, StrictParseAcceptsSameNameInDifferentObjects) {
  // Leading and trailing white space, including CR, LF and tab, is allowed. A name may appear in
  // many objects as long as each object holds it once.
  auto parsed = parse_strict(" \n{\"a\":{\"a\":1},\"b\":[{\"a\":2},{\"a\":3}]}\r\n\t");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ((*parsed)["b"][1]["a"], 3);

  auto ordered = parse_strict_ordered(R"({"z":1,"a":2})");
  ASSERT_TRUE(ordered);
  // The first key is z, which shows that the ordered parse keeps insertion order rather than
  // sorting.
  EXPECT_EQ(ordered->begin().key(), "z");
}

TEST(Json, LenientParseLetsTheLastMemberWin) {
  auto parsed = parse(R"({"a":1,"a":2})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["a"], 2);
  EXPECT_FALSE(parse("{"));
}

TEST(Json, PrettyFormIsTwoSpaceWithoutTrailingNewline) {
  OrderedJson doc = OrderedJson::object();
  doc["name"] = "x";
  doc["empty_list"] = OrderedJson::array();
  doc["empty_object"] = OrderedJson::object();
  doc["list"] = {1, "two", nullptr, true};
  doc["nested"] = {{"k", 1.5}};
  EXPECT_EQ(dump_pretty(doc),
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"two\",\n"
            "    null,\n"
            "    true\n"
            "  ],\n"
            "  \"nested\": {\n"
            "    \"k\": 1.5\n"
            "  }\n"
            "}");
  EXPECT_EQ(dump_pretty(Json::object()), "{}");
  EXPECT_EQ(dump_pretty(Json("s")), "\"s\"");
}

TEST(Json, StringsEscapeOnlyWhatJsonRequires) {
  const Json value = "\xC3\xA9\xE2\x82\xAC / \x7F \"q\" \\ \n\t\x01";
  EXPECT_EQ(dump_compact(value), "\"\xC3\xA9\xE2\x82\xAC / \x7F \\\"q\\\" \\\\ \\n\\t\\u0001\"");
  EXPECT_EQ(dump_pretty(value), dump_compact(value));
}

TEST(Json, InvalidUtf8IsReplacedWhenWriting) {
  const Json row = {{"k\xFF", "v\xC3"}};
  // Invalid bytes are replaced in keys as well as in values.
  EXPECT_EQ(dump_compact(row), "{\"k\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\"}");
  EXPECT_EQ(dump_pretty(row), "{\n  \"k\xEF\xBF\xBD\": \"v\xEF\xBF\xBD\"\n}");
}

TEST(Json, CompactFormKeepsObjectOrder) {
  // Json sorts keys, so b, written first, comes out last, while the ordered type keeps b first.
  EXPECT_EQ(dump_compact(Json{{"b", 1}, {"a", {2}}}), R"({"a":[2],"b":1})");
  OrderedJson ordered = OrderedJson::object();
  ordered["b"] = 1;
  ordered["a"] = OrderedJson::array({2});
  EXPECT_EQ(dump_compact(ordered), R"({"b":1,"a":[2]})");
}

TEST(Json, NumberTextIsTheWritersForm) {
  struct Case {
    Json number;
    std::string text;
  };
  // Integers print in decimal up to the largest unsigned 64-bit value. Doubles always show a
  // fraction or an exponent, so 1.0 and -0.0 stay apart from integers, and exponents carry a sign
  // and at least two digits. Text parsed as 2.50, or an integer too large for 64 bits, comes back
  // in its shortest double form.
  const Case kCases[] = {
      {Json(42), "42"},
      {Json(-7), "-7"},
      {Json(18446744073709551615ull), "18446744073709551615"},
      {Json(1.0), "1.0"},
      {Json(0.1), "0.1"},
      {Json(1e21), "1e+21"},
      {Json(1.5e-7), "1.5e-07"},
      {Json(-0.0), "-0.0"},
      {Json::parse("2.50"), "2.5"},
      {Json::parse("12345678901234567890123"), "1.2345678901234568e+22"},
  };
  for (const auto& c : kCases) EXPECT_EQ(number_text(c.number), c.text);
}

}  // namespace
}  // namespace qor::support
