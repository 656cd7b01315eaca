#pragma once
// Files and the XDG base directories.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qor::support {

// The folder of this application's own files under the config and data directories.
inline constexpr std::string_view kAppFolder = "qor-analytics";

// $XDG_CONFIG_HOME, else $HOME/.config; "." when neither can be determined.
std::filesystem::path config_dir();
// $XDG_DATA_HOME, else $HOME/.local/share; "." when neither can be determined.
std::filesystem::path data_dir();

std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Writes a temporary file beside the target, flushes it, then renames it over the target,
// so a reader sees the old or the new content, never a mix. Creates no parent directories.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::string_view content);

// An advisory lock (flock) on a lock file, held for the object's life; serialises
// read-modify-write cycles of several processes on one file.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& lock_path);  // blocks until acquired
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace qor::support
