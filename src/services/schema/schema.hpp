#pragma once
// The records of a schema scan: one table and its profiled fields.
#include <cstdint>
#include <string>
#include <vector>

#include "services/schema/text_set.hpp"

namespace qor::schema {

struct FieldInfo {
  std::string name;                // dotted path, at most three levels
  std::string kind;                // declared KQL type; empty for nested paths
  std::vector<std::string> types;  // "null" "bool" "number" "string" "array" "object"
  std::uint32_t seen_in = 0;
  std::uint32_t distinct = 0;
  TextSet values;                  // byte order, at most 256
  bool operator==(const FieldInfo&) const = default;
};

struct TableSchema {
  std::string table;
  std::vector<FieldInfo> fields;
  std::uint32_t sampled_rows = 0;
  std::uint64_t rows_in_range = 0;
  bool operator==(const TableSchema&) const = default;
};

}  // namespace qor::schema
