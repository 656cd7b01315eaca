/*
 * Runs the Home screen's background work. Each start function sets the cells that show a load is
 * under way, takes a ticket from the matching Latest and spawns a task on the screen's scope. The
 * task runs its blocking service call on the blocking pool, then writes its outcome only while its
 * ticket is current, so an older load that finishes late never overwrites a newer one. The Issues
 * task chains the Key Vault check after its groups, and the grant task ends in a keep-shown scan.
 * The reaction functions keep the key, time, label and lane choices, the suggestions and the
 * single re-follow consistent with the scanned tables.
 */
#include "screens/home/loads.hpp"

#include <algorithm>
#include <expected>
#include <set>
#include <utility>

#include "services/cache/cache.hpp"
#include "services/discover/insights.hpp"
#include "services/loganalytics/client.hpp"
#include "services/schema/scan.hpp"
#include "services/trace/fetch.hpp"
#include "support/utf8.hpp"

namespace qor::screens {

using namespace qor::ui;
using loganalytics::TimeRange;

namespace {

using ScanResult = std::expected<std::vector<schema::TableSchema>, std::string>;

// Connects a client and scans; a scan that found tables is cached under its own range even
// when a newer scan makes its outcome moot (the file is right for that range).
ScanResult scan_and_cache(const Settings& settings, const std::string& customer_id, TimeRange range) {
  auto client = loganalytics::Client::connect(settings);
  if (!client) return std::unexpected(client.error());
  auto tables = schema::scan(*client, customer_id, range);
  // Only a non-empty table list is written; a failed or empty scan leaves the cache untouched.
  if (tables && !tables->empty()) cache::save(customer_id, range, *tables);
  return tables;
}

// Jobs are named locals before every co_await: g++ 12 destroys a capturing lambda twice when
// it is a temporary inside a co_await expression.
Task<> scan_task(HomeState st, Latest::Ticket mine, TimeRange range, bool keep_shown) {
  auto job = [settings = st.settings, id = st.workspace.customer_id, range] {
    return scan_and_cache(settings, id, range);
  };
  auto answer = co_await blocking(std::move(job));
  mine.finish();
  if (!mine.current()) co_return;  // a newer scan owns what is shown and `refreshing`

  // The answer nests one expected in another: the outer error is a failed connect, the inner one a
  // failed scan, and either becomes `failure`.
  std::optional<std::string> failure;
  if (!answer) {
    failure = std::move(answer.error());
  } else if (!*answer) {
    failure = std::move(answer->error());
  }
  if (failure) {
    // Keep-shown keeps what is shown; but a "Reading..." panel with no scan behind it any more
    // would wait for ever, so there the failure is shown in full.
    if (keep_shown && !st.scan_state.peek().is(LoadState::Kind::Loading)) {
      st.refresh_error.set(std::move(*failure));
    } else {
      st.scan_state.set(LoadState::failed(std::move(*failure)));
    }
  } else {
    // On success the scan time comes from the scope's clock and the table list is replaced, which
    // is what the analyze_tables reaction depends on.
    st.scanned_at.set(st.scope->now_seconds());
    st.tables.set(Tables(std::move(**answer)));
    st.scan_state.set(LoadState::ready());
  }
  // `refreshing` is cleared on every current outcome, failure or success; a superseded scan has
  // already returned and leaves it to the newer one.
  st.refreshing.set(false);
}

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
  auto answer = co_await blocking(std::move(job));
  if (!mine.current()) co_return;  // a newer load owns the tab
  // There is no keep-shown mode here, so any failure replaces the tab's state with its message and
  // no check runs.
  if (!answer || !*answer) {
    st.issues_state.set(LoadState::failed(!answer ? answer.error() : answer->error()));
    co_return;
  }
  // The set holds each role once, sorted; these are the app names the Key Vault check gets, e.g.
  // groups with roles {a,b} and {b,c} check a, b, c.
  std::set<std::string> roles;
  for (const auto& g : **answer) roles.insert(g.roles.begin(), g.roles.end());
  st.groups.set(SharedGroups(std::move(**answer)));
  st.issues_state.set(LoadState::ready());

  const std::string& subscription = st.workspace.subscription_id;
  // With no roles or no subscription id no check runs, and `checking_refs` stays false as
  // start_issues_load left it.
  if (roles.empty() || subscription.empty()) co_return;
  st.checking_refs.set(true);
  auto check = [settings = st.settings, subscription, apps = std::vector<std::string>(roles.begin(), roles.end())] {
    return az::unresolved_key_vault_refs(settings, subscription, apps);
  };
  auto refs = co_await blocking(std::move(check));
  if (!mine.current()) co_return;  // the newer load cleared `checking_refs` when it started
  // A failed check reads as no unresolved references, so the tab shows no Key Vault rows rather
  // than an error.
  st.vault_refs.set(refs ? std::move(*refs) : std::vector<az::KeyVaultRef>{});
  st.checking_refs.set(false);
}

Task<> grant_task(HomeState st) {
  auto job = [settings = st.settings, workspace = st.workspace] {
    return az::grant_self_log_analytics_reader(settings, workspace);
  };
  auto answer = co_await blocking(std::move(job));
  // `granting` is cleared before the outcome is looked at, so it ends on success and on failure
  // alike.
  st.granting.set(false);
  if (!answer || !*answer) {
    st.scan_state.set(LoadState::failed("Grant failed: " + (!answer ? answer.error() : answer->error())));
    co_return;
  }
  // The new role takes a moment to reach the query service.
  co_await sleep(kRescanAfterGrant);
  // The range is read after the wait and the scan takes a fresh ticket, so it supersedes any scan
  // started meanwhile; it is awaited inline, so grant_task ends when the scan does.
  const TimeRange range = st.range.peek();
  st.refreshing.set(true);
  st.refresh_error.set(std::nullopt);
  Latest scans = st.scans;
  co_await scan_task(st, scans.next(), range, true);
}

template <class List, class F>
std::vector<std::string> names_of(const List& list, F name) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& item : list) out.push_back(name(item));
  return out;
}

Task<> suggest_task(HomeState st, Latest::Ticket mine, std::string text, discover::KeyCandidate key,
                    std::vector<std::string> tables, TimeRange range) {
  // Each keystroke spawns a new search with a new ticket, so during this wait an earlier search's
  // ticket goes stale and only the last pause in typing reaches a query.
  co_await sleep(kSuggestDelay);
  // Superseded: a newer search owns `searching`. Otherwise, when the text moved on without a
  // newer search (it got too short, or no key is chosen), nothing is searching any more.
  auto still_wanted = [&] {
    return mine.current() && std::string(support::utf8::trim(st.follow_text.peek())) == text;
  };
  if (!still_wanted()) {
    if (mine.current()) st.searching.set(false);
    co_return;
  }
  using Found = std::expected<std::vector<std::string>, std::string>;
  auto job = [settings = st.settings, id = st.workspace.customer_id, key = std::move(key),
              tables = std::move(tables), text, range]() -> Found {
    auto client = loganalytics::Client::connect(settings);
    if (!client) return std::unexpected(client.error());
    return trace::suggest(*client, id, key, tables, text, range);
  };
  auto answer = co_await blocking(std::move(job));
  // Checked again after the query, since the text or the ticket may have changed while it ran.
  if (!still_wanted()) {
    if (mine.current()) st.searching.set(false);
    co_return;
  }
  // A search that could not connect leaves the previous suggestions.
  if (answer && *answer) st.suggestions.set(std::move(**answer));
  st.searching.set(false);
}

Task<> analysis_task(HomeState st, Latest::Ticket mine, Tables tables) {
  auto job = [tables] { return SharedInsights(discover::analyze(*tables)); };
  auto answer = co_await blocking(std::move(job));
  if (!mine.current()) co_return;  // the table list changed again meanwhile
  if (answer) st.insights.set(std::move(*answer));
}

}  // namespace

void analyze_tables(const HomeState& st) {
  const Tables tables = st.tables.get();
  // Fields are summed over all tables to choose the path; e.g. 10 tables of 500 fields make 5000,
  // above kAnalyseInline (4000), so the analysis goes to the pool.
  std::size_t fields = 0;
  for (const auto& t : *tables) fields += t.fields.size();
  Latest analyses = st.analyses;
  // A ticket is taken even on the inline path, so a background analysis of an older list becomes
  // stale and its result is dropped.
  Latest::Ticket mine = analyses.next();
  if (fields <= kAnalyseInline) {
    st.insights.set(SharedInsights(discover::analyze(*tables)));
    return;
  }
  st.scope->spawn(analysis_task(st, std::move(mine), tables));
}

void reconcile(const Signal<std::string>& cell, const std::vector<std::string>& names) {
  // Example with names {a,b}: a choice "c" is cleared to empty, an empty choice becomes "a", and
  // "b" stays; a choice cleared here is not refilled in the same call.
  const std::string& now = cell.peek();
  if (!now.empty() && std::find(names.begin(), names.end(), now) == names.end()) {
    cell.set(std::string{});
  } else if (now.empty() && !names.empty()) {
    cell.set(names.front());
  }
}

std::optional<TimeRange> range_from_picker(std::string_view value) {
  return loganalytics::from_iso(value);
}

void load_at_mount(const HomeState& st) {
  const TimeRange range = st.range.peek();
  const auto cached = cache::load(st.workspace.customer_id, range);
  // With a cache hit the tables are ready at once and the scan runs keep-shown, so a failed rescan
  // only reaches the indicator; without one the scan shows loading.
  if (cached) {
    st.scanned_at.set(cached->scanned_at);
    st.tables.set(Tables(cached->schemas));
    st.scan_state.set(LoadState::ready());
  }
  start_scan(st, cached.has_value());
}

void start_scan(const HomeState& st, bool keep_shown) {
  const TimeRange range = st.range.peek();
  // Without keep_shown the table list is emptied and the panel shows loading; either way
  // `refreshing` is set and `refresh_error` cleared before the task spawns.
  if (!keep_shown) {
    st.scan_state.set(LoadState::loading());
    st.tables.set(Tables{});
  }
  st.refreshing.set(true);
  st.refresh_error.set(std::nullopt);
  Latest scans = st.scans;
  st.scope->spawn(scan_task(st, scans.next(), range, keep_shown));
}

void change_range(const HomeState& st, std::string_view value) {
  const auto range = range_from_picker(value);
  // Unparseable values and the current range both return here, so picking the range already shown
  // sends no query.
  if (!range || *range == st.range.peek()) return;
  st.range.set(*range);
  start_scan(st, true);
}

void start_issues_load(const HomeState& st) {
  const TimeRange window = st.issues_window.peek();
  st.issues_state.set(LoadState::loading());
  // The previous load's Key Vault rows are cleared at once, so rows of a replaced load never
  // appear beside the new groups.
  st.vault_refs.set({});
  // A check still running belongs to the load this one replaces; its answer will be dropped.
  st.checking_refs.set(false);
  Latest loads = st.issue_loads;
  st.scope->spawn(issues_task(st, loads.next(), window));
}

void change_window(const HomeState& st, std::string_view value) {
  const auto window = range_from_picker(value);
  if (!window) return;
  st.issues_window.set(*window);
  start_issues_load(st);
}

void start_grant(const HomeState& st) {
  st.granting.set(true);
  st.scope->spawn(grant_task(st));
}

void reconcile_choices(const HomeState& st) {
  const SharedInsights insights = st.insights.get();
  reconcile(st.key_field, names_of(insights->keys, [](const auto& k) { return k.id; }));
  reconcile(st.time_field, names_of(insights->times, [](const auto& r) { return r.key; }));
  const auto labels = names_of(insights->labels, [](const auto& r) { return r.key; });
  reconcile(st.label_field, labels);
  // The lane field is checked against the same label names, but unlike the label choice it is
  // never filled in: an empty lane stays empty.
  const std::string& lane = st.lane_field.peek();
  if (!lane.empty() && std::find(labels.begin(), labels.end(), lane) == labels.end()) {
    st.lane_field.set(std::string{});
  }
}

void search_suggestions(const HomeState& st) {
  // Only `follow_text` is read with get(), so this reaction reruns on typing; text shorter than
  // kSuggestMinBytes after trimming clears the suggestions and `searching`.
  const std::string text(support::utf8::trim(st.follow_text.get()));
  if (text.size() < trace::kSuggestMinBytes) {
    st.suggestions.set({});
    st.searching.set(false);
    return;
  }
  const SharedInsights insights = st.insights.peek();
  const discover::KeyCandidate* key = insights->key(st.key_field.peek());
  // With no chosen key nothing starts and `searching` keeps its value.
  if (!key) return;
  st.searching.set(true);
  Latest searches = st.searches;
  st.scope->spawn(suggest_task(st, searches.next(), text, *key, insights->tables, st.range.peek()));
}

void refollow_once(const HomeState& st) {
  const bool ready = st.scan_state.get().is(LoadState::Kind::Ready);
  const bool chosen = !st.key_field.get().empty();
  // Both get() reads subscribe this reaction; `auto_followed` is set before the history is
  // checked, so an empty recent list still uses up the single follow of the visit.
  if (!ready || !chosen || st.auto_followed.peek()) return;
  st.auto_followed.set(true);
  const auto& recent = st.recent.peek();
  if (recent.empty()) return;
  st.follow.run(st.workspace.customer_id, recent.front().value, st.range.peek());
}

}  // namespace qor::screens
