#pragma once
// How many rows a lane really has: a lane keeps its first 200 rows, so a lane that holds
// exactly 200 may have been cut. The count queries that ask the workspace for the real number
// of such lanes, the "200 of 4,812" text, and loading all of one table's rows (up to 10,000)
// in pages, to replace the lane's cards. Blocking, like the fetch.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "services/discover/keys.hpp"
#include "services/loganalytics/client.hpp"
#include "services/trace/blocks.hpp"
#include "services/trace/trace_spec.hpp"
#include "support/json.hpp"
#include "support/settings.hpp"

namespace qor::trace {

// ---- counts of cut lanes -------------------------------------------------------------------

// The tables of `trace` whose lanes may have been cut: table lanes (the lane is named after a
// table the key is bound in, and its cards come from that table) holding exactly the per-lane
// cap of cards. In lane order. Pass the fetched trace: the lanes of a re-laned trace are
// values, not tables, and give none.
std::vector<std::string> cut_lanes(const Trace& trace, const TraceSpec& spec);

// One count query per batch of up to 25 of these tables, in their order:
//   let v = "…";
//   union isfuzzy=true
//       (['T'] | where … | count | extend __qor_lane = "T"),
//       …
// with the trace's own filter (`partial` as the trace was found).
std::vector<std::string> count_queries(const TraceSpec& spec, std::span<const std::string> tables,
                                       bool partial);

// What a count query said of one table: its number of rows for the value, or why there is none.
struct LaneTotal {
  std::optional<std::uint64_t> rows;
  std::string error;  // when rows is absent
  bool operator==(const LaneTotal&) const = default;
};

// The answers to `queries` over the trace's absolute window (an opened link's) or else its range.
std::vector<loganalytics::Client::QueryResult> spec_answers(loganalytics::Client& client,
                                                           const std::string& workspace_id,
                                                           std::span<const std::string> queries,
                                                           const TraceSpec& spec);

// The row counts of `tables` for the value, the batches at once. Every table gets an entry: the
// count, or the error of the query that covered it ("the workspace gave no count for this
// table" when its answer had no row for it).
std::map<std::string, LaneTotal> count_tables(loganalytics::Client& client,
                                              const std::string& workspace_id, const TraceSpec& spec,
                                              const std::vector<std::string>& tables, bool partial);

// Asks for the real row count of every cut lane of `trace` (see cut_lanes), the batches at once
// as a fetch sends them. Every cut table gets an entry: the count, or the error of the query that
// covered it ("the workspace gave no count for this table" when its answer had no row for it).
// No cut lane: no query, an empty map.
std::map<std::string, LaneTotal> count_cut_lanes(loganalytics::Client& client,
                                                 const std::string& workspace_id,
                                                 const TraceSpec& spec, const Trace& trace);

// The same through a client of its own (connected only when some lane is cut); a connection
// failure becomes every cut lane's error.
std::map<std::string, LaneTotal> count_cut_lanes(const Settings& settings,
                                                 const std::string& workspace_id,
                                                 const TraceSpec& spec, const Trace& trace);

// "4,812": the decimal digits in groups of three, separated by commas.
std::string thousands(std::uint64_t n);
// What a cut lane's head says: "200 of 4,812"; "200 of ?" while the count failed (or is not
// known); the shown number alone ("200") when the total is no larger than what is shown.
std::string cut_text(std::size_t shown, const LaneTotal* total);

// ---- load all ------------------------------------------------------------------------------

// Loading all rows of a table stops at this many, fetched this many to a page.
inline constexpr std::size_t kLoadAllRows = 10'000;
inline constexpr std::size_t kLoadAllPage = 2'000;

enum class LoadOrder { NewestFirst, OldestFirst };

// The time field as the table spells it ("TimeGenerated" for "timegenerated", "Properties.At"
// for "properties.at"), read from the first card of the lane whose row has it; none when the
// spec has no time field or no card has it.
std::optional<std::string> spelled_time_field(const Lane& lane, std::string_view time_field);

// Where a page starts: after the last row of the previous one (its time in ticks when it had
// one, and the hash of its row), `repeats` rows equal to that last row already taken.
struct PageCursor {
  std::optional<std::int64_t> time;
  std::int64_t key = 0;
  std::size_t repeats = 1;
  bool operator==(const PageCursor&) const = default;
};

// One page of a table's rows carrying the value, in a total order: by time (newest or oldest
// first, untimed rows last), then by a hash of the whole row, so that pages neither overlap nor
// skip rows however many share one instant. Each row comes packed in __qor_row, with its time
// in __qor_t and its hash in __qor_k:
//   let v = "…";
//   ['T']
//   | where …
//   | project __qor_row = pack_all(true), __qor_t = tolong(todatetime(['TimeGenerated']))
//   | extend __qor_k = hash(tostring(__qor_row))
//   | where …               (after the cursor, from the second page on)
//   | sort by __qor_t desc nulls last, __qor_k asc
//   | take {limit + repeats}
// Without a spelled time field the rows are ordered by their hash alone.
std::string page_query(const discover::Binding& binding, std::string_view value, bool partial,
                       const std::optional<std::string>& time_column, LoadOrder order,
                       const std::optional<PageCursor>& after, std::size_t limit);

// The rows loaded for one table, in load order.
struct LoadedRows {
  std::vector<support::Json> rows;     // plain rows, as a fetch gives them
  std::optional<std::string> error;    // the page that failed; the rows before it stay
  bool stopped = false;                // the stop token asked for it between pages
  bool complete = false;               // the table had no more rows (fewer than the limit)
  bool operator==(const LoadedRows&) const = default;
};

struct LoadAllOptions {
  LoadOrder order = LoadOrder::NewestFirst;
  std::size_t limit = kLoadAllRows;
  std::size_t page = kLoadAllPage;
  std::stop_token stop{};  // checked before every page
  // After every page, with the rows loaded so far; on the calling (blocking) thread.
  std::function<void(std::size_t loaded)> on_progress{};
};

// Loads up to `limit` rows of `table` that carry the TraceSpec's value, `page` at a time, one page
// after the other. `lane` is the table's lane of the shown trace; its cards tell how the table
// spells the time field. A failing page ends the load with its error and the rows so far.
LoadedRows load_all(loganalytics::Client& client, const std::string& workspace_id,
                    const TraceSpec& spec, const Lane& lane, bool partial,
                    const LoadAllOptions& options);

// The same through a client of its own; a connection failure is the load's error.
LoadedRows load_all(const Settings& settings, const std::string& workspace_id,
                    const TraceSpec& spec, const Lane& lane, bool partial,
                    const LoadAllOptions& options);

// The trace with the lane of `table` rebuilt from `rows` by the same lane building as a fetch
// (cards "{table}#{n}" in row order, sorted by time), keeping up to kLoadAllRows of them, and
// the trace assembled again (lane order, span, card total, matches). A table without a lane,
// or one the key has no binding in, leaves the trace as it is.
Trace with_lane_rows(const Trace& trace, const TraceSpec& spec, std::string_view table,
                     std::vector<support::Json> rows);

}  // namespace qor::trace
