#pragma once
// The Home screen's state, by the concern it serves: the scan and the choices made from it,
// the trace, and the Issues tab. Handles, copied freely into tasks and callbacks: every copy
// works on the same cells.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "screens/home/table_list.hpp"
#include "services/az/access.hpp"
#include "services/az/workspace.hpp"
#include "services/discover/across.hpp"
#include "services/discover/insights.hpp"
#include "services/exceptions/exceptions.hpp"
#include "services/history/history.hpp"
#include "services/loganalytics/time_range.hpp"
#include "services/trace/blocks.hpp"
#include "services/trace/error_rule.hpp"
#include "services/trace/trace_spec.hpp"
#include "services/trace/volume.hpp"
#include "support/settings.hpp"
#include "support/time_zone.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

// The visible tab, in the order of the tab buttons.
enum class Tab { Setup, Trace, Issues };

// The state of a background load.
struct LoadState {
  enum class Kind { Idle, Loading, Ready, Failed };
  Kind kind = Kind::Idle;
  std::string message;  // Failed only

  static LoadState idle() { return {}; }
  static LoadState loading() { return {Kind::Loading, {}}; }
  static LoadState ready() { return {Kind::Ready, {}}; }
  static LoadState failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  bool is(Kind k) const { return kind == k; }
  bool operator==(const LoadState&) const = default;
};

using SharedInsights = ui::Shared<discover::Insights>;
using SharedTrace = ui::Shared<trace::Trace>;
using SharedGroups = ui::Shared<std::vector<exceptions::Group>>;

// Loading all rows of one cut lane's table: which, how far it got, and how it ended.
struct LaneLoad {
  std::string table;  // empty: no load has run since the trace was shown
  bool running = false;
  std::size_t loaded = 0;  // rows so far
  bool stopped = false;
  std::optional<std::string> error;  // the page that failed; the rows before it were kept
  bool operator==(const LaneLoad&) const = default;
};

// One open workspace's own scan: its tables for the range (the cache first), how its scan went,
// its refresh and its role grant. A workspace failing or denied keeps its message and grant
// offer to itself; the others keep working.
struct WorkspaceScan {
  LoadState state;
  Tables tables;
  std::optional<std::int64_t> scanned_at;  // Unix seconds
  bool refreshing = false;
  std::optional<std::string> refresh_error;
  bool granting = false;
  bool operator==(const WorkspaceScan&) const = default;
};

// The scanned tables of the range, key discovery over them, and the roles chosen from it.
// With several workspaces open the cells from `state` to `refresh_error` tell of them all
// together (see combine_scans): `tables` is the union of their tables, named
// "{workspace} / {table}", and `origins` says where each lives; with one they are its own.
struct ScanCells {
  ui::Signal<LoadState> state;
  ui::Signal<loganalytics::TimeRange> range;
  ui::Signal<Tables> tables;
  // Key discovery over `tables`, computed off the UI thread when the workspace is large.
  ui::Signal<SharedInsights> insights;
  ui::Signal<std::optional<std::int64_t>> scanned_at;  // Unix seconds
  ui::Signal<bool> refreshing;
  ui::Signal<std::optional<std::string>> refresh_error;
  ui::Signal<std::string> key_field;  // a key candidate's id
  ui::Signal<std::string> time_field;
  ui::Signal<std::string> label_field;
  ui::Signal<std::string> lane_field;
  // Each open workspace's own scan, in the order they were opened; `tables`' shown names.
  ui::Signal<std::vector<WorkspaceScan>> parts;
  ui::Signal<std::vector<discover::TableOrigin>> origins;
  // Overlapping work of one kind: only the newest start writes its outcome (one sequence of
  // scans per workspace).
  std::vector<ui::Latest> scans;
  ui::Latest analyses;
};

// The value box with its suggestions, the recent values, the trace shown, the selected card and
// the rules that paint cards red.
struct TraceCells {
  ui::Signal<std::optional<SharedTrace>> trace;
  ui::Signal<bool> following;
  ui::Signal<std::optional<std::string>> selected_block;
  ui::Signal<std::vector<history::Entry>> recent;
  ui::Signal<std::vector<trace::ErrorRule>> rules;
  ui::Signal<std::string> follow_text;
  ui::Signal<std::vector<std::string>> suggestions;
  ui::Signal<bool> searching;
  ui::Signal<bool> auto_followed;  // the newest recent value was followed on this visit
  // The find over the trace: open, what was typed, matches only, and a counter that asks the
  // box to take the focus. It outlives re-laning and a new trace.
  ui::Signal<bool> find_open;
  ui::Signal<std::string> find_text;
  ui::Signal<bool> find_only;
  ui::Signal<unsigned> find_focus;
  // What the trace shown followed (its key, value, roles and window), for its link and export,
  // and the counts and loads of its cut lanes.
  ui::Signal<std::optional<trace::TraceSpec>> spec;
  // An absolute window (an opened link's) that follows use in place of the range: the range
  // picker shows "Custom" while there is one.
  ui::Signal<std::optional<loganalytics::TimeWindow>> window;
  // What the last copy, export or link said ("Link copied.", a failure), beside the trace.
  ui::Signal<std::string> share_note;
  // The fields an export redacts, remembered per workspace.
  ui::Signal<std::vector<std::string>> redacted;
  ui::Latest runs;
  ui::Latest searches;
  // The real row counts of the shown trace's cut lanes by table (empty while they are counted;
  // they are counted and loaded by its `spec`), and Load all.
  ui::Signal<std::map<std::string, trace::LaneTotal>> totals;
  ui::Signal<bool> counting;
  ui::Signal<LaneLoad> load;
  ui::Signal<trace::LoadOrder> load_order;
  ui::Latest loads;  // a new follow drops the running load
  std::shared_ptr<std::stop_source> load_stop = std::make_shared<std::stop_source>();
  // Repeats drawn folded, and the folded groups the user opened (by their first card's id).
  ui::Signal<bool> folding;
  ui::Signal<std::set<std::string>> unfolded;
};

// The recurring exceptions and their Key Vault check.
struct IssuesCells {
  ui::Signal<loganalytics::TimeRange> window;
  ui::Signal<LoadState> state;
  ui::Signal<SharedGroups> groups;
  // Several workspaces open: where each group was seen (by the groups' order), and the
  // messages of the workspaces whose load failed.
  ui::Signal<std::vector<std::vector<std::string>>> spans;
  ui::Signal<std::vector<std::string>> notes;
  ui::Signal<std::optional<std::string>> expanded;
  ui::Signal<std::vector<az::KeyVaultRef>> vault_refs;
  ui::Signal<bool> checking_refs;
  ui::Latest loads;
};

struct HomeState {
  ui::Signal<Tab> tab;
  // Where every time of the screen is shown; remembered from one run to the next.
  ui::Signal<support::TimeZone> time_zone;
  ScanCells scan;
  TraceCells trace;
  IssuesCells issues;
  az::Workspace workspace;  // the first of `workspaces`
  // Every open workspace, in the order they were opened (at least one).
  std::vector<az::Workspace> workspaces;
  // What the recent values, rules and redactions are remembered under: the workspace's
  // customer id, or the open workspaces' ids joined by "+".
  std::string history_key;
  Settings settings;
  ui::Scope* scope = nullptr;  // the screen that owns the cells; its tasks are bound to it
};

// The screen's cells, made on its first render: the workspaces' recent values and error rules
// from one read of the history, and the remembered time zone. `workspaces` is not empty.
HomeState make_home_state(ui::Scope& s, const std::vector<az::Workspace>& workspaces, const Settings& settings);
inline HomeState make_home_state(ui::Scope& s, const az::Workspace& workspace, const Settings& settings) {
  return make_home_state(s, std::vector<az::Workspace>{workspace}, settings);
}

// True when more than one workspace is open: tables, lanes and cards then carry their
// workspace's name.
inline bool several(const HomeState& st) { return st.workspaces.size() > 1; }

}  // namespace qor::screens
