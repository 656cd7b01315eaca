#pragma once
// A sorted set of texts in one block of memory: the value texts a scan keeps per field.
// A workspace holds hundreds of thousands of them, and key discovery walks them all; one block
// per field (in place of a tree node per text) keeps that walk in cache and the scan small.
// Each text is hashed, and its shapes counted, once, when it joins the set: an analysis then
// reads a field's counts and hashes and leaves its texts alone.
//
// Layout of the block: a header of four 32-bit numbers (the number of texts n, how many are
// id-shaped, how many timestamp-shaped, the length of the longest), then the end of each text
// (32 bits each, counted from the first text), then the hash of each (64 bits, hash_text),
// then the texts back to back in byte order. An empty set has an empty block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "services/schema/value_shapes.hpp"

namespace qor::schema {

class TextSet {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    iterator() = default;
    std::string_view operator*() const { return {texts_ + begin_, load(ends_ + 4 * i_) - begin_}; }
    iterator& operator++() {
      begin_ = load(ends_ + 4 * i_);
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      auto old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    friend class TextSet;
    iterator(const char* ends, const char* texts, std::uint32_t i, std::uint32_t begin)
        : ends_(ends), texts_(texts), i_(i), begin_(begin) {}
    const char* ends_ = nullptr;
    const char* texts_ = nullptr;
    std::uint32_t i_ = 0;
    std::uint32_t begin_ = 0;  // where text i_ starts
  };
  using const_iterator = iterator;
  using value_type = std::string_view;
  using size_type = std::size_t;

  TextSet() = default;
  TextSet(std::initializer_list<std::string_view> texts) { assign(texts.begin(), texts.end()); }
  template <typename It>
  TextSet(It first, It last) {
    assign(first, last);
  }

  // Adds `text` in its place; false (and no change) when it is there already. A block that
  // would pass 4 GiB throws std::length_error.
  bool insert(std::string_view text);
  template <typename It>
  void insert(It first, It last) {
    if (empty()) {
      assign(first, last);
      return;
    }
    for (; first != last; ++first) insert(std::string_view(*first));
  }

  // Gives back the room that one-by-one insertion leaves at the end of the block.
  void shrink_to_fit() { block_.shrink_to_fit(); }

  bool contains(std::string_view text) const;
  std::size_t size() const { return header(0); }
  bool empty() const { return block_.empty(); }
  // The i-th text in byte order (i < size()).
  std::string_view operator[](std::size_t i) const;

  iterator begin() const {
    return block_.empty() ? iterator() : iterator(ends(), texts(), 0, 0);
  }
  iterator end() const {
    return block_.empty() ? iterator()
                          : iterator(ends(), texts(), static_cast<std::uint32_t>(size()), 0);
  }

  // How many texts are id_shaped, how many timestamp_shaped, and the most bytes of any.
  std::size_t id_shaped_count() const { return header(1); }
  std::size_t timestamp_shaped_count() const { return header(2); }
  std::size_t longest() const { return header(3); }
  // support::hash_text of the i-th text (i < size()).
  std::uint64_t hash(std::size_t i) const {
    std::uint64_t h;
    std::memcpy(&h, hashes() + 8 * i, 8);
    return h;
  }

  // Where the block starts (to ask the cache for it ahead of a walk).
  const char* block_data() const { return block_.data(); }
  // Bytes held by the block (for measurements, and to bound a request ahead of a walk).
  std::size_t block_bytes() const { return block_.size(); }

  bool operator==(const TextSet& other) const { return block_ == other.block_; }

 private:
  static std::uint32_t load(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  static void store(char* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
  static constexpr std::size_t kHeader = 16;
  // Bytes per text besides the text itself: its end and its hash.
  static constexpr std::size_t kPerText = 12;
  std::size_t header(std::size_t k) const {
    return block_.empty() ? 0 : load(block_.data() + 4 * k);
  }
  const char* ends() const { return block_.data() + kHeader; }
  const char* hashes() const { return ends() + 4 * size(); }
  const char* texts() const { return ends() + kPerText * size(); }
  // Counts `text` into the header.
  void note(std::string_view text);
  std::uint32_t end_of(std::size_t i) const { return load(ends() + 4 * i); }
  std::uint32_t begin_of(std::size_t i) const { return i == 0 ? 0 : end_of(i - 1); }
  // The first position whose text is not less than `text`.
  std::size_t lower_bound(std::string_view text) const;
  template <typename It>
  void assign(It first, It last) {
    using Text = decltype(*first);
    if constexpr (std::is_reference_v<Text> ||
                  std::is_same_v<std::remove_cvref_t<Text>, std::string_view>) {
      std::vector<std::string_view> texts;
      for (; first != last; ++first) texts.emplace_back(*first);
      assign_texts(texts);
    } else {  // the iterator makes each text afresh: nothing to keep a view of
      block_.clear();
      for (; first != last; ++first) insert(std::string_view(*first));
      block_.shrink_to_fit();
    }
  }
  // Makes the block of `texts` (any order, repeats allowed) at its exact size.
  void assign_texts(std::vector<std::string_view>& texts);

  std::string block_;
};

}  // namespace qor::schema
