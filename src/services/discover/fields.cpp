#include "services/discover/fields.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>

#include "support/utf8.hpp"

namespace qor::discover {
namespace {

constexpr std::array<std::string_view, 12> kSystemNames = {
    "TenantId",      "SourceSystem",    "MG",          "ManagementGroupName",
    "Type",          "_ResourceId",     "_SubscriptionId", "_ItemId",
    "_BilledSize",   "_IsBillable",     "_TimeReceived", "_Internal_WorkspaceResourceId"};

constexpr std::array<std::string_view, 6> kStandardNames = {
    "traceid", "parentid", "operationid", "operation_id", "correlationid", "operation_parentid"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_hex_or_hyphen(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

bool has_type(const schema::FieldInfo& f, std::string_view type) {
  return std::ranges::find(f.types, type) != f.types.end();
}

}  // namespace

bool is_system(std::string_view name) {
  return std::ranges::any_of(kSystemNames, [&](std::string_view s) {
    return support::utf8::iequals_ascii(name, s);
  });
}

bool id_shaped(std::string_view text) {
  if (text.size() < kMinLinkBytes) return false;
  if (std::ranges::none_of(text, is_digit)) return false;
  if (text.size() >= 12 && std::ranges::all_of(text, is_alnum)) return true;
  return text.size() >= 16 && std::ranges::all_of(text, is_hex_or_hyphen);
}

bool standard_name(std::string_view lower) {
  std::string_view last = lower;
  if (auto dot = lower.rfind('.'); dot != std::string_view::npos) last = lower.substr(dot + 1);
  if (last.size() >= 2 && (last.ends_with("_g") || last.ends_with("_s"))) {
    last.remove_suffix(2);
  }
  return std::ranges::find(kStandardNames, last) != kStandardNames.end();
}

std::vector<Node> build_nodes(const std::vector<schema::TableSchema>& schemas) {
  std::vector<Node> nodes;
  // Most field names repeat across tables; lower-case each distinct one once.
  std::unordered_map<std::string_view, std::string> lowered;
  for (std::size_t t = 0; t < schemas.size(); ++t) {
    const auto& table = schemas[t];
    for (const auto& f : table.fields) {
      if (is_system(f.name)) continue;
      if (!has_type(f, "string") && !has_type(f, "number")) continue;
      auto it = lowered.find(f.name);
      if (it == lowered.end()) it = lowered.emplace(f.name, support::utf8::lower(f.name)).first;

      Node n;
      n.table = table.table;
      n.lower = it->second;
      n.field = f.name;
      n.kind = f.kind;
      n.table_index = t;
      n.seen_in = f.seen_in;
      n.sampled_rows = table.sampled_rows;
      n.distinct = f.distinct;
      std::size_t shaped = 0;
      for (const auto& v : f.values) {
        if (v.size() >= kMinLinkBytes) n.values.push_back(v);
        if (id_shaped(v)) ++shaped;
      }
      n.fill = table.sampled_rows == 0
                   ? 0.0f
                   : static_cast<float>(f.seen_in) / static_cast<float>(table.sampled_rows);
      n.distinctness = f.seen_in == 0
                           ? 0.0f
                           : static_cast<float>(f.distinct) / static_cast<float>(f.seen_in);
      n.id_like = !f.values.empty() && 2 * shaped > f.values.size();
      n.standard = standard_name(n.lower);
      nodes.push_back(std::move(n));
    }
  }
  return nodes;
}

std::vector<std::string> field_values(const std::vector<schema::TableSchema>& schemas,
                                      std::string_view lower_name) {
  if (lower_name.empty()) return {};
  std::set<std::string> out;
  for (const auto& table : schemas) {
    for (const auto& f : table.fields) {
      if (support::utf8::lower(f.name) != lower_name) continue;
      out.insert(f.values.begin(), f.values.end());
    }
  }
  return {out.begin(), out.end()};
}

}  // namespace qor::discover
