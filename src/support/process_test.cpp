/*
 * Runs real child processes through /bin/sh to check run and spawn_detached. It covers exit codes,
 * signals, captured and sanitized output, draining of both pipes, the environment overlay and
 * start errors. It also checks time limits that kill a whole process group, independence of
 * concurrent runs, and reaping of detached children. The last test relies on /proc.
 */
#include "support/process.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "testing/temp_dir.hpp"

namespace qor::support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Scripts go through the shell explicitly, since run starts argv[0] with no shell.
std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

TEST(Process, ReportsExitStatusOutputAndSignals) {
  struct Case {
    const char* script;
    int exit_code;
    bool signaled;
    std::string out;
    std::string err;
  };
  // A child killed by a signal keeps exit_code at -1 but keeps the output written before it died.
  // The last case checks that invalid bytes in either stream are replaced while the valid text
  // around them stays.
  const Case kCases[] = {
      {"echo hello; echo oops >&2", 0, false, "hello\n", "oops\n"},
      {"exit 3", 3, false, "", ""},
      {"printf partial; kill -KILL $$", -1, true, "partial", ""},
      // standard input is /dev/null: cat ends at once
      {"cat; echo done", 0, false, "done\n", ""},
      {"printf '\\377ok\\342\\202'; printf '\\300' >&2", 0, false, "\xEF\xBF\xBDok\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const auto& c : kCases) {
    auto r = run(sh(c.script));
    ASSERT_TRUE(r) << c.script << ": " << r.error().message;
    EXPECT_EQ(r->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(r->signaled, c.signaled) << c.script;
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->out, c.out) << c.script;
    EXPECT_EQ(r->err, c.err) << c.script;
    // success() must match a zero exit without a signal, since none of these cases times out.
    EXPECT_EQ(r->success(), c.exit_code == 0 && !c.signaled);
  }
}

TEST(Process, DrainsBothPipesSoNeitherCanFill) {
  // A megabyte to stderr first: a reader that waited on stdout alone would deadlock.
  auto r = run(sh("head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o"),
               {.time_limit = 20s});
  ASSERT_TRUE(r);
  // The 20 s limit only stops a deadlock from hanging the suite. timed_out being false shows that
  // both megabytes arrived in time.
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, std::string(1 << 20, 'o'));
  EXPECT_EQ(r->err, std::string(1 << 20, 'e'));
}

TEST(Process, ExtraEnvironmentIsLaidOverOurs) {
  ::setenv("QOR_PROCESS_TEST_KEEP", "kept", 1);
  ::setenv("QOR_PROCESS_TEST_OVER", "ours", 1);
  // The variables are set in our environment before run, because the child's environment is built
  // from ours at that call. The value with a space and an equals sign must arrive unchanged.
  auto r = run(sh("printf '%s|%s|%s' \"$QOR_PROCESS_TEST_KEEP\" \"$QOR_PROCESS_TEST_OVER\" \"$QOR_PROCESS_TEST_NEW\""),
               {.env = {{"QOR_PROCESS_TEST_OVER", "theirs"}, {"QOR_PROCESS_TEST_NEW", "a b=c"}}});
  ::unsetenv("QOR_PROCESS_TEST_KEEP");
  ::unsetenv("QOR_PROCESS_TEST_OVER");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "kept|theirs|a b=c");
}

TEST(Process, StartFailuresTellNotFoundFromOthers) {
  testing::TempDir dir;
  const auto plain = dir / "not-executable";
  // The script is written and then given mode 0644, so the file exists but has no execute bits.
  ASSERT_TRUE(write_atomic(plain, "#!/bin/sh\necho hi\n"));
  ::chmod(plain.c_str(), 0644);

  struct Case {
    std::vector<std::string> argv;
    StartErrorKind kind;
    std::string message;
  };
  // Only a program that is missing, whether searched on PATH or given by path, counts as NotFound.
  // A plain file and a directory both fail with the system's permission text and count as Other.
  const Case kCases[] = {
      {{"qor-no-such-program-anywhere", "--version"}, StartErrorKind::NotFound, "No such file or directory"},
      {{(dir / "missing").string()}, StartErrorKind::NotFound, "No such file or directory"},
      {{plain.string()}, StartErrorKind::Other, "Permission denied"},
      {{dir.path().string()}, StartErrorKind::Other, "Permission denied"},
  };
  for (const auto& c : kCases) {
    auto r = run(c.argv);
    ASSERT_FALSE(r) << c.argv[0];
    EXPECT_EQ(r.error().kind, c.kind) << c.argv[0];
    EXPECT_EQ(r.error().message, c.message) << c.argv[0];
    // spawn_detached must report the same kind for each failure.
    auto d = spawn_detached(c.argv);
    ASSERT_FALSE(d) << c.argv[0];
    EXPECT_EQ(d.error().kind, c.kind) << c.argv[0];
  }
}

TEST(Process, TimeLimitKillsTheWholeGroup) {
  struct Case {
    const char* name;
    const char* script;
  };
  // There are three ways to outlive the limit. The child hangs while holding the pipes, or it
  // exits while a background job holds them, or it closes them and keeps running, which only the
  // wait after reading can catch.
  const Case kCases[] = {
      {"hung child", "echo started; sleep 30"},
      // the child is gone at once, but its background job keeps the pipes open
      {"grandchild holds the pipe", "sleep 30 & echo started"},
      // output closed, but the child runs on
      {"silent child", "echo started; exec >/dev/null 2>&1; sleep 30"},
  };
  for (const auto& c : kCases) {
    const auto start = Clock::now();
    auto r = run(sh(c.script), {.time_limit = 300ms});
    const auto elapsed = Clock::now() - start;
    ASSERT_TRUE(r) << c.name;
    EXPECT_TRUE(r->timed_out) << c.name;
    EXPECT_FALSE(r->success()) << c.name;
    EXPECT_EQ(r->out, "started\n") << c.name;
    // At least the limit must pass. Ending well under the 30 s sleep shows that the kill reached
    // everything in the group.
    EXPECT_GE(elapsed, 300ms) << c.name;
    EXPECT_LT(elapsed, 5s) << c.name;
  }
}

TEST(Process, TimeLimitLeavesQuickChildrenAlone) {
  auto r = run(sh("echo quick"), {.time_limit = 10s});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->out, "quick\n");
}

TEST(Process, ConcurrentRunsDoNotShareDescriptors) {
  // If one child inherited another run's pipe, that run would wait for the slow child too.
  auto slow = std::async(std::launch::async, [] { return run(sh("sleep 3; echo slow")); });
  std::this_thread::sleep_for(50ms);
  std::vector<std::future<std::expected<RunResult, StartError>>> quick;
  const auto start = Clock::now();
  for (int i = 0; i < 6; ++i)
    quick.push_back(std::async(std::launch::async, [i] { return run(sh("echo " + std::to_string(i))); }));
  for (int i = 0; i < 6; ++i) {
    auto r = quick[i].get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, std::to_string(i) + "\n");
  }
  // All six must finish well before the slow child's three seconds. A pipe end leaked into the
  // slow child would hold one of them until then.
  EXPECT_LT(Clock::now() - start, 2500ms);
  auto s = slow.get();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->out, "slow\n");
}

TEST(Process, DetachedChildRunsOnAndIsReaped) {
  testing::TempDir dir;
  const auto marker = dir / "pid";
  const auto start = Clock::now();
  // The child writes its PID to a temporary file and renames it, so the poll below never reads a
  // half-written file.
  ASSERT_TRUE(spawn_detached(sh("sleep 1; echo $$ > '" + marker.string() + ".tmp'; mv '" + marker.string() +
                                ".tmp' '" + marker.string() + "'")));
  // The child sleeps a second; returning well before that shows we did not wait for it, with
  // room for a busy machine.
  EXPECT_LT(Clock::now() - start, 700ms) << "spawn_detached waited for the child";

  std::string pid;
  // Polls for the marker for up to about five seconds.
  for (int i = 0; i < 100 && pid.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    if (auto text = read_file(marker)) pid = *text;
  }
  ASSERT_FALSE(pid.empty());
  // Drops the trailing newline that echo wrote, leaving the bare PID.
  pid.pop_back();
  // Once it has exited, no zombie is left behind in the process table.
  const auto proc = std::filesystem::path("/proc") / pid;
  // A /proc entry stays while the process is a zombie, so its disappearance shows that the
  // background wait collected the status.
  for (int i = 0; i < 100 && std::filesystem::exists(proc); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(std::filesystem::exists(proc));
}

}  // namespace
}  // namespace qor::support
