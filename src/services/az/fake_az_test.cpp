// The stand-in az that the CLI tests rely on: it must record arguments faithfully and
// answer by its rules, or every other test here proves nothing.
#include "testing/fake_az.hpp"

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace qor::testing {
namespace {

// Runs the fake directly, with its program path put in front of the arguments. A start failure is
// flagged by the test, then replaced by a default RunResult.
support::RunResult call(const FakeAz& az, FakeAz::Argv args) {
  args.insert(args.begin(), az.program());
  auto result = support::run(args);
  EXPECT_TRUE(result.has_value());
  return result.value_or(support::RunResult{});
}

TEST(FakeAz, RecordsAndMatchesAwkwardArgumentsExactly) {
  FakeAz az;
  // Empty, spaced, quoted, multi-line, shell-looking and non-ASCII arguments must all come through
  // unchanged and still match the rule.
  const FakeAz::Argv odd = {"", "two words", "it's \"quoted\"", "line\nbreak", "$HOME", "*", "ünï"};
  az.on(odd).out("matched\n").err("note\n").exit(4);
  auto r = call(az, odd);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "matched\n");
  EXPECT_EQ(r.err, "note\n");

  FakeAz::Argv longer = odd;
  longer.push_back("extra");
  // An unmatched call exits 1 but is still recorded, as calls() shows.
  EXPECT_EQ(call(az, longer).exit_code, 1) << "an exact rule does not match a longer call";
  EXPECT_EQ(az.calls(), (std::vector<FakeAz::Argv>{odd, longer}));
}

TEST(FakeAz, FirstMatchingRuleAnswersAndOnceRulesAreUsedUp) {
  FakeAz az;
  az.on_prefix({"account", "get-access-token"}).once().out("first");
  az.on_prefix({"account", "get-access-token"}).out("later");
  // The empty prefix matches any call, so it acts as a catch-all after the more specific rules.
  az.on_prefix({}).exit(9);

  EXPECT_EQ(call(az, {"account", "get-access-token", "--scope", "x"}).out, "first");
  EXPECT_EQ(call(az, {"account", "get-access-token"}).out, "later");
  EXPECT_EQ(call(az, {"account", "get-access-token"}).out, "later");
  EXPECT_EQ(call(az, {"account"}).exit_code, 9);
  // Counting with the prefix tallies all three token calls, while the plain count also includes
  // the catch-all call.
  EXPECT_EQ(az.count({"account", "get-access-token"}), 3u);
  EXPECT_EQ(az.count(), 4u);

  az.clear_calls();
  az.clear_rules();
  auto unmatched = call(az, {"anything"});
  EXPECT_EQ(unmatched.exit_code, 1);
  EXPECT_TRUE(unmatched.err.starts_with("ERROR: ")) << unmatched.err;
  EXPECT_EQ(az.count(), 1u);
}

TEST(FakeAz, DiesBySignalWhenAsked) {
  FakeAz az;
  // Output written before the signal must still be captured.
  az.on({"x"}).out("partial").killed(9);
  auto r = call(az, {"x"});
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(r.out, "partial");
}

}  // namespace
}  // namespace qor::testing
