// The history file under stress: processes writing at once, a writer killed mid-write, and a
// disk that is full or read-only.
#include <signal.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "services/history/history.hpp"
#include "testing/temp_dir.hpp"

namespace qor::history {
namespace {

namespace fs = std::filesystem;
using trace::ErrorRule;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs `body` in a child process; returns its exit status (0 when `body` returned true).
template <class Body>
pid_t spawn(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    bool ok = false;
    try {
      ok = body();
    } catch (...) {
    }
    _exit(ok ? 0 : 1);
  }
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// A folder in memory (/dev/shm) when there is one, so a thousand flushes to disk don't make
// the test slow; otherwise a temporary folder.
class FastDir {
 public:
  FastDir() {
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) {
      std::string name = "/dev/shm/qor-history-XXXXXX";
      if (::mkdtemp(name.data())) path_ = name;
    }
    if (path_.empty()) {
      fallback_.emplace();
      path_ = fallback_->path();
    }
  }
  ~FastDir() {
    std::error_code ec;
    if (!fallback_) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::optional<qor::testing::TempDir> fallback_;
};

// Two processes write 1,000 times each, interleaved. Each write puts the writer's counter at
// the front of its own list and gets back the list as stored; had the other process's write
// since the writer's last one been built on an older file, that last value would be missing.
TEST(HistoryStress, TwoProcessesThousandWritesEachLoseNothing) {
  FastDir dir;
  const HistoryFile file{dir.path() / "history.json"};
  constexpr int kWrites = 1000;
  const char* kWriters[] = {"p", "q"};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  for (const char* who : kWriters) {
    children.push_back(spawn([&] {
      int lost = 0;
      for (int i = 0; i < kWrites; ++i) {
        const auto list = file.record(who, {std::to_string(i), "k"});
        // Newest first: i, i-1, ... as far back as the list keeps.
        const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(i) + 1, kMaxEntries);
        bool whole = list.size() == want;
        for (std::size_t k = 0; whole && k < want; ++k)
          whole = list[k].value == std::to_string(i - static_cast<int>(k));
        if (!whole) ++lost;
      }
      return lost == 0;
    }));
    ASSERT_GT(children.back(), 0);
  }
  for (pid_t pid : children) {
    const int status = wait_status(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a writer found one of its updates lost";
  }
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("2 x %d writes in %.2f s\n", kWrites, took);

  const Store store = file.read();
  for (const char* who : kWriters) {
    ASSERT_TRUE(store.workspaces.contains(who));
    EXPECT_EQ(store.workspaces.at(who).front().value, std::to_string(kWrites - 1));
  }
}

// A writer killed at a random moment leaves the old or the new file, whole.
TEST(HistoryStress, AWriterKilledMidWriteNeverLeavesATornFile) {
  qor::testing::TempDir tmp;
  const HistoryFile file{tmp.path() / "history.json"};
  // Stores large enough (~300 KB) that a write takes a while, each recognisable by its size.
  auto big = [](int n) {
    Store s;
    for (int i = 0; i < 2000 + n; ++i) s.error_rules["id" + std::to_string(i)] = {{"f", "", std::string(100, 'x')}};
    return s;
  };
  file.write(big(0));
  std::mt19937 rng(7);
  int kills = 0;
  for (int round = 1; round <= 20; ++round) {
    const pid_t pid = spawn([&] {
      for (int n = 1;; ++n) file.write(big(n % 50));
      return true;
    });
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(1000, 40000)(rng)));
    ::kill(pid, SIGKILL);
    const int status = wait_status(pid);
    if (WIFSIGNALED(status)) ++kills;
    const auto store = store_from_text(slurp(file.path));
    ASSERT_TRUE(store) << "round " << round << ": " << store.error();
    EXPECT_GE(store->error_rules.size(), 2000u);
  }
  EXPECT_EQ(kills, 20);
  // The next write still works, and takes the place of whatever temporary file was left.
  file.save_rules("after", {{"f", "", "v"}});
  EXPECT_TRUE(file.read().error_rules.contains("after"));
}

// Captures what is logged while it lives.
class LogCapture {
 public:
  LogCapture()
      : old_(spdlog::default_logger()),
        logger_(std::make_shared<spdlog::logger>("capture",
                                                 std::make_shared<spdlog::sinks::ostream_sink_mt>(out_))) {
    spdlog::set_default_logger(logger_);
  }
  ~LogCapture() { spdlog::set_default_logger(old_); }
  std::string text() {
    logger_->flush();
    return out_.str();
  }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> old_;
  std::shared_ptr<spdlog::logger> logger_;
};

// A small file system of its own (root only: a tmpfs mount).
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& where) : where_(where) {
    fs::create_directories(where_);
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool make_read_only() {
    return ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k") == 0;
  }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST(HistoryStress, AFullOrReadOnlyDiskKeepsTheOldFileAndSaysWhy) {
  struct Case {
    const char* name;
    bool read_only;
    int rules;  // the size of the failing write
    const char* reason;
  };
  const Case kCases[] = {
      {"full disk", false, 10, "No space left on device"},
      {"read-only folder", true, 10, "Read-only file system"},
  };
  for (const auto& c : kCases) {
    qor::testing::TempDir tmp;
    SmallDisk disk(tmp.path() / "disk");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs is not permitted here";
    const HistoryFile file{tmp.path() / "disk" / "history.json"};
    file.save_rules("old", {{"f", "", "kept"}});
    const std::string before = slurp(file.path);
    ASSERT_FALSE(before.empty());
    if (c.read_only) {
      ASSERT_TRUE(disk.make_read_only());
    } else {
      // Fill what is left, so even a small write finds no room.
      std::ofstream filler(tmp.path() / "disk" / "filler", std::ios::binary);
      const std::string block(1024, 'z');
      for (int i = 0; i < 256 && filler.write(block.data(), block.size()); ++i) filler.flush();
    }

    LogCapture log;
    Store bigger = file.read();
    for (int i = 0; i < c.rules; ++i) bigger.error_rules["id" + std::to_string(i)] = {{"f", "", std::string(40, 'y')}};
    file.write(bigger);
    EXPECT_EQ(file.record("a", {"v", "k"}), (std::vector<Entry>{{"v", "k"}})) << c.name;

    EXPECT_EQ(slurp(file.path), before) << c.name;
    const std::string said = log.text();
    EXPECT_NE(said.find("the history could not be saved"), std::string::npos) << c.name << ": " << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << c.name << ": " << said;
    // Nothing half-written is left beside it.
    for (const auto& e : fs::directory_iterator(file.path.parent_path())) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".history.json.")) << c.name << ": " << e.path();
    }
  }
}

}  // namespace
}  // namespace qor::history
