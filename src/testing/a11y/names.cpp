/*
 * Judges accessible names for qor-a11y-check. It decides which roles are checked and classifies
 * each name as usable, empty, or made only of symbols. It also writes and reads the tab-separated
 * lines the check prints. to_line and parse_lines share the form verdict, tab, role, tab, name.
 * flat turns tabs and line breaks in role and name into spaces, so each finding stays on one line
 * with its three fields apart.
 */
#include "testing/a11y/names.hpp"

#include <algorithm>
#include <array>

#include "support/utf8.hpp"

namespace qor::testing::a11y {

namespace {

// Role names that are checked whatever the element's state; the match is exact and case-sensitive.
constexpr std::array<std::string_view, 16> kControls = {
    "push button", "toggle button", "check box",   "radio button", "entry",
    "password text", "combo box",   "link",        "menu item",    "check menu item",
    "radio menu item", "page tab",  "spin button", "slider",       "push button menu",
    "switch"};

// The caller checks these roles only when the element is focusable.
constexpr std::array<std::string_view, 6> kItems = {"list item", "table cell", "tree item",
                                                    "cell", "option", "grid cell"};

// Letters and digits of the scripts names are written in; everything else (punctuation,
// arrows, dingbats, emoji, their joiners and variation selectors) is a symbol.
bool is_letter_or_digit(char32_t c) {
  // OR-ing with 0x20 maps ASCII upper-case letters onto lower case, so one range test covers both
  // cases.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  if (c >= 0x2000 && c <= 0x2BFF) return false;    // punctuation, arrows, symbols, dingbats
  if (c >= 0xFE00 && c <= 0xFE0F) return false;    // variation selectors
  if (c >= 0x1F000 && c <= 0x1FAFF) return false;  // emoji and pictographs
  if (c >= 0xE0000) return false;                  // tags
  // The range 0x80..0xBF covers C1 controls and the Latin-1 signs. U+FFFD is what decode gives for
  // broken bytes, so broken text alone counts as a symbol.
  if (c == 0xFFFD || (c >= 0x80 && c <= 0xBF)) return false;  // Latin-1 punctuation, signs
  if (c == 0xD7 || c == 0xF7) return false;                   // × ÷
  // Anything outside the ranges above counts as a letter or digit unless it is White_Space.
  return !support::utf8::is_white_space(c);
}

std::string flat(std::string_view s) {
  std::string out(s);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return out;
}

}  // namespace

bool is_control_role(std::string_view role) {
  return std::find(kControls.begin(), kControls.end(), role) != kControls.end();
}

bool is_item_role(std::string_view role) {
  return std::find(kItems.begin(), kItems.end(), role) != kItems.end();
}

// A name that trims to nothing is "no name". Otherwise a single letter or digit anywhere makes it
// usable: "× 2" passes, while "→" alone is "a bare symbol".
std::optional<std::string> name_problem(std::string_view name) {
  if (support::utf8::trim(name).empty()) return "no name";
  for (std::size_t i = 0; i < name.size();)
    if (is_letter_or_digit(support::utf8::decode(name, i))) return std::nullopt;
  return "a bare symbol";
}

std::string to_line(const Finding& f) {
  return (f.problem.empty() ? std::string("ok") : f.problem) + "\t" + flat(f.role) + "\t" + flat(f.name);
}

void PrintTo(const Finding& f, std::ostream* os) { *os << to_line(f); }

// Lines without two tabs, or with a verdict other than the three that to_line writes, are skipped.
// The name is everything after the second tab, and an ok verdict becomes an empty problem,
// matching to_line.
std::vector<Finding> parse_lines(std::string_view text) {
  std::vector<Finding> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto a = line.find('\t');
    if (a == std::string_view::npos) continue;
    const auto b = line.find('\t', a + 1);
    if (b == std::string_view::npos) continue;
    const std::string_view verdict = line.substr(0, a);
    if (verdict != "ok" && verdict != "no name" && verdict != "a bare symbol") continue;
    out.push_back({std::string(line.substr(a + 1, b - a - 1)), std::string(line.substr(b + 1)),
                   verdict == "ok" ? std::string() : std::string(verdict)});
  }
  return out;
}

}  // namespace qor::testing::a11y
