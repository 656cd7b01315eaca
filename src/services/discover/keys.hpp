#pragma once
// Candidate correlation keys: fields linked across tables by name or by shared sample values,
// grouped, and ranked with the reasons shown beside them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/discover/fields.hpp"

namespace qor::discover {

// A list of a candidate's records. The candidates of one analysis keep theirs side by side in
// a few large blocks they share, so that a workspace's tens of thousands of candidates are made
// and freed without an allocation each. A list made or grown by hand holds its own copy; a
// shared list that is grown is copied first.
template <typename T>
class SharedList {
 public:
  using value_type = T;
  using iterator = const T*;
  using const_iterator = const T*;
  using size_type = std::size_t;

  SharedList() = default;
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}
  SharedList(std::vector<T> items) { adopt(std::move(items)); }
  // The `count` records at `data`, which `owner` keeps alive.
  SharedList(std::shared_ptr<const void> owner, const T* data, std::size_t count)
      : owner_(count == 0 ? nullptr : std::move(owner)),
        data_(count == 0 ? nullptr : data),
        count_(count) {}
  // A copy shares the records; a moved-from list is empty (its records went with the owner).
  SharedList(const SharedList&) = default;
  SharedList& operator=(const SharedList&) = default;
  SharedList(SharedList&& other) noexcept
      : owner_(std::move(other.owner_)),
        data_(std::exchange(other.data_, nullptr)),
        count_(std::exchange(other.count_, 0)),
        owned_(std::exchange(other.owned_, false)) {}
  SharedList& operator=(SharedList&& other) noexcept {
    if (this != &other) {
      owner_ = std::move(other.owner_);
      data_ = std::exchange(other.data_, nullptr);
      count_ = std::exchange(other.count_, 0);
      owned_ = std::exchange(other.owned_, false);
    }
    return *this;
  }

  const T* begin() const { return data_; }
  const T* end() const { return data_ + count_; }
  const T* data() const { return data_; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  const T& front() const { return data_[0]; }
  const T& back() const { return data_[count_ - 1]; }

  void push_back(T item) {
    if (!owned_ || owner_.use_count() != 1) {
      std::vector<T> copy;
      copy.reserve(count_ + 1);
      copy.assign(begin(), end());
      copy.push_back(std::move(item));
      adopt(std::move(copy));
      return;
    }
    // This list made the vector, and no copy of the list shares it.
    auto* own = static_cast<std::vector<T>*>(const_cast<void*>(owner_.get()));
    own->push_back(std::move(item));
    data_ = own->data();
    count_ = own->size();
  }

  bool operator==(const SharedList& other) const {
    return std::equal(begin(), end(), other.begin(), other.end());
  }

 private:
  void adopt(std::vector<T> items) {
    if (items.empty()) {
      *this = SharedList();
      return;
    }
    auto own = std::make_shared<std::vector<T>>(std::move(items));
    data_ = own->data();
    count_ = own->size();
    owner_ = std::move(own);
    owned_ = true;
  }

  std::shared_ptr<const void> owner_;
  const T* data_ = nullptr;
  std::size_t count_ = 0;
  bool owned_ = false;  // owner_ is a std::vector<T> this list made
};

// Where a key lives in one table.
struct Binding {
  std::string table{};
  std::string field{};  // the path as the table spells it
  std::string kind{};   // declared type, possibly empty
  std::uint32_t seen_in = 0;
  std::uint32_t sampled_rows = 0;
  std::uint32_t distinct = 0;
  bool operator==(const Binding&) const = default;
};

// The text of a reason. Most reasons are one of a few fixed sentences, and a large workspace
// has tens of thousands of candidates: a fixed sentence is kept as a view of the program's own
// constant (made with `fixed`), any other text as a string of its own.
class EvidenceText {
 public:
  EvidenceText() = default;
  EvidenceText(std::string text) : owned_(std::move(text)) {}
  EvidenceText(std::string_view text) : owned_(text) {}
  EvidenceText(const char* text) : owned_(text) {}
  // A sentence of the program's own; string literals live as long as the program.
  template <std::size_t N>
  static EvidenceText fixed(const char (&literal)[N]) {
    EvidenceText t;
    t.fixed_ = std::string_view(literal, N - 1);
    return t;
  }

  std::string_view view() const { return fixed_.data() != nullptr ? fixed_ : std::string_view(owned_); }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }

  bool operator==(const EvidenceText& other) const { return view() == other.view(); }
  bool operator==(std::string_view other) const { return view() == other; }
  friend std::ostream& operator<<(std::ostream& out, const EvidenceText& t);

 private:
  std::string_view fixed_{};
  std::string owned_{};
};

// One reason shown with a candidate: in its favour (positive) or a warning.
struct Evidence {
  EvidenceText text{};
  bool positive = false;
  bool operator==(const Evidence&) const = default;
};

// The scanned tables a candidate has no binding in, in scan order. A workspace of a few hundred
// tables yields thousands of single-table candidates, each missing nearly every table, so the
// list shares the analysis' one copy of the table names and stores only what it leaves out.
class MissingTables {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;

    iterator() = default;
    reference operator*() const { return (*owner_->all_)[pos_]; }
    pointer operator->() const { return &**this; }
    iterator& operator++();
    iterator operator++(int) {
      auto old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return pos_ == o.pos_; }

   private:
    friend class MissingTables;
    iterator(const MissingTables* owner, std::size_t pos, std::size_t skip);
    void settle();
    const MissingTables* owner_ = nullptr;
    std::size_t pos_ = 0;   // position in the shared list
    std::size_t skip_ = 0;  // next entry of owner_->skip() not yet passed
  };
  using const_iterator = iterator;
  using value_type = std::string;

  MissingTables() = default;
  MissingTables(std::initializer_list<std::string> names);
  explicit MissingTables(std::vector<std::string> names);
  // The names of `all` except those at the positions in `skip` (ascending, each < all->size()).
  MissingTables(std::shared_ptr<const std::vector<std::string>> all,
                std::vector<std::uint32_t> skip);
  // The same, the names being *all and the positions skip[0 .. count), both kept alive by
  // `owner`: the candidates of one analysis share theirs.
  MissingTables(std::shared_ptr<const void> owner, const std::vector<std::string>* all,
                const std::uint32_t* skip, std::size_t count)
      : owner_(std::move(owner)), all_(all), skip_(skip), count_(count) {}
  // A copy shares the names; a moved-from list is empty (the names went with the owner).
  MissingTables(const MissingTables&) = default;
  MissingTables& operator=(const MissingTables&) = default;
  MissingTables(MissingTables&& other) noexcept
      : owner_(std::move(other.owner_)),
        all_(std::exchange(other.all_, nullptr)),
        skip_(std::exchange(other.skip_, nullptr)),
        count_(std::exchange(other.count_, 0)) {}
  MissingTables& operator=(MissingTables&& other) noexcept {
    if (this != &other) {
      owner_ = std::move(other.owner_);
      all_ = std::exchange(other.all_, nullptr);
      skip_ = std::exchange(other.skip_, nullptr);
      count_ = std::exchange(other.count_, 0);
    }
    return *this;
  }

  iterator begin() const;
  iterator end() const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  const std::string& operator[](std::size_t i) const;
  std::vector<std::string> to_vector() const;

  // Equal when the names are equal, one by one.
  bool operator==(const MissingTables& other) const;

 private:
  std::span<const std::uint32_t> skip() const { return {skip_, count_}; }

  std::shared_ptr<const void> owner_;  // keeps *all_ and the positions alive
  const std::vector<std::string>* all_ = nullptr;
  const std::uint32_t* skip_ = nullptr;
  std::size_t count_ = 0;
};

struct KeyCandidate {
  // Of all bindings, the least "{table}\x01{field}" in byte order; unique within one analysis.
  std::string id{};
  // The path most tables use; then the shorter; then the last in byte order.
  std::string label{};
  SharedList<Binding> bindings{};  // one per table, ascending table name
  MissingTables missing{};
  SharedList<Evidence> evidence{};
  std::uint32_t shared = 0;  // long value texts sampled in at least two of its tables
  float fill = 0;            // mean over the bound fields
  float distinctness = 0;    // mean over the bound fields
  float score = 0;
  bool aliased = false;   // the bound fields use two or more paths
  bool id_like = false;   // more than half of the bound fields are id-like
  bool standard = false;  // some bound field has a standard correlation name
  // Every bound field is a timestamp (declared datetime, or only timestamp-shaped values):
  // ranked after every other candidate, whatever its score.
  bool timestamps = false;

  bool operator==(const KeyCandidate&) const = default;
};

// A value held by more nodes than this is too common to link anything.
inline constexpr std::size_t kMaxNodesPerValue = 32;

// Links the nodes (by lower-cased name, then by two or more shared long values) and returns
// the groups of node positions: groups in ascending position of their root in the forest,
// positions ascending inside each group.
std::vector<std::vector<std::size_t>> link_groups(const std::vector<Node>& nodes);

// The warning a candidate of timestamps carries, last among its reasons.
inline constexpr char kTimestampsEvidence[] = "timestamps — a shared time is rarely a link";

// Links the nodes, groups them, and returns one candidate per group: candidates of timestamps
// after all others, then best score first, then by label (stable). `tables` is every scanned
// table name in scan order.
std::vector<KeyCandidate> key_candidates(const std::vector<Node>& nodes,
                                         const std::vector<std::string>& tables);

// The candidate of one group of node positions (ascending).
KeyCandidate build_candidate(const std::vector<Node>& nodes, std::span<const std::size_t> group,
                             const std::vector<std::string>& tables);

namespace detail {
struct NodeTable;
// `key_candidates` over nodes already in flat form (node_table.hpp).
std::vector<KeyCandidate> key_candidates(const NodeTable& nodes,
                                         const std::vector<std::string>& tables);
}  // namespace detail

}  // namespace qor::discover
