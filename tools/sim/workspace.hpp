#pragma once
// The simulated workspace: tables with typed columns and rows, and the faults the server
// injects. A workspace file is JSON:
//
//   {"id": "<workspace guid>", "name": "shop-logs",
//    "faults": [{"kind": "throttle", "table": "AppTraces", "retry_after": 30}],
//    "tables": [{"name": "AppTraces",
//                "columns": [{"name": "TimeGenerated", "type": "datetime"}, ...],
//                "rows": [["2026-12-01T10:00:00Z", ...], {"TimeGenerated": "..."}]}]}
//
// A row is an array in column order or an object by column name (missing cells are empty).
// Datetimes are RFC 3339 texts, dynamic cells any JSON, timespans whole 100 ns ticks.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/value.hpp"

namespace qor::sim {

struct Column {
  std::string name;
  Type type = Type::String;
  bool operator==(const Column&) const = default;
};

using Row = std::vector<Value>;

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<Row> rows;  // each row has one value per column

  int column_index(std::string_view column) const;  // -1 when absent
  bool operator==(const Table&) const = default;
};

enum class FaultKind {
  Latency,         // answer normally after `delay`
  Forbidden,       // 403 with the service's access-denied body
  Throttle,        // 429, with Retry-After when `retry_after` is set
  ServerError,     // 500
  GatewayTimeout,  // 504
  Malformed,       // 200 whose body is not JSON
  Truncated,       // 200 whose body stops half-way (the connection closes early)
  Stall,           // 200 that sends half its body, then waits `delay` (0: until the server stops)
};

enum class Endpoint { Any, Query, Metadata };

struct Fault {
  FaultKind kind = FaultKind::ServerError;
  std::string workspace;  // empty: every workspace
  std::string table;      // empty: every request; else only queries that name this table
  Endpoint endpoint = Endpoint::Any;
  std::chrono::milliseconds delay{0};
  std::optional<int> retry_after;  // seconds, for Throttle
  std::optional<int> count;        // only the first n matching requests
  bool operator==(const Fault&) const = default;
};

struct Workspace {
  std::string id;  // the workspace GUID used in request paths
  std::string name;
  std::vector<Table> tables;
  std::vector<Fault> faults;  // their `workspace` is this workspace

  const Table* find(std::string_view table) const;  // exact, case-sensitive
  bool operator==(const Workspace&) const = default;
};

std::string_view fault_kind_name(FaultKind kind);
// "kind=throttle,table=AppTraces,retry_after=30,count=2": the command-line form. Keys: kind
// (latency|forbidden|throttle|error|timeout|malformed|truncated|stall), workspace, table,
// endpoint (query|metadata|any), ms, retry_after, count.
std::expected<Fault, std::string> parse_fault(std::string_view spec);
std::expected<Fault, std::string> fault_from_json(const Dyn& j);
Dyn fault_to_json(const Fault& fault);

std::expected<Workspace, std::string> workspace_from_json(const Dyn& j);
Dyn workspace_to_json(const Workspace& ws);
std::expected<Workspace, std::string> load_workspace(const std::filesystem::path& path);
std::expected<void, std::string> save_workspace(const Workspace& ws, const std::filesystem::path& path);

}  // namespace qor::sim
