/*
 * Checks ensure_log_filter for unset, set, empty and invalid UTF-8 starting values.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "testing/scoped_env.hpp"

namespace qor::app {
namespace {

TEST(LogFilter, DefaultOnlyWhenUnsetOrNotUnicode) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
    bool wrote;
  };
  const std::string kDefault(kDefaultLogFilter);
  // A valid multi-byte value is kept; stray bytes or a truncated sequence are replaced with the
  // default.
  const Case kCases[] = {
      {std::nullopt, kDefault, true},
      {"debug", "debug", false},
      {"off", "off", false},
      {"", "", false},  // set, and valid: the user's choice
      {"warn,\xC3\xA9t\xC3\xA9=info", "warn,\xC3\xA9t\xC3\xA9=info", false},
      {"info,\xff\xfe", kDefault, true},
      {"\xC3", kDefault, true},
  };
  const std::string name(kLogFilterVariable);
  for (const auto& c : kCases) {
    // Each case starts from its own value; nullopt means unset.
    qor::testing::ScopedEnv env(name, c.before);
    EXPECT_EQ(ensure_log_filter(), c.wrote);
    const char* now = std::getenv(name.c_str());
    // After every case the variable must be set.
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now, c.after) << (c.before ? *c.before : "(unset)");
  }
}

}  // namespace
}  // namespace qor::app
