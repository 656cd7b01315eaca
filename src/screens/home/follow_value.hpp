#pragma once
// The value box of the Trace tab: what to follow, suggestions while typing, recent values.
#include <string>
#include <string_view>
#include <vector>

#include "services/history/history.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

struct FollowValueProps {
  std::string key_label;
  bool busy = false;
  std::vector<history::Entry> recent;  // newest first
  std::vector<std::string> suggestions;
  bool searching = false;
  ui::Callback<std::string> on_follow;
  ui::Callback<std::string> on_typed;
  ui::Callback<> on_clear;
  bool operator==(const FollowValueProps&) const = default;
};
ui::Element FollowValue(ui::Scope& scope, const FollowValueProps& props);

// A recent chip's text: more than 20 characters (scalar values) become the first 10, "…" and
// the last 6.
std::string shorten_value(std::string_view text);

}  // namespace qor::screens
