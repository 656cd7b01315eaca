#pragma once
// The nodes of one analysis as the key search works on them: flat arrays, with every
// lower-cased path and every long value text numbered once, so that linking, picking and
// counting compare integers. `analyze` builds it straight from the scan, taking each value's
// hash from the scan's value set; `key_candidates` over a list of `Node`s converts.
// Borrows the texts of the schema list it was built from; built from nodes, it copies theirs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/discover/fields.hpp"
#include "services/discover/text_ids.hpp"
#include "services/schema/schema.hpp"

namespace qor::discover::detail {

struct NodeTable {
  // Forty-eight bytes: the key search reads the whole list several times over. The texts are
  // reached through the records that hold them.
  struct Entry {
    const std::string* table_text = nullptr;
    const schema::FieldInfo* info = nullptr;  // the field's path and kind
    std::string_view table() const { return *table_text; }
    std::string_view field() const { return info->name; }
    std::string_view kind() const { return info->kind; }
    std::uint32_t table_index = 0;
    std::uint32_t name = 0;  // number of the lower-cased path
    std::uint32_t seen_in = 0;
    std::uint32_t sampled_rows = 0;
    std::uint32_t distinct = 0;
    float fill = 0;
    float distinctness = 0;
    bool id_like = false;
    bool standard = false;  // the path is a standard correlation name
    bool hint = false;      // the path holds one of the common id words
    bool timestamp_like = false;  // declared datetime, or only timestamp-shaped values
  };
  std::vector<Entry> nodes;
  // The long values of node i: value_ids[value_start[i] .. value_start[i + 1]), in byte order.
  std::vector<std::uint32_t> value_start{0};
  std::vector<std::uint32_t> value_ids;
  // Distinct long values numbered. Built from a scan, the table numbers only values that more
  // than one node may hold: a value of one node links nothing and is shared by no candidate.
  std::size_t value_count = 0;
  std::size_t name_count = 0;   // distinct lower-cased paths
  // Built from nodes (which hold views), the table keeps its own copies of their texts:
  // the table names, and records holding each path and kind.
  std::deque<std::string> own_texts;
  std::deque<schema::FieldInfo> own_fields;

  std::span<const std::uint32_t> values_of(std::size_t i) const {
    return {value_ids.data() + value_start[i], value_ids.data() + value_start[i + 1]};
  }
};

// Eligible for a node: not a system field, and "string" or "number" among its types.
bool eligible(const schema::FieldInfo& f);

// The ratios of a node; each value text of kMinLinkBytes or more goes to `keep(text, i)` in
// byte order, `i` being its position in f.values. The texts themselves are not read: the set
// counted their shapes when they joined it.
struct FieldProfile {
  float fill = 0;
  float distinctness = 0;
  bool id_like = false;
  bool timestamp_like = false;  // declared datetime, or sampled values all timestamp-shaped
};
template <typename Keep>
FieldProfile profile_field(const schema::TableSchema& table, const schema::FieldInfo& f,
                           Keep&& keep) {
  FieldProfile p;
  const std::size_t total = f.values.size();
  // A set whose longest text is short keeps nothing: its ends and hashes are not read.
  if (f.values.longest() >= kMinLinkBytes) {
    std::size_t i = 0;
    for (const auto v : f.values) {
      if (v.size() >= kMinLinkBytes) keep(v, i);
      ++i;
    }
  }
  p.fill = table.sampled_rows == 0
               ? 0.0f
               : static_cast<float>(f.seen_in) / static_cast<float>(table.sampled_rows);
  p.distinctness =
      f.seen_in == 0 ? 0.0f : static_cast<float>(f.distinct) / static_cast<float>(f.seen_in);
  // Only texts of kMinLinkBytes or more are ever id-shaped.
  p.id_like = total != 0 && 2 * f.values.id_shaped_count() > total;
  p.timestamp_like =
      f.kind == "datetime" || (total != 0 && f.values.timestamp_shaped_count() == total);
  return p;
}

// A path lower-cased in full Unicode (plain ASCII paths take a short cut).
std::string lower_path(std::string_view path);
// The same, into `out` (its room is reused).
void lower_path(std::string_view path, std::string& out);

// The path holds one of the words that mark a home-grown id column.
bool hint_name(std::string_view lower);

// How the builder hashes value texts: `hash_text`, or a weaker one in tests, where texts of
// equal hash must still be told apart.
using TextHash = std::uint64_t (*)(std::string_view);

// Builds a NodeTable one scanned field at a time, in schema order. `add` keeps each long value
// and its hash; `finish` numbers only the values that more than one node holds. Most of a
// workspace's long values belong to one field alone (its own GUIDs, messages, URLs), and they
// never reach a table of numbered texts: `finish` sorts the hashes into parts small enough
// for each part's table to stay in cache, and reads a text only when its hash was met before.
class NodeTableBuilder {
 public:
  // `fields` and `values`: about how many fields and value texts will be added. `part_size`:
  // about how many values `finish` numbers through one table (its table of 4 × part_size
  // slots stays in the second-level cache); tests make it small to reach many parts.
  static constexpr std::size_t kPartSize = 32768;
  NodeTableBuilder(std::size_t fields, std::size_t values, TextHash hash = hash_text,
                   std::size_t part_size = kPartSize);

  // Adds the node of `f` (a field of the table at `table_index`) when it is eligible.
  void add(const schema::TableSchema& table, std::size_t table_index, const schema::FieldInfo& f);

  NodeTable finish();

 private:
  std::uint32_t name_of(std::string_view path);
  // The name of the field at `position` of its table: the field at the same position in the
  // table before usually has the same path.
  std::uint32_t name_at(std::size_t position, std::string_view path);

  NodeTable out_;
  TextHash hash_;
  std::size_t part_size_;
  TextIds names_;                       // lower-cased paths
  std::deque<std::string> lowered_;     // their texts (a deque keeps them in place)
  std::string lowering_;                // the path being looked up, lower-cased
  std::vector<bool> name_standard_;
  std::vector<bool> name_hint_;
  std::vector<std::string_view> last_paths_;  // by position: the path of the last table's field
  std::vector<std::uint32_t> last_names_;     // and its name
  // Every long value of every node (node i's at [value_start[i], value_start[i + 1])) and
  // its hash, until `finish` numbers them.
  std::vector<std::string_view> texts_;
  std::vector<std::uint64_t> hashes_;
  // How many hashes have each top eight bits: `finish` sorts them into parts by those.
  std::array<std::uint32_t, 256> top_counts_{};
};

// The same table for nodes already built.
NodeTable node_table(const std::vector<Node>& nodes);

}  // namespace qor::discover::detail
