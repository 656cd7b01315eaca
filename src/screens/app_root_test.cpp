/*
 * Tests AppRoot in a UI harness that records page scripts and opened windows and drives a virtual
 * clock, against a fake az program and a loopback update feed. The fixture points the config home
 * at a temporary directory, makes the fake CLI report a signed-out account, and builds roots with
 * or without a workspace. The tests cover the initial theme and one-time stylesheet, a byte-exact
 * round trip of CSS through stylesheet_script, toggling the theme and going back from Home, and
 * connecting from Welcome to open one window per workspace. They also cover the delayed update
 * banner and its per-window dismissal.
 */
#include "screens/app_root.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "testing/fake_az.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "ui/assets.hpp"
#include "ui/testing/harness.hpp"
#include "support/build_settings.hpp"

namespace qor::screens {
namespace {

using namespace std::chrono_literals;
using qor::testing::FakeAz;
using qor::testing::ScopedEnv;
using qor::testing::TempDir;
using ui::ColorScheme;
using ui::testing::Harness;


// These are the exact argument lists the fake CLI matches; Welcome's sign-in check is counted
// through kAccountShow.
const FakeAz::Argv kAccountShow = {"account", "show", "--output", "json"};
const FakeAz::Argv kAccountList = {"account", "list", "--query", "[].{id:id,name:name}", "--output", "json"};

const az::Workspace kOrders{.name = "orders", .resource_group = "rg-prod", .customer_id = "c-1",
                            .subscription_id = "s-1"};

// Must match the text stylesheet_script emits exactly, or literal_value rejects the script.
constexpr std::string_view kScriptHead =
    "if(!document.getElementById('qor-css')){var s=document.createElement('style');s.id='qor-css';s.textContent=`";
constexpr std::string_view kScriptTail = "`;document.head.appendChild(s);}";

// What the page's template literal evaluates to: the text between the backticks, with each
// backslash escape standing for the character after it.
std::optional<std::string> literal_value(const std::string& script) {
  // Anything not wrapped in the exact head and tail gives nullopt, so a change in the script's
  // shape fails the round-trip test.
  if (!script.starts_with(kScriptHead) || !script.ends_with(kScriptTail)) return std::nullopt;
  std::string_view body(script);
  body = body.substr(kScriptHead.size(), body.size() - kScriptHead.size() - kScriptTail.size());
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    // An unescaped backtick or "${" means a character escaped too little, so decoding fails rather
    // than returning wrong text.
    if (body[i] == '`') return std::nullopt;  // would end the literal early
    if (body[i] == '$' && i + 1 < body.size() && body[i + 1] == '{') return std::nullopt;  // a substitution
    if (body[i] == '\\') {
      // A trailing backslash would escape the closing backtick. Only a backslash before a
      // backslash, a backtick or "$" is accepted, which are exactly the escapes stylesheet_script
      // emits; a backslash then a backtick decodes to a backtick.
      if (++i == body.size()) return std::nullopt;
      if (std::string_view("\\`$").find(body[i]) == std::string_view::npos) return std::nullopt;
    }
    out += body[i];
  }
  return out;
}

class RootTest : public ::testing::Test {
 protected:
  RootTest() {
    settings.az_program = az.program();
    settings.token_timeout = 5s;
    // Every test starts signed out, with the account check exiting 1 and printing the sign-in
    // hint, unless the test clears the rules.
    az.on(kAccountShow).exit(1).err("ERROR: Please run 'az login' to setup account.\n");
  }

  ui::Element root(std::optional<az::Workspace> ws = std::nullopt) {
    return ui::component(AppRoot, AppRootProps{.workspace = std::move(ws), .settings = settings}, "AppRoot");
  }

  // Counts the recorded page scripts by prefix, to tell theme updates apart from stylesheet
  // injections.
  static long count_scripts(const Harness& h, std::string_view prefix) {
    return std::count_if(h.scripts.begin(), h.scripts.end(), [&](const std::string& s) { return s.starts_with(prefix); });
  }

  TempDir config;
  // Config is read and written under the temporary directory, so the user's real config is not
  // touched.
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  ScopedEnv no_switch{"DISABLE_UPDATE_CHECK", std::nullopt};
  FakeAz az;
  Settings settings;
};

TEST_F(RootTest, InitialThemeFollowsTheDesktopAndTheSheetIsInjectedOnce) {
  struct Case {
    std::optional<ColorScheme> answer;
    std::string body_class;
  };
  const Case kCases[] = {
      {std::nullopt, ""},  // no portal, or no answer in time
      {ColorScheme::NoPreference, "light"},
      {ColorScheme::PreferLight, "light"},
      {ColorScheme::PreferDark, ""},
  };
  for (const auto& c : kCases) {
    Harness h;
    h.color_scheme_answer = c.answer;
    h.mount(root());
    // Exactly two scripts are sent on mount: the theme script first, then the stylesheet.
    ASSERT_EQ(h.scripts.size(), 2u);
    EXPECT_EQ(h.scripts[0], "document.body.className = '" + c.body_class + "';");
    EXPECT_TRUE(h.scripts[1].starts_with(kScriptHead));
    EXPECT_TRUE(h.exists(".welcome"));
  }
}

TEST_F(RootTest, TheInjectedSheetArrivesByteForByte) {
  const auto file = support::read_file(std::filesystem::path(QOR_SOURCE_DIR) / "assets/style.css");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(ui::assets::style_css(), *file);
  // The real stylesheet must survive the escaping byte for byte, and the embedded asset must equal
  // the file on disk.
  EXPECT_EQ(literal_value(stylesheet_script(*file)), *file);

  // Everything a template literal would treat specially.
  const std::string kCases[] = {
      "",
      "/* `code` */ a{color:red}",
      "a::before{content:'${x}'} b{content:'$'} c{content:'{'}$",
      "a::before{content:'\\2014'} /* \\` \\${ */",
      "``${${`\\\\",
  };
  // Each case must decode back to itself. The last case packs doubled backticks, "${" and
  // backslashes side by side, so every special character is exercised next to the others.
  for (const auto& css : kCases) EXPECT_EQ(literal_value(stylesheet_script(css)), css) << css;
}

TEST_F(RootTest, HomeTogglesTheThemeAndGoesBack) {
  Harness h;
  h.color_scheme_answer = ColorScheme::PreferLight;
  h.mount(root(kOrders));
  EXPECT_EQ(h.find_all_below(".topbar", ".account-tag").at(0).text_content(), "orders  (rg-prod)");
  EXPECT_EQ(h.find_all_below(".topbar", "h1").at(0).text_content(), "qor-analytics");
  EXPECT_EQ(az.count(kAccountShow), 0u);  // Home checks no sign-in

  auto theme = h.get("button.btn-theme");
  EXPECT_EQ(theme.text_content(), "🌙");
  EXPECT_EQ(*theme.attr("title"), "Switch to dark mode");
  h.click(theme);
  theme = h.get("button.btn-theme");
  EXPECT_EQ(theme.text_content(), "☀️");
  EXPECT_EQ(*theme.attr("title"), "Switch to light mode");
  // After the first click the theme is dark, so the effect sends an empty class.
  EXPECT_EQ(h.scripts.back(), "document.body.className = '';");
  h.click(theme);
  EXPECT_EQ(h.scripts.back(), "document.body.className = 'light';");
  h.click("button.btn-theme");
  // One initial theme script plus one per click; the stylesheet stays at one because on_mount does
  // not run again.
  EXPECT_EQ(count_scripts(h, "document.body.className"), 4);
  EXPECT_EQ(count_scripts(h, kScriptHead), 1);

  // Back: a Welcome screen of its own, with its own sign-in check; the theme stays dark.
  h.click_text("‹ Back");
  // Back clears the workspace in the same root, so the Home shell is gone and Welcome runs its own
  // sign-in check, the first account show call.
  EXPECT_FALSE(h.exists(".app-shell"));
  EXPECT_EQ(h.get(".az-status").text_content(), "Not signed in" "Connect to Azure");
  EXPECT_EQ(az.count(kAccountShow), 1u);
  // The theme cell survives going back, so the last theme script is still the dark one.
  EXPECT_EQ(h.scripts.back(), "document.body.className = '';");
  EXPECT_EQ(count_scripts(h, kScriptHead), 1);
}

TEST_F(RootTest, ConnectingOpensOneWindowPerWorkspaceAndStaysOnWelcome) {
  az.clear_rules();
  az.on(kAccountShow).out(R"({"name":"Alice","id":"s-1"})");
  az.on({"account", "get-access-token", "--output", "none"});
  az.on(kAccountList).out(R"([{"id":"s-1","name":"Prod"}])");
  az.on_prefix({"monitor"}).out(R"([{"name":"orders","resourceGroup":"rg-prod","customerId":"c-1"},
                                    {"name":"billing — eu","resourceGroup":"rg-b","customerId":"c-9"}])");
  Harness h;
  h.mount(root());
  h.select("select", "c-1");
  h.click_text("Connect →");
  h.select("select", "c-9");
  h.click_text("Connect →");

  // This window does not change on Connect; each click opens one window, titled through
  // window_builder and workspace_title.
  ASSERT_EQ(h.windows.size(), 2u);
  EXPECT_EQ(h.windows[0].config, window_builder("qor-analytics " + std::string(build::kVersion) + " — orders"));
  EXPECT_EQ(h.windows[0].config.width, 1100);
  EXPECT_EQ(h.windows[0].config.height, 760);
  EXPECT_FALSE(h.windows[0].config.always_on_top);
  // window_builder leaves data_dir unset.
  EXPECT_FALSE(h.windows[0].config.data_dir);
  EXPECT_EQ(h.windows[1].config.title, "qor-analytics " + std::string(build::kVersion) + " — billing — eu");
  EXPECT_TRUE(h.exists(".welcome"));
  EXPECT_EQ(h.text(".az-status"), "Connected: Alice");

  // The new window's root starts on Home for the workspace, with all four of its fields.
  Harness second(std::move(h.windows[0].root));
  // The second root, mounted in its own harness, shows Home for the workspace; going back and
  // connecting there opens a window from that harness.
  EXPECT_EQ(second.text(".account-tag"), "orders  (rg-prod)");
  // From there: back, and connecting again opens yet another window and stays on Welcome.
  second.click_text("‹ Back");
  second.select("select", "c-9");
  second.click_text("Connect →");
  ASSERT_EQ(second.windows.size(), 1u);
  EXPECT_EQ(second.windows[0].config.title, "qor-analytics " + std::string(build::kVersion) + " — billing — eu");
  EXPECT_TRUE(second.exists(".welcome"));
}

// The update feed on loopback.
class UpdateFeed {
 public:
  explicit UpdateFeed(std::string body) : body_(std::move(body)) {
    // Each request to the feed path is counted and answered with the fixed body.
    server_.Get("/downloads/qor-analytics/latest/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(body_, "application/json");
    });
    // Binding before the thread starts gives base() a known port at once, without waiting for the
    // server loop.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already; connections wait in the backlog until the loop runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop ends listen_after_bind, so the join returns. Because the feed is declared before the
  // harnesses, it is destroyed after them.
  ~UpdateFeed() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

 private:
  std::string body_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Atomic because the server thread increments it while the test thread reads it.
  std::atomic<int> requests_ = 0;
};

TEST_F(RootTest, UpdateBannerAfterTheDelayDismissedPerWindow) {
  UpdateFeed feed(R"({"version":"0.1.14-rc.1","tag":"v0.1.14-rc.1"})");
  settings.update_base = feed.base();
  settings.update_timeout = 2s;
  Harness one;
  Harness two;
  one.mount(root());
  two.mount(root(kOrders));

  // At 2999 ms the delay has not elapsed and no request has been made; one more millisecond starts
  // the check.
  one.advance(2999ms);
  EXPECT_FALSE(one.exists(".update-banner"));
  EXPECT_EQ(feed.requests(), 0);
  one.advance(1ms);
  two.advance(3s);
  // Each root ran its own check, giving one request per harness.
  EXPECT_EQ(feed.requests(), 2);  // every window asks for itself

  const auto banner = one.get(".update-banner");
  EXPECT_EQ(one.text(".update-banner-text"),
            "qor-analytics 0.1.14-rc.1 is available (you have " + std::string(build::kVersion) + ").");
  EXPECT_EQ(one.find_all_below(".update-banner-text", "strong").at(0).text_content(), "0.1.14-rc.1");
  const auto link = one.get("a.update-banner-link");
  EXPECT_EQ(*link.attr("href"), feed.base() + "/en/apps");
  EXPECT_EQ(*link.attr("target"), "_blank");
  EXPECT_EQ(link.text_content(), "Download");
  // The banner comes first, the screen after it.
  const auto top = one.root().dom();
  // The root renders a fragment of banner then screen, seen as two top-level nodes.
  ASSERT_EQ(top.size(), 2u);
  EXPECT_TRUE(top[0].has_class("update-banner"));
  EXPECT_TRUE(top[1].has_class("welcome"));

  one.click("button.update-banner-dismiss");
  EXPECT_FALSE(one.exists(".update-banner"));
  EXPECT_TRUE(two.exists(".update-banner"));
  EXPECT_TRUE(two.exists(".app-shell"));
  // Ten minutes later the banner stays hidden and no second request is made, because each root
  // checks only once.
  one.advance(10min);
  EXPECT_FALSE(one.exists(".update-banner"));
  EXPECT_EQ(feed.requests(), 2);
}

TEST_F(RootTest, NoBannerWhenTheFeedHasNothingNewer) {
  UpdateFeed feed(R"({"version":"0.1.13","tag":"v0.1.13"})");
  settings.update_base = feed.base();
  Harness h;
  h.mount(root());
  // One check happens within the minute; with the feed at version 0.1.13, `found` stays empty and
  // no banner appears.
  h.advance(1min);
  EXPECT_EQ(feed.requests(), 1);
  EXPECT_FALSE(h.exists(".update-banner"));
}

}  // namespace
}  // namespace qor::screens
