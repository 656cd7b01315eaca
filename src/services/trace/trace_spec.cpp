/*
 * Builds the TraceSpec that a trace starts from and turns the per-table rows the queries returned
 * into a Trace. default_trace_spec fills the role fields from the user's choice or the top-ranked
 * insights. binding_for finds a key's binding by exact table name. trace_from_rows makes one lane
 * per followed table, in order, and assemble_trace then joins the lanes.
 */
#include "services/trace/trace_spec.hpp"

#include <algorithm>

namespace qor::trace {

TraceSpec default_trace_spec(const discover::Insights& insights, const discover::KeyCandidate& key,
                       std::string value, loganalytics::TimeRange range, RoleChoice chosen) {
  TraceSpec spec;
  spec.key = key;
  spec.value = std::move(value);
  // A chosen field wins even when it is empty. Only an absent choice falls back to the top
  // candidate, and with no candidate the field stays empty.
  if (chosen.time_field)
    spec.time_field = std::move(*chosen.time_field);
  else if (!insights.times.empty())
    spec.time_field = insights.times.front().key;
  if (chosen.label_field)
    spec.label_field = std::move(*chosen.label_field);
  else if (!insights.labels.empty())
    spec.label_field = insights.labels.front().key;
  // With three label candidates this gives three detail fields; with ten, it gives kDetailFields.
  const std::size_t details = std::min(insights.labels.size(), kDetailFields);
  spec.detail_fields.reserve(details);
  for (std::size_t i = 0; i < details; ++i) spec.detail_fields.push_back(insights.labels[i].key);
  spec.range = range;
  return spec;
}

const discover::Binding* binding_for(const discover::KeyCandidate& key, std::string_view table) {
  // When a key binds the same table twice, the first binding wins.
  for (const discover::Binding& b : key.bindings)
    if (b.table == table) return &b;
  return nullptr;
}

Trace trace_from_rows(const TraceSpec& spec, const std::vector<std::string>& tables,
                      std::map<std::string, TableRows> rows, bool partial) {
  std::vector<Lane> lanes;
  lanes.reserve(tables.size());
  for (const std::string& table : tables) {
    Lane lane;
    lane.name = table;
    const discover::Binding* binding = binding_for(spec.key, table);
    if (!binding) {
      lane.status = LaneStatus::OffPath;
      lanes.push_back(std::move(lane));
      continue;
    }
    std::vector<support::Json> table_rows;
    // A table with no entry in rows still gets a lane, built from no rows.
    if (auto found = rows.find(table); found != rows.end()) {
      if (found->second.error) {
        lane.detail = binding->field;
        lane.error = found->second.error;
        lane.status = LaneStatus::Failed;
        lanes.push_back(std::move(lane));
        continue;
      }
      // Moving the rows out and erasing the entry means a table named twice in tables gets its
      // rows the first time and no rows the second.
      table_rows = std::move(found->second.rows);
      rows.erase(found);
    }
    lanes.push_back(build_lane({binding->table, binding->field}, std::move(table_rows), spec.roles()));
  }
  return assemble_trace(std::move(lanes), spec.value, spec.key.label, partial);
}

}  // namespace qor::trace
