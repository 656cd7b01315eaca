// The trace view over a 25-lane × 200-card trace (5,000 cards, three facts each).
//   views_place              placement alone
//   views_first_render       mount, first render and the first patch (target: under 50 ms, patch
//                            under 3 MB; the patch size is the counter "patch_bytes")
//   views_select             the selection moves between cards of two lanes (target: patch under
//                            1 KB; only the two lanes concerned render again)
//   views_equal_props        the parent renders again and hands the view equal props (target:
//                            under 0.5 ms)
//   views_find_keystroke     one keystroke in the open find box: the text changes, the cards it
//                            does (not) match are dimmed (target: under 5 ms CPU, a patch of class
//                            changes only: "non_class_ops" stays 0)
//   views_find_step          Enter in the find box: the next match is selected and scrolled to
//                            (target: under 2 ms, a patch under 1 KB)
//   views_first_render_cards/N   the first render of 25 lanes of N cards: 200 (5,000 cards) against
//                            2,000 (50,000 cards), every card drawn
//   views_scroll_step        one screen (900 px) of sideways scrolling on the 50,000-card trace,
//                            through the test harness's document (its patch applying included;
//                            the largest patch is the counter "patch_bytes")
//   views_first_render_folded/N  the same with each lane a retry loop (bursts of 10 repeats a
//                            tenth of a second apart) folded as the Trace tab draws it
//   views_memory/N/F         what showing 25 lanes of N cards costs, the find box closed (F = 0)
//                            or open (1): "trace_bytes" the trace's heap, "view_bytes" the view's
//                            (its placement, its indexes, the find's index while open, and the
//                            document it drew, in the test harness), "page_nodes" the nodes of
//                            that document; compare N = 2,000 with N = 200 (target: at most 2×
//                            for what the view adds with the find closed)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <malloc.h>
#include <string>

#include "screens/home/trace_view.hpp"
#include "null_platform.hpp"
#include "ui/testing/harness.hpp"
#include "ui/ui.hpp"

namespace {

using namespace qor;
using namespace qor::ui;

using qor::bench::NullPlatform;

constexpr int kLanes = 25;
constexpr int kCards = 200;
constexpr std::int64_t kT0 = 1'765'800'000'000;

// `repeats`: every card's operation repeats in bursts of ten, a tenth of a second apart.
Shared<trace::Trace> big_trace(int cards = kCards, bool repeats = false) {
  std::vector<trace::Lane> lanes;
  for (int l = 0; l < kLanes; ++l) {
    const std::string table = "AppRequests" + std::to_string(l);
    std::vector<support::Json> rows;
    for (int c = 0; c < cards; ++c) {
      const std::int64_t t = repeats ? kT0 + l * 40'000 + c / 10 * 5'000 + c % 10 * 100
                                     : kT0 + l * 40'000 + c * 1'700 + (c * 7919 % 997);
      rows.push_back(support::Json{
          {"TimeGenerated", trace::format_time(t)},
          {"OperationName", "GET /api/orders/" + std::to_string(repeats ? c / 10 : c)},
          {"ResultCode", (repeats ? c / 10 : c) % 17 == 0 ? "500" : "200"},
          {"DurationMs", 12.5 + (repeats ? c / 10 : c)},
          {"AppRoleName", "orders-api"},
          {"Properties", {{"orderId", "ord-000042"}, {"customer", "c-" + std::to_string(c % 13)}}},
          {"TimeMs", t},
      });
    }
    const std::vector<std::string> details = {"resultcode", "durationms", "approlename"};
    // A lane keeps its first 200 rows; a bigger one (as Load all makes) is built 200 at a time.
    trace::Lane lane;
    for (std::size_t from = 0; from < rows.size(); from += trace::kMaxCardsPerLane) {
      const auto to = std::min(rows.size(), from + trace::kMaxCardsPerLane);
      std::vector<support::Json> part(rows.begin() + static_cast<long>(from), rows.begin() + static_cast<long>(to));
      trace::Lane built = trace::build_lane(trace::CardSource{table, "Properties.orderId"}, std::move(part),
                                            trace::CardRoles{"timems", "operationname", details});
      if (from == 0) {
        lane = std::move(built);
        continue;
      }
      for (auto& b : built.blocks) lane.blocks.push_back(std::move(b));
    }
    for (std::size_t i = 0; i < lane.blocks.size(); ++i) lane.blocks[i].id = table + "#" + std::to_string(i);
    lanes.push_back(std::move(lane));
  }
  return Shared<trace::Trace>(trace::assemble_trace(std::move(lanes), "ord-000042", "orderId", false));
}

struct HostProps {
  Signal<screens::TraceViewProps> props;
  Signal<int> tick;  // makes the host render again without changing the view's props
  bool operator==(const HostProps&) const = default;
};
Element Host(Scope&, const HostProps& p) {
  p.tick.get();
  return component(screens::TraceView, p.props.get(), "TraceView");
}

screens::TraceViewProps view_props(const Shared<trace::Trace>& t) {
  screens::TraceViewProps p;
  p.trace = t;
  p.rules = {{.field = "resultcode", .display = "", .value = "500"}};
  p.lane_options = {{"approlename", "AppRoleName"}};
  p.on_lane = [](std::string) {};
  p.on_select = [](std::string) {};
  p.on_pick_value = [](std::string) {};
  return p;
}

void views_place(benchmark::State& state) {
  const auto t = big_trace();
  for (auto _ : state) {
    auto placement = screens::place(*t);
    benchmark::DoNotOptimize(placement.width);
  }
}
BENCHMARK(views_place)->Unit(benchmark::kMicrosecond);

void views_first_render(benchmark::State& state) {
  const auto t = big_trace();
  for (auto _ : state) {
    NullPlatform platform;
    Runtime rt(platform);
    HostProps host{Signal<screens::TraceViewProps>(view_props(t)), Signal<int>(0)};
    auto root = rt.mount(component(Host, host, "Host"), platform);
    benchmark::DoNotOptimize(root.get());
    state.counters["patch_bytes"] = static_cast<double>(platform.last_patch_bytes);
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(views_first_render)->Unit(benchmark::kMillisecond);

void first_render_of(benchmark::State& state, bool repeats) {
  const auto t = big_trace(static_cast<int>(state.range(0)), repeats);
  for (auto _ : state) {
    NullPlatform platform;
    Runtime rt(platform);
    screens::TraceViewProps props = view_props(t);
    if (repeats) {
      const screens::FoldedTrace folded = screens::fold_trace(t, true, {});
      props.trace = folded.trace;
      props.folds = folded.marks;
      props.folding = true;
    }
    HostProps host{Signal<screens::TraceViewProps>(std::move(props)), Signal<int>(0)};
    auto root = rt.mount(component(Host, host, "Host"), platform);
    benchmark::DoNotOptimize(root.get());
    state.counters["patch_bytes"] = static_cast<double>(platform.last_patch_bytes);
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
  }
  state.counters["cards"] = static_cast<double>(t->rows);
}
void views_first_render_cards(benchmark::State& state) { first_render_of(state, false); }
void views_first_render_folded(benchmark::State& state) { first_render_of(state, true); }
BENCHMARK(views_first_render_cards)->Arg(200)->Arg(2'000)->Unit(benchmark::kMillisecond);
BENCHMARK(views_first_render_folded)->Arg(200)->Arg(2'000)->Unit(benchmark::kMillisecond);

void views_scroll_step(benchmark::State& state) {
  const auto t = big_trace(2'000);
  HostProps host{Signal<screens::TraceViewProps>(view_props(t)), Signal<int>(0)};
  ui::testing::Harness h(component(Host, host, "Host"));
  const auto scroller = h.get(".trace-scroll");
  double left = 0;
  double step = 900;
  std::size_t largest = 0;
  for (auto _ : state) {
    if (left + step > 300'000 || left + step < 0) step = -step;  // back the other way at the ends
    left += step;
    h.dispatch(scroller, Event{.type = "scroll", .value = std::to_string(static_cast<long>(left)) + " 900", .key = "", .mods = 0});
    if (!h.patches.empty()) largest = std::max(largest, h.patches.back().size());
  }
  state.counters["patch_bytes"] = static_cast<double>(largest);
}
BENCHMARK(views_scroll_step)->Unit(benchmark::kMicrosecond);

std::size_t count_nodes(const std::vector<DomNode>& nodes) {
  std::size_t n = nodes.size();
  for (const DomNode& d : nodes) n += count_nodes(d.children);
  return n;
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

void views_memory(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::size_t before = heap_in_use();
    auto t = big_trace(static_cast<int>(state.range(0)));
    const std::size_t with_trace = heap_in_use();
    {
      screens::TraceViewProps props = view_props(t);
      props.find = screens::FindState{.open = state.range(1) != 0, .text = "", .only = false, .focus = 0,
                                      .on_text = [](std::string) {}, .on_close = [] {}, .on_only = [](bool) {}};
      HostProps host{Signal<screens::TraceViewProps>(std::move(props)), Signal<int>(0)};
      ui::testing::Harness h(component(Host, host, "Host"));
      h.patches.clear();
      state.counters["trace_bytes"] = static_cast<double>(with_trace - before);
      state.counters["view_bytes"] = static_cast<double>(heap_in_use() - with_trace);
      state.counters["page_nodes"] = static_cast<double>(count_nodes(h.root().dom()));
    }
    state.ResumeTiming();
  }
}
BENCHMARK(views_memory)->Args({200, 0})->Args({2'000, 0})->Args({200, 1})->Args({2'000, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

void views_select(benchmark::State& state) {
  const auto t = big_trace();
  NullPlatform platform;
  Runtime rt(platform);
  HostProps host{Signal<screens::TraceViewProps>(view_props(t)), Signal<int>(0)};
  auto root = rt.mount(component(Host, host, "Host"), platform);
  const std::string a = t->lanes[3].blocks[50].id;
  const std::string b = t->lanes[17].blocks[120].id;
  std::size_t largest = 0;
  int n = 0;
  for (auto _ : state) {
    const std::string& next = ++n % 2 ? a : b;
    host.props.update([&](screens::TraceViewProps& p) { p.selected = next; });
    rt.flush();
    largest = std::max(largest, platform.last_patch_bytes);
  }
  platform.drain();
  state.counters["patch_bytes"] = static_cast<double>(largest);
}
BENCHMARK(views_select)->Unit(benchmark::kMicrosecond);

void views_equal_props(benchmark::State& state) {
  const auto t = big_trace();
  NullPlatform platform;
  Runtime rt(platform);
  HostProps host{Signal<screens::TraceViewProps>(view_props(t)), Signal<int>(0)};
  auto root = rt.mount(component(Host, host, "Host"), platform);
  const std::size_t before = platform.patches;
  int n = 0;
  for (auto _ : state) {
    host.tick.set(++n);
    rt.flush();
  }
  platform.drain();
  state.counters["patches"] = static_cast<double>(platform.patches - before);
  state.counters["patch_bytes"] = static_cast<double>(platform.last_patch_bytes);
}
BENCHMARK(views_equal_props)->Unit(benchmark::kMicrosecond);

// Two texts that match different halves of the cards, typed in turn.
constexpr const char* kFinds[] = {"properties.customer=c-3", "properties.customer=c-4"};

screens::TraceViewProps find_props(const Shared<trace::Trace>& t) {
  auto p = view_props(t);
  p.find = screens::FindState{.open = true, .text = kFinds[0], .only = false, .focus = 1,
                              .on_text = [](std::string) {}, .on_close = [] {}, .on_only = [](bool) {}};
  return p;
}

// Ops of a patch that are not a class change (`["set_attr", id, "class", ...]`) nor the count's text.
std::size_t non_class_ops(const std::string& patch) {
  const auto parsed = support::parse(patch);
  if (!parsed) return 1;
  std::size_t n = 0;
  for (const auto& op : (*parsed)["ops"]) {
    const std::string kind = op[0].get<std::string>();
    const bool cls = kind == "set_attr" && op[2] == "class";
    n += cls || kind == "set_text" ? 0 : 1;
  }
  return n;
}

std::uint64_t find_input(const std::vector<DomNode>& nodes) {
  for (const DomNode& n : nodes) {
    if (n.has_class("find-input")) return n.id;
    if (const auto id = find_input(n.children)) return id;
  }
  return 0;
}

void views_find_keystroke(benchmark::State& state) {
  const auto t = big_trace();
  NullPlatform platform;
  platform.keep_patches = true;
  Runtime rt(platform);
  // The screen's side: what is typed comes back as the find's text.
  HostProps host{Signal<screens::TraceViewProps>(find_props(t)), Signal<int>(0)};
  host.props.update([&](screens::TraceViewProps& p) {
    p.find.on_text = [sel = host.props](std::string v) { sel.update([&](screens::TraceViewProps& q) { q.find.text = v; }); };
  });
  auto root = rt.mount(component(Host, host, "Host"), platform);
  const std::uint64_t input = find_input(root->dom());
  if (input == 0) state.SkipWithError("no find box");
  int n = 0;
  std::size_t other = 0;
  for (auto _ : state) {
    root->dispatch(input, Event{"input", kFinds[++n % 2], "", Event::kInField});
    state.PauseTiming();
    platform.drain();
    other = std::max(other, non_class_ops(platform.last_patch));
    state.ResumeTiming();
  }
  state.counters["patch_bytes"] = static_cast<double>(platform.last_patch_bytes);
  state.counters["non_class_ops"] = static_cast<double>(other);
}
BENCHMARK(views_find_keystroke)->Unit(benchmark::kMillisecond);

void views_find_step(benchmark::State& state) {
  const auto t = big_trace();
  NullPlatform platform;
  Runtime rt(platform);
  // The screen's side: a step selects the match, which comes back as the selected prop.
  HostProps host{Signal<screens::TraceViewProps>(find_props(t)), Signal<int>(0)};
  host.props.update([&](screens::TraceViewProps& p) {
    p.on_select = [sel = host.props](std::string id) { sel.update([&](screens::TraceViewProps& q) { q.selected = id; }); };
  });
  auto root = rt.mount(component(Host, host, "Host"), platform);
  const std::uint64_t input = find_input(root->dom());
  if (input == 0) state.SkipWithError("no find box");
  platform.drain();
  platform.last_patch_bytes = 0;
  std::size_t largest = 0;
  for (auto _ : state) {
    root->dispatch(input, Event{"keydown", kFinds[0], "Enter", Event::kInField});
    largest = std::max(largest, platform.last_patch_bytes);
  }
  platform.drain();
  state.counters["patch_bytes"] = static_cast<double>(largest);
}
BENCHMARK(views_find_step)->Unit(benchmark::kMicrosecond);

}  // namespace
