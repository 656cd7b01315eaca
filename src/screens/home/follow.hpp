#pragma once
// The one way a trace is started: the value box, a value picked in the trace view, the trace
// action of the Issues tab and the automatic re-follow all go through `Follow::run`.
#include <optional>
#include <string>
#include <vector>

#include "services/discover/insights.hpp"
#include "services/history/history.hpp"
#include "services/loganalytics/time_range.hpp"
#include "services/trace/blocks.hpp"
#include "services/trace/fetch.hpp"
#include "support/settings.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

using SharedInsights = ui::Shared<discover::Insights>;
using SharedTrace = ui::Shared<trace::Trace>;

// The Home screen's cells a trace run reads and writes. Handles, not copies: every caller
// works on the same state.
struct Follow {
  ui::Signal<SharedInsights> insights;
  ui::Signal<std::string> key_field;
  ui::Signal<std::string> time_field;
  ui::Signal<std::string> label_field;
  ui::Signal<std::vector<history::Entry>> recent;
  ui::Signal<std::optional<SharedTrace>> trace;
  ui::Signal<bool> following;
  ui::Signal<std::optional<std::string>> selected_block;
  // Runs overlap (a suggestion click while a trace runs): only the newest one writes its
  // trace, and `following` stays on until it has ended.
  ui::Latest runs;
  Settings settings;
  ui::Scope* scope = nullptr;  // the screen that owns the cells; runs are bound to it

  // Follows `value` (as given: callers trim what the user typed) under the chosen key
  // candidate. Without a candidate whose id is `key_field` nothing happens at all.
  // The value is taken by value: callers pass what they read from cells this run writes.
  void run(const std::string& customer_id, std::string value, loganalytics::TimeRange range) const;
};

}  // namespace qor::screens
