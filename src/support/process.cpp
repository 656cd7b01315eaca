#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "support/utf8.hpp"

extern char** environ;

namespace qor::support {

namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

StartError start_error(int err) {
  return {err == ENOENT ? StartErrorKind::NotFound : StartErrorKind::Other, std::strerror(err)};
}

// Owns everything posix_spawn needs, so every early return cleans up.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool ok = false;

  SpawnSetup() {
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attr) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    ok = true;
  }
  ~SpawnSetup() {
    if (!ok) return;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child starts with no blocked signals and default handlers for the signals a
  // parent commonly ignores or catches (a GUI ignores SIGPIPE, for one).
  int reset_signals(short extra_flags) {
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
      sigaddset(&defaults, sig);
    if (int e = posix_spawnattr_setsigmask(&attr, &empty)) return e;
    if (int e = posix_spawnattr_setsigdefault(&attr, &defaults)) return e;
    return posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
  }
};

std::vector<char*> argv_pointers(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Our environment with the extra entries laid over it (an extra entry replaces ours).
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : extra) replaced = replaced || n == name;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [n, v] : extra) env.push_back(n + "=" + v);
  return env;
}

std::expected<void, int> make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return {};
}

pid_t wait_for(pid_t pid, int& status) {
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

std::expected<RunResult, StartError> run(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(start_error(ENOENT));

  Fd out_read, out_write, err_read, err_write;
  if (auto r = make_pipe(out_read, out_write); !r) return std::unexpected(start_error(r.error()));
  if (auto r = make_pipe(err_read, err_write); !r) return std::unexpected(start_error(r.error()));

  SpawnSetup setup;
  if (!setup.ok) return std::unexpected(start_error(ENOMEM));
  // dup2 onto 0/1/2 clears close-on-exec there; every other descriptor of ours is CLOEXEC.
  if (int e = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0))
    return std::unexpected(start_error(e));
  if (int e = posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), 1)) return std::unexpected(start_error(e));
  if (int e = posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), 2)) return std::unexpected(start_error(e));
  // Its own process group, so a time-out can kill whatever the child started as well.
  if (int e = posix_spawnattr_setpgroup(&setup.attr, 0)) return std::unexpected(start_error(e));
  if (int e = setup.reset_signals(POSIX_SPAWN_SETPGROUP)) return std::unexpected(start_error(e));

  auto args = argv_pointers(argv);
  std::vector<std::string> env_strings = child_environment(options.env);
  std::vector<char*> envp = argv_pointers(env_strings);

  pid_t pid = -1;
  if (int e = posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), envp.data()))
    return std::unexpected(start_error(e));
  out_write.reset();
  err_write.reset();

  RunResult result;
  std::optional<Clock::time_point> deadline;
  if (options.time_limit) deadline = Clock::now() + *options.time_limit;

  // Read both pipes together until both reach end of file (the child and everything that
  // inherited them are gone) or the time limit strikes.
  Fd* pipes[2] = {&out_read, &err_read};
  std::string* sinks[2] = {&result.out, &result.err};
  char buffer[65536];
  while (out_read || err_read) {
    pollfd fds[2];
    nfds_t n = 0;
    int which[2];
    for (int k = 0; k < 2; ++k) {
      if (!*pipes[k]) continue;
      fds[n] = {pipes[k]->get(), POLLIN, 0};
      which[n++] = k;
    }
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        ::kill(-pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      timeout = static_cast<int>(std::min<long long>(left, 1'000'000));
    }
    int ready = ::poll(fds, n, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ::kill(-pid, SIGKILL);  // can't watch the child any more; don't leave it running
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Fd& fd = *pipes[which[i]];
      ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got > 0)
        sinks[which[i]]->append(buffer, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR)
        fd.reset();
    }
  }
  out_read.reset();
  err_read.reset();

  // The child may have closed its output and still be running; the limit holds for that too.
  int status = 0;
  pid_t reaped = 0;
  if (deadline && !result.timed_out) {
    auto pause = std::chrono::milliseconds(1);
    while ((reaped = ::waitpid(pid, &status, WNOHANG)) == 0 || (reaped < 0 && errno == EINTR)) {
      if (Clock::now() >= *deadline) {
        ::kill(-pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, *deadline - Clock::now()));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
  if (reaped != pid) reaped = wait_for(pid, status);
  if (reaped == pid) {
    if (WIFEXITED(status)) {
      result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.signaled = true;
    }
  }
  result.out = utf8::sanitize(result.out);
  result.err = utf8::sanitize(result.err);
  return result;
}

std::expected<void, StartError> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(start_error(ENOENT));
  SpawnSetup setup;
  if (!setup.ok) return std::unexpected(start_error(ENOMEM));
  if (int e = setup.reset_signals(0)) return std::unexpected(start_error(e));
  auto args = argv_pointers(argv);
  pid_t pid = -1;
  if (int e = posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ))
    return std::unexpected(start_error(e));
  // Somebody has to collect the exit status, or the child stays a zombie until we exit.
  try {
    std::thread([pid] {
      int status = 0;
      wait_for(pid, status);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs and is collected when we exit.
  }
  return {};
}

}  // namespace qor::support
