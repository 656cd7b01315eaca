// The Setup tab's panels and the value box in a real window: typing keeps the caret while the
// program re-renders around it, and screenshots of both themes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "screens/app_root.hpp"
#include "screens/home/error_rules.hpp"
#include "screens/home/follow_value.hpp"
#include "screens/home/trace_setup.hpp"
#include "services/trace/fetch.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"
#include "ui/assets.hpp"
#include "ui/shell/shell.hpp"
#include "ui/shell/window_testing.hpp"

namespace qor::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qor::ui;
using ui::shell::Shell;
using ui::shell::Window;

// A fixed discovery result with five tables and three key candidates; the first candidate's id is
// key_field's starting value, so OperationId is already the picked key. The three candidates are
// the "of 3" that the filtered key list in Screenshots shows.
discover::Insights sample_insights() {
  discover::Insights in{.tables = {"AppRequests", "AppTraces", "AppExceptions", "Orders_CL", "Payments_CL"}};
  in.keys.push_back(discover::KeyCandidate{
      .id = "AppRequests\x01OperationId",
      .label = "OperationId",
      .bindings = {{.table = "AppExceptions", .field = "OperationId"},
                   {.table = "AppRequests", .field = "OperationId"},
                   {.table = "AppTraces", .field = "OperationId"},
                   {.table = "Orders_CL", .field = "Properties.OpId"}},
      .missing = {"Payments_CL"},
      .evidence = {{.text = "in 4 of 5 tables", .positive = true},
                   {.text = "standard correlation name", .positive = true},
                   {.text = "2 spellings", .positive = false}},
      .shared = 6,
  });
  in.keys.push_back(discover::KeyCandidate{
      .id = "Orders_CL\x01orderId",
      .label = "orderId",
      .bindings = {{.table = "Orders_CL", .field = "orderId"}, {.table = "Payments_CL", .field = "Order.Id"}},
      .shared = 2,
  });
  in.keys.push_back(discover::KeyCandidate{
      .id = "Payments_CL\x01paymentRef", .label = "paymentRef", .bindings = {{.table = "Payments_CL", .field = "paymentRef"}}});
  in.times = {{.key = "timegenerated", .field = "TimeGenerated", .reason = "in 5 tables"},
              {.key = "properties.when", .field = "Properties.When", .reason = "reads as a date"}};
  in.labels = {{.key = "name", .field = "Name", .reason = "text in 2 tables"},
               {.key = "message", .field = "Message", .reason = "text in 2 tables"},
               {.key = "properties.stage", .field = "Properties.Stage", .reason = "few values"}};
  return in;
}

// Five named fields plus thirty generated ones give the 35 entries the rule form reports as "35
// options".
std::vector<discover::RoleCandidate> sample_fields() {
  std::vector<discover::RoleCandidate> out = {
      {.key = "message", .field = "Message", .reason = "2 tables"},
      {.key = "name", .field = "Name", .reason = "2 tables"},
      {.key = "properties.stage", .field = "Properties.Stage", .reason = "1 table"},
      {.key = "resultcode", .field = "ResultCode", .reason = "2 tables"},
      {.key = "severitylevel", .field = "SeverityLevel", .reason = "1 table"},
  };
  // Suffixes run from 10 to 39 and are all two digits, so the filter "attr1" matches exactly
  // attr10 to attr19. That is ten fields, the "10 of 35" the filter test waits for.
  for (int i = 0; i < 30; ++i)
    out.push_back({.key = "properties.attr" + std::to_string(10 + i), .field = "Properties.Attr" + std::to_string(10 + i),
                   .reason = "1 table"});
  return out;
}

// One table whose ResultCode field has four sampled values; picking ResultCode in the Setup
// screenshot must show these as four value chips.
std::vector<schema::TableSchema> sample_tables() {
  schema::FieldInfo code{.name = "ResultCode", .kind = "string", .types = {"string"}, .values = {"200", "404", "500", "503"}};
  return {{.table = "AppRequests", .fields = {code}}};
}

const std::vector<std::string> kKnownValues = {"ORD-1001", "ORD-1002", "ORD-1017", "ORD-2040"};

// Chooses which panels Gallery renders.
enum class Show { Setup, Follow };

// Props for one Gallery window; the defaulted equality compares show and light member by member.
struct GalleryProps {
  Show show = Show::Setup;
  bool light = false;
  bool operator==(const GalleryProps&) const = default;
};

// The panels with the state the Home screen keeps for them: every pick and rule change is
// stored, typing in the value box starts a (stand-in) suggestion search that answers after
// 350 ms, so the page is re-rendered while the user is still in the box.
Element Gallery(Scope& s, const GalleryProps& props) {
  // Installs the stylesheet and the theme on mount; light is copied into the lambda instead of
  // reading props later. open() waits for exactly one style#qor-css element before any test step
  // runs.
  s.on_mount([&s, light = props.light] {
    s.page_script("stylesheet", screens::stylesheet_script(assets::style_css()));
    s.page_script("theme", screens::theme_script(light));
  });
  // The sample data comes from ref_with factories; nothing in Gallery ever replaces it, so only
  // the signals below change between renders.
  const auto insights = s.ref_with<Shared<discover::Insights>>([] { return Shared(sample_insights()); });
  const auto fields =
      s.ref_with<Shared<std::vector<discover::RoleCandidate>>>([] { return Shared(sample_fields()); });
  const auto tables = s.ref_with<screens::Tables>([] { return screens::Tables(sample_tables()); });
  // Picks start as a Home screen would leave them: the OperationId key, the timegenerated time
  // field, the name label and no lane.
  auto key_field = s.signal(std::string("AppRequests\x01OperationId"));
  auto time_field = s.signal(std::string("timegenerated"));
  auto label_field = s.signal(std::string("name"));
  auto lane_field = s.signal(std::string());
  // Two starting rules, so the rule list is not empty when the Setup panels first render.
  auto rules = s.signal(std::vector<trace::ErrorRule>{
      {.field = "resultcode", .display = "ResultCode", .value = "500"},
      {.field = "severitylevel", .display = "SeverityLevel", .value = "3"}});
  auto follow_text = s.signal(std::string());
  auto suggestions = s.signal(std::vector<std::string>{});
  auto searching = s.signal(false);
  auto& search_timer = s.ref<TimerId>(0);

  // Each pick callback stores the new value in its signal, which re-renders Gallery with it.
  auto on_key = s.callback<std::string>([key_field](std::string v) { key_field.set(std::move(v)); });
  auto on_time = s.callback<std::string>([time_field](std::string v) { time_field.set(std::move(v)); });
  auto on_label = s.callback<std::string>([label_field](std::string v) { label_field.set(std::move(v)); });
  auto on_lane = s.callback<std::string>([lane_field](std::string v) { lane_field.set(std::move(v)); });
  auto on_rules = s.callback<std::vector<trace::ErrorRule>>([rules](auto v) { rules.set(std::move(v)); });
  // Following and clearing do nothing here; the tests only type.
  auto on_follow = s.callback<std::string>([](std::string) {});
  auto on_clear = s.callback<>([] {});
  // Runs on every input event in the value box and mirrors the Home screen's typing flow.
  auto on_typed = s.callback<std::string>([&s, &search_timer, follow_text, suggestions, searching](std::string v) {
    // The raw, untrimmed text goes to the hidden echo span. The tests wait on it to know a
    // keystroke made the full round trip.
    follow_text.set(v);
    const std::string q(support::utf8::trim(v));
    // Cancels the previous keystroke's search first, so an answer for older text can never arrive
    // after newer text. The two-keystroke step of the caret test relies on this.
    s.cancel(search_timer);
    // Old suggestions are dropped at once. The box shows "searching" only when the trimmed query
    // reaches kSuggestMinBytes.
    searching.set(q.size() >= trace::kSuggestMinBytes);
    suggestions.set({});
    // Short queries end here with no timer, so searching stays false and the list stays empty.
    if (q.size() < trace::kSuggestMinBytes) return;
    // q is captured by value. After 350 ms every known value containing it is listed, e.g.
    // "ORD-10" gives ORD-1001, ORD-1002 and ORD-1017. The search is case-sensitive because it uses
    // find.
    search_timer = s.after(350ms, [q, suggestions, searching] {
      std::vector<std::string> found;
      for (const auto& known : kKnownValues)
        if (known.find(q) != std::string::npos) found.push_back(known);
      suggestions.set(std::move(found));
      searching.set(false);
    });
  });

  // The key is looked up again on each render from key_field. If the id matches no candidate, key
  // stays empty and FollowValue gets an empty label.
  std::optional<discover::KeyCandidate> key;
  if (const discover::KeyCandidate* k = insights->key(key_field.get())) key = *k;

  Element content;
  // Setup shows the key/time/label panel and the error rules together in one fragment. Follow
  // shows only the value box.
  if (props.show == Show::Setup) {
    content = fragment(
        component(screens::TraceSetup,
                  screens::TraceSetupProps{.insights = insights, .key = key, .time_field = time_field.get(),
                                           .label_field = label_field.get(), .lane_field = lane_field.get(),
                                           .on_key = on_key, .on_time = on_time, .on_label = on_label,
                                           .on_lane = on_lane},
                  "TraceSetup"),
        component(screens::ErrorRules,
                  screens::ErrorRulesProps{.fields = fields, .tables = tables, .rules = rules.get(),
                                           .on_change = on_rules},
                  "ErrorRules"));
  } else {
    // Busy is fixed at false and the recent list is fixed. The caret test expects the box to start
    // out holding the first recent value.
    content = component(
        screens::FollowValue,
        screens::FollowValueProps{.key_label = key ? key->label : std::string(),
                                  .busy = false,
                                  .recent = {{.value = "3f2b8c1e-4d5a-4b6c-9e7f-0a1b2c3d4e5f", .key = "OperationId"},
                                             {.value = "ORD-1001", .key = "orderId"},
                                             {.value = "pay_7Hq2xLm9", .key = "paymentRef"}},
                                  .suggestions = suggestions.get(),
                                  .searching = searching.get(),
                                  .on_follow = on_follow,
                                  .on_typed = on_typed,
                                  .on_clear = on_clear},
        "FollowValue");
  }
  // The echo span is hidden and exists only for the tests to read follow_text from the page.
  return div().cls("main-screen").add(std::move(content), span().id("echo").style("display:none").add(follow_text.get()));
}

// Each test gets its own Shell. Every open() call adds one Gallery window to it.
class PanelsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset DISPLAY and an empty one both skip the test.
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    auto s = Shell::create();
    ASSERT_TRUE(s) << s.error();
    shell = std::move(*s);
    shell->set_open_externally(false);
  }
  void TearDown() override { shell.reset(); }

  // Opens a 1100-pixel-wide Gallery window and picks up the window with the highest index. It
  // returns only after the page is ready and the stylesheet element is present.
  Window& open(GalleryProps props, int height = 760) {
    shell->open_window({.title = "panels", .width = 1100, .height = height}, component(Gallery, props, "Gallery"));
    Window& w = shell->window(shell->window_count() - 1);
    EXPECT_TRUE(shell->spin_until([&] { return w.ready(); }, 30s)) << "the page never became ready";
    eventually(w, "return document.querySelectorAll('style#qor-css').length;", "1");
    return w;
  }
  std::string eval(Window& w, const std::string& js) { return ui::shell::testing::eval(w, js); }
  bool eventually(Window& w, const std::string& js, const std::string& want) {
    return ui::shell::testing::eventually(*shell, w, js, want, 20s);
  }
  // The predicate never holds, so spin_until simply runs the loop for 300 ms. The PNG goes to
  // QOR_BINARY_DIR/artifacts, which is created if needed.
  void snapshot(Window& w, const std::string& name) {
    shell->spin_until([] { return false; }, 300ms);  // let the page paint
    const fs::path dir = fs::path(QOR_BINARY_DIR) / "artifacts";
    fs::create_directories(dir);
    auto r = w.snapshot_png(dir / name);
    EXPECT_TRUE(r) << r.error();
  }
  // Gives text in the JSON form that eval and eventually return, e.g. the quoted form of "35
  // options", so results can be compared directly.
  static std::string json(const std::string& text) { return support::Json(text).dump(); }

  std::unique_ptr<Shell> shell;
};

// Types `value` into the element found by `selector` with the caret at `caret`, as a keystroke
// in the middle of the text leaves it.
std::string type_at(const std::string& selector, const std::string& value, int caret) {
  // Selector and value are embedded through Json dump so quotes in them are escaped. The field is
  // focused, given the value and a collapsed selection at caret, then sent a bubbling input event.
  // The braces scope f, so two type_at strings can be joined into one eval.
  return "{ const f = document.querySelector(" + support::Json(selector).dump() + "); f.focus(); f.value = " +
         support::Json(value).dump() + "; f.setSelectionRange(" + std::to_string(caret) + ", " +
         std::to_string(caret) + "); f.dispatchEvent(new Event('input', {bubbles: true})); }";
}

// Returns the value, the selection start and end, and whether the field has focus, e.g.
// ["ORD-10",6,6,true].
std::string caret_of(const std::string& selector) {
  return "const f = document.querySelector(" + support::Json(selector).dump() +
         "); return [f.value, f.selectionStart, f.selectionEnd, document.activeElement === f];";
}

// The value box must keep its text, caret and focus through each re-render caused by its own input
// events.
TEST_F(PanelsWindowTest, TypingInTheValueBoxKeepsTheCaretWhileSuggestionsArrive) {
  Window& w = open({.show = Show::Follow});
  const std::string box = ".follow-row input";
  // Waits for the first render, where the box holds the first recent value.
  eventually(w, "return document.querySelector('.follow-row input').value;",
             json("3f2b8c1e-4d5a-4b6c-9e7f-0a1b2c3d4e5f"));
  // A letter typed in the middle of the text: the round trip re-renders the box.
  eval(w, type_at(box, "ORD-1X001", 6));
  eventually(w, "return document.getElementById('echo').textContent;", json("ORD-1X001"));
  // The caret sits at 6, where type_at put it, and the box still has focus after the re-render.
  EXPECT_EQ(eval(w, caret_of(box)), R"(["ORD-1X001",6,6,true])");
  // The stand-in search answers 350 ms after the keystroke and the list is built under the box
  // while the caret stays where the user left it.
  eval(w, type_at(box, "ORD-10", 6));
  // Three of the four known values contain "ORD-10".
  eventually(w, "return Array.from(document.querySelectorAll('.suggest-row')).map(b => b.textContent).join();",
             json("ORD-1001,ORD-1002,ORD-1017"));
  EXPECT_EQ(eval(w, caret_of(box)), R"(["ORD-10",6,6,true])");
  // A letter deleted at the front: "searching…", then no answer, and the list goes again.
  eval(w, type_at(box, "OD-10", 1));
  eventually(w, "return document.getElementById('echo').textContent;", json("OD-10"));
  // The empty answer removes the list element itself, not just its rows.
  eventually(w, "return document.querySelectorAll('.suggest-list').length;", "0");
  EXPECT_EQ(eval(w, caret_of(box)), R"(["OD-10",1,1,true])");
  // Two quick keystrokes, the second before the answer to the first is back: the older answer
  // must not put the older text back.
  eval(w, type_at(box, "OD-107", 6) + type_at(box, "OD-1077", 7));
  // Only the search for "OD-1077" survives, because on_typed cancelled the one for "OD-107".
  eventually(w, "return document.getElementById('echo').textContent;", json("OD-1077"));
  EXPECT_EQ(eval(w, caret_of(box)), R"(["OD-1077",7,7,true])");
}

// The rule form's field filter must keep its caret while the 35-field list re-renders.
TEST_F(PanelsWindowTest, TypingInAFilterBoxKeepsTheCaretWhileTheListNarrows) {
  Window& w = open({.show = Show::Setup});
  const std::string filter = ".rule-form .field-filter";
  // 35 is the five named fields plus the thirty generated ones.
  eventually(w, "return document.querySelector('.rule-form .az-field .meta').textContent;", json("35 options"));
  eval(w, type_at(filter, "attr1", 5));
  // "attr1" leaves attr10 to attr19.
  eventually(w, "return document.querySelector('.rule-form .az-field .meta').textContent;", json("10 of 35"));
  EXPECT_EQ(eval(w, caret_of(filter)), R"(["attr1",5,5,true])");
  // A letter put in front of the rest: the list changes, the caret stays after that letter.
  eval(w, type_at(filter, "Sattr1", 1));
  eventually(w, "return document.querySelector('.rule-form .az-field .meta').textContent;", json("0 of 35"));
  EXPECT_EQ(eval(w, caret_of(filter)), R"(["Sattr1",1,1,true])");
  // The message quotes the filter lowercased, so filtering does not depend on case.
  EXPECT_EQ(eval(w, "return document.querySelector('.rule-form .field-empty').textContent;"),
            json("no column matches “sattr1”"));
  // Escape empties the filter.
  eval(w, "document.querySelector('.rule-form .field-filter').dispatchEvent("
          "new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));");
  eventually(w, "return document.querySelector('.rule-form .az-field .meta').textContent;", json("35 options"));
  EXPECT_EQ(eval(w, "return document.querySelector('.rule-form .field-filter').value;"), json(""));
}

// Six windows are opened in one shell, one per shot. Setup shots are 960 pixels tall and Follow
// shots 300.
TEST_F(PanelsWindowTest, Screenshots) {
  struct Shot {
    Show show;
    bool light;
    const char* file;
    int height;
    bool suggest;  // the value box with its suggestion list open
  };
  const Shot kShots[] = {
      {Show::Setup, false, "panels-setup-dark.png", 960, false},
      {Show::Setup, true, "panels-setup-light.png", 960, false},
      {Show::Follow, false, "panels-follow-dark.png", 300, false},
      {Show::Follow, true, "panels-follow-light.png", 300, false},
      {Show::Follow, false, "panels-suggest-dark.png", 300, true},
      {Show::Follow, true, "panels-suggest-light.png", 300, true},
  };
  for (const auto& shot : kShots) {
    SCOPED_TRACE(shot.file);
    Window& w = open({.show = shot.show, .light = shot.light}, shot.height);
    // The theme script marks the light theme with the body class "light" and the dark one with no
    // class.
    eventually(w, "return document.body.className;", json(shot.light ? "light" : ""));
    if (shot.show == Show::Setup) {
      // A picked column shows its sampled values; a filtered key list.
      eval(w, "Array.from(document.querySelectorAll('.rule-form .field-option'))"
              ".find(b => b.title === 'ResultCode').click();");
      eventually(w, "return document.querySelectorAll('.value-chip').length;", "4");
      // "order" leaves two of the three key candidates.
      eval(w, type_at(".key-panel .field-filter", "order", 5));
      eventually(w, "return document.querySelector('.key-panel .az-field .meta').textContent;", json("2 of 3"));
    } else if (shot.suggest) {
      // Three suggestion rows follow from "ORD-10", as in the caret test.
      eval(w, type_at(".follow-row input", "ORD-10", 6));
      eventually(w, "return document.querySelectorAll('.suggest-row').length;", "3");
    }
    snapshot(w, shot.file);
  }
}

}  // namespace
}  // namespace qor::app
