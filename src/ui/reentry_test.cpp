// What runs while a handler, a reaction or a task step waits: values read from cells stay
// valid whatever is written, and a component or root destroyed during the call is not touched
// afterwards. Run under AddressSanitizer in CI, where a use of freed memory fails the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/testing/harness.hpp"
#include "ui/ui.hpp"

namespace qor::ui {
namespace {

using namespace std::chrono_literals;
using testing::Harness;

TEST(Snapshots, AValueReadStaysValidAndUnchangedThroughWritesInTheSameTurn) {
  Harness h;
  Signal<std::vector<std::string>> list(std::vector<std::string>{"first", "second"});
  Memo<std::string> joined(h.runtime(), [list] {
    std::string out;
    for (const auto& s : list.get()) out += s;
    return out;
  });
  std::vector<std::string> seen;
  {
    detail::Turn turn;
    const std::string& front = list.peek().front();
    const std::string& whole = joined.peek();
    list.set({std::string(100, 'x')});  // the old vector would be freed here
    list.update([](auto& v) { v.push_back("more"); });
    EXPECT_EQ(joined.peek(), std::string(100, 'x') + "more");  // recomputed
    seen = {front, whole};
    EXPECT_GT(detail::Turn::retired(), 0u);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "firstsecond"}));
  EXPECT_EQ(detail::Turn::retired(), 0u);  // released when the outermost turn ended
}

TEST(Snapshots, ASnapshotOutlivesTheTurnAndTheCell) {
  std::shared_ptr<const std::string> kept;
  {
    Signal<std::string> s(std::string("kept"));
    kept = s.snapshot();
    s.set("replaced");
  }
  { detail::Turn t; }
  EXPECT_EQ(*kept, "kept");
}

// A panel whose close button unmounts it, with a copy button whose handler goes on using its
// Scope after the platform call returns: it spawns a task and starts a timer, as the document
// panel's copy does.
struct World {
  Signal<bool> open{true};
  Signal<int> tab{0};
  int copies_confirmed = 0;
};

struct WorldProps {
  World* w;
  bool operator==(const WorldProps&) const = default;
};

Task<> confirm_later(Signal<bool> shown) {
  co_await sleep(1000ms);
  shown.set(false);
}

Element Panel(Scope& s, const WorldProps& p) {
  auto copied = s.signal(false);
  World* w = p.w;
  return div().cls("panel").add(
      button().cls("close").on_click([w] { w->open.set(false); }).add("Close"),
      button()
          .cls("copy")
          .on_click([&s, copied, w] {
            if (!s.copy_text("row")) return;
            copied.set(true);
            s.spawn(confirm_later(copied));
            s.after(500ms, [w] { ++w->copies_confirmed; });
            s.run_script("void 0");
          })
          .add(copied.get() ? "copied" : "copy"));
}

Element Screen(Scope&, const WorldProps& p) {
  World* w = p.w;
  return div().add(button().cls("tab").on_click([w] { w->tab.set(w->tab.peek() + 1); }).add("Next tab"),
                   w->open.get() && w->tab.get() == 0 ? component(Panel, WorldProps{w}, "Panel") : Element{});
}

TEST(Reentry, AHandlerSurvivesWhatRunsInsideItsPlatformCall) {
  struct Case {
    const char* name;
    void (*during)(Harness&, World&);
    bool panel_left;
  };
  const Case cases[] = {
      {"nothing", [](Harness&, World&) {}, false},
      {"the panel's close button is clicked", [](Harness& h, World&) { h.click("button.close"); }, true},
      {"another tab is picked", [](Harness& h, World&) { h.click("button.tab"); }, true},
      {"the panel is closed by a write and a flush",
       [](Harness& h, World& w) {
         w.open.set(false);
         h.settle();
       },
       true},
      {"the window's root is unmounted", [](Harness& h, World&) { h.unmount(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    Harness h(component(Screen, WorldProps{&w}, "Screen"));
    h.during_copy = [&h, &w, during = c.during] { during(h, w); };
    const int failures = h.runtime().failures();
    h.click("button.copy");
    EXPECT_EQ(h.copied, std::vector<std::string>{"row"});
    EXPECT_EQ(h.runtime().failures(), failures);
    h.advance(2s);
    // What the unmounted panel started never runs; the one that stayed confirms its copy.
    EXPECT_EQ(w.copies_confirmed, c.panel_left ? 0 : 1);
    EXPECT_EQ(h.pending_timers(), 0u);
    EXPECT_EQ(detail::Turn::retired(), 0u);
  }
}

// A task whose step unmounts its own component (it opens a window, whose first flush drops the
// panel) ends cleanly when the step returns, and never resumes.
Task<> close_own_panel(Harness* h, World* w, int* after) {
  w->open.set(false);
  h->runtime().flush();  // the panel, and this task's binding, are gone from here on
  ++*after;
  co_await sleep(10ms);
  ++*after;
}

Element TaskPanel(Scope& s, const WorldProps& p) {
  return button().cls("go").on_click([&s, w = p.w] {
    s.spawn(close_own_panel(static_cast<Harness*>(&s.runtime().platform()), w, &w->copies_confirmed));
  }).add("go");
}

Element TaskScreen(Scope&, const WorldProps& p) {
  return div().add(p.w->open.get() ? component(TaskPanel, p, "TaskPanel") : Element{});
}

TEST(Reentry, ATaskStepThatUnmountsItsOwnComponentEndsWhenTheStepReturns) {
  World w;
  Harness h(component(TaskScreen, WorldProps{&w}, "TaskScreen"));
  h.click("button.go");
  EXPECT_FALSE(h.exists("button.go"));
  h.advance(1s);
  EXPECT_EQ(w.copies_confirmed, 1);  // the step ran to its wait, and never on
  EXPECT_EQ(h.pending_timers(), 0u);
}

}  // namespace
}  // namespace qor::ui
