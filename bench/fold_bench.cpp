// Folding repeats and the density strip over a big trace: 25 lanes, 50,000 cards in all, one
// lane of them a retry loop that logs the same card every quarter second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "services/trace/fold.hpp"

namespace {

using qor::support::Json;
using namespace qor::trace;

constexpr int kLanes = 25;
constexpr int kCards = 50'000;
constexpr std::int64_t kStart = 1'714'550'400'000;

// Lane 0 repeats itself in runs of twelve; the other lanes alternate labels and facts, so that
// nearly every card stands alone and folding looks at every pair.
Trace big_trace() {
  Trace t;
  const int per_lane = kCards / kLanes;
  for (int l = 0; l < kLanes; ++l) {
    Lane lane;
    lane.name = "Table" + std::to_string(l);
    lane.status = LaneStatus::Reached;
    for (int i = 0; i < per_lane; ++i) {
      Block b;
      b.id = lane.name + "#" + std::to_string(i);
      b.table = lane.name;
      b.time = kStart + (l == 0 ? i * 250 + (i / 12) * 30'000 : std::int64_t{i} * 1'700 + l * 13);
      b.label = l == 0 ? "PaymentConfirmationRetried" : (i % 2 ? "GET /cart" : "POST /checkout");
      b.facts = {{"ResultCode", l == 0 ? "503" : std::to_string(200 + i % 7)},
                 {"Region", "west"}};
      b.row = SharedRow(Json{{"ResultCode", b.facts[0].text}, {"Level", i % 50 ? "Info" : "Error"}});
      lane.blocks.push_back(std::move(b));
    }
    t.lanes.push_back(std::move(lane));
  }
  t.span = Span{kStart, kStart + per_lane * 1'700 + 40 * 30'000};
  t.rows = kCards;
  return t;
}

const Trace& trace() {
  static const Trace t = big_trace();
  return t;
}

void BM_FoldRepeats50k(benchmark::State& state) {
  const Trace& t = trace();
  for (auto _ : state) {
    std::size_t items = 0;
    for (const Lane& lane : t.lanes) items += fold_repeats(lane.blocks).size();
    benchmark::DoNotOptimize(items);
  }
  state.SetItemsProcessed(state.iterations() * kCards);
}
BENCHMARK(BM_FoldRepeats50k)->Unit(benchmark::kMillisecond);

void BM_Density50k(benchmark::State& state) {
  const Trace& t = trace();
  const std::vector<ErrorRule> rules;
  for (auto _ : state) benchmark::DoNotOptimize(density(t, 400, rules));
  state.SetItemsProcessed(state.iterations() * kCards);
}
BENCHMARK(BM_Density50k)->Unit(benchmark::kMillisecond);

// With an error rule every card's row is tested: the strip's red marks.
void BM_Density50kWithRules(benchmark::State& state) {
  const Trace& t = trace();
  const std::vector<ErrorRule> rules = {{.field = "level", .display = "", .value = "error"}};
  for (auto _ : state) benchmark::DoNotOptimize(density(t, 400, rules));
  state.SetItemsProcessed(state.iterations() * kCards);
}
BENCHMARK(BM_Density50kWithRules)->Unit(benchmark::kMillisecond);

}  // namespace
