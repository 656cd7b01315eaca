/*
 * Loads, scans and shows the tables of every open workspace, with one scan per workspace held in
 * `parts`. Each scan runs on the blocking pool under a Latest ticket, so only the newest scan of a
 * workspace writes back. Every change to a part goes through change_part, which then calls
 * combine_scans to rebuild the screen-wide cells (tables, origins, state, age, refreshing, refresh
 * error) from all parts. Key analysis follows the combined table list and runs inline or on the
 * pool by field count. The render functions only read these cells.
 */
#include "screens/home/scan.hpp"

#include <algorithm>
#include <expected>
#include <optional>
#include <utility>

#include "screens/home/error_rules.hpp"
#include "screens/home/home.hpp"
#include "screens/home/trace_setup.hpp"
#include "services/cache/cache.hpp"
#include "services/loganalytics/client.hpp"
#include "services/schema/scan.hpp"
#include "support/expected.hpp"

namespace qor::screens {

using namespace qor::ui;
using loganalytics::TimeRange;

namespace {

using ScanResult = std::expected<std::vector<schema::TableSchema>, std::string>;

// Connects a client and scans; a scan that found tables is cached under its own range even
// when a newer scan makes its outcome moot (the file is right for that range).
ScanResult scan_and_cache(const Settings& settings, const std::string& customer_id, TimeRange range) {
  // Connecting can fail before any scan starts; that error becomes the result as it is.
  auto client = loganalytics::Client::connect(settings);
  if (!client) return std::unexpected(client.error());
  auto tables = schema::scan(*client, customer_id, range);
  // Only a scan with at least one table is saved, and it is saved before the ticket check, so a
  // superseded scan still writes the cache for its own range.
  if (tables && !tables->empty()) cache::save(customer_id, range, *tables);
  return tables;
}

// Changes workspace `i`'s own scan, then the cells that tell of them all.
template <class F>
void change_part(const HomeState& st, std::size_t i, bool tables_changed, F change) {
  // `i` must index an existing part; parts line up with st.workspaces by index. combine_scans then
  // peeks the vector as updated here.
  st.scan.parts.update([&](std::vector<WorkspaceScan>& parts) { change(parts[i]); });
  combine_scans(st, tables_changed);
}

// Jobs are named locals before every co_await (see ui/task.hpp).
Task<> scan_task(HomeState st, std::size_t i, Latest::Ticket mine, TimeRange range, bool keep_shown) {
  // The capture copies the settings and the customer id, so the pool job reads nothing from `st`
  // while it runs.
  auto job = [settings = st.settings, id = st.workspaces[i].customer_id, range] {
    return scan_and_cache(settings, id, range);
  };
  // flatten turns what the awaited job hands back into a single expected of tables or an error
  // message.
  auto answer = support::flatten(co_await blocking(std::move(job)));
  mine.finish();
  if (!mine.current()) co_return;  // a newer scan owns what is shown and `refreshing`

  // Only a success replaces tables, so only a success makes combine_scans rebuild the union and
  // origins.
  const bool found = answer.has_value();
  // The time is read on the UI thread after the answer arrives, so scanned_at is when the scan
  // ended.
  const std::int64_t now = st.scope->now_seconds();
  change_part(st, i, found, [&](WorkspaceScan& part) {
    if (!answer) {
      // Keep-shown keeps what is shown; but a "Reading..." panel with no scan behind it any more
      // would wait for ever, so there the failure is shown in full.
      if (keep_shown && !part.state.is(LoadState::Kind::Loading)) {
        part.refresh_error = std::move(answer.error());
      } else {
        part.state = LoadState::failed(std::move(answer.error()));
      }
    } else {
      part.scanned_at = now;
      part.tables = Tables(std::move(*answer));
      part.state = LoadState::ready();
    }
    // Cleared on success and failure alike, so the indicator stops showing "refreshing…" either
    // way.
    part.refreshing = false;
  });
}

// The range is peeked, not subscribed, and fixed when the scan starts; a later range change starts
// a scan with a newer ticket instead.
void start_part_scan(const HomeState& st, std::size_t i, bool keep_shown) {
  const TimeRange range = st.scan.range.peek();
  // Tables change only when they are cleared, which happens only when nothing is kept shown.
  change_part(st, i, !keep_shown, [&](WorkspaceScan& part) {
    if (!keep_shown) {
      part.state = LoadState::loading();
      part.tables = Tables{};
    }
    part.refreshing = true;
    // A rescan clears the last refresh error at its start, so the stale marker disappears as soon
    // as the new scan runs.
    part.refresh_error = std::nullopt;
  });
  // next() issues a new ticket, which makes any scan of workspace `i` still on the pool
  // non-current.
  st.scope->spawn(scan_task(st, i, st.scan.scans[i].next(), range, keep_shown));
}

// Runs the role grant on the pool, then waits and rescans the workspace in place.
Task<> grant_task(HomeState st, std::size_t i) {
  auto job = [settings = st.settings, workspace = st.workspaces[i]] {
    return az::grant_self_log_analytics_reader(settings, workspace);
  };
  auto answer = support::flatten(co_await blocking(std::move(job)));
  // A failed grant replaces the failure message with the grant's own, and no rescan follows.
  if (!answer) {
    change_part(st, i, false, [&](WorkspaceScan& part) {
      part.granting = false;
      part.state = LoadState::failed("Grant failed: " + answer.error());
    });
    co_return;
  }
  // granting is cleared before the wait, so the grant button is offered again while the role
  // propagates.
  change_part(st, i, false, [](WorkspaceScan& part) { part.granting = false; });
  // The new role takes a moment to reach the query service.
  co_await sleep(kRescanAfterGrant);
  // Peeked after the wait, so a range chosen during the wait is the one scanned.
  const TimeRange range = st.scan.range.peek();
  // Done here because scan_task is awaited directly rather than started through start_part_scan.
  // The state stays Failed, so with keep_shown the failure panel stays until the scan ends, and a
  // second failure only reaches refresh_error.
  change_part(st, i, false, [](WorkspaceScan& part) {
    part.refreshing = true;
    part.refresh_error = std::nullopt;
  });
  // The scan is awaited inside this task rather than spawned beside it.
  co_await scan_task(st, i, st.scan.scans[i].next(), range, true);
}

// What the open workspaces' scans say together. One workspace: its own state. Several: ready
// as soon as one is (the others show their own messages beside the tabs), reading while one
// still reads, failed when all failed.
LoadState combined_state(const std::vector<WorkspaceScan>& parts) {
  // A single workspace passes its state on unchanged, Idle included.
  if (parts.size() == 1) return parts.front().state;
  auto any = [&](LoadState::Kind k) {
    return std::ranges::any_of(parts, [k](const WorkspaceScan& p) { return p.state.is(k); });
  };
  if (any(LoadState::Kind::Ready)) return LoadState::ready();
  if (any(LoadState::Kind::Loading)) return LoadState::loading();
  // Order decides the result: e.g. {Failed, Loading} is loading and {Failed, Idle} is idle. Failed
  // is returned only when every part failed.
  if (any(LoadState::Kind::Idle)) return LoadState::idle();
  return LoadState::failed("no open workspace could be scanned");
}

// Maps each item of a list to its name with `name`, in list order.
template <class List, class F>
std::vector<std::string> names_of(const List& list, F name) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& item : list) out.push_back(name(item));
  return out;
}

// The Tables handle is copied into the job, so the list being analysed stays alive even if the
// cell moves on.
Task<> analysis_task(HomeState st, Latest::Ticket mine, Tables tables) {
  auto job = [tables] { return SharedInsights(discover::analyze(*tables)); };
  auto answer = co_await blocking(std::move(job));
  if (!mine.current()) co_return;  // the table list changed again meanwhile
  // An analysis that produced no result leaves the current insights as they are.
  if (answer) st.scan.insights.set(std::move(*answer));
}

}  // namespace

// Subscribes to `tables` through get, so the analysis reruns whenever the combined list changes.
// Example: 110 tables of 40 fields gives 4400 fields, more than kAnalyseInline (4000), so the
// analysis runs on the pool.
void analyze_tables(const HomeState& st) {
  const Tables tables = st.scan.tables.get();
  std::size_t fields = 0;
  for (const auto& t : *tables) fields += t.fields.size();
  // The ticket is taken even on the inline path, so an analysis of an older list still on the pool
  // finds itself stale and cannot overwrite this result.
  Latest::Ticket mine = st.scan.analyses.next();
  if (fields <= kAnalyseInline) {
    st.scan.insights.set(SharedInsights(discover::analyze(*tables)));
    return;
  }
  st.scope->spawn(analysis_task(st, std::move(mine), tables));
}

// A stale choice is only cleared here, not replaced by the first name in the same call.
void reconcile(const Signal<std::string>& cell, const std::vector<std::string>& names) {
  const std::string& now = cell.peek();
  if (!now.empty() && std::find(names.begin(), names.end(), now) == names.end()) {
    cell.set(std::string{});
  } else if (now.empty() && !names.empty()) {
    cell.set(names.front());
  }
}

// Reads parts with peek, so this writer subscribes to nothing.
void combine_scans(const HomeState& st, bool tables_changed) {
  const std::vector<WorkspaceScan>& parts = st.scan.parts.peek();
  if (tables_changed) {
    // With one workspace its tables are shown under their own names and all origins point at
    // st.workspace.
    if (!several(st)) {
      st.scan.tables.set(parts.front().tables);
      std::vector<discover::TableOrigin> origins;
      for (const auto& t : *parts.front().tables)
        origins.push_back({.shown = t.table, .workspace_id = st.workspace.customer_id,
                           .workspace = st.workspace.name, .table = t.table});
      st.scan.origins.set(std::move(origins));
    } else {
      // Builds one entry per part, paired with the workspace at the same index, for the union.
      std::vector<discover::WorkspaceTables> open;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        const az::Workspace& w = st.workspaces[i];
        open.push_back({.workspace_id = w.customer_id, .name = w.name, .resource_group = w.resource_group,
                        .schemas = *parts[i].tables});
      }
      discover::TableUnion all = discover::unite(std::move(open), true);
      st.scan.origins.set(std::move(all.origins));
      st.scan.tables.set(Tables(std::move(all.schemas)));
    }
  }
  // The state is rewritten on every call, even when the tables did not change.
  st.scan.state.set(combined_state(parts));
  std::optional<std::int64_t> oldest;
  std::optional<std::string> refresh_error;
  bool refreshing = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const WorkspaceScan& p = parts[i];
    // The oldest scan time wins. Example: parts scanned at 100 and 40 give 40, so the indicator
    // shows the age of the stalest workspace.
    if (p.scanned_at && (!oldest || *p.scanned_at < *oldest)) oldest = p.scanned_at;
    refreshing = refreshing || p.refreshing;
    // Only the first part's refresh error is reported, prefixed with its workspace name when
    // several are open.
    if (p.refresh_error && !refresh_error)
      refresh_error = several(st) ? st.workspaces[i].name + ": " + *p.refresh_error : *p.refresh_error;
  }
  st.scan.scanned_at.set(oldest);
  st.scan.refreshing.set(refreshing);
  st.scan.refresh_error.set(std::move(refresh_error));
}

// A cache hit makes the part ready in the first frame and scans behind it; a miss scans with the
// part cleared, so it shows as loading.
void load_at_mount(const HomeState& st) {
  const TimeRange range = st.scan.range.peek();
  for (std::size_t i = 0; i < st.workspaces.size(); ++i) {
    const auto cached = cache::load(st.workspaces[i].customer_id, range);
    if (cached) {
      change_part(st, i, true, [&](WorkspaceScan& part) {
        part.scanned_at = cached->scanned_at;
        part.tables = Tables(cached->schemas);
        part.state = LoadState::ready();
      });
    }
    // Whether the cache hit decides keep_shown, so the scan keeps the cached tables shown.
    start_part_scan(st, i, cached.has_value());
  }
}

void start_scan(const HomeState& st, bool keep_shown) {
  for (std::size_t i = 0; i < st.workspaces.size(); ++i) start_part_scan(st, i, keep_shown);
}

// A value that from_iso rejects is ignored entirely, and the absolute window stays.
void change_range(const HomeState& st, std::string_view value) {
  const auto range = loganalytics::from_iso(value);
  if (!range) return;
  // The window is ended before the equality check, so choosing the range already set still leaves
  // "Custom".
  if (st.trace.window.peek()) st.trace.window.set(std::nullopt);
  if (*range == st.scan.range.peek()) return;
  st.scan.range.set(*range);
  start_scan(st, true);
}

void start_grant(const HomeState& st, std::size_t i) {
  change_part(st, i, false, [](WorkspaceScan& part) { part.granting = true; });
  st.scope->spawn(grant_task(st, i));
}

// Subscribes to insights through get; the cells are peeked or set through reconcile.
void reconcile_choices(const HomeState& st) {
  const SharedInsights insights = st.scan.insights.get();
  reconcile(st.scan.key_field, names_of(insights->keys, [](const auto& k) { return k.id; }));
  reconcile(st.scan.time_field, names_of(insights->times, [](const auto& r) { return r.key; }));
  const auto labels = names_of(insights->labels, [](const auto& r) { return r.key; });
  reconcile(st.scan.label_field, labels);
  const std::string& lane = st.scan.lane_field.peek();
  // The lane field is only cleared when it is no longer a label, never filled with a default.
  if (!lane.empty() && std::find(labels.begin(), labels.end(), lane) == labels.end()) {
    st.scan.lane_field.set(std::string{});
  }
}

// Refreshing wins over a failed refresh, which wins over the age; with none of these set nothing
// is shown.
Element scan_indicator(const HomeState& st) {
  if (st.scan.refreshing.get()) return span().cls("scan-state").add(span().cls("dot pulse"), "refreshing…");
  if (const auto& error = st.scan.refresh_error.get()) {
    return span().cls("scan-state stale").attr("title", *error).add(span().cls("dot error"),
                                                                   "refresh failed — showing cached");
  }
  if (const auto& at = st.scan.scanned_at.get()) {
    return component(SampledAge, SampledAgeProps{.scanned_at = *at}, "SampledAge");
  }
  return {};
}

namespace {

// Why workspace `i`'s scan failed, with the offer to grant the reader role when it was denied.
Element scan_failure(const HomeState& st, std::size_t i, const WorkspaceScan& part) {
  const std::string& name = st.workspaces[i].name;
  Element grant;
  // The match is case-sensitive, so only a message containing exactly "access denied" offers the
  // grant.
  if (part.state.message.find("access denied") != std::string::npos) {
    grant = fragment(
        p().style("font-size:12px; color:var(--text2); margin-top:8px;")
            .add("Reading a workspace needs the Log Analytics Reader role. Granting it is itself a privileged "
                 "operation, so this only works if you can already assign roles on the workspace."),
        button()
            .cls("btn")
            .style("margin-top:8px;")
            .disabled(part.granting)
            .on_click([st, i] { start_grant(st, i); })
            .add(part.granting ? "Granting..."
                               : several(st) ? "Grant myself Log Analytics Reader on " + name
                                             : std::string("Grant myself Log Analytics Reader")));
  }
  // The workspace name is prefixed only when several are open, matching the combined refresh
  // error.
  const std::string what = several(st) ? name + ": " + part.state.message : part.state.message;
  return div().cls("scan-failure").add(div().cls("az-error").add("Scan failed: " + what), std::move(grant));
}

// Lists a failure block for each failed part, in workspace order.
Element failures(const HomeState& st) {
  const std::vector<WorkspaceScan>& parts = st.scan.parts.get();
  std::vector<Element> out;
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (parts[i].state.is(LoadState::Kind::Failed)) out.push_back(scan_failure(st, i, parts[i]));
  return Element::fragment(std::move(out));
}

}  // namespace

// Loading and Failed here are the combined state, so with several workspaces the panel disappears
// as soon as one is ready.
Element scan_panel(const HomeState& st) {
  const LoadState& scan = st.scan.state.get();
  if (scan.is(LoadState::Kind::Loading)) {
    return div().cls("panel").add("Reading the workspace schema and sampling tables...");
  }
  if (!scan.is(LoadState::Kind::Failed)) return {};
  return div().cls("panel").add(failures(st));
}

// Empty with a single workspace or before the combined state is ready; the panel then covers the
// rest.
Element scan_notes(const HomeState& st) {
  if (!several(st) || !st.scan.state.get().is(LoadState::Kind::Ready)) return {};
  const auto& parts = st.scan.parts.get();
  std::vector<Element> reading;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].state.is(LoadState::Kind::Loading)) {
      reading.push_back(div().cls("scan-reading").add(span().cls("dot pulse"), "Reading " + st.workspaces[i].name +
                                                                                   " and sampling its tables..."));
    }
  }
  const bool failed =
      std::ranges::any_of(parts, [](const WorkspaceScan& p) { return p.state.is(LoadState::Kind::Failed); });
  // Nothing is shown once every other part is ready too.
  if (reading.empty() && !failed) return {};
  return div().cls("panel scan-notes").attr("role", "status").add(Element::fragment(std::move(reading)), failures(st));
}

// Idle counts as unsettled as well as Loading, so a part that never started a scan blocks the
// follows.
bool scans_settled(const HomeState& st) {
  return std::ranges::none_of(st.scan.parts.get(), [](const WorkspaceScan& p) {
    return p.state.is(LoadState::Kind::Loading) || p.state.is(LoadState::Kind::Idle);
  });
}

SetupActions setup_actions(Scope& s, const HomeState& st) {
  // Each setter closes over its own cell by value and writes the chosen name unchanged.
  auto set = [&s](const Signal<std::string>& cell) {
    return s.callback<std::string>([cell](std::string v) { cell.set(std::move(v)); });
  };
  return SetupActions{
      .on_key = set(st.scan.key_field),
      .on_time = set(st.scan.time_field),
      .on_label = set(st.scan.label_field),
      .on_lane = set(st.scan.lane_field),
      .on_rules = s.callback<std::vector<trace::ErrorRule>>([st](std::vector<trace::ErrorRule> list) {
        // The rules are saved under the history key before the cell changes, so they are stored
        // before the screen reacts to them.
        history::save_rules(st.history_key, list);
        st.trace.rules.set(std::move(list));
      }),
      .scalar_fields = s.memo([tables = st.scan.tables] {
        return Shared<std::vector<discover::RoleCandidate>>(discover::scalar_fields(*tables.get()));
      }),
  };
}

Element setup_tab(const HomeState& st, const SetupActions& actions) {
  const Tables& tables = st.scan.tables.get();
  const SharedInsights& insights = st.scan.insights.get();
  // A chosen key that is no candidate of the current insights gives null, which passes on as no
  // key.
  const discover::KeyCandidate* key = insights->key(st.scan.key_field.get());
  const auto key_prop = key ? std::optional<discover::KeyCandidate>(*key) : std::nullopt;
  Element setup;
  // The role setup is left out while there are no tables; the error rules and the table list are
  // always shown.
  if (!tables->empty()) {
    setup = component(TraceSetup,
                      TraceSetupProps{.insights = insights,
                                      .key = key_prop,
                                      .time_field = st.scan.time_field.get(),
                                      .label_field = st.scan.label_field.get(),
                                      .lane_field = st.scan.lane_field.get(),
                                      .on_key = actions.on_key,
                                      .on_time = actions.on_time,
                                      .on_label = actions.on_label,
                                      .on_lane = actions.on_lane},
                      "TraceSetup");
  }
  return fragment(std::move(setup),
                  component(ErrorRules,
                            ErrorRulesProps{.fields = actions.scalar_fields.get(), .tables = tables,
                                            .rules = st.trace.rules.get(), .on_change = actions.on_rules},
                            "ErrorRules"),
                  component(TableList, TableListProps{.tables = tables, .key = key_prop}, "TableList"));
}

}  // namespace qor::screens
