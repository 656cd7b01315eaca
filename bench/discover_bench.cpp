// Key discovery over a large workspace: `analyze` of N tables × 60 fields with 20-row samples
// (see sample_workspace.hpp for what the tables hold).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "services/discover/insights.hpp"
#include "services/discover/sample_workspace.hpp"
#include "services/schema/schema.hpp"

namespace {

using qor::schema::TableSchema;

const std::vector<TableSchema>& cached(int tables) {
  static std::map<int, std::vector<TableSchema>> cache;
  auto it = cache.find(tables);
  if (it == cache.end()) it = cache.emplace(tables, qor::discover::testing::sample_workspace(tables)).first;
  return it->second;
}

void BM_Analyze(benchmark::State& state) {
  const auto& schemas = cached(static_cast<int>(state.range(0)));
  std::size_t keys = 0;
  for (auto _ : state) {
    auto insights = qor::discover::analyze(schemas);
    keys = insights.keys.size();
    benchmark::DoNotOptimize(insights);
  }
  state.counters["fields"] = static_cast<double>(schemas.size() * schemas.front().fields.size());
  state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_Analyze)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

// The steps of key discovery one by one, through the public nodes path (`analyze` runs the
// same steps over flat arrays built during its single walk over the fields).
namespace {

void BM_BuildNodes(benchmark::State& state) {
  const auto& schemas = cached(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qor::discover::build_nodes(schemas));
}
BENCHMARK(BM_BuildNodes)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_LinkGroups(benchmark::State& state) {
  const auto nodes = qor::discover::build_nodes(cached(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(qor::discover::link_groups(nodes));
}
BENCHMARK(BM_LinkGroups)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_KeyCandidates(benchmark::State& state) {
  const auto& schemas = cached(static_cast<int>(state.range(0)));
  const auto nodes = qor::discover::build_nodes(schemas);
  std::vector<std::string> tables;
  for (const auto& t : schemas) tables.push_back(t.table);
  for (auto _ : state) benchmark::DoNotOptimize(qor::discover::key_candidates(nodes, tables));
}
BENCHMARK(BM_KeyCandidates)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_RoleCandidates(benchmark::State& state) {
  const auto& schemas = cached(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(qor::discover::time_candidates(schemas));
    benchmark::DoNotOptimize(qor::discover::label_candidates(schemas));
  }
}
BENCHMARK(BM_RoleCandidates)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
