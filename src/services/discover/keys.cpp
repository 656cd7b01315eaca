#include "services/discover/keys.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <ostream>
#include <string_view>

#include "services/discover/node_table.hpp"
#include "services/discover/text_ids.hpp"

namespace qor::discover {

std::ostream& operator<<(std::ostream& out, const EvidenceText& t) { return out << t.view(); }

// ---- MissingTables ----------------------------------------------------------------------

MissingTables::iterator::iterator(const MissingTables* owner, std::size_t pos, std::size_t skip)
    : owner_(owner), pos_(pos), skip_(skip) {
  settle();
}

void MissingTables::iterator::settle() {
  const auto skip = owner_->skip();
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

MissingTables::MissingTables(std::vector<std::string> names) {
  auto all = std::make_shared<const std::vector<std::string>>(std::move(names));
  all_ = all.get();
  owner_ = std::move(all);
}

MissingTables::MissingTables(std::shared_ptr<const std::vector<std::string>> all,
                             std::vector<std::uint32_t> skip) {
  struct Held {
    std::shared_ptr<const std::vector<std::string>> all;
    std::vector<std::uint32_t> skip;
  };
  auto held = std::make_shared<const Held>(Held{std::move(all), std::move(skip)});
  all_ = held->all.get();
  skip_ = held->skip.data();
  count_ = held->skip.size();
  owner_ = std::move(held);
}

MissingTables::iterator MissingTables::begin() const {
  if (!all_) return {};
  return iterator(this, 0, 0);
}

MissingTables::iterator MissingTables::end() const {
  if (!all_) return {};
  iterator it;
  it.owner_ = this;
  it.pos_ = all_->size();
  it.skip_ = count_;
  return it;
}

std::size_t MissingTables::size() const { return all_ ? all_->size() - count_ : 0; }

const std::string& MissingTables::operator[](std::size_t i) const {
  // Walk past the left-out positions that come before the i-th remaining one.
  std::size_t pos = i;
  for (auto s : skip()) {
    if (s > pos) break;
    ++pos;
  }
  return (*all_)[pos];
}

std::vector<std::string> MissingTables::to_vector() const { return {begin(), end()}; }

bool MissingTables::operator==(const MissingTables& other) const {
  if (all_ == other.all_ && std::ranges::equal(skip(), other.skip())) return true;
  if (size() != other.size()) return false;
  return std::equal(begin(), end(), other.begin());
}

// ---- candidates -------------------------------------------------------------------------

namespace {

using detail::NodeTable;

// How a candidate's score is made up: product policy, kept in one place.
struct ScoreWeights {
  float per_table;               // for each bound table past the first...
  std::size_t counted_tables;    // ...counting at most this many tables
  float shared;                  // some long value is seen in two of its tables
  float per_shared;              // and for each such value...
  std::uint32_t counted_shared;  // ...counting at most this many
  float standard;                // a standard correlation column
  float id_like;                 // the values look like identifiers
  float status_below;            // a mean distinctness under this looks like a status...
  float status;                  // ...and costs this much
  float thin_fill_below;         // a mean fill under this draws a warning (no score change)
  float per_fill;                // times the mean fill
  float hint;                    // a common id word in a name (when not a standard column)
};

constexpr ScoreWeights kScoreWeights{
    .per_table = 3.0f,
    .counted_tables = 6,
    .shared = 4.0f,
    .per_shared = 0.3f,
    .counted_shared = 10,
    .standard = 2.5f,
    .id_like = 1.5f,
    .status_below = 0.15f,
    .status = 5.0f,
    .thin_fill_below = 0.5f,
    .per_fill = 2.0f,
    .hint = 1.0f,
};

// What the candidates of one analysis share: the scan's table names, and each candidate's
// left-out positions, bindings and reasons, side by side in blocks that never move.
struct CandidateStore {
  std::vector<std::string> tables;
  std::vector<std::uint32_t> left_out;  // sized once, for every node
  std::vector<Binding> bindings;        // sized once, for every picked node
  std::vector<std::vector<Evidence>> evidence;  // blocks filled up to the room they were given

  // Moves `items` into the last block of reasons (a new one when they don't fit) and returns
  // where they now lie.
  const Evidence* keep_evidence(std::vector<Evidence>& items) {
    constexpr std::size_t kBlock = 4096;
    if (evidence.empty() || evidence.back().capacity() - evidence.back().size() < items.size()) {
      evidence.emplace_back().reserve(std::max(kBlock, items.size()));
    }
    auto& block = evidence.back();
    const std::size_t at = block.size();
    block.insert(block.end(), std::make_move_iterator(items.begin()),
                 std::make_move_iterator(items.end()));
    return block.data() + at;
  }
};

// Makes the shared parts of the candidates: the positions of each node's table among the
// scanned names, and the store the candidates' lists point into.
class TableIndex {
 public:
  // `bindings`: how many bindings all the candidates have together.
  TableIndex(const std::vector<std::string>& tables, const NodeTable& table,
             std::size_t bindings)
      : store_(std::make_shared<CandidateStore>()) {
    store_->tables = tables;
    detail::TextIds names(tables.size());
    std::vector<std::uint32_t> id_of(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) id_of[i] = names.intern(store_->tables[i]);
    first_.assign(names.size() + 1, 0);
    for (auto id : id_of) ++first_[id + 1];
    for (std::size_t k = 0; k < names.size(); ++k) first_[k + 1] += first_[k];
    at_.resize(tables.size());
    std::vector<std::uint32_t> next(first_.begin(), first_.end() - 1);
    for (std::size_t i = 0; i < id_of.size(); ++i) {
      at_[next[id_of[i]]++] = static_cast<std::uint32_t>(i);
    }
    // A node's table is nearly always the name at its own position, and runs of nodes share it.
    name_of_node_.resize(table.nodes.size());
    std::uint32_t last = detail::TextIds::kNone;
    const NodeTable::Entry* prev = nullptr;
    for (std::size_t i = 0; i < table.nodes.size(); ++i) {
      const auto& e = table.nodes[i];
      if (prev == nullptr || e.table_index != prev->table_index ||
          e.table_text != prev->table_text) {
        last = e.table_index < tables.size() && tables[e.table_index] == e.table()
                   ? id_of[e.table_index]
                   : names.find(e.table());
      }
      name_of_node_[i] = last;
      prev = &e;
    }
    // Room for every candidate's left-out positions: each node is bound in one candidate at most.
    std::size_t room = 0;
    for (std::size_t i = 0; i < table.nodes.size(); ++i) room += positions(i).size();
    store_->left_out.resize(room);
    store_->bindings.reserve(bindings);
  }

  // The positions of node `p`'s table among the scanned names (ascending; none when absent).
  std::span<const std::uint32_t> positions(std::size_t p) const {
    const std::uint32_t id = name_of_node_[p];
    if (id == detail::TextIds::kNone) return {};
    return {at_.data() + first_[id], at_.data() + first_[id + 1]};
  }

  // The positions node `p`'s table fills, appended to the shared left-out positions.
  void leave_out(std::size_t p) {
    for (auto at : positions(p)) store_->left_out[used_++] = at;
  }
  std::size_t used() const { return used_; }
  // The positions left out since `from`, sorted, as a candidate's `missing`.
  MissingTables missing_since(std::size_t from, bool sort) {
    auto& pool = store_->left_out;
    if (sort) {
      std::sort(pool.begin() + static_cast<std::ptrdiff_t>(from),
                pool.begin() + static_cast<std::ptrdiff_t>(used_));
    }
    return MissingTables(store_, &store_->tables, pool.data() + from, used_ - from);
  }

  // A new binding at the end of the shared bindings. There is room for all: the vector must not
  // move, since earlier candidates point into it.
  Binding& add_binding() {
    assert(store_->bindings.size() < store_->bindings.capacity());
    return store_->bindings.emplace_back();
  }
  std::size_t bindings_used() const { return store_->bindings.size(); }
  SharedList<Binding> bindings_since(std::size_t from) const {
    return {store_, store_->bindings.data() + from, store_->bindings.size() - from};
  }
  SharedList<Evidence> keep_evidence(std::vector<Evidence>& items) {
    return {store_, store_->keep_evidence(items), items.size()};
  }

 private:
  std::shared_ptr<CandidateStore> store_;
  std::size_t used_ = 0;
  std::vector<std::uint32_t> first_;  // name k sits at at_[first_[k] .. first_[k + 1])
  std::vector<std::uint32_t> at_;
  std::vector<std::uint32_t> name_of_node_;
};

// Counts the values common to two or more of a set of nodes, reusing its arrays across sets.
class SharedCounter {
 public:
  explicit SharedCounter(const NodeTable& table)
      : table_(table), stamp_(table.value_count, 0), seen_(table.value_count, 0) {}

  std::uint32_t count(std::span<const std::size_t> nodes) {
    ++round_;
    std::uint32_t shared = 0;
    for (std::size_t p : nodes) {
      for (const std::uint32_t id : table_.values_of(p)) {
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
  const NodeTable& table_;
  std::vector<std::uint32_t> stamp_;  // the round that last saw each value
  std::vector<std::uint32_t> seen_;   // how many nodes of that round hold it
  std::uint32_t round_ = 0;
};

// "{pct}": the ratio as a whole percentage, halves to even (the default rounding mode).
std::string percent(float ratio) {
  float pct = ratio * 100.0f;
  return std::to_string(static_cast<long long>(std::nearbyint(pct)));
}

// Working arrays of the candidate steps, kept across the candidates of one analysis.
struct Scratch {
  std::vector<std::size_t> picked;
  std::vector<std::size_t> order;
  std::vector<std::string_view> paths;
  std::vector<std::pair<std::string_view, std::size_t>> names;
  std::vector<Evidence> evidence;
  std::string id;
};

// One node per table: the first seen, unless a later one has more distinct values (then more
// rows seen). Sorting the group by table (stably, so each table's nodes stay in group order)
// hands over the tables in byte order, as the bindings want them.
std::span<const std::size_t> pick_per_table(const NodeTable& table,
                                            std::span<const std::size_t> group, Scratch& s) {
  if (group.size() == 1) return group;
  const auto& nodes = table.nodes;
  s.order.assign(group.begin(), group.end());
  std::ranges::stable_sort(s.order, {}, [&](std::size_t p) { return nodes[p].table(); });
  s.picked.clear();
  for (std::size_t p : s.order) {
    if (!s.picked.empty() && nodes[s.picked.back()].table() == nodes[p].table()) {
      const auto& kept = nodes[s.picked.back()];
      const auto& node = nodes[p];
      if (node.distinct > kept.distinct ||
          (node.distinct == kept.distinct && node.seen_in > kept.seen_in)) {
        s.picked.back() = p;
      }
      continue;
    }
    s.picked.push_back(p);
  }
  return s.picked;
}

// The distinct paths of the picked nodes in byte order, each with the number of tables using
// it, into s.names; returns the label: the most used path, then the shorter, then the last.
std::string_view label_paths(const NodeTable& table, std::span<const std::size_t> picked,
                             Scratch& s) {
  s.names.clear();
  if (picked.size() == 1) {
    s.names.emplace_back(table.nodes[picked[0]].field(), 1);
    return s.names[0].first;
  }
  s.paths.clear();
  for (std::size_t p : picked) s.paths.push_back(table.nodes[p].field());
  std::ranges::sort(s.paths);
  for (auto path : s.paths) {
    if (!s.names.empty() && s.names.back().first == path) {
      ++s.names.back().second;
    } else {
      s.names.emplace_back(path, 1);
    }
  }
  std::string_view best;
  std::size_t best_count = 0;
  for (const auto& [path, count] : s.names) {
    // Ascending byte order, so a later path of equal count and length wins the tie.
    if (best_count == 0 || count > best_count ||
        (count == best_count && path.size() <= best.size())) {
      best = path;
      best_count = count;
    }
  }
  return best;
}

// What a group's score and reasons are made of.
struct Facts {
  std::size_t n = 0;  // bound tables
  std::uint32_t shared = 0;
  float fill = 0;
  float distinctness = 0;
  bool aliased = false;
  bool standard = false;
  bool id_like = false;
  bool hint = false;
  bool timestamps = false;  // every picked node is timestamp-like
};

// The score; with `evidence`, also the reasons, in the order they are shown. `names` are the
// distinct paths (read only for an aliased group's reason).
float rate(const Facts& f, std::span<const std::pair<std::string_view, std::size_t>> names,
           std::vector<Evidence>* evidence) {
  const ScoreWeights& w = kScoreWeights;
  auto add = [&](auto&& make_text, bool positive) {
    if (evidence != nullptr) evidence->push_back(Evidence{.text = make_text(), .positive = positive});
  };
  auto fixed = [](const auto& literal) { return [&literal] { return EvidenceText::fixed(literal); }; };
  const std::size_t n = f.n;
  float total = w.per_table * static_cast<float>(std::min(n, w.counted_tables) - 1);
  if (n > 1) add([&] { return EvidenceText("present in " + std::to_string(n) + " tables"); }, true);
  if (n > 1 && f.shared == 0) {
    add(fixed("no shared values in the sample — the link is unproven"), false);
  }
  if (n <= 1) add(fixed("only in one table — nothing to trace across"), false);
  if (f.shared > 0) {
    add([&] { return EvidenceText(std::to_string(f.shared) + " values seen in more than one table"); },
        true);
    total += w.shared + w.per_shared * static_cast<float>(std::min(f.shared, w.counted_shared));
  }
  if (f.aliased) {
    add([&] {
          std::string joined;
          for (const auto& [name, count] : names) {
            if (!joined.empty()) joined += ", ";
            joined += name;
          }
          return EvidenceText("same values under different names: " + joined);
        },
        true);
  }
  if (f.standard) {
    add(fixed("a standard Azure Monitor correlation column"), true);
    total += w.standard;
  }
  if (f.id_like) {
    add(fixed("values look like identifiers"), true);
    total += w.id_like;
  }
  if (f.distinctness < w.status_below) {
    add([&] {
          return EvidenceText("only " + percent(f.distinctness) +
                              "% distinct values — looks like a status, not an id");
        },
        false);
    total -= w.status;
  }
  if (f.fill < w.thin_fill_below) {
    add([&] { return EvidenceText("set on only " + percent(f.fill) + "% of sampled rows"); }, false);
  }
  total += w.per_fill * f.fill;
  if (!f.standard && f.hint) {
    add(fixed("name follows a common id convention"), true);
    total += w.hint;
  }
  // No score change: the ranking puts these last.
  if (f.timestamps) add(fixed(kTimestampsEvidence), false);
  return total;
}

// The facts of the picked nodes: bound tables, shared values, the means summed in binding
// order, and the label (left in s.names with the distinct paths).
Facts facts_of(const NodeTable& table, std::span<const std::size_t> picked,
               SharedCounter& counter, Scratch& scratch, std::string_view& label) {
  Facts f;
  f.n = picked.size();
  // Long values seen in at least two of the picked fields.
  if (f.n >= 2) f.shared = counter.count(picked);
  float fill_sum = 0.0f;
  float distinct_sum = 0.0f;
  std::size_t id_like = 0;
  f.timestamps = f.n > 0;
  for (std::size_t p : picked) {
    const auto& node = table.nodes[p];
    f.timestamps = f.timestamps && node.timestamp_like;
    fill_sum += node.fill;
    distinct_sum += node.distinctness;
    if (node.id_like) ++id_like;
    if (node.standard) f.standard = true;
    if (node.hint) f.hint = true;
  }
  const float divisor = f.n == 0 ? 1.0f : static_cast<float>(f.n);
  f.fill = fill_sum / divisor;
  f.distinctness = distinct_sum / divisor;
  f.id_like = 2 * id_like > f.n;
  label = label_paths(table, picked, scratch);
  f.aliased = scratch.names.size() >= 2;
  return f;
}

// Fills `c`, the candidate of the picked nodes, whose facts and label are known.
void fill_candidate(KeyCandidate& c, const NodeTable& table, std::span<const std::size_t> picked,
                    const Facts& f, float score, std::string_view label, TableIndex& index,
                    Scratch& scratch) {
  c.shared = f.shared;
  c.fill = f.fill;
  c.distinctness = f.distinctness;
  c.aliased = f.aliased;
  c.standard = f.standard;
  c.id_like = f.id_like;
  c.timestamps = f.timestamps;
  c.score = score;
  // Bindings, in table order.
  const std::size_t skip_from = index.used();
  const std::size_t bindings_from = index.bindings_used();
  for (std::size_t p : picked) {
    const auto& node = table.nodes[p];
    Binding& b = index.add_binding();
    b.table = *node.table_text;
    b.field = node.info->name;
    b.kind = node.info->kind;
    b.seen_in = node.seen_in;
    b.sampled_rows = node.sampled_rows;
    b.distinct = node.distinct;
    index.leave_out(p);
  }
  c.bindings = index.bindings_since(bindings_from);
  // Identity: the least "{table}\x01{field}".
  if (c.bindings.size() == 1) {
    const Binding& b = c.bindings.front();
    c.id.reserve(b.table.size() + 1 + b.field.size());
    c.id.append(b.table).append(1, '\x01').append(b.field);
  } else {
    for (const auto& b : c.bindings) {
      std::string& id = scratch.id;
      id.assign(b.table);
      id += '\x01';
      id += b.field;
      if (c.id.empty() || id < c.id) c.id = id;
    }
  }
  c.label = label;
  c.missing = index.missing_since(skip_from, picked.size() > 1);
  scratch.evidence.clear();
  rate(f, scratch.names, &scratch.evidence);
  c.evidence = index.keep_evidence(scratch.evidence);
}

KeyCandidate make_candidate(const NodeTable& table, std::span<const std::size_t> group,
                            TableIndex& index, SharedCounter& counter, Scratch& scratch) {
  const std::span<const std::size_t> picked = pick_per_table(table, group, scratch);
  std::string_view label;
  const Facts f = facts_of(table, picked, counter, scratch, label);
  KeyCandidate c;
  fill_candidate(c, table, picked, f, rate(f, {}, nullptr), label, index, scratch);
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

Groups group_nodes(const NodeTable& table) {
  const auto& nodes = table.nodes;
  const std::size_t count = nodes.size();
  Forest forest(count);

  // 1. By name: neighbours (in position order) of the same lower-cased path, across tables.
  {
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> last_of_name(table.name_count, kNone);
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t& last = last_of_name[nodes[i].name];
      if (last != kNone && nodes[last].table_index != nodes[i].table_index) forest.unite(last, i);
      last = i;
    }
  }

  // 2. By shared values. The holders of each value, in ascending position, by a counting sort.
  {
    const std::size_t distinct = table.value_count;
    const auto& ids = table.value_ids;
    std::vector<std::uint32_t> start(distinct + 1, 0);
    for (auto id : ids) ++start[id + 1];
    for (std::size_t v = 0; v < distinct; ++v) start[v + 1] += start[v];
    std::vector<std::uint32_t> holders(ids.size());
    {
      std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
      for (std::size_t i = 0; i < count; ++i) {
        for (const std::uint32_t id : table.values_of(i)) {
          holders[next[id]++] = static_cast<std::uint32_t>(i);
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
      for (const std::uint32_t v : table.values_of(a)) {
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

namespace detail {

std::vector<KeyCandidate> key_candidates(const NodeTable& table,
                                         const std::vector<std::string>& tables) {
  const std::size_t count = table.nodes.size();
  const Groups g = group_nodes(table);

  // 4. Each group's facts and score, its picked nodes kept side by side.
  SharedCounter counter(table);
  Scratch scratch;
  struct Ranked {
    float score;
    std::string_view label;
    Facts facts;
    std::uint32_t picked;  // picked nodes at picked[picked .. picked + facts.n)
  };
  // What the ranking compares, side by side: the score, then the label's first sixteen bytes
  // as two numbers (the label in full only on a tie there).
  struct SortKey {
    bool timestamps;
    float score;
    std::uint32_t at;  // in `ranked`
    std::uint64_t head[2];
  };
  std::vector<Ranked> ranked;
  ranked.reserve(static_cast<std::size_t>(
      std::ranges::count_if(g.size_of, [](std::uint32_t n) { return n != 0; })));
  std::vector<SortKey> keys;
  keys.reserve(ranked.capacity());
  std::vector<std::size_t> picked;
  picked.reserve(count);
  for (std::size_t r = 0; r < count; ++r) {
    if (g.size_of[r] == 0) continue;
    const std::span<const std::size_t> group(g.members.data() + g.start[r], g.size_of[r]);
    const std::span<const std::size_t> chosen = pick_per_table(table, group, scratch);
    Ranked& k = ranked.emplace_back();
    k.picked = static_cast<std::uint32_t>(picked.size());
    picked.insert(picked.end(), chosen.begin(), chosen.end());
    k.facts = facts_of(table, chosen, counter, scratch, k.label);
    k.score = rate(k.facts, {}, nullptr);
    SortKey& key = keys.emplace_back();
    key.timestamps = k.facts.timestamps;
    key.score = k.score;
    key.at = static_cast<std::uint32_t>(ranked.size() - 1);
    for (std::size_t i = 0; i < 16; ++i) {
      std::uint64_t& head = key.head[i / 8];
      head <<= 8;
      if (i < k.label.size()) head |= static_cast<unsigned char>(k.label[i]);
    }
  }

  // 5. Timestamps last, then best score first, then label; stable.
  std::ranges::stable_sort(keys, [&](const SortKey& a, const SortKey& b) {
    if (a.timestamps != b.timestamps) return b.timestamps;
    if (a.score > b.score) return true;
    if (b.score > a.score) return false;
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
    return ranked[a.at].label < ranked[b.at].label;
  });
  std::vector<std::uint32_t> place(ranked.size());
  for (std::size_t i = 0; i < keys.size(); ++i) place[keys[i].at] = static_cast<std::uint32_t>(i);
  std::vector<SortKey>().swap(keys);
  // Each candidate is built once, in its place, in group order: its nodes and their fields are
  // then read nearly in the order they lie in memory.
  TableIndex index(tables, table, picked.size());
  std::vector<KeyCandidate> built(ranked.size());
  for (std::size_t at = 0; at < ranked.size(); ++at) {
    // The places are scattered over the list: ask for one a few candidates ahead.
    constexpr std::size_t kAhead = 8;
    if (at + kAhead < ranked.size()) {
      const auto* ahead = reinterpret_cast<const char*>(&built[place[at + kAhead]]);
      for (std::size_t b = 0; b < sizeof(KeyCandidate); b += 64) __builtin_prefetch(ahead + b, 1);
    }
    const Ranked& k = ranked[at];
    const std::uint32_t i = place[at];
    const std::span<const std::size_t> chosen(picked.data() + k.picked, k.facts.n);
    // The distinct paths again, for an aliased group's reason.
    if (k.facts.aliased) label_paths(table, chosen, scratch);
    fill_candidate(built[i], table, chosen, k.facts, k.score, k.label, index, scratch);
  }
  return built;
}

}  // namespace detail

KeyCandidate build_candidate(const std::vector<Node>& nodes, std::span<const std::size_t> group,
                             const std::vector<std::string>& tables) {
  const NodeTable table = detail::node_table(nodes);
  SharedCounter counter(table);
  Scratch scratch;
  TableIndex index(tables, table, group.size());
  return make_candidate(table, group, index, counter, scratch);
}

std::vector<std::vector<std::size_t>> link_groups(const std::vector<Node>& nodes) {
  Groups g = group_nodes(detail::node_table(nodes));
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
  return detail::key_candidates(detail::node_table(nodes), tables);
}

}  // namespace qor::discover
