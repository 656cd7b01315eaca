#pragma once
// A fast 64-bit hash of a text. The scan stores it beside each sampled value, and key discovery
// numbers values and paths by it, so both must use this one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qor::support {

// A fast 64-bit hash of a text, eight bytes at a time.
inline std::uint64_t hash_text(std::string_view s) {
  constexpr std::uint64_t kMul1 = 0x9e3779b97f4a7c15ull;
  constexpr std::uint64_t kMul2 = 0xbf58476d1ce4e5b9ull;
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t h = kMul1 ^ (static_cast<std::uint64_t>(n) * kMul2);
  auto word = [](const char* q) {
    std::uint64_t w;
    std::memcpy(&w, q, 8);
    return w;
  };
  if (n >= 8) {
    while (n > 8) {
      h = (h ^ word(p)) * kMul2;
      h ^= h >> 29;
      p += 8;
      n -= 8;
    }
    // The last eight bytes, overlapping what came before when the length is not a multiple.
    h = (h ^ word(p + n - 8)) * kMul1;
  } else {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < n; ++i) w |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    h = (h ^ w) * kMul1;
  }
  h ^= h >> 32;
  h *= kMul2;
  h ^= h >> 29;
  return h;
}

}  // namespace qor::support
