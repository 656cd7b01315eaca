#pragma once
// The find box over a trace: what was typed, how many cards match and which of them is the
// current one, the "matches only" toggle, and the keys that step through the matches.
#include <cstddef>
#include <optional>
#include <string>

#include "ui/ui.hpp"

namespace qor::screens {

// The find as the screen holds it: it survives re-laning and a new trace.
struct FindState {
  bool open = false;
  std::string text;
  bool only = false;   // non-matching cards (and lanes left empty) are hidden, not dimmed
  unsigned focus = 0;  // changes whenever the box is to take the keyboard focus
  ui::Callback<std::string> on_text;
  ui::Callback<> on_close;  // Escape, or the box's close button
  ui::Callback<bool> on_only;
  bool operator==(const FindState&) const = default;
};

// What the box says about the matches.
struct FindCount {
  std::string hint;                  // the text cannot be read: why
  std::size_t matches = 0;
  std::optional<std::size_t> place;  // the current card's place among them, from 1
  bool active = false;               // some text to find was typed
};
// What the box says while the cards of a big trace are read for the find.
inline constexpr const char* kIndexing = "reading the cards…";

// "3 of 17", "17 matches", "1 match", "no match", the hint; empty while nothing is typed.
std::string find_count_text(const FindCount& count);

// The box. `on_step(forward)` steps to the next (Enter) or previous (Shift+Enter) match.
ui::Element find_box(const FindState& find, const FindCount& count, ui::Callback<bool> on_step);

}  // namespace qor::screens
