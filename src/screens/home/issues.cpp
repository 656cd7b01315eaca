#include "screens/home/issues.hpp"

#include <algorithm>
#include <expected>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "screens/home/exceptions_view.hpp"
#include "screens/home/follow.hpp"
#include "services/loganalytics/client.hpp"
#include "support/expected.hpp"

namespace qor::screens {

using namespace qor::ui;
using loganalytics::TimeRange;

namespace {

using GroupsResult = std::expected<std::vector<exceptions::Group>, std::string>;

GroupsResult load_groups(const Settings& settings, const std::string& customer_id, TimeRange window) {
  auto client = loganalytics::Client::connect(settings);
  if (!client) return std::unexpected(client.error());
  return exceptions::recurring(*client, customer_id, window);
}

Task<> issues_task(HomeState st, Latest::Ticket mine, TimeRange window) {
  auto job = [settings = st.settings, id = st.workspace.customer_id, window] {
    return load_groups(settings, id, window);
  };
  auto answer = support::flatten(co_await blocking(std::move(job)));
  if (!mine.current()) co_return;  // a newer load owns the tab
  if (!answer) {
    st.issues.state.set(LoadState::failed(std::move(answer.error())));
    co_return;
  }
  std::set<std::string> roles;
  for (const auto& g : *answer) roles.insert(g.roles.begin(), g.roles.end());
  st.issues.groups.set(SharedGroups(std::move(*answer)));
  st.issues.state.set(LoadState::ready());

  const std::string& subscription = st.workspace.subscription_id;
  if (roles.empty() || subscription.empty()) co_return;
  st.issues.checking_refs.set(true);
  auto check = [settings = st.settings, subscription, apps = std::vector<std::string>(roles.begin(), roles.end())] {
    return az::unresolved_key_vault_refs(settings, subscription, apps);
  };
  auto refs = co_await blocking(std::move(check));
  if (!mine.current()) co_return;  // the newer load cleared `checking_refs` when it started
  st.issues.vault_refs.set(refs ? std::move(*refs) : std::vector<az::KeyVaultRef>{});
  st.issues.checking_refs.set(false);
}

}  // namespace

void start_issues_load(const HomeState& st) {
  const TimeRange window = st.issues.window.peek();
  st.issues.state.set(LoadState::loading());
  st.issues.vault_refs.set({});
  // A check still running belongs to the load this one replaces; its answer will be dropped.
  st.issues.checking_refs.set(false);
  st.scope->spawn(issues_task(st, st.issues.loads.next(), window));
}

void change_window(const HomeState& st, std::string_view value) {
  const auto window = loganalytics::from_iso(value);
  if (!window) return;
  st.issues.window.set(*window);
  start_issues_load(st);
}

IssuesActions issues_actions(Scope& s, const HomeState& st) {
  return IssuesActions{
      .on_window = s.callback<std::string>([st](std::string v) { change_window(st, v); }),
      .on_refresh = s.callback<>([st] { start_issues_load(st); }),
      .on_toggle = s.callback<std::string>([st](std::string key) {
        const bool open = st.issues.expanded.peek() == key;
        st.issues.expanded.set(open ? std::nullopt : std::optional<std::string>(std::move(key)));
      }),
      .on_trace = s.callback<std::string>([st](std::string id) {
        st.tab.set(Tab::Trace);
        follow_of(st).run(std::move(id));
      }),
  };
}

Element issues_tab(const HomeState& st, const IssuesActions& actions) {
  const LoadState& state = st.issues.state.get();
  const Tables& tables = st.scan.tables.get();
  const bool has_table =
      std::any_of(tables->begin(), tables->end(), [](const auto& t) { return t.table == "AppExceptions"; });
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
                       .on_trace = actions.on_trace},
                   "ExceptionsView");
}

}  // namespace qor::screens
