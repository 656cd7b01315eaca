#include "services/discover/keys.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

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
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> positions;

  explicit TableIndex(const std::vector<std::string>& tables)
      : all(std::make_shared<const std::vector<std::string>>(tables)) {
    positions.reserve(all->size());
    for (std::size_t i = 0; i < all->size(); ++i) {
      positions[(*all)[i]].push_back(static_cast<std::uint32_t>(i));
    }
  }
};

// "{pct}": the ratio as a whole percentage, halves to even (the default rounding mode).
std::string percent(float ratio) {
  float pct = ratio * 100.0f;
  return std::to_string(static_cast<long long>(std::nearbyint(pct)));
}

KeyCandidate make_candidate(const std::vector<Node>& nodes, std::span<const std::size_t> group,
                            const TableIndex& index) {
  // 1. One node per table: the first seen, unless a later one has more distinct values (then
  //    more rows seen). The map keeps the tables in byte order for the bindings.
  std::map<std::string_view, std::size_t> picked;
  for (std::size_t p : group) {
    const Node& node = nodes[p];
    auto [it, inserted] = picked.try_emplace(node.table, p);
    if (inserted) continue;
    const Node& kept = nodes[it->second];
    if (node.distinct > kept.distinct ||
        (node.distinct == kept.distinct && node.seen_in > kept.seen_in)) {
      it->second = p;
    }
  }
  const std::size_t n = picked.size();

  KeyCandidate c;

  // 2. Long values seen in at least two of the picked fields.
  if (n >= 2) {
    std::unordered_map<std::string_view, std::uint32_t> holders;
    for (const auto& [table, p] : picked) {
      for (auto v : nodes[p].values) ++holders[v];
    }
    for (const auto& [v, count] : holders) {
      if (count >= 2) ++c.shared;
    }
  }

  // 3.–6. Bindings and the means, summed in binding order.
  std::set<std::string_view> names;
  std::map<std::string_view, std::size_t> path_tables;
  float fill_sum = 0.0f;
  float distinct_sum = 0.0f;
  std::size_t id_like = 0;
  bool hint = false;
  std::vector<std::uint32_t> skip;
  c.bindings.reserve(n);
  for (const auto& [table, p] : picked) {
    const Node& node = nodes[p];
    c.bindings.push_back(Binding{
        .table = std::string(node.table),
        .field = std::string(node.field),
        .kind = std::string(node.kind),
        .seen_in = node.seen_in,
        .sampled_rows = node.sampled_rows,
        .distinct = node.distinct,
    });
    names.insert(node.field);
    ++path_tables[node.field];
    fill_sum += node.fill;
    distinct_sum += node.distinctness;
    if (node.id_like) ++id_like;
    if (node.standard) c.standard = true;
    if (!hint) {
      hint = std::ranges::any_of(kHintWords, [&](std::string_view w) {
        return node.lower.find(w) != std::string::npos;
      });
    }
    if (auto it = index.positions.find(table); it != index.positions.end()) {
      skip.insert(skip.end(), it->second.begin(), it->second.end());
    }
  }
  const float divisor = n == 0 ? 1.0f : static_cast<float>(n);
  c.fill = fill_sum / divisor;
  c.distinctness = distinct_sum / divisor;
  c.aliased = names.size() >= 2;
  c.id_like = 2 * id_like > n;

  // 7. Identity, label, missing tables.
  for (const auto& b : c.bindings) {
    std::string id = b.table + '\x01' + b.field;
    if (c.id.empty() || id < c.id) c.id = std::move(id);
  }
  {
    std::string_view best;
    std::size_t best_count = 0;
    for (const auto& [path, count] : path_tables) {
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
    for (auto name : names) {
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

}  // namespace

KeyCandidate build_candidate(const std::vector<Node>& nodes, std::span<const std::size_t> group,
                             const std::vector<std::string>& tables) {
  return make_candidate(nodes, group, TableIndex(tables));
}

namespace {

// Groups as flat arrays: members[start[r] .. start[r] + size_of[r]) for every root r.
struct Groups {
  std::vector<std::size_t> start;
  std::vector<std::uint32_t> size_of;
  std::vector<std::size_t> members;
};

Groups group_nodes(const std::vector<Node>& nodes) {
  const std::size_t count = nodes.size();
  Forest forest(count);

  // 1. By name: neighbours (in position order) of the same lower-cased path, across tables.
  {
    std::unordered_map<std::string_view, std::size_t> last_of_name;
    last_of_name.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      auto [it, inserted] = last_of_name.try_emplace(nodes[i].lower, i);
      if (inserted) continue;
      if (nodes[it->second].table_index != nodes[i].table_index) forest.unite(it->second, i);
      it->second = i;
    }
  }

  // 2. By shared values. Number each distinct long value, then list its holders in ascending
  //    position with a counting sort (no per-value allocation).
  {
    std::size_t total = 0;
    for (const auto& node : nodes) total += node.values.size();
    std::unordered_map<std::string_view, std::uint32_t> value_ids;
    value_ids.reserve(total);
    std::vector<std::uint32_t> entry_value;
    entry_value.reserve(total);
    std::vector<std::uint32_t> holders_count;
    for (const auto& node : nodes) {
      for (auto v : node.values) {
        auto [it, inserted] =
            value_ids.try_emplace(v, static_cast<std::uint32_t>(holders_count.size()));
        if (inserted) holders_count.push_back(0);
        ++holders_count[it->second];
        entry_value.push_back(it->second);
      }
    }
    std::vector<std::uint32_t> start(holders_count.size() + 1, 0);
    for (std::size_t v = 0; v < holders_count.size(); ++v) {
      start[v + 1] = start[v] + holders_count[v];
    }
    std::vector<std::uint32_t> holders(total);
    {
      std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
      std::size_t e = 0;
      for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t k = 0; k < nodes[i].values.size(); ++k) {
          holders[next[entry_value[e++]]++] = static_cast<std::uint32_t>(i);
        }
      }
    }

    std::unordered_map<std::uint64_t, std::uint32_t> pair_counts;
    for (std::size_t v = 0; v < holders_count.size(); ++v) {
      std::size_t k = holders_count[v];
      if (k < 2 || k > kMaxNodesPerValue) continue;
      const std::uint32_t* list = holders.data() + start[v];
      for (std::size_t a = 0; a < k; ++a) {
        for (std::size_t b = a + 1; b < k; ++b) {
          if (nodes[list[a]].table_index == nodes[list[b]].table_index) continue;
          ++pair_counts[(std::uint64_t{list[a]} << 32) | list[b]];
        }
      }
    }
    std::vector<std::uint64_t> linked;
    for (const auto& [pair, shared] : pair_counts) {
      if (shared >= 2) linked.push_back(pair);
    }
    std::ranges::sort(linked);
    for (auto pair : linked) forest.unite(pair >> 32, pair & 0xffffffffu);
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

std::vector<std::vector<std::size_t>> link_groups(const std::vector<Node>& nodes) {
  Groups g = group_nodes(nodes);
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
  const std::size_t count = nodes.size();
  Groups g = group_nodes(nodes);

  // 4. One candidate per group.
  TableIndex index(tables);
  std::vector<KeyCandidate> out;
  for (std::size_t r = 0; r < count; ++r) {
    if (g.size_of[r] == 0) continue;
    out.push_back(make_candidate(
        nodes, std::span<const std::size_t>(g.members.data() + g.start[r], g.size_of[r]), index));
  }

  // 5. Best score first, then label; stable.
  std::ranges::stable_sort(out, [](const KeyCandidate& a, const KeyCandidate& b) {
    if (a.score > b.score) return true;
    if (b.score > a.score) return false;
    return a.label < b.label;
  });
  return out;
}

}  // namespace qor::discover
