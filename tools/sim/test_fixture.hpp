#pragma once
// A small workspace for the simulator's tests: two tables that disagree on the type of
// Level, dynamic members in two letter cases, empty and null cells, and a table without
// TimeGenerated. Times count back from kNow.
#include <gtest/gtest.h>

#include <string>

#include "sim/kql.hpp"
#include "sim/workspace.hpp"

namespace qor::sim::fixtures {

inline const std::int64_t kNow = *parse_datetime("2026-12-01T12:00:00Z");  // ticks

inline Workspace fixture() {
  auto ws = workspace_from_json(Dyn::parse(R"({
    "id": "11111111-2222-3333-4444-555555555555", "name": "fixture",
    "tables": [
      {"name": "Orders",
       "columns": [{"name": "TimeGenerated", "type": "datetime"}, {"name": "OrderId", "type": "string"},
                   {"name": "Level", "type": "long"}, {"name": "Amount", "type": "real"},
                   {"name": "Properties", "type": "dynamic"}, {"name": "Note", "type": "string"}],
       "rows": [
         ["2026-12-01T11:30:00Z", "SO-1", 1, 10.5,
          {"orderId": "SO-1", "Tags": ["x"], "Customer": {"Name": "Ann"}}, "Payment FAILED"],
         ["2026-12-01T09:00:00.25Z", "so-2", 3, 7, {"orderId": "so-2", "count": 3}, ""],
         {"TimeGenerated": "2026-11-29T12:00:00Z", "OrderId": "SO-3", "Note": "ok"}
       ]},
      {"name": "Events",
       "columns": [{"name": "TimeGenerated", "type": "datetime"}, {"name": "OrderId", "type": "string"},
                   {"name": "Level", "type": "string"}, {"name": "Properties", "type": "dynamic"}],
       "rows": [
         ["2026-12-01T11:45:00Z", "SO-1", "Error", {"OrderID": "SO-1"}],
         ["2026-12-01T08:00:00Z", "SO-3", "Info", null]
       ]},
      {"name": "Static",
       "columns": [{"name": "Name", "type": "string"}, {"name": "Count", "type": "long"}],
       "rows": [["a", 1], ["b", 2]]}
    ]})"));
  if (!ws) ADD_FAILURE() << ws.error();
  return ws.value_or(Workspace{});
}

// The cells of one column as the response would carry them.
inline nlohmann::json column(const ResultTable& r, const std::string& name) {
  nlohmann::json out = nlohmann::json::array();
  for (std::size_t i = 0; i < r.columns.size(); ++i) {
    if (r.columns[i].name != name) continue;
    for (const Row& row : r.rows) out.push_back(to_cell(row[i], r.columns[i].type));
    return out;
  }
  ADD_FAILURE() << "no column " << name;
  return out;
}

inline std::vector<std::string> column_names(const ResultTable& r) {
  std::vector<std::string> out;
  for (const Column& c : r.columns) out.push_back(c.name + ":" + std::string(type_name(c.type)));
  return out;
}

}  // namespace qor::sim::fixtures
