/*
 * Exercises the simulator over real HTTP on a free loopback port, with the service clock fixed to
 * the fixture's now so timespans give stable results. Each test starts a fresh server through the
 * fixture, sends requests with helper methods for query and metadata, and checks status codes,
 * error envelopes and the request log. Fault tests add faults through parse_fault and clear them
 * between cases, since fault state lasts for the server's life.
 */
#include "sim/server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>

#include "sim/test_fixture.hpp"

namespace qor::sim {
namespace {

using ::testing::HasSubstr;
using nlohmann::json;

// The id the fixture workspace is served under; the query and metadata helpers address it.
constexpr const char* kWs = "11111111-2222-3333-4444-555555555555";

// The innermost "message" of an error chain, where the service puts the precise reason.
std::string innermost(const json& error) {
  // Walks nested innererror objects and keeps the last message seen; stops at a level with no
  // innererror or at a non-object.
  const json* e = &error;
  std::string message;
  while (e->is_object()) {
    if (e->contains("message")) message = (*e)["message"].get<std::string>();
    if (!e->contains("innererror")) break;
    e = &(*e)["innererror"];
  }
  return message;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions options;
    // Pins the service's now to the fixture time, converted from ticks to milliseconds, so a P1D
    // window always cuts at the same point.
    options.now_ms = [] { return fixtures::kNow / kTicksPerMs; };
    server_ = std::make_unique<Server>(fixtures::fixture(), options);
    ASSERT_TRUE(server_->start(0));
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    // A ten-second read limit keeps a broken response from hanging the suite.
    client_->set_read_timeout(10, 0);
  }

  // Posts a JSON body with the query and, when given, a timespan; the flags drop the token or aim
  // at another workspace.
  httplib::Result query(const std::string& kql, const std::string& timespan = "", bool bearer = true,
                        const std::string& ws = kWs) {
    json body = {{"query", kql}};
    if (!timespan.empty()) body["timespan"] = timespan;
    httplib::Headers headers;
    if (bearer) headers.emplace("Authorization", "Bearer a-token");
    return client_->Post(("/v1/workspaces/" + ws + "/query").c_str(), headers, body.dump(), "application/json");
  }

  httplib::Result metadata(bool bearer = true) {
    httplib::Headers headers;
    if (bearer) headers.emplace("Authorization", "Bearer a-token");
    return client_->Get((std::string("/v1/workspaces/") + kWs + "/metadata").c_str(), headers);
  }

  std::unique_ptr<Server> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ServerTest, AnswersAQueryInTheServiceFormat) {
  auto res = query(R"(Orders | where OrderId != "so-2" | project OrderId, Properties, TimeGenerated, Level, Note)",
                   "P1D");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_THAT(res->get_header_value("Content-Type"), HasSubstr("application/json"));
  // Dynamic values travel as JSON text, null cells as null, empty strings as "". SO-3 is
  // older than a day, so the timespan leaves it out.
  EXPECT_EQ(json::parse(res->body), json::parse(R"({"tables": [{"name": "PrimaryResult",
      "columns": [{"name": "OrderId", "type": "string"}, {"name": "Properties", "type": "dynamic"},
                  {"name": "TimeGenerated", "type": "datetime"}, {"name": "Level", "type": "long"},
                  {"name": "Note", "type": "string"}],
      "rows": [["SO-1", "{\"orderId\":\"SO-1\",\"Tags\":[\"x\"],\"Customer\":{\"Name\":\"Ann\"}}",
                "2026-12-01T11:30:00Z", 1, "Payment FAILED"]]}]})"));

  const auto log = server_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].workspace, kWs);
  EXPECT_EQ(log[0].timespan, "P1D");
  EXPECT_THAT(log[0].query, HasSubstr("project OrderId"));
  EXPECT_EQ(log[0].status, 200);
}

TEST_F(ServerTest, RefusesRequestsWithoutABearerToken) {
  // Both endpoints share admit, so each must give the same 401 envelope.
  for (bool is_query : {true, false}) {
    auto res = is_query ? query("Orders", "", false) : metadata(false);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    const json body = json::parse(res->body);
    EXPECT_EQ(body["error"]["code"], "AuthorizationRequiredError");
    EXPECT_FALSE(body["error"]["message"].get<std::string>().empty());
  }
  // Two spaces after the scheme and nothing else: the token check finds only spaces and refuses
  // it.
  auto res = client_->Post((std::string("/v1/workspaces/") + kWs + "/query").c_str(),
                           httplib::Headers{{"Authorization", "Bearer  "}}, R"({"query":"Orders"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
}

TEST_F(ServerTest, RejectsBadRequestsWithTheServiceErrorShape) {
  struct Case {
    std::string body;
    int status;
    const char* inner;
  };
  // Covers each validation stage in order: body JSON, the query property, timespan, parsing and
  // name resolution; all share the outer code, so the inner message tells them apart.
  const Case kCases[] = {
      {"not json", 400, "not valid JSON"},
      {R"({"timespan":"P1D"})", 400, "'query'"},
      {R"({"query":"Orders","timespan":"P1Y"})", 400, "Invalid timespan 'P1Y'"},
      {R"({"query":"Orders | where"})", 400, "Query could not be parsed at '<EOF>' on line [1,14]"},
      {R"({"query":"Orders | where Nope == 1"})", 400, "Failed to resolve scalar expression named 'Nope'"},
  };
  for (const Case& c : kCases) {
    auto res = client_->Post((std::string("/v1/workspaces/") + kWs + "/query").c_str(),
                             httplib::Headers{{"Authorization", "Bearer t"}}, c.body, "application/json");
    ASSERT_TRUE(res) << c.body;
    EXPECT_EQ(res->status, c.status) << c.body;
    const json body = json::parse(res->body);
    EXPECT_EQ(body["error"]["code"], "BadArgumentError") << c.body;
    EXPECT_THAT(innermost(body["error"]), HasSubstr(c.inner)) << c.body;
  }

  // An all-zero id simply matches no workspace in the fixture, giving the not-found answer.
  auto res = query("Orders", "", true, "00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(json::parse(res->body)["error"]["code"], "WorkspaceNotFoundError");
  // An unrouted path reaches the error handler, which fills in the service's not-found body.
  res = client_->Get("/v1/nothing/here");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(json::parse(res->body)["error"]["code"], "PathNotFoundError");
}

TEST_F(ServerTest, MetadataListsEveryTableWithItsDeclaredColumns) {
  auto res = metadata();
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const json tables = json::parse(res->body)["tables"];
  // The fixture has three tables; the third has no TimeGenerated column, so it gets no
  // timespanColumn.
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[1]["name"], "Events");
  EXPECT_EQ(tables[1]["columns"], json::parse(R"([{"name":"TimeGenerated","type":"datetime"},
      {"name":"OrderId","type":"string"},{"name":"Level","type":"string"},{"name":"Properties","type":"dynamic"}])"));
  EXPECT_EQ(tables[1]["timespanColumn"], "TimeGenerated");
  EXPECT_FALSE(tables[2].contains("timespanColumn"));
}

TEST_F(ServerTest, ServesTheUpdateFeedWithAConfigurableVersion) {
  auto res = client_->Get("/downloads/qor-analytics/latest/latest.json");
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body), json::parse(R"({"version":"0.1.13","tag":"v0.1.13"})"));
  server_->set_feed_version("0.1.14-rc.1");
  res = client_->Get("/downloads/qor-analytics/latest/latest.json");
  ASSERT_TRUE(res);
  EXPECT_EQ(json::parse(res->body)["version"], "0.1.14-rc.1");
  res = client_->Get("/en/apps");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(ServerTest, InjectedFaultsAnswerAsTheServiceWould) {
  struct Case {
    const char* spec;
    int status;
    const char* code;
    const char* retry_after;
  };
  const Case kCases[] = {
      {"kind=forbidden", 403, "InsufficientAccessError", ""},
      {"kind=throttle,retry_after=30", 429, "ThrottledError", "30"},
      {"kind=throttle", 429, "ThrottledError", ""},
      {"kind=error", 500, "InternalServerError", ""},
      {"kind=timeout", 504, "GatewayTimeout", ""},
  };
  for (const Case& c : kCases) {
    // Faults persist across requests, so each case starts from an empty list.
    server_->clear_faults();
    server_->add_fault(parse_fault(c.spec).value());
    auto res = query("Orders | take 1");
    ASSERT_TRUE(res) << c.spec;
    EXPECT_EQ(res->status, c.status) << c.spec;
    EXPECT_EQ(json::parse(res->body)["error"]["code"], c.code) << c.spec;
    // Only the throttle with retry_after sets the header; a missing header reads as an empty
    // string.
    EXPECT_EQ(res->get_header_value("Retry-After"), c.retry_after) << c.spec;
  }

  server_->clear_faults();
  server_->add_fault(parse_fault("kind=malformed").value());
  auto res = query("Orders | take 1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Malformed keeps status 200, so a client must detect the bad body from its content.
  EXPECT_FALSE(json::accept(res->body));

  // The body stops half-way: the client sees a broken transfer, not a short document.
  server_->clear_faults();
  server_->add_fault(parse_fault("kind=truncated").value());
  // The truncated body ends the connection early, so the client call returns no result at all.
  EXPECT_FALSE(query("Orders"));
}

TEST_F(ServerTest, FaultsApplyOnlyWhereTheyAreScoped) {
  // The throttle applies only to queries naming Events, the error only to one metadata request,
  // and the forbidden fault to a workspace that is never requested.
  server_->add_fault(parse_fault("kind=throttle,table=Events").value());
  server_->add_fault(parse_fault("kind=error,endpoint=metadata,count=1").value());
  server_->add_fault(parse_fault("kind=forbidden,workspace=someone-else").value());

  auto res = query("Orders | take 1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The union names both tables, so the Events-scoped throttle matches where the plain Orders
  // query did not.
  res = query("union isfuzzy=true (['Orders'] | take 1), (['Events'] | take 1)");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 429);

  res = metadata();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  res = metadata();  // the counted fault is used up
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(ServerTest, LatencyDelaysTheAnswer) {
  server_->add_fault(parse_fault("kind=latency,ms=300").value());
  const auto started = std::chrono::steady_clock::now();
  auto res = query("Orders | take 1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The delay is counted from the request's arrival, so the round trip is at least the fault's 300
  // ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

TEST_F(ServerTest, AStalledAnswerHangsUntilTheServerStops) {
  server_->add_fault(parse_fault("kind=stall").value());
  // Zero seconds and 300000 microseconds: the client gives up after 300 ms while the zero-delay
  // stall hangs with no limit.
  client_->set_read_timeout(0, 300'000);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(query("Orders"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  // Dropping the client first leaves only the server's stalled handler to end.
  client_.reset();
  const auto stopping = std::chrono::steady_clock::now();
  server_->stop();
  // The stop must wake the stalled response rather than wait out the stall, so shutdown stays well
  // under three seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(3));
}

TEST(ServerStart, ABusyPortIsReported) {
  Server first(fixtures::fixture());
  ASSERT_TRUE(first.start(0));
  Server second(fixtures::fixture());
  // Without SO_REUSEPORT, binding the first server's port fails and the message names the likely
  // cause.
  auto started = second.start(first.port());
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error(), HasSubstr("in use"));
}

}  // namespace
}  // namespace qor::sim
