// The query client against a real HTTP server on loopback and the stand-in az.
#include "services/loganalytics/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>

#include "services/loganalytics/credential.hpp"
#include "support/time.hpp"
#include "testing/fake_az.hpp"
#include "testing/loopback_server.hpp"
#include "testing/scoped_env.hpp"

namespace qor::loganalytics {
namespace {

using namespace std::chrono_literals;
using support::Json;
using testing::CannedResponse;

// The scope the credential asks az for; kTokenCall must name the same scope or no scripted az rule
// matches.
const std::string kScope = "https://api.example.test/.default";
const std::string kWorkspace = "3f2c1a9e-0b7d-4c55-9e21-6a1f0d2b8c47";
const std::string kToken = "tok-5e3cr3t";
// The exact arguments the credential passes to az; the scripted rules and call counts are keyed on
// this list.
const testing::FakeAz::Argv kTokenCall = {"account", "get-access-token", "--scope", kScope,
                                         "--output", "json"};

// Builds an az token answer whose numeric expires_on is now plus expires_in seconds; expiresOn is
// a long-past text, so only expires_on can make the token look valid.
std::string token_answer(const std::string& token, std::int64_t expires_in) {
  return Json{{"accessToken", token},
              {"expiresOn", "2000-01-01 00:00:00.000000"},
              {"expires_on", support::now_s() + expires_in},
              {"tokenType", "Bearer"}}
      .dump();
}

// Two rows: the dynamic column arrives as JSON text and is expected back as an object, and the
// null cell is expected to disappear from its row.
const std::string kAnswer = R"({"tables":[{"name":"PrimaryResult",
    "columns":[{"name":"n","type":"long"},{"name":"bag","type":"dynamic"}],
    "rows":[[1,"{\"k\":\"v\"}"],[2,null]]}]})";

class ClientTest : public ::testing::Test {
 protected:
  // Each test starts with az handing out an hour-long token and the client pointed at the loopback
  // server under /v1.
  ClientTest() {
    az.on(kTokenCall).out(token_answer(kToken, 3600));
    settings.query_api_base = server.url("/v1");
    settings.query_api_scope = kScope;
    settings.az_program = az.program();
    settings.query_timeout = 2000ms;
    settings.token_timeout = 5000ms;
  }

  // The credential is made once and shared by every client connect() returns, so token caching
  // spans clients; setting `credential` to null makes the next connect() build a fresh one.
  Client connect() {
    if (!credential) credential = std::make_shared<Credential>(settings);
    auto client = Client::connect(settings, credential);
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
  }

  // Queues one canned answer and runs a single LastDay query on a new client.
  std::expected<std::vector<Row>, std::string> query(CannedResponse response) {
    server.enqueue(std::move(response));
    return connect().query(kWorkspace, "AppRequests | take 1", TimeRange::LastDay);
  }

  testing::FakeAz az;
  testing::LoopbackServer server;
  Settings settings;
  std::shared_ptr<Credential> credential;
};

TEST_F(ClientTest, QuerySendsTheTextAndTimespanWithTheToken) {
  server.enqueue({.status = 200, .body = kAnswer});
  auto client = connect();
  // The non-ASCII character must reach the JSON body as it is, not as an escape.
  const auto rows = client.query(kWorkspace, "T | where x == \"é\"", TimeRange::LastHour);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(*rows, (std::vector<Row>{Json::parse(R"({"n":1,"bag":{"k":"v"}})"),
                                     Json::parse(R"({"n":2})")}));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/workspaces/" + kWorkspace + "/query");
  EXPECT_EQ(r.header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  // LastHour goes out as "PT1H", after the query text in the body.
  EXPECT_EQ(r.body, R"({"query":"T | where x == \"é\"","timespan":"PT1H"})");
}

// Each range's timespan must equal iso(range), so the client adds no mapping of its own.
TEST_F(ClientTest, TimespanOfEveryRange) {
  auto client = connect();
  for (TimeRange range : kAllRanges) {
    server.enqueue({.status = 200, .body = kAnswer});
    ASSERT_TRUE(client.query(kWorkspace, "T", range).has_value());
    EXPECT_EQ(Json::parse(server.requests().back().body)["timespan"], iso(range));
  }
}

TEST_F(ClientTest, TablesReadsTheMetadata) {
  server.enqueue({.status = 200,
                  .body = R"({"tables":[{"name":"AppRequests","columns":[
                      {"name":"TimeGenerated","type":"datetime"},{"name":"Url"}]}],
                      "functions":[]})"});
  const auto tables = connect().tables(kWorkspace);
  ASSERT_TRUE(tables.has_value()) << tables.error();
  EXPECT_EQ(*tables, (std::vector<TableMeta>{
                         {"AppRequests", {{"TimeGenerated", "datetime"}, {"Url", ""}}}}));
  const auto r = server.requests().at(0);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/v1/workspaces/" + kWorkspace + "/metadata");
  EXPECT_EQ(r.header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(r.body, "");
}

TEST_F(ClientTest, WorkspaceIdStaysOnePathSegment) {
  server.enqueue({.status = 200, .body = kAnswer});
  ASSERT_TRUE(connect().query("../x?y#z é", "T", TimeRange::LastDay).has_value());
  // Dots, slash, "?", "#", space and both bytes of "é" are all escaped, so the request stays on
  // one workspace segment followed by /query.
  EXPECT_EQ(server.requests().at(0).target, "/v1/workspaces/%2E%2E%2Fx%3Fy%23z%20%C3%A9/query");
}

TEST_F(ClientTest, FailingStatusesBecomeMessages) {
  const std::string html = "<html><body>" + std::string(400, 'x') + "</body></html>";
  struct Case {
    CannedResponse response;
    std::string message;
  };
  // The 400 case takes the inner error's message over the outer one; 429 with a readable
  // Retry-After says when to retry, while a missing or control-laden header falls back to the body
  // text; the 502 page is trimmed of its new lines and cut to 300 characters; a 200 answer with an
  // "error" member still fails with that message.
  const Case kCases[] = {
      {{.status = 400,
        .body = R"({"error":{"message":"The request had some invalid properties",
            "code":"BadArgumentError","innererror":{"code":"SyntaxError",
            "message":"A recognition error occurred in the query."}}})"},
       "the workspace rejected the query: A recognition error occurred in the query."},
      {{.status = 401, .body = "token expired", .content_type = "text/plain"},
       "not authenticated (token expired) — try `az login` again"},
      {{.status = 403, .body = R"({"error":{"message":"denied","code":"InsufficientAccessError"}})"},
       "access denied (denied) — the signed-in user needs the Log Analytics Reader role on this "
       "workspace"},
      {{.status = 404, .body = R"({"error":{"message":"Workspace could not be found"}})"},
       "workspace not found (Workspace could not be found) — check the workspace id"},
      {{.status = 429, .body = "{}", .headers = {{"Retry-After", "30"}}},
       "throttled by Azure — retry in 30s"},
      {{.status = 429, .body = R"({"error":{"message":"Too many requests"}})"},
       "throttled by Azure (Too many requests)"},
      {{.status = 429, .body = "slow", .content_type = "text/plain",
        .headers = {{"Retry-After", "30\x01"}}},
       "throttled by Azure (slow)"},
      {{.status = 504, .body = "<html>gateway</html>", .content_type = "text/html"},
       "the query timed out — narrow the time range and try again"},
      {{.status = 502, .body = "\n" + html + "\n", .content_type = "text/html"},
       "query failed (502): " + html.substr(0, 300)},
      {{.status = 200, .body = R"({"error":{"message":"Query ran out of memory"}})"},
       "Query ran out of memory"},
  };
  // Each case runs on a fresh client through query(), all sharing one credential.
  for (const auto& c : kCases) {
    const auto rows = query(c.response);
    ASSERT_FALSE(rows.has_value()) << c.message;
    EXPECT_EQ(rows.error(), c.message);
  }
}

TEST_F(ClientTest, MetadataIgnoresRetryAfterAndReportsItsOwnMalformedText) {
  server.enqueue({.status = 429, .body = "busy", .content_type = "text/plain",
                  .headers = {{"Retry-After", "30"}}});
  // tables() passes no Retry-After on, so this 429 carries only the body text.
  EXPECT_EQ(connect().tables(kWorkspace).error(), "throttled by Azure (busy)");
  server.enqueue({.status = 200, .body = "{\"tables\":"});
  const auto tables = connect().tables(kWorkspace);
  ASSERT_FALSE(tables.has_value());
  EXPECT_TRUE(tables.error().starts_with("malformed metadata: ")) << tables.error();
  // no "error" member check for the metadata
  server.enqueue({.status = 200, .body = R"({"error":{"message":"x"},"tables":[]})"});
  // Unlike a query answer, a 200 metadata answer with an "error" member is read as an empty table
  // list.
  EXPECT_EQ(connect().tables(kWorkspace), std::vector<TableMeta>{});
}

TEST_F(ClientTest, MalformedAnswer) {
  const auto rows = query({.status = 200, .body = "<html>not json</html>"});
  ASSERT_FALSE(rows.has_value());
  EXPECT_TRUE(rows.error().starts_with("malformed response: ")) << rows.error();
}

TEST_F(ClientTest, TransportFailuresByStage) {
  // A 300 ms request time limit keeps the stalled cases short; each must still end well within 5
  // s.
  settings.query_timeout = 300ms;
  struct Case {
    const char* name;
    CannedResponse response;
    std::string prefix;
  };
  // The stage decides the prefix: stalling before any answer is a send failure, while a body cut
  // short or stalling partway through is a read failure.
  const Case kCases[] = {
      {"stalled before any answer", {.stall = true}, "request failed: "},
      {"body cut short", {.status = 200, .body = R"({"tables":[)", .cut = true},
       "could not read response: "},
      {"stalled while sending the body", {.status = 200, .body = "{", .cut = true, .stall = true},
       "could not read response: "},
  };
  for (const auto& c : kCases) {
    const auto started = std::chrono::steady_clock::now();
    const auto rows = query(c.response);
    ASSERT_FALSE(rows.has_value()) << c.name;
    EXPECT_TRUE(rows.error().starts_with(c.prefix)) << c.name << ": " << rows.error();
    // The prefix must be followed by a reason, not stand alone.
    EXPECT_GT(rows.error().size(), c.prefix.size()) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
  }
  // With the server stopped the connection is refused, which counts as a send failure even for
  // metadata.
  server.stop();
  const auto refused = connect().tables(kWorkspace);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("request failed: ")) << refused.error();
}

TEST_F(ClientTest, TokenFailuresAreReportedAndNoRequestIsSent) {
  struct Case {
    const char* name;
    std::function<void(testing::FakeAz&)> script;
    std::string reason;  // inside "could not get an Azure token (…)"
  };
  const Case kCases[] = {
      {"not signed in",
       [](testing::FakeAz& az) {
         az.on(kTokenCall).exit(1).err("ERROR: Please run 'az login' to setup account.\n");
       },
       "ERROR: Please run 'az login' to setup account."},
      {"silent failure", [](testing::FakeAz& az) { az.on(kTokenCall).exit(2); },
       "the Azure CLI failed with exit code 2"},
      {"no token in the answer",
       [](testing::FakeAz& az) { az.on(kTokenCall).out(R"({"accessToken":5,"other":"tok-leak"})"); },
       "the Azure CLI gave no access token"},
      {"not JSON", [](testing::FakeAz& az) { az.on(kTokenCall).out("tok-leak"); },
       "the Azure CLI gave no readable answer"},
  };
  for (const auto& c : kCases) {
    testing::FakeAz failing;
    c.script(failing);
    settings.az_program = failing.program();
    // Dropping the credential makes connect() build one that calls the failing az.
    credential = nullptr;
    auto client = connect();
    const std::string expected =
        "could not get an Azure token (" + c.reason + ") — is `az login` current?";
    EXPECT_EQ(client.bearer().error(), expected) << c.name;
    EXPECT_EQ(client.query(kWorkspace, "T", TimeRange::LastDay).error(), expected) << c.name;
    EXPECT_EQ(client.tables(kWorkspace).error(), expected) << c.name;
    // The message must contain nothing of az's output that looks like a token.
    EXPECT_EQ(expected.find("tok-leak"), std::string::npos);
  }
  // No case, through bearer, query or tables, sent a single request to the server.
  EXPECT_EQ(server.request_count(), 0u);

  // A missing az program is reported with its path inside the usual token message.
  settings.az_program = "/nonexistent/az";
  credential = nullptr;
  EXPECT_EQ(connect().bearer().error(),
            "could not get an Azure token (the Azure CLI was not found (/nonexistent/az)) — is "
            "`az login` current?");
}

TEST_F(ClientTest, HungAzIsKilledAfterTheTokenTimeLimit) {
  testing::FakeAz hung;
  hung.on(kTokenCall).hang();
  settings.az_program = hung.program();
  // token_timeout bounds the az call, and the message quotes it in milliseconds.
  settings.token_timeout = 300ms;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(connect().bearer().error(),
            "could not get an Azure token (the Azure CLI did not answer within 300 ms) — is "
            "`az login` current?");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// Three separate clients share one credential, so az is asked only once.
TEST_F(ClientTest, TokenIsFetchedOnceWhileValid) {
  for (int i = 0; i < 3; ++i) {
    server.enqueue({.status = 200, .body = kAnswer});
    ASSERT_TRUE(connect().query(kWorkspace, "T", TimeRange::LastDay).has_value());
  }
  EXPECT_EQ(az.count(kTokenCall), 1u);
}

TEST_F(ClientTest, TokenCloseToExpiryIsFetchedAgain) {
  az.clear_rules();
  // once() makes this rule answer a single call; later calls fall to the next rule.
  az.on(kTokenCall).once().out(token_answer("tok-old", 120));
  az.on(kTokenCall).out(token_answer("tok-new", 3600));
  auto client = connect();
  EXPECT_EQ(client.bearer(), "tok-old");  // fresh from az, used once
  EXPECT_EQ(client.bearer(), "tok-new");  // the old one had less than five minutes left
  EXPECT_EQ(client.bearer(), "tok-new");
  EXPECT_EQ(az.count(kTokenCall), 2u);
}

// A failed fetch leaves nothing cached, so the next bearer() asks az again and succeeds.
TEST_F(ClientTest, FailedFetchIsNotCached) {
  az.clear_rules();
  az.on(kTokenCall).once().exit(1).err("ERROR: network\n");
  az.on(kTokenCall).out(token_answer(kToken, 3600));
  auto client = connect();
  EXPECT_FALSE(client.bearer().has_value());
  EXPECT_EQ(client.bearer(), kToken);
}

TEST_F(ClientTest, ConcurrentCallersShareOneFetch) {
  az.clear_rules();
  // az takes 400 ms to answer, long enough for all six threads to be waiting at once.
  az.on(kTokenCall).delay(400ms).out(token_answer(kToken, 3600));
  // One credential for all six clients, made before the threads start (connect() makes it
  // lazily, and the threads must not race to do that).
  credential = std::make_shared<Credential>(settings);
  std::vector<std::thread> threads;
  std::vector<std::expected<std::string, std::string>> tokens(6);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    threads.emplace_back([&, i] { tokens[i] = connect().bearer(); });
  }
  for (auto& t : threads) t.join();
  for (const auto& t : tokens) EXPECT_EQ(t, kToken);
  // All six threads got the token from a single az call.
  EXPECT_EQ(az.count(kTokenCall), 1u);
}

TEST_F(ClientTest, SharedCredentialIsOnePerProgram) {
  // shared_credential returns the same pointer each time, so clients from Client::connect share
  // one cache and az is asked once for both queries.
  EXPECT_EQ(shared_credential(settings), shared_credential(settings));
  server.enqueue({.status = 200, .body = kAnswer});
  server.enqueue({.status = 200, .body = kAnswer});
  for (int i = 0; i < 2; ++i) {
    auto client = Client::connect(settings);
    ASSERT_TRUE(client.has_value());
    ASSERT_TRUE(client->query(kWorkspace, "T", TimeRange::LastDay).has_value());
  }
  EXPECT_EQ(az.count(kTokenCall), 1u);
}

TEST_F(ClientTest, ARejectedTokenIsDroppedAndTheNextRequestAsksAzAgain) {
  // Both the query and the metadata request drop a token the service turned down.
  using Call = std::function<bool(Client&)>;
  const std::pair<const char*, Call> kCalls[] = {
      {"query", [](Client& c) { return c.query(kWorkspace, "T", TimeRange::LastDay).has_value(); }},
      {"metadata", [](Client& c) { return c.tables(kWorkspace).has_value(); }},
  };
  for (const auto& [name, call] : kCalls) {
    az.clear_rules();
    az.clear_calls();
    // The first token is the one the service turns down; the second answers the retry.
    az.on(kTokenCall).once().out(token_answer("tok-signed-out", 3600));
    az.on(kTokenCall).out(token_answer("tok-after-login", 3600));
    credential = nullptr;
    const auto before = server.request_count();
    // First answer 401, then 200 with an empty table list, which reads as a valid answer both for
    // a query and for the metadata.
    server.enqueue({.status = 401, .body = R"({"error":{"message":"token revoked"}})"});
    server.enqueue({.status = 200, .body = R"({"tables":[]})"});
    auto client = connect();
    EXPECT_FALSE(call(client)) << name;
    EXPECT_TRUE(call(client)) << name;
    const auto seen = server.requests();
    ASSERT_EQ(seen.size() - before, 2u) << name;
    // The retry carries the new token, proving the rejected one was dropped rather than reused.
    EXPECT_EQ(seen[before].header("Authorization"), "Bearer tok-signed-out") << name;
    EXPECT_EQ(seen[before + 1].header("Authorization"), "Bearer tok-after-login") << name;
    EXPECT_EQ(az.count(kTokenCall), 2u) << name;
  }

  // Other failures keep the token.
  az.clear_calls();
  // 400, 403, 429 and 500 leave the cached token in place, so az is not called during this loop.
  for (int status : {400, 403, 429, 500}) {
    server.enqueue({.status = status, .body = "no"});
    EXPECT_FALSE(connect().query(kWorkspace, "T", TimeRange::LastDay).has_value());
  }
  EXPECT_EQ(az.count(kTokenCall), 0u);
}

TEST_F(ClientTest, ForgettingAnOlderTokenKeepsTheNewOne) {
  az.clear_rules();
  az.on(kTokenCall).once().out(token_answer("tok-1", 3600));
  az.on(kTokenCall).out(token_answer("tok-2", 3600));
  auto client = connect();
  EXPECT_EQ(client.bearer(), "tok-1");
  // Forgetting the current token drops it, so the next bearer() fetches the second one.
  credential->forget(kScope, "tok-1");
  EXPECT_EQ(client.bearer(), "tok-2");
  // A 401 answer that arrives late, for the token already replaced, drops nothing.
  credential->forget(kScope, "tok-1");
  // Forgetting under another scope leaves this scope's token alone.
  credential->forget("https://other.example.test/.default", "tok-2");
  EXPECT_EQ(client.bearer(), "tok-2");
  EXPECT_EQ(az.count(kTokenCall), 2u);
}

TEST_F(ClientTest, AnswersOverTheLimitAreRefused) {
  // The default limit must lie above the service's own 64,000,000-byte cap.
  EXPECT_GT(Settings{}.query_answer_limit, 64'000'000u);  // the service's own cap
  // 1024 bytes, which the messages render as "1 KiB".
  settings.query_answer_limit = 1024;
  // Over 1100 bytes of payload, past the 1024-byte limit.
  const std::string big = R"({"tables":[{"name":"PrimaryResult","columns":[{"name":"s"}],"rows":[[")" +
                          std::string(1100, 'x') + R"("]]}]})";
  struct Case {
    const char* name;
    CannedResponse response;
    bool metadata;
    std::string message;
  };
  // The limit holds whether the length is announced or the body is chunked, and for an error page
  // as well; metadata gets its own wording without the time-range hint.
  const Case kCases[] = {
      {"announced", {.body = big}, false, "the answer is larger than 1 KiB — narrow the time range"},
      {"chunked", {.body = big, .chunked = true}, false,
       "the answer is larger than 1 KiB — narrow the time range"},
      {"error page", {.status = 500, .body = big}, false,
       "the answer is larger than 1 KiB — narrow the time range"},
      {"metadata", {.body = big, .chunked = true}, true, "the workspace metadata is larger than 1 KiB"},
  };
  for (const auto& c : kCases) {
    server.enqueue(c.response);
    auto client = connect();
    const auto error = c.metadata ? client.tables(kWorkspace).error()
                                  : client.query(kWorkspace, "T", TimeRange::LastDay).error();
    EXPECT_EQ(error, c.message) << c.name;
  }
  // Just within the limit is read as usual.
  const std::string fits = R"({"tables":[{"name":"PrimaryResult","columns":[{"name":"s"}],"rows":[[")" +
                           std::string(900, 'x') + R"("]]}]})";
  // 900 bytes of payload plus its framing must stay within the limit for this case to mean
  // anything.
  ASSERT_LE(fits.size(), 1024u);
  auto rows = query({.body = fits, .chunked = true});
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(rows->size(), 1u);
}

TEST_F(ClientTest, QueryAllRunsFourAtOnceWithOneTokenInTheGivenOrder) {
  // The answer names the query it answers; "T3" is throttled, later texts answer sooner.
  server.set_handler([](const testing::RecordedRequest& r) -> CannedResponse {
    const std::string kql = Json::parse(r.body)["query"];
    const int i = std::stoi(kql.substr(1));
    const auto delay = std::chrono::milliseconds(250 - 20 * i);
    if (i == 3) return {.status = 429, .body = "{}", .headers = {{"Retry-After", "9"}}, .delay = delay};
    return {.body = R"({"tables":[{"name":"PrimaryResult","columns":[{"name":"q"}],"rows":[[")" + kql +
                    R"("]]}]})",
            .delay = delay};
  });
  std::vector<std::string> kqls;
  for (int i = 0; i < 7; ++i) kqls.push_back("T" + std::to_string(i));
  // Seven queries against a limit of four in flight.
  auto results = connect().query_all(kWorkspace, kqls, TimeRange::LastHour);
  ASSERT_EQ(results.size(), kqls.size());
  for (std::size_t i = 0; i < kqls.size(); ++i) {
    if (i == 3) {
      // The throttled query's message sits at its own index, not where it arrived.
      EXPECT_EQ(results[i], std::unexpected(std::string("throttled by Azure — retry in 9s")));
    } else {
      ASSERT_TRUE(results[i].has_value()) << i << ": " << results[i].error();
      EXPECT_EQ(*results[i], std::vector<Row>{Json({{"q", kqls[i]}})}) << i;
    }
  }
  // With seven queries and a limit of four, exactly four are at the server at the peak.
  EXPECT_EQ(server.peak_in_flight(), kQueriesInFlight);
  EXPECT_EQ(az.count(kTokenCall), 1u);
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.header("Authorization"), "Bearer " + kToken);
    EXPECT_EQ(Json::parse(r.body)["timespan"], "PT1H");
  }
  // An empty list gives an empty result without sending anything.
  EXPECT_TRUE(connect().query_all(kWorkspace, {}, TimeRange::LastHour).empty());

  // Without a token nothing is sent, and every query says why.
  testing::FakeAz failing;
  failing.on(kTokenCall).exit(1).err("ERROR: signed out\n");
  settings.az_program = failing.program();
  credential = nullptr;
  const auto before = server.request_count();
  // Every index still gets a result, each the same token message.
  results = connect().query_all(kWorkspace, kqls, TimeRange::LastHour);
  ASSERT_EQ(results.size(), kqls.size());
  for (const auto& r : results)
    EXPECT_EQ(r.error(), "could not get an Azure token (ERROR: signed out) — is `az login` current?");
  EXPECT_EQ(server.request_count(), before);
}

TEST_F(ClientTest, QueryEachHandsOverEachAnswerWithItsIndex) {
  // The answer names the query it answers; "T1" is throttled and "Held" never answers.
  server.set_handler([](const testing::RecordedRequest& r) -> CannedResponse {
    const std::string kql = Json::parse(r.body)["query"];
    if (kql == "T1") return {.status = 429, .body = "{}", .headers = {{"Retry-After", "9"}}};
    // The server never answers "Held", so only a dropped query lets the call return.
    if (kql == "Held") return {.stall = true};
    return {.body = R"({"tables":[{"name":"PrimaryResult","columns":[{"name":"q"}],"rows":[[")" + kql +
                    R"("]]}]})"};
  });
  auto client = connect();
  const std::vector<std::string> kqls = {"T0", "T1", "T2"};
  // Each index may arrive only once; a failed emplace would mean an index was handed over twice.
  std::map<std::size_t, Client::QueryResult> handed;
  client.query_each(kWorkspace, kqls, TimeRange::LastHour,
                    [&](std::size_t index, Client::QueryResult result) {
                      EXPECT_TRUE(handed.emplace(index, std::move(result)).second) << index;
                    });
  ASSERT_EQ(handed.size(), 3u);
  EXPECT_EQ(handed.at(0), (std::vector<Row>{Json({{"q", "T0"}})}));
  EXPECT_EQ(handed.at(1), std::unexpected(std::string("throttled by Azure — retry in 9s")));
  EXPECT_EQ(handed.at(2), (std::vector<Row>{Json({{"q", "T2"}})}));

  // A callback that throws: the query still out is dropped, not waited for, and the client
  // answers the next query.
  const std::vector<std::string> with_held = {"Held", "T0"};
  // The callback throws on the first answer, which can only be T0's; query_each must rethrow at
  // once instead of waiting for "Held".
  EXPECT_THROW(client.query_each(kWorkspace, with_held, TimeRange::LastHour,
                                 [](std::size_t, Client::QueryResult) { throw std::runtime_error("stop"); }),
               std::runtime_error);
  // The same client serves the next query after the exception.
  const auto after = client.query(kWorkspace, "T2", TimeRange::LastHour);
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(*after, (std::vector<Row>{Json({{"q", "T2"}})}));
  // Everything in this test used one token from one az call.
  EXPECT_EQ(az.count(kTokenCall), 1u);
}

TEST(AzToken, ReadsTokenAndExpiry) {
  // TZ=UTC makes the expiresOn text read as UTC, so every form is expected to give the same second
  // count.
  testing::ScopedEnv tz("TZ", "UTC");
  struct Case {
    const char* out;
    std::int64_t expires_at;
  };
  // expires_on wins as a number or a string; expiresOn is read with or without fractional seconds;
  // an unreadable or missing expiry gives 0 rather than a failure.
  static const Case kCases[] = {
      {R"({"accessToken":"t","expires_on":1893553445,"expiresOn":"2000-01-01 00:00:00"})",
       1893553445},
      {R"({"accessToken":"t","expires_on":"1893553445"})", 1893553445},
      {R"({"accessToken":"t","expiresOn":"2030-01-02 03:04:05.123456"})", 1893553445},
      {R"({"accessToken":"t","expiresOn":"2030-01-02 03:04:05"})", 1893553445},
      {R"({"accessToken":"t","expiresOn":"soon"})", 0},
      {R"({"accessToken":"t"})", 0},
  };
  for (const auto& c : kCases) {
    const auto token = parse_az_token(c.out);
    ASSERT_TRUE(token.has_value()) << c.out;
    EXPECT_EQ(token->token, "t");
    EXPECT_EQ(token->expires_at, c.expires_at) << c.out;
  }
  // An empty accessToken is refused outright.
  EXPECT_FALSE(parse_az_token(R"({"accessToken":""})").has_value());
}

}  // namespace
}  // namespace qor::loganalytics
