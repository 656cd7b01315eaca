// Links and trace files from outside the windows: where they go, what Welcome says of them,
// and the read-only window of a trace file.
#include "screens/open_request.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "screens/app_root.hpp"
#include "screens/home/offline.hpp"
#include "screens/welcome.hpp"
#include "services/history/history.hpp"
#include "services/link/link.hpp"
#include "support/files.hpp"
#include "testing/fake_az.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "ui/testing/harness.hpp"

namespace qor::screens {
namespace {

using namespace std::chrono_literals;
using qor::testing::FakeAz;
using ui::testing::Harness;

// Argument lists the fake az CLI is scripted to answer in the constructor: account, token,
// subscription list, and the workspace list of subscription s-1.
const FakeAz::Argv kAccountShow = {"account", "show", "--output", "json"};
const FakeAz::Argv kToken = {"account", "get-access-token", "--output", "none"};
const FakeAz::Argv kAccountList = {"account", "list", "--query", "[].{id:id,name:name}", "--output", "json"};
const FakeAz::Argv kWorkspaceList = {"monitor", "log-analytics", "workspace", "list", "--subscription", "s-1",
                                     "--query", "[].{name:name,resourceGroup:resourceGroup,customerId:customerId}",
                                     "--output", "json"};
// `kShopId` is the customer id the fake workspace list returns. `kOtherId` is in no listing, so a
// link to it names a workspace the user cannot see.
constexpr const char* kShopId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOtherId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// A one-workspace link to "shop" with value SO-1 and a fixed window. Passing another id gives an
// otherwise equal link, which makes whole-link comparisons possible.
link::Link shop_link(std::string workspace_id = kShopId) {
  return link::Link{.workspace_id = std::move(workspace_id), .workspace_name = "shop", .key_label = "OrderId",
                    .key_table = "AppRequests", .key_field = "OrderId", .value = "SO-1",
                    .window = {1'796'083'200'000, 1'796'169'600'000}, .lane_field = {}, .rules = {}, .card = {}};
}

class OpenRequestTest : public ::testing::Test {
 protected:
  // Points the settings at the fake CLI and scripts the calls that Welcome's sign-in check and
  // discovery make: one subscription s-1 holding one workspace, "shop", with customer id
  // `kShopId`.
  OpenRequestTest() {
    settings.az_program = az.program();
    settings.token_timeout = 5s;
    // Nothing may be queried: a query goes to a port nobody listens on and would fail loudly.
    settings.query_api_base = "http://127.0.0.1:9/v1";
    az.on(kAccountShow).out(R"({"name":"Alice","id":"s-1"})");
    // The token call is registered with no output. The offline test counts its uses to show that
    // none happened.
    az.on(kToken);
    az.on(kAccountList).out(R"([{"id":"s-1","name":"Prod"}])");
    az.on(kWorkspaceList).out(std::string(R"([{"name":"shop","resourceGroup":"rg","customerId":")") + kShopId +
                              R"("}])");
  }
  // Unmounting runs Welcome's cleanup, which removes its inbound listener. Without it, a listener
  // would stay in the process-wide list and catch later tests' links.
  ~OpenRequestTest() override { h.unmount(); }

  // Mounts a Welcome whose link and bundle callbacks only record their arguments, so tests read
  // the outcome from `opened` and `bundles`.
  void mount_welcome() {
    h.mount(ui::component(
        Welcome,
        WelcomeProps{.on_connect = [](az::Workspace) {}, .settings = settings, .inbound = {},
                     .on_open_link = [this](az::Workspace w, link::Link l) { opened.emplace_back(std::move(w), std::move(l)); },
                     .on_open_bundle = [this](ui::Shared<exporting::Bundle> b) { bundles.push_back(std::move(b)); }},
        "Welcome"));
  }
  // Returns "" when no notice is shown, because Welcome renders the notice element only for a
  // non-empty notice.
  std::string notice(const Harness& of) const { return of.exists(".welcome-notice") ? of.text(".welcome-notice") : ""; }
  std::filesystem::path write(const std::string& name, const std::string& text) {
    const auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string sample_bundle() {
    return *support::read_file(std::string(QOR_SOURCE_DIR) + "/fuzz/corpus/trace_bundle/full.qortrace.json");
  }

  qor::testing::TempDir dir;
  qor::testing::TempDir config;
  // Declared after `config` because members are built in declaration order and this one reads
  // `config`'s path. It sets `XDG_CONFIG_HOME` to that directory for the fixture's lifetime.
  qor::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  FakeAz az;
  Settings settings;
  Harness h;
  std::vector<std::pair<az::Workspace, link::Link>> opened;
  std::vector<ui::Shared<exporting::Bundle>> bundles;
};

TEST_F(OpenRequestTest, ALinkToAWorkspaceOfTheUserOpensItsHomeFollowingTheLink) {
  mount_welcome();
  ASSERT_TRUE(inbound_listener());
  // Welcome parses the link and keeps it pending. `settle` lets the sign-in check and discovery
  // finish, after which the link matches `kShopId` and opens through `on_open_link`.
  route_link(h, settings, link::build(shop_link()));
  h.settle();
  ASSERT_EQ(opened.size(), 1u) << h.html();
  EXPECT_EQ(opened[0].first.customer_id, kShopId);
  EXPECT_EQ(opened[0].first.subscription_id, "s-1");
  EXPECT_EQ(opened[0].second, shop_link());
  EXPECT_EQ(notice(h), "");
  EXPECT_TRUE(h.windows.empty());  // this Welcome took it
}

TEST_F(OpenRequestTest, HostileLinksAreRefusedOnWelcomeAndChangeNothing) {
  link::Link huge = shop_link();
  const std::string hundred_kb(100 * 1024, 'a');
  // Each entry departs from a good link in one way: empty, wrong scheme, no workspace, version 9,
  // a repeated value, an extra parameter, control characters in the name, a 100 KiB value, or no
  // time window.
  const std::vector<std::string> hostile = {
      "",
      "https://evil.example/?ws=" + std::string(kShopId),
      "qor-analytics:trace?v=1",
      "qor-analytics:trace?v=9&ws=" + std::string(kShopId),
      link::build(shop_link()) + "&value=again",
      link::build(shop_link()) + "&shell=%24%28rm%20-rf%29",
      std::string("qor-analytics:trace?v=1&ws=") + kShopId + "&wsname=%0A%1B&key=K&table=T&field=f&value=v"
          "&start=2026-12-01T00:00:00.000Z&end=2026-12-02T00:00:00.000Z",
      std::string("qor-analytics:trace?v=1&ws=") + kShopId + "&key=K&table=T&field=f&value=" + hundred_kb +
          "&start=2026-12-01T00:00:00.000Z&end=2026-12-02T00:00:00.000Z",
      std::string("qor-analytics:trace?v=1&ws=") + kShopId + "&key=K&table=T&field=f&value=v",  // no window
  };
  mount_welcome();
  // Every link goes to the same Welcome, and each refusal replaces the notice, so the check runs
  // after every link.
  for (const std::string& text : hostile) {
    route_link(h, settings, text);
  h.settle();
    EXPECT_TRUE(notice(h).starts_with(std::string(link::kRefusedPrefix))) << text.substr(0, 200) << "\n" << notice(h);
  }
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(h.windows.empty());
  EXPECT_TRUE(h.exists("select"));  // the workspace list stays as it was
}

TEST_F(OpenRequestTest, ALinkToAWorkspaceTheUserCannotSeeSaysSoAndOffersTheList) {
  mount_welcome();
  // The link parses, but discovery lists only `kShopId`. Once discovery has ended,
  // `resolve_pending` shows `unknown_workspace_notice` and drops the pending link.
  route_link(h, settings, link::build(shop_link(kOtherId)));
  h.settle();
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(notice(h), unknown_workspace_notice(shop_link(kOtherId)));
  EXPECT_NE(notice(h).find(kOtherId), std::string::npos);
  EXPECT_TRUE(h.exists("select"));
  // A good link afterwards opens as usual.
  route_link(h, settings, link::build(shop_link()));
  h.settle();
  // One open shows the refused link was cleared rather than left pending.
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(OpenRequestTest, WithoutAWelcomeALinkOpensAWelcomeWindowOfItsOwn) {
  // No Welcome is mounted, so `deliver` finds no listener and opens an App window carrying the
  // link.
  ASSERT_FALSE(inbound_listener());
  route_link(h, settings, "qor-analytics:nothing");
  h.settle();
  ASSERT_EQ(h.windows.size(), 1u);
  Harness window(std::move(h.windows[0].root));
  EXPECT_TRUE(notice(window).starts_with(std::string(link::kRefusedPrefix))) << window.html();
  window.unmount();
  // Unmounting that window's Welcome removed its listener, which leaves the list empty again.
  EXPECT_FALSE(inbound_listener());
}

TEST_F(OpenRequestTest, ATraceFileOpensReadOnlyAndABadOneSaysWhy) {
  // No Welcome is needed for a good file: `route_trace_file` calls `open_trace_window` directly.
  route_trace_file(h, settings, write("good.qortrace.json", sample_bundle()));
  h.settle();
  ASSERT_EQ(h.windows.size(), 1u);
  EXPECT_EQ(h.windows[0].config.title, workspace_title("shop") + " (trace file)");

  std::string deep(100'000, '[');
  deep += std::string(100'000, ']');
  std::string newer = sample_bundle();
  // The 12 characters replaced are the quoted key, colon, space and 1, which turns the version
  // into 2.
  newer.replace(newer.find("\"version\": 1"), 12, "\"version\": 2");
  const std::string whole = sample_bundle();
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"cut.qortrace.json", whole.substr(0, whole.size() / 2)},
      {"newer.qortrace.json", newer},
      {"deep.qortrace.json", deep},
      {"other.qortrace.json", R"({"format":"something else","version":1})"},
  };
  // From here on, each refusal reaches this Welcome as a notice rather than opening a window.
  mount_welcome();
  for (const auto& [name, text] : bad) {
    route_trace_file(h, settings, write(name, text));
  h.settle();
    EXPECT_TRUE(notice(h).starts_with(std::string(kTraceFileRefusedPrefix))) << name << ": " << notice(h);
  }
  // A path that does not exist fails at `file_size`, before any read.
  route_trace_file(h, settings, dir.path() / "missing.qortrace.json");
  h.settle();
  EXPECT_TRUE(notice(h).starts_with(std::string(kTraceFileRefusedPrefix)));
  EXPECT_EQ(h.windows.size(), 1u);  // only the good file opened a window
}

TEST_F(OpenRequestTest, OpenTraceOnWelcomeReadsTheChosenFile) {
  mount_welcome();
  // With no `file_answer` set, the chooser yields nothing. A request is recorded and no bundle
  // arrives.
  h.click_text("Open trace…");  // cancelled
  ASSERT_EQ(h.file_requests.size(), 1u);
  EXPECT_EQ(h.file_requests[0].action, ui::FileRequest::Action::Open);
  EXPECT_TRUE(bundles.empty());

  h.file_answer = write("t.qortrace.json", sample_bundle());
  h.click_text("Open trace…");
  ASSERT_EQ(bundles.size(), 1u);
  EXPECT_EQ(bundles[0]->spec.value, "SO-1");

  h.file_answer = write("t.txt", "not json");
  h.click_text("Open trace…");
  // A file that is not JSON sets the refusal notice and adds no bundle.
  EXPECT_TRUE(notice(h).starts_with(std::string(kTraceFileRefusedPrefix))) << notice(h);
  EXPECT_EQ(bundles.size(), 1u);
}

TEST_F(OpenRequestTest, TheOfflineHomeShowsLanesReLanesOpensDocumentsAndQueriesNothing) {
  route_trace_file(h, settings, write("good.qortrace.json", sample_bundle()));
  h.settle();
  ASSERT_EQ(h.windows.size(), 1u);
  Harness w(std::move(h.windows[0].root));
  EXPECT_TRUE(w.find_text(kOfflineNote));
  EXPECT_FALSE(w.exists(".topbar-tab"));  // the Trace tab alone
  EXPECT_FALSE(w.exists(".range-picker"));
  EXPECT_EQ(w.find_all(".block").size(), 2u);
  EXPECT_EQ(w.find_all(".block.errored").size(), 1u);  // the file's rule: resultcode = 500
  EXPECT_TRUE(w.exists(".doc-panel")) << w.html();     // the file's selected card
  EXPECT_FALSE(w.find_text("Copy link"));
  EXPECT_FALSE(w.find_text("Open in Log Analytics"));

  // Re-laning by a field of the rows: a lane per name.
  w.select("select", "name");
  std::vector<std::string> lanes;
  // Collects every lane label. With lanes by name, one of them is the request name "POST
  // /checkout".
  for (const auto& n : w.find_all(".lane-name")) lanes.push_back(n.text_content());
  EXPECT_NE(std::find(lanes.begin(), lanes.end(), "POST /checkout"), lanes.end()) << w.html();
  w.click_text("Copy query");
  ASSERT_EQ(w.copied.size(), 1u);
  EXPECT_NE(w.copied[0].find("SO-1"), std::string::npos);
  // Exported again from the window: the same bundle comes back.
  w.file_answer = dir.path() / "again.qortrace.json";
  w.click_text("Export…");
  // Reads the export back with the same reader the route uses, then compares its rows with the
  // sample's rows.
  auto again = read_trace_file(*w.file_answer);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->rows, exporting::read_bundle(sample_bundle())->rows);
  // Redacting a field of the rows, remembered for the file's workspace.
  w.click("button.share-redact-toggle");
  for (const auto& n : w.find_all_below(".share-redact-list", "input")) {
    // Sends a change with value "true" only to the checkbox labelled "Redact name".
    if (*n.attr("aria-label") == "Redact name") w.dispatch(n, ui::Event{.type = "change", .value = "true", .key = {}});
  }
  // The choice is stored in history under the bundle's workspace id, which is `kShopId`.
  EXPECT_EQ(history::read().redacted_fields.at(kShopId), std::vector<std::string>{"name"});
  w.file_answer = dir.path() / "redacted.csv";
  w.click_text("Export…");
  const std::string csv = *support::read_file(*w.file_answer);
  // The redacted CSV lacks the name value and carries the `kRedacted` marker instead.
  EXPECT_EQ(csv.find("POST /checkout"), std::string::npos);
  EXPECT_NE(csv.find(std::string(exporting::kRedacted)), std::string::npos);
  EXPECT_EQ(az.count(kToken), 0u);  // no sign-in either
  w.unmount();
}

}  // namespace
}  // namespace qor::screens
