#include "services/schema/text_set.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace qor::schema {

std::string_view TextSet::operator[](std::size_t i) const {
  const std::uint32_t from = begin_of(i);
  return {texts() + from, end_of(i) - from};
}

std::size_t TextSet::lower_bound(std::string_view text) const {
  std::size_t lo = 0;
  std::size_t hi = size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if ((*this)[mid] < text) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

void TextSet::assign_texts(std::vector<std::string_view>& texts) {
  std::ranges::sort(texts);
  const auto repeated = std::ranges::unique(texts);
  texts.erase(repeated.begin(), repeated.end());
  std::size_t bytes = 0;
  for (const auto t : texts) bytes += t.size();
  if (bytes > std::numeric_limits<std::uint32_t>::max() ||
      texts.size() >= std::numeric_limits<std::uint32_t>::max() / 4) {
    throw std::length_error("a text set may hold at most 4 GiB");
  }
  block_.clear();
  if (texts.empty()) {
    block_.shrink_to_fit();
    return;
  }
  block_.resize(4 + 4 * texts.size() + bytes);
  char* p = block_.data();
  store(p, static_cast<std::uint32_t>(texts.size()));
  char* out = p + 4 + 4 * texts.size();
  std::uint32_t end = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::memcpy(out + end, texts[i].data(), texts[i].size());
    end += static_cast<std::uint32_t>(texts[i].size());
    store(p + 4 + 4 * i, end);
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
  const std::size_t text_bytes = n == 0 ? 0 : end_of(n - 1);
  if (text_bytes + text.size() > std::numeric_limits<std::uint32_t>::max() ||
      n + 1 > std::numeric_limits<std::uint32_t>::max() / 4) {
    throw std::length_error("a text set may hold at most 4 GiB");
  }
  const auto len = static_cast<std::uint32_t>(text.size());
  if (n == 0) {
    block_.resize(8);
    store(block_.data(), 1);
    store(block_.data() + 4, len);
    block_.append(text);
    return true;
  }
  const std::uint32_t from = begin_of(at);
  // The text first (its place is counted before the new end is inserted), then its end.
  block_.insert(4 + 4 * n + from, text);
  block_.insert(4 + 4 * at, 4, '\0');
  char* ends = block_.data() + 4;
  store(ends + 4 * at, from + len);
  for (std::size_t i = at + 1; i <= n; ++i) store(ends + 4 * i, load(ends + 4 * i) + len);
  store(block_.data(), static_cast<std::uint32_t>(n + 1));
  return true;
}

}  // namespace qor::schema
