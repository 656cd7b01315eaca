// The program's screens in real windows: the GTK shell and WebKit under a display (Xvfb in
// scripts/test), the stand-in az, scripts run in the page to click and read the DOM.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "screens/app_root.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "testing/fake_az.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "ui/shell/shell.hpp"
#include "ui/shell/window_testing.hpp"
#include "support/build_settings.hpp"

namespace qor::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qor::testing::FakeAz;
using qor::testing::ScopedEnv;
using qor::testing::TempDir;
using ui::shell::Shell;
using ui::shell::Window;

// A workspace name made of markup. Inserted as HTML it would create an img element, so the tests
// look for it as text and count img elements.
const std::string kHostile = "<img src=x onerror=alert(1)>";

// Each test gets a fresh config directory, a fake az with canned answers and a new Shell.
// open_main then opens the main window.
class AppWindowTest : public ::testing::Test {
 protected:
  // The fake's answers are registered and settings point at az.program() before any window opens,
  // because the App screen runs az while it loads.
  void SetUp() override {
    // Skipped rather than failed when DISPLAY is unset or empty, since GTK and WebKit need a
    // display to open windows.
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    az.on({"account", "show", "--output", "json"}).out(R"({"name":"Alice","id":"s-1"})");
    az.on({"account", "get-access-token", "--output", "none"});
    az.on({"account", "list", "--query", "[].{id:id,name:name}", "--output", "json"})
        .out(R"([{"id":"s-1","name":"Prod"}])");
    // A prefix match, so the same answer is given whatever arguments follow these words. The tests
    // expect three option elements in all, with the markup-named workspace at index 2.
    az.on_prefix({"monitor", "log-analytics", "workspace", "list"})
        .out(R"([{"name":"orders","resourceGroup":"rg-prod","customerId":"c-1"},
                 {"name":")" + kHostile + R"(","resourceGroup":"rg-x","customerId":"c-2"}])");
    settings = build_settings();
    // Sends the app's az calls to the fake through the settings the App screen is built from.
    settings.az_program = az.program();
    settings.token_timeout = 10s;
    auto s = Shell::create();
    ASSERT_TRUE(s) << s.error();
    shell = std::move(*s);
    shell->set_open_externally(false);
  }
  // Drops the shell and its windows before the fake az, the environment overrides and the config
  // directory are destroyed.
  void TearDown() override { shell.reset(); }

  // Opens the main window as the program does, takes it as window 0 and runs the loop for up to 30
  // s until the page is ready. A timeout is recorded as a failure, but the window is still
  // returned.
  Window& open_main() {
    shell->open_window(screens::window_builder(screens::app_title()), screens::App(settings));
    Window& w = shell->window(0);
    EXPECT_TRUE(shell->spin_until([&] { return w.ready(); }, 30s)) << "the page never became ready";
    return w;
  }
  std::string eval(Window& w, const std::string& js) { return ui::shell::testing::eval(w, js); }
  // Runs `js` until it returns `want` (JSON text); the page changes asynchronously.
  bool eventually(Window& w, const std::string& js, const std::string& want) {
    return ui::shell::testing::eventually(*shell, w, js, want, 20s);
  }
  // Turns a string into JSON text, such as json("x") giving "\"x\"", the form eval returns for
  // strings. Counts and booleans are compared as bare text such as "3" or "false".
  static std::string json(const std::string& text) { return support::Json(text).dump(); }
  static fs::path artifact(const std::string& name) { return ui::shell::testing::artifact(name); }

  TempDir config;
  // Declared after config because it reads config.path(). Member order is construction order, so
  // it keeps settings out of the user's own configuration.
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  ScopedEnv no_update{"DISABLE_UPDATE_CHECK", ""};
  FakeAz az;
  Settings settings;
  std::unique_ptr<Shell> shell;
};

// A script body for eval that reads Welcome's status line; it is used in both windows.
constexpr const char* kStatus = "return document.querySelector('.az-status').textContent;";

TEST_F(AppWindowTest, WelcomeSignsInAndItsStylesheetArrivesByteForByte) {
  Window& w = open_main();
  EXPECT_EQ(w.title(), "qor-analytics " + std::string(build::kVersion));
  EXPECT_EQ(w.config().width, 1100);
  EXPECT_EQ(w.config().height, 760);
  eventually(w, kStatus, json("Connected: Alice"));

  // Exactly one injected style element is expected, not one per load.
  eventually(w, "return document.querySelectorAll('style#qor-css').length;", "1");
  const auto file = support::read_file(fs::path(QOR_SOURCE_DIR) / "assets/style.css");
  ASSERT_TRUE(file) << file.error();
  // eval returns JSON, so parsing it back gives the raw stylesheet text to compare byte for byte
  // with the file.
  const auto injected = support::parse_strict(eval(w, "return document.getElementById('qor-css').textContent;"));
  ASSERT_TRUE(injected) << injected.error();
  ASSERT_TRUE(injected->is_string());
  EXPECT_TRUE(injected->get<std::string>() == *file) << "the injected stylesheet differs from assets/style.css";
  // No portal on the test bus: the dark theme, an empty body class.
  EXPECT_EQ(eval(w, "return document.body.className;"), json(""));
  EXPECT_EQ(eval(w, "return getComputedStyle(document.body).fontSize;"), json("13px"));
}

TEST_F(AppWindowTest, AWorkspaceNameWithMarkupShowsAsText) {
  Window& w = open_main();
  eventually(w, "return document.querySelectorAll('option').length;", "3");
  // The name appears as text, followed by two spaces and the resource group in parentheses.
  EXPECT_EQ(eval(w, "return document.querySelectorAll('option')[2].textContent;"), json(kHostile + "  (rg-x)"));
  EXPECT_EQ(eval(w, "return document.querySelectorAll('img').length;"), "0");
}

TEST_F(AppWindowTest, ConnectingOpensAWorkspaceWindowWhichTogglesTheThemeAndGoesBack) {
  Window& main = open_main();
  eventually(main, "return document.querySelectorAll('option').length;", "3");
  eventually(main, "return document.querySelectorAll('style#qor-css').length;", "1");
  // The predicate never holds, so this just runs the loop for the full 300 ms, and its result is
  // ignored.
  shell->spin_until([] { return false; }, 300ms);  // let the page paint
  auto dark = main.snapshot_png(artifact("welcome-dark.png"));
  EXPECT_TRUE(dark) << dark.error();

  // Setting value fires no event by itself. The bubbling change event lets the page see that
  // workspace c-1 ("orders") was chosen.
  eval(main, R"(const s = document.querySelector('select'); s.value = 'c-1';
    s.dispatchEvent(new Event('change', {bubbles: true}));)");
  // The button is clicked only once it is enabled; a click on a disabled button does nothing.
  eventually(main, "return document.querySelector('.az-form-actions button').disabled;", "false");
  eval(main, "document.querySelector('.az-form-actions button').click();");
  // Connecting opens a second window, index 1, rather than changing the first.
  ASSERT_TRUE(shell->spin_until([&] { return shell->window_count() == 2; }, 10s));
  Window& ws = shell->window(1);
  EXPECT_EQ(ws.title(), "qor-analytics " + std::string(build::kVersion) + " — orders");
  EXPECT_EQ(ws.config().width, 1100);
  EXPECT_EQ(ws.config().height, 760);
  ASSERT_TRUE(shell->spin_until([&] { return ws.ready(); }, 30s));
  eventually(ws, "return document.querySelector('.account-tag').textContent;", json("orders  (rg-prod)"));
  // The main window stays on Welcome.
  EXPECT_EQ(eval(main, kStatus), json("Connected: Alice"));

  // The theme toggle on Home puts the light class on the body; going back keeps it.
  eval(ws, "document.querySelector('.btn-theme').click();");
  eventually(ws, "return document.body.className;", json("light"));
  eval(ws, "document.querySelector('.btn-back').click();");
  eventually(ws, kStatus, json("Connected: Alice"));
  // After going back, the light class survives and the stylesheet is still present only once.
  EXPECT_EQ(eval(ws, "return document.body.className;"), json("light"));
  EXPECT_EQ(eval(ws, "return document.querySelectorAll('style#qor-css').length;"), "1");
  eventually(ws, "return document.querySelectorAll('option').length;", "3");
  shell->spin_until([] { return false; }, 300ms);
  auto light = ws.snapshot_png(artifact("welcome-light.png"));
  EXPECT_TRUE(light) << light.error();
}

}  // namespace
}  // namespace qor::app
