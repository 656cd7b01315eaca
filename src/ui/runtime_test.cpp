// Cells, memos, reactions and the scheduler, seen through the headless harness.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "ui/testing/harness.hpp"
#include "ui/ui.hpp"

namespace qor::ui {
namespace {

using testing::Harness;

// Cells a test pokes from outside, handed to the component through its props.
struct Probe {
  // Views read this with get(), so a write that changes it re-renders them.
  Signal<int> a{0};
  // PeekView reads this only with peek(), so a write to it alone queues no render, yet the next
  // render still shows its newest value.
  Signal<int> b{0};
  // Each view bumps this on every call, so the tests can count renders from outside.
  int renders = 0;
};

// The default == compares the pointer, so props that name the same Probe always compare equal.
struct ProbeProps {
  Probe* probe;
  bool operator==(const ProbeProps&) const = default;
};

Element PeekView(Scope&, const ProbeProps& p) {
  ++p.probe->renders;
  return span().add(std::to_string(p.probe->a.get()) + "/" + std::to_string(p.probe->b.peek()));
}

TEST(Cells, GetSubscribesAndPeekDoesNot) {
  Probe probe;
  Harness h(component(PeekView, ProbeProps{&probe}));
  EXPECT_EQ(h.html(), "<span>0/0</span>");
  // After 5 is written to b only, settle() leaves renders at 1. The later write of 1 to a renders
  // again and shows "1/5".
  probe.b.set(5);
  h.settle();
  EXPECT_EQ(probe.renders, 1);
  probe.a.set(1);
  h.settle();
  EXPECT_EQ(probe.renders, 2);
  EXPECT_EQ(h.html(), "<span>1/5</span>");
  probe.a.set(1);  // the same value is no change
  h.settle();
  EXPECT_EQ(probe.renders, 2);
}

Element ParityView(Scope& s, const ProbeProps& p) {
  ++p.probe->renders;
  Signal<int> a = p.probe->a;
  // The memo maps a to "even" or "odd". Writing 2 over 0 keeps "even", so the memo does not notify
  // and renders stays at 1. Writing 3 flips it to "odd" and causes the second render.
  auto parity = s.memo([a] { return a.get() % 2 == 0 ? std::string("even") : std::string("odd"); });
  return span().add(parity.get());
}

TEST(Memos, NotifyOnlyWhenTheirValueChanges) {
  Probe probe;
  Harness h(component(ParityView, ProbeProps{&probe}));
  EXPECT_EQ(h.html(), "<span>even</span>");
  probe.a.set(2);
  h.settle();
  EXPECT_EQ(probe.renders, 1);
  probe.a.set(3);
  h.settle();
  EXPECT_EQ(probe.renders, 2);
  EXPECT_EQ(h.html(), "<span>odd</span>");
}

TEST(Memos, ReadAfterAWriteIsFreshBeforeAnyFlush) {
  Harness h;  // only for the runtime
  Signal<int> n(1);
  // Built straight on the runtime, outside any component.
  Memo<int> twice(h.runtime(), [n] { return n.get() * 2; });
  EXPECT_EQ(twice.peek(), 2);
  // No settle() follows this write, yet peek() already gives 5 * 2 = 10: a stale memo recomputes
  // when it is read.
  n.set(5);
  EXPECT_EQ(twice.peek(), 10);
}

Element Batch(Scope& s, const ProbeProps& p) {
  ++p.probe->renders;
  auto c = s.signal(0);
  Signal<int> a = p.probe->a, b = p.probe->b;
  // One click writes two shared cells and one local cell. The text is their sum, so after one
  // click it reads 1 + 1 + 1 = 3.
  return button().on_click([=] {
    a.set(a.peek() + 1);
    b.set(b.peek() + 1);
    c.set(c.peek() + 1);
  }).add(std::to_string(a.get() + b.get() + c.get()));
}

TEST(Scheduler, WritesOfOneEventMakeOneRenderAndOnePatch) {
  Probe probe;
  Harness h(component(Batch, ProbeProps{&probe}));
  // Mounting alone sends the first patch.
  ASSERT_EQ(h.patches.size(), 1u);
  h.click("button");
  // The three writes are batched into one more render and one more patch, and that patch holds a
  // single set_text with "3".
  EXPECT_EQ(probe.renders, 2);
  ASSERT_EQ(h.patches.size(), 2u);
  EXPECT_EQ(h.patches[1], R"({"ack":1,"ops":[["set_text",2,"3"]]})");
}

// ---- props and callbacks ----

struct ChildProps {
  std::string label;
  // Part of the props' ==, so a callback with a new identity makes the props differ and the child
  // render again.
  Callback<> on_pick;
  int* renders;
  bool operator==(const ChildProps&) const = default;
};

Element Child(Scope&, const ChildProps& p) {
  ++*p.renders;
  // Copies the callback from the props of the render that built this button.
  return button().cls("child").on_click([cb = p.on_pick] { cb(); }).add(p.label);
}

struct ParentProps {
  bool stable_callback;
  int* child_renders;
  bool operator==(const ParentProps&) const = default;
};

Element Parent(Scope& s, const ParentProps& p) {
  auto ticks = s.signal(0);
  auto picks = s.signal(0);
  // Each render has a fresh closure; only the stable callback keeps one identity.
  auto stable = s.callback<>([=] { picks.set(picks.peek() + 1); });
  Callback<> fresh([=] { picks.set(picks.peek() + 1); });
  // A tick re-renders Parent. Whether Child renders again is decided by comparing the new
  // ChildProps with the last ones.
  return div().add(
      button().cls("tick").on_click([=] { ticks.set(ticks.peek() + 1); }).add(std::to_string(ticks.get())),
      span().cls("picks").add(std::to_string(picks.get())),
      component(Child, ChildProps{"pick", p.stable_callback ? stable : fresh, p.child_renders}));
}

TEST(Props, EqualPropsSkipTheChildAndStableCallbacksKeepThemEqual) {
  struct Case {
    bool stable;
    int child_renders_after_tick;
  };
  // With the stable callback a tick leaves Child at one render; with a fresh closure it renders
  // twice. Either way a click on .child reaches the parent's picks.
  for (const Case c : {Case{true, 1}, Case{false, 2}}) {
    int renders = 0;
    Harness h(component(Parent, ParentProps{c.stable, &renders}));
    h.click(".tick");
    EXPECT_EQ(renders, c.child_renders_after_tick) << "stable=" << c.stable;
    h.click(".child");
    EXPECT_EQ(h.text(".picks"), "1");
  }
}

// ---- reactions ----

struct ReactionLog {
  std::vector<std::string> lines;
  // Set after the Harness exists, so the effect can read how many patches were sent.
  Harness* h = nullptr;
};

struct ReactProps {
  ReactionLog* log;
  bool operator==(const ReactProps&) const = default;
};

Element Reacting(Scope& s, const ReactProps& p) {
  auto light = s.signal(false);
  auto other = s.signal(0);
  ReactionLog* log = p.log;
  // Tracks light through get(). It logs before "mounted" because its hook is called first, and
  // both reactions are queued in hook order.
  s.effect([=] {
    log->lines.push_back("theme " + std::string(light.get() ? "light" : "dark") + " after " +
                         std::to_string(log->h->patches.size()) + " patches");
  });
  s.on_mount([=] {
    other.get();  // not tracked: on_mount runs once
    log->lines.push_back("mounted");
  });
  // Runs on unmount, so it logs last.
  s.on_cleanup([=] { log->lines.push_back("cleanup"); });
  return div().add(button().cls("toggle").on_click([=] { light.set(!light.peek()); }),
                   button().cls("other").on_click([=] { other.set(other.peek() + 1); }));
}

TEST(Reactions, RunAfterThePatchAndAgainOnlyWhenTheirCellsChange) {
  ReactionLog log;
  Harness h;
  log.h = &h;
  h.mount(component(Reacting, ReactProps{&log}));
  // The render reads neither light nor other, and other is read only in on_mount, so this click
  // logs nothing and sends no patch. The toggle then reruns the effect alone, which still sees 1
  // patch.
  h.click(".other");
  h.click(".toggle");
  h.unmount();
  EXPECT_EQ(log.lines, (std::vector<std::string>{"theme dark after 1 patches", "mounted",
                                                 "theme light after 1 patches", "cleanup"}));
}

Element Runaway(Scope& s, const NoProps&) {
  auto n = s.signal(0);
  s.effect([n] { n.set(n.get() + 1); });  // writes what it reads: a cycle
  return span().add(std::to_string(n.get()));
}

TEST(Scheduler, UpdateCyclesAreCut) {
  Harness h(component(Runaway));
  // The effect raises n on each run. The runtime stops the loop, counts one cut cycle and leaves
  // nothing dirty.
  EXPECT_EQ(h.runtime().cycles_cut(), 1);
  EXPECT_FALSE(h.runtime().dirty());
}

// ---- controlled inputs ----

struct FieldProps {
  bool accept;
  bool operator==(const FieldProps&) const = default;
};

Element Field(Scope& s, const FieldProps& p) {
  auto text = s.signal(std::string("ab"));
  // The value shown is the cell's. With accept false the handler drops what was typed, and the
  // cell stays "ab".
  return input().value(text.get()).on_input([=, accept = p.accept](const std::string& v) {
    if (accept) text.set(v);
  });
}

TEST(ControlledInput, TheValueGoesBackOnlyWhenTheStateDiffersFromThePage) {
  struct Case {
    bool accept;
    const char* patch;  // what follows the user's "abc"
  };
  const Case kCases[] = {
      {true, nullptr},  // the state took the page's value: nothing to send
      {false, R"({"ack":1,"ops":[["set_prop",1,"value","ab"]]})"},
  };
  for (const auto& c : kCases) {
    Harness h(component(Field, FieldProps{c.accept}));
    h.type("input", "abc");
    if (c.patch) {
      ASSERT_EQ(h.patches.size(), 2u);
      EXPECT_EQ(h.patches.back(), c.patch);
    } else {
      EXPECT_EQ(h.patches.size(), 1u);
    }
    // Either way, the page's input ends up holding the cell's value.
    EXPECT_EQ(*h.get("input").prop("value"), c.accept ? "abc" : "ab");
  }
}

// ---- keys ----

struct KeyLog {
  std::vector<Event> seen;
};
struct KeysProps {
  KeyLog* log;
  bool operator==(const KeysProps&) const = default;
};
Element Keys(Scope&, const KeysProps& p) {
  return div()
      .cls("grid")
      .attr("tabindex", "0")
      .on("keydown", [log = p.log](const Event& e) { log->seen.push_back(e); },
          ListenOptions{.prevent_default = false, .prevent_nav_keys = true});
}

TEST(Keys, ThePageSendsTheModifiersAndIsToldWhichDefaultsToPrevent) {
  KeyLog log;
  Harness h(component(Keys, KeysProps{&log}));
  // The listener asks the page to keep the arrow keys from scrolling (flag 2).
  ASSERT_FALSE(h.patches.empty());
  EXPECT_NE(h.patches.front().find(R"("keydown",2)"), std::string::npos) << h.patches.front();
  // The node id the page would quote back.
  const std::uint64_t node = h.get("div.grid").id;
  // Builds the message the page would send for one keydown of "f", varying only the modifier mask.
  auto message = [&](std::string_view mods) {
    return R"({"node":)" + std::to_string(node) + R"(,"type":"keydown","value":"","key":"f","mods":)" +
           std::string(mods) + R"(,"seq":1})";
  };
  // Masks 1, 3 and 18 decode to the listed flags. A string, a negative number, 0 and 4096 must all
  // decode to no modifiers, and the event still arrives with its key.
  for (const auto& [mods, want] : std::vector<std::pair<std::string, unsigned>>{
           {"1", Event::kCtrl}, {"3", Event::kCtrl | Event::kShift}, {"18", Event::kShift | Event::kInField},
           {"0", 0}, {"\"x\"", 0}, {"-1", 0}, {"4096", 0}}) {
    log.seen.clear();
    h.root().dispatch_message(message(mods));
    ASSERT_EQ(log.seen.size(), 1u) << mods;
    EXPECT_EQ(log.seen[0].mods, want) << mods;
    EXPECT_EQ(log.seen[0].key, "f");
  }
}

// ---- keyed state and unmounting ----

struct RowProps {
  std::string id;
  bool operator==(const RowProps&) const = default;
};

Element Row(Scope& s, const RowProps& p) {
  // Each row keeps its own count. The key set by Rows ties this cell to the id, not to the row's
  // place in the list.
  auto clicks = s.signal(0);
  return li().cls("row").add(button().cls("hit-" + p.id).on_click([=] { clicks.set(clicks.peek() + 1); }),
                             p.id + ":" + std::to_string(clicks.get()));
}

Element Rows(Scope& s, const NoProps&) {
  auto order = s.signal(std::vector<std::string>{"a", "b", "c"});
  return div().add(button().cls("rotate").on_click([=] {
                     // Moves the first id to the end: [a, b, c] becomes [b, c, a].
                     order.update([](auto& v) { std::rotate(v.begin(), v.begin() + 1, v.end()); });
                   }),
                   button().cls("drop").on_click([=] { order.update([](auto& v) { v.pop_back(); }); }),
                   ul().add(for_each(order.get(), [](const std::string& id) {
                     // The key is the id, so a row that moves keeps its instance and its count.
                     return component(Row, RowProps{id}, "Row").key(id);
                   })));
}

TEST(KeyedChildren, KeepTheirStateWhenTheListMoves) {
  Harness h(component(Rows));
  h.click(".hit-c");
  h.click(".hit-c");
  h.click(".hit-a");
  h.click(".rotate");
  // The clicks left c at 2 and a at 1; after the rotation the counts follow their ids.
  EXPECT_EQ(h.text("ul"), "b:0c:2a:1");
  h.click(".drop");  // drops "a" and its state
  h.click(".rotate");
  h.click(".rotate");
  // [b, c] rotated twice is [b, c] again. c keeps 2 through both moves, and a does not come back.
  EXPECT_EQ(h.text("ul"), "b:0c:2");
}

TEST(Unmount, CellsOfAnUnmountedComponentIgnoreWrites) {
  Signal<int> leaked;
  struct Props {
    Signal<int>* out;
    bool operator==(const Props&) const = default;
  };
  Harness h(component(
      +[](Scope& s, const Props& p) -> Element {
        auto n = s.signal(7);
        *p.out = n;
        // The test's leaked now holds the cell this component made.
        return span().add(std::to_string(n.get()));
      },
      Props{&leaked}));
  h.unmount();
  leaked.set(8);
  // The write after unmount is dropped, so the old 7 remains.
  EXPECT_EQ(leaked.peek(), 7);
  EXPECT_FALSE(leaked.alive());
}

struct DerivedProps {
  std::string text;
  int* computed;
  bool operator==(const DerivedProps&) const = default;
};

Element Upper(Scope& s, const DerivedProps& p) {
  // The compute function runs again only when p.text differs from the last render. upper refers to
  // the result the scope keeps.
  const std::string& upper = s.derived(p.text, [&](const std::string& t) {
    ++*p.computed;
    std::string out = t;
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  });
  auto n = s.signal(0);
  // A click changes only n, which causes a render without changing the text.
  return button().on_click([n] { n.set(n.peek() + 1); }).add(upper + std::to_string(n.get()));
}

struct UpperHostProps {
  Signal<std::string> text;
  int* computed;
  bool operator==(const UpperHostProps&) const = default;
};

Element UpperHost(Scope&, const UpperHostProps& p) {
  // Reads text with get(), so writing that signal re-renders this host, which then passes the new
  // text down.
  return component(Upper, DerivedProps{p.text.get(), p.computed}, "Upper");
}

TEST(Derived, ComputedAgainOnlyWhenItsInputsChange) {
  int computed = 0;
  Signal<std::string> text(std::string("ab"));
  Harness h(component(UpperHost, UpperHostProps{text, &computed}, "UpperHost"));
  EXPECT_EQ(h.html(), "<button>AB0</button>");
  h.click("button");  // a render for another reason
  EXPECT_EQ(h.html(), "<button>AB1</button>");
  // The click-driven render reused "AB", so it was computed only once. Writing "cd" causes the
  // second computation.
  EXPECT_EQ(computed, 1);
  text.set("cd");
  h.settle();
  EXPECT_EQ(h.html(), "<button>CD1</button>");
  EXPECT_EQ(computed, 2);
}

}  // namespace
}  // namespace qor::ui
