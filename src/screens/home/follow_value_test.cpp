/*
 * Tests the value box by mounting a Host component that stands in for the Home screen. Host
 * creates the busy, suggestions, searching and recent signals and stores them in a Controls struct
 * the fixture owns. A test sets a signal, settles the harness so Host renders again with new
 * props, and then reads the DOM or the values the box reported through its follow, typed and clear
 * callbacks. The cases cover chip shortening, the starting text, trimming, the busy state, recent
 * chips, when the suggestion list shows, and keyboard handling.
 */
#include "screens/home/follow_value.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "ui/testing/harness.hpp"

namespace qor::screens {
namespace {

using history::Entry;
using ui::testing::Harness;
using Strings = std::vector<std::string>;

// Traced for the 21-character digit string: the first 10 are "1234567890", then "…", then the last
// 6, "678901"; at exactly 20 the text stays whole. The accented and mixed-script rows check that
// counting is by character, so multi-byte text is cut at the same lengths.
TEST(ShortenValue, LongValuesKeepTheirHeadAndTailByCharacter) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case kCases[] = {
      {"", ""},
      {"ORD-1001", "ORD-1001"},
      {"12345678901234567890", "12345678901234567890"},  // exactly 20: whole
      {"123456789012345678901", "1234567890…678901"},
      {"3f2b8c1e-4d5a-4b6c-9e7f-0a1b2c3d4e5f", "3f2b8c1e-4…3d4e5f"},  // a GUID
      // Characters, not bytes: 21 two-byte letters are cut, 20 are not.
      {"ééééééééééééééééééééé", "éééééééééé…éééééé"},
      {"éééééééééééééééééééé", "éééééééééééééééééééé"},
      {"订单🙂订单🙂订单🙂订单🙂订单🙂订单🙂订单🙂x", "订单🙂订单🙂订单🙂订…单🙂订单🙂x"},
  };
  // Streaming the input into the failure message shows which case failed.
  for (const auto& c : kCases) EXPECT_EQ(shorten_value(c.text), c.shown) << c.text;
}

// The Home screen's side of the box: cells the test changes, and what the box reported.
struct Controls {
  // Host writes its signals here on each render, so the test can set them from outside and change
  // the props FollowValue receives.
  ui::Signal<bool> busy;
  ui::Signal<Strings> suggestions;
  ui::Signal<bool> searching;
  ui::Signal<std::vector<Entry>> recent;
  // The values passed to on_follow and on_typed, in call order; cleared counts on_clear calls.
  Strings followed;
  Strings typed;
  int cleared = 0;
};

// The recent list is passed as a prop so that each mount can seed the recent signal with a
// different starting list.
struct HostProps {
  Controls* c;
  std::vector<Entry> recent;
  bool operator==(const HostProps&) const = default;
};

ui::Element Host(ui::Scope& s, const HostProps& p) {
  Controls* c = p.c;
  c->busy = s.signal(false);
  c->suggestions = s.signal(Strings{});
  c->searching = s.signal(false);
  // The prop only seeds the signal; later changes go through c->recent.set.
  c->recent = s.signal(p.recent);
  auto follow = s.callback<std::string>([c](std::string v) { c->followed.push_back(std::move(v)); });
  auto typed = s.callback<std::string>([c](std::string v) { c->typed.push_back(std::move(v)); });
  auto clear = s.callback<>([c] {
    ++c->cleared;
    // Emptying recent here makes the recent row vanish on the next render, as the clear test
    // expects.
    c->recent.set({});
  });
  // The props are rebuilt from the signal values on each render, so setting a signal and settling
  // is how a test changes what the box sees.
  return ui::component(FollowValue,
                       FollowValueProps{.key_label = "OperationId",
                                        .busy = c->busy.get(),
                                        .recent = c->recent.get(),
                                        .suggestions = c->suggestions.get(),
                                        .searching = c->searching.get(),
                                        .on_follow = follow,
                                        .on_typed = typed,
                                        .on_clear = clear},
                       "FollowValue");
}

// This value is longer than 20 characters, so its chip is shortened; kOrder's value is not. The
// two entries also have different keys, which show up in the chip titles.
const Entry kGuid{.value = "3f2b8c1e-4d5a-4b6c-9e7f-0a1b2c3d4e5f", .key = "OperationId"};
const Entry kOrder{.value = "ORD-1001", .key = "orderId"};

struct FollowFixture : ::testing::Test {
  // The remount test calls this a second time to mount a fresh Host.
  void mount(std::vector<Entry> recent) { h.mount(ui::component(Host, HostProps{&c, std::move(recent)}, "Host")); }
  // Reads the input's value property, which both typing and picks change.
  std::string box() const { return *h.get("input").prop("value"); }
  ui::DomNode follow_button() const { return h.get("button.btn-primary"); }
  // The button carries a disabled attribute only when it is disabled, so a null attribute means
  // enabled.
  bool follow_enabled() const { return follow_button().attr("disabled") == nullptr; }
  void type(std::string_view v) { h.type("input", v); }
  Strings texts(std::string_view selector) const {
    Strings out;
    for (const auto& n : h.find_all(selector)) out.push_back(n.text_content());
    return out;
  }

  Controls c;
  Harness h;
};

// Only the field's label and input are present because the list needs suggestions or a search in
// progress. The box starts from recent.front(), the newest entry, without reporting it as typed.
TEST_F(FollowFixture, StartsFromTheNewestRecentValueAndListsTheRecentChips) {
  mount({kGuid, kOrder});
  const auto panel = h.get("div.panel");
  EXPECT_EQ(*panel.attr("class"), "panel follow-panel");
  ASSERT_EQ(panel.children.size(), 2u);
  const auto row = panel.children[0];
  EXPECT_EQ(*row.attr("class"), "follow-row");
  ASSERT_EQ(row.children.size(), 2u);
  const auto field = row.children[0];
  EXPECT_EQ(*field.attr("class"), "az-field");
  ASSERT_EQ(field.children.size(), 2u);  // no suggestion list
  EXPECT_EQ(field.children[0].html(), "<label>Follow one value of OperationId</label>");
  EXPECT_EQ(*field.children[1].attr("type"), "text");
  EXPECT_EQ(*field.children[1].attr("placeholder"), "paste a value, or type part of one…");
  EXPECT_EQ(box(), kGuid.value);
  EXPECT_EQ(row.children[1].text_content(), "Follow →");
  EXPECT_TRUE(follow_enabled());

  const auto recent = panel.children[1];
  EXPECT_EQ(*recent.attr("class"), "recent-row");
  // Five children: the label, one chip per entry, the spacer and the clear button.
  ASSERT_EQ(recent.children.size(), 5u);
  EXPECT_EQ(recent.children[0].html(), R"(<span class="recent-label">Recent</span>)");
  EXPECT_EQ(*recent.children[1].attr("class"), "recent-chip");
  EXPECT_EQ(*recent.children[1].attr("title"), kGuid.value + "\ntraced on OperationId");
  // The 36-character GUID keeps its first 10 and last 6 characters around "…".
  EXPECT_EQ(recent.children[1].text_content(), "3f2b8c1e-4…3d4e5f");
  EXPECT_EQ(recent.children[1].attr("disabled"), nullptr);
  EXPECT_EQ(*recent.children[2].attr("title"), "ORD-1001\ntraced on orderId");
  EXPECT_EQ(recent.children[2].text_content(), "ORD-1001");
  EXPECT_EQ(recent.children[3].html(), R"(<div class="spacer"></div>)");
  EXPECT_EQ(recent.children[4].html(), R"(<button class="recent-clear" title="Forget these values">clear</button>)");
  EXPECT_TRUE(c.typed.empty());  // the starting text was not typed
}

TEST_F(FollowFixture, TypingReportsEveryChangeAndEnterOrTheButtonFollowsTheTrimmedText) {
  mount({});
  EXPECT_FALSE(h.exists(".recent-row"));
  EXPECT_EQ(box(), "");
  EXPECT_FALSE(follow_enabled());

  struct Step {
    const char* typed;
    const char* action;  // "Enter", "click" or another key
    bool enabled;
    Strings followed;
  };
  // The steps run in order on one box. Whitespace-only text leaves the button disabled, and
  // neither Enter nor click follows it. Escape with text does not follow. A no-break space and an
  // ideographic space are trimmed like ASCII spaces, so the follow receives "ORD-8".
  const Step kSteps[] = {
      {"   ", "Enter", false, {}},
      {"   ", "click", false, {}},
      {"  ORD-7 ", "Escape", true, {}},
      {"  ORD-7 ", "Enter", true, {"ORD-7"}},
      {"\u00a0ORD-8\u3000", "click", true, {"ORD-7", "ORD-8"}},
  };
  Strings typed;
  for (const auto& step : kSteps) {
    SCOPED_TRACE(std::string(step.typed) + " / " + step.action);
    type(step.typed);
    typed.push_back(step.typed);
    EXPECT_EQ(box(), step.typed);  // the box keeps what was typed
    EXPECT_EQ(follow_enabled(), step.enabled);
    if (std::string_view(step.action) == "click")
      h.click(follow_button());
    else
      h.press_key("input", step.action);
    EXPECT_EQ(c.followed, step.followed);
  }
  // Every change is reported to on_typed, including the whitespace-only ones that cannot be
  // followed.
  EXPECT_EQ(c.typed, typed);
}

// Busy disables the follow button and the chips but not clear. Once busy ends, Enter follows the
// box text, which is still the newest recent value.
TEST_F(FollowFixture, WhileBusyNothingStartsFromTheBoxOrTheChips) {
  mount({kGuid, kOrder});
  c.busy.set(true);
  h.settle();
  EXPECT_EQ(follow_button().text_content(), "Following...");
  EXPECT_FALSE(follow_enabled());
  for (const auto& chip : h.find_all("button.recent-chip")) EXPECT_NE(chip.attr("disabled"), nullptr);
  EXPECT_EQ(h.get("button.recent-clear").attr("disabled"), nullptr);
  // With busy set, could_follow was false at the last render, so Enter with nothing highlighted
  // does not follow.
  h.press_enter("input");
  h.click(follow_button());
  h.click("button.recent-chip");
  EXPECT_TRUE(c.followed.empty());

  c.busy.set(false);
  h.settle();
  EXPECT_EQ(follow_button().text_content(), "Follow →");
  h.press_enter("input");
  EXPECT_EQ(c.followed, Strings{kGuid.value});
}

TEST_F(FollowFixture, RecentChipFillsTheBoxAndFollowsClearForgets) {
  mount({kGuid, kOrder});
  // A chip calls pick, which sets the box text directly, so the change is followed but not
  // reported as typed.
  h.click(h.find_all("button.recent-chip").at(1));
  EXPECT_EQ(box(), "ORD-1001");
  EXPECT_EQ(c.followed, Strings{"ORD-1001"});
  EXPECT_TRUE(c.typed.empty());

  // A new recent list does not overwrite the box.
  c.recent.set({{.value = "ORD-1001", .key = "orderId"}, kGuid});
  // The box text comes from recent only when its signal is first created, so later recent lists
  // leave the typed text alone.
  h.settle();
  type("ORD-2");
  c.recent.set({{.value = "ORD-9", .key = "orderId"}});
  h.settle();
  EXPECT_EQ(box(), "ORD-2");

  // The clear button calls on_clear; Host then empties recent, which removes the whole row.
  h.click("button.recent-clear");
  EXPECT_EQ(c.cleared, 1);
  EXPECT_FALSE(h.exists(".recent-row"));
}

TEST_F(FollowFixture, SuggestionListShowsUnlessTheTextIsOneOfThemOrNothingIsComing) {
  struct Case {
    const char* text;
    Strings suggestions;
    bool searching;
    bool shown;
    Strings rows;  // texts inside the list, in order
  };
  // Each case types new text before setting the suggestions. For example, " ORD-1002 " trims to
  // "ORD-1002", which matches a suggestion exactly, so the list stays closed even while searching.
  // "ord-1002" does not match because the comparison is case-sensitive.
  const Case kCases[] = {
      {"ORD-1", {}, false, false, {}},
      {"ORD-1", {}, true, true, {"searching…"}},
      {"ORD-1", {"ORD-1001", "ORD-1002"}, false, true, {"ORD-1001", "ORD-1002"}},
      {"ORD-1", {"ORD-1001"}, true, true, {"ORD-1001"}},  // rows found already: no "searching…"
      {" ORD-1002 ", {"ORD-1001", "ORD-1002"}, false, false, {}},  // the trimmed text is a suggestion
      {" ORD-1002 ", {"ORD-1002"}, true, false, {}},
      {"ord-1002", {"ORD-1002"}, false, true, {"ORD-1002"}},  // exactly: letter case counts
  };
  mount({});
  for (const auto& k : kCases) {
    SCOPED_TRACE(std::string(k.text) + (k.searching ? " searching" : ""));
    type(k.text);
    c.suggestions.set(k.suggestions);
    c.searching.set(k.searching);
    h.settle();
    EXPECT_EQ(h.exists("div.suggest-list"), k.shown);
    if (!k.shown) continue;
    // The list sits in the value box's field, after the input.
    const auto field = h.get("div.az-field");
    ASSERT_EQ(field.children.size(), 3u);
    EXPECT_TRUE(field.children[2].has_class("suggest-list"));
    Strings rows;
    for (const auto& n : field.children[2].children) {
      rows.push_back(n.text_content());
      // A div child is the "searching…" placeholder, and each button is a suggestion row.
      EXPECT_EQ(*n.attr("class"), n.tag == "div" ? "suggest-empty" : "suggest-row");
    }
    EXPECT_EQ(rows, k.rows);
  }
}

TEST_F(FollowFixture, ASuggestionClickFillsTheBoxAndFollowsWithoutReportingTyping) {
  mount({});
  type("ORD-10");
  c.suggestions.set({"ORD-1001", "ORD-1002"});
  h.settle();
  // Picking the second row fills the box and follows it. Only the earlier typing, "ORD-10", was
  // reported to on_typed.
  h.click(h.find_all("button.suggest-row").at(1));
  EXPECT_EQ(box(), "ORD-1002");
  EXPECT_EQ(c.followed, Strings{"ORD-1002"});
  EXPECT_EQ(c.typed, Strings{"ORD-10"});
  EXPECT_FALSE(h.exists("div.suggest-list"));  // the box now holds one of the suggestions

  // Even while a trace runs: only the box's own controls wait for it. (The list closed when the
  // trace started; typing brings it back.)
  c.busy.set(true);
  // Typing clears the dismissal that the follow set, so the list shows again. Suggestion rows are
  // not disabled while busy.
  type("ORD-20");
  c.suggestions.set({"ORD-2001"});
  h.settle();
  h.click("button.suggest-row");
  EXPECT_EQ(c.followed, (Strings{"ORD-1002", "ORD-2001"}));
}

TEST_F(FollowFixture, TheSuggestionsAnswerTheKeyboardAndCloseWhenDismissed) {
  mount({});
  auto offer = [&] {
    type("ORD-10");
    c.suggestions.set({"ORD-1001", "ORD-1002", "ORD-1003"});
    h.settle();
  };
  auto lit = [&] { return texts("button.suggest-row.on"); };
  offer();
  EXPECT_EQ(*h.get("input").attr("aria-expanded"), "true");
  h.press_key("input", "ArrowDown");
  EXPECT_EQ(lit(), Strings{"ORD-1001"});
  // Each ArrowDown moves the highlight on by one, up to the last index, n - 1 = 2, and no further.
  for (int i = 0; i < 5; ++i) h.press_key("input", "ArrowDown");  // stops at the last
  EXPECT_EQ(lit(), Strings{"ORD-1003"});
  h.press_key("input", "ArrowUp");
  EXPECT_EQ(lit(), Strings{"ORD-1002"});
  EXPECT_EQ(*h.get("button.suggest-row.on").attr("aria-selected"), "true");
  h.press_enter("input");  // follows the highlighted one, not the typed text
  EXPECT_EQ(c.followed, Strings{"ORD-1002"});
  EXPECT_EQ(box(), "ORD-1002");
  EXPECT_FALSE(h.exists("div.suggest-list"));

  // Up from the first leaves the list: Enter follows what was typed.
  offer();
  h.press_key("input", "ArrowDown");
  // ArrowUp from index 0 sets the highlight to -1, so the following Enter follows the trimmed
  // typed text instead of a row.
  h.press_key("input", "ArrowUp");
  EXPECT_TRUE(lit().empty());
  h.press_enter("input");
  EXPECT_EQ(c.followed, (Strings{"ORD-1002", "ORD-10"}));
  EXPECT_FALSE(h.exists("div.suggest-list"));  // a trace started from the box closes the list

  // Escape and leaving the box close it; Down opens it again, typing too.
  struct Case {
    const char* name;
    std::function<void()> dismiss;
  };
  // The blur is dispatched directly, and its handler marks the list dismissed.
  const Case kDismissals[] = {
      {"Escape", [&] { h.press_key("input", "Escape"); }},
      {"blur", [&] { h.dispatch(h.get("input"), ui::Event{"blur", "", "", 0}); }},
  };
  for (const auto& d : kDismissals) {
    offer();
    ASSERT_TRUE(h.exists("div.suggest-list")) << d.name;
    d.dismiss();
    EXPECT_FALSE(h.exists("div.suggest-list")) << d.name;
    EXPECT_EQ(*h.get("input").attr("aria-expanded"), "false") << d.name;
    // While the list is dismissed, the current highlight counts as -1, so ArrowDown reopens the
    // list at the first row.
    h.press_key("input", "ArrowDown");
    EXPECT_EQ(lit(), Strings{"ORD-1001"}) << d.name;
    d.dismiss();
    type("ORD-100");
    EXPECT_TRUE(h.exists("div.suggest-list")) << d.name;
  }
}

// A second mount is expected to give a fresh box seeded from the new list's newest entry, not one
// keeping the earlier typed text.
TEST_F(FollowFixture, ARemountedBoxStartsAgainFromTheNewestValue) {
  mount({kOrder});
  type("something else");
  mount({kGuid, kOrder});
  EXPECT_EQ(box(), kGuid.value);
}

}  // namespace
}  // namespace qor::screens
