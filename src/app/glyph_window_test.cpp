// The symbol glyphs of the interface in a real window: each one must come from an installed
// font that has it, not as the empty box a missing glyph leaves. The page draws every glyph on
// a canvas in the stylesheet's font stack and compares it with the box of code points that no
// font has.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "screens/app_root.hpp"
#include "support/json.hpp"
#include "testing/fake_az.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "ui/shell/shell.hpp"
#include "ui/shell/window_testing.hpp"

namespace qor::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qor::testing::FakeAz;
using qor::testing::ScopedEnv;
using qor::testing::TempDir;
using ui::shell::Shell;
using ui::shell::Window;

struct Glyph {
  std::string text;
  std::string where;
  bool colour;  // emoji presentation: drawn by the colour emoji font
};

const std::vector<Glyph> kGlyphs = {
    {"☀️", "theme toggle (dark)", true},
    {"🌙", "theme toggle (light)", true},
    {"🔎", "tab", true},
    {"⚙", "tab", false},
    {"⚠", "tab, warnings", false},
    {"↻", "refresh", false},
    {"✕", "remove", false},
    {"▾", "open section", false},
    {"▸", "closed section", false},
    {"→", "Connect, Open", false},
    {"…", "shortened text", false},
};

// A function body for the page: draws `text` and the references, returns what it found.
std::string probe_script(const std::string& text) {
  return R"(
    const text = )" + support::Json(text).dump() + R"(;
    const family = getComputedStyle(document.body).fontFamily;
    const W = 160, H = 100;
    const draw = (t) => {
      const c = document.createElement('canvas');
      c.width = W; c.height = H;
      const g = c.getContext('2d');
      g.fillStyle = '#fff'; g.fillRect(0, 0, W, H);
      g.fillStyle = '#000'; g.font = '48px ' + family; g.textBaseline = 'middle';
      g.fillText(t, 20, H / 2);
      return g.getImageData(0, 0, W, H).data;
    };
    const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
    const missing = draw('\u{10FFFD}');
    const glyph = draw(text);
    let ink = 0, colour = 0;
    for (let i = 0; i < glyph.length; i += 4) {
      const r = glyph[i], gr = glyph[i + 1], b = glyph[i + 2];
      if (r < 200 || gr < 200 || b < 200) ++ink;
      if (Math.max(r, gr, b) - Math.min(r, gr, b) > 60) ++colour;
    }
    return {
      box_is_stable: same(missing, draw('\u0378')),
      box: same(glyph, missing),
      ink: ink,
      colour: colour,
    };)";
}

class GlyphWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    az.on({"account", "show", "--output", "json"}).out(R"({"name":"Alice","id":"s-1"})");
    az.on({"account", "get-access-token", "--output", "none"});
    az.on({"account", "list", "--query", "[].{id:id,name:name}", "--output", "json"}).out("[]");
    settings = build_settings();
    settings.az_program = az.program();
    settings.token_timeout = 10s;
    auto s = Shell::create();
    ASSERT_TRUE(s) << s.error();
    shell = std::move(*s);
    shell->set_open_externally(false);
  }
  void TearDown() override { shell.reset(); }

  std::string eval(Window& w, const std::string& js) { return ui::shell::testing::eval(w, js, "null"); }

  TempDir config;
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  ScopedEnv no_update{"DISABLE_UPDATE_CHECK", ""};
  FakeAz az;
  Settings settings;
  std::unique_ptr<Shell> shell;
};

TEST_F(GlyphWindowTest, EveryInterfaceGlyphIsDrawnByAFontThatHasIt) {
  shell->open_window(screens::window_builder(screens::app_title()), screens::App(settings));
  Window& w = shell->window(0);
  ASSERT_TRUE(shell->spin_until([&] { return w.ready(); }, 30s)) << "the page never became ready";
  ASSERT_TRUE(shell->spin_until(
      [&] { return eval(w, "return document.querySelectorAll('style#qor-css').length;") == "1"; },
      20s));

  for (const Glyph& g : kGlyphs) {
    SCOPED_TRACE(g.text + " (" + g.where + ")");
    const auto parsed = support::parse_strict(eval(w, probe_script(g.text)));
    ASSERT_TRUE(parsed && parsed->is_object());
    const support::Json& r = *parsed;
    // Two code points no font has must leave the same box, or comparing with it proves nothing.
    ASSERT_TRUE(r["box_is_stable"].get<bool>());
    EXPECT_FALSE(r["box"].get<bool>()) << "drawn as the missing-glyph box";
    EXPECT_GT(r["ink"].get<int>(), 20) << "nothing drawn";
    if (g.colour) {
      EXPECT_GT(r["colour"].get<int>(), 20) << "not drawn in colour";
    }
  }

  // A sheet of the glyphs over the Welcome screen, for the eye.
  std::string sheet;
  for (const Glyph& g : kGlyphs) sheet += g.text + " ";
  eval(w, R"(const d = document.createElement('div');
    d.id = 'glyph-sheet';
    d.style.cssText = 'position:fixed;left:40px;bottom:40px;padding:16px 24px;font-size:40px;' +
      'background:var(--bg1, #222);border:1px solid var(--border, #555);border-radius:8px;z-index:99';
    d.textContent = )" + support::Json(sheet).dump() + R"(;
    document.body.appendChild(d);)");
  shell->spin_until([] { return false; }, 300ms);  // let the page paint
  const fs::path dir = fs::path(QOR_BINARY_DIR) / "artifacts";
  fs::create_directories(dir);
  auto shot = w.snapshot_png(dir / "glyphs.png");
  EXPECT_TRUE(shot) << shot.error();
}

}  // namespace
}  // namespace qor::app
