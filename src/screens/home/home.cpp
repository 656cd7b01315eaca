#include "screens/home/home.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "screens/home/exceptions_view.hpp"
#include "screens/home/follow.hpp"
#include "screens/home/home_state.hpp"
#include "screens/home/issues.hpp"
#include "screens/home/scan.hpp"
#include "screens/home/zone_picker.hpp"
#include "services/cache/cache.hpp"
#include "support/files.hpp"

namespace qor::screens {

using namespace qor::ui;

namespace {

constexpr auto kAgeRefresh = std::chrono::minutes(1);

// Arms the next minute's re-render; the timers end with the component.
void tick_each_minute(Scope& s, Signal<std::int64_t> tick) {
  s.after(kAgeRefresh, [&s, tick] {
    tick.update([](std::int64_t& n) { ++n; });
    tick_each_minute(s, tick);
  });
}

// The reactions that keep the screen consistent. They all settle before the frame is sent, so
// no frame shows what they are about to correct.
void react(Scope& s, const HomeState& st, const std::optional<link::Link>& link) {
  // Mount: the cached scan, if any, is in the very first frame; then the scan starts.
  s.sync_effect([st, &done = s.ref(false)] {
    if (done) return;
    done = true;
    untracked([&] { load_at_mount(st); });
  });
  s.sync_effect([st] { analyze_tables(st); });
  s.sync_effect([st] { reconcile_choices(st); });
  s.sync_effect([st] { clear_value_box(st); });
  s.sync_effect([st] { search_suggestions(st); });
  s.sync_effect([st, link, &done = s.ref(false)] {
    if (link) follow_link(st, *link, done);
  });
  s.sync_effect([st] { refollow_once(st); });
}

// A tab's button shows a symbol; its accessible name is the tab's name.
Element tab_button(const HomeState& st, Tab which, const char* name, const char* title, const char* icon,
                   std::function<void()> click) {
  const bool active = st.tab.get() == which;
  return button()
      .cls(active ? "topbar-tab active" : "topbar-tab")
      .attr("title", title)
      .attr("aria-label", name)
      .attr("aria-pressed", active ? "true" : "false")
      .on_click(std::move(click))
      .add(icon);
}

// Shows a tab; the Issues tab loads on its first showing.
void show_tab(const HomeState& st, Tab tab) {
  st.tab.set(tab);
  if (tab == Tab::Issues && st.issues.state.peek().is(LoadState::Kind::Idle)) start_issues_load(st);
}

// The window's keys, every one of them, as the "?" sheet lists them.
constexpr std::pair<const char*, const char*> kKeys[] = {
    {"Ctrl+1, Ctrl+2, Ctrl+3", "Setup, Trace, Issues"},
    {"Tab", "into the trace: one stop for all its cards"},
    {"← →", "previous / next card in the lane"},
    {"↑ ↓", "the nearest card in time in the lane above / below"},
    {"Home, End", "first / last card of the lane; with Ctrl, of the whole trace"},
    {"e, Shift+E", "next / previous red card"},
    {"Enter, Space", "open the card in the document panel"},
    {"Shift+click", "on a second card: the time between it and the open card, on the axis"},
    {"Escape", "close the document panel (the focus goes back to its card), the suggestions, this sheet"},
    {"Ctrl+F, /", "find in the trace: text, field=value, field!=value, table:Name, is:error"},
    {"Enter, Shift+Enter in the find; n, Shift+N", "next / previous match"},
    {"↑ ↓ Enter in the value box", "move through the suggestions, follow the highlighted one"},
    {"?", "this sheet"},
};

Element key_sheet(std::function<void()> close) {
  return div()
      .cls("key-sheet")
      .attr("role", "dialog")
      .attr("aria-label", "Keyboard keys")
      .add(div().cls("panel-head").add(h3().add("Keyboard"), div().cls("spacer"),
                                       button().cls("btn").attr("aria-label", "Close the keys").on_click(std::move(close)).add("✕")),
           table().cls("key-table").add(for_each(kKeys, [](const std::pair<const char*, const char*>& k) {
             return tr().add(td().add(code().cls("kbd").add(k.first)), td().add(k.second));
           })));
}

// The keys that work wherever the focus is in the window.
void window_key(const HomeState& st, const Signal<bool>& sheet, const Event& e) {
  const bool on_trace = st.tab.peek() == Tab::Trace && st.trace.trace.peek().has_value();
  if (e.has(Event::kCtrl) && !e.has(Event::kAlt | Event::kMeta)) {
    if (e.key == "1") show_tab(st, Tab::Setup);
    if (e.key == "2") show_tab(st, Tab::Trace);
    if (e.key == "3") show_tab(st, Tab::Issues);
    if ((e.key == "f" || e.key == "F") && on_trace) open_find(st);
    return;
  }
  if (e.has(Event::kInField | Event::kAlt | Event::kMeta)) return;
  if (e.key == "/" && on_trace) open_find(st);
  if (e.key == "?") sheet.set(!sheet.peek());
  if (e.key == "Escape" && sheet.peek()) sheet.set(false);
}

// Shows the times in the chosen zone from now on, and in the next runs. A choice that names no
// zone (the list offers only names that do) changes nothing; when the settings cannot be
// written, the choice still holds for this run.
void choose_zone(const HomeState& st, const std::string& choice) {
  auto zone = support::TimeZone::from_choice(choice);
  if (!zone) return;
  st.time_zone.set(*zone);
  (void)remember_time_zone(support::config_dir(), *zone);
}

// An opened link's absolute window stands in for the range: the picker says "Custom" and its
// title names the window.
Element custom_range_option(const HomeState& st) {
  const auto& window = st.trace.window.get();
  if (!window) return {};
  return option()
      .attr("value", std::string(kCustomRange))
      .attr("title", loganalytics::iso_interval(*window))
      .flag("selected", true)
      .add("Custom");
}

Element top_bar(const HomeState& st, const HomeProps& props, const Callback<std::string>& on_zone) {
  const bool light = props.light.get();
  const az::Workspace& ws = st.workspace;
  std::string open_names = several(st) ? az::joined_names(st.workspaces) : ws.name + "  (" + ws.resource_group + ")";
  return div().cls("topbar").add(
      button().cls("btn btn-back").on_click([back = props.on_back] { back(); }).add("‹ Back"),
      h1().add("qor-analytics"),
      span().cls("account-tag").add(std::move(open_names)),
      div().cls("topbar-tabs").add(div().cls("topbar-group").add(
          tab_button(st, Tab::Setup, "Setup", "Setup — what we trace on, and the tables we found", "⚙",
                     [st] { show_tab(st, Tab::Setup); }),
          tab_button(st, Tab::Trace, "Trace", "Trace — follow one key value across the tables", "🔎",
                     [st] { show_tab(st, Tab::Trace); }),
          tab_button(st, Tab::Issues, "Issues", "Issues — what is failing repeatedly right now", "⚠",
                     [st] { show_tab(st, Tab::Issues); }))),
      div().cls("spacer"),
      select()
          .cls("range-picker")
          .attr("title", "How far back to read")
          .attr("aria-label", "Time range")
          .value(st.trace.window.get() ? std::string(kCustomRange) : std::string(loganalytics::iso(st.scan.range.get())))
          .on_change([st](const std::string& v) { change_range(st, v); })
          .add(range_options(st.scan.range.get()), custom_range_option(st)),
      component(ZonePicker, ZonePickerProps{.zone = st.time_zone.get(), .on_choose = on_zone}, "ZonePicker"),
      scan_indicator(st),
      button().cls("btn").disabled(st.scan.refreshing.get()).on_click([st] { start_scan(st, true); }).add("↻ Rescan"),
      button()
          .cls("btn-theme")
          .attr("title", light ? "Switch to dark mode" : "Switch to light mode")
          .attr("aria-label", light ? "Switch to dark mode" : "Switch to light mode")
          .on_click([cell = props.light] { cell.set(!cell.peek()); })
          .add(light ? "🌙" : "☀️"));
}

}  // namespace

Element SampledAge(Scope& s, const SampledAgeProps& props) {
  auto tick = s.signal(std::int64_t{0});
  s.on_mount([&s, tick] { tick_each_minute(s, tick); });
  tick.get();
  return span().cls("scan-state").add("sampled " + cache::age(props.scanned_at, s.now_seconds()));
}

Element Home(Scope& s, const HomeProps& props) {
  std::vector<az::Workspace> open{props.workspace};
  open.insert(open.end(), props.together.begin(), props.together.end());
  const HomeState st = make_home_state(s, open, props.settings);
  react(s, st, props.link);
  const SetupActions setup = setup_actions(s, st);
  const TraceActions trace = trace_actions(s, st);
  const IssuesActions issues = issues_actions(s, st);
  auto sheet = s.signal(false);  // the keys sheet is open
  auto on_zone = s.callback<std::string>([st](std::string choice) { choose_zone(st, choice); });

  const Tab tab = st.tab.get();
  Element content;
  if (!st.scan.state.get().is(LoadState::Kind::Ready)) {
    content = scan_panel(st);
  } else if (tab == Tab::Setup) {
    content = div().add(setup_tab(st, setup));
  } else if (tab == Tab::Trace) {
    content = div().add(trace_tab(st, trace));
  } else {
    content = div().add(issues_tab(st, issues));
  }
  Element doc = tab == Tab::Trace ? trace_doc_panel(st, trace) : Element{};

  return div()
      .cls("app-shell")
      // Focusable, so that a click on an empty part of the window leaves the focus inside it and
      // the window's keys keep working.
      .attr("tabindex", "-1")
      .on("keydown", [st, sheet](const Event& e) { window_key(st, sheet, e); })
      .add(top_bar(st, props, on_zone),
           div().cls("screen-split").add(div().cls("main-screen").add(scan_notes(st), std::move(content)),
                                         std::move(doc)),
           sheet.get() ? key_sheet([sheet] { sheet.set(false); }) : Element{});
}

}  // namespace qor::screens
