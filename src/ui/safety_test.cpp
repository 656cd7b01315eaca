// What the runtime promises a screen: failures are contained, the newest outcome wins, big
// props compare cheaply, styles get clean numbers, the desktop calls report.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ui/testing/harness.hpp"
#include "ui/ui.hpp"

namespace qor::ui {
namespace {

using testing::Harness;

// Components get a copy of this struct. The tests write through their own copy and the components
// see those writes, so copies write the same cells.
struct Cells {
  Signal<int> n{0};
  Signal<int> other{0};
  bool operator==(const Cells&) const = default;
};

// A memo that throws for n == 1, beside a part of the tree that does not read it.
Element Half(Scope& s, const Cells& c) {
  Signal<int> n = c.n;
  // Throws only for n == 1; any other value gives "n=" and the number.
  auto label = s.memo([n] {
    if (n.get() == 1) throw std::runtime_error("no label for one");
    return "n=" + std::to_string(n.get());
  });
  return span().cls("memo").add(label.get());
}
Element Around(Scope&, const Cells& c) {
  // The .other span reads only other, so it renders whatever happens to the memo.
  return div().add(component(Half, c, "Half"), span().cls("other").add(std::to_string(c.other.get())));
}

TEST(Failures, AThrowingMemoKeepsItsLastValueAndTheTreeKeepsRendering) {
  Cells c;
  Harness h(component(Around, c, "Around"));
  EXPECT_EQ(h.text(".memo"), "n=0");
  c.n.set(1);
  h.settle();
  EXPECT_EQ(h.text(".memo"), "n=0");  // the last good value
  // The throw is counted as one failure instead of escaping settle().
  EXPECT_EQ(h.runtime().failures(), 1);
  c.other.set(7);
  h.settle();
  EXPECT_EQ(h.text(".other"), "7");
  c.n.set(2);  // what it read before failing is still watched
  h.settle();
  EXPECT_EQ(h.text(".memo"), "n=2");
}

Element FirstThrow(Scope& s, const Cells& c) {
  Signal<int> n = c.n;
  // Throws on its very first computation, so the memo starts without a value.
  auto label = s.memo([n] {
    if (n.get() == 0) throw std::runtime_error("not yet");
    return std::to_string(n.get());
  });
  return span().cls("memo").add(label.get());
}
Element Pair(Scope&, const Cells& c) {
  return div().add(component(FirstThrow, c, "FirstThrow"), span().cls("other").add(std::to_string(c.other.get())));
}

TEST(Failures, AMemoWithoutAnyValueFailsOnlyTheComponentThatReadsIt) {
  Cells c;
  Harness h(component(Pair, c, "Pair"));
  // FirstThrow shows nothing while its sibling .other renders. Once n is 3, the memo computes "3"
  // and the span appears.
  EXPECT_FALSE(h.exists(".memo"));
  EXPECT_EQ(h.text(".other"), "0");
  c.n.set(3);
  h.settle();
  EXPECT_EQ(h.text(".memo"), "3");
}

Element Timed(Scope& s, const Cells& c) {
  Signal<int> n = c.n;
  // The timers start after mount. The one at 10 ms throws; the one at 20 ms writes 5 into n.
  s.on_mount([&s, n] {
    s.after(std::chrono::milliseconds(10), [] { throw std::runtime_error("timer"); });
    s.after(std::chrono::milliseconds(20), [n] { n.set(5); });
  });
  return span().add(std::to_string(n.get()));
}

TEST(Failures, AThrowingTimerIsLoggedAndLaterTimersAndWritesStillWork) {
  Cells c;
  Harness h(component(Timed, c, "Timed"));
  // Both timers fire within 30 ms: the throw is counted, and the later write still reaches the
  // page.
  h.advance(std::chrono::milliseconds(30));
  EXPECT_EQ(h.html(), "<span>5</span>");
  EXPECT_EQ(h.runtime().failures(), 1);
}

Element ThrowingHandler(Scope&, const Cells& c) {
  Signal<int> n = c.n;
  // Throws an int, not an exception object.
  return div().add(button().cls("bad").on_click([] { throw 42; }),
                   button().cls("good").on_click([n] { n.set(n.peek() + 1); }),
                   span().add(std::to_string(n.get())));
}

TEST(Failures, AHandlerThrowingAnythingIsContained) {
  Cells c;
  Harness h(component(ThrowingHandler, c, "ThrowingHandler"));
  h.click(".bad");
  h.click(".good");
  // The int thrown by .bad counts one failure, and .good still raises n to 1.
  EXPECT_EQ(h.text("span"), "1");
  EXPECT_EQ(h.runtime().failures(), 1);
}

Element Conditional(Scope& s, const Cells& c) {
  if (c.n.get() > 0) s.signal(1);  // a hook inside an if: wrong on purpose
  return span().add(std::to_string(c.n.get()));
}

TEST(Failures, AHookMismatchOutsideStrictModeBlanksOnlyThatComponent) {
  Cells c;
  Harness h;
  // Outside strict mode hook_mismatch throws instead of aborting, so only Conditional's render
  // fails.
  h.runtime().set_strict_hooks(false);
  h.mount(div().add(component(Conditional, c, "Conditional"), component(Around, c, "Around")));
  // n above 0 makes Conditional create a hook after its first render, which counts as one failure.
  c.n.set(2);
  h.settle();
  EXPECT_EQ(h.runtime().failures(), 1);
  EXPECT_EQ(h.text(".memo"), "n=2");  // the sibling lives on
}

TEST(FailuresDeathTest, AHookMismatchInStrictModeAborts) {
  // Runs the death test in a re-executed child process. The empty pattern accepts any output.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Cells c;
        Harness h(component(Conditional, c, "Conditional"));
        c.n.set(1);
        h.settle();
      },
      "");
}

// ---- only the newest outcome writes ----

struct LoadProps {
  Signal<std::string> shown;
  Signal<bool> busy;
  bool operator==(const LoadProps&) const = default;
};

Task<> load(Latest& kinds, Latest::Ticket t, std::string answer, LoadProps p) {
  auto job = [answer] { return answer; };
  // Waits for the job through blocking(). With hold_jobs set, the harness keeps the job until
  // run_job.
  auto r = co_await blocking(std::move(job));
  // Finishing first lets busy() below tell whether any newer ticket still runs.
  t.finish();
  // Only the newest ticket's answer is shown; an older one that ends late writes nothing.
  if (t.current()) p.shown.set(*r);
  p.busy.set(kinds.busy());
}

Element Loader(Scope& s, const LoadProps& p) {
  // One Latest is shared by both buttons. Each click takes a new ticket, which makes the ticket
  // before it stale.
  auto& kinds = s.ref<Latest>();
  return div().add(button().cls("a").on_click([&s, &kinds, p] {
                     p.busy.set(true);
                     s.spawn(load(kinds, kinds.next(), "first", p));
                   }),
                   button().cls("b").on_click([&s, &kinds, p] {
                     p.busy.set(true);
                     s.spawn(load(kinds, kinds.next(), "second", p));
                   }),
                   span().cls("shown").add(p.shown.get()), span().cls("busy").add(p.busy.get() ? "busy" : "idle"));
}

TEST(Latest, OnlyTheNewestOutcomeWritesAndBusyLastsUntilItEnds) {
  for (bool newest_first : {false, true}) {
    LoadProps p{Signal<std::string>(""), Signal<bool>(false)};
    Harness h(component(Loader, p, "Loader"));
    h.hold_jobs(true);
    h.click(".a");
    h.click(".b");
    ASSERT_EQ(h.pending_jobs(), 2u);
    if (newest_first) {
      // Job indexes count pending jobs, so 1 is the second click's job.
      h.run_job(1);
      EXPECT_EQ(h.text(".shown"), "second");
      EXPECT_EQ(h.text(".busy"), "idle");
      h.run_job(0);  // the older one ends late and writes nothing
    } else {
      h.run_job(0);
      EXPECT_EQ(h.text(".shown"), "");
      EXPECT_EQ(h.text(".busy"), "busy");  // the newest still runs
      // The first run removed job 0, so the second click's job is now at index 0.
      h.run_job(0);
    }
    EXPECT_EQ(h.text(".shown"), "second");
    EXPECT_EQ(h.text(".busy"), "idle");
  }
}

TEST(Latest, TicketsAcrossThreadsAndStates) {
  Latest kinds;
  // A fresh Latest has no ticket and is idle.
  EXPECT_FALSE(kinds.busy());
  auto a = kinds.next();
  auto b = kinds.next();
  // next() makes every earlier ticket stale: a is no longer current once b exists.
  EXPECT_FALSE(a.current());
  EXPECT_TRUE(b.current());
  EXPECT_TRUE(kinds.busy());
  b.finish();
  EXPECT_FALSE(kinds.busy());
  a.finish();  // an older one ending late does not make the kind busy again
  EXPECT_FALSE(kinds.busy());
  auto c = kinds.next();
  a.finish();
  // a finishing again changes nothing, because c is current and unfinished.
  EXPECT_TRUE(kinds.busy());  // c still runs
  // drop_all makes c stale and the kind idle.
  kinds.drop_all();
  EXPECT_FALSE(c.current());
  EXPECT_FALSE(kinds.busy());
  // A default ticket is never current.
  EXPECT_FALSE(Latest::Ticket().current());
}

// ---- big props ----

struct BigProps {
  // Shared compares by identity first, then by value.
  Shared<std::vector<int>> items;
  int* renders;
  bool operator==(const BigProps&) const = default;
};
Element Big(Scope&, const BigProps& p) {
  ++*p.renders;
  // Renders only the size; the count records each time Big rendered.
  return span().add(std::to_string(p.items->size()));
}
struct HolderProps {
  Signal<Shared<std::vector<int>>> items;
  Signal<int> tick;
  int* renders;
  bool operator==(const HolderProps&) const = default;
};
Element Holder(Scope&, const HolderProps& p) {
  return div().add(span().add(std::to_string(p.tick.get())),
                   component(Big, BigProps{p.items.get(), p.renders}, "Big"));
}

TEST(SharedProps, TheSameHandleSkipsTheChildWithoutLookingInsideAndEqualValuesToo) {
  int renders = 0;
  HolderProps p{Signal<Shared<std::vector<int>>>(Shared<std::vector<int>>(std::vector<int>(5000, 1))),
                Signal<int>(0), &renders};
  Harness h(component(Holder, p, "Holder"));
  EXPECT_EQ(renders, 1);
  p.tick.set(1);  // parent renders, child gets the same handle
  h.settle();
  // Same handle, so same() holds and the contents are not compared.
  EXPECT_EQ(renders, 1);
  p.items.set(Shared<std::vector<int>>(std::vector<int>(5000, 1)));  // equal value, new handle
  h.settle();
  // A new handle with an equal vector compares equal by value, so Big still does not render.
  EXPECT_EQ(renders, 1);
  p.items.set(Shared<std::vector<int>>(std::vector<int>(3, 1)));
  h.settle();
  EXPECT_EQ(renders, 2);
  // Tick 1 followed by size 3 gives the text "13".
  EXPECT_EQ(h.text("div"), "13");
  // Default handles share one static empty value, so any two of them are the same.
  EXPECT_TRUE(Shared<std::vector<int>>().same(Shared<std::vector<int>>()));
}

// ---- numbers in styles ----

TEST(CssNumber, ShortestRoundTripWithoutExponentOrTrailingZero) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {900, "900"},          {195.5, "195.5"},       {100000, "100000"},   {0, "0"},
      {-0.0, "0"},           {20, "20"},             {-12.25, "-12.25"},   {0.1, "0.1"},
      {1e-7, "0.0000001"},   {1e21, "1000000000000000000000"},           {1.0 / 3, "0.3333333333333333"},
      {702.0 * 0.5 + 20, "371"},
  };
  // Whole numbers lose the fraction, e.g. 702 * 0.5 + 20 = 371 gives "371". -0.0 loses its sign,
  // and 1e21 and 1e-7 are written out in full.
  for (const auto& c : cases) EXPECT_EQ(css_number(c.v), c.text) << c.v;
  EXPECT_EQ(css_number(std::numeric_limits<double>::infinity()), "0");
  // Infinity and NaN become "0".
  EXPECT_EQ(css_number(std::numeric_limits<double>::quiet_NaN()), "0");
  // Each of these, written and read back with stod, must give the same double.
  for (double v : {123.456, 1e15 + 0.5, 1e-300}) EXPECT_EQ(std::stod(css_number(v)), v);
}

// ---- the desktop ----

Element Copier(Scope& s, const Cells& c) {
  Signal<int> n = c.n;
  // copy_text gives the platform's answer, so the button shows 1 on success and 2 on failure.
  return button().on_click([&s, n] { n.set(s.copy_text("row") ? 1 : 2); }).add(std::to_string(n.get()));
}

TEST(Desktop, CopyReportsWhetherTheClipboardTookTheText) {
  for (bool works : {true, false}) {
    Cells c;
    Harness h;
    h.clipboard_works = works;
    h.mount(component(Copier, c, "Copier"));
    h.click("button");
    EXPECT_EQ(h.text("button"), works ? "1" : "2");
    // Only a copy that worked is recorded.
    EXPECT_EQ(h.copied.size(), works ? 1u : 0u);
  }
}

// Rendered once per mount; nothing here re-renders it as time passes.
Element Clock(Scope& s, const Cells&) { return span().add(std::to_string(s.now_seconds())); }

TEST(Desktop, NowFollowsTheManualClock) {
  Harness h;
  h.unix_start = 1'000'000;
  h.mount(component(Clock, Cells{}, "Clock"));
  EXPECT_EQ(h.html(), "<span>1000000</span>");
  // Advancing by 90 s moves the clock to 1,000,090, and the remount reads it afresh.
  h.advance(std::chrono::seconds(90));
  h.unmount();
  h.mount(component(Clock, Cells{}, "Clock"));
  EXPECT_EQ(h.html(), "<span>1000090</span>");
}

// ---- reactions that settle before the frame ----

Element Reconciled(Scope& s, const Cells& c) {
  Signal<int> n = c.n;
  auto choice = s.signal(std::string());
  // Runs before the patch. It tracks n and only peeks choice, so its own write does not rerun it,
  // and it picks "first" once.
  s.sync_effect([n, choice] {
    if (choice.peek().empty() && n.get() > 0) choice.set("first");
  });
  return span().add(choice.get().empty() ? "nothing chosen" : choice.get());
}

TEST(SyncReactions, WhatTheyWriteIsInTheSamePatch) {
  Cells c;
  c.n.set(1);
  Harness h(component(Reconciled, c, "Reconciled"));
  // One patch, applied by the page in one go: the first frame already shows the choice.
  ASSERT_EQ(h.patches.size(), 1u);
  // The sync reaction's write went into the first patch rather than a second one.
  EXPECT_NE(h.patches[0].find("first"), std::string::npos);
  EXPECT_EQ(h.html(), "<span>first</span>");
}

}  // namespace
}  // namespace qor::ui
