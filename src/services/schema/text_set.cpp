/*
 * Implements the TextSet block. Lookups use binary search over the ends array. assign_texts builds
 * a whole block at its exact size, and insert splices one text, its hash and its end into an
 * existing block. Both paths call note once for each text that is actually added, so the header
 * counts never include a repeat.
 */
#include "services/schema/text_set.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "support/text_hash.hpp"

namespace qor::schema {

std::string_view TextSet::operator[](std::size_t i) const {
  const std::uint32_t from = begin_of(i);
  // Ends are counted from the first text: with "a" and "bc" the ends are 1 and 3, so text 1 starts
  // at offset 1 and is 2 bytes long.
  return {texts() + from, end_of(i) - from};
}

std::size_t TextSet::lower_bound(std::string_view text) const {
  std::size_t lo = 0;
  std::size_t hi = size();
  while (lo < hi) {
    // For "a","b","c" and text "b": mid 1 is not less, so hi becomes 1; mid 0 is less, so lo
    // becomes 1, which is returned.
    const std::size_t mid = lo + (hi - lo) / 2;
    if ((*this)[mid] < text) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

void TextSet::note(std::string_view text) {
  char* p = block_.data();
  // The two shape counts and the longest length sit at offsets 4, 8 and 12, and they start from
  // the zeroed header that both building paths write.
  if (id_shaped(text)) store(p + 4, load(p + 4) + 1);
  if (timestamp_shaped(text)) store(p + 8, load(p + 8) + 1);
  if (text.size() > load(p + 12)) store(p + 12, static_cast<std::uint32_t>(text.size()));
}

void TextSet::assign_texts(std::vector<std::string_view>& texts) {
  // Sorting string_views compares bytes as unsigned char through char_traits, which gives the byte
  // order the layout needs; after the sort, repeats sit next to each other for unique to drop.
  std::ranges::sort(texts);
  const auto repeated = std::ranges::unique(texts);
  texts.erase(repeated.begin(), repeated.end());
  std::size_t bytes = 0;
  for (const auto t : texts) bytes += t.size();
  if (bytes > std::numeric_limits<std::uint32_t>::max() ||
      texts.size() >= std::numeric_limits<std::uint32_t>::max() / kPerText) {
    throw std::length_error("a text set may hold at most 4 GiB");
  }
  block_.clear();
  if (texts.empty()) {
    block_.shrink_to_fit();
    return;
  }
  const std::size_t n = texts.size();
  // One allocation at the final size: the header, n ends, n hashes, then all the text bytes.
  block_.assign(kHeader + kPerText * n + bytes, '\0');
  char* p = block_.data();
  store(p, static_cast<std::uint32_t>(n));
  char* ends = p + kHeader;
  char* hashes = ends + 4 * n;
  char* out = ends + kPerText * n;
  std::uint32_t end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::memcpy(out + end, texts[i].data(), texts[i].size());
    end += static_cast<std::uint32_t>(texts[i].size());
    store(ends + 4 * i, end);
    const std::uint64_t h = support::hash_text(texts[i]);
    std::memcpy(hashes + 8 * i, &h, 8);
    note(texts[i]);
  }
}

bool TextSet::contains(std::string_view text) const {
  const std::size_t at = lower_bound(text);
  return at < size() && (*this)[at] == text;
}

bool TextSet::insert(std::string_view text) {
  const std::size_t n = size();
  const std::size_t at = lower_bound(text);
  if (at < n && (*this)[at] == text) return false;
  // The last end equals the total bytes of text, because ends are counted from the first text.
  const std::size_t text_bytes = n == 0 ? 0 : end_of(n - 1);
  if (text_bytes + text.size() > std::numeric_limits<std::uint32_t>::max() ||
      n + 1 >= std::numeric_limits<std::uint32_t>::max() / kPerText) {
    throw std::length_error("a text set may hold at most 4 GiB");
  }
  const auto len = static_cast<std::uint32_t>(text.size());
  const std::uint64_t h = support::hash_text(text);
  char hash_bytes[8];
  std::memcpy(hash_bytes, &h, 8);
  if (n == 0) {
    block_.assign(kHeader + kPerText, '\0');
    store(block_.data(), 1);
    store(block_.data() + kHeader, len);
    std::memcpy(block_.data() + kHeader + 4, hash_bytes, 8);
    block_.append(text);
    note(text);
    return true;
  }
  const std::uint32_t from = begin_of(at);
  // Back to front, so that each place is counted in the layout before the insertions: the text,
  // its hash, then its end.
  block_.insert(kHeader + kPerText * n + from, text);
  block_.insert(kHeader + 4 * n + 8 * at, hash_bytes, 8);
  block_.insert(kHeader + 4 * at, 4, '\0');
  char* ends = block_.data() + kHeader;
  store(ends + 4 * at, from + len);
  // Every later end moves by len: with "a","c" (ends 1,2), inserting "bb" at 1 gives ends 1,3,4
  // and texts "abbc".
  for (std::size_t i = at + 1; i <= n; ++i) store(ends + 4 * i, load(ends + 4 * i) + len);
  // Only the count is rewritten here; the header's shape counts are kept, and note adds this text
  // to them.
  store(block_.data(), static_cast<std::uint32_t>(n + 1));
  note(text);
  return true;
}

}  // namespace qor::schema
