/*
 * Tests how the `qor` command line is read and checked. parse_args is given argument lists, and
 * the resulting Args or UsageError is compared field by field. check_api_base is given URLs, and
 * the accepted form or a refusal is compared. run_qor then drives the whole program with a default
 * Environment, checking the exit status and the text written to standard output and standard
 * error.
 */
#include "cli/args.hpp"

#include <gtest/gtest.h>

#include "cli/cli_testing.hpp"
#include "support/build_settings.hpp"

namespace qor::cli {
namespace {

TEST(CliArgs, AcceptsOptionsAnywhereInEitherForm) {
  // Options appear before the subcommand, between operands and at the end, in both the "--name
  // value" and "--name=value" forms. "--time=" is kept as an empty string rather than left unset.
  auto a = parse_args({"--json", "trace", "--workspace=ws", "SO-1", "--key", "OrderId", "--time=",
                       "--range", "P7D"});
  ASSERT_TRUE(a.has_value()) << a.error().message;
  EXPECT_EQ(a->command, "trace");
  EXPECT_EQ(a->operands, std::vector<std::string>{"SO-1"});
  EXPECT_TRUE(a->json);
  EXPECT_EQ(a->workspace, "ws");
  EXPECT_EQ(a->key, "OrderId");
  EXPECT_EQ(a->time, "");  // chooses no time field
  EXPECT_EQ(a->range, "P7D");

  // After "--" a value may start with a hyphen.
  auto negative = parse_args({"trace", "--workspace", "ws", "--", "-42"});
  // The operand after "--" is kept exactly as given, leading hyphen included.
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ(negative->operands, std::vector<std::string>{"-42"});
}

TEST(CliArgs, RefusesWhatTheCommandCannotTake) {
  struct Case {
    std::vector<std::string> argv;
    std::string message;
    std::string command;  // whose usage line follows
  };
  // Errors found while splitting options (unknown option, missing value, value on a flag) carry an
  // empty command, so the general usage line follows. Errors found when checking against a
  // subcommand carry that subcommand, and "help nothing" carries "help".
  const Case kCases[] = {
      {{}, "no command given", ""},
      {{"frobnicate"}, "unknown command “frobnicate”", ""},
      {{"scan", "--verbose"}, "unknown option --verbose", ""},
      {{"scan", "--workspace"}, "--workspace needs a value", ""},
      {{"scan", "--json=yes", "--workspace", "w"}, "--json takes no value", ""},
      {{"scan"}, "--workspace is required", "scan"},
      {{"scan", "--workspace", " "}, "--workspace is empty", "scan"},
      {{"scan", "--workspace", "w", "--range", "P3D"},
       "--range must be one of PT1H, PT2H, PT4H, P1D, P7D or P30D", "scan"},
      {{"issues", "--workspace", "w", "--window", "PT3H"},
       "--window must be one of PT1H, PT2H, PT4H, P1D, P7D or P30D", "issues"},
      {{"scan", "--workspace", "w", "--key", "k"}, "--key does not apply to `qor scan`", "scan"},
      {{"analyze", "--workspace", "w", "scan.json"}, "--workspace does not apply to `qor analyze`",
       "analyze"},
      {{"workspaces", "--api-base", "https://x"}, "--api-base does not apply to `qor workspaces`",
       "workspaces"},
      {{"trace", "--workspace", "w"}, "missing operand", "trace"},
      {{"trace", "--workspace", "w", "a", "b"}, "unexpected operand “b”", "trace"},
      {{"trace", "--workspace", "w", "   "}, "the value to follow is empty", "trace"},
      {{"lanes"}, "missing operand", "lanes"},
      {{"lanes", "spec.json"},
       "one operand must be a trace file (FILE.qortrace.json); or give SPEC.json ROWS.json", "lanes"},
      {{"trace", "--workspace", "w", "v", "--redact", "clientip"},
       "--redact applies to --export only", "trace"},
      {{"trace", "--workspace", "w", "v", "--export="}, "--export is empty", "trace"},
      {{"lanes", "t.qortrace.json", "--link"}, "--link does not apply to `qor lanes`", "lanes"},
      {{"open"}, "missing operand", "open"},
      {{"open", "--workspace", "w", "qor-analytics:x"}, "--workspace does not apply to `qor open`",
       "open"},
      {{"scan", "--workspace", "w", "--api-base", "http://example.com/v1"},
       "--api-base must be an https URL (plain http only to a loopback address)", "scan"},
      {{"help", "nothing"}, "unknown command “nothing”", "help"},
      {{"lanes", "s.json", "r.json", "--tz", "Mars/Olympus"},
       "--tz: unknown time zone “Mars/Olympus” — use utc, local or a zone name such as "
       "Europe/Berlin",
       "lanes"},
      {{"trace", "v", "--workspace", "w", "--tz="},
       "--tz: unknown time zone “” — use utc, local or a zone name such as Europe/Berlin", "trace"},
      {{"scan", "--workspace", "w", "--tz", "utc"}, "--tz does not apply to `qor scan`", "scan"},
  };
  for (const Case& c : kCases) {
    auto a = parse_args(c.argv);
    // ASSERT stops at the first case that parses, printing its argv so the case can be found.
    ASSERT_FALSE(a.has_value()) << ::testing::PrintToString(c.argv);
    EXPECT_EQ(a.error().message, c.message);
    EXPECT_EQ(a.error().command, c.command);
  }
}

TEST(CliApiBase, TokensGoOverTlsOrStayOnThisMachine) {
  struct Case {
    const char* url;
    const char* accepted;  // nullptr: refused
  };
  const Case kCases[] = {
      {"https://api.loganalytics.io/v1/", "https://api.loganalytics.io/v1"},
      {"http://127.0.0.1:47321/v1", "http://127.0.0.1:47321/v1"},
      {"http://localhost:8080/v1", "http://localhost:8080/v1"},
      {"http://[::1]:8080/v1", "http://[::1]:8080/v1"},
      {"http://example.com/v1", nullptr},
      {"http://127.0.0.1.example.com/v1", nullptr},
      {"http://localhost@example.com/v1", nullptr},
      {"ftp://127.0.0.1/v1", nullptr},
      {"https:///v1", nullptr},
  };
  for (const Case& c : kCases) {
    auto base = check_api_base(c.url);
    if (c.accepted) {
      // value_or turns an unexpected refusal into the string "refused", so the mismatch is
      // reported instead of value() throwing.
      EXPECT_EQ(base.value_or("refused"), c.accepted) << c.url;
    } else {
      EXPECT_FALSE(base.has_value()) << c.url;
    }
  }
}

TEST(CliRun, UsageErrorsExitTwoWithTheCommandsUsageLine) {
  const Environment env;
  // Without --workspace, trace fails parsing: nothing reaches standard output, and standard error
  // holds "qor: " plus the message, then trace's own usage line.
  const auto o = testing::run_qor({"trace", "SO-1"}, env);
  EXPECT_EQ(o.status, kUsage);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "qor: --workspace is required\n"
            "usage: qor trace VALUE --workspace ID [--range ISO] [--key ID|LABEL] [--time FIELD] "
            "[--label FIELD] [--lanes FIELD] [--all] [--tz ZONE] [--link] [--export FILE [--redact FIELDS]] "
            "[--rescan] [--json]\n");

  // With no command at all, the general usage line follows, since the error names no command.
  const auto none = testing::run_qor({}, env);
  EXPECT_EQ(none.status, kUsage);
  EXPECT_EQ(none.err, "qor: no command given\nusage: qor COMMAND [OPTIONS] — `qor help` lists the commands\n");
}

TEST(CliRun, HelpGoesToStandardOutput) {
  const Environment env;
  // The option form and the subcommand form both print the full help to standard output with
  // status kOk. The line after this loop checks that the two texts are identical.
  for (const auto& argv : {std::vector<std::string>{"--help"}, {"help"}}) {
    const auto o = testing::run_qor(argv, env);
    EXPECT_EQ(o.status, kOk);
    EXPECT_TRUE(o.out.starts_with("qor — ")) << o.out;
    EXPECT_NE(o.out.find("\n  trace        follows a value"), std::string::npos) << o.out;
  }
  EXPECT_EQ(testing::run_qor({"--help"}, env).out, testing::run_qor({"help"}, env).out);
  // Per-command help, asked either way, begins with that command's usage line and lists its
  // options.
  for (const auto& argv : {std::vector<std::string>{"trace", "--help"}, {"help", "trace"}}) {
    const auto o = testing::run_qor(argv, env);
    EXPECT_EQ(o.status, kOk);
    EXPECT_TRUE(o.out.starts_with("usage: qor trace VALUE")) << o.out;
    EXPECT_NE(o.out.find("--lanes FIELD"), std::string::npos);
  }
}

TEST(CliRun, VersionAnswersWhateverElseWasGiven) {
  const Environment env;
  // The last case carries --range P3D, which parse_args refuses for other commands. --version
  // still answers with the version line and status kOk.
  for (const auto& argv : {std::vector<std::string>{"--version"},
                           {"scan", "--version"},
                           {"--version", "trace", "--range", "P3D"}}) {
    const auto o = testing::run_qor(argv, env);
    EXPECT_EQ(o.status, kOk) << ::testing::PrintToString(argv);
    EXPECT_EQ(o.out, "qor-analytics " + std::string(build::kVersion) + "\n");
    EXPECT_EQ(o.err, "");
  }
  // A value given to --version is a usage error, so no version line is printed.
  const auto valued = testing::run_qor({"--version=1"}, env);
  EXPECT_EQ(valued.status, kUsage);
  EXPECT_TRUE(valued.err.starts_with("qor: --version takes no value\n")) << valued.err;
}

}  // namespace
}  // namespace qor::cli
