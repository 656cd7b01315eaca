/*
 * Tests of the Welcome screen, mounted in a ui testing Harness against a FakeAz program whose
 * replies are scripted per argument list, with the history file kept under a temporary
 * XDG_CONFIG_HOME. Each test sets its az rules and history first, then mounts, then checks the
 * DOM, the callbacks recorded in the fixture's vectors, and what history::read returns. hold_jobs
 * and run_jobs step through the two background stages, the sign-in check and then the discovery.
 * advance moves the harness clock so that login polling can be timed exactly. The rules must exist
 * before mount, because the sign-in check starts as soon as the screen mounts.
 */
#include "screens/welcome.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "services/history/history.hpp"
#include "testing/fake_az.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "ui/testing/harness.hpp"

namespace qor::screens {
namespace {

using namespace std::chrono_literals;
using qor::testing::FakeAz;
using qor::testing::ScopedEnv;
using qor::testing::TempDir;
using ui::testing::Harness;


// The exact argument lists the screen must pass. Rules added with on() are keyed by the whole list
// (on_prefix is the looser form), so any change to flag order or query text in the screen has to
// be matched here, or the rule no longer answers.
const FakeAz::Argv kAccountShow = {"account", "show", "--output", "json"};
// Prints nothing: only the exit status counts. ExpiredSessionShowsTheDetail makes this call fail
// while account show succeeds, and that pair reads as an expired session.
const FakeAz::Argv kToken = {"account", "get-access-token", "--output", "none"};
// Keeps only id and name for each subscription. The name is what shows in the .skipped-name rows
// and in the together labels, such as "rg-prod · Prod".
const FakeAz::Argv kAccountList = {"account", "list", "--query", "[].{id:id,name:name}", "--output", "json"};
// Registered in the constructor with no output, so every test can count how often the sign-in was
// started.
const FakeAz::Argv kLogin = {"login"};

// The screen makes one discovery call per subscription id, and each call can fail on its own. That
// is how three subscriptions with two failures become "2 of 3".
FakeAz::Argv workspace_list(const std::string& subscription) {
  return {"monitor", "log-analytics", "workspace", "list", "--subscription", subscription,
          "--query", "[].{name:name,resourceGroup:resourceGroup,customerId:customerId}",
          "--output", "json"};
}

// The workspaces the screen is expected to produce. subscription_id comes from the subscription
// the list was run for, because the JSON rows carry only name, resourceGroup and customerId.
const az::Workspace kOrders{.name = "orders", .resource_group = "rg-prod", .customer_id = "c-1",
                            .subscription_id = "s-1"};
// Same name as kOrders but a different resource group and customer id. Comparing the two checks
// that options, history and callbacks tell workspaces apart by more than the name.
const az::Workspace kOrdersDev{.name = "orders", .resource_group = "rg-dev", .customer_id = "c-2",
                               .subscription_id = "s-1"};

// A Welcome screen against the stand-in az, with the history file in a temporary folder.
class WelcomeTest : public ::testing::Test {
 protected:
  // Settings are copied into the props on each mount, so the az_program path and any change a test
  // makes to settings must be in place before mount.
  WelcomeTest() {
    settings.az_program = az.program();
    settings.token_timeout = 5s;
    az.on(kLogin);
  }

  // Scripts a good sign-in: account show returns the name that follows "Connected: ", and the
  // token call exits 0 with no output. Call it before mount.
  void signed_in_as(const std::string& name) {
    az.on(kAccountShow).out(R"({"name":")" + name + R"(","id":"s-1"})");
    az.on(kToken);
  }

  // Every call mounts a fresh Welcome, which reads history again. The callbacks append to the
  // fixture's vectors, and nothing clears those between mounts. on_open_link wraps its one
  // workspace in a vector, so linked records single-workspace links and multi-workspace links the
  // same way.
  void mount(Inbound inbound = {}) {
    h.mount(ui::component(
        Welcome,
        WelcomeProps{.on_connect = [this](az::Workspace w) { connected.push_back(std::move(w)); },
                     .settings = settings,
                     .inbound = std::move(inbound),
                     .on_open_link = [this](az::Workspace w, link::Link) { linked.push_back({std::move(w)}); },
                     .on_open_together = [this](std::vector<az::Workspace> ws) { together.push_back(std::move(ws)); },
                     .on_open_links_together =
                         [this](std::vector<az::Workspace> ws, link::Link) { linked.push_back(std::move(ws)); }},
        "Welcome"));
  }

  // `az login` is started without waiting for it, so its call shows up in the log a little later.
  bool login_started(std::size_t times = 1) {
    // Waits up to 500 × 10ms, which is five seconds of real time rather than harness time, because
    // the process starts outside the harness clock. Returns true only when the count equals
    // `times` exactly, so an extra start also fails.
    for (int i = 0; i < 500 && az.count(kLogin) < times; ++i) std::this_thread::sleep_for(10ms);
    return az.count(kLogin) == times;
  }

  // Returns the text of every match in document order, so whole lists such as the option labels
  // can be compared at once.
  std::vector<std::string> texts(std::string_view selector) const {
    std::vector<std::string> out;
    for (const auto& n : h.find_all(selector)) out.push_back(n.text_content());
    return out;
  }

  // Declared before xdg so that the folder exists when the variable is pointed at it. Members are
  // destroyed in reverse order, so xdg goes before the folder.
  TempDir config;
  // Points history at the test's own folder, so each test starts with empty history and the
  // expectations on history::read see only what that test wrote.
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  FakeAz az;
  Settings settings;
  // Declared after the vectors, so the harness, and the mounted screen whose callbacks capture
  // this, is destroyed before the vectors those callbacks push into.
  Harness h;
  std::vector<az::Workspace> connected;
  std::vector<std::vector<az::Workspace>> together;
  std::vector<std::vector<az::Workspace>> linked;  // the workspaces each opened link named
};

TEST_F(WelcomeTest, ChecksTheSignInThenDiscoversAndConnects) {
  signed_in_as("Alice");
  az.on(kAccountList).out(R"([{"id":"s-1","name":"Prod"}])");
  az.on(workspace_list("s-1")).out(R"([{"name":"orders","resourceGroup":"rg-prod","customerId":"c-1"},
                                       {"name":"orders","resourceGroup":"rg-dev","customerId":"c-2"}])");
  // With jobs held, each stage stays visible until run_jobs: first "Checking", then connected with
  // discovery pending, then the list.
  h.hold_jobs(true);
  mount();
  EXPECT_EQ(h.text(".az-status"), "Checking Azure login...");
  EXPECT_EQ(h.find_all_below(".az-status", "span.dot.pulse").size(), 1u);
  EXPECT_FALSE(h.exists(".az-form"));

  h.run_jobs();  // the sign-in check
  EXPECT_EQ(h.text(".az-status"), "Connected: Alice");
  EXPECT_TRUE(h.exists("span.dot.ok"));
  EXPECT_EQ(h.text(".az-loading"), "Discovering Log Analytics workspaces across your subscriptions...");

  h.run_jobs();  // the discovery
  EXPECT_FALSE(h.exists(".az-loading"));
  // Two workspaces of one name are told apart by their resource group.
  EXPECT_EQ(texts("option"), (std::vector<std::string>{"-- choose a workspace --", "orders  (rg-prod)",
                                                        "orders  (rg-dev)"}));
  // The first option is the placeholder, with an empty value, selected. Every other option's value
  // is the workspace's customer id, so c-2 is the rg-dev workspace.
  const auto options = h.find_all("option");
  EXPECT_EQ(*options[0].attr("value"), "");
  EXPECT_NE(options[0].attr("selected"), nullptr);
  EXPECT_EQ(*options[2].attr("value"), "c-2");
  EXPECT_FALSE(h.exists(".skipped-list"));

  // Connect is enabled only while a workspace is chosen.
  const auto connect = [&] { return h.get_text("Connect →"); };
  EXPECT_NE(connect().attr("disabled"), nullptr);
  // Once a real workspace is picked, the placeholder (the first option, which h.get returns) loses
  // its selected attribute.
  h.select("select", "c-2");
  EXPECT_EQ(connect().attr("disabled"), nullptr);
  EXPECT_EQ(h.get("option").attr("selected"), nullptr);
  // Going back to the empty value disables Connect again, so Connect follows the current choice,
  // not whether a choice was ever made.
  h.select("select", "");
  EXPECT_NE(connect().attr("disabled"), nullptr);
  h.select("select", "c-2");

  h.click(connect());
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0], kOrdersDev);
  // It lands in the history and in the Recent list; this screen stays as it is.
  EXPECT_EQ(history::read().recent_workspaces, std::vector<az::Workspace>{kOrdersDev});
  // The Recent list shows the newly connected workspace from history without a remount.
  EXPECT_EQ(texts(".profile-label"), std::vector<std::string>{"orders"});
  EXPECT_EQ(texts(".profile-sub"), std::vector<std::string>{"rg-dev"});
  EXPECT_EQ(h.text(".az-status"), "Connected: Alice");
  // Still one account show call, so connecting does not run the sign-in check again.
  EXPECT_EQ(az.count(kAccountShow), 1u);
}

TEST_F(WelcomeTest, FailedSubscriptionsAreListedUnderTheMessage) {
  signed_in_as("Alice");
  // s-1 succeeds with an empty list while s-2 and s-3 fail. The message therefore counts all
  // three, and since no workspace was found there is no select.
  az.on(kAccountList).out(R"([{"id":"s-1","name":"Prod"},{"id":"s-2","name":"Dev"},{"id":"s-3","name":"Lab"}])");
  az.on(workspace_list("s-1")).out("[]");
  az.on(workspace_list("s-2")).exit(1).err("ERROR: (AuthorizationFailed) no access to Dev\n");
  az.on(workspace_list("s-3")).exit(1).err("ERROR: Subscription Lab is disabled.\n");
  mount();
  // Three subscriptions were listed, not just the two that failed.
  EXPECT_EQ(h.find_all_below(".az-form", ".az-error").at(0).text_content(),
            "Could not read 2 of 3 subscriptions, so this is not an answer about whether you have workspaces.");
  EXPECT_FALSE(h.exists("select"));
  EXPECT_EQ(texts(".skipped-name"), (std::vector<std::string>{"Dev", "Lab"}));
  // The reasons are shown without the CLI's "ERROR: " prefix and its trailing newline.
  EXPECT_EQ(texts(".skipped-why"),
            (std::vector<std::string>{"(AuthorizationFailed) no access to Dev", "Subscription Lab is disabled."}));
  // Each failed subscription row has one error dot.
  EXPECT_EQ(h.find_all_below(".skipped-list", "span.dot.error").size(), 2u);
  // No expired session among them: no sign-in box.
  EXPECT_TRUE(h.find_all_below(".skipped-list", ".az-error").empty());
  EXPECT_NE(h.get_text("Connect →").attr("disabled"), nullptr);
}

TEST_F(WelcomeTest, AnExpiredSubscriptionOffersToSignInAgainAboveTheRows) {
  signed_in_as("Alice");
  az.on(kAccountList).out(R"([{"id":"s-1","name":"Prod"},{"id":"s-2","name":"Dev"}])");
  az.on(workspace_list("s-1")).out(R"([{"name":"orders","resourceGroup":"rg-prod","customerId":"c-1"}])");
  // AADSTS70043 in the error marks this failure as an expired session. s-1 still lists a
  // workspace, so the select stays.
  az.on(workspace_list("s-2")).exit(1).err("ERROR: AADSTS70043: The refresh token has expired\n");
  mount();
  EXPECT_TRUE(h.exists("select"));
  const auto list = h.get(".skipped-list");
  ASSERT_EQ(list.children.size(), 2u);
  EXPECT_TRUE(list.children[0].has_class("az-error"));
  // text_content joins the message and the button label with no space between them, which is why
  // "at all.Sign in again" runs together.
  EXPECT_EQ(list.children[0].text_content(),
            "Your Azure session has expired. Sign in again and rescan — "
            "until then these subscriptions cannot be read at all.Sign in again");
  EXPECT_TRUE(list.children[1].has_class("skipped-row"));

  // The sign-in box's primary button starts az login. Ten minutes of harness time then pass with
  // no new account show, so this path does not poll.
  h.click(h.find_all_below(".skipped-list", "button.btn-primary").at(0));
  EXPECT_TRUE(login_started());
  // Starting the sign-in checks nothing again.
  h.advance(10min);
  EXPECT_EQ(az.count(kAccountShow), 1u);
  EXPECT_EQ(h.text(".az-status"), "Connected: Alice");
}

TEST_F(WelcomeTest, NoWorkspaceInAnySubscriptionCountsEverySubscription) {
  signed_in_as("Alice");
  az.on(kAccountList).out(R"([{"id":"s-1","name":"Prod"},{"id":"s-2","name":"Dev"}])");
  // The prefix rule answers every workspace list call with [], whatever the subscription, so both
  // subscriptions count in the hint.
  az.on_prefix({"monitor"}).out("[]");
  mount();
  EXPECT_EQ(h.text(".az-hint"), "No Log Analytics workspaces in any of your 2 subscriptions.");
  EXPECT_FALSE(h.exists(".skipped-list"));
}

TEST_F(WelcomeTest, AFailedDiscoveryShowsItsMessage) {
  signed_in_as("Alice");
  // When the account list itself fails, the whole discovery fails. It shows a single error that
  // includes the CLI text, with no select and no skipped rows.
  az.on(kAccountList).exit(1).err("ERROR: Please run 'az login' to setup account.\n");
  mount();
  const auto error = h.find_all_below(".az-form", ".az-error");
  ASSERT_EQ(error.size(), 1u);
  EXPECT_NE(error[0].text_content().find("Please run 'az login' to setup account."), std::string::npos);
  EXPECT_FALSE(h.exists("select"));
  EXPECT_FALSE(h.exists(".skipped-list"));
}

TEST_F(WelcomeTest, ExpiredSessionShowsTheDetailAndOnlyStartsTheSignIn) {
  az.on(kAccountShow).out(R"({"name":"Alice","id":"s-1"})");
  // account show succeeds but the token call fails, so the screen reports an expired session and
  // never lists subscriptions (the account list count stays 0).
  az.on(kToken).exit(1).err("ERROR: AADSTS50173: the grant has expired\n");
  mount();
  const auto status = h.get(".az-status");
  EXPECT_EQ(status.text_content(), "Session expired: AliceSign in again");
  EXPECT_EQ(h.find_all_below(".az-status", "span.dot.error").size(), 1u);
  const auto detail = h.get("p.az-error");
  EXPECT_EQ(*detail.attr("style"), "margin-top:8px;");
  EXPECT_NE(detail.text_content().find("Azure session expired"), std::string::npos);
  EXPECT_FALSE(h.exists(".az-form"));
  EXPECT_EQ(az.count(kAccountList), 0u);

  // Starts the sign-in only: three minutes later there is still one account show and the status is
  // unchanged.
  h.click_text("Sign in again");
  EXPECT_TRUE(login_started());
  h.advance(3min);
  EXPECT_EQ(az.count(kAccountShow), 1u);
  EXPECT_EQ(h.get(".az-status").text_content(), "Session expired: AliceSign in again");
}

TEST_F(WelcomeTest, ConnectToAzurePollsUntilSignedIn) {
  // once() rules are used up in order, so the second and third account show calls fail, and the
  // fourth and later calls succeed.
  az.on(kAccountShow).once().exit(1).err("ERROR: Please run 'az login' to setup account.\n");
  az.on(kAccountShow).once().exit(1).err("ERROR: Please run 'az login' to setup account.\n");
  az.on(kAccountShow).out(R"({"name":"Alice","id":"s-1"})");
  az.on(kToken);
  az.on(kAccountList).out(R"([{"id":"s-1","name":"Prod"}])");
  az.on(workspace_list("s-1")).out(R"([{"name":"orders","resourceGroup":"rg-prod","customerId":"c-1"}])");
  mount();
  EXPECT_EQ(h.get(".az-status").text_content(), "Not signed in" "Connect to Azure");
  EXPECT_FALSE(h.exists(".az-form"));

  // Account show call 1 was the check at mount. Clicking starts login and sets "Checking" until
  // the first poll.
  h.click_text("Connect to Azure");
  EXPECT_TRUE(login_started());
  EXPECT_EQ(h.text(".az-status"), "Checking Azure login...");
  // The first poll comes exactly at kLoginPollInterval: at 4999ms the count is still 1, and 1ms
  // later it is 2. That second call hits the second once() failure, so the status falls back to
  // "Not signed in" while polling goes on.
  h.advance(4999ms);
  EXPECT_EQ(az.count(kAccountShow), 1u);
  h.advance(1ms);
  EXPECT_EQ(az.count(kAccountShow), 2u);
  EXPECT_EQ(h.get(".az-status").text_content(), "Not signed in" "Connect to Azure");
  // The third call, 5s later, succeeds, and discovery follows at once, filling the options.
  h.advance(5s);
  EXPECT_EQ(h.text(".az-status"), "Connected: Alice");
  EXPECT_EQ(texts("option").back(), "orders  (rg-prod)");
  // Signed in: the polling has ended.
  h.advance(5min);
  EXPECT_EQ(az.count(kAccountShow), 3u);
  EXPECT_EQ(az.count(kAccountList), 1u);
}

TEST_F(WelcomeTest, PollingGivesUpAfterTwentyFourChecks) {
  az.on(kAccountShow).exit(1).err("ERROR: Please run 'az login' to setup account.\n");
  mount();
  h.click_text("Connect to Azure");
  // 24 × 5s covers kLoginPollAttempts polls at kLoginPollInterval. With the check at mount that
  // makes 25 calls, and afterwards no timer is pending.
  h.advance(24 * 5s);
  EXPECT_EQ(az.count(kAccountShow), 1u + 24u);
  h.advance(10min);
  EXPECT_EQ(az.count(kAccountShow), 1u + 24u);
  EXPECT_EQ(h.pending_timers(), 0u);
}

TEST_F(WelcomeTest, ASignInThatCannotStartIsShownUnderNotSignedIn) {
  // After answering, the stand-in can no longer be started, so `az login` fails to start.
  az.on(kAccountShow).exit(1).err("ERROR: Please run 'az login' to setup account.\n").unstartable_after();
  mount();
  EXPECT_TRUE(h.find_all_below(".welcome-pick", "p").empty());
  h.click_text("Connect to Azure");
  // The start error appears under .welcome-pick, where no paragraph existed before the click. The
  // status stays "Not signed in" and no poll is scheduled.
  const auto error = h.find_all_below(".welcome-pick", "p").at(0);
  EXPECT_EQ(*error.attr("style"), "margin-top:8px; font-size:12px; color:var(--red);");
  EXPECT_TRUE(error.text_content().starts_with("Failed to start 'az login': ")) << error.text_content();
  // Nothing polls after a failed start.
  EXPECT_EQ(h.get(".az-status").text_content(), "Not signed in" "Connect to Azure");
  EXPECT_EQ(h.pending_timers(), 0u);
}

TEST_F(WelcomeTest, WithoutTheCliThereIsNothingToDo) {
  // A path inside the temporary folder that does not exist. The screen then shows the CLI as not
  // found, offers no primary button and no form, and even the recorded recent workspace cannot be
  // opened.
  settings.az_program = (config.path() / "no-such-az").string();
  history::record_workspace(kOrders);
  mount();
  EXPECT_EQ(h.get(".az-status").text_content(), "Azure CLI ('az') not found on PATH.");
  EXPECT_EQ(h.find_all_below(".az-status", "span.dot.error").size(), 1u);
  EXPECT_FALSE(h.exists("button.btn-primary"));
  EXPECT_FALSE(h.exists(".az-form"));
  EXPECT_NE(h.get_text("Open →").attr("disabled"), nullptr);
}

TEST_F(WelcomeTest, RecentWorkspacesOpenOnlyWhenSignedInAndCanBeForgotten) {
  history::record_workspace(kOrdersDev);
  // record_workspace puts the newest entry first, so rg-prod is listed before rg-dev.
  history::record_workspace(kOrders);  // newest first

  az.on(kAccountShow).exit(1).err("ERROR: Please run 'az login' to setup account.\n");
  mount();
  EXPECT_EQ(h.find_all("h3").back().text_content(), "Recent");
  EXPECT_EQ(texts(".profile-sub"), (std::vector<std::string>{"rg-prod", "rg-dev"}));
  // While signed out, every Open button is disabled and titled "Sign in first".
  for (const auto& b : h.find_all("button.btn-open")) {
    EXPECT_NE(b.attr("disabled"), nullptr);
    EXPECT_EQ(*b.attr("title"), "Sign in first");
  }
  // Forget buttons are picked out by their ✕ text among the section's buttons. at(0) is the first
  // row, kOrders.
  const auto forget_buttons = [&] {
    std::vector<ui::DomNode> out;
    for (const auto& b : h.find_all_below(".profile-section", "button"))
      if (b.text_content() == "✕") out.push_back(b);
    return out;
  };
  EXPECT_EQ(*forget_buttons().at(0).attr("title"), "Forget this workspace");
  h.click(forget_buttons().at(0));
  EXPECT_EQ(texts(".profile-sub"), std::vector<std::string>{"rg-dev"});
  EXPECT_EQ(history::read().recent_workspaces, std::vector<az::Workspace>{kOrdersDev});

  // Signed in, in a fresh visit of the screen.
  az.clear_rules();
  az.on(kLogin);
  signed_in_as("Alice");
  az.on(kAccountList).out("[]");
  mount();
  const auto open = h.get("button.btn-open");
  EXPECT_EQ(open.attr("disabled"), nullptr);
  EXPECT_EQ(*open.attr("title"), "Open this workspace");
  h.click(open);
  EXPECT_EQ(connected, std::vector<az::Workspace>{kOrdersDev});

  // Forgetting the only one removes the whole section.
  h.click(forget_buttons().at(0));
  EXPECT_FALSE(h.exists(".profile-section"));
  EXPECT_TRUE(history::read().recent_workspaces.empty());
}

// ---- several workspaces together ---------------------------------------------------------

const az::Workspace kPay{.name = "pay", .resource_group = "rg-pay", .customer_id = "c-3", .subscription_id = "s-2"};

// Alice sees the two orders workspaces in "Prod" and the payment team's in "Payments".
void two_subscriptions(FakeAz& az) {
  az.on(kAccountList).out(R"([{"id":"s-1","name":"Prod"},{"id":"s-2","name":"Payments"}])");
  az.on(workspace_list("s-1")).out(R"([{"name":"orders","resourceGroup":"rg-prod","customerId":"c-1"},
                                       {"name":"orders","resourceGroup":"rg-dev","customerId":"c-2"}])");
  // Rows from s-2 get subscription_id "s-2", which gives kPay. The subscription names feed the
  // together labels.
  az.on(workspace_list("s-2")).out(R"([{"name":"pay","resourceGroup":"rg-pay","customerId":"c-3"}])");
}

TEST_F(WelcomeTest, SeveralWorkspacesOfAnySubscriptionAreCheckedAndOpenedTogether) {
  signed_in_as("Alice");
  two_subscriptions(az);
  mount();
  // Folded away at first: the select and Connect are the way one workspace opens.
  const auto toggle = [&] { return h.get_text("Open several together…"); };
  // The together list starts folded, with no checkboxes. The toggle's aria-expanded follows its
  // state.
  EXPECT_EQ(*toggle().attr("aria-expanded"), "false");
  EXPECT_FALSE(h.exists("input.together-check"));
  h.click(toggle());
  EXPECT_EQ(*toggle().attr("aria-expanded"), "true");

  // One checkbox per workspace, each named with its resource group and subscription.
  std::vector<std::string> names;
  for (const auto& box : h.find_all("input.together-check")) names.push_back(*box.attr("aria-label"));
  EXPECT_EQ(names, (std::vector<std::string>{"orders (rg-prod, Prod)", "orders (rg-dev, Prod)",
                                              "pay (rg-pay, Payments)"}));
  EXPECT_EQ(texts(".together-where"),
            (std::vector<std::string>{"rg-prod · Prod", "rg-dev · Prod", "rg-pay · Payments"}));
  EXPECT_EQ(*h.get(".together-list").attr("aria-label"), "Workspaces to open together");

  // Enabled from two checked on; unchecking one takes it back.
  const auto open = [&] { return h.get_text("Open together"); };
  const auto boxes = [&] { return h.find_all("input.together-check"); };
  EXPECT_NE(open().attr("disabled"), nullptr);
  const auto check = [&](std::size_t i, bool on) {
    // boxes() is queried again on every use, so each change event goes to the current node. Its
    // value is the string "true" or "false".
    h.dispatch(boxes()[i], ui::Event{.type = "change", .value = on ? "true" : "false", .key = {}});
  };
  // With one box checked, Open together stays disabled and the count line asks for two or more.
  check(2, true);
  EXPECT_NE(open().attr("disabled"), nullptr);
  EXPECT_EQ(h.text(".together-count"), "Check two or more to see one trace across them.");
  check(0, true);
  check(1, true);
  EXPECT_EQ(h.text(".together-count"), "3 workspaces checked");
  // Unchecking box 1 leaves boxes 0 and 2, kOrders and kPay, which is still two, so Open together
  // stays enabled.
  check(1, false);
  EXPECT_EQ(*boxes()[1].prop("checked"), "false");
  EXPECT_EQ(*boxes()[2].prop("checked"), "true");
  EXPECT_EQ(open().attr("disabled"), nullptr);

  // In the list's order, whatever the order they were checked in.
  h.click(open());
  // The callback gets [kOrders, kPay] in list order, even though box 2 was checked first. The pair
  // goes to recent_sets, not to recent_workspaces or on_connect. The set's label joins names with
  // " + ", and its sub line joins resource groups.
  ASSERT_EQ(together.size(), 1u);
  EXPECT_EQ(together[0], (std::vector<az::Workspace>{kOrders, kPay}));
  EXPECT_TRUE(connected.empty());
  EXPECT_EQ(history::read().recent_sets, (std::vector<std::vector<az::Workspace>>{{kOrders, kPay}}));
  EXPECT_TRUE(history::read().recent_workspaces.empty());
  EXPECT_EQ(texts(".set-label"), std::vector<std::string>{"orders + pay"});
  EXPECT_EQ(texts(".set-sub"), std::vector<std::string>{"rg-prod + rg-pay"});
  // The single path is untouched.
  EXPECT_NE(h.get_text("Connect →").attr("disabled"), nullptr);
  // The single path still works: c-3 is kPay's customer id.
  h.select("select", "c-3");
  h.click_text("Connect →");
  EXPECT_EQ(connected, std::vector<az::Workspace>{kPay});
}

TEST_F(WelcomeTest, OneWorkspaceOrAFailedListOffersNothingToOpenTogether) {
  signed_in_as("Alice");
  az.on(kAccountList).out(R"([{"id":"s-1","name":"Prod"}])");
  az.on(workspace_list("s-1")).out(R"([{"name":"orders","resourceGroup":"rg-prod","customerId":"c-1"}])");
  mount();
  EXPECT_TRUE(h.exists("select"));
  // With a single workspace listed there is nothing to combine, so no toggle appears, and after a
  // failed discovery none appears either.
  EXPECT_FALSE(h.find_text("Open several together…"));

  az.clear_rules();
  az.on(kLogin);
  signed_in_as("Alice");
  az.on(kAccountList).exit(1).err("ERROR: Please run 'az login' to setup account.\n");
  mount();
  EXPECT_FALSE(h.find_text("Open several together…"));
}

TEST_F(WelcomeTest, RecentSetsOpenTogetherOnlyWhenSignedInAndCanBeForgotten) {
  history::record_workspace(kOrders);
  // record_set also puts the newest first, so the kOrders+kPay set is listed before
  // kOrdersDev+kPay. Single workspaces come before sets.
  history::record_set({kOrdersDev, kPay});
  history::record_set({kOrders, kPay});  // newest first
  az.on(kAccountShow).exit(1).err("ERROR: Please run 'az login' to setup account.\n");
  mount();
  // Single workspaces first, as they always were, then the sets.
  EXPECT_EQ(texts(".profile-label"), (std::vector<std::string>{"orders", "orders + pay", "orders + pay"}));
  EXPECT_EQ(texts(".set-sub"), (std::vector<std::string>{"rg-prod + rg-pay", "rg-dev + rg-pay"}));
  for (const auto& b : h.find_all("button.set-open")) {
    EXPECT_NE(b.attr("disabled"), nullptr);
    EXPECT_EQ(*b.attr("title"), "Sign in first");
  }
  const auto forget = h.find_all("button.set-forget");
  ASSERT_EQ(forget.size(), 2u);
  // Both sets have the label "orders + pay". Only .set-sub tells them apart, so forget[1] is the
  // older set, the one with rg-dev.
  EXPECT_EQ(*forget[1].attr("aria-label"), "Forget orders + pay");
  EXPECT_EQ(*forget[1].attr("title"), "Forget this set");
  h.click(forget[1]);
  EXPECT_EQ(texts(".set-sub"), std::vector<std::string>{"rg-prod + rg-pay"});
  EXPECT_EQ(history::read().recent_sets, (std::vector<std::vector<az::Workspace>>{{kOrders, kPay}}));
  EXPECT_EQ(history::read().recent_workspaces, std::vector<az::Workspace>{kOrders});

  az.clear_rules();
  az.on(kLogin);
  signed_in_as("Alice");
  az.on(kAccountList).out("[]");
  mount();
  const auto open = h.get("button.set-open");
  EXPECT_EQ(open.attr("disabled"), nullptr);
  EXPECT_EQ(*open.attr("title"), "Open these workspaces together");
  // A recent set goes to on_open_together in its stored order, never to on_connect.
  h.click(open);
  EXPECT_EQ(together, (std::vector<std::vector<az::Workspace>>{{kOrders, kPay}}));
  EXPECT_TRUE(connected.empty());

  // Forgetting the last set leaves the single workspace; forgetting that too, the section goes.
  h.click(h.get("button.set-forget"));
  EXPECT_FALSE(h.exists(".set-label"));
  EXPECT_TRUE(h.exists(".profile-section"));
  h.click_text("✕");
  EXPECT_FALSE(h.exists(".profile-section"));
}

// A link that names several workspaces opens once the list names all of them.
TEST_F(WelcomeTest, ALinkOfSeveralWorkspacesOpensWhenAllAreListed) {
  // The workspace ids the link names. Discovery matches listed customerIds against them, not
  // against names.
  constexpr const char* kShop = "0f8fad5b-d9cb-469f-a165-70867728950e";
  constexpr const char* kPayments = "3d9a7c1e-5b2f-4a8d-9c6e-0f1b2a3c4d5e";
  constexpr const char* kLegacy = "7c2e4b6d-1a3f-4e5b-8c9d-0a1b2c3d4e5f";
  // The link's own workspace is payments-prod, and more_workspaces adds shop-logs. The listed JSON
  // gives shop-logs first, to show that the callback follows the link's order, not the list's.
  link::Link l{.workspace_id = kPayments, .workspace_name = "payments-prod", .key_label = "OrderId",
               .key_table = "payments-prod / PaymentEvents_CL", .key_field = "OrderRef", .value = "SO-1",
               .window = {1'796'083'200'000, 1'796'169'600'000}, .lane_field = {}, .rules = {}, .card = {},
               .more_workspaces = {{kShop, "shop-logs"}}};
  const std::string listed =
      std::string(R"([{"name":"shop-logs","resourceGroup":"rg-shop","customerId":")") + kShop +
      R"("},{"name":"payments-prod","resourceGroup":"rg-pay","customerId":")" + kPayments + "\"}]";
  signed_in_as("Alice");
  az.on(kAccountList).out(R"([{"id":"s-1","name":"Prod"}])");
  az.on(workspace_list("s-1")).out(listed);

  h.hold_jobs(true);
  // link::build turns the Link into the inbound link. After the sign-in check, the notice names
  // both workspaces in the link's order and nothing has opened yet.
  mount(Inbound{.link = link::build(l), .notice = {}});
  h.run_jobs();  // the sign-in check
  EXPECT_EQ(h.text(".welcome-notice"), "Opening the link to the workspaces “payments-prod + shop-logs”…");
  EXPECT_TRUE(linked.empty());
  h.run_jobs();  // the discovery
  // After discovery, on_open_links_together fires exactly once, the set is recorded in
  // recent_sets, and the notice goes away.
  ASSERT_EQ(linked.size(), 1u);
  // In the link's order, as the list gives them.
  const az::Workspace pay{"payments-prod", "rg-pay", kPayments, "s-1"};
  const az::Workspace shop{"shop-logs", "rg-shop", kShop, "s-1"};
  EXPECT_EQ(linked[0], (std::vector<az::Workspace>{pay, shop}));
  EXPECT_EQ(history::read().recent_sets, (std::vector<std::vector<az::Workspace>>{{pay, shop}}));
  EXPECT_FALSE(h.exists(".welcome-notice"));
  // From here on, jobs run at once, so each later mount finishes its check and discovery before
  // the expectations.
  h.hold_jobs(false);

  // One of three missing: the notice names it and nothing opens.
  linked.clear();
  // The third workspace is absent from the list, so the notice is unknown_workspace_notice for
  // that entry, contains its id, and nothing opens.
  l.more_workspaces.push_back({kLegacy, "legacy"});
  mount(Inbound{.link = link::build(l), .notice = {}});
  EXPECT_TRUE(linked.empty());
  EXPECT_EQ(h.text(".welcome-notice"), unknown_workspace_notice(link::LinkWorkspace{kLegacy, "legacy"}));
  EXPECT_NE(h.text(".welcome-notice").find(kLegacy), std::string::npos);

  // Signed out: the link waits and says so.
  az.clear_rules();
  // Signed out, the link waits: the notice names all three workspaces in the link's order and
  // nothing opens.
  az.on(kAccountShow).exit(1).err("ERROR: Please run 'az login' to setup account.\n");
  mount(Inbound{.link = link::build(l), .notice = {}});
  EXPECT_EQ(h.text(".welcome-notice"),
            "Sign in to open the link to the workspaces “payments-prod + shop-logs + legacy”.");
  EXPECT_TRUE(linked.empty());
}

}  // namespace
}  // namespace qor::screens
