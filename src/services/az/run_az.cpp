/*
 * Helpers shared by every az call site. run_az puts the configured program first and applies
 * token_timeout as the time limit. The other helpers format limits, refuse values the CLI would
 * read as files, and describe failed runs.
 */
#include "services/az/run_az.hpp"

#include <utility>

#include "support/utf8.hpp"

namespace qor::az::detail {

std::expected<support::RunResult, support::StartError> run_az(const Settings& settings,
                                                              std::vector<std::string> args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(settings.az_program);
  for (auto& a : args) argv.push_back(std::move(a));
  support::RunOptions options;
  options.time_limit = settings.token_timeout;
  return support::run(argv, options);
}

std::string limit_text(std::chrono::milliseconds limit) {
  // Whole seconds print as seconds and anything else as milliseconds: 5000 gives "5 s", 300 gives
  // "300 ms" and 0 gives "0 s".
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

bool reads_file(std::string_view value) {
  // True for "@x" and for "a=@x". list_workspaces uses this to skip such ids before calling az.
  return value.starts_with('@') || value.find("=@") != std::string_view::npos;
}

std::string refused_value(std::string_view what, std::string_view value) {
  return "refused " + std::string(what) + " \"" + std::string(value) +
         "\" — the Azure CLI would read a file in its place";
}

std::string failure_text(std::string_view command, const support::RunResult& result) {
  auto err = support::utf8::trim(result.err);
  // Trimmed standard error takes precedence over the signal and the exit status. The exit status
  // is the last resort.
  if (!err.empty()) return std::string(err);
  if (result.signaled) return std::string(command) + " was stopped by a signal";
  return std::string(command) + " failed with exit status " + std::to_string(result.exit_code);
}

}  // namespace qor::az::detail
