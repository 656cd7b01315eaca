#pragma once
// The sample trace of the trace benchmarks: 25 tables of 200 rows each (the largest a trace
// can reach), their rows built as a query would return them, and the trace they give.
#include <cstdio>
#include <string>
#include <vector>

#include "services/trace/blocks.hpp"

namespace qor::bench::sample {

using qor::support::Json;
using namespace qor::trace;

constexpr int kTables = 25;
constexpr int kRowsPerTable = 200;
constexpr int kRegions = 20;

inline std::string guid(int a, int b) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-8%03x-%012x", a * 7919 + b, a & 0xffff,
                b & 0xfff, (a + b) & 0xfff, a * 104729 + b * 31);
  return buf;
}

inline std::string timestamp(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "2024-05-01T%02d:%02d:%02d.%03dZ", 8 + i / 3600 % 10, i / 60 % 60,
                i % 60, i * 37 % 1000);
  return buf;
}

// A request-like row: housekeeping columns, a time, the key, short and long texts, and a
// dynamic column holding the region the benchmark re-lanes by.
inline Json make_row(int table, int n) {
  static const char* kLevels[] = {"Information", "Warning", "Error"};
  static const int kCodes[] = {200, 201, 204, 400, 404, 500, 503};
  Json row = {
      {"TimeGenerated", timestamp(table * 13 + n * 7)},
      {"OperationId", guid(1, 1)},
      {"Id", guid(table, n)},
      {"ParentId", guid(table + 100, n)},
      {"Level", kLevels[n % 3]},
      {"ResultCode", std::to_string(kCodes[(n + table) % 7])},
      {"DurationMs", 12.5 + n},
      {"Success", n % 5 != 0},
      {"Name", "POST /api/orders/{id}/items"},
      {"Url", "https://shop.example.net/api/orders/" + std::to_string(n) + "/items?expand=all"},
      {"Message", "Processed order line " + std::to_string(n) + " of table " + std::to_string(table) +
                      " after validation and pricing"},
      {"AppRoleName", "orders-api"},
      {"TenantId", guid(9, 9)},
      {"SourceSystem", "Azure"},
      {"Type", "AppRequests"},
      {"_ResourceId", "/subscriptions/x/resourcegroups/rg/providers/microsoft.insights/components/app"},
      {"Properties",
       {{"Region", "region-" + std::to_string((table + n) % kRegions)},
        {"Client", "web"},
        {"Attempt", n % 3}}},
  };
  return row;
}

inline std::vector<std::vector<Json>> make_tables() {
  std::vector<std::vector<Json>> tables(kTables);
  for (int t = 0; t < kTables; ++t)
    for (int n = 0; n < kRowsPerTable; ++n) tables[t].push_back(make_row(t, n));
  return tables;
}

const std::vector<std::string> kDetails = {"level", "resultcode", "name", "success", "approlename",
                                           "properties.client"};

inline Trace build_trace(std::vector<std::vector<Json>> tables) {
  std::vector<Lane> lanes;
  for (int t = 0; t < kTables; ++t) {
    const std::string table = "Table" + std::to_string(t);
    lanes.push_back(build_lane({table, "OperationId"}, std::move(tables[t]),
                               {"timegenerated", "level", kDetails}));
  }
  return assemble_trace(std::move(lanes), guid(1, 1), "OperationId", false);
}

}  // namespace qor::bench::sample
