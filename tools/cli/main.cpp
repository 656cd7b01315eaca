// qor: the command-line companion of qor-analytics. See docs/cli.md.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "support/files.hpp"
#include "support/heap.hpp"
#include "support/settings.hpp"

int main(int argc, char** argv) {
  // Runs before anything else in the program.
  qor::support::keep_freed_heap();
  // Keeps iostream and C stdio writes in one order on the same streams.
  std::ios::sync_with_stdio(true);
  // The program name is dropped; run sees only the arguments.
  const std::vector<std::string> args(argv + 1, argv + argc);
  const qor::cli::Environment env{
      .settings = qor::build_settings(),
      .config_dir = qor::support::config_dir(),
  };
  const qor::cli::Io io{
      .out = std::cout,
      .err = std::cerr,
      .out_tty = ::isatty(STDOUT_FILENO) == 1,
      .err_tty = ::isatty(STDERR_FILENO) == 1,
  };
  const int status = qor::cli::run(args, env, io);
  std::cout.flush();
  // If writing to stdout failed, the run reports kFailed whatever run returned.
  return std::cout.good() ? status : qor::cli::kFailed;
}
