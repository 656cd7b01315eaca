/*
 * Merges the scanned tables of several workspaces into one list for key discovery. unite drops
 * repeated customer ids and labels each remaining workspace with workspace_labels. It then renames
 * every table to its shown name and records a TableOrigin beside it, keeping origins and schemas
 * index-aligned. analyze_across then runs analyze over the renamed schemas; by default names are
 * qualified exactly when more than one distinct customer id is present.
 */
#include "services/discover/across.hpp"

#include <set>

namespace qor::discover {

std::string qualified_table(std::string_view workspace_name, std::string_view table) {
  std::string out(workspace_name);
  out += " / ";
  out += table;
  return out;
}

std::vector<std::string> workspace_labels(const std::vector<WorkspaceTables>& workspaces) {
  // n[i] counts every workspace equal to workspace i under `same`, including i itself, so a count
  // of 1 means unique. The work grows with the square of the workspace count.
  auto count = [&](auto same) {
    std::vector<std::size_t> n(workspaces.size(), 0);
    for (std::size_t i = 0; i < workspaces.size(); ++i)
      for (const auto& other : workspaces) n[i] += same(workspaces[i], other) ? 1 : 0;
    return n;
  };
  const auto by_name = count([](const auto& a, const auto& b) { return a.name == b.name; });
  const auto by_group = count([](const auto& a, const auto& b) {
    return a.name == b.name && a.resource_group == b.resource_group;
  });
  std::vector<std::string> out;
  out.reserve(workspaces.size());
  for (std::size_t i = 0; i < workspaces.size(); ++i) {
    const WorkspaceTables& w = workspaces[i];
    if (by_name[i] == 1)
      out.push_back(w.name);
    else if (by_group[i] == 1 && !w.resource_group.empty())
      out.push_back(w.name + " (" + w.resource_group + ")");
    else
      out.push_back(w.name + " (" + w.workspace_id + ")");
  }
  return out;
}

const TableOrigin* CrossInsights::origin(std::string_view shown) const {
  for (const TableOrigin& o : origins)
    if (o.shown == shown) return &o;
  return nullptr;
}

CrossInsights analyze_across(std::vector<WorkspaceTables> workspaces) {
  std::set<std::string> ids;
  for (const WorkspaceTables& w : workspaces) ids.insert(w.workspace_id);
  // Repeated ids count once, so the same workspace opened twice keeps its table names unqualified.
  const bool qualify = ids.size() > 1;
  return analyze_across(std::move(workspaces), qualify);
}

TableUnion unite(std::vector<WorkspaceTables> workspaces, bool qualify) {
  std::vector<WorkspaceTables> open;
  std::set<std::string> seen;
  for (WorkspaceTables& w : workspaces)
    if (seen.insert(w.workspace_id).second) open.push_back(std::move(w));
  const std::vector<std::string> labels = workspace_labels(open);

  TableUnion out;
  for (std::size_t i = 0; i < open.size(); ++i) {
    for (schema::TableSchema& t : open[i].schemas) {
      TableOrigin o{.shown = qualify ? qualified_table(labels[i], t.table) : t.table,
                    .workspace_id = open[i].workspace_id,
                    .workspace = labels[i],
                    .table = t.table};
      // The schema is renamed only after the origin has kept the original name in `table`.
      t.table = o.shown;
      out.origins.push_back(std::move(o));
      out.schemas.push_back(std::move(t));
    }
  }
  return out;
}

CrossInsights analyze_across(std::vector<WorkspaceTables> workspaces, bool qualify) {
  TableUnion all = unite(std::move(workspaces), qualify);
  CrossInsights out;
  out.several = qualify;
  out.insights = analyze(all.schemas);
  out.origins = std::move(all.origins);
  out.schemas = std::move(all.schemas);
  return out;
}

}  // namespace qor::discover
