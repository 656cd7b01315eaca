// The per-process web data directory and the clean-up of ones left behind.
#include <system_error>

#include "support/files.hpp"
#include "support/utf8.hpp"
#include "ui/shell/shell.hpp"

namespace qor::ui::shell {

namespace fs = std::filesystem;

fs::path app_directory() { return support::data_dir() / "qor-analytics"; }

fs::path instance_directory(const fs::path& app_dir, pid_t pid) {
  return app_dir / ("instance-" + std::to_string(pid));
}

std::vector<fs::path> remove_stale_instances(const fs::path& app_dir,
                                             std::chrono::system_clock::time_point now,
                                             std::chrono::seconds max_age) {
  std::vector<fs::path> removed;
  std::error_code ec;
  fs::directory_iterator it(app_dir, ec);
  if (ec) return removed;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code e;
    // symlink_status: a link named instance-* is not followed into someone else's folder.
    if (!fs::is_directory(entry.symlink_status(e)) || e) continue;
    const std::string name = entry.path().filename().string();
    if (!support::utf8::is_valid(name) || !name.starts_with("instance-")) continue;
    const auto mtime = fs::last_write_time(entry.path(), e);
    if (e) continue;
    const auto modified = std::chrono::file_clock::to_sys(mtime);
    if (modified > now) continue;
    if (now - modified <= max_age) continue;
    fs::remove_all(entry.path(), e);
    if (!e) removed.push_back(entry.path());
  }
  return removed;
}

}  // namespace qor::ui::shell
