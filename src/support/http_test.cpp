#include "support/http.hpp"

#include <gtest/gtest.h>

#include "testing/loopback_server.hpp"

namespace qor::support::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::CannedResponse;
using testing::LoopbackServer;

Client make_client(std::chrono::milliseconds limit = 5s) {
  auto client = Client::create(limit);
  EXPECT_TRUE(client) << client.error();
  return std::move(*client);
}

TEST(Http, ReturnsStatusBodyAndTheOneHeaderAsked) {
  struct Case {
    CannedResponse response;
    std::string capture;
    std::optional<std::string> header;
  };
  const Case kCases[] = {
      {{.status = 200, .body = "{\"ok\":true}", .headers = {{"Retry-After", "  30 \t"}}}, "retry-after", "30"},
      {{.status = 429, .body = "slow down", .headers = {{"retry-after", "\xC3\xA9x"}}}, "Retry-After", "\xC3\xA9x"},
      {{.status = 404, .body = "<html>not here</html>", .content_type = "text/html"}, "Retry-After", std::nullopt},
      {{.status = 500, .body = "", .headers = {{"X-Other", "1"}}}, "", std::nullopt},
      {{.status = 200, .body = "bad \xFF byte"}, "", std::nullopt},
  };
  LoopbackServer server;
  for (const auto& c : kCases) server.enqueue(c.response);
  Client client = make_client();
  for (const auto& c : kCases) {
    auto r = client.send({.url = server.url("/x"), .capture_header = c.capture});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, c.response.status);
    EXPECT_EQ(r->header, c.header) << c.capture;
    if (c.response.body == "bad \xFF byte")
      EXPECT_EQ(r->body, "bad \xEF\xBF\xBD byte");
    else
      EXPECT_EQ(r->body, c.response.body);
  }
}

TEST(Http, SendsMethodHeadersAndBodyAsGiven) {
  LoopbackServer server;
  server.enqueue({.body = "{}"});
  server.enqueue({.body = "{}"});
  Client client = make_client();
  const std::string body = std::string(5000, 'q') + "\"end\"";
  auto post = client.send({.method = "POST",
                           .url = server.url("/v1/workspaces/w/query?a=b%20c"),
                           .headers = {{"Authorization", "Bearer t0k"}, {"Content-Type", "application/json"}},
                           .body = body});
  ASSERT_TRUE(post) << post.error().message;
  // The handle is reused: the second exchange must not inherit the first one's body or method.
  auto get = client.send({.url = server.url("/metadata")});
  ASSERT_TRUE(get) << get.error().message;

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/workspaces/w/query");
  EXPECT_EQ(seen[0].param("a"), "b c");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer t0k");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].path, "/metadata");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_FALSE(seen[1].header("Authorization"));
}

TEST(Http, FailuresTellWhereTheExchangeBroke) {
  struct Case {
    const char* name;
    CannedResponse response;
    Stage stage;
  };
  const Case kCases[] = {
      {"body cut short", {.body = "{\"partial\":", .cut = true}, Stage::Read},
      {"no answer at all", {.stall = true}, Stage::Send},
      {"answer later than the limit", {.body = "late", .delay = 2s}, Stage::Send},
      {"body hangs after the headers", {.body = "{\"rows\":[", .cut = true, .stall = true}, Stage::Read},
  };
  for (const auto& c : kCases) {
    LoopbackServer server;
    server.enqueue(c.response);
    Client client = make_client(300ms);
    const auto start = Clock::now();
    auto r = client.send({.url = server.url("/feed")});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().stage, c.stage) << c.name;
    EXPECT_FALSE(r.error().message.empty()) << c.name;
    EXPECT_LT(Clock::now() - start, 3s) << c.name;
  }
}

TEST(Http, ConnectionRefusedIsASendFailure) {
  int port;
  {
    LoopbackServer server;
    port = server.port();
  }
  Client client = make_client(2s);
  auto r = client.send({.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, Stage::Send);
  EXPECT_NE(r.error().message.find("onnect"), std::string::npos) << r.error().message;
}

TEST(Http, StoppingTheServerReleasesAStalledRequest) {
  auto server = std::make_unique<LoopbackServer>();
  server->enqueue({.stall = true});
  std::thread stopper([&] {
    ASSERT_TRUE(server->wait_for_requests(1, 5s));
    server->stop();
  });
  Client client = make_client(10s);
  const auto start = Clock::now();
  auto r = client.send({.url = server->url("/")});
  stopper.join();
  EXPECT_LT(Clock::now() - start, 5s);
  if (r) {
    EXPECT_EQ(r->status, 503);
  }
}

}  // namespace
}  // namespace qor::support::http
