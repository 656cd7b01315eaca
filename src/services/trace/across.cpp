/*
 * Follows one key value through tables held by several workspaces and merges the answers into a
 * single trace. legs_by_workspace groups the bound tables by workspace and renames each binding to
 * the workspace's own table name. interleave then cuts each group into batches and orders them so
 * the workspaces take turns. fetch_across sends all batches in one query_all call and maps each
 * answer row back to a shown table through the lane column. The cut-lane counting and load-all
 * paths reuse the single-workspace functions, giving each one a spec trimmed by spec_in to its own
 * workspace.
 */
#include "services/trace/across.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <span>

#include "services/trace/fetch.hpp"
#include "services/trace/query.hpp"
#include "support/time.hpp"
#include "support/utf8.hpp"

namespace qor::trace {

using discover::Binding;
using discover::TableOrigin;

namespace {

// One workspace's bound tables: the bindings with the tables' own names, and their shown names.
struct WorkspaceLegs {
  std::string workspace_id;
  std::vector<Binding> bindings;  // `table`: as the workspace names it
  // Parallel to `bindings`: shown[i] is the shown name of bindings[i], and interleave slices both
  // by the same range.
  std::vector<std::string> shown;
};

// Workspaces come in the order they first appear in `tables`, and a table with no binding is
// skipped. The binding is looked up by shown name and copied with `table` replaced, so "shop /
// Events" in ws-a gives a leg on "Events".
std::vector<WorkspaceLegs> legs_by_workspace(const std::vector<TableOrigin>& tables,
                                             const discover::KeyCandidate& key) {
  std::vector<WorkspaceLegs> out;
  std::set<std::string> taken;  // a shown table listed twice is queried once
  for (const TableOrigin& t : tables) {
    const Binding* b = binding_for(key, t.shown);
    if (!b || !taken.insert(t.shown).second) continue;
    auto ws = std::ranges::find(out, t.workspace_id, &WorkspaceLegs::workspace_id);
    if (ws == out.end()) {
      out.push_back(WorkspaceLegs{.workspace_id = t.workspace_id, .bindings = {}, .shown = {}});
      // Re-pointed after push_back, because growing `out` can invalidate the iterator `find`
      // returned.
      ws = out.end() - 1;
    }
    Binding own = *b;
    own.table = t.table;
    ws->bindings.push_back(std::move(own));
    ws->shown.push_back(t.shown);
  }
  return out;
}

// Round `start` gives each workspace that still has legs past `start` one batch of min(kBatchSize,
// remaining). With 31 legs in ws-a, 1 in ws-b and batches of 25, this gives ws-a 25, then ws-b 1,
// then ws-a 6. The loop ends on the first round in which no workspace had anything left, so empty
// legs give no queries.
template <typename MakeText>
std::vector<AcrossQuery> interleave(const std::vector<WorkspaceLegs>& legs, MakeText make_text) {
  std::vector<AcrossQuery> out;
  for (std::size_t start = 0;; start += kBatchSize) {
    bool any = false;
    for (const WorkspaceLegs& ws : legs) {
      if (start >= ws.bindings.size()) continue;
      any = true;
      const std::size_t n = std::min(kBatchSize, ws.bindings.size() - start);
      out.push_back(AcrossQuery{
          .workspace_id = ws.workspace_id,
          .kql = make_text(std::span(ws.bindings).subspan(start, n)),
          .tables = std::vector<std::string>(ws.shown.begin() + static_cast<std::ptrdiff_t>(start),
                                             ws.shown.begin() + static_cast<std::ptrdiff_t>(start + n)),
      });
    }
    if (!any) break;
  }
  return out;
}

// Keeps the order of `queries`, because fetch_across reads answers[i] against queries[i].
std::vector<loganalytics::Client::AddressedQuery> addressed(const std::vector<AcrossQuery>& queries) {
  std::vector<loganalytics::Client::AddressedQuery> out;
  out.reserve(queries.size());
  for (const AcrossQuery& q : queries) out.push_back({q.workspace_id, q.kql});
  return out;
}

std::vector<std::string> shown_names(const std::vector<TableOrigin>& tables) {
  std::vector<std::string> out;
  out.reserve(tables.size());
  for (const TableOrigin& t : tables) out.push_back(t.shown);
  return out;
}

}  // namespace

std::vector<AcrossQuery> across_queries(const std::vector<TableOrigin>& tables,
                                        const TraceSpec& spec, bool partial) {
  return interleave(legs_by_workspace(tables, spec.key), [&](std::span<const Binding> batch) {
    return trace_query(batch, spec.value, partial);
  });
}

Trace fetch_across(loganalytics::Client& client, const std::vector<TableOrigin>& tables,
                   const TraceSpec& spec, bool partial) {
  // Legs are computed once and used for both query sets, so `texts` lines up with `queries` batch
  // for batch.
  const std::vector<WorkspaceLegs> legs = legs_by_workspace(tables, spec.key);
  const std::vector<AcrossQuery> queries = interleave(legs, [&](std::span<const Binding> batch) {
    return trace_query(batch, spec.value, partial);
  });
  // As a single workspace's fetch: the window a look-back range covered is recorded with the
  // texts of the batches, which say exactly what they asked.
  const loganalytics::TimeWindow window =
      spec.window.value_or(loganalytics::window_ending(spec.range, support::now_ms()));
  // These texts name the window and are only shown to the user. The queries actually sent leave
  // the window out and pass it, or the range, to query_all instead.
  const std::vector<AcrossQuery> texts = interleave(legs, [&](std::span<const Binding> batch) {
    return trace_query(batch, spec.value, partial, window);
  });
  const auto sent = addressed(queries);
  auto answers = spec.window ? client.query_all(sent, *spec.window) : client.query_all(sent, spec.range);
  // Keys view strings inside `tables`, which must outlive the map; for a duplicated shown name,
  // emplace keeps the first origin.
  std::map<std::string_view, const TableOrigin*> origin_of;
  for (const TableOrigin& t : tables) origin_of.emplace(t.shown, &t);

  std::map<std::string, TableRows> by_table;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const AcrossQuery& q = queries[i];
    auto& rows = answers[i];
    // A failed batch puts its error on every shown table it covered, so other batches and
    // workspaces are untouched.
    if (!rows) {
      for (const std::string& shown : q.tables) by_table[shown].error = rows.error();
      continue;
    }
    // The legs name their tables as the workspace does; a name this query did not ask for
    // (or one asked for by a query to another workspace) is dropped.
    std::map<std::string, const std::string*, std::less<>> shown_of;
    // Maps the workspace's own table name back to the shown name; `at` cannot miss, since q.tables
    // were taken from `tables`.
    for (const std::string& shown : q.tables) shown_of.emplace(origin_of.at(shown)->table, &shown);
    for (support::Json& row : *rows) {
      if (!row.is_object()) continue;
      const auto lane = row.find(kLaneColumn);
      const auto packed = row.find(kRowColumn);
      if (lane == row.end() || !lane->is_string() || packed == row.end() || !packed->is_object())
        continue;
      const auto shown = shown_of.find(lane->get_ref<const std::string&>());
      if (shown == shown_of.end()) continue;
      auto& kept = by_table[*shown->second].rows;
      // Rows past kMaxCardsPerLane for one table are dropped, counted across all batches that name
      // it.
      if (kept.size() < kMaxCardsPerLane) kept.push_back(unpack_row(std::move(*packed)));
    }
  }
  // Every shown name is passed, bound or not, so unbound tables still get lanes.
  Trace trace = trace_from_rows(spec, shown_names(tables), std::move(by_table), partial);
  // "Copy query" gives each batch under the shown names of its tables; with several workspaces
  // its text starts with a comment naming the workspace it is to be run in.
  const bool several = std::ranges::any_of(
      tables, [&](const TableOrigin& t) { return t.workspace_id != tables.front().workspace_id; });
  for (const AcrossQuery& q : texts) {
    // Each batch holds at least one table, so front() names the batch's workspace.
    std::string text = several ? "// " + origin_of.at(q.tables.front())->workspace + "\n" + q.kql : q.kql;
    trace.queries.push_back(BatchQuery{.tables = q.tables, .text = std::move(text)});
  }
  // The window recorded is the one the shown texts name, whether it was given explicitly or
  // derived from the range.
  trace.window = Span{window.start_ms, window.end_ms};
  return trace;
}

Trace run_across(const Settings& settings, const std::vector<TableOrigin>& tables,
                 const TraceSpec& spec) {
  return run_across(settings, loganalytics::shared_credential(settings), tables, spec);
}

Trace run_across(const Settings& settings, std::shared_ptr<loganalytics::Credential> credential,
                 const std::vector<TableOrigin>& tables, const TraceSpec& spec) {
  auto client = loganalytics::Client::connect(settings, std::move(credential));
  // When the connection fails, each table gets a Failed lane carrying the connection error, and
  // nothing is queried.
  if (!client) {
    Trace trace;
    trace.value = spec.value;
    trace.key_label = spec.key.label;
    for (const TableOrigin& t : tables) {
      Lane lane;
      lane.name = t.shown;
      lane.error = client.error();
      lane.status = LaneStatus::Failed;
      trace.lanes.push_back(std::move(lane));
    }
    return trace;
  }
  Trace exact = fetch_across(*client, tables, spec, false);
  // A blank or whitespace-only value skips the fragment search; the fragment result is kept only
  // when it found rows.
  if (exact.rows > 0 || support::utf8::trim(spec.value).empty()) return exact;
  Trace fragment = fetch_across(*client, tables, spec, true);
  return fragment.rows > 0 ? fragment : exact;
}

std::vector<std::string> suggest_across(loganalytics::Client& client,
                                        const std::vector<TableOrigin>& tables,
                                        const discover::KeyCandidate& key, std::string_view input,
                                        loganalytics::TimeRange range) {
  const std::string_view fragment = support::utf8::trim(input);
  // A trimmed input shorter than kSuggestMinBytes sends no query.
  if (fragment.size() < kSuggestMinBytes) return {};
  const auto queries = interleave(legs_by_workspace(tables, key), [&](std::span<const Binding> batch) {
    return suggest_query(batch, fragment);
  });
  std::set<std::string> values;
  // Failed answers are skipped; the set keeps the values distinct and in byte order.
  for (auto& rows : client.query_all(addressed(queries), range))
    if (rows) add_suggested_values(*rows, values);
  return first_suggestions(values);
}

// Only tables of `workspace_id` are kept, with each binding renamed to its own table name. A
// second shown name for the same own table is dropped, and the first binding is kept.
TraceSpec spec_in(const TraceSpec& spec, const std::vector<TableOrigin>& tables,
                  std::string_view workspace_id) {
  std::vector<Binding> own;
  for (const TableOrigin& t : tables) {
    if (t.workspace_id != workspace_id) continue;
    const Binding* b = binding_for(spec.key, t.shown);
    if (!b || std::ranges::any_of(own, [&](const Binding& o) { return o.table == t.table; })) continue;
    own.push_back(*b);
    own.back().table = t.table;
  }
  TraceSpec out = spec;
  out.key.bindings = discover::SharedList<Binding>(std::move(own));
  return out;
}

std::map<std::string, LaneTotal> count_cut_lanes_across(const Settings& settings,
                                                        const std::vector<TableOrigin>& tables,
                                                        const TraceSpec& spec, const Trace& trace) {
  std::map<std::string, LaneTotal> totals;
  const std::vector<std::string> cut = cut_lanes(trace, spec);
  if (cut.empty()) return totals;
  std::map<std::string_view, const TableOrigin*> origin_of;
  for (const TableOrigin& t : tables) origin_of.emplace(t.shown, &t);
  // The cut tables by workspace, in the order the workspaces first come.
  std::vector<std::pair<std::string, std::vector<const TableOrigin*>>> by_workspace;
  for (const std::string& shown : cut) {
    const auto o = origin_of.find(shown);
    // A cut lane whose shown name has no origin gets this error instead of a count.
    if (o == origin_of.end()) {
      totals[shown] = LaneTotal{.rows = std::nullopt, .error = "no open workspace holds this table"};
      continue;
    }
    auto ws = std::ranges::find(by_workspace, o->second->workspace_id,
                                &std::pair<std::string, std::vector<const TableOrigin*>>::first);
    // Inserting at the end keeps the workspaces in the order they first come among the cut lanes.
    if (ws == by_workspace.end()) ws = by_workspace.insert(ws, {o->second->workspace_id, {}});
    ws->second.push_back(o->second);
  }
  // If every cut lane lacked an origin, no connection is opened.
  if (by_workspace.empty()) return totals;
  // One connection serves every workspace; if it fails, every workspace's tables get its error in
  // the loop below.
  auto client = loganalytics::Client::connect(settings, loganalytics::shared_credential(settings));
  for (const auto& [workspace_id, origins] : by_workspace) {
    if (!client) {
      for (const TableOrigin* o : origins) totals[o->shown] = LaneTotal{.rows = std::nullopt, .error = client.error()};
      continue;
    }
    std::vector<std::string> own;
    for (const TableOrigin* o : origins) own.push_back(o->table);
    // Counts come back keyed by own table names and are moved under the shown names; a table
    // missing from `counted` gets no entry.
    auto counted = count_tables(*client, workspace_id, spec_in(spec, tables, workspace_id), own, trace.partial);
    for (const TableOrigin* o : origins) {
      if (auto c = counted.find(o->table); c != counted.end()) totals[o->shown] = std::move(c->second);
    }
  }
  return totals;
}

LoadedRows load_all_across(const Settings& settings, const std::vector<TableOrigin>& tables,
                           const TraceSpec& spec, const Lane& lane, bool partial,
                           const LoadAllOptions& options) {
  // The first origin with the lane's shown name decides the workspace.
  const auto origin = std::ranges::find(tables, lane.name, &TableOrigin::shown);
  if (origin == tables.end()) {
    LoadedRows out;
    out.error = "no open workspace holds " + lane.name;
    return out;
  }
  Lane own = lane;
  // The lane is renamed to the workspace's own table name before load_all sees it.
  own.name = origin->table;
  return load_all(settings, origin->workspace_id, spec_in(spec, tables, origin->workspace_id), own, partial,
                  options);
}

}  // namespace qor::trace
