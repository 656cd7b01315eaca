/*
 * Builds the root element of each window and the helpers that open further windows. AppRoot keeps
 * per-window signals for the current workspace, the light theme, a found update and its dismissal.
 * It injects the stylesheet once, sends the theme script again whenever the theme cell changes,
 * and starts one delayed update check. From its props it picks one screen: a trace bundle shows
 * OfflineHome, a workspace shows Home, and otherwise Welcome, whose callbacks open new windows
 * through the open_* helpers, each mounting a fresh AppRoot with its own state.
 */
#include "screens/app_root.hpp"

#include <chrono>
#include <utility>

#include "screens/home/home.hpp"
#include "screens/home/offline.hpp"
#include "screens/welcome.hpp"
#include "services/update/update.hpp"
#include "support/build_settings.hpp"
#include "ui/assets.hpp"

namespace qor::screens {

using namespace qor::ui;

namespace {

// The desktop gets this long to tell us its colour scheme; the window waits for it.
constexpr std::chrono::milliseconds kColorSchemeWait{25};

// Runs once per root: waits, then asks the update feed on the blocking pool. Every window
// does its own check and keeps its own answer.
Task<> check_for_update(Signal<std::optional<update::UpdateInfo>> found, Settings settings) {
  // The delay comes from the settings; under the test's settings no request is made at 2999 ms and
  // one is made at 3 s.
  co_await sleep(settings.update_delay);
  // The job is a named local before the co_await (see ui/task.hpp).
  auto job = [settings] { return update::check(settings); };
  // The feed is queried on the blocking pool, off the UI thread; the coroutine resumes with the
  // result once the job finishes.
  auto answer = co_await blocking(std::move(job));
  // Only a result that exists and holds an update reaches the signal. On a failed check or no
  // newer version, `found` stays empty and no banner is drawn.
  if (answer && *answer) found.set(**answer);
}

// The bold version comes from the feed and the bracketed one from this build. The link opens the
// feed's url in a new target, and the × button calls `dismiss`, which the root uses to hide the
// banner in this window only.
Element update_banner(const update::UpdateInfo& info, std::function<void()> dismiss) {
  return div().cls("update-banner").add(
      span().cls("update-banner-text").add(
          "qor-analytics ", strong().add(info.version),
          " is available (you have " + std::string(build::kVersion) + ")."),
      a().cls("update-banner-link").attr("href", info.url).attr("target", "_blank").add("Download"),
      button().cls("update-banner-dismiss").attr("aria-label", "Dismiss").on_click(std::move(dismiss)).add("×"));
}

}  // namespace

// The base of every window title, extended by workspace_title.
std::string app_title() { return std::string("qor-analytics ") + build::kVersion; }

std::string workspace_title(std::string_view workspace_name) {
  return app_title() + " — " + std::string(workspace_name);
}

// Only title, size and always_on_top are set; every other field keeps the WindowConfig default,
// which the test checks for data_dir.
WindowConfig window_builder(std::string title) {
  WindowConfig config;
  config.title = std::move(title);
  config.width = 1100;
  config.height = 760;
  config.always_on_top = false;
  return config;
}

// true yields "document.body.className = 'light';", and false empties the class.
std::string theme_script(bool light) {
  return std::string("document.body.className = '") + (light ? "light" : "") + "';";
}

std::string stylesheet_script(std::string_view css) {
  // The backslash goes first, so the escapes added for "`" and "${" are not doubled.
  std::string escaped;
  // The 64 spare bytes cover a few escapes without reallocating; more escapes simply grow the
  // string.
  escaped.reserve(css.size() + 64);
  for (std::size_t i = 0; i < css.size(); ++i) {
    const char c = css[i];
    // A lone "$" is left as it is, because only "$" followed by "{" opens a substitution. Example:
    // a`${b} becomes a\`\${b}, and the "{" itself is not escaped.
    if (c == '\\' || c == '`' || (c == '$' && i + 1 < css.size() && css[i + 1] == '{')) escaped += '\\';
    escaped += c;
  }
  // The id check makes the script idempotent: running it again on the same page adds no second
  // style element.
  return "if(!document.getElementById('qor-css')){var s=document.createElement('style');"
         "s.id='qor-css';s.textContent=`" +
         escaped + "`;document.head.appendChild(s);}";
}

Element AppRoot(Scope& s, const AppRootProps& props) {
  auto current = s.signal(props.workspace);
  // Computed once when the root is created; color_scheme waits up to kColorSchemeWait for the
  // desktop's answer.
  auto light = s.signal_with([&s] {
    const auto scheme = s.color_scheme(kColorSchemeWait);
    // No preference counts as light. PreferDark and no answer in time both give the dark theme, an
    // empty body class.
    return scheme == ColorScheme::PreferLight || scheme == ColorScheme::NoPreference;
  });
  auto found = s.signal(std::optional<update::UpdateInfo>{});
  auto dismissed = s.signal(false);

  // This is an effect rather than on_mount: it runs again whenever `light` changes, so every
  // toggle from Home sends a new theme script. The stylesheet below is sent once per mount.
  s.effect([&s, light] { s.page_script("theme", theme_script(light.get())); });
  s.on_mount([&s] { s.page_script("stylesheet", stylesheet_script(assets::style_css())); });
  // Each root spawns its own check, so two windows query the feed twice and are dismissed
  // independently.
  s.on_mount([&s, found, settings = props.settings] { s.spawn(check_for_update(found, settings)); });

  // A copy of the settings goes into each callback, while the scope is captured by reference.
  const Settings settings = props.settings;
  auto on_connect = s.callback<az::Workspace>(
      [&s, settings](az::Workspace w) { open_in_new_window(s, w, settings); });
  auto on_open_link = s.callback<az::Workspace, link::Link>(
      [&s, settings](az::Workspace w, link::Link l) { open_in_new_window(s, w, settings, std::move(l)); });
  auto on_open_bundle = s.callback<Shared<exporting::Bundle>>(
      [&s, settings](Shared<exporting::Bundle> b) { open_trace_window(s.runtime().platform(), settings, std::move(b)); });
  auto on_open_together = s.callback<std::vector<az::Workspace>>(
      [&s, settings](std::vector<az::Workspace> ws) { open_together_in_new_window(s, ws, settings); });
  auto on_open_links_together = s.callback<std::vector<az::Workspace>, link::Link>(
      [&s, settings](std::vector<az::Workspace> ws, link::Link l) {
        open_together_in_new_window(s, ws, settings, std::move(l));
      });
  // Back clears the workspace in this same window, which then renders Welcome. The theme cell is
  // untouched, so the chosen theme persists.
  auto on_back = s.callback<>([current] { current.set(std::nullopt); });

  Element banner;
  // Read on each render. The banner appears once the check has set `found` and stays hidden after
  // dismissal, since nothing resets `dismissed`.
  if (found.get() && !dismissed.get()) banner = update_banner(*found.get(), [dismissed] { dismissed.set(true); });

  Element screen;
  // A bundle takes precedence over any workspace, so a trace window shows neither Home nor
  // Welcome.
  if (props.bundle) {
    screen = component(OfflineHome, OfflineHomeProps{.bundle = *props.bundle, .light = light, .settings = settings},
                       "OfflineHome");
  } else if (const auto& ws = current.get()) {
    screen = component(Home, HomeProps{.workspace = *ws, .together = props.together, .light = light,
                                       .on_back = on_back, .settings = settings, .link = props.link},
                       "Home");
  } else {
    screen = component(Welcome,
                       WelcomeProps{.on_connect = on_connect, .settings = settings, .inbound = props.inbound,
                                    .on_open_link = on_open_link, .on_open_bundle = on_open_bundle,
                                    .on_open_together = on_open_together,
                                    .on_open_links_together = on_open_links_together},
                       "Welcome");
  }
  // The banner comes before the screen, so it sits at the top of the window.
  return fragment(std::move(banner), std::move(screen));
}

Element App(const Settings& settings, Inbound inbound) {
  return component(AppRoot, AppRootProps{.workspace = std::nullopt, .settings = settings, .inbound = std::move(inbound)},
                   "AppRoot");
}

void open_in_new_window(Scope& scope, const az::Workspace& workspace, const Settings& settings,
                        std::optional<link::Link> link) {
  scope.open_window(window_builder(workspace_title(workspace.name)),
                    component(AppRoot, AppRootProps{.workspace = workspace, .settings = settings, .link = std::move(link)},
                              "AppRoot"));
}

void open_together_in_new_window(Scope& scope, const std::vector<az::Workspace>& workspaces,
                                 const Settings& settings, std::optional<link::Link> link) {
  // With no workspaces nothing opens. Otherwise the first becomes the root's workspace and the
  // rest go to `together`: {a, b, c} gives workspace a and together {b, c}.
  if (workspaces.empty()) return;
  scope.open_window(window_builder(workspace_title(az::joined_names(workspaces))),
                    component(AppRoot,
                              AppRootProps{.workspace = workspaces.front(),
                                           .together = std::vector<az::Workspace>(workspaces.begin() + 1, workspaces.end()),
                                           .settings = settings,
                                           .link = std::move(link)},
                              "AppRoot"));
}

void open_trace_window(Platform& platform, const Settings& settings, Shared<exporting::Bundle> bundle) {
  // A bundle without a workspace name gets "trace", so the title reads "… — trace (trace file)".
  const std::string name = bundle->workspace_name.empty() ? std::string("trace") : bundle->workspace_name;
  platform.open_window(window_builder(workspace_title(name) + " (trace file)"),
                       component(AppRoot, AppRootProps{.workspace = std::nullopt, .settings = settings,
                                                       .bundle = std::move(bundle)},
                                 "AppRoot"));
}

}  // namespace qor::screens
