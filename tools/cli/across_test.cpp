// `qor` with --workspace given more than once: the shop and its payment team's workspace, both
// with a table called AppRequests, analysed, followed and read together.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/link/link.hpp"

#include "cli/args.hpp"
#include "cli/cli_testing.hpp"

namespace qor::cli::testing {
namespace {

using support::Json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

// Must equal the payments workspace's "id" below and the customerId that the workspace listing
// returns, or its tables will not get the payments-prod name.
constexpr const char* kPaymentsId = "3d9a7c1e-5b2f-4a8d-9c6e-0f1b2a3c4d5e";

// The payment API saw the failed checkout (kOp1) under the same operation id, and its stock
// client times out as the shop's does.
sim::Workspace payments_workspace() {
  // The four timeout rows (ItemCount 1 each) are the payments side of the issues test, which
  // expects 8 across both workspaces.
  auto ws = sim::workspace_from_json(sim::Dyn::parse(R"({
    "id": "3d9a7c1e-5b2f-4a8d-9c6e-0f1b2a3c4d5e", "name": "payments",
    "tables": [
      {"name": "AppRequests",
       "columns": [{"name": "TimeGenerated", "type": "datetime"}, {"name": "OperationId", "type": "string"},
                   {"name": "Name", "type": "string"}, {"name": "ResultCode", "type": "string"}],
       "rows": [
         ["2026-12-01T11:50:00.7Z", "4bf92f3577b34da6a3ce929d0e0e4736", "POST /v1/payments", "402"],
         ["2026-12-01T11:40:00.4Z", "00f067aa0ba902b74bf92f3577b34da6", "GET /v1/methods", "200"]
       ]},
      {"name": "AppExceptions",
       "columns": [{"name": "TimeGenerated", "type": "datetime"}, {"name": "OperationId", "type": "string"},
                   {"name": "ExceptionType", "type": "string"}, {"name": "OuterMessage", "type": "string"},
                   {"name": "ItemCount", "type": "int"}, {"name": "AppRoleName", "type": "string"},
                   {"name": "OperationName", "type": "string"}],
       "rows": [
         ["2026-12-01T11:52:00Z", "a3ce929d0e0e47364bf92f3577b34da6", "System.TimeoutException", "stock sync timed out", 1, "payments-api", "SyncStock"],
         ["2026-12-01T11:53:00Z", "a3ce929d0e0e47364bf92f3577b34da6", "System.TimeoutException", "stock sync timed out", 1, "payments-api", "SyncStock"],
         ["2026-12-01T11:54:00Z", "a3ce929d0e0e47364bf92f3577b34da6", "System.TimeoutException", "stock sync timed out", 1, "payments-api", "SyncStock"],
         ["2026-12-01T11:55:00Z", "a3ce929d0e0e47364bf92f3577b34da6", "System.TimeoutException", "stock sync timed out", 1, "payments-api", "SyncStock"]
       ]}
    ]})"));
  // ASSERT cannot be used in a function that returns a value, so a parse failure is recorded and
  // an empty workspace keeps the fixture running.
  if (!ws) ADD_FAILURE() << ws.error();
  return ws.value_or(sim::Workspace{});
}

class CliAcross : public CliLive {
 protected:
  void SetUp() override {
    // The base SetUp runs first. The server is then built with both workspaces and a fixed clock,
    // and env_ is pointed at it.
    CliLive::SetUp();
    sim::ServerOptions options;
    options.now_ms = [] { return kNowMs; };
    server_ = std::make_unique<sim::Server>(std::vector<sim::Workspace>{shop_workspace(), payments_workspace()}, options);
    auto started = server_->start(0);
    ASSERT_TRUE(started.has_value()) << started.error();
    env_.settings.query_api_base = server_->query_api_base();
    // The names come from the account's workspace list.
    az_.on({"account", "list", "--query", "[].{id:id,name:name}", "--output", "json"})
        .out(R"([{"id":"s1","name":"Shop Production"}])");
    az_.on_prefix({"monitor", "log-analytics", "workspace", "list"})
        .out(std::string(R"([{"name":"shop-logs","resourceGroup":"rg-shop","customerId":")") + kWorkspaceId +
             R"("},{"name":"payments-prod","resourceGroup":"rg-payments","customerId":")" + kPaymentsId + R"("}])");
  }

  Outcome both(std::vector<std::string> args) {
    // The shop is given first, so parse_args makes it `workspace` and lists payments second.
    args.insert(args.end(), {"--workspace", kWorkspaceId, "--workspace", kPaymentsId});
    return run_qor(args, env_);
  }
};

std::vector<std::string> strings(const Json& array) {
  std::vector<std::string> out;
  // Fails if any element is not a string.
  for (const Json& s : array) out.push_back(s.get<std::string>());
  return out;
}

TEST(ArgsAcross, WorkspaceMayBeGivenMoreThanOnce) {
  // The "=" form and the separate form both add to `workspaces`; only the first value fills
  // `workspace`.
  auto a = parse_args({"trace", "SO-1", "--workspace", "a", "--workspace=b"});
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->workspace, "a");
  EXPECT_THAT(a->workspaces, ElementsAre("a", "b"));
  auto blank = parse_args({"keys", "--workspace", "a", "--workspace", " "});
  ASSERT_FALSE(blank);
  // A value of only whitespace is refused once trimmed, even when an earlier workspace is fine.
  EXPECT_EQ(blank.error().message, "--workspace is empty");
}

TEST_F(CliAcross, KeysNameEachTableByItsWorkspace) {
  const Outcome o = both({"keys", "--json"});
  ASSERT_EQ(o.status, kOk) << o.err;
  const Json j = json_of(o);
  // Workspaces are listed in the order given, each with the name from the account listing.
  EXPECT_EQ(j["workspaces"], Json::parse(std::string(R"([{"customerId":")") + kWorkspaceId +
                                         R"(","name":"shop-logs"},{"customerId":")" + kPaymentsId +
                                         R"(","name":"payments-prod"}])"));
  EXPECT_THAT(strings(j["tables"]), IsSupersetOf({"shop-logs / AppRequests", "payments-prod / AppRequests"}));
  const Json& top = j["keys"][0];
  EXPECT_EQ(top["label"], "OperationId");
  std::vector<std::string> bound;
  for (const Json& b : top["bindings"]) bound.push_back(b["table"]);
  // The top key binds tables from both workspaces, which is what ties them together.
  EXPECT_THAT(bound, IsSupersetOf({"payments-prod / AppRequests", "payments-prod / AppExceptions",
                                   "shop-logs / AppRequests", "shop-logs / AppTraces"}));

  const Outcome text = both({"keys"});
  // The text form writes each binding as qualified table, then field.
  EXPECT_THAT(text.out, HasSubstr("payments-prod / AppRequests.OperationId"));
}

TEST_F(CliAcross, TraceShowsBothWorkspacesLanesAndAFailingOneFailsOnlyItsOwn) {
  const Outcome o = both({"trace", kOp1, "--json"});
  ASSERT_EQ(o.status, kOk) << o.err;
  const Json j = json_of(o);
  std::map<std::string, std::size_t> cards;
  for (const Json& lane : j["trace"]["lanes"]) cards[lane["name"]] = lane["blocks"].size();
  EXPECT_EQ(cards["payments-prod / AppRequests"], 1u);
  EXPECT_EQ(cards["shop-logs / AppRequests"], 1u);
  EXPECT_EQ(cards["shop-logs / AppTraces"], 2u);
  std::set<std::string> per_workspace;
  for (const auto& r : server_->requests())
    if (r.path.ends_with("/query") && r.query.find("let v") == 0) per_workspace.insert(r.workspace);
  EXPECT_EQ(per_workspace, (std::set<std::string>{kWorkspaceId, kPaymentsId}));

  sim::Fault denied = fault(sim::FaultKind::Forbidden, sim::Endpoint::Query);
  denied.workspace = kPaymentsId;
  server_->add_fault(denied);
  // Only the payments queries are forbidden. The status is failed and the error is reported, but
  // the output still names lanes of both workspaces.
  const Outcome failing = both({"trace", kOp1});
  EXPECT_EQ(failing.status, kFailed);
  EXPECT_THAT(failing.err, HasSubstr("query failed: "));
  EXPECT_THAT(failing.out, HasSubstr("shop-logs / AppTraces"));
  EXPECT_THAT(failing.out, HasSubstr("payments-prod / AppRequests"));
}

TEST_F(CliAcross, TheLinkOfATraceAcrossNamesBothWorkspacesAndOpenListsThem) {
  const Outcome o = both({"trace", kOp1, "--link"});
  ASSERT_EQ(o.status, kOk) << o.err;
  // The link is the first line of output; with no newline, npos makes this the whole output.
  const std::string text = o.out.substr(0, o.out.find('\n'));
  const auto l = link::parse(text);
  ASSERT_TRUE(l) << l.error();
  ASSERT_EQ(link::workspaces_of(*l).size(), 2u);
  EXPECT_EQ(link::workspaces_of(*l)[1].id, kPaymentsId);

  const Outcome opened = run_qor({"open", text}, env_);
  ASSERT_EQ(opened.status, kOk) << opened.err;
  // `open` prints each workspace's id together with the name from the listing, in link order.
  EXPECT_THAT(opened.out, HasSubstr("workspace  " + std::string(kWorkspaceId) + " (shop-logs)\n"));
  EXPECT_THAT(opened.out, HasSubstr("workspace  " + std::string(kPaymentsId) + " (payments-prod)\n"));
  const Json j = json_of(run_qor({"open", text, "--json"}, env_));
  ASSERT_EQ(j["workspaces"].size(), 2u);
  EXPECT_EQ(j["workspaces"][1]["name"], "payments-prod");
  // The JSON keeps the first workspace as the single `workspace`, next to the full list.
  EXPECT_EQ(j["workspace"]["id"], kWorkspaceId);
}

TEST_F(CliAcross, IssuesGroupTheSameProblemAcrossWorkspaces) {
  const Outcome o = both({"issues", "--json", "--window", "PT2H"});
  ASSERT_EQ(o.status, kOk) << o.err;
  const Json j = json_of(o);
  const auto timeout = std::find_if(j["groups"].begin(), j["groups"].end(),
                                    [](const Json& g) { return g["exception_type"] == "System.TimeoutException"; });
  ASSERT_NE(timeout, j["groups"].end());
  // One timeout group spans both workspaces, with workspaces and apps in order and a count of 8.
  EXPECT_EQ(strings((*timeout)["workspaces"]), (std::vector<std::string>{"shop-logs", "payments-prod"}));
  EXPECT_EQ(strings((*timeout)["apps"]), (std::vector<std::string>{"inventory", "payments-api"}));
  EXPECT_EQ((*timeout)["count"], 8);

  const Outcome text = both({"issues", "--window", "PT2H"});
  EXPECT_THAT(text.out, HasSubstr("  workspaces: shop-logs, payments-prod\n"));
}

TEST_F(CliAcross, ScanShowsEachWorkspaceInTurn) {
  const Outcome o = both({"scan", "--json"});
  ASSERT_EQ(o.status, kOk) << o.err;
  const Json j = json_of(o);
  // Scan prints one entry per workspace, in the order given; payments has the two tables defined
  // above.
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["name"], "shop-logs");
  EXPECT_EQ(j[0]["workspace"], kWorkspaceId);
  EXPECT_EQ(j[1]["name"], "payments-prod");
  EXPECT_EQ(j[1]["schemas"].size(), 2u);
  const Outcome text = both({"scan"});
  EXPECT_THAT(text.out, HasSubstr("shop-logs\n4 tables"));
  EXPECT_THAT(text.out, HasSubstr("\npayments-prod\n2 tables"));
}

TEST_F(CliAcross, AWorkspaceThatCannotBeScannedIsLeftOutWithItsMessage) {
  // Only the payments metadata is forbidden, so its scan fails and the shop's still runs.
  sim::Fault denied = fault(sim::FaultKind::Forbidden, sim::Endpoint::Metadata);
  denied.workspace = kPaymentsId;
  server_->add_fault(denied);
  const Outcome o = both({"keys", "--json"});
  EXPECT_EQ(o.status, kFailed);
  // The error names the workspace that failed, and JSON output is still printed for the rest.
  EXPECT_THAT(o.err, HasSubstr("payments-prod: Scan failed: "));
  // The shop's tables keep their qualified names.
  EXPECT_THAT(strings(json_of(o)["tables"]), Contains("shop-logs / AppRequests"));
}

}  // namespace
}  // namespace qor::cli::testing
