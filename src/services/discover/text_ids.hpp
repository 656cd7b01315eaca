#pragma once
// Numbers distinct texts in order of first sight, for the key search's inner loops. One flat
// open-addressing table: the workspace-wide value set runs to hundreds of thousands of texts,
// and a node per entry (std::unordered_map) costs more than the linking.
// The table grows as texts arrive; `expected` only sizes it to start with.
// The texts are borrowed: keep them alive while the ids are in use.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "support/text_hash.hpp"

namespace qor::discover::detail {

using support::hash_text;

class TextIds {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  explicit TextIds(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < expected + expected / 2) cap <<= 1;
    slots_.assign(cap, 0);
    mask_ = cap - 1;
    texts_.reserve(expected);
    hashes_.reserve(expected);
  }

  // The id of `text`: the number of distinct texts interned before it was first seen.
  std::uint32_t intern(std::string_view text) { return intern(text, hash_text(text)); }

  // The same, with the text's hash_text already known.
  std::uint32_t intern(std::string_view text, std::uint64_t hash) {
    const std::uint64_t tag = hash & kTagMask;
    std::size_t i = static_cast<std::size_t>(hash) & mask_;
    while (true) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) {
        texts_.push_back(text);
        hashes_.push_back(hash);
        slots_[i] = tag | texts_.size();
        // At most two thirds full: past that, twice the slots.
        if (3 * texts_.size() > 2 * slots_.size()) grow();
        return static_cast<std::uint32_t>(texts_.size() - 1);
      }
      if ((slot & kTagMask) == tag) {
        const auto id = static_cast<std::uint32_t>(slot - tag - 1);
        if (texts_[id] == text) return id;
      }
      i = (i + 1) & mask_;
    }
  }

  // The id of `text`, or kNone when it was never interned.
  std::uint32_t find(std::string_view text) const { return find(text, hash_text(text)); }

  // The same, with the text's hash already known.
  std::uint32_t find(std::string_view text, std::uint64_t hash) const {
    const std::uint64_t tag = hash & kTagMask;
    std::size_t i = static_cast<std::size_t>(hash) & mask_;
    while (true) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) return kNone;
      if ((slot & kTagMask) == tag) {
        const auto id = static_cast<std::uint32_t>(slot - tag - 1);
        if (texts_[id] == text) return id;
      }
      i = (i + 1) & mask_;
    }
  }

  // Asks the cache for the slot a text of this hash is looked up in first.
  void prefetch(std::uint64_t hash) const {
    __builtin_prefetch(slots_.data() + (static_cast<std::size_t>(hash) & mask_));
  }

  std::size_t size() const { return texts_.size(); }
  std::string_view text(std::uint32_t id) const { return texts_[id]; }

 private:
  void grow() {
    slots_.assign(2 * slots_.size(), 0);
    mask_ = slots_.size() - 1;
    for (std::size_t id = 0; id < hashes_.size(); ++id) {
      std::size_t i = static_cast<std::size_t>(hashes_[id]) & mask_;
      while (slots_[i] != 0) i = (i + 1) & mask_;
      slots_[i] = (hashes_[id] & kTagMask) | (id + 1);
    }
  }

  // A slot keeps the high half of the text's hash beside id + 1, so a probe reads the text
  // only when the hashes agree; 0 marks an empty slot.
  static constexpr std::uint64_t kTagMask = 0xffffffff00000000ull;
  std::vector<std::uint64_t> slots_;
  std::vector<std::string_view> texts_;
  std::vector<std::uint64_t> hashes_;  // of each text, to re-slot them when the table grows
  std::size_t mask_ = 0;
};

}  // namespace qor::discover::detail
