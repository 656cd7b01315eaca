#pragma once
// The schema scan: every table of a workspace with its row count in range and a profile of
// up to 20 sample rows, down to members nested two levels inside JSON columns.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "services/loganalytics/client.hpp"
#include "services/loganalytics/time_range.hpp"
#include "services/schema/schema.hpp"
#include "support/json.hpp"

namespace qor::schema {

inline constexpr std::size_t kBatchSize = 25;    // tables per sample query
inline constexpr std::size_t kSampleSize = 20;   // sample rows per table
inline constexpr std::size_t kValueCap = 256;    // distinct value texts kept per field
inline constexpr const char* kSourceColumn = "SourceTable";

// One metadata request, then one sample query per 25 tables, up to four of them at once. A
// batch whose query fails is skipped; its tables are listed from their metadata alone. When
// every batch failed, the scan fails with the first batch's message. Result: most rows in
// range first, ties by table name.
std::expected<std::vector<TableSchema>, std::string> scan(loganalytics::Client& client,
                                                          const std::string& workspace_id,
                                                          loganalytics::TimeRange range);

// The KQL text sampling one batch: one union leg per table, so that pack_all() sees only
// that table's own columns. Result columns: SourceTable, Rows, Sample.
std::string sample_query(const std::vector<std::string>& tables);

// Profiles at most the first 20 sample rows; declared columns of `meta` (may be null) add
// their kind, and a type derived from it for columns the sample never showed.
TableSchema summarise(const std::string& table, std::uint64_t rows_in_range,
                      const std::vector<support::Json>& sample,
                      const loganalytics::TableMeta* meta);

// Appends (path, value) for every member of an object, descending into object members
// while depth < 2; a descended object is reported as an empty object before its members.
// The pointers refer into `value` (or to a static empty object).
using FlatField = std::pair<std::string, const support::Json*>;
void flatten(const std::string& prefix, const support::Json& value, int depth,
             std::vector<FlatField>& out);

}  // namespace qor::schema
