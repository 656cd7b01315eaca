#include "services/discover/fields.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "support/utf8.hpp"

namespace qor::discover {
namespace {

constexpr std::array<std::string_view, 12> kSystemNames = {
    "TenantId",      "SourceSystem",    "MG",          "ManagementGroupName",
    "Type",          "_ResourceId",     "_SubscriptionId", "_ItemId",
    "_BilledSize",   "_IsBillable",     "_TimeReceived", "_Internal_WorkspaceResourceId"};

constexpr std::array<std::string_view, 6> kStandardNames = {
    "traceid", "parentid", "operationid", "operation_id", "correlationid", "operation_parentid"};

// Character classes of the identifier test, by byte.
constexpr unsigned kDigit = 1;
constexpr unsigned kAlnum = 2;
constexpr unsigned kHexOrHyphen = 4;
constexpr std::array<unsigned char, 256> kClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit | kAlnum | kHexOrHyphen;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kAlnum | (c <= 'f' ? kHexOrHyphen : 0);
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kAlnum | (c <= 'F' ? kHexOrHyphen : 0);
  t['-'] = kHexOrHyphen;
  return t;
}();

bool has_type(const schema::FieldInfo& f, std::string_view type) {
  return std::ranges::find(f.types, type) != f.types.end();
}

// A path lower-cased in full Unicode. Paths are nearly always plain ASCII, where that is the
// A–Z mapping alone; anything else goes to ICU.
std::string lower_path(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return support::utf8::lower(path);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool is_system(std::string_view name) {
  // Most names have a length no system name has.
  constexpr std::uint64_t kLengths = [] {
    std::uint64_t bits = 0;
    for (auto s : kSystemNames) bits |= std::uint64_t{1} << s.size();
    return bits;
  }();
  if (name.size() >= 64 || ((kLengths >> name.size()) & 1) == 0) return false;
  return std::ranges::any_of(kSystemNames, [&](std::string_view s) {
    return s.size() == name.size() && support::utf8::iequals_ascii(name, s);
  });
}

bool id_shaped(std::string_view text) {
  if (text.size() < kMinLinkBytes) return false;
  // One pass over the text, stopping once neither shape can hold.
  // Blocks of eight bytes without a test between them, then the rest.
  unsigned all = kAlnum | kHexOrHyphen;
  unsigned any = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  for (; end - p >= 8; p += 8) {
    for (int i = 0; i < 8; ++i) {
      const unsigned k = kClass[p[i]];
      all &= k;
      any |= k;
    }
    if (all == 0) return false;
  }
  for (; p != end; ++p) {
    const unsigned k = kClass[*p];
    all &= k;
    any |= k;
  }
  if (all == 0) return false;
  if ((any & kDigit) == 0) return false;
  return ((all & kAlnum) && text.size() >= 12) || ((all & kHexOrHyphen) && text.size() >= 16);
}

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

NodeBuilder::NodeBuilder(std::size_t fields) : names_(fields) { lowered_.reserve(fields); }

void NodeBuilder::add(const schema::TableSchema& table, std::size_t table_index,
                      const schema::FieldInfo& f, std::vector<Node>& out) {
  if (is_system(f.name)) return;
  if (!has_type(f, "string") && !has_type(f, "number")) return;
  const std::uint32_t name = names_.intern(f.name);
  if (name == lowered_.size()) lowered_.push_back(lower_path(f.name));

  Node& n = out.emplace_back();
  n.table = table.table;
  n.lower = lowered_[name];
  n.field = f.name;
  n.kind = f.kind;
  n.table_index = table_index;
  n.seen_in = f.seen_in;
  n.sampled_rows = table.sampled_rows;
  n.distinct = f.distinct;
  // One walk over the texts: keep the long ones, and count the id-shaped ones until it is
  // settled whether more than half of all of them are.
  const std::size_t total = f.values.size();
  std::size_t shaped = 0;
  std::size_t left = total;
  for (const auto& v : f.values) {
    if (v.size() >= kMinLinkBytes) {
      if (n.values.empty()) n.values.reserve(left);
      n.values.push_back(v);
      if (2 * shaped <= total && 2 * (shaped + left) > total && id_shaped(v)) ++shaped;
    }
    --left;
  }
  n.fill = table.sampled_rows == 0
               ? 0.0f
               : static_cast<float>(f.seen_in) / static_cast<float>(table.sampled_rows);
  n.distinctness = f.seen_in == 0
                       ? 0.0f
                       : static_cast<float>(f.distinct) / static_cast<float>(f.seen_in);
  n.id_like = total != 0 && 2 * shaped > total;
  n.standard = standard_name(n.lower);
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
  NodeBuilder builder(fields);
  for (std::size_t t = 0; t < schemas.size(); ++t) {
    for (const auto& f : schemas[t].fields) builder.add(schemas[t], t, f, nodes);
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
