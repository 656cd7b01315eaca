/*
 * Tests the HTTP client against a local loopback server. The server either replays canned
 * responses queued with enqueue or computes each one with a handler, and it records every request
 * it receives. Each test sends through a real Client, then checks both the Result and what the
 * server saw: methods, paths, headers, bodies, request counts and peak concurrency. Timing checks
 * use steady_clock with bounds well above the expected time. That way a wait ended by the time
 * limit, a stop or a dropped request is told apart from one that runs on to a longer server delay.
 */
#include "support/http.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "testing/loopback_server.hpp"

namespace qor::support::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::CannedResponse;
using testing::LoopbackServer;

// Five seconds is far above what any canned answer here takes; the failure tests pass a short
// limit so that the timeout, not the server, ends the exchange.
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
  // The capture name matches the header in any letter case, and surrounding blanks and tabs are
  // trimmed. Non-ASCII header bytes come back untouched. An absent header gives nullopt, and so
  // does an empty capture name, even when other headers are present.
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
    // The lone 0xFF byte is invalid UTF-8 and comes back as EF BF BD, the UTF-8 encoding of
    // U+FFFD; every other body must arrive byte for byte.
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
  // 5000 'q' bytes followed by "end" in quotes, 5005 bytes in all; a truncated or altered upload
  // would show in the comparison with seen[0].body.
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
  // The server decodes the query, so %20 arrives as a space; the path is compared without its
  // query.
  EXPECT_EQ(seen[0].param("a"), "b c");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer t0k");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body, body);
  // The second exchange reused the handle after a POST; GET, an empty body and no Authorization
  // show that nothing of the first request's method, body or headers carried over.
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
  // The stage depends on whether a status line arrived. A body cut short or hanging after the
  // headers is a Read failure. Silence, or an answer delayed 2 s past the 300 ms limit, fails at
  // Send.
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
    // Stalled answers would never end by themselves, so staying under 3 s shows the 300 ms limit
    // ended each wait.
    EXPECT_LT(Clock::now() - start, 3s) << c.name;
  }
}

TEST(Http, ConnectionRefusedIsASendFailure) {
  int port;
  {
    // The server is destroyed at the end of this block, leaving a port the test expects nothing to
    // listen on, so the connection is refused rather than timing out.
    LoopbackServer server;
    port = server.port();
  }
  Client client = make_client(2s);
  auto r = client.send({.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, Stage::Send);
  // "onnect" matches the word whether or not it starts with a capital, so the check holds for
  // either spelling in the library's message.
  EXPECT_NE(r.error().message.find("onnect"), std::string::npos) << r.error().message;
}

TEST(Http, StoppingTheServerReleasesAStalledRequest) {
  auto server = std::make_unique<LoopbackServer>();
  server->enqueue({.stall = true});
  // The stopper waits until the server has recorded the request, so the stop comes while the
  // request is stalled; with a 10 s limit, only the stop can end the exchange within the 5 s
  // checked below.
  std::thread stopper([&] {
    ASSERT_TRUE(server->wait_for_requests(1, 5s));
    server->stop();
  });
  Client client = make_client(10s);
  const auto start = Clock::now();
  auto r = client.send({.url = server->url("/")});
  stopper.join();
  EXPECT_LT(Clock::now() - start, 5s);
  // The stop may end the exchange as a failure or with an answer; only an answer has its status
  // checked to be 503.
  if (r) {
    EXPECT_EQ(r->status, 503);
  }
}

TEST(Http, SendAllOverlapsAtMostTheGivenNumberAndKeepsTheOrder) {
  // Every answer waits a while, so that requests overlap; a few fail in their own ways.
  LoopbackServer server([](const testing::RecordedRequest& r) -> CannedResponse {
    // Paths are /0 to /9, so the number after the slash is the request's index.
    const int i = std::stoi(r.path.substr(1));
    if (i == 3) return {.status = 429, .body = "slow down", .headers = {{"Retry-After", "7"}}, .delay = 150ms};
    if (i == 6) return {.body = "{\"cut\":", .delay = 150ms, .cut = true};
    // Later requests answer sooner, so that they finish out of order.
    return {.body = "answer " + std::to_string(i), .delay = std::chrono::milliseconds(300 - 20 * i)};
  });
  std::vector<Request> requests;
  // Odd indices are POSTs with a body and even ones are GETs without, so each recorded request can
  // be matched to its own method and body; all ask for Retry-After, which only /3 sends.
  for (int i = 0; i < 10; ++i)
    requests.push_back({.method = i % 2 ? "POST" : "GET",
                        .url = server.url("/" + std::to_string(i)),
                        .body = i % 2 ? std::optional<std::string>("body " + std::to_string(i)) : std::nullopt,
                        .capture_header = "Retry-After"});
  Client client = make_client();
  const auto start = Clock::now();
  // Ten requests four at a time: the falling delays make answers finish out of order, yet
  // results[i] must belong to requests[i].
  auto results = client.send_all(requests, 4);
  const auto took = Clock::now() - start;

  ASSERT_EQ(results.size(), requests.size());
  for (int i = 0; i < 10; ++i) {
    const auto& r = results[static_cast<std::size_t>(i)];
    if (i == 3) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 429);
      EXPECT_EQ(r->header, "7");
    } else if (i == 6) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().stage, Stage::Read);
    } else {
      ASSERT_TRUE(r) << i << ": " << r.error().message;
      EXPECT_EQ(r->body, "answer " + std::to_string(i));
      EXPECT_EQ(r->header, std::nullopt);
    }
  }
  // Exactly 4 shows both that the bound held and that the client filled every place it had.
  EXPECT_EQ(server.peak_in_flight(), 4u);
  EXPECT_LT(took, 1500ms);  // one after another they take 2 s
  for (const auto& seen : server.requests()) {
    const int i = std::stoi(seen.path.substr(1));
    EXPECT_EQ(seen.method, i % 2 ? "POST" : "GET");
    EXPECT_EQ(seen.body, i % 2 ? "body " + std::to_string(i) : "");
  }

  // The same client again, one at a time.
  auto again = client.send_all(std::span(requests).first(2), 1);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1]->body, "answer 1");
  EXPECT_TRUE(client.send_all({}, 4).empty());
}

TEST(Http, SendEachHandsEveryAnswerOverAsItArrives) {
  // /0 is held until the answer of /1 has been handed over, so it can only answer when the
  // answers are handed over as they come. /2 waits for a free place, which /1 leaves: it is
  // on its way before /1's answer is handed over.
  std::mutex mutex;
  std::condition_variable changed;
  bool handed_over = false;
  // The handler runs on the server's side and blocks /0 on the condition variable for up to 5 s;
  // if that wait times out, the body differs and the check in the callback fails.
  LoopbackServer server([&](const testing::RecordedRequest& r) -> CannedResponse {
    if (r.path != "/0") return {.body = "answer " + r.path.substr(1)};
    std::unique_lock lock(mutex);
    const bool released = changed.wait_for(lock, 5s, [&] { return handed_over; });
    return {.body = released ? "answer 0" : "held until the limit"};
  });
  std::vector<Request> requests;
  for (int i = 0; i < 3; ++i) requests.push_back({.url = server.url("/" + std::to_string(i))});
  Client client = make_client(10s);
  std::vector<std::size_t> order;
  // Two places for three requests: /0 and /1 go out first. /1 answers at once and /2 takes its
  // place. The first callback therefore sees index 1, waits until the server has seen all three
  // requests, then frees /0.
  client.send_each(requests, 2, [&](std::size_t index, Result result) {
    if (order.empty()) {
      EXPECT_TRUE(server.wait_for_requests(3, 5s)) << "the next request waited for the callback";
      std::lock_guard lock(mutex);
      handed_over = true;
      changed.notify_all();
    }
    order.push_back(index);
    ASSERT_TRUE(result) << index << ": " << result.error().message;
    EXPECT_EQ(result->body, "answer " + std::to_string(index));
  });
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], 1u);
  // After /1, the order of /0 and /2 is not fixed, so only the set is compared.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(Http, AThrowingCallbackDropsTheRequestsStillOutAndTheClientGoesOn) {
  // /0 answers at once; the others are held until the server stops.
  LoopbackServer server([](const testing::RecordedRequest& r) -> CannedResponse {
    if (r.path == "/0" || r.path == "/after") return {.body = "answer " + r.path};
    return {.stall = true};
  });
  std::vector<Request> requests;
  for (int i = 0; i < 6; ++i) requests.push_back({.url = server.url("/" + std::to_string(i))});
  Client client = make_client(10s);
  struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  std::vector<std::size_t> handed;
  const auto start = Clock::now();
  // Four places for six requests: /0 to /3 go out, /0 answers, /4 takes its place, then the
  // callback throws on index 0, with /1 to /4 still stalled and /5 unsent.
  EXPECT_THROW(client.send_each(requests, 4,
                                [&](std::size_t index, Result) {
                                  handed.push_back(index);
                                  throw Refused("refused");
                                }),
               Refused);
  EXPECT_LT(Clock::now() - start, 5s);  // the held requests were dropped, not waited for
  EXPECT_EQ(handed, (std::vector<std::size_t>{0}));
  // /4 took /0's place before its answer was handed over; /5 was never sent.
  EXPECT_TRUE(server.wait_for_requests(5, 5s));
  // 200 ms with no sixth request shows /5 was never sent after the throw.
  EXPECT_FALSE(server.wait_for_requests(6, 200ms));

  // The same client goes on, one request and several.
  auto after = client.send({.url = server.url("/after")});
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(after->body, "answer /after");
  // send_all on the same client after the throw, mixing an earlier path with a new one, shows the
  // dropped exchanges did not spoil later batches.
  const std::vector<Request> again = {{.url = server.url("/0")}, {.url = server.url("/after")}};
  auto results = client.send_all(again, 4);
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(results[0] && results[1]);
  EXPECT_EQ(results[0]->body, "answer /0");
  EXPECT_EQ(results[1]->body, "answer /after");
}

TEST(Http, BodiesOverTheBoundFail) {
  // 64 KiB: 'exact' sits on the bound and passes, while 'over' is one byte past it and fails,
  // whether the length is announced up front or the body comes chunked.
  constexpr std::size_t kBound = 64 * 1024;
  struct Case {
    const char* name;
    CannedResponse response;
    std::size_t max_body;
    bool too_large;
  };
  const std::string exact(kBound, 'a');
  const std::string over(kBound + 1, 'a');
  // The bound applies to any status, a 502 error page included, and a max_body of 0 lets the same
  // 65537 bytes through.
  const Case kCases[] = {
      {"announced length within", {.body = exact}, kBound, false},
      {"chunked within", {.body = exact, .chunked = true}, kBound, false},
      {"announced length over", {.body = over}, kBound, true},
      {"chunked over", {.body = over, .chunked = true}, kBound, true},
      {"far over, chunked", {.body = std::string(4 * kBound, 'b'), .chunked = true}, kBound, true},
      {"error page over", {.status = 502, .body = over, .content_type = "text/html"}, kBound, true},
      {"no bound", {.body = over, .chunked = true}, 0, false},
  };
  LoopbackServer server;
  Client client = make_client();
  for (const auto& c : kCases) {
    server.enqueue(c.response);
    auto r = client.send({.url = server.url("/big"), .max_body = c.max_body});
    if (c.too_large) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().too_large) << c.name;
      EXPECT_EQ(r.error().stage, Stage::Read) << c.name;
      // The message names the bound in bytes: 64 * 1024 gives 65536.
      EXPECT_EQ(r.error().message, "the response is larger than 65536 bytes") << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(r->body, c.response.body) << c.name;
    }
  }
  // A failure of another kind is not taken for an oversized body.
  server.enqueue({.body = "{", .cut = true});
  auto cut = client.send({.url = server.url("/cut"), .max_body = kBound});
  ASSERT_FALSE(cut);
  EXPECT_FALSE(cut.error().too_large);
}

TEST(Http, RedirectsAreFollowedOnlyToSecureOrLoopbackAddresses) {
  // /hop/N answers with a redirect to /hop/N-1; /hop/0 with the document.
  LoopbackServer server;
  // Set after construction so that the handler can call server.url to build Location values
  // pointing back at this server.
  server.set_handler([&](const testing::RecordedRequest& r) -> CannedResponse {
    if (r.path == "/plain") return {.status = 302, .headers = {{"Location", "http://example.invalid/feed"}}};
    if (r.path == "/scheme") return {.status = 301, .headers = {{"Location", "ftp://127.0.0.1/feed"}}};
    if (r.path == "/relative") return {.status = 307, .headers = {{"Location", "/hop/0"}}};
    if (r.path == "/nowhere") return {.status = 302, .body = "moved, but not said where"};
    // Every other path is /hop/N; substr(5) skips "/hop/" to read N.
    const int n = std::stoi(r.path.substr(5));
    if (n == 0) return {.body = "the document"};
    // Odd hops answer 302 and even ones 308, so both kinds are followed along one chain.
    return {.status = n % 2 ? 302 : 308, .headers = {{"Location", server.url("/hop/" + std::to_string(n - 1))}}};
  });
  struct Case {
    const char* path;
    int max_redirects;
    std::optional<std::string> body;  // none: a failure with this message
    std::string message;
    std::size_t requests;
  };
  // /hop/5 needs five redirects, so six requests. /hop/6 needs six, so the sixth redirect is
  // refused after six requests. /relative resolves against its own address to /hop/0, two
  // requests. A refused target, or a 302 without Location, costs one request.
  const Case kCases[] = {
      {"/hop/0", 5, "the document", "", 1},
      {"/hop/5", 5, "the document", "", 6},
      {"/hop/6", 5, std::nullopt, "more than 5 redirects", 6},
      {"/relative", 5, "the document", "", 2},
      {"/plain", 5, std::nullopt, "refused a redirect to an address that is not https", 1},
      {"/scheme", 5, std::nullopt, "refused a redirect to an address that is not https", 1},
      {"/nowhere", 5, "moved, but not said where", "", 1},
      {"/hop/1", 0, "", "", 1},  // not followed: the redirect is the answer
  };
  Client client = make_client();
  for (const auto& c : kCases) {
    const auto before = server.request_count();
    // request_count is read before and after, so each case counts only its own requests on the
    // shared server.
    auto r = client.send({.url = server.url(c.path), .max_redirects = c.max_redirects});
    EXPECT_EQ(server.request_count() - before, c.requests) << c.path;
    if (c.body) {
      ASSERT_TRUE(r) << c.path << ": " << r.error().message;
      EXPECT_EQ(r->body, *c.body) << c.path;
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().message, c.message) << c.path;
      EXPECT_EQ(r.error().stage, Stage::Send) << c.path;
    }
  }
}

TEST(Http, ARedirectedPostBecomesAGetAndTheTokenStaysWithItsHost) {
  LoopbackServer server;
  // Same server and port, reached through the name localhost, so only the host name sets it apart
  // from the address server.url gives, and the token must not follow.
  const std::string other_host = "http://localhost:" + std::to_string(server.port());
  server.set_handler([&](const testing::RecordedRequest& r) -> CannedResponse {
    if (r.path == "/post") return {.status = 303, .headers = {{"Location", server.url("/same")}}};
    if (r.path == "/same") return {.status = 307, .headers = {{"Location", other_host + "/other"}}};
    return {.body = "done"};
  });
  Client client = make_client();
  // The chain is a 303 to /same, then a 307 to the other host: the 303 turns the POST into a GET
  // without body, which the 307 keeps as it is.
  auto r = client.send({.method = "POST",
                        .url = server.url("/post"),
                        .headers = {{"Authorization", "Bearer t0k"}, {"Content-Type", "application/json"}},
                        .body = "{}",
                        .max_redirects = 5});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "done");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "{}");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  // /same shares the first request's host, so Authorization goes along; Content-Type was dropped
  // together with the body.
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer t0k");
  EXPECT_FALSE(seen[1].header("Content-Type"));
  EXPECT_EQ(seen[2].path, "/other");
  EXPECT_FALSE(seen[2].header("Authorization"));
}

TEST(Http, SecureOrLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // Scheme and host match in any letter case. A loopback name does not count when it is the prefix
  // of a longer host or user info before @. Nor do a private address, another scheme, a
  // scheme-relative address or text that is no URL.
  const Case kCases[] = {
      {"https://updates.example.test/feed", true},
      {"HTTPS://updates.example.test/feed", true},
      {"http://127.0.0.1:8080/feed", true},
      {"http://localhost/feed", true},
      {"http://LocalHost:1/feed", true},
      {"http://[::1]:9/feed", true},
      {"http://updates.example.test/feed", false},
      {"http://127.0.0.1.example.test/feed", false},
      {"http://localhost.example.test/feed", false},
      {"http://127.0.0.1@example.test/feed", false},
      {"http://10.0.0.1/feed", false},
      {"ftp://127.0.0.1/feed", false},
      {"file:///etc/passwd", false},
      {"//example.test/feed", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(secure_or_loopback(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace qor::support::http
