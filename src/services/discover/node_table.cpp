#include "services/discover/node_table.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <utility>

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
  std::string out;
  lower_path(path, out);
  return out;
}

void lower_path(std::string_view path, std::string& out) {
  // Paths are nearly always plain ASCII, where full lower-casing is the A–Z mapping alone.
  out.assign(path);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = support::utf8::lower(path);
      return;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

bool hint_name(std::string_view lower) {
  // Most pairs of characters start none of the words: one bit per pair of bytes.
  static constexpr auto kStarts = [] {
    std::array<std::uint64_t, 256 * 256 / 64> bits{};
    for (auto w : kHintWords) {
      const std::size_t pair = static_cast<unsigned char>(w[0]) * 256u + static_cast<unsigned char>(w[1]);
      bits[pair / 64] |= std::uint64_t{1} << (pair % 64);
    }
    return bits;
  }();
  for (std::size_t i = 0; i + 1 < lower.size(); ++i) {
    const std::size_t pair =
        static_cast<unsigned char>(lower[i]) * 256u + static_cast<unsigned char>(lower[i + 1]);
    if (((kStarts[pair / 64] >> (pair % 64)) & 1) == 0) continue;
    const std::string_view rest = lower.substr(i);
    for (auto w : kHintWords) {
      if (rest.starts_with(w)) return true;
    }
  }
  return false;
}

NodeTableBuilder::NodeTableBuilder(std::size_t fields, std::size_t values, TextHash hash)
    : hash_(hash), names_(fields) {
  out_.nodes.reserve(fields);
  out_.value_start.reserve(fields + 1);
  texts_.reserve(values);
  hashes_.reserve(values);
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
  lower_path(path, lowering_);
  const std::uint64_t h = hash_text(lowering_);
  if (const std::uint32_t known = names_.find(lowering_, h); known != TextIds::kNone) {
    return known;
  }
  lowered_.push_back(lowering_);
  const std::string& lower = lowered_.back();
  name_standard_.push_back(standard_name(lower));
  name_hint_.push_back(hint_name(lower));
  return names_.intern(lower, h);
}

void NodeTableBuilder::add(const schema::TableSchema& table, std::size_t table_index,
                           const schema::FieldInfo& f) {
  if (!eligible(f)) return;
  NodeTable::Entry& e = out_.nodes.emplace_back();
  e.table_text = &table.table;
  e.field_text = &f.name;
  e.kind_text = &f.kind;
  e.table_index = static_cast<std::uint32_t>(table_index);
  e.name = name_at(static_cast<std::size_t>(&f - table.fields.data()), f.name);
  e.standard = name_standard_[e.name];
  e.hint = name_hint_[e.name];
  e.seen_in = f.seen_in;
  e.sampled_rows = table.sampled_rows;
  e.distinct = f.distinct;
  // The set keeps each text's hash_text; another hash (in tests) is worked out here.
  const bool kept_hash = hash_ == hash_text;
  const FieldProfile p = profile_field(table, f, [&](std::string_view v, std::size_t i) {
    const std::uint64_t h = kept_hash ? f.values.hash(i) : hash_(v);
    texts_.push_back(v);
    hashes_.push_back(h);
    ++top_counts_[h >> 60];
  });
  e.fill = p.fill;
  e.distinctness = p.distinctness;
  e.id_like = p.id_like;
  out_.value_start.push_back(static_cast<std::uint32_t>(texts_.size()));
}

namespace {

// Numbers the texts that occur more than once, in parts of about equal hash.
class SharedValues {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  // Takes the hashes (they are let go once sorted into parts) and how many have each top four
  // bits.
  SharedValues(std::span<const std::string_view> texts, std::vector<std::uint64_t>&& hashes,
               const std::array<std::uint32_t, 16>& top_counts)
      : texts_(texts), hashes_(std::move(hashes)), top_counts_(top_counts),
        id_of_(texts.size(), kNone) {}

  // id_of()[i]: the number of text i, or kNone when no other text equals it.
  void run() {
    // Texts are sorted into parts by the top bits of their hash, 16 ways (a few streams of
    // writes at a time), and a part of more than kPartSize 16 ways again: each part's table
    // then stays in the second-level cache. A second split costs more than it saves below that.
    const std::size_t total = hashes_.size();
    auto outer = std::make_unique_for_overwrite<Entry[]>(total);
    std::array<std::uint32_t, kWays + 1> start{};
    for (std::size_t w = 0; w < kWays; ++w) start[w + 1] = start[w] + top_counts_[w];
    {
      std::array<std::uint32_t, kWays> next;
      std::copy_n(start.begin(), kWays, next.begin());
      for (std::size_t i = 0; i < total; ++i) {
        outer[next[hashes_[i] >> 60]++] = Entry{hashes_[i], static_cast<std::uint32_t>(i)};
      }
    }
    std::vector<std::uint64_t>().swap(hashes_);
    std::size_t largest = 0;
    for (std::size_t w = 0; w < kWays; ++w) {
      largest = std::max<std::size_t>(largest, start[w + 1] - start[w]);
    }
    std::unique_ptr<Entry[]> inner;
    for (std::size_t w = 0; w < kWays; ++w) {
      const std::span<const Entry> part(outer.get() + start[w], start[w + 1] - start[w]);
      if (part.size() <= kPartSize) {
        number(part);
        continue;
      }
      // The next four bits of the hash split the part once more.
      if (!inner) inner = std::make_unique_for_overwrite<Entry[]>(largest);
      std::array<std::uint32_t, kWays + 1> sub{};
      for (const Entry& e : part) ++sub[((e.hash >> 56) & 15) + 1];
      for (std::size_t v = 0; v < kWays; ++v) sub[v + 1] += sub[v];
      std::array<std::uint32_t, kWays> next;
      std::copy_n(sub.begin(), kWays, next.begin());
      for (const Entry& e : part) inner[next[(e.hash >> 56) & 15]++] = e;
      for (std::size_t v = 0; v < kWays; ++v) {
        number(std::span<const Entry>(inner.get() + sub[v], sub[v + 1] - sub[v]));
      }
    }
  }

  const std::vector<std::uint32_t>& id_of() const { return id_of_; }
  std::uint32_t count() const { return count_; }

 private:
  static constexpr std::size_t kWays = 16;
  static constexpr std::size_t kPartSize = 65536;
  // Twelve bytes, not sixteen: at the peak of an analysis there is one for every long value.
  struct [[gnu::packed]] Entry {
    std::uint64_t hash;
    std::uint32_t at;  // position among all texts
  };
  static_assert(sizeof(Entry) == 12);

  void number(std::span<const Entry> part) {
    const std::uint32_t before = count_;
    if (!number_by_hash(part)) {
      // Two different texts of one hash: number this part again, reading every text.
      for (const Entry& e : part) id_of_[e.at] = kNone;
      count_ = before;
      number_by_text(part);
    }
  }

  // Slots of the part's table: the position in the part of the first entry of each hash, plus
  // one (0: empty). A quarter full at most: the probes then rarely run on.
  void clear_slots(std::size_t n) {
    std::size_t cap = 16;
    while (cap < 4 * n) cap <<= 1;
    slots_.assign(cap, 0);
    mask_ = cap - 1;
  }

  // Numbers the part's texts by hash alone, then checks that each pair numbered alike is one
  // text. False when a pair differs (the part must be numbered by text).
  bool number_by_hash(std::span<const Entry> part) {
    pairs_.clear();
    probe<false>(part);
    // The texts lie all over the scan: ask for their views a few pairs ahead, then for the
    // texts themselves.
    constexpr std::size_t kAhead = 8;
    for (std::size_t j = 0; j < pairs_.size(); ++j) {
      if (j + 2 * kAhead < pairs_.size()) {
        __builtin_prefetch(&texts_[pairs_[j + 2 * kAhead].first]);
        __builtin_prefetch(&texts_[pairs_[j + 2 * kAhead].second]);
      }
      if (j + kAhead < pairs_.size()) {
        __builtin_prefetch(texts_[pairs_[j + kAhead].first].data());
        __builtin_prefetch(texts_[pairs_[j + kAhead].second].data());
      }
      if (texts_[pairs_[j].first] != texts_[pairs_[j].second]) return false;
    }
    return true;
  }

  // The same, comparing texts wherever hashes agree.
  void number_by_text(std::span<const Entry> part) { probe<true>(part); }

  // Gives each entry the number of the first entry of its hash (and, by text, of its text).
  // By hash alone, each entry so numbered is kept in pairs_ beside that first one.
  template <bool kByText>
  void probe(std::span<const Entry> part) {
    clear_slots(part.size());
    for (std::uint32_t k = 0; k < part.size(); ++k) {
      const std::uint64_t h = part[k].hash;
      std::size_t i = static_cast<std::size_t>(h) & mask_;
      while (true) {
        const std::uint32_t slot = slots_[i];
        if (slot == 0) {
          slots_[i] = k + 1;
          break;
        }
        const Entry& first = part[slot - 1];
        if (first.hash == h && (!kByText || texts_[first.at] == texts_[part[k].at])) {
          std::uint32_t& id = id_of_[first.at];
          if (id == kNone) id = count_++;
          id_of_[part[k].at] = id;
          if constexpr (!kByText) pairs_.push_back({first.at, part[k].at});
          break;
        }
        i = (i + 1) & mask_;
      }
    }
  }

  std::span<const std::string_view> texts_;
  std::vector<std::uint64_t> hashes_;
  std::array<std::uint32_t, 16> top_counts_;
  std::vector<std::uint32_t> id_of_;
  std::uint32_t count_ = 0;
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_;  // positions numbered alike
};

}  // namespace

NodeTable NodeTableBuilder::finish() {
  out_.name_count = names_.size();
  // The path tables are done with: let them go before the values are numbered.
  names_ = TextIds(0);
  std::deque<std::string>().swap(lowered_);

  SharedValues shared(texts_, std::move(hashes_), top_counts_);
  shared.run();
  std::vector<std::string_view>().swap(texts_);
  // Each node's range shrinks to the values it keeps.
  const auto& id_of = shared.id_of();
  std::size_t kept = 0;
  for (const auto id : id_of) kept += id != SharedValues::kNone ? 1 : 0;
  out_.value_ids.reserve(kept);
  std::size_t from = 0;
  for (std::size_t n = 0; n + 1 < out_.value_start.size(); ++n) {
    const std::size_t to = out_.value_start[n + 1];
    for (std::size_t i = from; i < to; ++i) {
      if (id_of[i] != SharedValues::kNone) out_.value_ids.push_back(id_of[i]);
    }
    out_.value_start[n + 1] = static_cast<std::uint32_t>(out_.value_ids.size());
    from = to;
  }
  out_.value_count = shared.count();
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
    e.table_text = &t.own_texts.emplace_back(n.table);
    e.field_text = &t.own_texts.emplace_back(n.field);
    e.kind_text = &t.own_texts.emplace_back(n.kind);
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
