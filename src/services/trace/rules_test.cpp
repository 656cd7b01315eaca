#include "services/trace/rules.hpp"

#include <gtest/gtest.h>

namespace qor::trace {
namespace {

using support::Json;

TEST(IsError, MatchesWholeScalarTextIgnoringAsciiCase) {
  const std::vector<ErrorRule> status_500 = {{"resultcode", "", "500"}};
  const std::vector<ErrorRule> failed_false = {{"resultcode", "", "false"}};
  const std::vector<ErrorRule> nested = {{"customdimensions.status", "Status", "Failed"}};
  struct Case {
    const char* row;
    const std::vector<ErrorRule>* rules;
    bool error;
  };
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

TEST(IsError, AnyRuleInTheListMatches) {
  const Json row = Json::parse(R"({"Level": "Warning", "Code": 503})");
  EXPECT_FALSE(is_error(row, {}));
  const std::vector<ErrorRule> rules = {{"missing", "", "x"}, {"level", "", "error"}, {"code", "", "503"}};
  EXPECT_TRUE(is_error(row, rules));
  EXPECT_FALSE(is_error(row, std::span(rules).first(2)));
}

}  // namespace
}  // namespace qor::trace
