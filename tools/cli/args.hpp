#pragma once
// The command line of `qor`: one subcommand, its operands and its options. Options may come
// before or after the subcommand, as "--name value" or "--name=value"; "--" ends them, so a
// value that starts with a hyphen can still be followed.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::cli {

struct Args {
  std::string command;                  // empty when none was given
  std::vector<std::string> operands;    // after the subcommand
  bool json = false;
  bool rescan = false;
  bool help = false;
  bool version = false;  // --version: the version, whatever else was given
  bool all = false;      // trace --all: every cut lane loaded in full
  std::optional<std::string> workspace;  // customer id (the first, when several are given)
  std::vector<std::string> workspaces;   // every --workspace, in the order given
  std::optional<std::string> range;      // ISO duration, as given
  std::optional<std::string> key;
  std::optional<std::string> time;
  std::optional<std::string> label;
  std::optional<std::string> lanes;
  std::optional<std::string> window;
  std::optional<std::string> tz;  // a zone choice: utc, local or a zone name (checked)
  bool link = false;                    // trace: print the trace's link
  std::optional<std::string> export_path;  // trace: write the trace to this file
  std::optional<std::string> redact;    // trace --export: comma-separated field names
  // For tests and for pointing at a simulator; see docs/cli.md.
  std::optional<std::string> api_base;
  std::optional<std::string> az;
  bool operator==(const Args&) const = default;
};

struct UsageError {
  std::string message;  // one line
  std::string command;  // the subcommand it concerns, when known (picks the usage line)
  bool operator==(const UsageError&) const = default;
};

struct CommandInfo {
  std::string_view name;
  std::string_view synopsis;  // after "qor "
  std::string_view summary;
  bool live = false;  // talks to Azure
  std::size_t min_operands = 0;
  std::size_t max_operands = 0;
  std::vector<std::string_view> options;  // accepted besides --json and --help
};

const std::vector<CommandInfo>& commands();
const CommandInfo* find_command(std::string_view name);

// "usage: qor trace VALUE --workspace ID ...", or the general line for an unknown command.
std::string usage_line(std::string_view command);
// The whole help text (`qor --help`, the same as `qor help`), or one command's
// (`qor trace --help`).
std::string help_text(std::string_view command);

// "qor-analytics 0.1.13": what `qor --version` prints, without the line end.
std::string version_line();

// Splits the arguments (without the program name) and checks them against the subcommand:
// known options only, the ones it accepts, the number of operands, values that parse.
std::expected<Args, UsageError> parse_args(const std::vector<std::string>& argv);

// --api-base must be https, or plain http to a loopback address (the bearer token travels
// with every request). Returns the URL without trailing slashes.
std::expected<std::string, std::string> check_api_base(std::string_view url);

}  // namespace qor::cli
