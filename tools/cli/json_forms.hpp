#pragma once
// The JSON forms of `qor --json` (documented in docs/cli.md) and the readers of the offline
// commands' input files. Members follow the field order of the records; 32-bit floats are
// written in the shortest text that reads back to the same 32-bit value.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/az/cli.hpp"
#include "services/az/discovery.hpp"
#include "services/discover/insights.hpp"
#include "services/exceptions/exceptions.hpp"
#include "services/schema/schema.hpp"
#include "services/trace/blocks.hpp"
#include "services/trace/error_rule.hpp"
#include "services/trace/fetch.hpp"
#include "services/trace/timing.hpp"
#include "services/trace/trace_spec.hpp"
#include "support/json.hpp"
#include "support/time_zone.hpp"

namespace qor::cli {

using support::Json;
using support::OrderedJson;

// The shortest decimal text that reads back to the same float ("18.1", "0.9", "3").
std::string float_text(float value);
// That text as a JSON number (a double whose own shortest text is the same).
OrderedJson float_json(float value);

OrderedJson to_json(const az::AzAccount& account);
OrderedJson to_json(const az::SubscriptionError& failed);
OrderedJson to_json(const discover::Binding& binding);
OrderedJson to_json(const discover::Evidence& evidence);
OrderedJson to_json(const discover::KeyCandidate& key);
OrderedJson to_json(const discover::RoleCandidate& role);
OrderedJson to_json(const discover::Insights& insights);
// A trace's times are written as milliseconds and as texts in `zone` (UTC by default); the
// trace and each lane also carry where the time went (trace::trace_timing).
OrderedJson to_json(const trace::Block& block, const support::TimeZone& zone = {});
OrderedJson to_json(const trace::Lane& lane, const support::TimeZone& zone = {});
OrderedJson to_json(const trace::Trace& trace, const support::TimeZone& zone = {});
OrderedJson to_json(const trace::TraceTiming& timing, const support::TimeZone& zone);
OrderedJson to_json(const exceptions::Group& group);

std::string_view status_name(trace::LaneStatus status);  // "reached", "off-path", ...
std::string_view hint_kind_name(exceptions::HintKind kind);  // "cause", "cadence", "shared"

template <typename List>
OrderedJson array_json(const List& items) {
  OrderedJson out = OrderedJson::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// A trace spec as `qor trace --json` writes it and `qor lanes` reads it: the TraceSpec's
// members, then the tables followed (in order) and whether the value matched as a fragment.
struct SpecFile {
  trace::TraceSpec spec;
  std::vector<std::string> tables;
  bool partial = false;
  bool operator==(const SpecFile&) const = default;
};
OrderedJson to_json(const SpecFile& file);
// "key" (with "label" and "bindings") and "value" are required; the rest defaults. Field
// paths are lower-cased, as the trace compares them with lower-cased row keys. Without
// "tables", the key's bound tables are followed.
std::expected<SpecFile, std::string> spec_from_json(const Json& j);

// The rows of each table for `qor lanes`: table name -> array of row objects, or
// {"error": "…"} for a table whose query failed.
using TableRows = trace::TableRows;
std::expected<std::map<std::string, TableRows>, std::string> rows_from_json(const Json& j);

// The saved scan for `qor analyze`: the scan cache document, or a bare array of tables.
std::expected<std::vector<schema::TableSchema>, std::string> scan_from_text(
    std::string_view text);

// The result rows for `qor exceptions`: an array of row objects, or a whole query answer
// (an object with "tables").
std::expected<std::vector<Json>, std::string> exception_rows_from_json(const Json& j);

}  // namespace qor::cli
