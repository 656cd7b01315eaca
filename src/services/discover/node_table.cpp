#include "services/discover/node_table.hpp"

#include <algorithm>
#include <array>

#include "support/utf8.hpp"

namespace qor::discover::detail {
namespace {

constexpr std::array<std::string_view, 7> kHintWords = {
    "correlation", "trace", "requestid", "conversation", "session", "flowid", "operation"};

bool has_type(const schema::FieldInfo& f, std::string_view type) {
  return std::ranges::find(f.types, type) != f.types.end();
}

}  // namespace

bool eligible(const schema::FieldInfo& f) {
  return !is_system(f.name) && (has_type(f, "string") || has_type(f, "number"));
}

std::string lower_path(std::string_view path) {
  // Paths are nearly always plain ASCII, where full lower-casing is the A–Z mapping alone.
  std::string out(path);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return support::utf8::lower(path);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool hint_name(std::string_view lower) {
  // Most characters start none of the words.
  constexpr std::array<bool, 256> kFirst = [] {
    std::array<bool, 256> t{};
    for (auto w : kHintWords) t[static_cast<unsigned char>(w[0])] = true;
    return t;
  }();
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (!kFirst[static_cast<unsigned char>(lower[i])]) continue;
    const std::string_view rest = lower.substr(i);
    for (auto w : kHintWords) {
      if (w[0] == rest[0] && rest.starts_with(w)) return true;
    }
  }
  return false;
}

NodeTableBuilder::NodeTableBuilder(std::size_t fields, std::size_t values)
    : paths_(fields), names_(fields), values_(values) {
  out_.nodes.reserve(fields);
  out_.value_start.reserve(fields + 1);
  out_.value_ids.reserve(values);
  path_name_.reserve(fields);
}

std::uint32_t NodeTableBuilder::name_of(std::string_view path) {
  const std::uint32_t p = paths_.intern(path);
  if (p < path_name_.size()) return path_name_[p];
  lowered_.push_back(lower_path(path));
  const std::uint32_t name = names_.intern(lowered_.back());
  if (name == name_hint_.size()) {
    name_standard_.push_back(standard_name(lowered_.back()));
    name_hint_.push_back(hint_name(lowered_.back()));
  } else {
    lowered_.pop_back();  // another spelling of a known path
  }
  path_name_.push_back(name);
  return name;
}

void NodeTableBuilder::add(const schema::TableSchema& table, std::size_t table_index,
                           const schema::FieldInfo& f) {
  if (!eligible(f)) return;
  NodeTable::Entry& e = out_.nodes.emplace_back();
  e.table = table.table;
  e.field = f.name;
  e.kind = f.kind;
  e.table_index = static_cast<std::uint32_t>(table_index);
  e.name = name_of(f.name);
  e.standard = name_standard_[e.name];
  e.hint = name_hint_[e.name];
  e.seen_in = f.seen_in;
  e.sampled_rows = table.sampled_rows;
  e.distinct = f.distinct;
  pending_.clear();
  const FieldProfile p =
      profile_field(table, f, [&](std::string_view v, std::size_t) { pending_.push_back(v); });
  e.fill = p.fill;
  e.distinctness = p.distinctness;
  e.id_like = p.id_like;
  // The texts were just read, so hashing them is cheap; the table slots are scattered, so each
  // is asked for well before its lookup.
  hashes_.resize(pending_.size());
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    hashes_[i] = hash_text(pending_[i]);
    values_.prefetch(hashes_[i]);
  }
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    out_.value_ids.push_back(values_.intern(pending_[i], hashes_[i]));
  }
  out_.value_start.push_back(static_cast<std::uint32_t>(out_.value_ids.size()));
}

NodeTable NodeTableBuilder::finish() {
  out_.value_count = values_.size();
  out_.name_count = names_.size();
  // The lookup tables are the largest structures of the profile pass and the linking needs
  // none of them: let them go before it starts.
  values_ = TextIds(0);
  paths_ = TextIds(0);
  names_ = TextIds(0);
  lowered_ = {};
  path_name_ = {};
  return std::move(out_);
}

NodeTable node_table(const std::vector<Node>& nodes) {
  std::size_t values = 0;
  for (const auto& n : nodes) values += n.values.size();
  NodeTable t;
  t.nodes.reserve(nodes.size());
  t.value_ids.reserve(values);
  TextIds names(nodes.size());
  std::vector<bool> name_hint;
  TextIds interned(values);
  for (const auto& n : nodes) {
    NodeTable::Entry& e = t.nodes.emplace_back();
    e.table = n.table;
    e.field = n.field;
    e.kind = n.kind;
    e.table_index = static_cast<std::uint32_t>(n.table_index);
    e.name = names.intern(n.lower);
    if (e.name == name_hint.size()) name_hint.push_back(hint_name(n.lower));
    e.standard = n.standard;
    e.hint = name_hint[e.name];
    e.seen_in = n.seen_in;
    e.sampled_rows = n.sampled_rows;
    e.distinct = n.distinct;
    e.fill = n.fill;
    e.distinctness = n.distinctness;
    e.id_like = n.id_like;
    for (auto v : n.values) t.value_ids.push_back(interned.intern(v));
    t.value_start.push_back(static_cast<std::uint32_t>(t.value_ids.size()));
  }
  t.value_count = interned.size();
  t.name_count = names.size();
  return t;
}

}  // namespace qor::discover::detail
