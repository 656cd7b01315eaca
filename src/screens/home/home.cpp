#include "screens/home/home.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "screens/home/doc_panel.hpp"
#include "screens/home/error_rules.hpp"
#include "screens/home/exceptions_view.hpp"
#include "screens/home/follow.hpp"
#include "screens/home/follow_value.hpp"
#include "screens/home/loads.hpp"
#include "screens/home/table_list.hpp"
#include "screens/home/trace_setup.hpp"
#include "screens/home/trace_view.hpp"
#include "services/cache/cache.hpp"
#include "services/discover/fields.hpp"
#include "services/discover/insights.hpp"
#include "services/history/history.hpp"

namespace qor::screens {

using namespace qor::ui;
using loganalytics::TimeRange;

namespace {

constexpr auto kAgeRefresh = std::chrono::minutes(1);

// The six look-back windows as options of a select, the one equal to `current` selected.
std::vector<Element> range_options(TimeRange current) {
  return for_each(loganalytics::kAllRanges, [current](TimeRange r) {
    return option().attr("value", loganalytics::iso(r)).flag("selected", r == current).add(std::string(loganalytics::label(r)));
  });
}

Element tab_button(const Signal<Tab>& tab, Tab which, const char* title, const char* icon,
                   std::function<void()> click) {
  return button()
      .cls(tab.get() == which ? "topbar-tab active" : "topbar-tab")
      .attr("title", title)
      .on_click(std::move(click))
      .add(icon);
}

const trace::Block* find_block(const std::optional<SharedTrace>& trace, const std::optional<std::string>& id) {
  if (!trace || !id) return nullptr;
  for (const auto& lane : (*trace)->lanes)
    for (const auto& block : lane.blocks)
      if (block.id == *id) return &block;
  return nullptr;
}

}  // namespace

// Arms the next minute's re-render; the timers end with the component.
static void tick_each_minute(Scope& s, Signal<std::int64_t> tick) {
  s.after(kAgeRefresh, [&s, tick] {
    tick.update([](std::int64_t& n) { ++n; });
    tick_each_minute(s, tick);
  });
}

Element SampledAge(Scope& s, const SampledAgeProps& props) {
  auto tick = s.signal(std::int64_t{0});
  s.on_mount([&s, tick] { tick_each_minute(s, tick); });
  tick.get();
  return span().cls("scan-state").add("sampled " + cache::age(props.scanned_at, s.now_seconds()));
}

Element Home(Scope& s, const HomeProps& props) {
  const az::Workspace& ws = props.workspace;
  const std::string& customer_id = ws.customer_id;

  auto tables = s.signal(Tables{});
  auto insights = s.signal(SharedInsights{});
  HomeState st{
      .tab = s.signal(Tab::Trace),
      .scan_state = s.signal(LoadState::idle()),
      .tables = tables,
      .range = s.signal(loganalytics::kDefaultRange),
      .granting = s.signal(false),
      .refreshing = s.signal(false),
      .refresh_error = s.signal(std::optional<std::string>{}),
      .scanned_at = s.signal(std::optional<std::int64_t>{}),
      .key_field = s.signal(std::string{}),
      .time_field = s.signal(std::string{}),
      .label_field = s.signal(std::string{}),
      .lane_field = s.signal(std::string{}),
      .issues_window = s.signal(TimeRange::Last2Hours),
      .groups = s.signal(SharedGroups{}),
      .issues_state = s.signal(LoadState::idle()),
      .expanded_group = s.signal(std::optional<std::string>{}),
      .vault_refs = s.signal(std::vector<az::KeyVaultRef>{}),
      .checking_refs = s.signal(false),
      .trace = s.signal(std::optional<SharedTrace>{}),
      .following = s.signal(false),
      .selected_block = s.signal(std::optional<std::string>{}),
      .recent = s.signal_with([&] {
        auto store = history::read();
        auto it = store.workspaces.find(customer_id);
        return it == store.workspaces.end() ? std::vector<history::Entry>{} : std::move(it->second);
      }),
      .rules = s.signal_with([&] {
        auto store = history::read();
        auto it = store.error_rules.find(customer_id);
        return it == store.error_rules.end() ? std::vector<trace::ErrorRule>{} : std::move(it->second);
      }),
      .follow_text = s.signal(std::string{}),
      .suggestions = s.signal(std::vector<std::string>{}),
      .searching = s.signal(false),
      .auto_followed = s.signal(false),
      .insights = insights,
      .analyses = s.ref<Latest>(),
      .scans = s.ref<Latest>(),
      .searches = s.ref<Latest>(),
      .issue_loads = s.ref<Latest>(),
      .follow = {},
      .workspace = ws,
      .settings = props.settings,
      .scope = &s,
  };
  st.follow = Follow{
      .insights = insights,
      .key_field = st.key_field,
      .time_field = st.time_field,
      .label_field = st.label_field,
      .recent = st.recent,
      .trace = st.trace,
      .following = st.following,
      .selected_block = st.selected_block,
      .runs = s.ref<Latest>(),
      .settings = props.settings,
      .scope = &s,
  };

  // ---- derived values ----
  auto scalar_fields = s.memo([tables] {
    return Shared<std::vector<discover::RoleCandidate>>(discover::scalar_fields(*tables.get()));
  });
  // The trace as displayed: split into lanes by the chosen lane field.
  auto shown_trace = s.memo([trace = st.trace, lane = st.lane_field, tables]() -> std::optional<SharedTrace> {
    const auto& raw = trace.get();
    if (!raw) return std::nullopt;
    const std::string& field = lane.get();
    if (field.empty()) return raw;
    const auto known = discover::field_values(*tables.get(), field);
    return SharedTrace(trace::relane(**raw, field, known));
  });

  // ---- reactions (all settle before the frame is sent, so no frame shows what they are
  // about to correct) ----
  // Mount: the cached scan, if any, is in the very first frame; then the scan starts.
  s.sync_effect([st, &done = s.ref(false)] {
    if (done) return;
    done = true;
    untracked([&] { load_at_mount(st); });
  });
  s.sync_effect([st] { analyze_tables(st); });
  s.sync_effect([st] { reconcile_choices(st); });
  // The value box goes with the Trace tab and with the chosen key; what was typed into it,
  // and the suggestions for that, go with it.
  s.sync_effect([st] {
    const bool on_trace = st.tab.get() == Tab::Trace;
    const bool chosen = st.insights.get()->key(st.key_field.get()) != nullptr;
    if (on_trace && chosen) return;
    Latest searches = st.searches;
    if (searches.busy()) searches.drop_all();
    st.follow_text.set(std::string{});
    st.suggestions.set({});
    st.searching.set(false);
  });
  s.sync_effect([st] { search_suggestions(st); });
  s.sync_effect([st] { refollow_once(st); });

  // ---- callbacks handed to the panels (one identity for the screen's life) ----
  auto on_key = s.callback<std::string>([st](std::string v) { st.key_field.set(std::move(v)); });
  auto on_time = s.callback<std::string>([st](std::string v) { st.time_field.set(std::move(v)); });
  auto on_label = s.callback<std::string>([st](std::string v) { st.label_field.set(std::move(v)); });
  auto on_lane = s.callback<std::string>([st](std::string v) { st.lane_field.set(std::move(v)); });
  auto on_rules = s.callback<std::vector<trace::ErrorRule>>([st](std::vector<trace::ErrorRule> list) {
    history::save_rules(st.workspace.customer_id, list);
    st.rules.set(std::move(list));
  });
  auto on_follow = s.callback<std::string>([st](std::string v) {
    st.follow.run(st.workspace.customer_id, v, st.range.peek());
  });
  auto on_typed = s.callback<std::string>([st](std::string v) { st.follow_text.set(std::move(v)); });
  auto on_clear = s.callback<>([st] { st.recent.set(history::clear(st.workspace.customer_id)); });
  auto on_select = s.callback<std::string>([st](std::string id) {
    st.selected_block.set(st.selected_block.peek() == id ? std::nullopt : std::optional<std::string>(std::move(id)));
  });
  auto on_close_doc = s.callback<>([st] { st.selected_block.set(std::nullopt); });
  auto on_toggle_group = s.callback<std::string>([st](std::string key) {
    st.expanded_group.set(st.expanded_group.peek() == key ? std::nullopt : std::optional<std::string>(std::move(key)));
  });
  auto on_trace_op = s.callback<std::string>([st](std::string id) {
    st.tab.set(Tab::Trace);
    st.follow.run(st.workspace.customer_id, id, st.range.peek());
  });

  // ---- what is shown ----
  const bool light = props.light.get();
  const SharedInsights& ins = insights.get();
  const std::string& key_field = st.key_field.get();
  const discover::KeyCandidate* selected_key = ins->key(key_field);
  const std::optional<discover::KeyCandidate> key_prop =
      selected_key ? std::optional<discover::KeyCandidate>(*selected_key) : std::nullopt;
  const Tab tab = st.tab.get();

  // The scan indicator.
  Element indicator;
  if (st.refreshing.get()) {
    indicator = span().cls("scan-state").add(span().cls("dot pulse"), "refreshing…");
  } else if (const auto& error = st.refresh_error.get()) {
    indicator = span().cls("scan-state stale").attr("title", *error).add(span().cls("dot error"),
                                                                        "refresh failed — showing cached");
  } else if (const auto& at = st.scanned_at.get()) {
    indicator = component(SampledAge, SampledAgeProps{.scanned_at = *at}, "SampledAge");
  }

  Element topbar = div().cls("topbar").add(
      button().cls("btn btn-back").on_click([back = props.on_back] { back(); }).add("‹ Back"),
      h1().add("qor-analytics"),
      span().cls("account-tag").add(ws.name + "  (" + ws.resource_group + ")"),
      div().cls("topbar-tabs").add(div().cls("topbar-group").add(
          tab_button(st.tab, Tab::Setup, "Setup — what we trace on, and the tables we found", "⚙",
                     [st] { st.tab.set(Tab::Setup); }),
          tab_button(st.tab, Tab::Trace, "Trace — follow one key value across the tables", "🔎",
                     [st] { st.tab.set(Tab::Trace); }),
          tab_button(st.tab, Tab::Issues, "Issues — what is failing repeatedly right now", "⚠", [st] {
            st.tab.set(Tab::Issues);
            if (st.issues_state.peek().is(LoadState::Kind::Idle)) start_issues_load(st);
          }))),
      div().cls("spacer"),
      select()
          .cls("range-picker")
          .attr("title", "How far back to read")
          .value(loganalytics::iso(st.range.get()))
          .on_change([st](const std::string& v) { change_range(st, v); })
          .add(range_options(st.range.get())),
      std::move(indicator),
      button().cls("btn").disabled(st.refreshing.get()).on_click([st] { start_scan(st, true); }).add("↻ Rescan"),
      button()
          .cls("btn-theme")
          .attr("title", light ? "Switch to dark mode" : "Switch to light mode")
          .on_click([cell = props.light] { cell.set(!cell.peek()); })
          .add(light ? "🌙" : "☀️"));

  // The main content, by scan state.
  Element content;
  const LoadState& scan = st.scan_state.get();
  switch (scan.kind) {
    case LoadState::Kind::Idle:
      break;
    case LoadState::Kind::Loading:
      content = div().cls("panel").add("Reading the workspace schema and sampling tables...");
      break;
    case LoadState::Kind::Failed: {
      Element grant;
      if (scan.message.find("access denied") != std::string::npos) {
        const bool granting = st.granting.get();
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
      content = div().cls("panel").add(div().cls("az-error").add("Scan failed: " + scan.message), std::move(grant));
      break;
    }
    case LoadState::Kind::Ready: {
      const Tables& all = tables.get();
      Element body;
      Element trace_area;
      if (tab == Tab::Setup) {
        body = fragment(
            all->empty() ? Element{}
                         : component(TraceSetup,
                                     TraceSetupProps{.insights = ins,
                                                     .key = key_prop,
                                                     .time_field = st.time_field.get(),
                                                     .label_field = st.label_field.get(),
                                                     .lane_field = st.lane_field.get(),
                                                     .on_key = on_key,
                                                     .on_time = on_time,
                                                     .on_label = on_label,
                                                     .on_lane = on_lane},
                                     "TraceSetup"),
            component(ErrorRules,
                      ErrorRulesProps{.fields = scalar_fields.get(), .tables = all, .rules = st.rules.get(),
                                      .on_change = on_rules},
                      "ErrorRules"),
            component(TableList, TableListProps{.tables = all, .key = key_prop}, "TableList"));
      } else if (tab == Tab::Trace) {
        if (selected_key) {
          body = component(FollowValue,
                           FollowValueProps{.key_label = selected_key->label,
                                            .busy = st.following.get(),
                                            .recent = st.recent.get(),
                                            .suggestions = st.suggestions.get(),
                                            .searching = st.searching.get(),
                                            .on_follow = on_follow,
                                            .on_typed = on_typed,
                                            .on_clear = on_clear},
                           "FollowValue");
        }
        const auto& shown = shown_trace.get();
        if (st.following.get()) {
          trace_area = div().cls("panel").add("Following the value across tables...");
        } else if (!shown) {
          if (!selected_key) {
            trace_area = div().cls("az-hint").add("No correlation key chosen yet — pick one in Setup ⚙ first.");
          }
        } else {
          std::vector<std::pair<std::string, std::string>> lanes;
          for (const auto& l : ins->labels) lanes.emplace_back(l.key, l.field);
          trace_area = component(TraceView,
                                 TraceViewProps{.trace = *shown,
                                                .rules = st.rules.get(),
                                                .lane_id = st.lane_field.get(),
                                                .lane_options = std::move(lanes),
                                                .on_lane = on_lane,
                                                .selected = st.selected_block.get(),
                                                .on_select = on_select,
                                                .on_pick_value = on_follow},
                                 "TraceView");
        }
      } else {
        const LoadState& issues = st.issues_state.get();
        const bool loading = issues.is(LoadState::Kind::Loading);
        const bool has_table = std::any_of(all->begin(), all->end(), [](const auto& t) { return t.table == "AppExceptions"; });
        body = fragment(
            div().cls("issues-bar").add(
                label().cls("rows-pick").add(
                    "window:",
                    select()
                        .value(loganalytics::iso(st.issues_window.get()))
                        .on_change([st](const std::string& v) { change_window(st, v); })
                        .add(range_options(st.issues_window.get()))),
                div().cls("spacer"),
                button().cls("btn").disabled(loading).on_click([st] { start_issues_load(st); }).add("↻ Refresh")),
            component(ExceptionsView,
                      ExceptionsViewProps{
                          .groups = st.groups.get(),
                          .loading = loading,
                          .error = issues.is(LoadState::Kind::Failed) ? std::optional<std::string>(issues.message)
                                                                      : std::nullopt,
                          .has_table = has_table,
                          .vault_refs = st.vault_refs.get(),
                          .checking = st.checking_refs.get(),
                          .expanded = st.expanded_group.get(),
                          .on_toggle = on_toggle_group,
                          .on_trace = on_trace_op},
                      "ExceptionsView"));
      }
      content = div().add(std::move(body), std::move(trace_area));
      break;
    }
  }

  // The document panel: on the Trace tab, for a card still in the raw trace.
  Element doc;
  if (tab == Tab::Trace) {
    if (const trace::Block* block = find_block(st.trace.get(), st.selected_block.get())) {
      doc = component(DocPanel, DocPanelProps{.source = block->table, .block = *block, .on_close = on_close_doc},
                      "DocPanel");
    }
  }

  return div().cls("app-shell").add(std::move(topbar),
                                    div().cls("screen-split").add(div().cls("main-screen").add(std::move(content)),
                                                                  std::move(doc)));
}

}  // namespace qor::screens
