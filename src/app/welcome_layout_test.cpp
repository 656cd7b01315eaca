// The Welcome screen's layout in a real window at the default size: content taller than the
// window scrolls, so a long list of skipped subscriptions does not hide Recent; the status
// row's primary button keeps the primary size.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "screens/app_root.hpp"
#include "services/history/history.hpp"
#include "testing/fake_az.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "ui/shell/shell.hpp"

namespace qor::app {
namespace {

using namespace std::chrono_literals;
using qor::testing::FakeAz;

TEST(WelcomeLayout, ManySkippedSubscriptionsScrollAndRecentStaysReachable) {
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  qor::testing::TempDir config;
  qor::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  qor::testing::ScopedEnv no_update{"DISABLE_UPDATE_CHECK", ""};
  history::record_workspace({"orders", "rg-prod", "c-1", "s-0"});

  FakeAz az;
  az.on({"account", "show", "--output", "json"}).out(R"({"name":"Alice","id":"s-0"})");
  az.on({"account", "get-access-token", "--output", "none"});
  std::string subscriptions = R"([{"id":"s-0","name":"Prod"})";
  for (int i = 1; i <= 40; ++i) subscriptions += R"(,{"id":"s-)" + std::to_string(i) + R"(","name":"Sub )" + std::to_string(i) + "\"}";
  subscriptions += "]";
  az.on({"account", "list", "--query", "[].{id:id,name:name}", "--output", "json"}).out(subscriptions);
  az.on({"monitor", "log-analytics", "workspace", "list", "--subscription", "s-0", "--query",
         "[].{name:name,resourceGroup:resourceGroup,customerId:customerId}", "--output", "json"})
      .out(R"([{"name":"orders","resourceGroup":"rg-prod","customerId":"c-1"}])");
  az.on_prefix({"monitor", "log-analytics", "workspace", "list"})
      .exit(1)
      .err("ERROR: (AuthorizationFailed) no access to this subscription\n");
  Settings settings = build_settings();
  settings.az_program = az.program();
  settings.token_timeout = 10s;

  auto created = ui::shell::Shell::create();
  ASSERT_TRUE(created) << created.error();
  auto shell = std::move(*created);
  shell->set_open_externally(false);
  shell->open_window(screens::window_builder(screens::app_title()), screens::App(settings));
  ui::shell::Window& w = shell->window(0);
  ASSERT_EQ(w.config().width, 1100);
  ASSERT_EQ(w.config().height, 760);
  ASSERT_TRUE(shell->spin_until([&] { return w.ready(); }, 30s));
  auto eval = [&](const std::string& js) {
    auto r = w.evaluate(js);
    EXPECT_TRUE(r) << r.error() << "\n" << js;
    return r ? *r : std::string();
  };
  ASSERT_TRUE(shell->spin_until(
      [&] { return eval("return document.querySelectorAll('.skipped-row').length;") == "40"; }, 20s));
  ASSERT_EQ(eval("return document.querySelectorAll('style#qor-css').length;"), "1");
  shell->spin_until([] { return false; }, 300ms);  // let the page lay out

  EXPECT_EQ(eval("return window.innerHeight;"), "760");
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

}  // namespace
}  // namespace qor::app
