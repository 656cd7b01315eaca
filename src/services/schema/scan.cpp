#include "services/schema/scan.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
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

using MetaByName = std::map<std::string, const TableMeta*, std::less<>>;

// The profile of every table one sample query answered, in the order of its rows.
std::vector<TableSchema> profile_answer(const std::vector<loganalytics::Row>& rows,
                                        const MetaByName& by_name) {
  static const std::vector<Json> kNoSample;
  std::vector<TableSchema> out;
  for (const auto& row : rows) {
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
  return out;
}

}  // namespace

std::expected<std::vector<TableSchema>, std::string> scan(loganalytics::Client& client,
                                                          const std::string& workspace_id,
                                                          loganalytics::TimeRange range) {
  auto metadata = client.tables(workspace_id);
  if (!metadata) return std::unexpected(metadata.error());
  std::vector<TableSchema> out;
  if (metadata->empty()) return out;

  MetaByName by_name;
  for (const auto& t : *metadata) by_name[t.name] = &t;

  std::vector<std::string> queries;
  for (std::size_t start = 0; start < metadata->size(); start += kBatchSize) {
    const std::size_t end = std::min(start + kBatchSize, metadata->size());
    std::vector<std::string> names;
    for (std::size_t i = start; i < end; ++i) names.push_back((*metadata)[i].name);
    queries.push_back(sample_query(names));
  }
  // The batches go out together, and each answer is profiled as it arrives while the others
  // are still out. The profiles are kept by batch and joined in batch order, so the result is
  // the same whichever batch answers first.
  std::vector<std::vector<TableSchema>> profiled(queries.size());
  std::vector<std::optional<std::string>> failures(queries.size());
  client.query_each(workspace_id, queries, range,
                    [&](std::size_t batch, loganalytics::Client::QueryResult rows) {
                      if (rows) {
                        profiled[batch] = profile_answer(*rows, by_name);
                      } else {  // its tables are listed from the metadata below
                        failures[batch] = std::move(rows.error());
                      }
                    });
  const std::string* first_failure = nullptr;
  bool any_answered = false;
  for (std::size_t batch = 0; batch < queries.size(); ++batch) {
    if (failures[batch]) {
      if (!first_failure) first_failure = &*failures[batch];
      continue;
    }
    any_answered = true;
    std::move(profiled[batch].begin(), profiled[batch].end(), std::back_inserter(out));
  }
  // Not one batch answered: the scan learnt nothing, and an empty profile must not pass for
  // one (nor replace a good cached scan).
  if (!any_answered) return std::unexpected(*first_failure);

  std::set<std::string, std::less<>> listed;
  for (const auto& t : out) listed.insert(t.table);
  for (const auto& t : *metadata) {
    if (!listed.contains(t.name)) out.push_back(summarise(t.name, 0, {}, &t));
  }

  std::stable_sort(out.begin(), out.end(), [](const TableSchema& a, const TableSchema& b) {
    if (a.rows_in_range != b.rows_in_range) return a.rows_in_range > b.rows_in_range;
    return a.table < b.table;
  });
  return out;
}

}  // namespace qor::schema
