/*
 * Tests the update check. Table-driven cases pin down how is_newer reads versions and which feed
 * documents parse_latest accepts. The Check fixture runs check against a LoopbackServer on
 * loopback plain http and counts the requests it sees. It covers silent failures, the environment
 * switch, an empty base, body bounds, redirect limits and the https rule. Many cases rely on the
 * compiled-in version being 0.1.13.
 */
#include "services/update/update.hpp"

#include <gtest/gtest.h>

#include "support/build_settings.hpp"
#include "testing/loopback_server.hpp"
#include "testing/scoped_env.hpp"

namespace qor::update {
namespace {

using namespace std::chrono_literals;
using testing::CannedResponse;
using testing::LoopbackServer;
using testing::ScopedEnv;

TEST(IsNewer, ReadsMajorMinorPatchAndComparesNumerically) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // Each row is candidate, current and the expected answer. The comments on the rows name the rule
  // that each edge case checks.
  const Case kCases[] = {
      {"0.1.13", "0.1.13", false},
      {"0.1.14", "0.1.13", true},
      {"0.1.12", "0.1.13", false},
      {"0.1.14-rc.1", "0.1.13", true},  // a pre-release still counts by its patch number
      {"0.1.13-rc.1", "0.1.13", false},
      {"0.1.14+build.7", "0.1.13", true},
      {"0.2.0", "0.1.13", true},
      {"0.10.0", "0.9.99", true},  // numbers, not text
      {"1.0.0", "0.99.99", true},
      {"v0.2.0", "0.1.13", true},
      {"vv0.2.0", "0.1.13", true},
      {"V0.2.0", "0.1.13", false},  // only a lower-case v is dropped
      {"0.2.0", "v0.1.13", true},
      {"v0.2", "0.1.13", false},  // two parts: no version
      {"0.1.13.5", "0.1.13", false},
      {"0.1.14.0", "0.1.13", true},
      {"1.0.99999999999", "0.1.13", false},  // patch does not fit in 32 bits
      {"4294967295.0.0", "0.1.13", true},
      {"4294967296.0.0", "0.1.13", false},
      {"+1.+0.0", "0.1.13", true},  // one leading plus is allowed
      {"++1.0.0", "0.1.13", false},
      {"0.1.+14", "0.1.13", false},  // the patch is cut at its plus: empty
      {"-1.0.0", "0.1.13", false},
      {"1..0", "0.1.13", false},
      {"1.0.", "0.1.13", false},
      {"1.0.0x", "0.1.13", false},
      {" 1.0.0", "0.1.13", false},
      {"01.0.0", "0.1.13", true},
      {"", "0.1.13", false},
      {"1.0.0", "", false},
      {"1.0.0", "nonsense", false},
  };
  // The streamed texts name the failing row, since one test covers every row.
  for (const auto& c : kCases) EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

TEST(ParseLatest, RequiresVersionAndTagAsStrings) {
  struct Case {
    const char* text;
    std::optional<LatestJson> latest;
  };
  // A row with a value must parse to exactly those two strings, extra keys ignored. A row with
  // nullopt must fail, including a duplicated key, a null tag, an array and an empty text.
  const Case kCases[] = {
      {R"({"version":"0.1.14","tag":"v0.1.14","notes":[1]})", LatestJson{"0.1.14", "v0.1.14"}},
      {R"({"version":"0.1.14"})", std::nullopt},
      {R"({"tag":"v0.1.14"})", std::nullopt},
      {R"({"version":14,"tag":"v14"})", std::nullopt},
      {R"({"version":"0.1.14","tag":null})", std::nullopt},
      {R"({"version":"0.1.14","tag":"a","tag":"b"})", std::nullopt},
      {R"(["0.1.14"])", std::nullopt},
      {"<html>502 Bad Gateway</html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) {
    auto parsed = parse_latest(c.text);
    if (c.latest) {
      // ASSERT stops here, so the error is printed and the unparsed value is never read.
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.latest);
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
}

class Check : public ::testing::Test {
 protected:
  // Every test starts from the server's own base address, which is loopback http and so allowed by
  // check.
  Settings settings() const {
    Settings s;
    s.update_base = server.base_url();
    // A short limit makes the stalled case end by timeout well inside the three-second bound
    // checked below.
    s.update_timeout = 300ms;
    return s;
  }

  // Keeps the switch variable unset for each test, whatever the surrounding environment holds.
  ScopedEnv no_switch{"DISABLE_UPDATE_CHECK", std::nullopt};
  LoopbackServer server;
};

// Most cases below treat 0.1.14 as newer and 0.1.13 as the same, so this guards their meaning.
TEST_F(Check, TheCurrentVersionIsCompiledIn) { EXPECT_STREQ(build::kVersion, "0.1.13"); }

TEST_F(Check, ReportsANewerVersionWithTheDownloadPage) {
  // A pre-release with a higher patch counts as newer, and the extra key is ignored.
  server.enqueue({.body = R"({"version":"0.1.14-rc.1","tag":"v0.1.14-rc.1","extra":true})"});
  auto info = check(settings());
  ASSERT_TRUE(info);
  // The version and tag come back as the feed's text, and the url is built from the base, not from
  // the feed.
  EXPECT_EQ(*info, (UpdateInfo{"0.1.14-rc.1", "v0.1.14-rc.1", server.base_url() + "/en/apps"}));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // A single GET at the feed path under the base is the whole exchange.
  EXPECT_EQ(seen[0].target, "/downloads/qor-analytics/latest/latest.json");
}

// Each case queues one response and expects nullopt within three seconds. The cases cover an equal
// version, an older one, a two-part one, a broken document, a missing tag, a 404 page, a cut-off
// body and a server that never answers.
TEST_F(Check, EverythingElseIsSilent) {
  struct Case {
    const char* name;
    CannedResponse response;
  };
  const Case kCases[] = {
      {"same version", {.body = R"({"version":"0.1.13","tag":"v0.1.13"})"}},
      {"older version", {.body = R"({"version":"0.1.2","tag":"v0.1.2"})"}},
      {"two-part version", {.body = R"({"version":"v0.2","tag":"v0.2"})"}},
      {"unreadable", {.body = "{\"version\":"}},
      {"missing tag", {.body = R"({"version":"9.9.9"})"}},
      {"error page", {.status = 404, .body = "<html><body>Not Found</body></html>", .content_type = "text/html"}},
      {"cut off", {.body = R"({"version":"9.9.9","tag":"v9.9.9"})", .cut = true}},
      {"never answers", {.stall = true}},
  };
  for (const auto& c : kCases) {
    server.enqueue(c.response);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(check(settings()), std::nullopt) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.name;
  }
  // Every case, failures included, reached the server exactly once, so none was refused before
  // sending.
  EXPECT_EQ(server.request_count(), std::size(kCases));
}

TEST_F(Check, TheEnvironmentSwitchStopsTheRequest) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    bool request_made;
  };
  // The empty value and any valid text switch the check off with no request. Bytes that are not
  // valid UTF-8 leave it on, and then the 9.9.9 feed is reported.
  const Case kCases[] = {
      {"empty value", "", false},
      {"any value", "0", false},
      {"not valid unicode", "\xFF", true},
  };
  for (const auto& c : kCases) {
    server.enqueue({.body = R"({"version":"9.9.9","tag":"v9.9.9"})"});
    // Declared after the enqueue so the variable holds only while check runs in this iteration.
    ScopedEnv env("DISABLE_UPDATE_CHECK", c.value);
    const auto before = server.request_count();
    auto info = check(settings());
    // The count is compared as a difference because earlier iterations may have left requests
    // recorded.
    EXPECT_EQ(server.request_count() - before, c.request_made ? 1u : 0u) << c.name;
    EXPECT_EQ(info.has_value(), c.request_made) << c.name;
  }
}

TEST_F(Check, NoUpdateSiteMeansNoRequest) {
  Settings s = settings();
  // With the base cleared, the queued response must stay untouched.
  s.update_base.clear();
  server.enqueue({.body = R"({"version":"9.9.9","tag":"v9.9.9"})"});
  EXPECT_EQ(check(s), std::nullopt);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Check, TheFeedIsBoundedAndRedirectsLeadOnlyToSafeAddresses) {
  const std::string feed = R"({"version":"9.9.9","tag":"v9.9.9","notes":")";
  // Builds a body of exactly size bytes. The feed, then size minus the feed's length minus two x
  // characters, then the closing quote and brace: feed.size() + (size - feed.size() - 2) + 2 =
  // size.
  auto padded = [&](std::size_t size) { return feed + std::string(size - feed.size() - 2, 'x') + "\"}"; };
  // The feed under /hop/N redirects to /hop/N-1, and /hop/0 answers with the feed.
  server.set_handler([&](const testing::RecordedRequest& r) -> CannedResponse {
    // The first request under /plain is redirected to plain http on a host that is not loopback.
    if (r.path == "/plain/downloads/qor-analytics/latest/latest.json")
      return {.status = 302, .headers = {{"Location", "http://updates.example.test/latest.json"}}};
    if (r.path.starts_with("/hop/")) {
      // The path is "/hop/N/downloads/..." on the first request and "/hop/N" after a redirect.
      // stoi reads only the leading digits, so both give N.
      const int n = std::stoi(r.path.substr(5));
      if (n == 0) return {.body = feed + "\"}"};
      return {.status = 301, .headers = {{"Location", server.url("/hop/" + std::to_string(n - 1))}}};
    }
    // Chunked, so no length is announced: the body bound in the body callback admits exactly
    // kFeedByteCap bytes.
    if (r.path.starts_with("/exact/")) return {.body = padded(kFeedByteCap), .chunked = true};
    // One byte over the bound, also chunked, so the overflow is caught while reading rather than
    // from a length.
    if (r.path.starts_with("/over/")) return {.body = padded(kFeedByteCap + 1), .chunked = true};
    // Sent with a length, which the client refuses from that length before reading the body.
    return {.body = padded(kFeedByteCap + 1)};  // /announced: its length says it is too long
  });
  struct Case {
    const char* base;  // under the server
    bool update;
    std::size_t requests;
  };
  // Each row gives the base path, whether an update is reported and how many requests the server
  // sees. /hop/5 takes five redirects, the limit, and so six requests. /hop/6 fails after six
  // requests when a sixth redirect is asked for.
  const Case kCases[] = {
      {"/exact", true, 1},
      {"/over", false, 1},
      {"/announced", false, 1},
      {"/hop/5", true, 6},   // five redirects
      {"/hop/4", true, 5},
      {"/hop/6", false, 6},  // the sixth redirect is not followed
      {"/plain", false, 1},  // plain http away from loopback is refused
  };
  for (const auto& c : kCases) {
    Settings s = settings();
    // Appending the feed path to these bases sends the first request into the matching branch of
    // the handler.
    s.update_base = server.url(c.base);
    const auto before = server.request_count();
    EXPECT_EQ(check(s).has_value(), c.update) << c.base;
    EXPECT_EQ(server.request_count() - before, c.requests) << c.base;
  }
}

TEST_F(Check, AnUpdateSiteOverPlainHttpIsUsedOnlyOnLoopback) {
  Settings s = settings();
  s.update_base = "http://updates.example.test";
  EXPECT_EQ(check(s), std::nullopt);  // refused before any connection is tried
  // Names loopback by host name rather than by address, which is also accepted.
  s.update_base = "http://localhost:" + std::to_string(server.port());
  server.enqueue({.body = R"({"version":"9.9.9","tag":"v9.9.9"})"});
  EXPECT_TRUE(check(s).has_value());
}

TEST_F(Check, NoServerListeningIsSilent) {
  Settings s = settings();
  // With the server stopped, the connection fails, and that failure too is nullopt rather than an
  // error.
  server.stop();
  EXPECT_EQ(check(s), std::nullopt);
}

}  // namespace
}  // namespace qor::update
