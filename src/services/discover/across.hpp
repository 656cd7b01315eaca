#pragma once
// Key discovery over several open workspaces at once. Their scanned tables are analysed as
// one list, each table shown as "{workspace} / {table}" when more than one workspace is open,
// so that a key whose values match across workspaces is one candidate with bindings in all
// of them. Every shown name leads back to its workspace and its real table name, which is
// what the queries use.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "services/discover/insights.hpp"
#include "services/schema/schema.hpp"

namespace qor::discover {

// One open workspace and its scanned tables (scan order).
struct WorkspaceTables {
  std::string workspace_id;  // customer id: the workspace's identity
  std::string name;          // shown to the user
  std::string resource_group{};  // tells apart two workspaces of the same name
  std::vector<schema::TableSchema> schemas{};
  bool operator==(const WorkspaceTables&) const = default;
};

// Where a shown table lives.
struct TableOrigin {
  std::string shown;         // the name in the insights, the lanes and the table list
  std::string workspace_id;  // customer id
  std::string workspace;     // the workspace's shown name
  std::string table;         // the table's own name, as queries spell it
  bool operator==(const TableOrigin&) const = default;
};

// "payments-prod / PaymentEvents_CL".
std::string qualified_table(std::string_view workspace_name, std::string_view table);

// The shown names of the open workspaces, in order: their names, except that workspaces of
// equal names get their resource group added ("shop-logs (rg-a)"), and if that still does not
// tell them apart, their customer id.
std::vector<std::string> workspace_labels(const std::vector<WorkspaceTables>& workspaces);

struct CrossInsights {
  // Discovery over the union: its tables and every binding, time and label candidate name
  // tables by their shown names.
  Insights insights{};
  // One per shown table, in the order of `insights.tables`.
  std::vector<TableOrigin> origins{};
  // The union of the scans with the tables renamed to their shown names: what the table list,
  // the lane values and the error-rule fields read.
  std::vector<schema::TableSchema> schemas{};
  // True when the table names are qualified by their workspace.
  bool several = false;

  // The origin of a shown table name, or none.
  const TableOrigin* origin(std::string_view shown) const;
  bool operator==(const CrossInsights&) const = default;
};

// The workspaces' tables as one list: `origins` and `schemas` as CrossInsights has them, the
// names qualified by their workspace exactly when `qualify` is set; a workspace listed twice
// (same customer id) counts once, the first time.
struct TableUnion {
  std::vector<TableOrigin> origins{};
  std::vector<schema::TableSchema> schemas{};
  bool operator==(const TableUnion&) const = default;
};
TableUnion unite(std::vector<WorkspaceTables> workspaces, bool qualify);

// Analyses the workspaces' tables together. A workspace listed twice (same customer id) counts
// once, the first time. With one workspace the result is exactly `analyze` of its tables,
// names unchanged.
CrossInsights analyze_across(std::vector<WorkspaceTables> workspaces);
// The same, the table names qualified by their workspace exactly when `qualify` is set: a
// screen that has several workspaces open keeps their names while one of them has no scan.
CrossInsights analyze_across(std::vector<WorkspaceTables> workspaces, bool qualify);

}  // namespace qor::discover
