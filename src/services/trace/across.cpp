#include "services/trace/across.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <span>

#include "services/trace/fetch.hpp"
#include "services/trace/query.hpp"
#include "support/utf8.hpp"

namespace qor::trace {

using discover::Binding;
using discover::TableOrigin;

namespace {

// One workspace's bound tables: the bindings with the tables' own names, and their shown names.
struct WorkspaceLegs {
  std::string workspace_id;
  std::vector<Binding> bindings;  // `table`: as the workspace names it
  std::vector<std::string> shown;
};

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
      ws = out.end() - 1;
    }
    Binding own = *b;
    own.table = t.table;
    ws->bindings.push_back(std::move(own));
    ws->shown.push_back(t.shown);
  }
  return out;
}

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
  const std::vector<AcrossQuery> queries = across_queries(tables, spec, partial);
  auto answers = client.query_all(addressed(queries), spec.range);
  std::map<std::string_view, const TableOrigin*> origin_of;
  for (const TableOrigin& t : tables) origin_of.emplace(t.shown, &t);

  std::map<std::string, TableRows> by_table;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const AcrossQuery& q = queries[i];
    auto& rows = answers[i];
    if (!rows) {
      for (const std::string& shown : q.tables) by_table[shown].error = rows.error();
      continue;
    }
    // The legs name their tables as the workspace does; a name this query did not ask for
    // (or one asked for by a query to another workspace) is dropped.
    std::map<std::string, const std::string*, std::less<>> shown_of;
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
      if (kept.size() < kMaxCardsPerLane) kept.push_back(unpack_row(std::move(*packed)));
    }
  }
  return trace_from_rows(spec, shown_names(tables), std::move(by_table), partial);
}

Trace run_across(const Settings& settings, const std::vector<TableOrigin>& tables,
                 const TraceSpec& spec) {
  return run_across(settings, loganalytics::shared_credential(settings), tables, spec);
}

Trace run_across(const Settings& settings, std::shared_ptr<loganalytics::Credential> credential,
                 const std::vector<TableOrigin>& tables, const TraceSpec& spec) {
  auto client = loganalytics::Client::connect(settings, std::move(credential));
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
  if (exact.rows > 0 || support::utf8::trim(spec.value).empty()) return exact;
  Trace fragment = fetch_across(*client, tables, spec, true);
  return fragment.rows > 0 ? fragment : exact;
}

std::vector<std::string> suggest_across(loganalytics::Client& client,
                                        const std::vector<TableOrigin>& tables,
                                        const discover::KeyCandidate& key, std::string_view input,
                                        loganalytics::TimeRange range) {
  const std::string_view fragment = support::utf8::trim(input);
  if (fragment.size() < kSuggestMinBytes) return {};
  const auto queries = interleave(legs_by_workspace(tables, key), [&](std::span<const Binding> batch) {
    return suggest_query(batch, fragment);
  });
  std::set<std::string> values;
  for (auto& rows : client.query_all(addressed(queries), range))
    if (rows) add_suggested_values(*rows, values);
  return first_suggestions(values);
}

}  // namespace qor::trace
