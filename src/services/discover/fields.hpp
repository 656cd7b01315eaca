#pragma once
// Field-level tests that key discovery rests on, and the per-field profile (`Node`) that the
// key search links across tables.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/schema/schema.hpp"
#include "services/schema/value_shapes.hpp"

namespace qor::discover {

// One field of one table as the key search sees it. Borrows the table name, the path, the
// kind and the value texts from the schema list it was built from: keep that list alive
// (and unchanged) while the nodes are in use.
struct Node {
  std::string_view table{};
  std::string lower{};      // the whole path, full Unicode lower-casing
  std::string_view field{}; // the path in its own letter case
  std::string_view kind{};  // declared type, possibly empty
  std::size_t table_index = 0;  // position of the table in the schema list
  std::uint32_t seen_in = 0;
  std::uint32_t sampled_rows = 0;
  std::uint32_t distinct = 0;
  std::vector<std::string_view> values{};  // texts of 8 bytes or more, byte order
  float fill = 0;          // seen_in / sampled_rows
  float distinctness = 0;  // distinct / seen_in
  bool id_like = false;    // more than half of all value texts look like identifiers
  bool standard = false;   // standard_name(lower)
  // Declared datetime, or every sampled value reads as a timestamp: two tables sharing such
  // a value share a moment, not a link.
  bool timestamp_like = false;

  bool operator==(const Node&) const = default;
};

using schema::kMinLinkBytes;

// Housekeeping columns every Log Analytics table carries; ASCII case is ignored.
bool is_system(std::string_view name);

using schema::id_shaped;

// The last segment of a lower-cased path (less a custom-log "_g"/"_s" suffix) is one of the
// standard Azure Monitor correlation column names.
bool standard_name(std::string_view lower);

// One node per eligible field (not a system field; "string" or "number" among its types),
// tables in schema order, fields in each table's order.
std::vector<Node> build_nodes(const std::vector<schema::TableSchema>& schemas);

// The number of fields over all tables.
std::size_t field_count(const std::vector<schema::TableSchema>& schemas);

// Every distinct value text of the fields whose lower-cased path equals `lower_name`, over all
// tables, in byte order. An empty name gives nothing.
std::vector<std::string> field_values(const std::vector<schema::TableSchema>& schemas,
                                      std::string_view lower_name);

}  // namespace qor::discover
