// Render and diff of a trace-view-sized tree: 25 lanes of 50 cards, about 5,000 elements.
//   ui_first_render       mount + first patch of the whole tree (target: under 30 ms)
//   ui_card_text_change   one card's cell changes: one small component re-renders
//   ui_root_text_change   one text changes but the whole tree re-renders and is diffed
// The patch size of each is reported as the counter "patch_bytes" (target: under 200 bytes
// for one text).
#include <benchmark/benchmark.h>

#include <deque>
#include <functional>
#include <string>

#include "null_platform.hpp"
#include "ui/ui.hpp"

namespace {

using namespace qor::ui;

using qor::bench::NullPlatform;

constexpr int kLanes = 25;
constexpr int kCards = 50;

struct CardProps {
  int lane;
  int card;
  Signal<std::string> label;
  bool operator==(const CardProps&) const = default;
};

Element Card(Scope&, const CardProps& p) {
  return div().cls("card").add(span().cls("card-time").add("12:00:0" + std::to_string(p.card % 10)),
                               span().cls("card-label").add(p.label.get()),
                               span().cls("card-fact").add("lane " + std::to_string(p.lane)));
}

struct TraceProps {
  // Indexed as lane * kCards + card over 1,250 signals owned by the benchmark; the pointer lets
  // every render read the same vector.
  std::vector<Signal<std::string>>* labels;  // one per card
  Signal<std::string> title;
  // When false, cards are built inline in Trace, so any change renders the whole tree again.
  bool components;  // cards as components (each re-renders alone) or inline elements
  bool operator==(const TraceProps&) const = default;
};

Element Trace(Scope&, const TraceProps& p) {
  std::vector<Element> lanes;
  for (int l = 0; l < kLanes; ++l) {
    std::vector<Element> cards;
    for (int c = 0; c < kCards; ++c) {
      // For example, lane 12, card 17 reads label 12 * 50 + 17 = 617.
      const auto& label = (*p.labels)[l * kCards + c];
      // The key "lane-card" is unique within its lane, so the diff can match a card across
      // renders.
      const std::string key = std::to_string(l) + "-" + std::to_string(c);
      if (p.components) {
        cards.push_back(component(Card, CardProps{l, c, label}, "Card").key(key));
      } else {
        cards.push_back(div().cls("card").key(key).add(
            span().cls("card-time").add("12:00:0" + std::to_string(c % 10)),
            span().cls("card-label").add(label.get()), span().cls("card-fact").add("lane " + std::to_string(l))));
      }
    }
    lanes.push_back(div().cls("lane").key(std::to_string(l)).add(div().cls("lane-head").add("Table" + std::to_string(l)),
                                                               std::move(cards)));
  }
  return div().cls("trace-panel").add(span().cls("title").add(p.title.get()), std::move(lanes));
}

std::vector<Signal<std::string>> make_labels() {
  std::vector<Signal<std::string>> labels;
  for (int i = 0; i < kLanes * kCards; ++i) labels.emplace_back("request " + std::to_string(i));
  return labels;
}

// Every iteration mounts on a fresh platform and runtime, so each mount is a true first render;
// Arg 0 builds cards inline and Arg 1 builds them as components.
void ui_first_render(benchmark::State& state) {
  auto labels = make_labels();
  Signal<std::string> title(std::string("trace"));
  for (auto _ : state) {
    NullPlatform platform;
    Runtime rt(platform);
    auto root = rt.mount(component(Trace, TraceProps{&labels, title, state.range(0) != 0}), platform);
    benchmark::DoNotOptimize(root.get());
    // The size of the last patch sent during the mount.
    state.counters["patch_bytes"] = static_cast<double>(platform.last_patch_bytes);
    state.PauseTiming();
    // Tearing the tree down is kept out of the timing.
    root.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(ui_first_render)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void ui_card_text_change(benchmark::State& state) {
  auto labels = make_labels();
  Signal<std::string> title(std::string("trace"));
  NullPlatform platform;
  Runtime rt(platform);
  // Cards are always components here, so a change to one label should render only that card again.
  auto root = rt.mount(component(Trace, TraceProps{&labels, title, true}), platform);
  int n = 0;
  for (auto _ : state) {
    // Label 617 is lane 12, card 17; the number keeps the text different on every iteration, so
    // each set is a real change.
    labels[617].set("changed " + std::to_string(++n));
    rt.flush();
  }
  // Runs any work the flushes left posted before the last patch size is read.
  platform.drain();
  state.counters["patch_bytes"] = static_cast<double>(platform.last_patch_bytes);
}
BENCHMARK(ui_card_text_change)->Unit(benchmark::kMicrosecond);

void ui_root_text_change(benchmark::State& state) {
  auto labels = make_labels();
  Signal<std::string> title(std::string("trace"));
  NullPlatform platform;
  Runtime rt(platform);
  auto root = rt.mount(component(Trace, TraceProps{&labels, title, state.range(0) != 0}), platform);
  int n = 0;
  for (auto _ : state) {
    // Only the title signal changes, and Trace itself reads it, so the whole tree renders again
    // and is diffed; Arg picks inline cards or components.
    title.set("trace " + std::to_string(++n));
    rt.flush();
  }
  platform.drain();
  state.counters["patch_bytes"] = static_cast<double>(platform.last_patch_bytes);
}
BENCHMARK(ui_root_text_change)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
