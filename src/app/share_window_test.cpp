// Handing a trace on, in real windows against the workspace simulator: a trace's link copied
// from its header and opened again through the command line, which hands it to this running
// instance (a second start that exits at once) and so to a new window that scans, chooses the
// key and follows the value under the link's window; the trace exported in the three formats
// and the trace file opened again the same way, offline, with the simulator stopped.
// Screenshots: build/default/artifacts/share-trace-*.png, offline-home-*.png and
// welcome-link-refused-*.png.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/instance.hpp"
#include "screens/app_root.hpp"
#include "screens/home/trace_share.hpp"
#include "screens/open_request.hpp"
#include "services/export/export.hpp"
#include "services/link/link.hpp"
#include "sim/generator.hpp"
#include "sim/server.hpp"
#include "support/build_settings.hpp"
#include "support/files.hpp"
#include "support/time.hpp"
#include "testing/fake_az.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "ui/shell/shell.hpp"
#include "ui/shell/window_testing.hpp"

#if defined(QOR_APP_EXE) && defined(QOR_APP_ID)

namespace qor::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::shell::Shell;
using ui::shell::Window;

constexpr const char* kSubscription = "8f3e2b71-4c5d-4e6f-9a0b-1c2d3e4f5a6b";

class ShareWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    // The shop's rows end now: a link's absolute window is the last day of the real clock.
    sim::GenerateOptions o;
    o.now_ms = support::now_ms();
    o.days = 2;
    o.orders_per_day = 12;
    o.browses_per_day = 6;
    shop = std::make_unique<sim::Generated>(sim::generate(o));
    server = std::make_unique<sim::Server>(shop->workspace);
    ASSERT_TRUE(server->start(0));

    az.on_prefix({"account", "get-access-token"}).out(R"({"accessToken":"t","expires_on":4102444800})");
    az.on({"account", "show", "--output", "json"}).out(R"({"name":"Alice","id":"s-1"})");
    az.on({"account", "list", "--query", "[].{id:id,name:name}", "--output", "json"})
        .out(R"([{"id":")" + std::string(kSubscription) + R"(","name":"Prod"}])");
    az.on_prefix({"monitor", "log-analytics", "workspace", "list"})
        .out(R"([{"name":"shop-logs","resourceGroup":"rg-shop-prod","customerId":")" + shop->workspace.id + R"("}])");
    settings = build_settings();
    settings.az_program = az.program();
    settings.token_timeout = 10s;
    settings.query_timeout = 30s;
    settings.query_api_base = server->query_api_base();
    settings.query_api_scope = server->base_url() + "/.default";

    auto s = Shell::create();
    ASSERT_TRUE(s) << s.error();
    shell = std::move(*s);
    shell->set_open_externally(false);
    // This process is the running instance; what later starts forward opens as in main().
    ASSERT_FALSE(forward_to_running_instance(QOR_APP_ID, {}));
    ui::Platform& platform = *shell;
    set_open_handler([&platform, this](const OpenRequest& r) {
      if (r.kind == OpenRequest::Kind::Link) {
        screens::route_link(platform, settings, r.text);
      } else {
        screens::route_trace_file(platform, settings, r.text);
      }
    });
  }
  void TearDown() override {
    set_open_handler([](const OpenRequest&) {});
    shell.reset();
  }

  Window& wait_window(std::size_t index) {
    EXPECT_TRUE(shell->spin_until([&] { return shell->window_count() > index; }, 60s)) << "no window " << index;
    Window& w = shell->window(index);
    EXPECT_TRUE(shell->spin_until([&] { return w.ready(); }, 30s)) << "the page never became ready";
    return w;
  }
  std::string eval(Window& w, const std::string& js) { return ui::shell::testing::eval(w, js); }
  bool eventually(Window& w, const std::string& js, const std::string& want, std::chrono::milliseconds limit = 30s) {
    return ui::shell::testing::eventually(*shell, w, js, want, limit);
  }
  void pause(std::chrono::milliseconds d) {
    shell->spin_until([] { return false; }, d);
  }
  void click_button(Window& w, const std::string& text) {
    EXPECT_EQ(eval(w, "const b = [...document.querySelectorAll('button')].find(b => b.textContent === " +
                          support::Json(text).dump() + "); if (!b) return false; b.click(); return true;"),
              "true")
        << text;
  }
  // A second start of the program with `operand`: it hands it to this process and exits.
  void start_again(const std::string& operand) {
    const gchar* argv[] = {QOR_APP_EXE, operand.c_str(), nullptr};
    GError* error = nullptr;
    GPid pid = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                              nullptr, &pid, &error))
        << error->message;
    bool exited = false;
    g_child_watch_add(pid, [](GPid, gint, gpointer flag) { *static_cast<bool*>(flag) = true; }, &exited);
    EXPECT_TRUE(shell->spin_until([&] { return exited; }, 60s)) << "the second start did not exit";
  }
  void snapshots(Window& w, const std::string& name) {
    for (const bool light : {false, true}) {
      if (light) eval(w, "document.querySelector('.btn-theme').click();");
      eventually(w, "return document.body.className;", light ? "\"light\"" : "\"\"");
      pause(1000ms);
      auto r = w.snapshot_png(ui::shell::testing::artifact(name + (light ? "-light.png" : "-dark.png")));
      EXPECT_TRUE(r) << r.error();
    }
    eval(w, "document.querySelector('.btn-theme').click();");
    eventually(w, "return document.body.className;", "\"\"");
  }
  static constexpr const char* kLanes =
      "return [...document.querySelectorAll('.lane-name')].map(n => n.textContent).join('|');";
  static constexpr const char* kTitle = "return document.querySelector('.trace-panel h3')?.textContent ?? '';";

  qor::testing::TempDir config;
  qor::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  qor::testing::ScopedEnv no_update{"DISABLE_UPDATE_CHECK", ""};
  qor::testing::TempDir out;
  std::unique_ptr<sim::Generated> shop;
  std::unique_ptr<sim::Server> server;
  qor::testing::FakeAz az;
  Settings settings;
  std::unique_ptr<Shell> shell;
};

TEST_F(ShareWindowTest, ALinkOpensInTheRunningInstanceAndTheExportReopensOffline) {
  const az::Workspace ws{.name = "shop-logs", .resource_group = "rg-shop-prod", .customer_id = shop->workspace.id,
                         .subscription_id = std::string(kSubscription)};
  const std::string value = shop->facts.orders.at(shop->facts.orders.size() - 3).operation_id;

  // The trace in a workspace window; its link onto the clipboard.
  shell->open_window(screens::window_builder("home"),
                     ui::component(screens::AppRoot, screens::AppRootProps{.workspace = ws, .settings = settings},
                                   "AppRoot"));
  Window& home = wait_window(0);
  eventually(home, "return document.querySelectorAll('.follow-panel input').length;", "1");
  eval(home, "const i = document.querySelector('.follow-panel input'); i.value = '" + value +
                 "'; i.dispatchEvent(new Event('input', {bubbles: true}));");
  eventually(home, "return document.querySelector('.follow-panel .btn-primary').disabled;", "false");
  eval(home, "document.querySelector('.follow-panel .btn-primary').click();");
  eventually(home, "return document.querySelectorAll('.trace-share').length;", "1");
  const std::string lanes = eval(home, kLanes);
  const std::string title = eval(home, kTitle);
  ASSERT_NE(lanes, "\"\"");
  click_button(home, "Copy link");
  eventually(home, "return document.querySelector('.share-note')?.textContent ?? '';",
             support::Json(screens::kLinkCopied).dump());
  gchar* copied = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(copied, nullptr);
  const std::string link_text = copied;
  g_free(copied);
  ASSERT_TRUE(link::parse(link_text)) << link_text;

  // The main window's Welcome takes what later starts hand over.
  shell->open_window(screens::window_builder(screens::app_title()), screens::App(settings));
  Window& welcome = wait_window(1);
  eventually(welcome, "return document.querySelectorAll('select').length;", "1");
  // A link that is not one is refused on Welcome, and nothing else happens.
  start_again("qor-analytics:trace?v=1&ws=" + shop->workspace.id + "&value=%00");
  eventually(welcome, "return document.querySelector('.welcome-notice')?.textContent.startsWith(" +
                          support::Json(std::string(link::kRefusedPrefix)).dump() + ") ?? false;",
             "true");
  EXPECT_EQ(shell->window_count(), 2u);
  // Welcome has no theme button: the light theme is the body's class, as the root sets it.
  for (const bool light : {false, true}) {
    eval(welcome, std::string("document.body.className = '") + (light ? "light" : "") + "';");
    pause(1000ms);
    auto r = welcome.snapshot_png(
        ui::shell::testing::artifact(std::string("welcome-link-refused") + (light ? "-light.png" : "-dark.png")));
    EXPECT_TRUE(r) << r.error();
  }
  start_again(link_text);
  Window& linked = wait_window(2);
  eventually(linked, "return document.querySelectorAll('.trace-share').length;", "1", 60s);
  EXPECT_EQ(eval(linked, kTitle), title);
  EXPECT_EQ(eval(linked, kLanes), lanes);
  EXPECT_EQ(eval(linked, "return document.querySelector('.range-picker').value;"), "\"custom\"");
  EXPECT_EQ(eval(linked, "return document.querySelector('.range-picker').selectedOptions[0].textContent;"),
            "\"Custom\"");
  snapshots(linked, "share-trace");

  // Exported in the three formats from the linked window.
  for (const char* name : {"t.qortrace.json", "t.html", "t.csv"}) {
    const fs::path path = out.path() / name;
    shell->set_file_answer(std::optional<fs::path>(path));
    click_button(linked, "Export…");
    eventually(linked, "return document.querySelector('.share-note')?.textContent ?? '';",
               support::Json("Exported to " + path.string() + ".").dump());
    EXPECT_TRUE(fs::exists(path)) << name;
  }
  shell->set_file_answer(std::nullopt);

  // The trace file opened again with nothing to query: the same lanes, read-only.
  server.reset();
  start_again((out.path() / "t.qortrace.json").string());
  Window& offline = wait_window(3);
  eventually(offline, "return document.querySelectorAll('.offline-note').length;", "1");
  EXPECT_EQ(eval(offline, kTitle), title);
  EXPECT_EQ(eval(offline, kLanes), lanes);
  EXPECT_EQ(eval(offline, "return document.querySelectorAll('.topbar-tab, .range-picker').length;"), "0");
  eval(offline, "document.querySelector('.block').click();");
  eventually(offline, "return document.querySelectorAll('aside.doc-panel').length;", "1");
  snapshots(offline, "offline-home");
}

}  // namespace
}  // namespace qor::app

#endif
