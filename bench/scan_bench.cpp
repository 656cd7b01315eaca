// Profiling one table's sample: 20 rows of 300 fields, a third of them nested one level.
#include <benchmark/benchmark.h>

#include <string>

#include "services/schema/scan.hpp"

namespace {

using qor::support::Json;

// Twenty rows of 300 fields: 199 top-level fields (every fourth an integer, the rest strings), the
// Properties object, and its 100 string members nested one level below.
std::vector<Json> sample() {
  std::vector<Json> rows;
  for (int r = 0; r < 20; ++r) {
    Json row = Json::object();
    for (int f = 0; f < 199; ++f) {
      const std::string name = "Field" + std::to_string(f);
      if (f % 4 == 0) {
        row[name] = r * 1000 + f;
      } else {
        std::string text = "value-";
        // Using r % 7 gives each string field only seven distinct values across the 20 rows, so
        // values repeat between rows.
        text += std::to_string(r % 7);
        text += '-';
        text += std::to_string(f);
        row[name] = text;
      }
    }
    for (int f = 0; f < 100; ++f) {
      std::string member = "member", value = "p";
      member += std::to_string(f);
      value += std::to_string(r * f);
      // The first assignment turns the missing Properties into an object; later ones add members
      // to it.
      row["Properties"][member] = value;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void BM_SummariseTable(benchmark::State& state) {
  const auto rows = sample();
  std::size_t fields = 0;
  for (auto _ : state) {
    auto table = qor::schema::summarise("AppEvents", 1000, rows, nullptr);
    // The field count from the last iteration feeds the "fields" counter.
    fields = table.fields.size();
    benchmark::DoNotOptimize(table);
  }
  state.counters["fields"] = static_cast<double>(fields);
}
BENCHMARK(BM_SummariseTable)->Unit(benchmark::kMicrosecond);

}  // namespace
