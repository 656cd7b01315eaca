/*
 * Follows a key's value through a workspace's tables. fetch turns the tables the key is bound in
 * into batches of trace queries and sends them all through the client at once. It then sorts the
 * packed rows of each answer back to their tables by the lane column and hands them to
 * trace_from_rows. run connects a client and calls fetch at most twice, first for the exact value
 * and then as a fragment. Each batch's text, with its time window written in, is kept on the trace
 * for queries_text and lane_queries_text. suggest sends its batches one after another.
 */
#include "services/trace/fetch.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "services/trace/query.hpp"
#include "support/time.hpp"
#include "support/utf8.hpp"

namespace qor::trace {

using discover::Binding;

// Null cells are dropped, and each other cell goes through unwrap_dynamic, so dynamic text becomes
// JSON again. For example, {"Props":"{\"Region\":\"eu\"}","Gone":null} becomes
// {"Props":{"Region":"eu"}}.
support::Json unpack_row(support::Json&& packed) {
  support::Json row = support::Json::object();
  for (auto& [name, cell] : packed.items()) {
    if (cell.is_null()) continue;
    row[name] = loganalytics::unwrap_dynamic(std::move(cell));
  }
  return row;
}

namespace {

// The lane of a table no query could reach: the client did not connect.
Lane unreached_lane(const std::string& table, const std::string& error) {
  Lane lane;
  lane.name = table;
  lane.error = error;
  lane.status = LaneStatus::Failed;
  return lane;
}

}  // namespace

Trace fetch(const std::string& workspace_id, const std::vector<std::string>& tables,
            loganalytics::Client& client, const TraceSpec& spec, bool partial) {
  // Bindings keep the order of `tables`. Tables without a binding get no query here;
  // trace_from_rows still receives the full list and builds their lanes.
  std::vector<Binding> queue;
  for (const std::string& table : tables)
    if (const Binding* b = binding_for(spec.key, table)) queue.push_back(*b);

  // Every batch goes out at once (at most four in flight); the answers are taken in batch
  // order, as if the batches had run one after another.
  // A look-back range is sent as such; the window it covered is recorded with the batches'
  // texts (the service's clock may differ by a moment, the texts say exactly what they ask).
  const loganalytics::TimeWindow window =
      spec.window.value_or(loganalytics::window_ending(spec.range, support::now_ms()));
  // `queries` holds the texts that go out, without a window filter, because the request's time
  // range carries it. `sent` records the same batches with the window written in. For example, 27
  // bound tables give batches of 25 and 2.
  std::vector<std::string> queries;
  std::vector<BatchQuery> sent;
  for (std::size_t start = 0; start < queue.size(); start += kBatchSize) {
    const std::span<const Binding> batch =
        std::span(queue).subspan(start, std::min(kBatchSize, queue.size() - start));
    queries.push_back(trace_query(batch, spec.value, partial));
    BatchQuery& q = sent.emplace_back();
    for (const Binding& b : batch) q.tables.push_back(b.table);
    q.text = trace_query(batch, spec.value, partial, window);
  }
  // There is one answer per query, in the same order, so answer i belongs to batch i.
  auto answers = spec.window ? client.query_all(workspace_id, queries, *spec.window)
                             : client.query_all(workspace_id, queries, spec.range);

  // The answers sorted back to their tables; the lanes are built from them as from any rows.
  std::map<std::string, TableRows> by_table;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    auto& rows = answers[i];
    if (!rows) {
      // A failed answer fails every table of its batch. Answer 2 covers queue entries 50 to 74,
      // and the last batch stops at the end of the queue.
      const std::size_t start = i * kBatchSize;
      for (std::size_t j = start; j < std::min(start + kBatchSize, queue.size()); ++j)
        by_table[queue[j].table].error = rows.error();
      continue;
    }
    for (support::Json& row : *rows) {
      // Rows without a string lane or an object row are skipped without error.
      if (!row.is_object()) continue;
      const auto lane = row.find(kLaneColumn);
      const auto packed = row.find(kRowColumn);
      if (lane == row.end() || !lane->is_string() || packed == row.end() || !packed->is_object())
        continue;
      // A lane shows its first rows only; the rest are not kept.
      auto& kept = by_table[lane->get<std::string>()].rows;
      // The cap counts rows per lane in the order they are read, which is batch order. Later rows
      // of a busy table are dropped.
      if (kept.size() < kMaxCardsPerLane) kept.push_back(unpack_row(std::move(*packed)));
    }
  }
  Trace trace = trace_from_rows(spec, tables, std::move(by_table), partial);
  trace.queries = std::move(sent);
  // The window is recorded even for a look-back range, taken from the clock at fetch time.
  trace.window = Span{window.start_ms, window.end_ms};
  return trace;
}

Trace run(const Settings& settings, const std::string& workspace_id,
          const std::vector<std::string>& tables, const TraceSpec& spec) {
  return run(settings, loganalytics::shared_credential(settings), workspace_id, tables, spec);
}

Trace run(const Settings& settings, std::shared_ptr<loganalytics::Credential> credential,
          const std::string& workspace_id, const std::vector<std::string>& tables,
          const TraceSpec& spec) {
  auto client = loganalytics::Client::connect(settings, std::move(credential));
  // No query is sent in this case. Every listed table, bound or not, becomes a failed lane in list
  // order, carrying the connection's error.
  if (!client) {
    Trace trace;
    trace.value = spec.value;
    trace.key_label = spec.key.label;
    for (const std::string& table : tables)
      trace.lanes.push_back(unreached_lane(table, client.error()));
    return trace;
  }
  Trace exact = fetch(workspace_id, tables, *client, spec, false);
  // A value that trims to nothing is never retried as a fragment.
  if (exact.rows > 0 || support::utf8::trim(spec.value).empty()) return exact;
  Trace fragment = fetch(workspace_id, tables, *client, spec, true);
  // When both searches find no rows, the exact result is kept, so `partial` stays false.
  return fragment.rows > 0 ? fragment : exact;
}

std::string queries_text(const Trace& trace) {
  std::string out;
  for (const BatchQuery& q : trace.queries) {
    if (!out.empty()) out += "\n\n";
    out += q.text;
  }
  return out;
}

std::string lane_queries_text(const Trace& trace, const Lane& lane) {
  // The set holds the lane's own name plus the tables its cards came from. A batch's text is
  // included if it asked for any of them.
  std::set<std::string, std::less<>> tables = {lane.name};
  for (const Block& b : lane.blocks) tables.insert(b.table);
  std::string out;
  for (const BatchQuery& q : trace.queries) {
    const bool asked = std::any_of(q.tables.begin(), q.tables.end(),
                                   [&](const std::string& t) { return tables.contains(t); });
    if (!asked) continue;
    if (!out.empty()) out += "\n\n";
    out += q.text;
  }
  return out;
}

std::vector<std::string> suggest(loganalytics::Client& client, const std::string& workspace_id,
                                 const discover::KeyCandidate& key,
                                 const std::vector<std::string>& tables, std::string_view input,
                                 loganalytics::TimeRange range) {
  const std::string_view fragment = support::utf8::trim(input);
  // For example, "  ab  " trims to 2 bytes and sends no query.
  if (fragment.size() < kSuggestMinBytes) return {};

  std::vector<Binding> bindings;
  for (const std::string& table : tables)
    if (const Binding* b = binding_for(key, table)) bindings.push_back(*b);

  std::set<std::string> values;
  // The limit is checked only before each batch, so a single batch may add more values than the
  // limit.
  for (std::size_t start = 0; start < bindings.size() && values.size() < kMaxSuggestions;
       start += kBatchSize) {
    const std::span<const Binding> batch =
        std::span(bindings).subspan(start, std::min(kBatchSize, bindings.size() - start));
    auto rows = client.query(workspace_id, suggest_query(batch, fragment), range);
    // A failed query adds no values, and later batches still run.
    if (rows) add_suggested_values(*rows, values);
  }
  return first_suggestions(values);
}

}  // namespace qor::trace
