#pragma once
// What every waited-for CLI call of this folder shares: the program and time limit from the
// settings, and the refusal of values the CLI would treat as file names.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"
#include "support/settings.hpp"

namespace qor::az::detail {

// Runs settings.az_program with these arguments (no shell), stdin closed, both outputs
// captured; the child's process group is killed after settings.token_timeout.
std::expected<support::RunResult, support::StartError> run_az(const Settings& settings,
                                                              std::vector<std::string> args);

// "60 s", or "250 ms" for limits that are not whole seconds.
std::string limit_text(std::chrono::milliseconds limit);

// The CLI replaces an argument that starts with "@" (and the text after "=@" inside one)
// by the content of the file it names. A value from outside the program must never do that.
bool reads_file(std::string_view value);

// The message for a value refused by reads_file, naming what it was ("subscription id").
std::string refused_value(std::string_view what, std::string_view value);

// The trimmed standard error of a failed call; when the CLI said nothing, a line that still
// tells what happened ("az account list failed with exit status 2").
std::string failure_text(std::string_view command, const support::RunResult& result);

}  // namespace qor::az::detail
