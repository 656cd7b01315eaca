#pragma once
// The scan concern of the Home screen: the workspace's tables for the chosen range (the cache
// first, then a scan that keeps it shown), the range change, the role grant, key discovery
// over the tables and the reactions that keep the role choices consistent with it.
//
// Every service call blocks (HTTP or the az CLI), so each one runs on the blocking pool inside
// a task bound to the screen; the UI thread only starts work and writes what comes back.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "screens/home/home_state.hpp"
#include "services/discover/fields.hpp"

namespace qor::screens {

// At mount: shows the workspace's cached scan for the current range, if there is one, and
// starts a scan that keeps it shown.
void load_at_mount(const HomeState& st);
// Starts a scan of the current range. keep_shown: what is shown stays, and a failure only
// reaches the scan indicator.
void start_scan(const HomeState& st, bool keep_shown);
// The range picker's new value (one of the six ISO durations): another range rescans, the
// same one does nothing. Either ends an opened link's absolute window ("Custom").
void change_range(const HomeState& st, std::string_view value);
// Grants the reader role on workspace `i` of the open ones, then scans it again.
void start_grant(const HomeState& st, std::size_t i);
// Writes the cells that tell of every open workspace's scan together from their own scans
// (`parts`); `tables_changed`: some workspace's tables changed, so the union is made again.
void combine_scans(const HomeState& st, bool tables_changed);
// The range picker's value while an absolute window stands in for the range.
inline constexpr std::string_view kCustomRange = "custom";

// A choice against the names on offer: a stale choice is cleared, an empty one takes the
// first name, anything else stays.
void reconcile(const ui::Signal<std::string>& cell, const std::vector<std::string>& names);

// Reactions. Each subscribes to what it depends on and peeks at the rest.
// Key discovery of the table list, whenever it changes. A small workspace is analysed at once,
// so its keys are in the same frame as its tables; beyond `kAnalyseInline` fields (analysis
// takes some 2 µs a field) it runs on the blocking pool, so the window keeps answering, and
// only the analysis of the newest list is kept. Depends on `tables`.
void analyze_tables(const HomeState& st);
inline constexpr std::size_t kAnalyseInline = 4000;
// A stale key, time or label choice is cleared and an empty one takes the top candidate; a
// lane field that is no label candidate any more is cleared. Depends on `insights`.
void reconcile_choices(const HomeState& st);

inline constexpr std::chrono::milliseconds kRescanAfterGrant{2000};

// What the scan shows: the indicator of the top bar ("refreshing…", a failed refresh, the
// scan's age), and the panel that takes the tabs' place while the first scan reads or failed.
ui::Element scan_indicator(const HomeState& st);
ui::Element scan_panel(const HomeState& st);  // empty once the scan is ready
// With several workspaces open, once one is ready: the messages (and grant offers) of the
// others that failed, above the tabs. Empty otherwise.
ui::Element scan_notes(const HomeState& st);
// No open workspace is still reading its first scan: what the follows of a visit (the newest
// recent value, an opened link) need before they start, so that they go to every workspace.
// Depends on `parts`.
bool scans_settled(const HomeState& st);

// The Setup tab: the roles, the error rules and the tables. Its callbacks and the scalar fields
// the rules are offered, made on every render (one identity each for the screen's life).
struct SetupActions {
  ui::Callback<std::string> on_key;
  ui::Callback<std::string> on_time;
  ui::Callback<std::string> on_label;
  ui::Callback<std::string> on_lane;
  ui::Callback<std::vector<trace::ErrorRule>> on_rules;  // the complete new list, saved
  ui::Memo<ui::Shared<std::vector<discover::RoleCandidate>>> scalar_fields;
};
SetupActions setup_actions(ui::Scope& s, const HomeState& st);
ui::Element setup_tab(const HomeState& st, const SetupActions& actions);

}  // namespace qor::screens
