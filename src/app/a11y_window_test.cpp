// The windows as a screen reader reads them: every interactive element of the accessibility
// tree (AT-SPI, through the checker process) has a name, and no name is a bare symbol.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "ui/shell/a11y_testing.hpp"
#include "screens/app_root.hpp"
#include "support/build_settings.hpp"
#include "support/json.hpp"
#include "testing/fake_az.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "ui/shell/shell.hpp"
#include "ui/shell/window_testing.hpp"

namespace qor::app {
namespace {

using namespace std::chrono_literals;
using qor::testing::FakeAz;
using qor::testing::ScopedEnv;
using qor::testing::TempDir;
using qor::testing::a11y::Finding;
using ui::shell::Shell;
using ui::shell::Window;

// Builds the text shown beside failures: each finding as an indented line through to_line, then
// the checker's own error text after the last one.
std::string listing(const ui::shell::testing::A11yReport& r) {
  std::string out;
  for (const Finding& f : r.findings) out += "  " + qor::testing::a11y::to_line(f) + "\n";
  return out + r.errors;
}

// True when any finding has exactly this role and name, whatever its problem; the tests use it to
// show the checker reached controls inside the page.
bool has(const ui::shell::testing::A11yReport& r, const std::string& role, const std::string& name) {
  for (const Finding& f : r.findings)
    if (f.role == role && f.name == name) return true;
  return false;
}

// Each test skips unless a non-empty DISPLAY and a session bus are set, since AT-SPI needs both;
// the fake az answers the account, token, subscription and workspace commands before the shell is
// created.
class A11yWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus for AT-SPI";
    az.on({"account", "show", "--output", "json"}).out(R"({"name":"Alice","id":"s-1"})");
    az.on({"account", "get-access-token", "--output", "none"});
    az.on({"account", "list", "--query", "[].{id:id,name:name}", "--output", "json"})
        .out(R"([{"id":"s-1","name":"Prod"}])");
    // Matched by prefix, so the workspace list answers whatever arguments follow; its one
    // workspace has customerId c-1, which the tab test selects by value.
    az.on_prefix({"monitor", "log-analytics", "workspace", "list"})
        .out(R"([{"name":"orders","resourceGroup":"rg-prod","customerId":"c-1"}])");
    settings = build_settings();
    // Settings are taken from build_settings and then pointed at the fake az program, so the app
    // never runs a real az.
    settings.az_program = az.program();
    settings.token_timeout = 10s;
    auto s = Shell::create();
    ASSERT_TRUE(s) << s.error();
    shell = std::move(*s);
    shell->set_open_externally(false);
  }
  // The shell is declared last and would go first anyway; resetting it here ends it before the
  // fixture restores the environment and removes the config directory.
  void TearDown() override { shell.reset(); }

  // Opens the main window as window 0 and waits up to 30 s; EXPECT rather than ASSERT because
  // gtest's ASSERT macros only work in functions returning void, so a test goes on with an unready
  // window.
  Window& open_main() {
    shell->open_window(screens::window_builder(screens::app_title()), screens::App(settings));
    Window& w = shell->window(0);
    EXPECT_TRUE(shell->spin_until([&] { return w.ready(); }, 30s)) << "the page never became ready";
    return w;
  }
  std::string eval(Window& w, const std::string& js) { return ui::shell::testing::eval(w, js); }
  // Polls the script until its result equals `want` as text, for up to 20 s; numbers compare as
  // bare digits like "2", strings need json() quoting.
  bool eventually(Window& w, const std::string& js, const std::string& want) {
    return ui::shell::testing::eventually(*shell, w, js, want, 20s);
  }
  // Makes a JSON string of the text, so "light" becomes "\"light\"" to match a string result from
  // eventually.
  static std::string json(const std::string& text) { return support::Json(text).dump(); }
  // Lets the page paint and its accessibility tree catch up with the DOM.
  void settle() { shell->spin_until([] { return false; }, 500ms); }

  // Members initialise in declaration order, so `config` must stay above `xdg`, whose initialiser
  // reads config.path().
  TempDir config;
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  ScopedEnv no_update{"DISABLE_UPDATE_CHECK", ""};
  FakeAz az;
  Settings settings;
  std::unique_ptr<Shell> shell;
};

TEST_F(A11yWindowTest, WelcomesControlsAllHaveNames) {
  Window& w = open_main();
  // Waits until the workspace options and the connected status have both arrived, so the fake az's
  // answers are on the page before it is checked.
  ASSERT_TRUE(eventually(w, "return document.querySelectorAll('option').length;", "2"));
  ASSERT_TRUE(eventually(w, "return document.querySelector('.az-status').textContent;",
                         json("Connected: Alice")));
  settle();
  const auto report = ui::shell::testing::check_accessibility(*shell);
  ASSERT_TRUE(report) << report.error();
  ASSERT_NE(report->status, 2) << report->errors;
  std::cout << "Welcome, as a screen reader reads it:\n" << listing(*report);
  // The checker saw the page itself, not only the window around it.
  EXPECT_TRUE(has(*report, "combo box", "Workspace")) << listing(*report);
  EXPECT_TRUE(has(*report, "push button", "Connect \u2192")) << listing(*report);
  EXPECT_EQ(report->problems(), std::vector<Finding>{}) << listing(*report);
  EXPECT_EQ(report->status, 0) << listing(*report);
}

// The checker against elements of every kind it reads, put into the page by hand: what it
// must list, with which verdict, and what it must leave out.
TEST_F(A11yWindowTest, TheCheckerTellsNamedFromUnnamedOfEveryKind) {
  Window& w = open_main();
  ASSERT_TRUE(eventually(w, "return document.querySelectorAll('option').length;", "2"));
  // Prepends to the body a probe with one element of each kind, some named (aria-label, a wrapping
  // label) and some not (a bare symbol, an empty entry, an unlabelled list item).
  eval(w, R"(const box = document.createElement('div');
    box.id = 'a11y-probe';
    const add = (html) => { const t = document.createElement('template');
      t.innerHTML = html; box.append(t.content); };
    add('<button>✕</button>');
    add('<button aria-label="Close document">✕</button>');
    add('<button title="Setup">⚙</button>');
    add('<input type="text">');
    add('<label>Value <input type="text"></label>');
    add('<a href="#x">→</a>');
    add('<input type="checkbox" aria-label="Matches only">');
    add('<div role="list"><div role="listitem" tabindex="0"></div>' +
        '<div role="listitem" tabindex="-1" aria-label="AppRequests 08:00:01 GET /orders, error"></div>' +
        '<div role="listitem">not focusable, not checked</div></div>');
    document.body.prepend(box);)");
  settle();
  const auto report = ui::shell::testing::check_accessibility(*shell);
  ASSERT_TRUE(report) << report.error();
  // The probe holds unnamed and bare-symbol elements, so the expected status is 1, not the 0 of a
  // clean page.
  EXPECT_EQ(report->status, 1) << listing(*report);
  struct Want {
    const char* role;
    const char* name;
    const char* problem;
  };
  // Each entry is role, name and problem; an empty problem means the element counts as properly
  // named, and the button with only a title still counts as a bare symbol.
  const Want kWant[] = {
      {"push button", "\u2715", "a bare symbol"},
      {"push button", "Close document", ""},
      {"push button", "\u2699", "a bare symbol"},  // a title is not the name
      {"entry", "", "no name"},
      {"entry", "Value", ""},
      {"link", "\u2192", "a bare symbol"},
      {"check box", "Matches only", ""},
      {"list item", "", "no name"},
      {"list item", "AppRequests 08:00:01 GET /orders, error", ""},
  };
  // std::find compares whole Findings, so role, name and verdict must all match; findings beyond
  // this list are allowed.
  for (const Want& want : kWant) {
    const Finding f{want.role, want.name, want.problem};
    EXPECT_NE(std::find(report->findings.begin(), report->findings.end(), f), report->findings.end())
        << qor::testing::a11y::to_line(f) << "\n" << listing(*report);
  }
  // The list item that is neither focusable nor checked must not be listed, so no name may contain
  // its text.
  for (const Finding& f : report->findings)
    EXPECT_EQ(f.name.find("not focusable"), std::string::npos) << listing(*report);
  std::cout << "The probe, as the checker reads it:\n" << listing(*report);
}

// The workspace window on each of its tabs, in both themes: the symbol buttons (the tabs, the
// theme toggle, the recent list's forget) have names of their own.
TEST_F(A11yWindowTest, EveryTabInBothThemesHasOnlyNamedControls) {
  Window& main = open_main();
  ASSERT_TRUE(eventually(main, "return document.querySelectorAll('option').length;", "2"));
  // Setting the select's value fires no event by itself; the bubbling change event is what lets
  // the page see the choice of c-1.
  eval(main, R"(const s = document.querySelector('select'); s.value = 'c-1';
    s.dispatchEvent(new Event('change', {bubbles: true}));)");
  ASSERT_TRUE(eventually(main, "return document.querySelector('.az-form-actions button').disabled;", "false"));
  eval(main, "document.querySelector('.az-form-actions button').click();");
  // Connecting opens the workspace as a second window; it is then awaited until ready and showing
  // its three tabs.
  ASSERT_TRUE(shell->spin_until([&] { return shell->window_count() == 2; }, 10s));
  Window& ws = shell->window(1);
  ASSERT_TRUE(shell->spin_until([&] { return ws.ready(); }, 30s));
  ASSERT_TRUE(eventually(ws, "return document.querySelectorAll('.topbar-tab').length;", "3"));
  // The checker reads both windows; Welcome's controls are named (the test above).
  Window& only = ws;

  // Dark comes first with no click; the light pass clicks the theme toggle once and waits for the
  // body's class, so the order of this list matters.
  for (const char* theme : {"dark", "light"}) {
    if (std::string(theme) == "light") {
      eval(only, "document.querySelector('.btn-theme').click();");
      ASSERT_TRUE(eventually(only, "return document.body.className;", json("light")));
    }
    for (int tab = 0; tab < 3; ++tab) {
      // Each tab is clicked and awaited until active, then settled, before the checker reads both
      // windows.
      eval(only, "document.querySelectorAll('.topbar-tab')[" + std::to_string(tab) + "].click();");
      ASSERT_TRUE(eventually(
          only, "return document.querySelectorAll('.topbar-tab')[" + std::to_string(tab) + "].classList.contains('active');",
          "true"));
      settle();
      const auto report = ui::shell::testing::check_accessibility(*shell);
      ASSERT_TRUE(report) << report.error();
      ASSERT_NE(report->status, 2) << report->errors;
      const std::string where = std::string(theme) + ", tab " + std::to_string(tab + 1);
      std::cout << where << ":\n" << listing(*report);
      EXPECT_EQ(report->problems(), std::vector<Finding>{}) << where << "\n" << listing(*report);
    }
  }
}

}  // namespace
}  // namespace qor::app
