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
    : paths_(fields), names_(fields) {
  out_.nodes.reserve(fields);
  out_.value_start.reserve(fields + 1);
  path_name_.reserve(fields);
  texts_.reserve(values);
  hashes_.reserve(values);
  // About eight buckets a value, so that few values of one field share a bucket with another's;
  // at most 2^22 buckets (1 MiB), so that the counts stay in cache.
  constexpr std::size_t kMaxBuckets = std::size_t{1} << 22;
  std::size_t buckets = 1024;
  unsigned shift = 64 - 10;
  while (buckets < 8 * values && buckets < kMaxBuckets) {
    buckets <<= 1;
    --shift;
  }
  seen_.assign(buckets / 4, 0);
  bucket_shift_ = shift;
}

void NodeTableBuilder::count(std::uint64_t hash) {
  const std::size_t b = static_cast<std::size_t>(hash >> bucket_shift_);
  std::uint8_t& byte = seen_[b >> 2];
  const unsigned at = 2 * (b & 3);
  const unsigned n = (byte >> at) & 3u;
  if (n < 2) byte = static_cast<std::uint8_t>(byte + (1u << at));
}

bool NodeTableBuilder::maybe_shared(std::uint64_t hash) const {
  const std::size_t b = static_cast<std::size_t>(hash >> bucket_shift_);
  return ((seen_[b >> 2] >> (2 * (b & 3))) & 3u) >= 2;
}

std::uint32_t NodeTableBuilder::name_at(std::size_t position, std::string_view path) {
  if (position < last_paths_.size() && last_paths_[position] == path) {
    return last_names_[position];
  }
  const std::uint32_t name = name_of(path);
  if (position >= last_paths_.size()) {
    last_paths_.resize(position + 1);
    last_names_.resize(position + 1);
  }
  last_paths_[position] = path;
  last_names_[position] = name;
  return name;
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
  e.name = name_at(static_cast<std::size_t>(&f - table.fields.data()), f.name);
  e.standard = name_standard_[e.name];
  e.hint = name_hint_[e.name];
  e.seen_in = f.seen_in;
  e.sampled_rows = table.sampled_rows;
  e.distinct = f.distinct;
  // The texts are in cache now, so hashing them here is cheap.
  const FieldProfile p = profile_field(table, f, [&](std::string_view v, std::size_t) {
    const std::uint64_t h = hash_text(v);
    texts_.push_back(v);
    hashes_.push_back(h);
    count(h);
  });
  e.fill = p.fill;
  e.distinctness = p.distinctness;
  e.id_like = p.id_like;
  out_.value_start.push_back(static_cast<std::uint32_t>(texts_.size()));
}

NodeTable NodeTableBuilder::finish() {
  out_.name_count = names_.size();
  // The path tables are done with: let them go before the values' table is built.
  paths_ = TextIds(0);
  names_ = TextIds(0);
  std::deque<std::string>().swap(lowered_);
  std::vector<std::uint32_t>().swap(path_name_);

  std::size_t candidates = 0;
  for (const auto h : hashes_) candidates += maybe_shared(h) ? 1 : 0;
  TextIds values(candidates);
  out_.value_ids.reserve(candidates);
  // Each node's range shrinks to the values it keeps; the table's slots are scattered, so each
  // is asked for a few values ahead of its lookup.
  constexpr std::size_t kAhead = 8;
  const std::size_t total = hashes_.size();
  for (std::size_t i = 0; i < kAhead && i < total; ++i) values.prefetch(hashes_[i]);
  std::size_t from = 0;
  for (std::size_t n = 0; n + 1 < out_.value_start.size(); ++n) {
    const std::size_t to = out_.value_start[n + 1];
    for (std::size_t i = from; i < to; ++i) {
      if (i + kAhead < total) values.prefetch(hashes_[i + kAhead]);
      if (maybe_shared(hashes_[i])) out_.value_ids.push_back(values.intern(texts_[i], hashes_[i]));
    }
    out_.value_start[n + 1] = static_cast<std::uint32_t>(out_.value_ids.size());
    from = to;
  }
  out_.value_count = values.size();
  std::vector<std::string_view>().swap(texts_);
  std::vector<std::uint64_t>().swap(hashes_);
  std::vector<std::uint8_t>().swap(seen_);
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
