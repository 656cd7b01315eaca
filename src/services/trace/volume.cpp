/*
 * Finds the lanes that may have been cut at the per-lane card cap, asks the workspace for their
 * real row counts, and loads every row of one table page by page. cut_lanes picks the tables.
 * count_queries writes batched union queries. count_tables runs them through spec_answers and maps
 * each answer row back to its table by the lane column, and cut_text renders the result. load_all
 * calls page_query repeatedly, carrying a PageCursor from the last row taken, because rows are
 * ordered by time and then by a hash of the whole row. with_lane_rows then rebuilds that lane from
 * the loaded rows. The Settings overloads only connect a client and delegate.
 */
#include "services/trace/volume.hpp"

#include <algorithm>

#include "services/loganalytics/kql.hpp"
#include "services/trace/fetch.hpp"
#include "services/trace/query.hpp"
#include "support/utf8.hpp"

namespace qor::trace {

using discover::Binding;
using loganalytics::column_ref;
using loganalytics::kql_string;
using loganalytics::table_ref;

namespace {

// page_query writes these column names and load_all reads them back, so the two must agree.
constexpr std::string_view kTimeColumn = "__qor_t";
constexpr std::string_view kHashColumn = "__qor_k";

// Binds the value once as the KQL variable v, which the text from predicate refers to (for example
// "['OrderId'] == v"). kql_string quotes and escapes the value.
std::string let_value(std::string_view value) {
  std::string q = "let v = ";
  q += kql_string(value);
  q += ";\n";
  return q;
}

// Absent for a missing or non-integer cell, for example the time of a row whose time field is
// null.
std::optional<std::int64_t> integer_of(const support::Json& row, std::string_view column) {
  const auto it = row.find(column);
  if (it == row.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

}  // namespace

std::vector<loganalytics::Client::QueryResult> spec_answers(loganalytics::Client& client,
                                                           const std::string& workspace_id,
                                                           std::span<const std::string> queries,
                                                           const TraceSpec& spec) {
  // An absolute window, when present, takes precedence over the relative range.
  return spec.window ? client.query_all(workspace_id, queries, *spec.window)
                     : client.query_all(workspace_id, queries, spec.range);
}

// ---- counts --------------------------------------------------------------------------------

std::vector<std::string> cut_lanes(const Trace& trace, const TraceSpec& spec) {
  std::vector<std::string> out;
  for (const Lane& lane : trace.lanes) {
    // Fewer cards than the cap means nothing was cut. A lane whose name the key is not bound in
    // cannot be counted by table.
    if (lane.blocks.size() != kMaxCardsPerLane || !binding_for(spec.key, lane.name)) continue;
    // A lane whose cards come from another table, as after re-laning, is not a table lane even
    // when its name matches a bound table.
    const bool from_table = std::ranges::all_of(
        lane.blocks, [&](const Block& b) { return b.table == lane.name; });
    if (from_table) out.push_back(lane.name);
  }
  return out;
}

std::vector<std::string> count_queries(const TraceSpec& spec, std::span<const std::string> tables,
                                       bool partial) {
  // Tables without a binding are dropped here, so the batches are cut from bound and not from
  // tables.
  std::vector<const Binding*> bound;
  for (const std::string& table : tables)
    if (const Binding* b = binding_for(spec.key, table)) bound.push_back(b);
  std::vector<std::string> queries;
  // With 26 bound tables and a batch size of 25, start takes the values 0 and 25, giving a second
  // query that holds T25 alone.
  for (std::size_t start = 0; start < bound.size(); start += kBatchSize) {
    std::string q = let_value(spec.value);
    // isfuzzy lets the union run even when some legs cannot be resolved, so one bad table need not
    // fail its whole batch.
    q += "union isfuzzy=true\n";
    const std::size_t end = std::min(start + kBatchSize, bound.size());
    for (std::size_t i = start; i < end; ++i) {
      const Binding& b = *bound[i];
      if (i > start) q += ",\n";
      q += "    (";
      q += table_ref(b.table);
      q += " | where ";
      q += predicate(b.field, b.kind, partial);
      // Each leg gives one row with Count and the table name in kLaneColumn, which is how
      // count_tables tells the legs apart.
      q += " | count | extend ";
      q += kLaneColumn;
      q += " = ";
      q += kql_string(b.table);
      q += ')';
    }
    queries.push_back(std::move(q));
  }
  return queries;
}

std::map<std::string, LaneTotal> count_tables(loganalytics::Client& client,
                                              const std::string& workspace_id, const TraceSpec& spec,
                                              const std::vector<std::string>& tables, bool partial) {
  std::map<std::string, LaneTotal> totals;
  if (tables.empty()) return totals;
  const std::vector<std::string> queries = count_queries(spec, tables, partial);
  auto answers = spec_answers(client, workspace_id, queries, spec);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // Answer i covers the tables from i*kBatchSize onward, because count_queries cut its batches
    // in the same order and size.
    const std::size_t start = i * kBatchSize;
    const std::size_t end = std::min(start + kBatchSize, tables.size());
    if (!answers[i]) {
      for (std::size_t j = start; j < end; ++j) totals[tables[j]].error = answers[i].error();
      continue;
    }
    // Every table of the batch starts with this error, so a table with no usable row in the answer
    // keeps it; a valid row clears it below.
    for (std::size_t j = start; j < end; ++j)
      totals[tables[j]].error = "the workspace gave no count for this table";
    for (const support::Json& row : *answers[i]) {
      if (!row.is_object()) continue;
      const auto lane = row.find(kLaneColumn);
      const auto count = row.find("Count");
      // Rows without a string lane name or a non-negative integer Count are ignored.
      if (lane == row.end() || !lane->is_string() || count == row.end() ||
          !count->is_number_integer() || count->get<std::int64_t>() < 0)
        continue;
      const auto entry = totals.find(lane->get<std::string>());
      // Only the tables of this batch: a name the query did not ask for is not believed.
      if (entry == totals.end() ||
          std::find(tables.begin() + static_cast<std::ptrdiff_t>(start),
                    tables.begin() + static_cast<std::ptrdiff_t>(end),
                    entry->first) == tables.begin() + static_cast<std::ptrdiff_t>(end))
        continue;
      // Count was checked to be non-negative above, so reading it as unsigned keeps its value.
      entry->second.rows = count->get<std::uint64_t>();
      entry->second.error.clear();
    }
  }
  return totals;
}

std::map<std::string, LaneTotal> count_cut_lanes(loganalytics::Client& client,
                                                 const std::string& workspace_id,
                                                 const TraceSpec& spec, const Trace& trace) {
  return count_tables(client, workspace_id, spec, cut_lanes(trace, spec), trace.partial);
}

std::map<std::string, LaneTotal> count_cut_lanes(const Settings& settings,
                                                 const std::string& workspace_id,
                                                 const TraceSpec& spec, const Trace& trace) {
  // Checking here first means no connection is opened when nothing was cut.
  const std::vector<std::string> tables = cut_lanes(trace, spec);
  if (tables.empty()) return {};
  auto client = loganalytics::Client::connect(settings, loganalytics::shared_credential(settings));
  if (!client) {
    std::map<std::string, LaneTotal> totals;
    // Each cut table gets the connection error and no row count.
    for (const std::string& t : tables) totals[t] = {std::nullopt, client.error()};
    return totals;
  }
  return count_cut_lanes(*client, workspace_id, spec, trace);
}

std::string thousands(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  // One comma per three digits is an upper bound on the separators needed.
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before digit i when the digits left are a multiple of three: for "4812", i=1
    // leaves 3, giving "4,812".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string cut_text(std::size_t shown, const LaneTotal* total) {
  std::string out = thousands(shown);
  // A known total no larger than shown means the lane was not really cut, so the number stands
  // alone (200 of 200 gives "200").
  if (total && total->rows && *total->rows <= shown) return out;
  out += " of ";
  out += total && total->rows ? thousands(*total->rows) : std::string("?");
  return out;
}

// ---- load all ------------------------------------------------------------------------------

std::optional<std::string> spelled_time_field(const Lane& lane, std::string_view time_field) {
  if (time_field.empty()) return std::nullopt;
  // Splits the field at dots: "props.at" gives "props" and "at"; a field with no dot is one
  // segment.
  std::vector<std::string_view> segments;
  for (std::size_t at = 0;;) {
    const std::size_t dot = time_field.find('.', at);
    segments.push_back(time_field.substr(at, dot == std::string_view::npos ? dot : dot - at));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  for (const Block& block : lane.blocks) {
    // The same walk as lookup_entry, keeping every key as the row spells it.
    const support::Json* at = &block.row.get();
    std::string spelled;
    bool found = true;
    for (std::string_view segment : segments) {
      if (!at->is_object()) {
        found = false;
        break;
      }
      const support::Json* next = nullptr;
      for (const auto& [key, value] : at->items()) {
        // The segment is used as given and the row's key is lowered, so a time field written in
        // lower case, as the candidates give it, matches keys of any case.
        if (support::utf8::lower(key) == segment) {
          // The first key that matches at each level supplies the spelling.
          if (!spelled.empty()) spelled += '.';
          spelled += key;
          next = &value;
          break;
        }
      }
      if (!next) {
        found = false;
        break;
      }
      at = next;
    }
    // The first card that has the whole path decides; cards that lack it are passed over.
    if (found) return spelled;
  }
  return std::nullopt;
}

std::string page_query(const Binding& binding, std::string_view value, bool partial,
                       const std::optional<std::string>& time_column, LoadOrder order,
                       const std::optional<PageCursor>& after, std::size_t limit) {
  const bool newest = order == LoadOrder::NewestFirst;
  std::string q = let_value(value);
  q += table_ref(binding.table);
  q += "\n| where ";
  q += predicate(binding.field, binding.kind, partial);
  q += "\n| project ";
  q += kRowColumn;
  // The whole row is packed into one column, which load_all later unpacks, and the text of that
  // packed row is what gets hashed.
  q += " = pack_all(true)";
  if (time_column) {
    q += ", ";
    q += kTimeColumn;
    // The time is turned into a long, the tick count the cursor stores.
    q += " = tolong(todatetime(";
    q += column_ref(*time_column);
    q += "))";
  }
  q += "\n| extend ";
  q += kHashColumn;
  q += " = hash(tostring(";
  q += kRowColumn;
  q += "))";
  if (after) {
    // Rows equal to the cursor's are taken again and the ones already loaded dropped: two
    // rows alike in time and hash can't be told apart, so they are counted instead.
    const std::string key = std::string(kHashColumn) + " >= " + std::to_string(after->key);
    const std::string t(kTimeColumn);
    q += "\n| where ";
    // Without a time column the rows are ordered by hash alone, so only the hash bounds the page.
    if (!time_column) {
      q += key;
    } else if (!after->time) {
      q += "isnull(" + t + ") and " + key;
    } else {
      const std::string at = std::to_string(*after->time);
      q += "isnull(" + t + ") or " + t + (newest ? " < " : " > ") + at + " or (" + t +
           " == " + at + " and " + key + ")";
    }
  }
  q += "\n| sort by ";
  if (time_column) {
    q += kTimeColumn;
    q += newest ? " desc nulls last, " : " asc nulls last, ";
  }
  q += kHashColumn;
  q += " asc\n| take ";
  // The rows equal to the cursor that were already loaded come back again and are skipped, so they
  // are added to the take: 2000 plus 3 repeats gives 2003.
  q += std::to_string(limit + (after ? after->repeats : 0));
  return q;
}

LoadedRows load_all(loganalytics::Client& client, const std::string& workspace_id,
                    const TraceSpec& spec, const Lane& lane, bool partial,
                    const LoadAllOptions& options) {
  LoadedRows out;
  const Binding* binding = binding_for(spec.key, lane.name);
  if (!binding) {
    out.error = "the key has no field in " + lane.name;
    return out;
  }
  const std::optional<std::string> time_column = spelled_time_field(lane, spec.time_field);
  std::optional<PageCursor> cursor;
  // A page of at least one row lets every pass make progress.
  const std::size_t page = std::max<std::size_t>(options.page, 1);
  while (out.rows.size() < options.limit) {
    if (options.stop.stop_requested()) {
      out.stopped = true;
      break;
    }
    // The last page shrinks to what the limit still allows: with a limit of 10,000 and 9,500 rows
    // loaded, want is 500.
    const std::size_t want = std::min(page, options.limit - out.rows.size());
    const std::string query =
        page_query(*binding, spec.value, partial, time_column, options.order, cursor, want);
    // One query is sent, so the first answer is its only answer.
    auto answer = std::move(spec_answers(client, workspace_id, std::span(&query, 1), spec).front());
    if (!answer) {
      out.error = answer.error();
      break;
    }
    // The page starts with the rows equal to the cursor's that were loaded already.
    std::size_t skip = cursor ? cursor->repeats : 0;
    const std::size_t asked = want + skip;
    std::size_t got = 0;
    for (support::Json& row : *answer) {
      if (!row.is_object()) continue;
      const auto packed = row.find(kRowColumn);
      const auto key = integer_of(row, kHashColumn);
      // Rows without a packed object or an integer hash are skipped and not counted in got, though
      // they still count toward answer->size().
      if (packed == row.end() || !packed->is_object() || !key) continue;
      const std::optional<std::int64_t> time = integer_of(row, kTimeColumn);
      // Two absent times compare equal, so untimed rows match an untimed cursor.
      const bool same = cursor && cursor->time == time && cursor->key == *key;
      if (same && skip > 0) {
        --skip;
        continue;
      }
      // Once a row is kept, no later row is dropped as a repeat.
      skip = 0;
      if (out.rows.size() == options.limit) break;
      out.rows.push_back(unpack_row(std::move(*packed)));
      ++got;
      // A run of rows equal in time and hash grows the cursor's repeats, so the next page skips
      // that many. For example, three such rows ending a page give PageCursor{42, -7, 3}. A
      // different row restarts the count at 1.
      if (same) {
        ++cursor->repeats;
      } else {
        cursor = PageCursor{time, *key, 1};
      }
    }
    if (options.on_progress) options.on_progress(out.rows.size());
    // Fewer rows than asked means the table has run out. A page that added nothing also ends the
    // load, so the loop cannot spin without progress.
    if (answer->size() < asked || got == 0) {
      out.complete = true;
      break;
    }
  }
  return out;
}

LoadedRows load_all(const Settings& settings, const std::string& workspace_id,
                    const TraceSpec& spec, const Lane& lane, bool partial,
                    const LoadAllOptions& options) {
  auto client = loganalytics::Client::connect(settings, loganalytics::shared_credential(settings));
  if (!client) {
    LoadedRows out;
    out.error = client.error();
    return out;
  }
  return load_all(*client, workspace_id, spec, lane, partial, options);
}

Trace with_lane_rows(const Trace& trace, const TraceSpec& spec, std::string_view table,
                     std::vector<support::Json> rows) {
  const Binding* binding = binding_for(spec.key, table);
  const auto it = std::ranges::find(trace.lanes, table, &Lane::name);
  // A table with no binding or no lane returns the trace unchanged.
  if (!binding || it == trace.lanes.end()) return trace;
  std::vector<Lane> lanes = trace.lanes;
  lanes[static_cast<std::size_t>(it - trace.lanes.begin())] =
      build_lane({binding->table, binding->field}, std::move(rows), spec.roles(), kLoadAllRows);
  // Reassembly recomputes what depends on every lane, such as the row total and the span, from the
  // new lane set.
  return assemble_trace(std::move(lanes), trace.value, trace.key_label, trace.partial);
}

}  // namespace qor::trace
