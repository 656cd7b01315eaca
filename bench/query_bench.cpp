// Decoding a large query answer: a plain nlohmann parse of the body beside the client's own
// path from body to rows (decode_answer: the fast reader, then rows_of moving the cells
// out and reading the JSON text of dynamic cells).
#include <benchmark/benchmark.h>

#include <string>

#include "services/loganalytics/client.hpp"

namespace {

using qor::support::Json;

// 5000 rows of 30 columns, about 8 MB: every third cell is the JSON text of a dynamic value,
// the others are strings, numbers, times and a few nulls.
const std::string& body() {
  static const std::string text = [] {
    constexpr int kRows = 5000, kColumns = 30;
    Json columns = Json::array();
    for (int c = 0; c < kColumns; ++c) {
      const char* type = c % 3 == 2 ? "dynamic" : c % 3 == 1 ? "long" : "string";
      columns.push_back({{"name", "Column" + std::to_string(c)}, {"type", type}});
    }
    Json rows = Json::array();
    for (int r = 0; r < kRows; ++r) {
      Json row = Json::array();
      for (int c = 0; c < kColumns; ++c) {
        const std::string id = std::to_string(r * kColumns + c);
        if (c % 3 == 2) {
          // a property bag as services log them: a handful of string members and a number
          const Json bag = {{"orderId", "ord-" + id},
                            {"operationId", "op-" + std::to_string(r) + "-" + id},
                            {"status", c % 2 == 0 ? "Completed" : "Pending"},
                            {"attempt", c % 4}};
          row.push_back(bag.dump());
        } else if (c % 3 == 1) {
          row.push_back(r % 17 == 0 ? Json(nullptr) : Json(r * 31 + c));
        } else if (c == 0) {
          row.push_back("2026-12-15T02:22:" + std::to_string(10 + r % 50) + ".123Z");
        } else {
          row.push_back("value " + id + " of the request pipeline in westeurope");
        }
      }
      rows.push_back(std::move(row));
    }
    Json response = {
        {"tables", Json::array({{{"name", "PrimaryResult"}, {"columns", columns}, {"rows", rows}}})}};
    return response.dump();
  }();
  return text;
}

// Freeing the result is left out of the timing by default: the decoded rows hold far more
// values than the parsed document (every dynamic cell is parsed as well), and what is
// compared is the reading. The "/free" variants time the freeing too.
template <typename Decode>
void run(benchmark::State& state, Decode decode) {
  const std::string& text = body();
  const bool timed_free = state.range(0) != 0;
  for (auto _ : state) {
    auto result = decode(text);
    benchmark::DoNotOptimize(result);
    if (!timed_free) state.PauseTiming();
    result = {};
    if (!timed_free) state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_PlainParse(benchmark::State& state) {
  run(state, [](const std::string& text) { return Json::parse(text); });
}
BENCHMARK(BM_PlainParse)->ArgName("free")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodeRows(benchmark::State& state) {
  run(state, [](const std::string& text) {
    auto rows = qor::loganalytics::decode_answer(text);
    if (!rows || rows->size() != qor::loganalytics::kRowCap) std::abort();
    return std::move(*rows);
  });
}
BENCHMARK(BM_DecodeRows)->ArgName("free")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// rows_of alone on an already parsed answer, copying the cells (the const overload).
void BM_RowsOfCopy(benchmark::State& state) {
  const Json parsed = Json::parse(body());
  for (auto _ : state) {
    auto decoded = qor::loganalytics::rows_of(parsed);
    benchmark::DoNotOptimize(decoded);
    state.PauseTiming();
    decoded = {};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_RowsOfCopy)->Unit(benchmark::kMillisecond);

}  // namespace
