#pragma once
// What makes an interactive element's accessible name unusable, and how the checker writes
// and reads its findings (one element a line).
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qor::testing::a11y {

// The roles (AT-SPI role names) a user acts on: always checked.
bool is_control_role(std::string_view role);
// The roles checked only when the element is focusable: items and cells of lists, grids
// and trees, which are plain content otherwise.
bool is_item_role(std::string_view role);

// "no name" for an empty (or blank) name, "a bare symbol" for one without a letter or a
// digit ("✕", "⚙", "→"), nothing for a usable name.
std::optional<std::string> name_problem(std::string_view name);

struct Finding {
  std::string role;
  std::string name;
  std::string problem;  // empty when the name is usable
  bool operator==(const Finding&) const = default;
};

// For test failures: the line below.
void PrintTo(const Finding& f, std::ostream* os);

// "ok|no name|a bare symbol <TAB> role <TAB> name", tabs and line breaks in the name as spaces.
std::string to_line(const Finding& f);
// The findings of a checker's output; lines that are not findings are left out.
std::vector<Finding> parse_lines(std::string_view text);

}  // namespace qor::testing::a11y
