#pragma once
// The Issues concern of the Home screen: the recurring exceptions of a look-back window, then
// the Key Vault check of the apps they come from, and the tab that shows them.
#include <string>
#include <string_view>

#include "screens/home/home_state.hpp"

namespace qor::screens {

void start_issues_load(const HomeState& st);
// The window selector's new value (one of the six ISO durations): reloads even when it did not
// change; anything else is ignored.
void change_window(const HomeState& st, std::string_view value);

// The tab's callbacks, one identity each for the screen's life: made on every render.
struct IssuesActions {
  ui::Callback<std::string> on_window;  // the window select's value
  ui::Callback<> on_refresh;
  ui::Callback<std::string> on_toggle;  // a group's key
  ui::Callback<std::string> on_trace;   // an operation id, followed on the Trace tab
};
IssuesActions issues_actions(ui::Scope& s, const HomeState& st);

// The tab, from its cells and the scanned tables (whether there is an AppExceptions table).
ui::Element issues_tab(const HomeState& st, const IssuesActions& actions);

}  // namespace qor::screens
