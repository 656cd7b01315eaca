/*
 * Tests the workspace role grant and the Key Vault reference check against FakeAz, which answers
 * scripted argument lists and records each call it receives. Each fixture points
 * settings.az_program at the fake and sets a timeout. Each test then registers answers with on or
 * on_prefix, runs the function, and compares both its result and the exact sequence of recorded
 * argument lists. parse_config_references is tested directly on literal JSON answers, with no CLI
 * involved.
 */
#include "services/az/access.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/fake_az.hpp"

namespace qor::az {
namespace {

using namespace std::chrono_literals;
using support::Json;
using testing::FakeAz;

// The exact argument list that grant_self_log_analytics_reader sends first; tests match it whole.
const FakeAz::Argv kSignedInUser = {"ad", "signed-in-user", "show", "--query", "id", "--output", "tsv"};

// Builds the role assignment argument list, so tests can check that the scope and object id reach
// the CLI unchanged.
FakeAz::Argv role_create(const std::string& subscription, const std::string& object_id,
                         const std::string& scope) {
  return {"role", "assignment", "create", "--subscription", subscription, "--role",
          "Log Analytics Reader", "--assignee-object-id", object_id, "--assignee-principal-type",
          "User", "--scope", scope};
}

class GrantReader : public ::testing::Test {
 protected:
  GrantReader() {
    settings.az_program = az.program();
    settings.token_timeout = 5s;
  }
  FakeAz az;
  Settings settings;
  // The fields in this order give the name, resource group and subscription, as the expected scope
  // below shows; the third field does not appear in the scope.
  Workspace workspace{"wl-prod", "rg-logs", "c-1", "s-1"};
  std::string scope =
      "/subscriptions/s-1/resourceGroups/rg-logs/providers/Microsoft.OperationalInsights/workspaces/wl-prod";
};

TEST_F(GrantReader, AssignsTheRoleOnExactlyTheWorkspace) {
  // Leading spaces and the newline are trimmed, so the role call must carry "0000-user-oid".
  az.on(kSignedInUser).out("  0000-user-oid\n");
  az.on(role_create("s-1", "0000-user-oid", scope)).out("{\"id\":\"whatever\"}");
  EXPECT_TRUE(grant_self_log_analytics_reader(settings, workspace).has_value());
  // Exactly two calls are made, in this order: the user lookup, then the assignment.
  EXPECT_EQ(az.calls(), (std::vector<FakeAz::Argv>{kSignedInUser,
                                                   role_create("s-1", "0000-user-oid", scope)}));
}

TEST_F(GrantReader, CliFailuresBecomeTheTrimmedErrorOutput) {
  // The expected error is the stderr text with its leading and trailing newlines removed, while
  // the inner newline stays.
  az.on(kSignedInUser).once().exit(1).err("\nERROR: AADSTS700082: expired\nline two\n");
  EXPECT_EQ(grant_self_log_analytics_reader(settings, workspace),
            std::unexpected(std::string("ERROR: AADSTS700082: expired\nline two")));
  // A failed user lookup stops the grant before any role call.
  EXPECT_EQ(az.count({"role"}), 0u);

  az.on(kSignedInUser).out("oid\n");
  az.on_prefix({"role", "assignment", "create"}).once().exit(1).err(
      "ERROR: (AuthorizationFailed) The client does not have authorization.  \n");
  EXPECT_EQ(grant_self_log_analytics_reader(settings, workspace),
            std::unexpected(std::string(
                "ERROR: (AuthorizationFailed) The client does not have authorization.")));

  // When there is no stderr, the error falls back to the command name and its exit status.
  az.on_prefix({"role", "assignment", "create"}).exit(3);
  EXPECT_EQ(grant_self_log_analytics_reader(settings, workspace),
            std::unexpected(std::string("az role assignment create failed with exit status 3")));
}

// An empty subscription passes the local checks, so the scope gets an empty segment and the CLI's
// own error is returned.
TEST_F(GrantReader, EmptySubscriptionIdIsPassedOn) {
  workspace.subscription_id = "";
  az.on(kSignedInUser).out("oid");
  az.on(role_create("", "oid",
                    "/subscriptions//resourceGroups/rg-logs/providers/"
                    "Microsoft.OperationalInsights/workspaces/wl-prod"))
      .exit(1)
      .err("ERROR: Invalid scope\n");
  EXPECT_EQ(grant_self_log_analytics_reader(settings, workspace),
            std::unexpected(std::string("ERROR: Invalid scope")));
}

TEST_F(GrantReader, StartFailures) {
  Settings missing = settings;
  // A program that cannot be started makes run_az fail, which gives the start-failure prefix
  // rather than an exit status message.
  missing.az_program = "qor-test-no-such-az-program";
  auto result = grant_self_log_analytics_reader(missing, workspace);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("az ad signed-in-user show failed: ")) << result.error();

  // The user lookup succeeds and the next start fails, so the error names the role command.
  az.on(kSignedInUser).out("oid").unstartable_after();
  result = grant_self_log_analytics_reader(settings, workspace);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("az role assignment create failed: ")) << result.error();
}

TEST_F(GrantReader, RefusesValuesThatWouldChangeTheCommand) {
  struct Case {
    const char* name;
    Workspace workspace;
    const char* error_start;
  };
  // Each case puts one bad value in a single field: a leading "@" or an "=@" that the CLI would
  // read as a file, or a slash, ".." or "?" that would alter the scope.
  const Case kCases[] = {
      {"subscription read from a file", {"wl", "rg", "c", "@/etc/passwd"}, "refused subscription id"},
      {"file after =@", {"wl", "rg=@/tmp/x", "c", "s"}, "refused resource group"},
      {"group climbing the scope", {"wl", "rg/providers/x", "c", "s"}, "refused resource group"},
      {"name with a slash", {"a/../../b", "rg", "c", "s"}, "refused workspace name"},
      {"dot-dot name", {"..", "rg", "c", "s"}, "refused workspace name"},
      {"query in a name", {"wl?x=1", "rg", "c", "s"}, "refused workspace name"},
  };
  az.on(kSignedInUser).out("oid");
  az.on_prefix({"role"});
  for (const auto& c : kCases) {
    auto result = grant_self_log_analytics_reader(settings, c.workspace);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.name << " -> " << result.error();
  }
  // Not even the user lookup runs, because the segment checks come first.
  EXPECT_EQ(az.count(), 0u) << "nothing is run for a refused workspace";

  az.clear_rules();
  // An object id read from CLI output gets the same file check, and no role call may follow it.
  az.on(kSignedInUser).out("@/home/user/.azure/msal_token_cache.json\n");
  auto result = grant_self_log_analytics_reader(settings, workspace);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("refused user object id")) << result.error();
  EXPECT_EQ(az.count({"role"}), 0u);
}

// ---- Key Vault references ----

const std::string kArm = "https://arm.example.test";
// This must match kConfigReferencesPath in access.cpp for the expected URLs to line up.
const std::string kSuffix = "/config/configreferences/appsettings?api-version=2022-03-01";

// The resource lookup for an app in subscription s-1, matched exactly.
FakeAz::Argv resource_list(const std::string& app) {
  return {"resource", "list", "--name", app, "--resource-type", "Microsoft.Web/sites",
          "--subscription", "s-1", "--query", "[].id", "--output", "json"};
}
FakeAz::Argv rest_get(const std::string& id) {
  return {"rest", "--method", "get", "--url", kArm + id + kSuffix, "--output", "json"};
}
// A site resource id that starts with "/", so the fetch URL is built from it.
std::string site_id(const std::string& app) {
  return "/subscriptions/s-1/resourceGroups/rg/providers/Microsoft.Web/sites/" + app;
}

class KeyVaultCheck : public ::testing::Test {
 protected:
  KeyVaultCheck() {
    settings.az_program = az.program();
    settings.token_timeout = 5s;
    settings.arm_base = kArm;
  }
  // Registers both calls an app needs: the lookup answers with a one-element id list, and the
  // fetch answers with the given JSON.
  void serve(const std::string& app, const std::string& references) {
    az.on(resource_list(app)).out("[\"" + site_id(app) + "\"]");
    az.on(rest_get(site_id(app))).out(references);
  }
  FakeAz az;
  Settings settings;
};

TEST_F(KeyVaultCheck, KeepsUnresolvedReferencesPerAppInTheGivenOrder) {
  // The map form wrapped in configReferences; three statuses differ from "resolved" only in case
  // and are dropped.
  serve("B", R"({"id":"x","properties":{"configReferences":{
      "Zeta":{"status":"AccessToKeyVaultDenied","details":"Key Vault reference was denied."},
      "Alpha":{"status":"Resolved"},
      "Beta":{"status":"resolved","details":"ok"},
      "Gamma":{"status":"RESOLVED"},
      "Delta":{"status":"SecretNotFound"}}}})");
  // The map form without the wrapper, used for the second app.
  serve("A", R"({"properties":{"Db":{"status":"VaultNotFound","details":"no vault"}}})");

  auto refs = unresolved_key_vault_refs(settings, "s-1", {"B", "A"});
  // App B comes first, as in the input, and its entries are sorted with Delta before Zeta; missing
  // details become empty.
  EXPECT_EQ(refs, (std::vector<KeyVaultRef>{
                      {"B", "Delta", "SecretNotFound", ""},
                      {"B", "Zeta", "AccessToKeyVaultDenied", "Key Vault reference was denied."},
                      {"A", "Db", "VaultNotFound", "no vault"}}));
  // Each app's lookup is followed directly by its fetch.
  EXPECT_EQ(az.calls(), (std::vector<FakeAz::Argv>{resource_list("B"), rest_get(site_id("B")),
                                                   resource_list("A"), rest_get(site_id("A"))}));
}

TEST_F(KeyVaultCheck, NamesOutsideTheAllowedShapeCauseNoCall) {
  // Exactly the maximum length, so this is the one name accepted.
  const std::string k90(90, 'a');
  serve(k90, R"({"properties":{"S":{"status":"Denied"}}})");
  // The names rejected here contain a space, a slash, 91 bytes, a leading dash, nothing, "@",
  // non-ASCII bytes, a semicolon and a newline.
  auto refs = unresolved_key_vault_refs(
      settings, "s-1",
      {"my app", "a/b", std::string(91, 'a'), "-x", "", "@app", "ünï", "app;rm", "app\n", k90});
  EXPECT_EQ(refs, (std::vector<KeyVaultRef>{{k90, "S", "Denied", ""}}));
  // The rejected names produce no calls at all.
  EXPECT_EQ(az.calls(), (std::vector<FakeAz::Argv>{resource_list(k90), rest_get(site_id(k90))}));
  EXPECT_TRUE(is_checkable_app_name("web-01.prod_x"));
}

TEST_F(KeyVaultCheck, AnAppThatFailsContributesNothing) {
  const char* kDenied = R"({"properties":{"S":{"status":"Denied"}}})";
  az.on(resource_list("lookup-fails")).exit(1).err("ERROR: nope");
  az.on(resource_list("not-found")).out("[]");
  // An id list holding a non-string makes the whole lookup count as failed.
  az.on(resource_list("odd-ids")).out(R"([42])");
  az.on(resource_list("not-json")).out("[");
  az.on(resource_list("rest-fails")).out("[\"" + site_id("rest-fails") + "\"]");
  // Output from a fetch that exits with status 1 is ignored, even though it is valid JSON.
  az.on(rest_get(site_id("rest-fails"))).exit(1).out(kDenied);
  az.on(resource_list("rest-garbage")).out("[\"" + site_id("rest-garbage") + "\"]");
  az.on(rest_get(site_id("rest-garbage"))).out("<html>");
  // An id that does not start with "/" would change the host of the URL, so it is never fetched.
  az.on(resource_list("foreign-host")).out(R"(["evil.example.test/x"])");
  // This id starts with "/" but carries "=@", so the built URL fails the file check and no fetch
  // runs.
  az.on(resource_list("file-in-id")).out(R"(["/subscriptions/s-1/x=@/etc/passwd"])");
  serve("good", kDenied);

  auto refs = unresolved_key_vault_refs(
      settings, "s-1",
      {"lookup-fails", "not-found", "odd-ids", "not-json", "rest-fails", "rest-garbage",
       "foreign-host", "file-in-id", "good"});
  EXPECT_EQ(refs, (std::vector<KeyVaultRef>{{"good", "S", "Denied", ""}}));
  // Fetches run only for rest-fails, rest-garbage and good, which makes three.
  EXPECT_EQ(az.count({"rest"}), 3u) << "only ids that are paths of the management host are fetched";
}

TEST_F(KeyVaultCheck, SubscriptionTheCliWouldReadAsAFileYieldsNothing) {
  // A catch-all rule, so that any call would be recorded and counted.
  az.on_prefix({});
  EXPECT_TRUE(unresolved_key_vault_refs(settings, "@/etc/passwd", {"app"}).empty());
  EXPECT_EQ(az.count(), 0u);
}

TEST(ParseConfigReferences, Shapes) {
  struct Case {
    const char* name;
    const char* answer;
    std::vector<KeyVaultRef> expected;
  };
  // The expected result for the first four shapes: byte order puts "A" before "b", whatever order
  // the answer lists them in.
  const std::vector<KeyVaultRef> kTwo = {{"app", "A", "Resolved", ""}, {"app", "b", "Denied", "why"}};
  // In "no properties", value is an object rather than an array, so the map branch runs and finds
  // nothing. In "configReferences not an object", the null wrapper wins over the sibling entry A.
  const Case kCases[] = {
      {"wrapped", R"({"properties":{"configReferences":{"b":{"status":"Denied","details":"why"},"A":{"status":"Resolved"}}}})", kTwo},
      {"direct", R"({"properties":{"b":{"status":"Denied","details":"why"},"A":{"status":"Resolved"}}})", kTwo},
      {"collection", R"({"value":[{"name":"b","properties":{"status":"Denied","details":"why"}},{"name":"A","properties":{"status":"Resolved","reference":"kv-ref"}}],"nextLink":null})", kTwo},
      {"collection names with their parents",
       R"({"value":[{"name":"site/appsettings/b","properties":{"status":"Denied","details":"why"}},{"name":"A","properties":{"status":"Resolved"}}]})", kTwo},
      {"collection items without a name or string status are skipped",
       R"({"value":[{"properties":{"status":"Denied"}},{"name":"A"},{"name":"B","properties":{"status":1}},7,{"name":"C","properties":{"status":"Denied"}}]})",
       {{"app", "C", "Denied", ""}}},
      {"no properties", R"({"value":{"A":{"status":"Denied"}}})", {}},
      {"properties not an object", R"({"properties":[{"status":"Denied"}]})", {}},
      {"configReferences not an object", R"({"properties":{"configReferences":null,"A":{"status":"x"}}})", {}},
      {"answer not an object", R"([1,2])", {}},
      {"entries without a string status are skipped",
       R"({"properties":{"A":"text","B":{"status":3},"C":{"details":"d"},"D":{"status":"Denied","details":7}}})",
       {{"app", "D", "Denied", ""}}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(parse_config_references("app", Json::parse(c.answer)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace qor::az
