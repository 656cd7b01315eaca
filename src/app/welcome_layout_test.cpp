// The Welcome screen's layout in a real window at the default size: content taller than the
// window scrolls, so a long list of skipped subscriptions does not hide Recent; the status
// row's primary button keeps the primary size. And the shop's and the payment team's
// workspaces, served by the workspace simulator, checked and opened together, with every new
// control reachable by keyboard and named for a screen reader. Screenshots:
// build/default/artifacts/welcome-together-checked-*.png and welcome-recent-set-*.png.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "screens/app_root.hpp"
#include "services/history/history.hpp"
#include "sim/generator.hpp"
#include "sim/payments.hpp"
#include "sim/server.hpp"
#include "support/build_settings.hpp"
#include "support/json.hpp"
#include "support/time.hpp"
#include "testing/fake_az.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "ui/shell/shell.hpp"
#include "ui/shell/window_testing.hpp"
#ifdef QOR_A11Y_CHECK
#include "ui/shell/a11y_testing.hpp"
#endif

namespace qor::app {
namespace {

using namespace std::chrono_literals;
using qor::testing::FakeAz;

TEST(WelcomeLayout, ManySkippedSubscriptionsScrollAndRecentStaysReachable) {
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  // The config directory is a fresh temporary directory named by XDG_CONFIG_HOME, so the history
  // recorded next, and anything the app writes, lands there for this test only.
  qor::testing::TempDir config;
  qor::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  qor::testing::ScopedEnv no_update{"DISABLE_UPDATE_CHECK", ""};
  // Seeds one Recent workspace so that the `.profile-section` checked at the end of the test has
  // an entry to show.
  history::record_workspace({"orders", "rg-prod", "c-1", "s-0"});

  FakeAz az;
  // Each `on` registers the exact argument list the app is expected to pass to az, with the output
  // the fake prints for it.
  az.on({"account", "show", "--output", "json"}).out(R"({"name":"Alice","id":"s-0"})");
  az.on({"account", "get-access-token", "--output", "none"});
  // Builds a JSON array of 41 subscriptions: s-0 "Prod", then s-1 to s-40, each appended after a
  // comma; for example, i = 1 adds ,{"id":"s-1","name":"Sub 1"}.
  std::string subscriptions = R"([{"id":"s-0","name":"Prod"})";
  for (int i = 1; i <= 40; ++i) subscriptions += R"(,{"id":"s-)" + std::to_string(i) + R"(","name":"Sub )" + std::to_string(i) + "\"}";
  subscriptions += "]";
  az.on({"account", "list", "--query", "[].{id:id,name:name}", "--output", "json"}).out(subscriptions);
  // Only s-0's exact listing returns a workspace. The prefix rule below fails the listing for the
  // others with an authorization error, and those 40 subscriptions are the skipped rows the test
  // waits for.
  az.on({"monitor", "log-analytics", "workspace", "list", "--subscription", "s-0", "--query",
         "[].{name:name,resourceGroup:resourceGroup,customerId:customerId}", "--output", "json"})
      .out(R"([{"name":"orders","resourceGroup":"rg-prod","customerId":"c-1"}])");
  az.on_prefix({"monitor", "log-analytics", "workspace", "list"})
      .exit(1)
      .err("ERROR: (AuthorizationFailed) no access to this subscription\n");
  // The app runs its az calls through the fake's program instead of a real CLI.
  Settings settings = build_settings();
  settings.az_program = az.program();
  settings.token_timeout = 10s;

  auto created = ui::shell::Shell::create();
  ASSERT_TRUE(created) << created.error();
  auto shell = std::move(*created);
  shell->set_open_externally(false);
  shell->open_window(screens::window_builder(screens::app_title()), screens::App(settings));
  ui::shell::Window& w = shell->window(0);
  // The layout checks below are written for the default 1100 by 760 window that window_builder
  // gives, so the test stops here if that size changes.
  ASSERT_EQ(w.config().width, 1100);
  ASSERT_EQ(w.config().height, 760);
  ASSERT_TRUE(shell->spin_until([&] { return w.ready(); }, 30s));
  // A failed evaluation becomes a test failure that shows the script. The lambda then returns an
  // empty string, so the comparisons after it fail instead of reading a missing value.
  auto eval = [&](const std::string& js) {
    auto r = w.evaluate(js);
    EXPECT_TRUE(r) << r.error() << "\n" << js;
    return r ? *r : std::string();
  };
  // Waits up to 20 seconds until all 40 skipped rows are in the page, so every subscription's
  // listing has been answered and drawn.
  ASSERT_TRUE(shell->spin_until(
      [&] { return eval("return document.querySelectorAll('.skipped-row').length;") == "40"; }, 20s));
  // The application stylesheet must be in the page exactly once before anything is measured.
  ASSERT_EQ(eval("return document.querySelectorAll('style#qor-css').length;"), "1");
  // A predicate that never holds makes spin_until simply run the event loop for the given time.
  shell->spin_until([] { return false; }, 300ms);  // let the page lay out

  // The viewport is the full window height, which the Recent check below compares against.
  EXPECT_EQ(eval("return window.innerHeight;"), "760");
  // `.welcome` is the scrolling box: its content is taller than the box itself, so the content
  // scrolls instead of being cut off.
  EXPECT_EQ(eval("const s = document.querySelector('.welcome'); return s.scrollHeight > s.clientHeight;"), "true");
  // At the top the card's heading is in view, not cut off above the window.
  EXPECT_EQ(eval("return document.querySelector('.welcome-card h1').getBoundingClientRect().top >= 0;"), "true");
  // Scrolled to the end, Recent is inside the window.
  EXPECT_EQ(eval(R"(const s = document.querySelector('.welcome'); s.scrollTop = s.scrollHeight;
    const r = document.querySelector('.profile-section').getBoundingClientRect();
    return [s.scrollTop > 0, r.top >= 0, r.bottom <= window.innerHeight];)"),
            "[true,true,true]");
  // A primary button in the status row has the one primary-button size.
  EXPECT_EQ(eval(R"(const b = document.createElement('button'); b.className = 'btn-primary';
    document.querySelector('.az-status').appendChild(b); const st = getComputedStyle(b);
    const out = [st.fontSize, st.fontWeight, st.paddingTop, st.paddingLeft]; b.remove(); return out;)"),
            R"(["15px","600","10px","28px"])");
}

// Two simulated workspaces are served over HTTP by sim::Server. The fake az lists both under one
// subscription, and the query settings point at the server, so checking, opening and following an
// order all run against generated data.
TEST(WelcomeLayout, TwoWorkspacesOfTheSimulatorAreCheckedAndOpenedTogether) {
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  qor::testing::TempDir config;
  qor::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  // The cache directory is also moved into the temporary directory, next to the config.
  qor::testing::ScopedEnv cache{"XDG_CACHE_HOME", (config.path() / "cache").string()};
  qor::testing::ScopedEnv no_update{"DISABLE_UPDATE_CHECK", ""};

  sim::GenerateOptions o;
  // Generated times are anchored at the present: two days of data, with 12 orders and 6 browses a
  // day.
  o.now_ms = support::now_ms();
  o.days = 2;
  o.orders_per_day = 12;
  o.browses_per_day = 6;
  sim::Generated shop = sim::generate(o);
  const sim::PaymentsOptions pay_options;
  // The payments workspace is generated from the shop's facts, so an order in the shop data can be
  // followed into both workspaces at the end of the test.
  sim::Workspace payments = sim::generate_payments(shop.facts, pay_options);
  // The shop's id is kept before its workspace is moved into the server, because the fake
  // workspace listing needs it as a customerId.
  const std::string shop_id = shop.workspace.id;
  sim::Server server(std::vector<sim::Workspace>{std::move(shop.workspace), std::move(payments)});
  ASSERT_TRUE(server.start(0));

  constexpr const char* kSubscription = "8f3e2b71-4c5d-4e6f-9a0b-1c2d3e4f5a6b";
  FakeAz az;
  // A prefix rule, so get-access-token returns this token whatever extra arguments the app passes.
  az.on_prefix({"account", "get-access-token"}).out(R"({"accessToken":"t","expires_on":4102444800})");
  az.on({"account", "show", "--output", "json"}).out(R"({"name":"demo@shop.example","id":"s-1"})");
  az.on({"account", "list", "--query", "[].{id:id,name:name}", "--output", "json"})
      .out(R"([{"id":")" + std::string(kSubscription) + R"(","name":"Shop Production"}])");
  // Any workspace listing, for any subscription, returns both workspaces, with the customerIds the
  // simulator serves.
  az.on_prefix({"monitor", "log-analytics", "workspace", "list"})
      .out(R"([{"name":"shop-logs","resourceGroup":"rg-shop-prod","customerId":")" + shop_id +
           R"("},{"name":"payments-prod","resourceGroup":"rg-payments-prod","customerId":")" +
           pay_options.workspace_id + R"("}])");
  Settings settings = build_settings();
  settings.az_program = az.program();
  settings.token_timeout = 10s;
  settings.query_timeout = 30s;
  // Queries and their token scope go to the simulator's URLs instead of a fixed service address.
  settings.query_api_base = server.query_api_base();
  settings.query_api_scope = server.base_url() + "/.default";

  auto created = ui::shell::Shell::create();
  ASSERT_TRUE(created) << created.error();
  auto shell = std::move(*created);
  shell->set_open_externally(false);
  shell->open_window(screens::window_builder(screens::app_title()), screens::App(settings));
  ui::shell::Window& w = shell->window(0);
  ASSERT_TRUE(shell->spin_until([&] { return w.ready(); }, 30s));
  const auto eval = [&](const std::string& js) { return ui::shell::testing::eval(w, js); };
  const auto eventually = [&](const std::string& js, const std::string& want) {
    return ui::shell::testing::eventually(*shell, w, js, want, 30s);
  };
  const auto pause = [&](std::chrono::milliseconds d) { shell->spin_until([] { return false; }, d); };
  // Turns text into a JSON string literal, the form in which `eval` returns strings; for example,
  // "2 workspaces checked" is compared as "\"2 workspaces checked\"".
  const auto json = [](const std::string& text) { return support::Json(text).dump(); };
  const auto snapshots = [&](const std::string& name) {
    // Welcome has no theme button: the light theme is the body's class, as the root sets it.
    for (const bool light : {false, true}) {
      // The class is set by hand because Welcome has no theme control. Each screenshot waits 800
      // ms for the page to repaint.
      eval(std::string("document.body.className = '") + (light ? "light" : "") + "';");
      pause(800ms);
      auto r = w.snapshot_png(ui::shell::testing::artifact(name + (light ? "-light.png" : "-dark.png")));
      EXPECT_TRUE(r) << r.error();
    }
    eval("document.body.className = '';");
  };
  // Focuses the element by keyboard focus and says whether it took it (and is in the tab order).
  const auto focusable = [&](const std::string& query) {
    // Returns 'missing' when the query finds nothing. Otherwise it returns true only if focus
    // actually moved to the element and its tabIndex puts it in the tab order.
    return eval("const e = " + query + "; if (!e) return 'missing'; e.focus(); "
                "return document.activeElement === e && e.tabIndex >= 0;");
  };

  // Waits until the workspace select has three options, which shows the listing has loaded.
  ASSERT_TRUE(eventually("return document.querySelectorAll('option').length;", "3"));
  // Folded away until asked for: the select and Connect stay the way one workspace opens.
  EXPECT_EQ(eval("return document.querySelectorAll('.together-check').length;"), "0");
  // Finds the toggle by its exact text, ellipsis character included. `json` quotes that text so it
  // can be used as a JavaScript string.
  const std::string toggle = "[...document.querySelectorAll('button')].find(b => b.textContent === " +
                             json("Open several together…") + ")";
  EXPECT_EQ(focusable(toggle), "true");
  eval(toggle + ".click();");
  ASSERT_TRUE(eventually("return document.querySelectorAll('.together-check').length;", "2"));
  EXPECT_EQ(eval("return " + toggle + ".getAttribute('aria-expanded');"), json("true"));
  const std::string open = "[...document.querySelectorAll('button')].find(b => b.textContent === 'Open together')";
  // With nothing checked yet, Open together starts out disabled.
  EXPECT_EQ(eval("return " + open + ".disabled;"), "true");
  // Each of the two check boxes must take keyboard focus before it is clicked.
  for (int i = 0; i < 2; ++i) {
    const std::string box = "document.querySelectorAll('.together-check')[" + std::to_string(i) + "]";
    EXPECT_EQ(focusable(box), "true") << i;
    eval(box + ".click();");
  }
  ASSERT_TRUE(eventually("return " + open + ".disabled;", "false"));
  EXPECT_EQ(focusable(open), "true");
  EXPECT_EQ(eval("return document.querySelector('.together-count').textContent;"), json("2 workspaces checked"));
  // The list fits the card: nothing sticks out to the right.
  EXPECT_EQ(eval("const l = document.querySelector('.together-list').getBoundingClientRect();"
                 "const c = document.querySelector('.welcome-box').getBoundingClientRect();"
                 "return l.right <= c.right && l.left >= c.left;"),
            "true");
  // Blurs the focused control so no focus ring shows in the screenshots.
  eval("document.activeElement.blur();");
  snapshots("welcome-together-checked");

#ifdef QOR_A11Y_CHECK
  // The accessibility check runs only when a D-Bus session bus is available, because the
  // accessibility tree is read over it.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    pause(500ms);
    const auto report = ui::shell::testing::check_accessibility(*shell);
    ASSERT_TRUE(report) << report.error();
    ASSERT_NE(report->status, 2) << report->errors;
    const auto has = [&](const std::string& role, const std::string& name) {
      for (const auto& f : report->findings)
        if (f.role == role && f.name == name) return true;
      return false;
    };
    std::string listing;
    for (const auto& f : report->findings) listing += "  " + qor::testing::a11y::to_line(f) + "\n";
    // Each check box is named by workspace, resource group and subscription name.
    EXPECT_TRUE(has("check box", "shop-logs (rg-shop-prod, Shop Production)")) << listing;
    EXPECT_TRUE(has("check box", "payments-prod (rg-payments-prod, Shop Production)")) << listing;
    EXPECT_TRUE(has("push button", "Open together")) << listing;
    EXPECT_TRUE(has("push button", "Open several together…")) << listing;
    EXPECT_EQ(report->problems(), std::vector<qor::testing::a11y::Finding>{}) << listing;
  }
#endif

  // One window for the two; this one stays on Welcome, with the set in Recent.
  eval(open + ".click();");
  // Opening the set creates a second window, while this window stays on Welcome.
  ASSERT_TRUE(shell->spin_until([&] { return shell->window_count() == 2; }, 30s));
  ASSERT_TRUE(eventually("return [...document.querySelectorAll('.set-label')].map(e => e.textContent);",
                         R"(["shop-logs + payments-prod"])"));
  // The history holds the pair as one recent set; no single workspace is recorded.
  EXPECT_EQ(history::read().recent_sets.size(), 1u);
  EXPECT_EQ(history::read().recent_workspaces.size(), 0u);
  const std::string forget = "document.querySelector('.set-forget')";
  EXPECT_EQ(eval("return " + forget + ".getAttribute('aria-label');"), json("Forget shop-logs + payments-prod"));
  EXPECT_EQ(focusable(forget), "true");
  EXPECT_EQ(focusable("document.querySelector('.set-open')"), "true");
  // Fresh from the history: the list of several is folded again, as a new visit shows it.
  eval(toggle + ".click();");
  // Clicking the toggle again folds the list, which leaves no check boxes in the page.
  ASSERT_TRUE(eventually("return document.querySelectorAll('.together-check').length;", "0"));
  eval("document.activeElement.blur();");
  snapshots("welcome-recent-set");

  // The new window: one Home over both; an order followed there comes from both workspaces.
  {
    ui::shell::Window& home = shell->window(1);
    ASSERT_TRUE(shell->spin_until([&] { return home.ready(); }, 30s));
    const auto in_home = [&](const std::string& js, const std::string& want) {
      return ui::shell::testing::eventually(*shell, home, js, want, 30s);
    };
    // The new window's account tag names both workspaces, and its scan state shows a fresh sample.
    ASSERT_TRUE(in_home("return document.querySelector('.account-tag')?.textContent ?? '';",
                        json("shop-logs + payments-prod")));
    ASSERT_TRUE(in_home("return document.querySelector('.topbar .scan-state')?.textContent ?? '';",
                        json("sampled just now")));
    // On the first tab the test picks Properties.OrderId as the key; the `in_home` retry keeps
    // trying until that button exists.
    ui::shell::testing::eval(home, "document.querySelectorAll('.topbar-tab')[0].click();");
    ASSERT_TRUE(in_home("const b = [...document.querySelectorAll('.key-panel button.field-option')]"
                        ".find(b => b.title === 'Properties.OrderId'); if (b) b.click(); return !!b;",
                        "true"));
    ui::shell::testing::eval(home, "document.querySelectorAll('.topbar-tab')[1].click();");
    // Takes the last order whose payment status is captured; the check below expects lanes from
    // both workspaces for it.
    std::string order;
    for (const auto& f : shop.facts.orders)
      if (f.payment_status == "captured") order = f.order_number;
    ASSERT_FALSE(order.empty());
    ASSERT_TRUE(in_home("return document.querySelectorAll('.follow-panel input').length;", "1"));
    // Setting `value` alone fires no event, so an input event is dispatched for the page to pick
    // up the typed order.
    ui::shell::testing::eval(home, "const i = document.querySelector('.follow-panel input'); i.value = '" + order +
                                       "'; i.dispatchEvent(new Event('input', {bubbles: true}));");
    ASSERT_TRUE(in_home("return document.querySelector('.follow-panel .btn-primary').disabled;", "false"));
    ui::shell::testing::eval(home, "document.querySelector('.follow-panel .btn-primary').click();");
    // Collects the names of lanes that hold at least one card, keeps the part before " / " as the
    // workspace name, removes duplicates and sorts them, so both workspaces must have contributed
    // cards.
    EXPECT_TRUE(in_home("const w = new Set([...document.querySelectorAll('.lane')].filter(l => l.querySelector('.block'))"
                        ".map(l => l.querySelector('.lane-name').textContent.split(' / ')[0])); "
                        "return [...w].sort().join(',');",
                        json("payments-prod,shop-logs")));
  }
  // Closing the Home window leaves only Welcome; the second accessibility pass then checks that
  // the Forget button of the set in Recent has its name.
  shell->window(1).close();
  ASSERT_TRUE(shell->spin_until([&] { return shell->window_count() == 1; }, 30s));
#ifdef QOR_A11Y_CHECK
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    pause(500ms);
    const auto report = ui::shell::testing::check_accessibility(*shell);
    ASSERT_TRUE(report) << report.error();
    std::string listing;
    bool named = false;
    for (const auto& f : report->findings) {
      listing += "  " + qor::testing::a11y::to_line(f) + "\n";
      // Stays true once any finding is a push button named Forget for the set.
      named = named || (f.role == "push button" && f.name == "Forget shop-logs + payments-prod");
    }
    EXPECT_TRUE(named) << listing;
    EXPECT_EQ(report->problems(), std::vector<qor::testing::a11y::Finding>{}) << listing;
  }
#endif
}

}  // namespace
}  // namespace qor::app
