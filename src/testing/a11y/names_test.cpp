/*
 * Table-driven tests of the accessible-name rules. name_problem is run on usable names and on
 * names made only of symbols, spaces or selectors, and the role predicates are spot-checked. A
 * finding is written with to_line and read back with parse_lines, with stray lines mixed in.
 */
#include "testing/a11y/names.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qor::testing::a11y {
namespace {

using ::testing::ElementsAre;

TEST(A11yNames, NamesNeedALetterOrADigit) {
  struct Case {
    const char* name;
    const char* problem;  // nullptr: usable
  };
  // The usable rows include names whose letters follow a symbol or an arrow, and names in accented
  // and CJK scripts. So the check must accept any letter or digit, not only ASCII.
  const Case kCases[] = {
      {"Setup", nullptr},
      {"Close document", nullptr},
      {"Connect \u2192", nullptr},
      {"5", nullptr},
      {"\u00c9t\u00e9", nullptr},           // accented letters
      {"\u691c\u7d22", nullptr},            // CJK
      {"\u2715 Close", nullptr},
      {"", "no name"},
      {"   \n", "no name"},
      {"\u2715", "a bare symbol"},          // ✕
      {"\u2699", "a bare symbol"},          // ⚙
      {"\u2699\ufe0f", "a bare symbol"},    // ⚙ with its emoji selector
      {"\U0001f50e", "a bare symbol"},      // 🔎
      {"\u26a0", "a bare symbol"},          // ⚠
      {"\u2190 ", "a bare symbol"},         // ←
      {"\u00d7", "a bare symbol"},          // ×
      {"+ \u2026", "a bare symbol"},
      {"\u2600\ufe0f", "a bare symbol"},    // ☀️
      {"\U0001f319", "a bare symbol"},      // 🌙
  };
  for (const Case& c : kCases) {
    // The trace prints the input name with any failure, so the failing row can be told apart
    // inside the loop.
    SCOPED_TRACE(c.name);
    const auto problem = name_problem(c.name);
    if (c.problem)
      EXPECT_EQ(problem, c.problem);
    else
      EXPECT_EQ(problem, std::nullopt);
  }
}

TEST(A11yNames, CheckedRoles) {
  for (const char* role : {"push button", "toggle button", "entry", "combo box", "link", "check box"})
    EXPECT_TRUE(is_control_role(role)) << role;
  for (const char* role : {"paragraph", "heading", "list item", "document web", "section"})
    EXPECT_FALSE(is_control_role(role)) << role;
  EXPECT_TRUE(is_item_role("list item"));
  EXPECT_TRUE(is_item_role("table cell"));
  EXPECT_FALSE(is_item_role("push button"));
}

TEST(A11yNames, LinesRoundTripAndStrayLinesAreSkipped) {
  // This name holds a tab, which to_line writes as a space. That is why the parsed result below
  // expects "Trace view" rather than `named` itself.
  const Finding named{"push button", "Trace\tview", ""};
  const Finding bare{"push button", "\u2715", "a bare symbol"};
  const Finding unnamed{"combo box", "", "no name"};
  EXPECT_EQ(to_line(named), "ok\tpush button\tTrace view");
  // The text mixes findings with a warning line, an empty line and a two-field line with no final
  // newline. parse_lines must keep only the three findings, in order.
  const std::string text = to_line(named) + "\nqor-a11y-check: warning\n" + to_line(bare) + "\n" +
                           to_line(unnamed) + "\n\nbroken\tline";
  EXPECT_THAT(parse_lines(text),
              ElementsAre(Finding{"push button", "Trace view", ""}, bare, unnamed));
}

}  // namespace
}  // namespace qor::testing::a11y
