#include "services/schema/scan.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace qor::schema {

namespace {

using support::Json;
using loganalytics::TableMeta;

std::uint64_t count_of(const Json& row) {
  auto rows = row.find("Rows");
  if (rows == row.end()) return 0;
  if (rows->is_number_unsigned()) return rows->get<std::uint64_t>();
  if (rows->is_number_integer() && rows->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(rows->get<std::int64_t>());
  }
  return 0;
}

}  // namespace

std::expected<std::vector<TableSchema>, std::string> scan(loganalytics::Client& client,
                                                          const std::string& workspace_id,
                                                          loganalytics::TimeRange range) {
  auto metadata = client.tables(workspace_id);
  if (!metadata) return std::unexpected(metadata.error());
  std::vector<TableSchema> out;
  if (metadata->empty()) return out;

  std::map<std::string, const TableMeta*, std::less<>> by_name;
  for (const auto& t : *metadata) by_name[t.name] = &t;

  static const std::vector<Json> kNoSample;
  std::vector<std::string> queries;
  for (std::size_t start = 0; start < metadata->size(); start += kBatchSize) {
    const std::size_t end = std::min(start + kBatchSize, metadata->size());
    std::vector<std::string> names;
    for (std::size_t i = start; i < end; ++i) names.push_back((*metadata)[i].name);
    queries.push_back(sample_query(names));
  }
  // The batches go out together; their answers are taken in batch order.
  auto answers = client.query_all(workspace_id, queries, range);
  const std::string* first_failure = nullptr;
  bool any_answered = false;
  for (auto& rows : answers) {
    if (!rows) {  // its tables are listed from the metadata below
      if (!first_failure) first_failure = &rows.error();
      continue;
    }
    any_answered = true;
    for (const auto& row : *rows) {
      auto source = row.find(kSourceColumn);
      if (source == row.end() || !source->is_string()) continue;
      const auto& table = source->get_ref<const std::string&>();
      auto sample = row.find("Sample");
      const auto& bags = sample != row.end() && sample->is_array()
                             ? sample->get_ref<const Json::array_t&>()
                             : kNoSample;
      auto meta = by_name.find(table);
      out.push_back(summarise(table, count_of(row), bags,
                              meta == by_name.end() ? nullptr : meta->second));
    }
  }
  // Not one batch answered: the scan learnt nothing, and an empty profile must not pass for
  // one (nor replace a good cached scan).
  if (!any_answered) return std::unexpected(*first_failure);

  std::set<std::string, std::less<>> listed;
  for (const auto& t : out) listed.insert(t.table);
  for (const auto& t : *metadata) {
    if (!listed.contains(t.name)) out.push_back(summarise(t.name, 0, kNoSample, &t));
  }

  std::stable_sort(out.begin(), out.end(), [](const TableSchema& a, const TableSchema& b) {
    if (a.rows_in_range != b.rows_in_range) return a.rows_in_range > b.rows_in_range;
    return a.table < b.table;
  });
  return out;
}

}  // namespace qor::schema
