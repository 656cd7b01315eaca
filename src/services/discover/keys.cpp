#include "services/discover/keys.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "services/discover/text_ids.hpp"

namespace qor::discover {

// ---- MissingTables ----------------------------------------------------------------------

MissingTables::iterator::iterator(const MissingTables* owner, std::size_t pos, std::size_t skip)
    : owner_(owner), pos_(pos), skip_(skip) {
  settle();
}

void MissingTables::iterator::settle() {
  const auto& skip = owner_->skip_;
  while (skip_ < skip.size() && skip[skip_] == pos_) {
    ++pos_;
    ++skip_;
  }
}

MissingTables::iterator& MissingTables::iterator::operator++() {
  ++pos_;
  settle();
  return *this;
}

MissingTables::MissingTables(std::initializer_list<std::string> names)
    : MissingTables(std::vector<std::string>(names)) {}

MissingTables::MissingTables(std::vector<std::string> names)
    : all_(std::make_shared<const std::vector<std::string>>(std::move(names))) {}

MissingTables::MissingTables(std::shared_ptr<const std::vector<std::string>> all,
                             std::vector<std::uint32_t> skip)
    : all_(std::move(all)), skip_(std::move(skip)) {}

MissingTables::iterator MissingTables::begin() const {
  if (!all_) return {};
  return iterator(this, 0, 0);
}

MissingTables::iterator MissingTables::end() const {
  if (!all_) return {};
  iterator it;
  it.owner_ = this;
  it.pos_ = all_->size();
  it.skip_ = skip_.size();
  return it;
}

std::size_t MissingTables::size() const { return all_ ? all_->size() - skip_.size() : 0; }

const std::string& MissingTables::operator[](std::size_t i) const {
  // Walk past the left-out positions that come before the i-th remaining one.
  std::size_t pos = i;
  for (auto s : skip_) {
    if (s > pos) break;
    ++pos;
  }
  return (*all_)[pos];
}

std::vector<std::string> MissingTables::to_vector() const { return {begin(), end()}; }

bool MissingTables::operator==(const MissingTables& other) const {
  if (all_ == other.all_ && skip_ == other.skip_) return true;
  if (size() != other.size()) return false;
  return std::equal(begin(), end(), other.begin());
}

// ---- candidates -------------------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, 7> kHintWords = {
    "correlation", "trace", "requestid", "conversation", "session", "flowid", "operation"};

// The scan's table names, shared by every candidate's `missing`, with the positions of each name.
struct TableIndex {
  std::shared_ptr<const std::vector<std::string>> all;
  detail::TextIds names;
  // The positions of name id k: at[first[k] .. first[k + 1]).
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> at;

  explicit TableIndex(const std::vector<std::string>& tables)
      : all(std::make_shared<const std::vector<std::string>>(tables)), names(tables.size()) {
    std::vector<std::uint32_t> id_of(all->size());
    for (std::size_t i = 0; i < all->size(); ++i) id_of[i] = names.intern((*all)[i]);
    first.assign(names.size() + 1, 0);
    for (auto id : id_of) ++first[id + 1];
    for (std::size_t k = 0; k < names.size(); ++k) first[k + 1] += first[k];
    at.resize(all->size());
    std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < id_of.size(); ++i) at[next[id_of[i]]++] = static_cast<std::uint32_t>(i);
  }

  // Appends the positions of `table` (ascending) to `out`.
  void positions(std::string_view table, std::vector<std::uint32_t>& out) const {
    const std::uint32_t id = names.find(table);
    if (id == detail::TextIds::kNone) return;
    out.insert(out.end(), at.begin() + first[id], at.begin() + first[id + 1]);
  }
};

// Every node's long values as numbers: the values of node i are ids[start[i] .. start[i + 1]).
struct NodeValues {
  std::vector<std::size_t> start;
  std::vector<std::uint32_t> ids;
  std::size_t distinct = 0;

  explicit NodeValues(const std::vector<Node>& nodes) : start(nodes.size() + 1, 0) {
    for (std::size_t i = 0; i < nodes.size(); ++i) start[i + 1] = start[i] + nodes[i].values.size();
    detail::TextIds interned(start.back());
    ids.reserve(start.back());
    // In blocks: the texts are fetched, then hashed, then looked up, each step well after the
    // memory it needs was asked for (the texts and slots are scattered over a large heap).
    constexpr std::size_t kBlock = 64;
    std::array<std::string_view, kBlock> block;
    std::array<std::uint64_t, kBlock> hashes;
    std::size_t used = 0;
    auto flush = [&] {
      for (std::size_t i = 0; i < used; ++i) {
        hashes[i] = detail::hash_text(block[i]);
        interned.prefetch(hashes[i]);
      }
      for (std::size_t i = 0; i < used; ++i) ids.push_back(interned.intern(block[i], hashes[i]));
      used = 0;
    };
    for (const auto& node : nodes) {
      for (auto v : node.values) {
        __builtin_prefetch(v.data());
        block[used++] = v;
        if (used == kBlock) flush();
      }
    }
    flush();
    distinct = interned.size();
  }
};

// Counts the values common to two or more of a set of nodes, reusing its arrays across sets.
class SharedCounter {
 public:
  explicit SharedCounter(const NodeValues& values)
      : values_(values), stamp_(values.distinct, 0), seen_(values.distinct, 0) {}

  template <typename Positions>
  std::uint32_t count(const Positions& nodes) {
    ++round_;
    std::uint32_t shared = 0;
    for (std::size_t p : nodes) {
      for (std::size_t e = values_.start[p]; e < values_.start[p + 1]; ++e) {
        const std::uint32_t id = values_.ids[e];
        if (stamp_[id] != round_) {
          stamp_[id] = round_;
          seen_[id] = 1;
        } else if (++seen_[id] == 2) {
          ++shared;
        }
      }
    }
    return shared;
  }

 private:
  const NodeValues& values_;
  std::vector<std::uint32_t> stamp_;  // the round that last saw each value
  std::vector<std::uint32_t> seen_;   // how many nodes of that round hold it
  std::uint32_t round_ = 0;
};

// "{pct}": the ratio as a whole percentage, halves to even (the default rounding mode).
std::string percent(float ratio) {
  float pct = ratio * 100.0f;
  return std::to_string(static_cast<long long>(std::nearbyint(pct)));
}

// Working arrays of `make_candidate`, kept across the candidates of one analysis.
struct Scratch {
  std::vector<std::size_t> picked;
  std::vector<std::size_t> order;
  std::vector<std::string_view> paths;
  std::vector<std::pair<std::string_view, std::size_t>> names;
  std::string id;
};

KeyCandidate make_candidate(const std::vector<Node>& nodes, std::span<const std::size_t> group,
                            const TableIndex& index, SharedCounter& counter, Scratch& scratch) {
  // 1. One node per table: the first seen, unless a later one has more distinct values (then
  //    more rows seen). Sorting the group by table (stably, so each table's nodes stay in group
  //    order) hands over the tables in byte order, as the bindings want them.
  std::vector<std::size_t>& picked = scratch.picked;
  picked.clear();
  if (group.size() == 1) {
    picked.push_back(group[0]);
  } else {
    std::vector<std::size_t>& order = scratch.order;
    order.assign(group.begin(), group.end());
    std::ranges::stable_sort(order, {}, [&](std::size_t p) { return nodes[p].table; });
    picked.reserve(order.size());
    for (std::size_t p : order) {
      if (!picked.empty() && nodes[picked.back()].table == nodes[p].table) {
        const Node& kept = nodes[picked.back()];
        const Node& node = nodes[p];
        if (node.distinct > kept.distinct ||
            (node.distinct == kept.distinct && node.seen_in > kept.seen_in)) {
          picked.back() = p;
        }
        continue;
      }
      picked.push_back(p);
    }
  }
  const std::size_t n = picked.size();

  KeyCandidate c;

  // 2. Long values seen in at least two of the picked fields.
  if (n >= 2) c.shared = counter.count(picked);

  // 3.–6. Bindings and the means, summed in binding order.
  float fill_sum = 0.0f;
  float distinct_sum = 0.0f;
  std::size_t id_like = 0;
  bool hint = false;
  std::vector<std::uint32_t> skip;
  c.bindings.reserve(n);
  for (std::size_t p : picked) {
    const Node& node = nodes[p];
    Binding& b = c.bindings.emplace_back();
    b.table = node.table;
    b.field = node.field;
    b.kind = node.kind;
    b.seen_in = node.seen_in;
    b.sampled_rows = node.sampled_rows;
    b.distinct = node.distinct;
    fill_sum += node.fill;
    distinct_sum += node.distinctness;
    if (node.id_like) ++id_like;
    if (node.standard) c.standard = true;
    if (!hint) {
      hint = std::ranges::any_of(kHintWords, [&](std::string_view w) {
        return node.lower.find(w) != std::string::npos;
      });
    }
    index.positions(node.table, skip);
  }
  const float divisor = n == 0 ? 1.0f : static_cast<float>(n);
  c.fill = fill_sum / divisor;
  c.distinctness = distinct_sum / divisor;
  c.id_like = 2 * id_like > n;

  // 7. Identity, label, missing tables.
  for (const auto& b : c.bindings) {
    std::string& id = scratch.id;
    id.assign(b.table);
    id += '\x01';
    id += b.field;
    if (c.id.empty() || id < c.id) c.id = id;
  }
  // The distinct paths in byte order, each with the number of tables using it.
  std::vector<std::pair<std::string_view, std::size_t>>& names = scratch.names;
  names.clear();
  if (n == 1) {
    names.emplace_back(nodes[picked[0]].field, 1);
  } else {
    std::vector<std::string_view>& paths = scratch.paths;
    paths.clear();
    for (std::size_t p : picked) paths.push_back(nodes[p].field);
    std::ranges::sort(paths);
    for (auto path : paths) {
      if (!names.empty() && names.back().first == path) {
        ++names.back().second;
      } else {
        names.emplace_back(path, 1);
      }
    }
  }
  c.aliased = names.size() >= 2;
  {
    std::string_view best;
    std::size_t best_count = 0;
    for (const auto& [path, count] : names) {
      // Ascending byte order, so a later path of equal count and length wins the tie.
      if (best_count == 0 || count > best_count ||
          (count == best_count && path.size() <= best.size())) {
        best = path;
        best_count = count;
      }
    }
    c.label = std::string(best);
  }
  std::ranges::sort(skip);
  c.missing = MissingTables(index.all, std::move(skip));

  // 8. Score and evidence.
  c.evidence.reserve(6);
  auto add = [&](std::string text, bool positive) {
    c.evidence.push_back(Evidence{.text = std::move(text), .positive = positive});
  };
  float score = 3.0f * static_cast<float>(std::min<std::size_t>(n, 6) - 1);
  if (n > 1) add("present in " + std::to_string(n) + " tables", true);
  if (n > 1 && c.shared == 0) add("no shared values in the sample — the link is unproven", false);
  if (n <= 1) add("only in one table — nothing to trace across", false);
  if (c.shared > 0) {
    add(std::to_string(c.shared) + " values seen in more than one table", true);
    score += 4.0f + 0.3f * static_cast<float>(std::min<std::uint32_t>(c.shared, 10));
  }
  if (c.aliased) {
    std::string joined;
    for (const auto& [name, count] : names) {
      if (!joined.empty()) joined += ", ";
      joined += name;
    }
    add("same values under different names: " + joined, true);
  }
  if (c.standard) {
    add("a standard Azure Monitor correlation column", true);
    score += 2.5f;
  }
  if (c.id_like) {
    add("values look like identifiers", true);
    score += 1.5f;
  }
  if (c.distinctness < 0.15f) {
    add("only " + percent(c.distinctness) + "% distinct values — looks like a status, not an id",
        false);
    score -= 5.0f;
  }
  if (c.fill < 0.5f) add("set on only " + percent(c.fill) + "% of sampled rows", false);
  score += 2.0f * c.fill;
  if (!c.standard && hint) {
    add("name follows a common id convention", true);
    score += 1.0f;
  }
  c.score = score;
  return c;
}

// Disjoint-set forest over node positions: path halving on find; a union points the root of
// the second node at the root of the first.
class Forest {
 public:
  explicit Forest(std::size_t n) : parent_(n) {
    for (std::size_t i = 0; i < n; ++i) parent_[i] = i;
  }
  std::size_t find(std::size_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  void unite(std::size_t a, std::size_t b) {
    std::size_t ra = find(a);
    std::size_t rb = find(b);
    if (ra != rb) parent_[rb] = ra;
  }

 private:
  std::vector<std::size_t> parent_;
};

// Groups as flat arrays: members[start[r] .. start[r] + size_of[r]) for every root r.
struct Groups {
  std::vector<std::size_t> start;
  std::vector<std::uint32_t> size_of;
  std::vector<std::size_t> members;
};

Groups group_nodes(const std::vector<Node>& nodes, const NodeValues& values) {
  const std::size_t count = nodes.size();
  Forest forest(count);

  // 1. By name: neighbours (in position order) of the same lower-cased path, across tables.
  {
    detail::TextIds names(count);
    std::vector<std::size_t> last_of_name;
    last_of_name.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t id = names.intern(nodes[i].lower);
      if (id == last_of_name.size()) {
        last_of_name.push_back(i);
        continue;
      }
      std::size_t& last = last_of_name[id];
      if (nodes[last].table_index != nodes[i].table_index) forest.unite(last, i);
      last = i;
    }
  }

  // 2. By shared values. The holders of each value, in ascending position, by a counting sort.
  {
    const std::size_t distinct = values.distinct;
    std::vector<std::uint32_t> start(distinct + 1, 0);
    for (auto id : values.ids) ++start[id + 1];
    for (std::size_t v = 0; v < distinct; ++v) start[v + 1] += start[v];
    std::vector<std::uint32_t> holders(values.ids.size());
    {
      std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
      for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t e = values.start[i]; e < values.start[i + 1]; ++e) {
          holders[next[values.ids[e]]++] = static_cast<std::uint32_t>(i);
        }
      }
    }

    // For each node a, in ascending order, count the values it shares with every later node b
    // of another table; the pairs that reach two are united at once, b ascending, which is
    // the ascending order of the pairs.
    std::vector<std::uint32_t> stamp(count, std::numeric_limits<std::uint32_t>::max());
    std::vector<std::uint32_t> common(count, 0);
    std::vector<std::uint32_t> partners;
    for (std::size_t a = 0; a < count; ++a) {
      partners.clear();
      for (std::size_t e = values.start[a]; e < values.start[a + 1]; ++e) {
        const std::uint32_t v = values.ids[e];
        const std::size_t k = start[v + 1] - start[v];
        if (k < 2 || k > kMaxNodesPerValue) continue;
        for (std::size_t h = start[v]; h < start[v + 1]; ++h) {
          const std::uint32_t b = holders[h];
          if (b <= a || nodes[b].table_index == nodes[a].table_index) continue;
          if (stamp[b] != a) {
            stamp[b] = static_cast<std::uint32_t>(a);
            common[b] = 1;
          } else if (++common[b] == 2) {
            partners.push_back(b);
          }
        }
      }
      std::ranges::sort(partners);
      for (auto b : partners) forest.unite(a, b);
    }
  }

  // 3. Groups by root, in ascending root position; members ascending.
  std::vector<std::size_t> root(count);
  std::vector<std::uint32_t> size_of(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    root[i] = forest.find(i);
    ++size_of[root[i]];
  }
  std::vector<std::size_t> start(count + 1, 0);
  for (std::size_t i = 0; i < count; ++i) start[i + 1] = start[i] + size_of[i];
  std::vector<std::size_t> members(count);
  {
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < count; ++i) members[next[root[i]]++] = i;
  }
  return Groups{std::move(start), std::move(size_of), std::move(members)};
}

}  // namespace

KeyCandidate build_candidate(const std::vector<Node>& nodes, std::span<const std::size_t> group,
                             const std::vector<std::string>& tables) {
  NodeValues values(nodes);
  SharedCounter counter(values);
  Scratch scratch;
  return make_candidate(nodes, group, TableIndex(tables), counter, scratch);
}

std::vector<std::vector<std::size_t>> link_groups(const std::vector<Node>& nodes) {
  Groups g = group_nodes(nodes, NodeValues(nodes));
  std::vector<std::vector<std::size_t>> out;
  for (std::size_t r = 0; r < nodes.size(); ++r) {
    if (g.size_of[r] == 0) continue;
    out.emplace_back(g.members.begin() + static_cast<std::ptrdiff_t>(g.start[r]),
                     g.members.begin() + static_cast<std::ptrdiff_t>(g.start[r] + g.size_of[r]));
  }
  return out;
}

std::vector<KeyCandidate> key_candidates(const std::vector<Node>& nodes,
                                         const std::vector<std::string>& tables) {
  const NodeValues values(nodes);
  const Groups g = group_nodes(nodes, values);

  // 4. One candidate per group.
  TableIndex index(tables);
  SharedCounter counter(values);
  Scratch scratch;
  std::vector<KeyCandidate> built;
  built.reserve(nodes.size());
  for (std::size_t r = 0; r < nodes.size(); ++r) {
    if (g.size_of[r] == 0) continue;
    built.push_back(make_candidate(
        nodes, std::span<const std::size_t>(g.members.data() + g.start[r], g.size_of[r]), index,
        counter, scratch));
  }

  // 5. Best score first, then label; stable. Sorting small keys keeps the comparisons in cache;
  //    each candidate then moves once.
  //    Labels compare by their first eight bytes as one number, and in full only on a tie there.
  struct SortKey {
    float score;
    std::uint32_t at;
    std::uint64_t head;
    std::string_view label;
  };
  auto head_of = [](std::string_view label) {
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      head <<= 8;
      if (i < label.size()) head |= static_cast<unsigned char>(label[i]);
    }
    return head;
  };
  std::vector<SortKey> keys(built.size());
  for (std::size_t i = 0; i < built.size(); ++i) {
    keys[i] = SortKey{built[i].score, static_cast<std::uint32_t>(i), head_of(built[i].label),
                      built[i].label};
  }
  std::ranges::stable_sort(keys, [](const SortKey& a, const SortKey& b) {
    if (a.score > b.score) return true;
    if (b.score > a.score) return false;
    if (a.head != b.head) return a.head < b.head;
    return a.label < b.label;
  });
  // Put each candidate in its place by following the cycles of the permutation: no second
  // array of candidates.
  std::vector<std::uint32_t> order(built.size());
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].at;
  keys = {};
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == i) continue;
    KeyCandidate held = std::move(built[i]);
    std::size_t to = i;
    while (order[to] != i) {
      const std::size_t from = order[to];
      built[to] = std::move(built[from]);
      order[to] = static_cast<std::uint32_t>(to);
      to = from;
    }
    built[to] = std::move(held);
    order[to] = static_cast<std::uint32_t>(to);
  }
  return built;
}

}  // namespace qor::discover
