/*
 * Tests the file helpers with a temporary directory and scoped environment variables. The XDG
 * cases check the fallback order for both base directories. The atomic-write tests check whole
 * replacement, binary content and that no temporary file remains after success or failure. The
 * lock tests show that a second holder blocks until the first is destroyed, and that an unusable
 * path gives an unlocked object.
 */
#include "support/files.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace qor::support {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(Files, XdgDirectoriesFollowTheBaseDirectoryRules) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::filesystem::path expected_config;
    std::filesystem::path expected_data;
  };
  // Each row sets one value for both XDG variables and one for HOME, then gives the expected
  // config and data directories.
  const Case kCases[] = {
      {"xdg set", "/x/conf", "/home/u", "/x/conf", "/x/conf"},
      {"xdg relative is ignored", "rel/conf", "/home/u", "/home/u/.config", "/home/u/.local/share"},
      {"xdg empty is ignored", "", "/home/u", "/home/u/.config", "/home/u/.local/share"},
      {"no xdg", std::nullopt, "/home/u", "/home/u/.config", "/home/u/.local/share"},
      {"nothing", std::nullopt, std::nullopt, ".", "."},
      {"empty home", std::nullopt, "", ".", "."},
  };
  for (const auto& c : kCases) {
    // HOME holds for the whole iteration, while each XDG variable is set only around its own call.
    ScopedEnv home("HOME", c.home);
    {
      // The inner block ends this ScopedEnv before data_dir runs, so config_dir sees only
      // XDG_CONFIG_HOME.
      ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
      EXPECT_EQ(config_dir(), c.expected_config) << c.name;
    }
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(data_dir(), c.expected_data) << c.name;
  }
}

TEST(Files, WriteAtomicReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir / "history.json";
  ASSERT_TRUE(write_atomic(target, "first version, rather long"));
  // The second content is shorter and has a NUL inside its 13 bytes, so a leftover tail or a
  // C-string cut would both show in the comparison.
  ASSERT_TRUE(write_atomic(target, std::string("second\0binary", 13)));
  auto read = read_file(target);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, std::string("second\0binary", 13));
  // Exactly one entry remains, the target, so no temporary file was left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Files, FailuresNameThePathAndKeepTheOldContent) {
  TempDir dir;
  auto missing = read_file(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("nope"), std::string::npos);
  // The message carries the system's text for the error as well as the path.
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();

  // mkostemp cannot create a file in a directory that does not exist, and the error still names
  // the file.
  auto no_parent = write_atomic(dir / "absent" / "f.json", "x");
  ASSERT_FALSE(no_parent);
  EXPECT_NE(no_parent.error().find("f.json"), std::string::npos);

  // The target is a non-empty directory: rename fails, nothing is left behind.
  std::filesystem::create_directories(dir / "busy" / "inside");
  // The rename over a directory holding "inside" fails.
  ASSERT_FALSE(write_atomic(dir / "busy", "x"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "busy" / "inside"));
  // Only "busy" remains in the directory, so the temporary file was unlinked.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Files, FileLockExcludesOtherHolders) {
  // flock belongs to the open file description, so a second FileLock on the same path
  // contends even inside one process, just as another process would.
  TempDir dir;
  const auto lock_path = dir / "history.lock";
  // Held in an optional so that reset can release the lock in the middle of the test.
  std::optional<FileLock> lock(std::in_place, lock_path);
  ASSERT_TRUE(lock->locked());

  std::atomic<bool> acquired = false;
  std::thread other([&] {
    // Blocks in the constructor until the main thread's lock goes away.
    FileLock theirs(lock_path);
    acquired = theirs.locked();
  });
  // Gives the other thread time to try for the lock, and it must not get it while the lock is
  // held.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(acquired) << "a held lock was taken";
  lock.reset();
  // Joining after the reset cannot hang, because destroying the first lock closed its descriptor.
  other.join();
  EXPECT_TRUE(acquired);
}

TEST(Files, FileLockReportsAnUnusablePath) {
  TempDir dir;
  // Opening fails in a directory that does not exist, so no lock is taken.
  FileLock lock(dir / "absent" / "x.lock");
  EXPECT_FALSE(lock.locked());
}

}  // namespace
}  // namespace qor::support
