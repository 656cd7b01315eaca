/*
 * Tests is_error on single rows, on rule lists and at number boundaries. It also checks that
 * scalar_text gives the same number text that a card built by build_block shows.
 */
#include "services/trace/rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/trace/blocks.hpp"

namespace qor::trace {
namespace {

using support::Json;

TEST(IsError, MatchesWholeScalarTextIgnoringAsciiCase) {
  // Rule field paths are lower case while the row keys are not, so these cases also show that the
  // lookup matches keys regardless of case.
  const std::vector<ErrorRule> status_500 = {{"resultcode", "", "500"}};
  const std::vector<ErrorRule> failed_false = {{"resultcode", "", "false"}};
  const std::vector<ErrorRule> nested = {{"customdimensions.status", "Status", "Failed"}};
  struct Case {
    const char* row;
    const std::vector<ErrorRule>* rules;
    bool error;
  };
  // A null, an empty string or an object never matches. The nested rule fails when
  // customDimensions is a plain string rather than an object holding Status.
  const Case kCases[] = {
      {R"({"ResultCode": 500})", &status_500, true},
      {R"({"ResultCode": "500"})", &status_500, true},
      {R"({"ResultCode": 5000})", &status_500, false},
      {R"({"ResultCode": "500 Internal"})", &status_500, false},
      {R"({"ResultCode": false})", &failed_false, true},
      {R"({"ResultCode": "FALSE"})", &failed_false, true},
      {R"({"Other": "false"})", &failed_false, false},
      {R"({"ResultCode": null})", &failed_false, false},
      {R"({"ResultCode": ""})", &failed_false, false},
      {R"({"ResultCode": {"false": 1}})", &failed_false, false},
      {R"({"customDimensions": {"Status": "failed"}})", &nested, true},
      {R"({"customDimensions": "failed"})", &nested, false},
      // ASCII case only: a dotted capital I is not an I.
      {R"({"customDimensions": {"status": "FA\u0130LED"}})", &nested, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(is_error(Json::parse(c.row), *c.rules), c.error);
  }
}

// An empty rule list never matches. Dropping the third rule (code 503) turns the answer to false,
// since neither of the others matches.
TEST(IsError, AnyRuleInTheListMatches) {
  const Json row = Json::parse(R"({"Level": "Warning", "Code": 503})");
  EXPECT_FALSE(is_error(row, {}));
  const std::vector<ErrorRule> rules = {{"missing", "", "x"}, {"level", "", "error"}, {"code", "", "503"}};
  EXPECT_TRUE(is_error(row, rules));
  EXPECT_FALSE(is_error(row, std::span(rules).first(2)));
}

// A number's text is the JSON writer's wherever a row value becomes text: an unsigned value
// past the signed range must not turn into "-1" on a card or in a rule's comparison.
TEST(NumberText, SameOnCardsAndInRulesAtTheBoundaries) {
  struct Case {
    const char* json;  // as the query answer writes it
    const char* text;
  };
  // The cases cover both int64 ends, one past the int64 max, the uint64 max, negative zero, an
  // exponent and a fraction. The 1e308 case shows that the text is the writer's form, not the
  // input's.
  const Case kCases[] = {
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"-0.0", "-0.0"},
      {"1e308", "1e+308"},
      {"1.5", "1.5"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    const Json value = Json::parse(c.json);
    EXPECT_EQ(scalar_text(value), c.text);

    // The value sits both at top level and under Props, so a dotted rule path and the card's
    // detail field both reach it.
    const Json row = {{"Big", value}, {"Props", {{"Big", value}}}};
    const std::vector<ErrorRule> exact = {{"props.big", "", c.text}};
    const std::vector<ErrorRule> wrapped = {{"big", "", "-1"}};
    EXPECT_TRUE(is_error(row, exact));
    EXPECT_FALSE(is_error(row, wrapped));

    const std::vector<std::string> details = {"props.big"};
    const Block card = build_block(row, {"T", "k"}, "T#0", {"", "", details});
    // Both facts, the top-level one and the detail, must carry exactly the text that scalar_text
    // gave.
    EXPECT_THAT(card.facts, ::testing::ElementsAre(Fact{"Big", c.text}, Fact{"Big", c.text}));
  }
}

}  // namespace
}  // namespace qor::trace
