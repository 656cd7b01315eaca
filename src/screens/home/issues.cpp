/*
 * Loads and shows the Issues tab's recurring exception groups without blocking the UI.
 * `start_issues_load` marks the tab loading, clears earlier Key Vault results, takes a fresh
 * ticket from `loads` and spawns `issues_task`. The task runs `load_groups` as a blocking job and
 * drops the answer if a newer ticket has been issued since. Otherwise it publishes groups, spans
 * and notes, then runs a second blocking check for unresolved Key Vault references in each
 * subscription. `issues_actions` wires window changes, refresh, expanding and tracing to this
 * state, and `issues_tab` turns the signals into `ExceptionsView` props.
 */
#include "screens/home/issues.hpp"

#include <algorithm>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "screens/home/exceptions_view.hpp"
#include "screens/home/follow.hpp"
#include "services/exceptions/across.hpp"
#include "services/loganalytics/client.hpp"
#include "support/expected.hpp"

namespace qor::screens {

using namespace qor::ui;
using loganalytics::TimeRange;

namespace {

// What a load found: the groups in priority order; with several workspaces open, where each
// was seen and what the workspaces that failed said.
struct Found {
  std::vector<exceptions::Group> groups;
  // Parallel to `groups`: entry i lists the workspaces where groups[i] was seen. Filled only when
  // several workspaces are open.
  std::vector<std::vector<std::string>> spans;
  // One "name: message" line per workspace whose load failed; the other workspaces' groups are
  // still shown.
  std::vector<std::string> notes;
  // The app roles seen, by subscription: the Key Vault check runs once per subscription.
  std::map<std::string, std::set<std::string>> roles;
};
using FoundResult = std::expected<Found, std::string>;

// With one workspace it queries that workspace directly, so spans and notes stay empty. With
// several, failed workspaces become notes and the rest are merged by `group_across`.
FoundResult load_groups(const Settings& settings, const std::vector<az::Workspace>& open, TimeRange window) {
  auto client = loganalytics::Client::connect(settings);
  if (!client) return std::unexpected(client.error());
  Found found;
  if (open.size() == 1) {
    auto groups = exceptions::recurring(*client, open.front().customer_id, window);
    if (!groups) return std::unexpected(groups.error());
    for (const auto& g : *groups) found.roles[open.front().subscription_id].insert(g.roles.begin(), g.roles.end());
    found.groups = std::move(*groups);
    return found;
  }
  std::vector<exceptions::OpenWorkspace> workspaces;
  for (const az::Workspace& w : open) workspaces.push_back({.workspace_id = w.customer_id, .name = w.name});
  const auto loaded = exceptions::recurring_across(*client, workspaces, window);
  // `loaded[i]` is paired with `open[i]` by index, so the answer must come back in `open`'s order.
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    if (loaded[i].error) {
      found.notes.push_back(open[i].name + ": " + *loaded[i].error);
      continue;
    }
    for (const auto& g : loaded[i].groups) found.roles[open[i].subscription_id].insert(g.roles.begin(), g.roles.end());
  }
  // Every workspace failing fails the load, with each one's message.
  if (found.notes.size() == loaded.size()) {
    std::string all;
    // Example: the notes "a: timeout" and "b: denied" become "a: timeout\nb: denied".
    for (const std::string& n : found.notes) all += (all.empty() ? "" : "\n") + n;
    return std::unexpected(all);
  }
  for (auto& g : exceptions::group_across(loaded)) {
    found.groups.push_back(std::move(g.group));
    found.spans.push_back(std::move(g.workspaces));
  }
  return found;
}

Task<> issues_task(HomeState st, Latest::Ticket mine, TimeRange window) {
  auto job = [settings = st.settings, open = st.workspaces, window] { return load_groups(settings, open, window); };
  // `flatten` folds a failure of the blocking job and the error from `load_groups` into one
  // expected value.
  auto answer = support::flatten(co_await blocking(std::move(job)));
  if (!mine.current()) co_return;  // a newer load owns the tab
  if (!answer) {
    st.issues.state.set(LoadState::failed(std::move(answer.error())));
    co_return;
  }
  st.issues.groups.set(SharedGroups(std::move(answer->groups)));
  st.issues.spans.set(std::move(answer->spans));
  st.issues.notes.set(std::move(answer->notes));
  st.issues.state.set(LoadState::ready());

  // Keeps only subscriptions with a non-empty id and at least one role. When none remain, no check
  // runs and `checking_refs` stays false.
  std::map<std::string, std::vector<std::string>> apps;
  for (const auto& [subscription, roles] : answer->roles)
    if (!subscription.empty() && !roles.empty()) apps[subscription].assign(roles.begin(), roles.end());
  if (apps.empty()) co_return;
  st.issues.checking_refs.set(true);
  auto check = [settings = st.settings, apps = std::move(apps)] {
    std::vector<az::KeyVaultRef> found;
    for (const auto& [subscription, names] : apps) {
      // A subscription whose check fails adds nothing; the others still report.
      auto refs = az::unresolved_key_vault_refs(settings, subscription, names);
      found.insert(found.end(), std::make_move_iterator(refs.begin()), std::make_move_iterator(refs.end()));
    }
    return found;
  };
  auto refs = co_await blocking(std::move(check));
  if (!mine.current()) co_return;  // the newer load cleared `checking_refs` when it started
  // A failed blocking call shows an empty list rather than an error.
  st.issues.vault_refs.set(refs ? std::move(*refs) : std::vector<az::KeyVaultRef>{});
  st.issues.checking_refs.set(false);
}

}  // namespace

void start_issues_load(const HomeState& st) {
  // Captured before spawning, so the task loads the range chosen at this moment even if the window
  // changes while it runs.
  const TimeRange window = st.issues.window.peek();
  st.issues.state.set(LoadState::loading());
  st.issues.vault_refs.set({});
  // A check still running belongs to the load this one replaces; its answer will be dropped.
  st.issues.checking_refs.set(false);
  st.scope->spawn(issues_task(st, st.issues.loads.next(), window));
}

void change_window(const HomeState& st, std::string_view value) {
  const auto window = loganalytics::from_iso(value);
  // An unparseable value is ignored, leaving the window and the current load as they are.
  if (!window) return;
  st.issues.window.set(*window);
  start_issues_load(st);
}

IssuesActions issues_actions(Scope& s, const HomeState& st) {
  return IssuesActions{
      .on_window = s.callback<std::string>([st](std::string v) { change_window(st, v); }),
      .on_refresh = s.callback<>([st] { start_issues_load(st); }),
      .on_toggle = s.callback<std::string>([st](std::string key) {
        // Clicking the expanded group closes it, and clicking another replaces it, so at most one
        // group is expanded.
        const bool open = st.issues.expanded.peek() == key;
        st.issues.expanded.set(open ? std::nullopt : std::optional<std::string>(std::move(key)));
      }),
      .on_trace = s.callback<std::string>([st](std::string id) {
        // Switches to the Trace tab, then follows the given id there.
        st.tab.set(Tab::Trace);
        follow_of(st).run(std::move(id));
      }),
  };
}

Element issues_tab(const HomeState& st, const IssuesActions& actions) {
  const LoadState& state = st.issues.state.get();
  const Tables& tables = st.scan.tables.get();
  // With several workspaces open the tables carry their workspace's name.
  const bool has_table = std::any_of(tables->begin(), tables->end(), [](const auto& t) {
    // Example: "payments-prod / AppExceptions" matches, and so does a plain "AppExceptions".
    return t.table == "AppExceptions" || std::string_view(t.table).ends_with(" / AppExceptions");
  });
  return component(ExceptionsView,
                   ExceptionsViewProps{
                       .window = st.issues.window.get(),
                       .on_window = actions.on_window,
                       .on_refresh = actions.on_refresh,
                       .groups = st.issues.groups.get(),
                       .loading = state.is(LoadState::Kind::Loading),
                       .error = state.is(LoadState::Kind::Failed) ? std::optional<std::string>(state.message) : std::nullopt,
                       .has_table = has_table,
                       .vault_refs = st.issues.vault_refs.get(),
                       .checking = st.issues.checking_refs.get(),
                       .expanded = st.issues.expanded.get(),
                       .on_toggle = actions.on_toggle,
                       .on_trace = actions.on_trace,
                       .spans = st.issues.spans.get(),
                       .notes = st.issues.notes.get()},
                   "ExceptionsView");
}

}  // namespace qor::screens
