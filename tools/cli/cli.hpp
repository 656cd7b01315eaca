#pragma once
// `qor`, the command-line companion: the window's answers over the same services, as text
// for people and as JSON for scripts.
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/settings.hpp"

namespace qor::cli {

// A cached scan younger than this (and taken for the same range) stands in for a new one.
inline constexpr std::int64_t kFreshScanSeconds = 15 * 60;

// The default look-back window of `qor issues`, as in the window's Issues tab.
inline constexpr const char* kDefaultIssuesWindow = "PT2H";

struct Io {
  std::ostream& out;
  std::ostream& err;
  bool out_tty = false;  // colour in the text forms
  bool err_tty = false;  // progress lines
};

struct Environment {
  Settings settings{};               // --api-base and --az replace two of its members
  std::filesystem::path config_dir{};  // the scan cache and the history file live below it
  std::int64_t fresh_scan_seconds = kFreshScanSeconds;
};

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;  // the operation failed; the message went to `err`
inline constexpr int kUsage = 2;   // bad arguments; a usage line went to `err`

// Runs one command line (without the program name).
int run(const std::vector<std::string>& args, const Environment& env, const Io& io);

}  // namespace qor::cli
