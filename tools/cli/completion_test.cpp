// The bash completion script (data/completions/qor) against the command table it mirrors:
// a command, option or range added to `qor` and forgotten there shows up here.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/args.hpp"

namespace qor::cli {
namespace {

// What the script offers for the command line `words` (the last one is being completed).
std::set<std::string> complete(const std::vector<std::string>& words) {
  std::string cmd =
      "bash --norc --noprofile -c 'source \"$1\"; shift; COMP_WORDS=(\"$@\"); "
      "COMP_CWORD=$(($# - 1)); _qor; printf \"%s\\n\" \"${COMPREPLY[@]}\"' bash "
      "'" QOR_SOURCE_DIR "/data/completions/qor'";
  for (const std::string& w : words) cmd += " '" + w + "'";
  std::set<std::string> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  std::string text;
  while (std::fgets(buf.data(), buf.size(), p)) text += buf.data();
  EXPECT_EQ(::pclose(p), 0) << cmd;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

TEST(CliCompletion, OffersEveryCommandAndEachCommandsOptions) {
  std::set<std::string> names;
  for (const CommandInfo& c : commands()) names.insert(std::string(c.name));
  EXPECT_EQ(complete({"qor", ""}), names);
  EXPECT_EQ(complete({"qor", "help", ""}), names);
  EXPECT_EQ(complete({"qor", "--"}), (std::set<std::string>{"--help", "--version"}));

  for (const CommandInfo& c : commands()) {
    SCOPED_TRACE(std::string(c.name));
    std::set<std::string> want(c.options.begin(), c.options.end());
    want.insert({"--json", "--help"});
    // The options come after the command, or after an operand and another option's value.
    EXPECT_EQ(complete({"qor", std::string(c.name), "--"}), want);
    if (c.live && c.name != "workspaces") {
      EXPECT_EQ(complete({"qor", "--workspace", "w", std::string(c.name), "x", "--"}), want);
    }
  }
}

TEST(CliCompletion, OffersTheRangesTheArgumentsAccept) {
  struct Case {
    std::vector<std::string> words;
    std::string prefix;  // before each offered value
  };
  const Case kCases[] = {
      {{"qor", "scan", "--range", ""}, ""},
      {{"qor", "issues", "--window", ""}, ""},
      {{"qor", "trace", "--range", "=", ""}, ""},  // "=" breaks words by default
      {{"qor", "keys", "--range=P"}, "--range="},   // and when it does not
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const auto offered = complete(c.words);
    EXPECT_GE(offered.size(), 5u);
    for (const std::string& v : offered) {
      ASSERT_TRUE(v.starts_with(c.prefix)) << v;
      const auto parsed = parse_args({"scan", "--workspace", "w", "--range", v.substr(c.prefix.size())});
      EXPECT_TRUE(parsed.has_value()) << v << ": " << parsed.error().message;
    }
  }
  EXPECT_EQ(complete({"qor", "scan", "--range", "P3"}), (std::set<std::string>{"P30D"}));
  EXPECT_EQ(complete({"qor", "lanes", "s.json", "r.json", "--tz", ""}),
            (std::set<std::string>{"utc", "local"}));
  for (const std::string& zone : complete({"qor", "trace", "--tz", ""}))
    EXPECT_TRUE(parse_args({"lanes", "s", "r", "--tz", zone}).has_value()) << zone;
  // A value that is not a range is not guessed at.
  EXPECT_TRUE(complete({"qor", "scan", "--workspace", ""}).empty());
}

}  // namespace
}  // namespace qor::cli
