/*
 * Tests the field names and builds the per-field profiles (Node) that key discovery links across
 * tables. is_system and standard_name classify names. build_nodes walks every table's fields in
 * schema order, skips ineligible ones, lower-cases each distinct path once, and fills one Node per
 * remaining field from the field's profile. field_values gathers one lower-cased path's values
 * over all tables. Nodes hold string_views into the schema list for table, field, kind and values,
 * so that list must outlive them and stay unchanged.
 */
#include "services/discover/fields.hpp"

#include <algorithm>
#include <array>

#include "services/discover/node_table.hpp"
#include "support/utf8.hpp"

namespace qor::discover {
namespace {

constexpr std::array<std::string_view, 12> kSystemNames = {
    "TenantId",      "SourceSystem",    "MG",          "ManagementGroupName",
    "Type",          "_ResourceId",     "_SubscriptionId", "_ItemId",
    "_BilledSize",   "_IsBillable",     "_TimeReceived", "_Internal_WorkspaceResourceId"};

constexpr std::array<std::string_view, 6> kStandardNames = {
    "traceid", "parentid", "operationid", "operation_id", "correlationid", "operation_parentid"};

}  // namespace

bool is_system(std::string_view name) {
  // Most names have a length no system name has.
  constexpr std::uint64_t kLengths = [] {
    std::uint64_t bits = 0;
    for (auto s : kSystemNames) bits |= std::uint64_t{1} << s.size();
    return bits;
  }();
  // The size test runs first so the shift stays below 64, where it would be undefined.
  if (name.size() >= 64 || ((kLengths >> name.size()) & 1) == 0) return false;
  return std::ranges::any_of(kSystemNames, [&](std::string_view s) {
    return s.size() == name.size() && support::utf8::iequals_ascii(name, s);
  });
}

// Works on the bytes given, so the caller must lower-case the path first. The shortest standard
// name is "traceid" at 7 bytes, so anything shorter cannot match.
bool standard_name(std::string_view lower) {
  std::string_view last = lower;
  // The names run from 7 to 18 bytes, 20 with a suffix.
  if (lower.size() < 7) return false;
  if (auto dot = lower.rfind('.'); dot != std::string_view::npos) last = lower.substr(dot + 1);
  if (last.size() >= 2 && (last.ends_with("_g") || last.ends_with("_s"))) {
    last.remove_suffix(2);
  }
  return std::ranges::find(kStandardNames, last) != kStandardNames.end();
}

std::size_t field_count(const std::vector<schema::TableSchema>& schemas) {
  std::size_t fields = 0;
  for (const auto& table : schemas) fields += table.fields.size();
  return fields;
}

std::vector<Node> build_nodes(const std::vector<schema::TableSchema>& schemas) {
  const std::size_t fields = field_count(schemas);
  std::vector<Node> nodes;
  nodes.reserve(fields);
  detail::TextIds paths(fields);
  std::vector<std::string> lowered;  // by path id: each distinct path is lower-cased once
  for (std::size_t t = 0; t < schemas.size(); ++t) {
    const auto& table = schemas[t];
    for (const auto& f : table.fields) {
      if (!detail::eligible(f)) continue;
      const std::uint32_t path = paths.intern(f.name);
      // A lowered form is appended whenever the id equals the number of forms stored, which keeps
      // lowered indexed by path id as long as new ids arrive in sequence.
      if (path == lowered.size()) lowered.push_back(detail::lower_path(f.name));
      Node& n = nodes.emplace_back();
      n.table = table.table;
      n.lower = lowered[path];
      n.field = f.name;
      n.kind = f.kind;
      n.table_index = t;
      n.seen_in = f.seen_in;
      n.sampled_rows = table.sampled_rows;
      n.distinct = f.distinct;
      const auto p = detail::profile_field(table, f, [&](std::string_view v, std::size_t i) {
        // The first kept value reserves room for the texts from index i on, the most that can
        // still arrive.
        if (n.values.empty()) n.values.reserve(f.values.size() - i);
        n.values.push_back(v);
      });
      n.fill = p.fill;
      n.distinctness = p.distinctness;
      n.id_like = p.id_like;
      n.timestamp_like = p.timestamp_like;
      n.standard = standard_name(n.lower);
    }
  }
  return nodes;
}

// Each field's name gets full Unicode lower-casing and must equal lower_name exactly. The values
// are gathered as views, sorted and deduplicated, and copied to owned strings only at the end.
std::vector<std::string> field_values(const std::vector<schema::TableSchema>& schemas,
                                      std::string_view lower_name) {
  if (lower_name.empty()) return {};
  std::vector<std::string_view> found;
  for (const auto& table : schemas) {
    for (const auto& f : table.fields) {
      if (support::utf8::lower(f.name) != lower_name) continue;
      found.insert(found.end(), f.values.begin(), f.values.end());
    }
  }
  std::ranges::sort(found);
  const auto repeated = std::ranges::unique(found);
  found.erase(repeated.begin(), repeated.end());
  return {found.begin(), found.end()};
}

}  // namespace qor::discover
