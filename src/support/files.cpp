/*
 * Wraps POSIX file calls used for configuration and data files. xdg_dir picks base directories
 * from the environment, and read_file reads a whole file by length so embedded NULs survive.
 * write_atomic writes a hidden temporary file in the target's directory, syncs it and renames it
 * over the target. On failure it unlinks the temporary file. Fd closes its descriptor on scope
 * exit unless release hands it back, and FileLock holds an exclusive flock until destruction.
 */
#include "support/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace qor::support {

namespace fs = std::filesystem;

namespace {

std::string error_text(int err) { return std::strerror(err); }

// An XDG variable counts only when it holds an absolute path; $HOME/<fallback> otherwise.
fs::path xdg_dir(const char* variable, const char* home_relative) {
  // An empty value or a relative path such as "rel/conf" falls through to HOME.
  if (const char* v = std::getenv(variable); v && *v && fs::path(v).is_absolute()) return v;
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / home_relative;
  // With no usable HOME either, the current directory is used.
  return ".";
}

// Owns one descriptor. A negative value means nothing is owned, so a failed open needs no check
// before destruction.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership so the caller can close and check the result itself, and the destructor
  // then does nothing.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may accept fewer bytes than asked, so the loop advances past what was written and
    // retries the rest.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal before any byte was written is retried. Any other error leaves errno for the
      // caller's message.
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

fs::path config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
fs::path data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::expected<std::string, std::string> read_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected("could not open " + path.string() + ": " + error_text(errno));
  std::string content;
  // Reads in 64 KiB pieces until read returns 0 at end of file.
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("could not read " + path.string() + ": " + error_text(errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

std::expected<void, std::string> write_atomic(const fs::path& path, std::string_view content) {
  // A bare name such as "f.json" puts the temporary file in ".", beside the target, so the rename
  // never crosses file systems.
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // For "dir/history.json" the template is "dir/.history.json.XXXXXX". mkostemp replaces the six X
  // characters in place, so temp then holds the real name.
  std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected("could not write " + path.string() + ": " + error_text(errno));

  // Removes the temporary file before reporting, so a failed write leaves only the old target.
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected("could not write " + path.string() + ": " + error_text(err));
  };
  if (!write_all(fd.get(), content)) return fail(errno);
  // The data reaches the disk before the rename makes it visible, so a crash cannot expose a
  // half-written file under the target's name.
  if (::fsync(fd.get()) != 0) return fail(errno);
  // Closed through release so a close error is reported and the destructor does not close a second
  // time.
  if (::close(fd.release()) != 0) return fail(errno);
  // rename replaces the target in one step. It fails when the target is a non-empty directory, and
  // the temporary file is then removed.
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);

  // Make the rename itself durable; a failure here loses nothing already visible.
  if (Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir_fd.get() >= 0) ::fsync(dir_fd.get());
  return {};
}

FileLock::FileLock(const fs::path& lock_path) {
  // Creates the lock file if absent, readable and writable only by its owner.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // Waits for the lock, retrying when a signal interrupts. Any other error closes the file and
  // leaves fd_ at -1, so locked() reports false.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return;
    }
  }
  fd_ = fd;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

}  // namespace qor::support
