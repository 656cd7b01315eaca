// Finding in a trace and stepping through it, on the largest trace there is: 25 lanes of 200
// cards. One keystroke in the find box parses the text and matches every card.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sample_trace.hpp"
#include "services/trace/blocks.hpp"
#include "services/trace/find.hpp"
#include "services/trace/navigate.hpp"

namespace {

using namespace qor::bench::sample;

const std::vector<ErrorRule> kRules = {{"resultcode", "", "500"}, {"success", "", "false"}};

void BM_FindIndex(benchmark::State& state) {
  const Trace trace = build_trace(make_tables());
  for (auto _ : state) {
    FindIndex index(trace, kRules);
    benchmark::DoNotOptimize(index);
  }
  state.counters["cards"] = kTables * kRowsPerTable;
}
BENCHMARK(BM_FindIndex)->Unit(benchmark::kMillisecond);

// The texts a user has typed by some keystroke: a word, a rare word, a field, and a mix.
const char* const kTyped[] = {"order", "line 137 of", "properties.region=region-7",
                              "is:error table:Table3 validation", "resultcode!=200 \"web\""};

void BM_FindKeystroke(benchmark::State& state) {
  const Trace trace = build_trace(make_tables());
  const FindIndex index(trace, kRules);
  const char* typed = kTyped[state.range(0)];
  std::size_t matches = 0;
  for (auto _ : state) {
    FindResult result = index.match(typed);
    matches = result.cards.size();
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel(typed);
  state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(BM_FindKeystroke)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void BM_StepToNextMatch(benchmark::State& state) {
  const Trace trace = build_trace(make_tables());
  const FindIndex index(trace, kRules);
  const FindResult result = index.match("order");
  std::optional<CardPos> at;
  for (auto _ : state) {
    at = step(index.order(), result.cards, at, Direction::Forward);
    benchmark::DoNotOptimize(at);
  }
}
BENCHMARK(BM_StepToNextMatch);

}  // namespace
