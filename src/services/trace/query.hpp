#pragma once
// The KQL texts that follow a value through tables and list values that contain a fragment.
// Every table name, field path and value goes in through the quoting of loganalytics/kql.hpp.
#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/discover/keys.hpp"
#include "services/loganalytics/time_range.hpp"
#include "support/json.hpp"

namespace qor::trace {

// Each leg of a trace query packs its own row into one column and names its table in
// another, so the union has exactly these two columns whatever the tables hold.
inline constexpr std::string_view kRowColumn = "__qor_row";
// (The lane column, kLaneColumn, is declared with the cards in blocks.hpp.)

// At most this many tables share one query, and each may bring this many rows.
inline constexpr std::size_t kBatchSize = 25;
inline constexpr std::size_t kRowsPerTable = 200;
// A suggestion query lists at most this many values.
inline constexpr std::size_t kMaxSuggestions = 25;

// Adds to `values` the value of each row of a suggestion query's answer.
void add_suggested_values(const std::vector<support::Json>& rows, std::set<std::string>& values);
// The first kMaxSuggestions of `values`, in byte order.
std::vector<std::string> first_suggestions(const std::set<std::string>& values);

// The filter of one table: "{column} == v", or "tostring({column}) == v" unless the kind is
// "string"; "contains" in place of "==" when partial. `v` is bound by the query's first line.
std::string predicate(std::string_view field, std::string_view kind, bool partial);

// let v = "…";
// union isfuzzy=true
//     (['T'] | where … | take 200 | project __qor_row = pack_all(true), __qor_lane = "T"),
//     …
// | take {200 × tables}
std::string trace_query(std::span<const discover::Binding> batch, std::string_view value,
                        bool partial);

// "| where TimeGenerated between (datetime(2026-12-15T02:00:00.000Z) .. datetime(…))": the
// window written into a query, so that its text alone asks for the same rows anywhere.
std::string window_filter(const loganalytics::TimeWindow& window);

// trace_query with the window filter in each leg, right after the table: the text a trace
// hands on ("Copy query", the portal link), which runs the same without a timespan.
std::string trace_query(std::span<const discover::Binding> batch, std::string_view value,
                        bool partial, const loganalytics::TimeWindow& window);

// let v = "…";
// union isfuzzy=true
//     (['T'] | where tostring(['f']) contains v | project Value = tostring(['f'])),
//     …
// | distinct Value
// | take 25
std::string suggest_query(std::span<const discover::Binding> batch, std::string_view fragment);

}  // namespace qor::trace
