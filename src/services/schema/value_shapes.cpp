#include "services/schema/value_shapes.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace qor::schema {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Character classes of the identifier test, by byte.
constexpr unsigned kDigit = 1;
constexpr unsigned kAlnum = 2;
constexpr unsigned kHexOrHyphen = 4;
constexpr std::array<unsigned char, 256> kClass = [] {
  std::array<unsigned char, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit | kAlnum | kHexOrHyphen;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kAlnum | (c <= 'f' ? kHexOrHyphen : 0);
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kAlnum | (c <= 'F' ? kHexOrHyphen : 0);
  t['-'] = kHexOrHyphen;
  return t;
}();

}  // namespace

bool id_shaped(std::string_view text) {
  if (text.size() < kMinLinkBytes) return false;
  if (text.size() >= 16) {
    // Sixteen bytes at a time, the last block overlapping the one before it; each block is
    // classified lane by lane, and a block that spoils both shapes ends the test.
    using Bytes = unsigned char __attribute__((vector_size(16)));
    using Mask = signed char __attribute__((vector_size(16)));
    Mask alnum_all = ~Mask{};
    Mask hex_all = ~Mask{};
    Mask digit_any = Mask{};
    auto lanes_all = [](Mask m) {
      std::uint64_t w[2];
      std::memcpy(w, &m, 16);
      return (w[0] & w[1]) == ~std::uint64_t{0};
    };
    const std::size_t n = text.size();
    for (std::size_t at = 0;; at += 16) {
      if (at + 16 > n) at = n - 16;
      Bytes c;
      std::memcpy(&c, text.data() + at, 16);
      const Bytes folded = c | 0x20;  // A–Z onto a–z
      const Mask digit = (c - '0') < 10;
      const Mask letter = (folded - 'a') < 26;
      const Mask hex_letter = (folded - 'a') < 6;
      const Mask hyphen = c == '-';
      alnum_all &= digit | letter;
      hex_all &= digit | hex_letter | hyphen;
      digit_any |= digit;
      if (!lanes_all(alnum_all) && !lanes_all(hex_all)) return false;
      if (at + 16 == n) break;
    }
    std::uint64_t any[2];
    std::memcpy(any, &digit_any, 16);
    if ((any[0] | any[1]) == 0) return false;
    // Sixteen bytes or more: the hex shape is long enough, the alphanumeric one too.
    return true;
  }
  // 8 to 15 bytes: only the alphanumeric shape (12 or more) can hold.
  if (text.size() < 12) return false;
  unsigned all = kAlnum;
  unsigned any = 0;
  for (unsigned char c : text) {
    const unsigned k = kClass[c];
    all &= k;
    any |= k;
  }
  return (all & kAlnum) != 0 && (any & kDigit) != 0;
}

bool timestamp_shaped(std::string_view text) {
  if (text.size() >= 10 && is_digit(text[0]) && is_digit(text[1]) && is_digit(text[2]) &&
      is_digit(text[3]) && text[4] == '-' && is_digit(text[5]) && is_digit(text[6]) &&
      text[7] == '-') {
    return true;
  }
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::ranges::all_of(digits, is_digit)) return false;
  // Both ranges hold only numbers of 10 or 13 significant digits.
  const std::size_t zeros = std::min(digits.find_first_not_of('0'), digits.size());
  if (const std::size_t significant = digits.size() - zeros; significant != 10 && significant != 13) {
    return false;
  }
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    // Too large for 64 bits, unless it is exactly the most negative value (out of range anyway).
    return false;
  }
  if (negative) return false;  // no timestamp range is negative
  return (n >= 1'000'000'000 && n <= 4'000'000'000) ||
         (n >= 1'000'000'000'000 && n <= 4'000'000'000'000);
}

}  // namespace qor::schema
