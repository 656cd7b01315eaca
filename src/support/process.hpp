#pragma once
// Child processes without a shell. stdout and stderr are drained together (poll), so a
// chatty child can never block on a full pipe; standard input reads from /dev/null.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::support {

enum class StartErrorKind { NotFound, Other };

struct StartError {
  StartErrorKind kind = StartErrorKind::Other;
  std::string message;  // the system's text, e.g. "No such file or directory"
  bool operator==(const StartError&) const = default;
};

struct RunOptions {
  // Kills the child's whole process group when it runs longer than this.
  std::optional<std::chrono::milliseconds> time_limit{};
  // Extra environment entries (NAME, value) set for the child on top of ours.
  std::vector<std::pair<std::string, std::string>> env{};
  bool operator==(const RunOptions&) const = default;
};

struct RunResult {
  int exit_code = -1;     // valid when !signaled
  bool signaled = false;  // died by a signal (including our kill on time-out)
  bool timed_out = false;
  std::string out;  // UTF-8, invalid sequences replaced by U+FFFD
  std::string err;  // likewise
  bool success() const { return !signaled && !timed_out && exit_code == 0; }
  bool operator==(const RunResult&) const = default;
};

// argv[0] is looked up on PATH (execvp rules). Waits for the child to exit.
std::expected<RunResult, StartError> run(const std::vector<std::string>& argv,
                                         const RunOptions& options = {});

// Starts a child with our stdin/stdout/stderr and does not wait for it; it is reaped
// in the background so it never lingers as a zombie.
std::expected<void, StartError> spawn_detached(const std::vector<std::string>& argv);

}  // namespace qor::support
