#pragma once
// The Home screen's state and the background work that fills it: the scan with its cache,
// the range change, the Issues load with its Key Vault check, the role grant, and the
// reactions that keep the choices consistent, search suggestions and re-follow once.
//
// Every service call blocks (HTTP or the az CLI), so each one runs on the blocking pool inside
// a task bound to the screen; the UI thread only starts work and writes what comes back.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screens/home/follow.hpp"
#include "screens/home/home.hpp"
#include "screens/home/table_list.hpp"
#include "services/az/access.hpp"
#include "services/az/workspace.hpp"
#include "services/exceptions/exceptions.hpp"
#include "services/loganalytics/time_range.hpp"
#include "services/trace/error_rule.hpp"
#include "support/settings.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

using SharedGroups = ui::Shared<std::vector<exceptions::Group>>;

// The screen's cells and derived values: handles, copied freely into tasks and callbacks.
struct HomeState {
  ui::Signal<Tab> tab;
  ui::Signal<LoadState> scan_state;
  ui::Signal<Tables> tables;
  ui::Signal<loganalytics::TimeRange> range;
  ui::Signal<bool> granting;
  ui::Signal<bool> refreshing;
  ui::Signal<std::optional<std::string>> refresh_error;
  ui::Signal<std::optional<std::int64_t>> scanned_at;
  ui::Signal<std::string> key_field;
  ui::Signal<std::string> time_field;
  ui::Signal<std::string> label_field;
  ui::Signal<std::string> lane_field;
  ui::Signal<loganalytics::TimeRange> issues_window;
  ui::Signal<SharedGroups> groups;
  ui::Signal<LoadState> issues_state;
  ui::Signal<std::optional<std::string>> expanded_group;
  ui::Signal<std::vector<az::KeyVaultRef>> vault_refs;
  ui::Signal<bool> checking_refs;
  ui::Signal<std::optional<SharedTrace>> trace;
  ui::Signal<bool> following;
  ui::Signal<std::optional<std::string>> selected_block;
  ui::Signal<std::vector<history::Entry>> recent;
  ui::Signal<std::vector<trace::ErrorRule>> rules;
  ui::Signal<std::string> follow_text;
  ui::Signal<std::vector<std::string>> suggestions;
  ui::Signal<bool> searching;
  ui::Signal<bool> auto_followed;

  // Key discovery over `tables`: derived from them by `analyze_tables`, which computes it off
  // the UI thread when the workspace is large.
  ui::Signal<SharedInsights> insights;

  // Overlapping work of one kind: only the newest start writes its outcome.
  ui::Latest analyses;
  ui::Latest scans;
  ui::Latest searches;
  ui::Latest issue_loads;

  Follow follow;
  az::Workspace workspace;
  Settings settings;
  ui::Scope* scope = nullptr;
};

// The look-back window for a picker's value: one of the six ISO durations, exactly.
std::optional<loganalytics::TimeRange> range_from_picker(std::string_view value);

// At mount: shows the workspace's cached scan for the current range, if there is one, and
// starts a scan that keeps it shown.
void load_at_mount(const HomeState& st);
// Starts a scan of the current range. keep_shown: what is shown stays, and a failure only
// reaches the scan indicator.
void start_scan(const HomeState& st, bool keep_shown);
// The range picker's new value: another range rescans, the same one does nothing.
void change_range(const HomeState& st, std::string_view value);
void start_issues_load(const HomeState& st);
// The Issues window selector's new value: reloads even when it did not change.
void change_window(const HomeState& st, std::string_view value);
void start_grant(const HomeState& st);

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
// Searches values of the chosen key containing the typed text, 350 ms after the last
// keystroke. Depends on `follow_text`.
void search_suggestions(const HomeState& st);
// Follows the newest recent value once per visit, as soon as a key is chosen on a scanned
// workspace. Depends on `scan_state` and `key_field`.
void refollow_once(const HomeState& st);

inline constexpr std::chrono::milliseconds kSuggestDelay{350};
inline constexpr std::chrono::milliseconds kRescanAfterGrant{2000};

}  // namespace qor::screens
