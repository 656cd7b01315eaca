// Tasks on the manual clock and the harness's pool: results, failures, timers, and what
// happens to a task whose component goes away.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ui/testing/harness.hpp"
#include "ui/ui.hpp"

namespace qor::ui {
namespace {

using namespace std::chrono_literals;
using testing::Harness;

// Throws only when `fail` is set; `blocking` catches the exception and resumes the task with an
// unexpected holding its text, so the span reads "failed: az exploded" rather than the exception
// reaching the loop.
Task<> load(Signal<std::string> out, bool fail) {
  auto r = co_await blocking([fail] {
    if (fail) throw std::runtime_error("az exploded");
    return std::string("rows");
  });
  out.set(r ? *r : "failed: " + r.error());
}

struct LoadProps {
  bool fail;
  bool operator==(const LoadProps&) const = default;
};

// The task is spawned from `on_mount`, not while rendering, so it is bound to this component's
// scope, and its write to `state` re-renders the span.
Element Loader(Scope& s, const LoadProps& p) {
  auto state = s.signal(std::string("loading"));
  s.on_mount([&s, state, fail = p.fail] { s.spawn(load(state, fail)); });
  return span().add(state.get());
}

TEST(Tasks, BlockingJobsResumeOnTheUiSideWithTheirResultOrTheirFailure) {
  struct Case {
    bool fail;
    const char* shown;
  };
  // Each case gets a fresh Harness. `hold_jobs` keeps the blocking job queued so "loading" can be
  // seen, and `run_jobs` runs that one job and then settles, which delivers the posted resumption.
  for (const Case c : {Case{false, "rows"}, Case{true, "failed: az exploded"}}) {
    Harness h;
    h.hold_jobs(true);
    h.mount(component(Loader, LoadProps{c.fail}));
    EXPECT_EQ(h.text("span"), "loading");
    EXPECT_EQ(h.run_jobs(), 1);
    EXPECT_EQ(h.text("span"), c.shown);
  }
}

// The sleep runs on the harness's manual clock, so the sum 5 appears only once the clock passes
// 100ms after the call.
Task<int> add_later(int a, int b) {
  co_await sleep(100ms);
  co_return a + b;
}

// The loop counts at 5s, 10s and 15s after the spawn, and then awaits `add_later`, whose 100ms
// sleep is due at 15.1s.
Task<> poll(Signal<int> count, Signal<int> sum) {
  for (int i = 0; i < 3; ++i) {
    co_await sleep(5s);
    count.set(count.peek() + 1);
  }
  sum.set(co_await add_later(2, 3));
}

// The parent owns the cells; the child only runs the task. Dropping the child must stop it.
struct PollerProps {
  Signal<int> count;
  Signal<int> sum;
  bool operator==(const PollerProps&) const = default;
};

Element Poller(Scope& s, const PollerProps& p) {
  s.on_mount([&s, p] { s.spawn(poll(p.count, p.sum)); });
  return span().add("polling");
}

struct HostProps {
  Signal<bool> show;
  PollerProps poller;
  bool operator==(const HostProps&) const = default;
};

Element Host(Scope&, const HostProps& p) {
  return div().add(p.show.get() ? component(Poller, p.poller, "Poller") : Element{});
}

// At 4999ms the first sleep is still pending, and the next 1ms fires it. A 10s advance reaches
// 15000ms, firing the second and third sleeps, which were started inside that same advance.
// `add_later` then waits until 15100ms, so `sum` is 0 until the last 100ms.
TEST(Tasks, SleepFollowsTheClockAndNestedTasksYieldValues) {
  Signal<bool> show(true);
  PollerProps cells{Signal<int>(0), Signal<int>(0)};
  Harness h(component(Host, HostProps{show, cells}));
  h.advance(4999ms);
  EXPECT_EQ(cells.count.peek(), 0);
  h.advance(1ms);
  EXPECT_EQ(cells.count.peek(), 1);
  h.advance(10s);
  EXPECT_EQ(cells.count.peek(), 3);
  EXPECT_EQ(cells.sum.peek(), 0);
  h.advance(100ms);
  EXPECT_EQ(cells.sum.peek(), 5);
}

// After 5s the second sleep is pending. Hiding the Poller and settling unmounts it, which cancels
// the task where it waits, so no later timer writes `count` or `sum`.
TEST(Tasks, AnUnmountedComponentsTaskNeverResumes) {
  Signal<bool> show(true);
  PollerProps cells{Signal<int>(0), Signal<int>(0)};
  Harness h(component(Host, HostProps{show, cells}));
  h.advance(5s);
  ASSERT_EQ(cells.count.peek(), 1);
  show.set(false);
  h.settle();
  h.advance(60s);
  EXPECT_EQ(cells.count.peek(), 1);
  EXPECT_EQ(cells.sum.peek(), 0);
}

Task<> slow_write(Signal<std::string> out) {
  auto r = co_await blocking([] { return std::string("late"); });
  out.set(*r);
}

struct SlowProps {
  Signal<std::string> out;
  bool operator==(const SlowProps&) const = default;
};

// The job is still queued when the component unmounts. `run_jobs` still runs and counts it, but
// the resumption it posts finds the task cancelled, so `out` keeps "none".
TEST(Tasks, AJobStillRunningAtUnmountHasItsResultDropped) {
  Signal<std::string> out(std::string("none"));
  Harness h;
  h.hold_jobs(true);
  h.mount(component(
      +[](Scope& s, const SlowProps& p) -> Element {
        s.on_mount([&s, p] { s.spawn(slow_write(p.out)); });
        return span();
      },
      SlowProps{out}));
  ASSERT_EQ(h.pending_jobs(), 1u);
  h.unmount();
  EXPECT_EQ(h.run_jobs(), 1);  // the job itself still runs to its end
  EXPECT_EQ(out.peek(), "none");
}

Task<> throws_after_sleep(Signal<int> reached) {
  co_await sleep(1ms);
  reached.set(1);
  throw std::runtime_error("boom");
}

// Both tasks are root tasks. The first writes and then throws at 1ms, and the second still counts
// at 5s, so one failure does not stop the other.
TEST(Tasks, AnExceptionEndsOnlyItsOwnTask) {
  Harness h;
  Signal<int> a(0), b(0);
  h.runtime().spawn(throws_after_sleep(a));
  h.runtime().spawn(poll(b, b));
  h.advance(1ms);
  EXPECT_EQ(a.peek(), 1);
  h.advance(5s);
  EXPECT_EQ(b.peek(), 1);
}

Task<int> fails_later() {
  co_await sleep(1ms);
  throw std::runtime_error("inner");
}

// Awaits a failing task; `caught` says whether the failure is handled here or escapes.
Task<> awaits_failing(Signal<std::string> seen, bool caught) {
  if (!caught) {
    seen.set(std::to_string(co_await fails_later()));
    co_return;
  }
  try {
    co_await fails_later();
  } catch (const std::exception& e) {
    seen.set(e.what());
  }
}

struct FailingTaskProps {
  Signal<std::string> seen;
  bool caught;
  bool operator==(const FailingTaskProps&) const = default;
};

Element SpawnsFailing(Scope& s, const FailingTaskProps& p) {
  s.on_mount([&s, p] { s.spawn(awaits_failing(p.seen, p.caught)); });
  return span();
}

TEST(Tasks, AFailureEscapingATaskIsCountedLikeOtherFailures) {
  struct Case {
    const char* name;
    bool bound;   // spawned from a component (else a root task)
    bool caught;  // the awaiting task handles the failure
    bool unmount_first;
    int failures;
    const char* seen;
  };
  // The last case unmounts before the 1ms sleep fires: the coroutine is destroyed before it can
  // throw, so nothing is counted and nothing is seen.
  for (const Case c : {Case{"root task", false, false, false, 1, ""},
                       Case{"component task", true, false, false, 1, ""},
                       Case{"handled by the awaiting task", true, true, false, 0, "inner"},
                       Case{"root task, handled", false, true, false, 0, "inner"},
                       Case{"cancelled before it failed", true, false, true, 0, ""}}) {
    SCOPED_TRACE(c.name);
    Signal<std::string> seen(std::string{});
    Harness h;
    if (c.bound) {
      h.mount(component(SpawnsFailing, FailingTaskProps{seen, c.caught}, "SpawnsFailing"));
    } else {
      h.runtime().spawn(awaits_failing(seen, c.caught));
    }
    if (c.unmount_first) h.unmount();
    h.advance(1ms);
    EXPECT_EQ(h.runtime().failures(), c.failures);
    EXPECT_EQ(seen.peek(), c.seen);
  }
}

struct TimerProps {
  Signal<int> fired;
  bool operator==(const TimerProps&) const = default;
};

Element Debounced(Scope& s, const TimerProps& p) {
  auto& pending = s.ref<TimerId>(0);
  Signal<int> fired = p.fired;
  // Every keystroke cancels the pending timer and starts a new 350ms one, so only a pause of 350ms
  // fires it.
  return input().on_input([&s, &pending, fired](const std::string&) {
    s.cancel(pending);
    pending = s.after(350ms, [fired] { fired.set(fired.peek() + 1); });
  });
}

TEST(Timers, RestartOnEachKeystrokeAndDieWithTheComponent) {
  Signal<int> fired(0);
  Harness h(component(Debounced, TimerProps{fired}));
  // "a" at 0ms is due at 350, and "ab" at 300ms cancels it and is due at 650. It has not fired at
  // 600 and fires at 650. "abc" leaves one timer pending, which unmounting cancels.
  h.type("input", "a");
  h.advance(300ms);
  h.type("input", "ab");
  h.advance(300ms);
  EXPECT_EQ(fired.peek(), 0);
  h.advance(50ms);
  EXPECT_EQ(fired.peek(), 1);
  h.type("input", "abc");
  EXPECT_EQ(h.pending_timers(), 1u);
  h.unmount();
  EXPECT_EQ(h.pending_timers(), 0u);
}

}  // namespace
}  // namespace qor::ui
