#include "services/discover/fields.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "services/discover/text_ids.hpp"
#include "support/utf8.hpp"

namespace qor::discover {
namespace {

constexpr std::array<std::string_view, 12> kSystemNames = {
    "TenantId",      "SourceSystem",    "MG",          "ManagementGroupName",
    "Type",          "_ResourceId",     "_SubscriptionId", "_ItemId",
    "_BilledSize",   "_IsBillable",     "_TimeReceived", "_Internal_WorkspaceResourceId"};

constexpr std::array<std::string_view, 6> kStandardNames = {
    "traceid", "parentid", "operationid", "operation_id", "correlationid", "operation_parentid"};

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
  const std::size_t size = text.size();
  if (size < kMinLinkBytes) return false;
  // Eight bytes at a time: each test leaves the high bit of a byte set where it holds.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
  // x >= c, for bytes below 0x80.
  auto at_least = [](std::uint64_t x, unsigned char c) { return ((x | kHigh) - c * kOnes) & kHigh; };
  bool alnum = true;  // every byte an ASCII letter or digit
  bool hex = true;    // every byte a hexadecimal digit or a hyphen
  std::uint64_t digits = 0;
  auto take = [&](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + at, 8);
    if (w & kHigh) return false;  // not ASCII
    const std::uint64_t digit = at_least(w, '0') & ~at_least(w, '9' + 1);
    const std::uint64_t folded = w | (0x20 * kOnes);
    const std::uint64_t from_a = at_least(folded, 'a');
    const std::uint64_t letter = from_a & ~at_least(folded, 'z' + 1);
    const std::uint64_t hex_letter = from_a & ~at_least(folded, 'f' + 1);
    const std::uint64_t v = w ^ ('-' * kOnes);
    const std::uint64_t hyphen = ~(((v & kLow7) + kLow7) | v) & kHigh;
    alnum = alnum && (digit | letter) == kHigh;
    hex = hex && (digit | hex_letter | hyphen) == kHigh;
    digits |= digit;
    return alnum || hex;
  };
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    if (!take(at)) return false;
  }
  // The last bytes, read as the final eight (the overlap does not change the answer).
  if (at < size && !take(size - 8)) return false;
  if (digits == 0) return false;
  return (alnum && size >= 12) || (hex && size >= 16);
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
  std::size_t fields = 0;
  for (const auto& table : schemas) fields += table.fields.size();
  nodes.reserve(fields);
  // Most field names repeat across tables; lower-case each distinct one once.
  detail::TextIds names(fields);
  std::vector<std::string> lowered;
  lowered.reserve(fields);
  for (std::size_t t = 0; t < schemas.size(); ++t) {
    const auto& table = schemas[t];
    for (const auto& f : table.fields) {
      if (is_system(f.name)) continue;
      if (!has_type(f, "string") && !has_type(f, "number")) continue;
      const std::uint32_t name = names.intern(f.name);
      if (name == lowered.size()) lowered.push_back(lower_path(f.name));

      Node& n = nodes.emplace_back();
      n.table = table.table;
      n.lower = lowered[name];
      n.field = f.name;
      n.kind = f.kind;
      n.table_index = t;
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
