#pragma once
// What a trace follows (`TraceSpec`), the fields it follows by default, and the trace built
// from the rows each followed table returned. Pure: the queries are fetch.hpp's.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/discover/insights.hpp"
#include "services/discover/keys.hpp"
#include "services/loganalytics/time_range.hpp"
#include "services/trace/blocks.hpp"
#include "support/json.hpp"

namespace qor::trace {

// What a trace follows.
struct TraceSpec {
  discover::KeyCandidate key;
  std::string value;                       // as the user typed it
  std::string time_field;                  // lower-case path; may be empty
  std::string label_field;                 // lower-case path; may be empty
  std::vector<std::string> detail_fields;  // lower-case paths, in candidate order
  loganalytics::TimeRange range = loganalytics::kDefaultRange;
  // An absolute window (a link's) in place of the look-back range; none: the range ending now.
  std::optional<loganalytics::TimeWindow> window;

  // The role fields every card of this trace reads; views into this TraceSpec.
  CardRoles roles() const { return {time_field, label_field, detail_fields}; }
  bool operator==(const TraceSpec&) const = default;
};

// The label candidates whose fields feed a card's facts.
inline constexpr std::size_t kDetailFields = 6;

// Role fields the user chose in place of the top-ranked candidates'.
struct RoleChoice {
  std::optional<std::string> time_field;   // lower-case path; empty: no time
  std::optional<std::string> label_field;  // lower-case path; empty: no label
};

// Follows `value` along `key` under `range`: time and label are the top-ranked time and
// label candidates (none when there is no candidate) unless `chosen` names them; the detail
// fields are the first six label candidates, in candidate order.
TraceSpec default_trace_spec(const discover::Insights& insights, const discover::KeyCandidate& key,
                       std::string value, loganalytics::TimeRange range, RoleChoice chosen = {});

// The key's binding in the table of exactly this name, or none: the table is off the key's path.
const discover::Binding* binding_for(const discover::KeyCandidate& key, std::string_view table);

// What the queries gave one table: its rows in query order, or the error of the query that
// covered it.
struct TableRows {
  std::vector<support::Json> rows;
  std::optional<std::string> error;
  bool operator==(const TableRows&) const = default;
};

// The trace of the followed `tables` (in that order) from their rows: tables without a binding
// become off-path lanes, tables with an error failed lanes (detail: the key's field), the others
// lanes of their first 200 rows (a table named twice gets its rows once). Rows of tables that
// are not followed, or not bound, are left out.
Trace trace_from_rows(const TraceSpec& spec, const std::vector<std::string>& tables,
                      std::map<std::string, TableRows> rows, bool partial);

}  // namespace qor::trace
