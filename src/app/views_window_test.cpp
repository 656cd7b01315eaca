// The result views in a real window (GTK shell and WebKit under a display) with the
// application stylesheet: card positions as the page lays them out, sticky lane heads, and a
// screenshot of each view in both themes (build/default/artifacts/views-*.png).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <iostream>
#include <map>
#include <limits>
#include <string>
#include <vector>

#include "screens/app_root.hpp"
#include "screens/home/doc_panel.hpp"
#include "screens/home/exceptions_view.hpp"
#include "screens/home/table_list.hpp"
#include "screens/home/trace_view.hpp"
#include "support/json.hpp"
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

constexpr std::int64_t kT0 = 1'765'800'000'000;

// 25 lanes: most reached with cards at varied times (some close enough to be spread, some
// untimed), one awaiting, one failed, one off the key's path.
trace::Trace sample_trace() {
  std::vector<trace::Lane> lanes;
  for (int l = 0; l < 25; ++l) {
    const std::string table = "AppTable" + std::to_string(l);
    std::vector<support::Json> rows;
    const int cards = l == 7 || l == 11 || l == 19 ? 0 : 3 + l % 5;
    for (int c = 0; c < cards; ++c) {
      support::Json row = {{"OperationName", "op " + std::to_string(l) + "." + std::to_string(c)},
                           {"ResultCode", (l + c) % 6 == 0 ? "500" : "200"},
                           {"Properties", {{"orderId", "ord-42"}}}};
      if (!(l == 4 && c == 1)) row["TimeMs"] = kT0 + l * 1'300 + c * (l % 3 == 0 ? 40 : 2'900);
      rows.push_back(std::move(row));
    }
    const std::vector<std::string> details = {"resultcode"};
    trace::Lane lane = trace::build_lane(trace::CardSource{table, "Properties.orderId"}, std::move(rows),
                                         trace::CardRoles{"timems", "operationname", details});
    if (l == 11) {
      lane.status = trace::LaneStatus::Failed;
      lane.error = "the query timed out — narrow the time range and try again";
    }
    if (l == 19) lane.status = trace::LaneStatus::OffPath;
    lanes.push_back(std::move(lane));
  }
  return trace::assemble_trace(std::move(lanes), "ord-42", "orderId", false);
}

std::vector<exceptions::Group> sample_groups() {
  exceptions::Group a;
  a.exception_type = "System.TimeoutException";
  a.message = "The operation has timed out after 30000 ms while calling the payments gateway";
  a.count = 48;
  a.events = 12;
  a.first = kT0;
  a.last = kT0 + 3'600'000;
  a.roles = {"orders-api", "billing-worker"};
  a.operations = {"POST /orders"};
  a.correlations = {"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"};
  a.cadence = exceptions::Cadence{.gap = 300, .spread = 0.02, .regular = true};
  a.hints = {{"Fires every ~5m: a timer or a retry loop, not user traffic.", exceptions::HintKind::Cadence},
             {"Also seen in billing-worker.", exceptions::HintKind::Shared}};
  exceptions::Group b;
  b.exception_type = "KeyNotFoundException";
  b.message = "The given key 'tenant' was not present in the dictionary.";
  b.count = 9;
  b.events = 9;
  b.hints = {{"A configuration value is missing.", exceptions::HintKind::Cause}};
  return {a, b};
}

std::vector<schema::TableSchema> sample_tables() {
  auto f = [](std::string name, std::string kind, std::uint32_t seen, std::uint32_t distinct) {
    return schema::FieldInfo{.name = std::move(name), .kind = std::move(kind), .types = {"string"},
                             .seen_in = seen, .distinct = distinct, .values = {}};
  };
  return {{.table = "AppRequests",
           .fields = {f("TimeGenerated", "datetime", 20, 20), f("OperationId", "string", 20, 18),
                      f("Properties.orderId", "", 17, 15)},
           .sampled_rows = 20,
           .rows_in_range = 48211},
          {.table = "AppTraces", .fields = {f("Message", "string", 20, 20)}, .sampled_rows = 20, .rows_in_range = 0}};
}

enum Which { kTrace, kIssues, kTables, kDoc };

struct GalleryProps {
  Signal<int> which;
  Signal<bool> light;
  Shared<trace::Trace> trace;
  bool operator==(const GalleryProps&) const = default;
};

// Stands in for the Home screen: the stylesheet and theme scripts of the root, the window's
// layout classes, and one view at a time.
Element Gallery(Scope& s, const GalleryProps& p) {
  s.on_mount([&s] { s.page_script("stylesheet", screens::stylesheet_script(assets::style_css())); });
  s.effect([&s, light = p.light] { s.page_script("theme", screens::theme_script(light.get())); });
  auto noop = s.callback<std::string>([](std::string) {});
  auto refresh = s.callback<>([] {});
  auto close = s.callback<>([] {});
  const trace::Trace& t = *p.trace;
  const trace::Block& first = t.lanes.front().blocks.front();

  auto trace_view = [&](std::optional<std::string> selected) {
    return component(screens::TraceView,
                     screens::TraceViewProps{.trace = p.trace,
                                             .rules = {{.field = "resultcode", .display = "", .value = "500"}},
                                             .lane_id = "",
                                             .lane_options = {{"resultcode", "ResultCode"}},
                                             .on_lane = noop,
                                             .selected = std::move(selected),
                                             .on_select = noop,
                                             .on_pick_value = noop,
                                             .find = {},
                                             .zone = {}},
                     "TraceView");
  };
  Element main;
  Element side;
  switch (p.which.get()) {
    case kTrace: main = trace_view(std::nullopt); break;
    case kIssues:
      main = component(screens::ExceptionsView,
                       screens::ExceptionsViewProps{
                           .window = loganalytics::TimeRange::Last2Hours,
                           .on_window = noop,
                           .on_refresh = refresh,
                           .groups = Shared<std::vector<exceptions::Group>>(sample_groups()),
                           .loading = false,
                           .error = std::nullopt,
                           .has_table = true,
                           .vault_refs = {{.app = "orders-api", .setting = "PaymentsApiKey",
                                           .status = "AccessToKeyVaultDenied",
                                           .details = "The app has no access policy on the vault."}},
                           .checking = true,
                           .expanded = screens::group_key(sample_groups()[0]),
                           .on_toggle = noop,
                           .on_trace = noop},
                       "ExceptionsView");
      break;
    case kTables:
      main = component(screens::TableList,
                       screens::TableListProps{.tables = screens::Tables(sample_tables()), .key = std::nullopt},
                       "TableList");
      break;
    default:
      main = trace_view(first.id);
      side = component(screens::DocPanel, screens::DocPanelProps{.source = first.table, .block = first, .on_close = close, .on_follow_value = {}, .on_find = {}, .zone = {}},
                       "DocPanel");
  }
  return div().cls("app-shell").add(
      div().cls("screen-split").add(div().cls("main-screen").add(std::move(main)), std::move(side)));
}

class ViewsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
    auto s = Shell::create();
    ASSERT_TRUE(s) << s.error();
    shell = std::move(*s);
    shell->set_open_externally(false);
    shell->open_window(WindowConfig{.title = "views", .width = 1100, .height = 760},
                       component(Gallery, GalleryProps{which, light, trace}, "Gallery"));
    ASSERT_TRUE(shell->spin_until([&] { return shell->window(0).ready(); }, 30s)) << "the page never became ready";
  }
  void TearDown() override { shell.reset(); }

  Window& w() { return shell->window(0); }
  std::string eval(const std::string& js) { return ui::shell::testing::eval(w(), js); }
  support::Json eval_json(const std::string& js) {
    auto j = support::parse(eval(js));
    EXPECT_TRUE(j) << js;
    return j ? *j : support::Json();
  }
  bool eventually(const std::string& js, const std::string& want) {
    return ui::shell::testing::eventually(*shell, w(), js, want);
  }
  void pause(std::chrono::milliseconds d) {
    shell->spin_until([] { return false; }, d);
  }
  static fs::path artifact(const std::string& name) { return ui::shell::testing::artifact(name); }
  // Shows one view and saves it in both themes.
  void snapshots(Which view, const std::string& name, const std::string& ready_js) {
    which.set(view);
    eventually(ready_js, "true");
    for (const bool l : {false, true}) {
      light.set(l);
      eventually("return document.body.className;", l ? "\"light\"" : "\"\"");
      pause(1000ms);  // let the colour transitions end and the page paint
      auto r = w().snapshot_png(artifact("views-" + name + (l ? "-light.png" : "-dark.png")));
      EXPECT_TRUE(r) << r.error();
    }
    light.set(false);
  }

  Shared<trace::Trace> trace{sample_trace()};
  Signal<int> which{int{kTrace}};
  Signal<bool> light{false};
  std::unique_ptr<Shell> shell;
};

// Card and tick offsets from their lane body / the axis, per lane, as the page lays them out.
constexpr const char* kPositions = R"(
  const lanes = [...document.querySelectorAll('.trace-track > .lane')].map(l => {
    const body = l.querySelector('.lane-body').getBoundingClientRect();
    return [...l.querySelectorAll('.block')].map(b => b.getBoundingClientRect().left - body.left);
  });
  const axis = document.querySelector('.trace-axis').getBoundingClientRect();
  const ticks = [...document.querySelectorAll('.tick')].map(t => t.getBoundingClientRect().left - axis.left);
  const widths = [...document.querySelectorAll('.block')].map(b => b.getBoundingClientRect().width);
  return {lanes, ticks, widths, track: document.querySelector('.trace-track').getBoundingClientRect().width};)";

TEST_F(ViewsWindowTest, CardsSitWherePlaceSaysAndLaneHeadsStayInView) {
  eventually("return document.querySelectorAll('style#qor-css').length;", "1");
  eventually("return document.querySelectorAll('.trace-track > .lane').length;", "24");
  pause(200ms);

  const screens::Placement placement = screens::place(*trace);
  const auto ticks = screens::axis_ticks(trace->span, support::TimeZone::utc());
  const support::Json page = eval_json(kPositions);
  ASSERT_EQ(page["lanes"].size(), placement.lanes.size());
  constexpr double kTolerance = 0.05;  // layout units are 1/64 px
  for (std::size_t l = 0; l < placement.lanes.size(); ++l) {
    const auto& cards = placement.lanes[l].cards;
    ASSERT_EQ(page["lanes"][l].size(), cards.size()) << "lane " << l;
    for (std::size_t c = 0; c < cards.size(); ++c) {
      EXPECT_NEAR(page["lanes"][l][c].get<double>(), cards[c].x, kTolerance) << "lane " << l << " card " << c;
    }
  }
  ASSERT_EQ(page["ticks"].size(), ticks.size());
  for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(page["ticks"][i].get<double>(), ticks[i].x, kTolerance);
  for (const auto& w : page["widths"]) EXPECT_NEAR(w.get<double>(), screens::kCardWidth, kTolerance);
  EXPECT_NEAR(page["track"].get<double>(), placement.width, kTolerance);
  EXPECT_GT(placement.width, 1100) << "the sample should make the track scroll";

  // Scroll the track sideways: the lane heads stay at the left edge, the cards move.
  constexpr const char* kHeads = R"(
    const s = document.querySelector('.trace-scroll');
    const edge = s.getBoundingClientRect().left + s.clientLeft;
    const heads = [...document.querySelectorAll('.lane-head')].map(h => h.getBoundingClientRect().left - edge);
    const first = document.querySelector('.block').getBoundingClientRect().left - edge;
    return {heads, first, scrolled: s.scrollLeft};)";
  const support::Json before = eval_json(kHeads);
  eval("document.querySelector('.trace-scroll').scrollLeft = 600;");
  eventually("return document.querySelector('.trace-scroll').scrollLeft;", "600");
  pause(100ms);
  const support::Json after = eval_json(kHeads);
  ASSERT_EQ(after["heads"].size(), 24u);
  for (std::size_t i = 0; i < after["heads"].size(); ++i) {
    EXPECT_NEAR(before["heads"][i].get<double>(), 0, kTolerance) << i;
    EXPECT_NEAR(after["heads"][i].get<double>(), 0, kTolerance) << i;
  }
  EXPECT_NEAR(after["first"].get<double>(), before["first"].get<double>() - 600, kTolerance);
  auto shot = w().snapshot_png(artifact("views-trace-scrolled.png"));
  EXPECT_TRUE(shot) << shot.error();
}

// The sample's lanes and a retry loop of 10,000 cards a quarter second apart, pushed apart into
// a track some two million pixels wide.
trace::Trace trace_with_a_long_lane() {
  trace::Trace t = sample_trace();
  std::vector<support::Json> rows;
  for (int c = 0; c < 10'000; ++c) {
    rows.push_back({{"OperationName", "retry " + std::to_string(c)}, {"ResultCode", "503"},
                    {"Properties", {{"orderId", "ord-42"}}}, {"TimeMs", kT0 + c * 250}});
  }
  const std::vector<std::string> details = {"resultcode"};
  t.lanes.push_back(trace::build_lane(trace::CardSource{"RetryEvents_CL", "Properties.orderId"}, std::move(rows),
                                      trace::CardRoles{"timems", "operationname", details},
                                      std::numeric_limits<std::size_t>::max()));
  return trace::assemble_trace(std::move(t.lanes), "ord-42", "orderId", false);
}

class LongLaneWindowTest : public ViewsWindowTest {
 protected:
  LongLaneWindowTest() { trace = Shared<trace::Trace>(trace_with_a_long_lane()); }
};

// Only the cards near the visible part of the track are in the page; scrolling from one end to
// the other, every card that is in view is there, at the place `place` gives it.
TEST_F(LongLaneWindowTest, ALaneOfTenThousandCardsScrollsEndToEndWithEveryCardInViewAtItsPlace) {
  eventually("return document.querySelectorAll('style#qor-css').length;", "1");
  eventually("return [...document.querySelectorAll('.lane-name')].some(n => n.textContent === 'RetryEvents_CL');",
             "true");
  const screens::Placement placement = screens::place(*trace);
  const auto lane = std::find_if(placement.lanes.begin(), placement.lanes.end(),
                                 [](const auto& l) { return l.lane->name == "RetryEvents_CL"; });
  ASSERT_NE(lane, placement.lanes.end());
  ASSERT_EQ(lane->cards.size(), 10'000u);
  std::map<std::string, double> x_of;
  for (const auto& c : lane->cards) x_of[c.block->label] = c.x;
  EXPECT_LT(std::stoi(eval("return String(document.querySelectorAll('.block').length);").substr(1)), 400)
      << "the page holds the cards near the view, not all 10,000";

  // The lane's cards in view: their labels and their offsets in the lane body.
  constexpr const char* kInView = R"(
    const s = document.querySelector('.trace-scroll');
    const lane = [...document.querySelectorAll('.trace-track > .lane')]
      .find(l => l.querySelector('.lane-name').textContent === 'RetryEvents_CL');
    const body = lane.querySelector('.lane-body').getBoundingClientRect();
    const view = s.getBoundingClientRect();
    const heads = lane.querySelector('.lane-head').getBoundingClientRect().right;
    const shown = [...lane.querySelectorAll('.block')].map(b => ({label: b.title, x: b.getBoundingClientRect().left - body.left,
      seen: b.getBoundingClientRect().right > heads && b.getBoundingClientRect().left < view.right}))
      .filter(c => c.seen);
    return {shown, left: s.scrollLeft, width: s.clientWidth - (heads - view.left), body_left: body.left - view.left};)";
  // The page's animation-frame times while it scrolls (reported, not held to a bound here: the
  // test's own pauses and evaluations sit in the same loop).
  eval(R"(window.__frames = []; let last = performance.now();
    const tick = (t) => { window.__frames.push(t - last); last = t; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);)");
  const double width = placement.width;
  const double step = 9'000;  // ten screens a stop: end to end in some two hundred stops
  std::size_t stops = 0;
  std::size_t seen = 0;
  for (double left = 0;; left += step) {
    eval("document.querySelector('.trace-scroll').scrollLeft = " + std::to_string(static_cast<long long>(left)) + ";");
    // The scroll report, the render and the patch take a frame or two: at normal speed no card
    // in view is missing for longer than that.
    support::Json page;
    double from = 0;
    std::size_t expected = 0;
    for (int tries = 0; tries < 20; ++tries) {
      pause(50ms);
      page = eval_json(kInView);
      from = page["left"].get<double>();
      const double to = from + page["width"].get<double>();
      expected = 0;
      for (const auto& c : lane->cards) expected += c.x + screens::kCardWidth > from && c.x < to;
      if (page["shown"].size() == expected) break;
    }
    ++stops;
    ASSERT_EQ(page["shown"].size(), expected) << "at scrollLeft " << from;
    seen += expected;
    for (const auto& c : page["shown"]) {
      const std::string label = c["label"].get<std::string>();
      ASSERT_TRUE(x_of.contains(label)) << label;
      EXPECT_NEAR(c["x"].get<double>(), x_of[label], 0.05) << label << " at scrollLeft " << from;
    }
    if (left >= width) break;
  }
  EXPECT_GT(stops, 100u);
  EXPECT_GT(seen, 3 * stops) << "every stop shows several of the lane's cards";
  const std::string p95 = eval(R"(const f = window.__frames.slice(1).sort((a, b) => a - b);
    return f.length ? String(Math.round(f[Math.floor(f.length * 0.95)] * 10) / 10) : '';)");
  RecordProperty("frame_p95_ms", p95);
  std::cout << "frames while scrolling, 95th percentile: " << p95 << " ms\n";

  // Scrolling at a steady pace, as a trackpad does (40 px a frame for 300 frames), with nothing
  // of the test's own in between: the page's frame times.
  eval(R"(const s = document.querySelector('.trace-scroll'); s.scrollLeft = 0;
    window.__smooth = []; window.__smooth_done = false; let last = null, n = 0;
    const step = (t) => {
      if (last !== null) window.__smooth.push(t - last);
      last = t; s.scrollLeft += 40;
      if (++n < 300) requestAnimationFrame(step); else window.__smooth_done = true;
    };
    requestAnimationFrame(step);)");
  ASSERT_TRUE(eventually("return window.__smooth_done;", "true"));
  const std::string smooth = eval(R"(const f = window.__smooth.slice(5).sort((a, b) => a - b);
    return String(Math.round(f[Math.floor(f.length * 0.95)] * 10) / 10);)");
  RecordProperty("frame_p95_steady_ms", smooth);
  std::cout << "frames while scrolling steadily, 95th percentile: " << smooth << " ms\n";
}

// The density strip in the page: it stays where it is however far the track scrolls, its keys
// scroll the track with the focus left on it, and a drag (pressed on one bar, moved over
// another) scrolls the track as it goes.
TEST_F(LongLaneWindowTest, TheDensityStripScrollsTheTrackByItsKeysAndByADrag) {
  eventually("return document.querySelectorAll('style#qor-css').length;", "1");
  eventually("return document.querySelectorAll('.density-bar').length > 10;", "true");
  constexpr const char* kLeft = "return document.querySelector('.trace-scroll').scrollLeft";
  constexpr const char* kStrip = "return Math.round(document.querySelector('.density-strip').getBoundingClientRect().left);";
  const std::string strip_at = eval(kStrip);
  auto key = [&](const std::string& k) {
    eval("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: '" + k + "', bubbles: true}));");
  };
  eval("document.querySelector('.density-strip').focus();");
  ASSERT_EQ(eval("return document.activeElement.classList.contains('density-strip');"), "true");
  key("End");
  EXPECT_TRUE(eventually(std::string(kLeft) + " > 1000000;", "true"));
  EXPECT_EQ(eval("return document.activeElement.classList.contains('density-strip');"), "true");
  EXPECT_EQ(eval(kStrip), strip_at);
  key("Home");
  EXPECT_TRUE(eventually(std::string(kLeft) + " < 1000;", "true"));

  auto pointer = [&](const std::string& type, const std::string& bar) {
    eval("const bars = document.querySelectorAll('.density-bar'); bars[" + bar + "].dispatchEvent(new PointerEvent('" +
         type + "', {bubbles: " + (type == "pointerenter" ? "false" : "true") + "}));");
  };
  pointer("pointerdown", "Math.floor(bars.length / 2)");
  EXPECT_TRUE(eventually(std::string(kLeft) + " > 100000;", "true"));
  // Moved over the last bar while pressed: the track follows.
  EXPECT_TRUE(eventually("return document.querySelectorAll('.density-bar').length > 0;", "true"));
  pause(100ms);  // the drag's hover listeners are in the page
  pointer("pointerenter", "bars.length - 1");
  EXPECT_TRUE(eventually(std::string(kLeft) + " > 1000000;", "true"));
  pointer("pointerup", "bars.length - 1");
  EXPECT_EQ(eval(kStrip), strip_at);
  // Once the page has reported where it is scrolled to, the cards around are drawn too.
  EXPECT_TRUE(eventually(R"(
    const s = document.querySelector('.trace-scroll').getBoundingClientRect();
    const lane = [...document.querySelectorAll('.trace-track > .lane')]
      .find(l => l.querySelector('.lane-name').textContent === 'RetryEvents_CL');
    return [...lane.querySelectorAll('.block')].filter(b => {
      const r = b.getBoundingClientRect();
      return r.right > s.left + 190 && r.left < s.right;
    }).length >= 4;)", "true"));
  auto shot = w().snapshot_png(artifact("views-trace-strip-dragged.png"));
  EXPECT_TRUE(shot) << shot.error();
}

TEST_F(ViewsWindowTest, ScreenshotsOfEachViewInBothThemes) {
  eventually("return document.querySelectorAll('style#qor-css').length;", "1");
  snapshots(kTrace, "trace", "return document.querySelectorAll('.block').length > 0;");
  snapshots(kIssues, "issues", "return document.querySelectorAll('.exc-row').length == 2;");
  which.set(kTables);
  eventually("return document.querySelectorAll('.container-row').length;", "2");
  eval("document.querySelectorAll('.container-head')[0].click();");
  snapshots(kTables, "tables", "return document.querySelectorAll('table.schema-table').length == 1;");
  snapshots(kDoc, "doc", "return document.querySelectorAll('.doc-panel').length == 1;");
  // The document panel narrows the main column instead of covering it.
  const support::Json r = eval_json(R"(
    const m = document.querySelector('.main-screen').getBoundingClientRect();
    const d = document.querySelector('.doc-panel').getBoundingClientRect();
    return {main_right: m.right, doc_left: d.left, doc_width: d.width};)");
  EXPECT_NEAR(r["doc_width"].get<double>(), 420, 0.05);
  EXPECT_LE(r["main_right"].get<double>(), r["doc_left"].get<double>() + 0.05);
}


// The rows of a fragment's "matches N different values" list are buttons: they must not keep
// the native button look, which stays light grey in the dark theme.
TEST_F(ViewsWindowTest, MatchRowsTakeTheThemesColoursNotTheNativeButtonLook) {
  eventually("return document.querySelectorAll('style#qor-css').length;", "1");
  eventually("return document.querySelectorAll('.block').length > 0;", "true");
  // The list as the trace view writes it, put in by hand: the gallery's trace has one value.
  eval(R"(const list = document.createElement('div');
    list.className = 'match-list';
    list.id = 'test-matches';
    for (const [v, n] of [['ord-42', 12], ['ord-420', 3]]) {
      const b = document.createElement('button');
      b.className = 'match-row';
      const value = document.createElement('span');
      value.className = 'match-value';
      value.textContent = v;
      const count = document.createElement('span');
      count.className = 'match-count';
      count.textContent = n + ' rows';
      b.append(value, count);
      list.append(b);
    }
    document.querySelector('.main-screen').prepend(list);)");
  constexpr const char* kLook = R"(
    const row = getComputedStyle(document.querySelector('.match-row'));
    const list = document.querySelector('.match-list').getBoundingClientRect();
    const first = document.querySelector('.match-row').getBoundingClientRect();
    return {background: row.backgroundColor, top: row.borderTopWidth,
            full: Math.abs(first.width - (list.width - 2)) < 0.5};)";
  // The theme's text colour, once the colour transition has run.
  constexpr const char* kText = R"(
    return getComputedStyle(document.querySelector('.match-row')).color ===
           getComputedStyle(document.body).color;)";
  for (const bool l : {false, true}) {
    light.set(l);
    eventually("return document.body.className;", l ? "\"light\"" : "\"\"");
    EXPECT_TRUE(eventually(kText, "true")) << (l ? "light" : "dark");
    pause(300ms);  // let the page paint
    const support::Json look = eval_json(kLook);
    EXPECT_EQ(look["background"], "rgba(0, 0, 0, 0)") << (l ? "light" : "dark");
    EXPECT_EQ(look["top"], "0px") << (l ? "light" : "dark");
    EXPECT_EQ(look["full"], true) << (l ? "light" : "dark");
    auto r = w().snapshot_png(artifact(std::string("views-match-rows-") + (l ? "light" : "dark") + ".png"));
    EXPECT_TRUE(r) << r.error();
  }
  light.set(false);
  eval("document.getElementById('test-matches').remove();");
}

}  // namespace
}  // namespace qor::app
