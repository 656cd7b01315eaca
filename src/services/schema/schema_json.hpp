#pragma once
// The stored form of a scanned table, as the scan cache writes it.
#include <expected>
#include <string>

#include "services/schema/schema.hpp"
#include "support/json.hpp"

namespace qor::schema {

// {"table","sampled_rows","rows_in_range","fields"} and each field as
// {"name","kind","types","seen_in","distinct","values"}, in that order.
support::OrderedJson table_schema_to_json(const TableSchema& table);

// Every member is required except "rows_in_range" (0) and a field's "kind" (""); other
// members are ignored. Repeated members are caught by the strict parser that read the text.
std::expected<TableSchema, std::string> table_schema_from_json(const support::Json& j);

}  // namespace qor::schema
