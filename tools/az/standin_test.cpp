/*
 * Tests `run` by writing a scenario file into a temporary directory for each case and calling it
 * with a fixed clock, so sign-in answers and token expiry come out the same on every run. The
 * fixture's `scenario` copies the demo scenario, overrides its sign-in state and deletes any saved
 * sign-in state, so each case starts from the file and not from an earlier login or logout. `az`
 * runs a command line against that file, and `json_of` checks the exit code before parsing. The
 * last test launches the built program, which finds its scenario through QOR_AZ_SCENARIO.
 */
#include "az/standin.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "az/jmespath.hpp"
#include "support/process.hpp"
#include "testing/temp_dir.hpp"

namespace qor::azstandin {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Every in-process call uses this clock, so the token test can expect expires_on to be exactly
// kNow + 3600.
constexpr std::int64_t kNow = 1'796'126'400;  // 2026-12-01T12:00:00Z
// The assertions compare output against these ids, so they must match what the demo scenario file
// holds. Changing that file means changing these too.
constexpr const char* kProd = "8f3e2b71-4c5d-4e6f-9a0b-1c2d3e4f5a6b";
constexpr const char* kSandbox = "0c4d8e12-7a3b-4f9c-b1d2-e5f6a7b8c9d0";
constexpr const char* kDemoWorkspace = "6b1f3c52-94d4-4e0a-8d7e-2f5a9c31e7b0";

class Standin : public ::testing::Test {
 protected:
  // The demo scenario, with its sign-in state and extra members replaced.
  void scenario(const std::string& signed_in, const Json& extra = Json::object()) {
    // Reads the demo scenario checked into the source tree, so every test depends on its content:
    // two subscriptions, the shop's workspaces and the inventory-func app.
    std::ifstream in(std::string(QOR_SOURCE_DIR) + "/tools/az/demo_scenario.json");
    Json s = Json::parse(in);
    s["signed_in"] = signed_in;
    // Zero delay keeps `az login` from waiting during the tests.
    s["login_delay_ms"] = 0;
    // Each extra member replaces a top-level key whole. For example, role_assignment_error is
    // added without touching the subscriptions.
    for (const auto& [k, v] : extra.items()) s[k] = v;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // `run` reads it.
    std::ofstream(path_) << s.dump(2);
    // A state file left by an earlier login or logout would otherwise take precedence over the
    // signed_in value just written.
    std::filesystem::remove(state_path(path_));
  }

  // Every call gets the same `now`, so answers that depend on time are fixed.
  Outcome az(std::vector<std::string> args) { return run(args, path_, kNow); }

  Json json_of(const Outcome& o) {
    // EXPECT rather than ASSERT: the failure reports the error output, and the parse still runs on
    // whatever was printed.
    EXPECT_EQ(o.exit_code, 0) << o.err;
    return Json::parse(o.out);
  }

  ::qor::testing::TempDir dir_;
  // dir_ is declared before path_, so the temporary directory exists when this initializer runs.
  std::filesystem::path path_ = dir_ / "scenario.json";
};

TEST_F(Standin, SignInStatesAnswerTheSignInCheck) {
  // show_exit and token_exit differ only for "expired": `account show` still succeeds, while
  // getting a token fails with the refresh-token error.
  struct Case {
    const char* state;
    int show_exit;
    int token_exit;
    const char* token_error;
  };
  const Case kCases[] = {
      {"yes", 0, 0, ""},
      {"no", 1, 1, "Please run 'az login' to setup account."},
      {"expired", 0, 1, "ERROR: AADSTS700082: The refresh token has expired"},
  };
  for (const Case& c : kCases) {
    scenario(c.state);
    const Outcome show = az({"account", "show", "--output", "json"});
    EXPECT_EQ(show.exit_code, c.show_exit) << c.state;
    // Only a successful show prints an account to parse.
    if (show.exit_code == 0) {
      const Json account = Json::parse(show.out);
      EXPECT_EQ(account["id"], kProd);
      EXPECT_EQ(account["name"], "Shop Production");
      EXPECT_EQ(account["user"]["name"], "demo@shop.example");
    }
    // With --output none nothing goes to stdout, even on success.
    const Outcome token = az({"account", "get-access-token", "--output", "none"});
    EXPECT_EQ(token.exit_code, c.token_exit) << c.state;
    EXPECT_EQ(token.out, "") << c.state;
    // For "yes" the expected text is empty, and HasSubstr("") always matches, so that case checks
    // only the exit code.
    EXPECT_THAT(token.err, HasSubstr(c.token_error)) << c.state;
  }
}

TEST_F(Standin, LoginSignsInUntilLogout) {
  scenario("no");
  // While signed out, listing accounts prints an empty array instead of failing.
  EXPECT_EQ(az({"account", "list", "--output", "json"}).out, "[]\n");
  const Outcome login = az({"login"});
  ASSERT_EQ(login.exit_code, 0) << login.err;
  EXPECT_EQ(Json::parse(login.out).size(), 2u);  // the CLI prints the subscriptions it found
  EXPECT_EQ(az({"account", "show", "--output", "json"}).exit_code, 0);
  EXPECT_EQ(az({"account", "get-access-token", "--output", "none"}).exit_code, 0);
  ASSERT_EQ(az({"logout"}).exit_code, 0);
  // The logout is stored in the state file, so a later call sees the user signed out.
  EXPECT_EQ(az({"account", "show", "--output", "json"}).exit_code, 1);

  // An expired session is mended by signing in again.
  scenario("expired");
  // `scenario` has just deleted the state file, so the login starts from the "expired" setting.
  ASSERT_EQ(az({"login"}).exit_code, 0);
  EXPECT_EQ(az({"account", "get-access-token", "--output", "none"}).exit_code, 0);
}

TEST_F(Standin, TokenHasTheCliShapeWithAFutureExpiry) {
  scenario("yes");
  const Json token = json_of(az({"account", "get-access-token", "--scope", "http://127.0.0.1:47321/.default",
                                 "--output", "json"}));
  EXPECT_FALSE(token["accessToken"].get<std::string>().empty());
  // This is the fixed clock plus 3600 seconds. The readable expiresOn is checked only for its
  // shape, so the test does not depend on how that string renders the time.
  EXPECT_EQ(token["expires_on"], kNow + 3600);
  EXPECT_THAT(token["expiresOn"].get<std::string>(), MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\\.[0-9]{6}"));
  EXPECT_EQ(token["tokenType"], "Bearer");
}

TEST_F(Standin, ListsSubscriptionsAndTheirWorkspaces) {
  scenario("yes");
  // The --query projection keeps only id and name. Subscriptions come back in the order the
  // scenario lists them.
  EXPECT_EQ(json_of(az({"account", "list", "--query", "[].{id:id,name:name}", "--output", "json"})),
            Json::parse(std::string(R"([{"id":")") + kProd + R"(","name":"Shop Production"},{"id":")" + kSandbox +
                        R"(","name":"Shop Sandbox"}])"));

  const std::vector<std::string> list = {"monitor", "log-analytics", "workspace", "list", "--subscription"};
  // Builds the listing command for one subscription, with the same projection each time.
  auto workspaces = [&](const std::string& sub) {
    auto args = list;
    args.insert(args.end(), {sub, "--query", "[].{name:name,resourceGroup:resourceGroup,customerId:customerId}",
                             "--output", "json"});
    return az(args);
  };
  // The shop's workspace and, in a resource group of its own, the payment team's.
  EXPECT_EQ(json_of(workspaces(kProd)),
            Json::parse(std::string(R"([{"name":"shop-logs","resourceGroup":"rg-shop-prod","customerId":")") +
                        kDemoWorkspace +
                        R"("},{"name":"payments-prod","resourceGroup":"rg-payments-prod",)"
                        R"("customerId":"3d9a7c1e-5b2f-4a8d-9c6e-0f1b2a3c4d5e"}])"));
  // The sandbox subscription carries an error, so its listing exits 1 and prints that message.
  const Outcome failing = workspaces(kSandbox);
  EXPECT_EQ(failing.exit_code, 1);
  EXPECT_THAT(failing.err, HasSubstr("(AuthorizationFailed)"));
  // A subscription the scenario does not hold also fails, rather than listing nothing.
  EXPECT_EQ(workspaces("no-such-subscription").exit_code, 1);

  scenario("expired");
  // While expired, the listing fails with the refresh-token error before any workspaces are read.
  EXPECT_THAT(workspaces(kProd).err, HasSubstr("AADSTS700082"));
}

TEST_F(Standin, GrantsTheReaderRoleOnAKnownWorkspace) {
  scenario("yes");
  const Outcome user = az({"ad", "signed-in-user", "show", "--query", "id", "--output", "tsv"});
  ASSERT_EQ(user.exit_code, 0);
  // TSV output prints the bare value followed by a newline.
  EXPECT_EQ(user.out, "2f6e4a1c-9b3d-4e75-8a20-c41d7b95e3f8\n");

  // Only the subscription and the scope vary between calls; the role and the assignee are always
  // the same.
  auto grant = [&](const std::string& sub, const std::string& scope) {
    return az({"role", "assignment", "create", "--subscription", sub, "--role", "Log Analytics Reader",
               "--assignee-object-id", "2f6e4a1c-9b3d-4e75-8a20-c41d7b95e3f8", "--assignee-principal-type", "User",
               "--scope", scope});
  };
  const std::string scope = std::string("/subscriptions/") + kProd +
                            "/resourceGroups/rg-shop-prod/providers/Microsoft.OperationalInsights/workspaces/shop-logs";
  // The assignment echoes its scope, and its role definition id must contain this fixed id.
  const Json assignment = json_of(grant(kProd, scope));
  EXPECT_EQ(assignment["scope"], scope);
  EXPECT_THAT(assignment["roleDefinitionId"].get<std::string>(), HasSubstr("73c42c96-874c-492b-b04d-ab87d138a893"));
  // An empty subscription, both in the flag and inside the scope, is refused with exit 1.
  EXPECT_EQ(grant("", "/subscriptions//resourceGroups/rg-shop-prod/providers/Microsoft.OperationalInsights/workspaces/shop-logs")
                .exit_code,
            1);

  // With role_assignment_error set, the same grant that succeeded above fails with that text.
  scenario("yes", {{"role_assignment_error", "ERROR: (AuthorizationFailed) not allowed to write role assignments"}});
  const Outcome refused = grant(kProd, scope);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err, HasSubstr("not allowed to write role assignments"));
}

TEST_F(Standin, AnswersTheKeyVaultReferenceCheck) {
  scenario("yes");
  auto ids = [&](const std::string& name) {
    return az({"resource", "list", "--name", name, "--resource-type", "Microsoft.Web/sites", "--subscription", kProd,
               "--query", "[].id", "--output", "json"});
  };
  // Looking the app up by name gives its full resource id, which the next request builds its URL
  // from.
  const Json found = json_of(ids("inventory-func"));
  ASSERT_EQ(found.size(), 1u);
  const std::string id = found[0];
  EXPECT_EQ(id, std::string("/subscriptions/") + kProd + "/resourceGroups/rg-shop-prod/providers/Microsoft.Web/sites/inventory-func");
  // An unknown name gives an empty array with exit 0, not an error.
  EXPECT_EQ(json_of(ids("nobody")), Json::array());

  const Json refs = json_of(az({"rest", "--method", "get", "--url",
                                "https://management.azure.com" + id +
                                    "/config/configreferences/appsettings?api-version=2022-03-01",
                                "--output", "json"}));
  // The reference list follows the scenario's app; the first entry keeps its status and details.
  ASSERT_EQ(refs["value"].size(), 2u);
  EXPECT_EQ(refs["value"][0]["name"], "SqlConnection");
  EXPECT_EQ(refs["value"][0]["properties"]["status"], "AccessToKeyVaultDenied");
  EXPECT_THAT(refs["value"][0]["properties"]["details"].get<std::string>(), HasSubstr("denied access"));

  // A site the scenario does not hold answers ResourceNotFound with exit 1.
  const Outcome missing = az({"rest", "--method", "get", "--url",
                              "https://management.azure.com/subscriptions/x/resourceGroups/y/providers/Microsoft.Web/sites/"
                              "z/config/configreferences/appsettings?api-version=2022-03-01"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err, HasSubstr("ResourceNotFound"));
}

TEST_F(Standin, RefusesWhatTheCliWouldRefuse) {
  scenario("yes");
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* err;
  };
  // Argument errors exit with 2 and the CLI's wording. The last case is valid, and its empty
  // expected error always matches.
  const Case kCases[] = {
      {{"frobnicate"}, 2, "'frobnicate' is misspelled or not recognized"},
      {{"account", "show", "--output"}, 2, "expected one argument"},
      {{"account", "show", "--output", "yaml"}, 2, "invalid choice"},
      {{"account", "list", "--query", "[].{id:}"}, 2, "--query"},
      {{"ad", "signed-in-user", "show"}, 0, ""},
  };
  for (const Case& c : kCases) {
    const Outcome o = az(c.args);
    EXPECT_EQ(o.exit_code, c.exit) << c.args[0];
    EXPECT_THAT(o.err, HasSubstr(c.err)) << c.args[0];
  }
  scenario("no");
  // The same valid command fails with 1 once the user is signed out.
  EXPECT_EQ(az({"ad", "signed-in-user", "show", "--query", "id", "--output", "tsv"}).exit_code, 1);
}

TEST(Jmespath, TheQueriesTheProgramUses) {
  const Json doc = Json::parse(R"([{"id": "a", "name": "A", "tags": ["x", "y"], "sub": {"k": 1}},
                                   {"id": "b", "name": null, "tags": ["z"]}])");
  struct Case {
    const char* expr;
    const char* expected;
  };
  const Case kCases[] = {
      {"[].id", R"(["a","b"])"},
      {"[].{id:id,name:name}", R"([{"id":"a","name":"A"},{"id":"b","name":null}])"},
      {"[].name", R"(["A"])"},  // a projection drops nulls
      {"[0].id", R"("a")"},
      {"[-1].id", R"("b")"},
      {"[].tags[]", R"(["x","y","z"])"},
      {"[].sub.k", "[1]"},
      {"[0].{k: sub.k, first: tags[0]}", R"({"k":1,"first":"x"})"},
      {"@", R"([{"id":"a","name":"A","tags":["x","y"],"sub":{"k":1}},{"id":"b","name":null,"tags":["z"]}])"},
      {"id", "null"},
  };
  for (const Case& c : kCases) {
    auto r = jmespath(c.expr, doc);
    // ASSERT stops the loop at the first expression that fails to evaluate, since the comparison
    // would be meaningless.
    ASSERT_TRUE(r) << c.expr << ": " << r.error();
    EXPECT_EQ(*r, Json::parse(c.expected)) << c.expr;
  }
  // Each of these malformed or unsupported expressions must return an error instead of a value.
  for (const char* bad : {"[].{id:}", "[", "a..b", "{}", "[x]"}) EXPECT_FALSE(jmespath(bad, doc)) << bad;
}

TEST(StandinProgram, RunsAsTheAppRunsIt) {
  ::qor::testing::TempDir dir;
  const std::filesystem::path path = dir / "scenario.json";
  // The demo file is copied unchanged, so the program starts from its own signed_in value, which
  // must let `account show` succeed.
  std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/tools/az/demo_scenario.json", path);
  auto r = support::run({QOR_AZ_STANDIN, "account", "show", "--output", "json"},
                        {.time_limit = std::chrono::seconds(30), .env = {{"QOR_AZ_SCENARIO", path.string()}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0) << r->err;
  EXPECT_EQ(Json::parse(r->out)["id"], kProd);

  r = support::run({QOR_AZ_STANDIN, "account", "show"},
                   {.time_limit = std::chrono::seconds(30), .env = {{"QOR_AZ_SCENARIO", ""}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 2);
  EXPECT_THAT(r->err, HasSubstr("QOR_AZ_SCENARIO"));
}

}  // namespace
}  // namespace qor::azstandin
