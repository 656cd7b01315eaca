/*
 * Tests how an ErrorRule builds its label and how it maps to and from JSON. The label is the
 * display name, or else the text after the field's last dot, followed by " = " and the value.
 * Writing emits field, display and value in that order. Reading needs string "field" and "value",
 * treats "display" as optional but rejects null, ignores unknown members and rejects non-objects.
 * Quotes and non-ASCII text survive a write and a read.
 */
#include "services/trace/error_rule.hpp"

#include <gtest/gtest.h>

#include "support/json.hpp"

namespace qor::trace {
namespace {

TEST(ErrorRuleLabel, UsesDisplayElseLastPathSegment) {
  struct Case {
    ErrorRule rule;
    const char* label;
  };
  const Case kCases[] = {
      {{"properties.statuscode", "", "503"}, "statuscode = 503"},
      {{"properties.statuscode", "Status", "503"}, "Status = 503"},
      {{"resultcode", "", "false"}, "resultcode = false"},
      {{"a.b.c", "", ""}, "c = "},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.rule.label(), c.label) << c.rule.field;
  }
}

TEST(ErrorRuleJson, WritesMembersInFixedOrder) {
  ErrorRule rule{"properties.statuscode", "Status", "503"};
  EXPECT_EQ(support::dump_compact(error_rule_to_json(rule)),
            R"({"field":"properties.statuscode","display":"Status","value":"503"})");
}

TEST(ErrorRuleJson, Reads) {
  struct Case {
    const char* text;
    bool ok;
    ErrorRule rule;
  };
  const Case kCases[] = {
      {R"({"field":"a.b","display":"B","value":"x"})", true, {"a.b", "B", "x"}},
      {R"({"field":"a.b","value":"x"})", true, {"a.b", "", "x"}},  // display defaults to empty
      {R"({"value":"x","extra":1,"field":"f"})", true, {"f", "", "x"}},
      {R"({"field":"a.b","display":"B"})", false, {}},
      {R"({"display":"B","value":"x"})", false, {}},
      {R"({"field":"a","value":500})", false, {}},
      {R"({"field":"a","display":null,"value":"x"})", false, {}},
      {R"(["a","b","c"])", false, {}},
  };
  for (const Case& c : kCases) {
    auto json = support::parse_strict(c.text);
    // Every case text is valid JSON, so a failure here means a broken case, not a rule that fails
    // to read.
    ASSERT_TRUE(json) << c.text;
    auto rule = error_rule_from_json(*json);
    EXPECT_EQ(rule.has_value(), c.ok) << c.text;
    // Only successful reads are compared; the failing cases leave their rule empty and it is never
    // checked.
    if (rule && c.ok) {
      EXPECT_EQ(*rule, c.rule) << c.text;
    }
  }
}

TEST(ErrorRuleJson, RoundTrips) {
  ErrorRule rule{"customdimensions.status", "", "Ünïcode \"quoted\""};
  auto back = support::parse_strict(support::dump_compact(error_rule_to_json(rule)));
  ASSERT_TRUE(back);
  EXPECT_EQ(error_rule_from_json(*back), rule);
}

}  // namespace
}  // namespace qor::trace
