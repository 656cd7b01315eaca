#pragma once
// The Home screen in a real window (GTK shell and WebKit under a display) against the workspace
// simulator and the stand-in az; skipped without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "screens/app_root.hpp"
#include "screens/home/home_test_fixture.hpp"
#include "ui/shell/shell.hpp"
#include "ui/shell/window_testing.hpp"

namespace qor::screens::testing {

class HomeWindowFixture : public HomeFixture {
 protected:
  using Shell = ui::shell::Shell;
  using Window = ui::shell::Window;
  static constexpr auto kWait = std::chrono::seconds(30);

  void SetUp() override {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    auto s = Shell::create();
    ASSERT_TRUE(s) << s.error();
    shell = std::move(*s);
    shell->set_open_externally(false);
  }
  void TearDown() override { shell.reset(); }

  void open() {
    shell->open_window(ui::WindowConfig{.title = "home", .width = 1100, .height = 760},
                       ui::component(AppRoot, AppRootProps{.workspace = workspace, .settings = settings}, "AppRoot"));
    ASSERT_TRUE(shell->spin_until([&] { return shell->window(0).ready(); }, kWait)) << "the page never became ready";
  }
  Window& w() { return shell->window(0); }
  std::string eval(const std::string& js) { return ui::shell::testing::eval(w(), js); }
  bool eventually(const std::string& js, const std::string& want, std::chrono::milliseconds limit = kWait) {
    return ui::shell::testing::eventually(*shell, w(), js, want, limit);
  }
  void pause(std::chrono::milliseconds d) {
    shell->spin_until([] { return false; }, d);
  }
  void tab(int i) { eval("document.querySelectorAll('.topbar-tab')[" + std::to_string(i) + "].click();"); }
  static std::filesystem::path artifact(const std::string& name) { return ui::shell::testing::artifact(name); }
  // The page as it is, in both themes, through the theme button.
  void snapshots(const std::string& name) {
    for (const bool light : {false, true}) {
      if (light) eval("document.querySelector('.btn-theme').click();");
      eventually("return document.body.className;", light ? "\"light\"" : "\"\"");
      pause(std::chrono::milliseconds(1000));  // let the colour transitions end and the page paint
      auto r = w().snapshot_png(artifact("home-" + name + (light ? "-light.png" : "-dark.png")));
      EXPECT_TRUE(r) << r.error();
    }
    eval("document.querySelector('.btn-theme').click();");
    eventually("return document.body.className;", "\"\"");
  }

  std::unique_ptr<Shell> shell;
};


}  // namespace qor::screens::testing
