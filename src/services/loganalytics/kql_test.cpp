/*
 * Table-driven tests for kql_string, table_ref and column_ref: each case pairs an input with the
 * exact KQL fragment expected and compares the whole output string.
 */
#include "services/loganalytics/kql.hpp"

#include <gtest/gtest.h>

namespace qor::loganalytics {
namespace {

// The views point at static literals, so inputs with an embedded NUL are built with explicit
// lengths.
struct Case {
  std::string_view input;
  std::string_view expected;
};

TEST(KqlString, EscapesQuotesBackslashesAndLineBreaksAndDropsOtherControls) {
  // DEL (0x7f) passes through because only bytes below 0x20 are dropped, while NUL and ESC vanish.
  // An invalid byte becomes EF BF BD, the UTF-8 form of U+FFFD.
  static const Case kCases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"\\now\n", R"("say \"hi\"\\now\n")"},
      {"a\tb\rc", R"("a\tb\rc")"},
      {std::string_view("x\0y\x1bz", 5), R"("xyz")"},
      {"it's", R"("it's")"},
      {"\x7f", "\"\x7f\""},
      {"Müller 注文", "\"Müller 注文\""},
      // invalid UTF-8 turns into U+FFFD, one per invalid subpart
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xe2\x82", "\"\xEF\xBF\xBD\""},
      // a stray byte can't swallow the closing quote
      {"\xc3\"", "\"\xEF\xBF\xBD\\\"\""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(kql_string(c.input), c.expected) << c.input;
  }
}

TEST(TableRef, QuotesBackslashesBeforeQuotes) {
  static const Case kCases[] = {
      {"AppRequests", "['AppRequests']"},
      {"", "['']"},
      {"O'Brien", R"(['O\'Brien'])"},
      {"ends\\", R"(['ends\\'])"},
      {"\\'", R"(['\\\''])"},
      {"a.b", "['a.b']"},
      {"say \"x\"", R"(['say "x"'])"},
      // a raw line break would end the literal: it is escaped
      {"a\nb\r\tc", R"(['a\nb\r\tc'])"},
      {"\xff", "['\xEF\xBF\xBD']"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(table_ref(c.input), c.expected) << c.input;
  }
}

// Every dot splits, and empty segments are kept, so ".a" gives [''] then ['a'] and an empty path
// gives one empty pair.
TEST(ColumnRef, OneBracketPairPerSegment) {
  static const Case kCases[] = {
      {"TimeGenerated", "['TimeGenerated']"},
      {"Properties.orderId", "['Properties']['orderId']"},
      {".a", "['']['a']"},
      {"a..b", "['a']['']['b']"},
      {"a.", "['a']['']"},
      {"", "['']"},
      {"x'y.z\\", R"(['x\'y']['z\\'])"},
      {"p.line\nbreak", R"(['p']['line\nbreak'])"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(column_ref(c.input), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace qor::loganalytics
