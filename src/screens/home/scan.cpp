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
  auto client = loganalytics::Client::connect(settings);
  if (!client) return std::unexpected(client.error());
  auto tables = schema::scan(*client, customer_id, range);
  if (tables && !tables->empty()) cache::save(customer_id, range, *tables);
  return tables;
}

// Jobs are named locals before every co_await (see ui/task.hpp).
Task<> scan_task(HomeState st, Latest::Ticket mine, TimeRange range, bool keep_shown) {
  auto job = [settings = st.settings, id = st.workspace.customer_id, range] {
    return scan_and_cache(settings, id, range);
  };
  auto answer = support::flatten(co_await blocking(std::move(job)));
  mine.finish();
  if (!mine.current()) co_return;  // a newer scan owns what is shown and `refreshing`

  if (!answer) {
    // Keep-shown keeps what is shown; but a "Reading..." panel with no scan behind it any more
    // would wait for ever, so there the failure is shown in full.
    if (keep_shown && !st.scan.state.peek().is(LoadState::Kind::Loading)) {
      st.scan.refresh_error.set(std::move(answer.error()));
    } else {
      st.scan.state.set(LoadState::failed(std::move(answer.error())));
    }
  } else {
    st.scan.scanned_at.set(st.scope->now_seconds());
    st.scan.tables.set(Tables(std::move(*answer)));
    st.scan.state.set(LoadState::ready());
  }
  st.scan.refreshing.set(false);
}

Task<> grant_task(HomeState st) {
  auto job = [settings = st.settings, workspace = st.workspace] {
    return az::grant_self_log_analytics_reader(settings, workspace);
  };
  auto answer = support::flatten(co_await blocking(std::move(job)));
  st.scan.granting.set(false);
  if (!answer) {
    st.scan.state.set(LoadState::failed("Grant failed: " + answer.error()));
    co_return;
  }
  // The new role takes a moment to reach the query service.
  co_await sleep(kRescanAfterGrant);
  const TimeRange range = st.scan.range.peek();
  st.scan.refreshing.set(true);
  st.scan.refresh_error.set(std::nullopt);
  co_await scan_task(st, st.scan.scans.next(), range, true);
}

template <class List, class F>
std::vector<std::string> names_of(const List& list, F name) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& item : list) out.push_back(name(item));
  return out;
}

Task<> analysis_task(HomeState st, Latest::Ticket mine, Tables tables) {
  auto job = [tables] { return SharedInsights(discover::analyze(*tables)); };
  auto answer = co_await blocking(std::move(job));
  if (!mine.current()) co_return;  // the table list changed again meanwhile
  if (answer) st.scan.insights.set(std::move(*answer));
}

}  // namespace

void analyze_tables(const HomeState& st) {
  const Tables tables = st.scan.tables.get();
  std::size_t fields = 0;
  for (const auto& t : *tables) fields += t.fields.size();
  Latest::Ticket mine = st.scan.analyses.next();
  if (fields <= kAnalyseInline) {
    st.scan.insights.set(SharedInsights(discover::analyze(*tables)));
    return;
  }
  st.scope->spawn(analysis_task(st, std::move(mine), tables));
}

void reconcile(const Signal<std::string>& cell, const std::vector<std::string>& names) {
  const std::string& now = cell.peek();
  if (!now.empty() && std::find(names.begin(), names.end(), now) == names.end()) {
    cell.set(std::string{});
  } else if (now.empty() && !names.empty()) {
    cell.set(names.front());
  }
}

void load_at_mount(const HomeState& st) {
  const TimeRange range = st.scan.range.peek();
  const auto cached = cache::load(st.workspace.customer_id, range);
  if (cached) {
    st.scan.scanned_at.set(cached->scanned_at);
    st.scan.tables.set(Tables(cached->schemas));
    st.scan.state.set(LoadState::ready());
  }
  start_scan(st, cached.has_value());
}

void start_scan(const HomeState& st, bool keep_shown) {
  const TimeRange range = st.scan.range.peek();
  if (!keep_shown) {
    st.scan.state.set(LoadState::loading());
    st.scan.tables.set(Tables{});
  }
  st.scan.refreshing.set(true);
  st.scan.refresh_error.set(std::nullopt);
  st.scope->spawn(scan_task(st, st.scan.scans.next(), range, keep_shown));
}

void change_range(const HomeState& st, std::string_view value) {
  const auto range = loganalytics::from_iso(value);
  if (!range) return;
  if (st.trace.window.peek()) st.trace.window.set(std::nullopt);
  if (*range == st.scan.range.peek()) return;
  st.scan.range.set(*range);
  start_scan(st, true);
}

void start_grant(const HomeState& st) {
  st.scan.granting.set(true);
  st.scope->spawn(grant_task(st));
}

void reconcile_choices(const HomeState& st) {
  const SharedInsights insights = st.scan.insights.get();
  reconcile(st.scan.key_field, names_of(insights->keys, [](const auto& k) { return k.id; }));
  reconcile(st.scan.time_field, names_of(insights->times, [](const auto& r) { return r.key; }));
  const auto labels = names_of(insights->labels, [](const auto& r) { return r.key; });
  reconcile(st.scan.label_field, labels);
  const std::string& lane = st.scan.lane_field.peek();
  if (!lane.empty() && std::find(labels.begin(), labels.end(), lane) == labels.end()) {
    st.scan.lane_field.set(std::string{});
  }
}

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

Element scan_panel(const HomeState& st) {
  const LoadState& scan = st.scan.state.get();
  if (scan.is(LoadState::Kind::Loading)) {
    return div().cls("panel").add("Reading the workspace schema and sampling tables...");
  }
  if (!scan.is(LoadState::Kind::Failed)) return {};
  Element grant;
  if (scan.message.find("access denied") != std::string::npos) {
    const bool granting = st.scan.granting.get();
    grant = fragment(
        p().style("font-size:12px; color:var(--text2); margin-top:8px;")
            .add("Reading a workspace needs the Log Analytics Reader role. Granting it is itself a privileged "
                 "operation, so this only works if you can already assign roles on the workspace."),
        button()
            .cls("btn")
            .style("margin-top:8px;")
            .disabled(granting)
            .on_click([st] { start_grant(st); })
            .add(granting ? "Granting..." : "Grant myself Log Analytics Reader"));
  }
  return div().cls("panel").add(div().cls("az-error").add("Scan failed: " + scan.message), std::move(grant));
}

SetupActions setup_actions(Scope& s, const HomeState& st) {
  auto set = [&s](const Signal<std::string>& cell) {
    return s.callback<std::string>([cell](std::string v) { cell.set(std::move(v)); });
  };
  return SetupActions{
      .on_key = set(st.scan.key_field),
      .on_time = set(st.scan.time_field),
      .on_label = set(st.scan.label_field),
      .on_lane = set(st.scan.lane_field),
      .on_rules = s.callback<std::vector<trace::ErrorRule>>([st](std::vector<trace::ErrorRule> list) {
        history::save_rules(st.workspace.customer_id, list);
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
  const discover::KeyCandidate* key = insights->key(st.scan.key_field.get());
  const auto key_prop = key ? std::optional<discover::KeyCandidate>(*key) : std::nullopt;
  Element setup;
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
