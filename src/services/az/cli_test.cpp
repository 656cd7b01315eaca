/*
 * Tests the CLI bridge against a fake az program whose answers are set by argument rules.
 * azure_error_summary is checked through a table of standard-error texts. check_login and
 * open_login are checked through the calls the fake records. Each CheckLogin test gets its own
 * FakeAz and points Settings at it, so exact argument lists and call counts can be compared. The
 * argv constants must match those cli.cpp passes word for word, or no rule fires.
 */
#include "services/az/cli.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/fake_az.hpp"

namespace qor::az {
namespace {

using namespace std::chrono_literals;
using testing::FakeAz;

const FakeAz::Argv kAccountShow = {"account", "show", "--output", "json"};
const FakeAz::Argv kGetToken = {"account", "get-access-token", "--output", "none"};
// This is a copy of the text in cli.cpp, so a change to the expiry wording has to be made in both
// places.
const std::string kExpiredText =
    "Azure session expired — re-run `az login` (conditional access enforces a sign-in frequency).";

// Builds the long inputs for the cut cases. For example, repeat("é", 300) is 600 bytes but 300
// characters.
std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

TEST(AzureErrorSummary, Cases) {
  struct Case {
    const char* name;
    std::string input;
    std::string text;
    bool expired;
  };
  // Marker detection comes before line picking. A lower-case code is not a marker, so it falls
  // through to the first-line rule and keeps its text.
  const Case kCases[] = {
      {"code behind an ERROR line", "ERROR: AADSTS700082: The refresh token has expired due to inactivity.\n",
       kExpiredText, true},
      {"code on a later line", "ERROR: The command failed\nAADSTS50173: grant revoked", kExpiredText, true},
      {"code 70043", "  AADSTS70043: sign-in frequency  ", kExpiredText, true},
      {"plain phrase", "WARNING: x\nthe refresh token has expired\n", kExpiredText, true},
      {"codes are case-sensitive", "ERROR: aadsts70043 lower case", "aadsts70043 lower case", false},
      {"first non-blank line", "\n\nERROR: Subscription xyz not found.\nTraceback:\n  more",
       "Subscription xyz not found.", false},
      {"carriage returns and blank lines", "\r\n \t\r\nERROR: denied\r\nnext\r\n", "denied", false},
      {"nested prefixes", "ERROR:ERROR: nested", "nested", false},
      {"no prefix", "  something odd happened  \nsecond", "something odd happened", false},
      {"empty", "", "unknown error", false},
      {"only white space", " \n\t\r\n ", "unknown error", false},
      {"nothing but the prefix", "ERROR:\nreal reason", "unknown error", false},
      {"cut at 220 characters", repeat("a", 300), repeat("a", 220), false},
      {"cut by characters, not bytes", "ERROR: " + repeat("é", 300), repeat("é", 220), false},
      {"shorter than the cut", repeat("ж", 220), repeat("ж", 220), false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(azure_error_summary(c.input), (ErrorSummary{c.text, c.expired})) << c.name;
  }
}

class CheckLogin : public ::testing::Test {
 protected:
  // A 5 s limit keeps the normal cases far from a timeout; the hang tests lower it to 300 ms.
  CheckLogin() {
    settings.az_program = az.program();
    settings.token_timeout = 5s;
  }
  FakeAz az;
  Settings settings;
};

TEST_F(CheckLogin, SignedInWithAToken) {
  // The leading newline, the spaces and the extra members check that parsing accepts surrounding
  // white space and that account_from_json ignores fields it doesn't read.
  az.on(kAccountShow).out("\n  {\"name\": \"Contoso Prod\", \"id\": \"sub-1\", \"tenantId\": \"t\", \"user\": {}}\n");
  az.on(kGetToken);
  EXPECT_EQ(check_login(settings), AzLoginState(LoggedIn{{"Contoso Prod", "sub-1"}}));
  EXPECT_EQ(az.calls(), (std::vector<FakeAz::Argv>{kAccountShow, kGetToken}));
}

// A missing name is not a failure, because optional_string turns it into an empty name.
TEST_F(CheckLogin, AccountWithoutNameCanStillBeSignedIn) {
  az.on(kAccountShow).out(R"({"id":"sub-1"})");
  az.on(kGetToken);
  EXPECT_EQ(check_login(settings), AzLoginState(LoggedIn{{"", "sub-1"}}));
}

TEST_F(CheckLogin, UnusableAccountAnswerMeansNotSignedIn) {
  struct Case {
    const char* name;
    int exit_code;
    const char* out;
  };
  const Case kCases[] = {
      {"exit status 1", 1, R"({"name":"A","id":"1"})"},
      {"not JSON", 0, "Please run 'az login' to setup account."},
      {"not an object", 0, R"([{"name":"A","id":"1"}])"},
      {"name not a string", 0, R"({"name":5,"id":"1"})"},
      {"empty output", 0, ""},
  };
  for (const auto& c : kCases) {
    // Rules and calls are reset for each case. Otherwise a rule left from an earlier case would
    // answer first, and the call counts would add up across cases.
    az.clear_rules();
    az.clear_calls();
    az.on(kAccountShow).exit(c.exit_code).out(c.out).err("ERROR: Please run 'az login'.\n");
    az.on(kGetToken);
    EXPECT_EQ(check_login(settings), AzLoginState(NotLoggedIn{})) << c.name;
    // No token call may follow an unusable account answer, because check_login returns before its
    // second run_az.
    EXPECT_EQ(az.count(kGetToken), 0u) << c.name << ": no token is asked for";
  }
}

TEST_F(CheckLogin, EveryCallFailingMeansNotSignedIn) {
  // No rules: the stand-in answers everything with status 1.
  EXPECT_EQ(check_login(settings), AzLoginState(NotLoggedIn{}));
}

TEST_F(CheckLogin, FailedTokenRequestIsAnExpiredSessionWithTheSummary) {
  az.on(kAccountShow).out(R"({"name":"Contoso","id":"1"})");
  // The once rule answers only the first token request. The second check_login falls through to
  // the later rule, so one fixture shows both the expiry marker and a plain summary.
  az.on(kGetToken).once().exit(1).err(
      "ERROR: AADSTS700082: The refresh token has expired due to inactivity.\nmore\n");
  az.on(kGetToken).exit(1).err("\nERROR: Tenant 'x' not found.\n");

  EXPECT_EQ(check_login(settings), AzLoginState(Expired{"Contoso", kExpiredText}));
  EXPECT_EQ(check_login(settings), AzLoginState(Expired{"Contoso", "Tenant 'x' not found."}));
}

TEST_F(CheckLogin, TokenRequestThatCannotStartIsExpired) {
  // unstartable_after lets this call answer and then leaves the program unable to start. The token
  // request therefore fails to start instead of exiting.
  az.on(kAccountShow).out(R"({"name":"Contoso","id":"1"})").unstartable_after();
  auto state = check_login(settings);
  auto* expired = std::get_if<Expired>(&state);
  ASSERT_NE(expired, nullptr);
  EXPECT_EQ(expired->name, "Contoso");
  EXPECT_TRUE(expired->detail.starts_with("could not acquire a token: ")) << expired->detail;
  // The start error's message must follow the prefix, so the detail is never the prefix alone.
  EXPECT_GT(expired->detail.size(), std::string("could not acquire a token: ").size());
}

TEST_F(CheckLogin, HungTokenRequestIsKilledAtTheTimeLimit) {
  settings.token_timeout = 300ms;
  az.on(kAccountShow).out(R"({"name":"Contoso","id":"1"})");
  az.on(kGetToken).hang();
  auto started = std::chrono::steady_clock::now();
  auto state = check_login(settings);
  // The 20 s bound only shows that the child was stopped near the limit rather than waited for.
  // The exact text below shows limit_text printing 300 as "300 ms".
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_EQ(state, AzLoginState(Expired{"Contoso",
                                        "could not acquire a token: az did not answer within 300 ms"}));
}

// A hung account query gives NotLoggedIn, not Expired, since no account name has been read yet.
TEST_F(CheckLogin, HungAccountQueryIsNotSignedIn) {
  settings.token_timeout = 300ms;
  az.on(kAccountShow).hang();
  EXPECT_EQ(check_login(settings), AzLoginState(NotLoggedIn{}));
}

TEST(CheckLoginStart, MissingProgramAndOtherStartFailures) {
  Settings settings;
  settings.az_program = "qor-test-no-such-az-program";
  EXPECT_EQ(check_login(settings), AzLoginState(CliMissing{}));

  FakeAz az;  // a program that exists but can't be executed
  az.on_prefix({}).unstartable_after();
  settings.az_program = az.program();
  // A file that exists but won't start gives NotLoggedIn, not CliMissing. The count of 1 shows
  // that the second check never reached the fake.
  ASSERT_EQ(check_login(settings), AzLoginState(NotLoggedIn{}));  // the first call disables it
  EXPECT_EQ(check_login(settings), AzLoginState(NotLoggedIn{}));
  EXPECT_EQ(az.count(), 1u);
}

TEST(OpenLogin, StartsAzLoginWithoutWaiting) {
  FakeAz az;
  // The login rule waits 5 s, so returning in under 4 s shows that open_login did not wait for the
  // child.
  az.on({"login"}).delay(5000ms);
  Settings settings;
  settings.az_program = az.program();
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(open_login(settings).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4000ms) << "open_login must not wait";
  // Polls up to 200 times 25 ms, which is 5 s, for the detached child to record its call before
  // the check.
  for (int i = 0; i < 200 && az.count() == 0; ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(az.calls(), (std::vector<FakeAz::Argv>{{"login"}}));
}

TEST(OpenLogin, StartFailures) {
  Settings settings;
  settings.az_program = "qor-test-no-such-az-program";
  EXPECT_EQ(open_login(settings), std::unexpected(std::string("Azure CLI ('az') not found on PATH.")));

  FakeAz az;
  az.on_prefix({}).unstartable_after();
  settings.az_program = az.program();
  // Run first to leave the fake unable to start, so that open_login meets a start failure other
  // than not found.
  ASSERT_EQ(check_login(settings), AzLoginState(NotLoggedIn{}));
  auto result = open_login(settings);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to start 'az login': ")) << result.error();
}

}  // namespace
}  // namespace qor::az
