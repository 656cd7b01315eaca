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

NodeTableBuilder::NodeTableBuilder(std::size_t fields, std::size_t values, TextHash hash,
                                   std::size_t part_size)
    : hash_(hash), part_size_(part_size), names_(fields) {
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
  e.info = &f;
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
    ++top_counts_[h >> 56];
  });
  e.fill = p.fill;
  e.distinctness = p.distinctness;
  e.id_like = p.id_like;
  e.timestamp_like = p.timestamp_like;
  out_.value_start.push_back(static_cast<std::uint32_t>(texts_.size()));
}

namespace {

// Numbers the texts that occur more than once, in parts of about equal hash.
//
// Every pass over all texts reads or writes its arrays in order, a few streams at a time; only
// a part's own table and entries are reached at random, and a part holds at most about
// part_size texts whatever the workspace's size. So the numbering's cost grows with the texts
// and no faster: an array as long as the texts, reached at random, would leave the cache as
// the workspace grows.
//
// Texts are numbered by hash first. That two texts numbered alike are one text is checked
// afterwards, in text order: the texts are then read nearly in the order they lie in the scan,
// the shared values of a field side by side. A part where two different texts met on one hash
// is numbered again, by text.
class SharedValues {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;
  static constexpr std::size_t kTopBuckets = 256;  // counts kept by the top eight bits

  // A numbered text: its position among all texts, and its number.
  struct Numbered {
    std::uint32_t at;
    std::uint32_t id;
  };

  // Takes the hashes (they are let go once sorted into parts) and how many have each top
  // eight bits.
  SharedValues(std::span<const std::string_view> texts, std::vector<std::uint64_t>&& hashes,
               const std::array<std::uint32_t, kTopBuckets>& top_counts, std::size_t part_size)
      : texts_(texts), hashes_(std::move(hashes)), top_counts_(top_counts),
        part_size_(part_size) {}

  void run() {
    const std::size_t total = hashes_.size();
    // As many parts as keep each under part_size_, 16 at least (fewer streams of writes would
    // not make the sort cheaper) and 256 at most (the top eight bits).
    unsigned bits = 4;
    while (bits < 8 && (total >> bits) > part_size_) ++bits;
    const std::size_t ways = std::size_t{1} << bits;
    const unsigned shift = 64 - bits;
    start_.assign(ways + 1, 0);
    for (std::size_t b = 0; b < kTopBuckets; ++b) start_[(b >> (8 - bits)) + 1] += top_counts_[b];
    for (std::size_t w = 0; w < ways; ++w) start_[w + 1] += start_[w];

    // The entries, part after part, each part in text order; part_of_[i]: the part of text i.
    entries_ = std::make_unique_for_overwrite<Entry[]>(total);
    part_of_ = std::make_unique_for_overwrite<std::uint8_t[]>(total);
    {
      std::vector<std::uint32_t> next(start_.begin(), start_.end() - 1);
      for (std::size_t i = 0; i < total; ++i) {
        const std::uint64_t h = hashes_[i];
        const auto w = static_cast<std::uint8_t>(h >> shift);
        part_of_[i] = w;
        entries_[next[w]++] = Entry{h, static_cast<std::uint32_t>(i)};
      }
    }
    std::vector<std::uint64_t>().swap(hashes_);
    ids_ = std::make_unique_for_overwrite<std::uint32_t[]>(total);
    std::vector<bool> by_text(ways, false);
    number_parts(by_text);
    collect();
    if (find_mixed(by_text)) {
      number_parts(by_text);
      collect();
    }
    entries_.reset();
    ids_.reset();
    part_of_.reset();
  }

  // The numbered texts, in text order.
  const std::vector<Numbered>& numbered() const { return numbered_; }
  std::uint32_t count() const { return count_; }

 private:
  // Twelve bytes, not sixteen: at the peak of an analysis there is one for every long value.
  struct [[gnu::packed]] Entry {
    std::uint64_t hash;
    std::uint32_t at;  // position among all texts
  };
  static_assert(sizeof(Entry) == 12);

  // Numbers every part's texts into ids_ (in part order): by text where `by_text` says so,
  // by hash elsewhere.
  void number_parts(const std::vector<bool>& by_text) {
    count_ = 0;
    numbered_count_ = 0;
    for (std::size_t w = 0; w + 1 < start_.size(); ++w) {
      const std::span<const Entry> part(entries_.get() + start_[w], start_[w + 1] - start_[w]);
      std::uint32_t* ids = ids_.get() + start_[w];
      if (by_text[w]) {
        probe<true>(part, ids);
      } else {
        probe<false>(part, ids);
      }
    }
  }

  // The numbered texts in text order, read back from ids_: the parts as as many streams,
  // each in order.
  void collect() {
    numbered_.clear();
    numbered_.reserve(numbered_count_);
    std::vector<std::uint32_t> next(start_.begin(), start_.end() - 1);
    const std::size_t total = start_.back();
    for (std::size_t i = 0; i < total; ++i) {
      const std::uint32_t id = ids_[next[part_of_[i]]++];
      if (id != kNone) numbered_.push_back({static_cast<std::uint32_t>(i), id});
    }
  }

  // Compares each numbered text with the first text of its number (copied side by side, so
  // the comparisons stay in cache) and marks in `by_text` the parts where they differ. True
  // when there is one.
  bool find_mixed(std::vector<bool>& by_text) const {
    struct Copy {
      std::uint32_t from = kNone;  // kNone: not met yet
      std::uint32_t size = 0;
    };
    std::vector<Copy> first(count_);
    std::string firsts;
    bool mixed = false;
    const std::size_t n = numbered_.size();
    // The texts lie all over the scan: ask for their views a few ahead, then for the texts.
    constexpr std::size_t kAhead = 8;
    for (std::size_t j = 0; j < n; ++j) {
      if (j + 2 * kAhead < n) __builtin_prefetch(&texts_[numbered_[j + 2 * kAhead].at]);
      if (j + kAhead < n) __builtin_prefetch(texts_[numbered_[j + kAhead].at].data());
      const auto [at, id] = numbered_[j];
      const std::string_view text = texts_[at];
      Copy& c = first[id];
      if (c.from == kNone) {
        c.from = static_cast<std::uint32_t>(firsts.size());
        c.size = static_cast<std::uint32_t>(text.size());
        firsts.append(text);
      } else if (std::string_view(firsts.data() + c.from, c.size) != text) {
        by_text[part_of_[at]] = true;
        mixed = true;
      }
    }
    return mixed;
  }

  // Slots of the part's table: the position in the part of the first entry of each hash, plus
  // one (0: empty). A quarter full at most: the probes then rarely run on.
  void clear_slots(std::size_t n) {
    std::size_t cap = 16;
    while (cap < 4 * n) cap <<= 1;
    slots_.assign(cap, 0);
    mask_ = cap - 1;
  }

  // Gives each entry the number of the first entry of its hash (and, by text, of its text).
  template <bool kByText>
  void probe(std::span<const Entry> part, std::uint32_t* ids) {
    clear_slots(part.size());
    for (std::uint32_t k = 0; k < part.size(); ++k) {
      const std::uint64_t h = part[k].hash;
      std::size_t i = static_cast<std::size_t>(h) & mask_;
      while (true) {
        const std::uint32_t slot = slots_[i];
        if (slot == 0) {
          slots_[i] = k + 1;
          ids[k] = kNone;
          break;
        }
        const Entry& first = part[slot - 1];
        if (first.hash == h && (!kByText || texts_[first.at] == texts_[part[k].at])) {
          std::uint32_t& id = ids[slot - 1];
          if (id == kNone) {
            id = count_++;
            ++numbered_count_;
          }
          ids[k] = id;
          ++numbered_count_;
          break;
        }
        i = (i + 1) & mask_;
      }
    }
  }

  std::span<const std::string_view> texts_;
  std::vector<std::uint64_t> hashes_;
  const std::array<std::uint32_t, kTopBuckets>& top_counts_;
  std::size_t part_size_;
  std::vector<std::uint32_t> start_;              // part w: entries [start_[w], start_[w + 1])
  std::unique_ptr<Entry[]> entries_;
  std::unique_ptr<std::uint8_t[]> part_of_;
  std::unique_ptr<std::uint32_t[]> ids_;          // in part order
  std::uint32_t count_ = 0;
  std::size_t numbered_count_ = 0;
  std::vector<Numbered> numbered_;
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
};

}  // namespace

NodeTable NodeTableBuilder::finish() {
  out_.name_count = names_.size();
  // The path tables are done with: let them go before the values are numbered.
  names_ = TextIds(0);
  std::deque<std::string>().swap(lowered_);

  SharedValues shared(texts_, std::move(hashes_), top_counts_, part_size_);
  shared.run();
  std::vector<std::string_view>().swap(texts_);
  // Each node's range shrinks to the values it keeps.
  const auto& numbered = shared.numbered();
  out_.value_ids.resize(numbered.size());
  std::size_t j = 0;
  for (std::size_t node = 0; node + 1 < out_.value_start.size(); ++node) {
    const std::uint32_t end = out_.value_start[node + 1];
    for (; j < numbered.size() && numbered[j].at < end; ++j) out_.value_ids[j] = numbered[j].id;
    out_.value_start[node + 1] = static_cast<std::uint32_t>(j);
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
    schema::FieldInfo& info = t.own_fields.emplace_back();
    info.name = n.field;
    info.kind = n.kind;
    e.info = &info;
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
    e.timestamp_like = n.timestamp_like;
    for (auto v : n.values) t.value_ids.push_back(interned.intern(v));
    t.value_start.push_back(static_cast<std::uint32_t>(t.value_ids.size()));
  }
  t.value_count = interned.size();
  t.name_count = names.size();
  return t;
}

}  // namespace qor::discover::detail
