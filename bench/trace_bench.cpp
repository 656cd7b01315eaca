// Building a full trace from query rows, and re-laning it, at the largest size a trace can
// reach: 25 tables of 200 rows each.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sample_trace.hpp"
#include "services/trace/blocks.hpp"

namespace {

using namespace qor::bench::sample;

void BM_BuildAndAssembleTrace(benchmark::State& state) {
  const auto tables = make_tables();
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = tables;  // the fetch hands its rows over; copying them is not part of the work
    state.ResumeTiming();
    Trace trace = build_trace(std::move(copy));
    benchmark::DoNotOptimize(trace);
    state.PauseTiming();
    { Trace gone = std::move(trace); }
    state.ResumeTiming();
  }
  state.counters["cards"] = kTables * kRowsPerTable;
}
BENCHMARK(BM_BuildAndAssembleTrace)->Unit(benchmark::kMillisecond);

void BM_RelaneByRegion(benchmark::State& state) {
  const Trace trace = build_trace(make_tables());
  std::vector<std::string> known;
  for (int r = 0; r < kRegions; ++r) known.push_back("region-" + std::to_string(r));
  for (auto _ : state) {
    Trace relaned = relane(trace, "properties.region", known);
    benchmark::DoNotOptimize(relaned);
  }
  state.counters["lanes"] = kRegions;
}
BENCHMARK(BM_RelaneByRegion)->Unit(benchmark::kMillisecond);

}  // namespace
