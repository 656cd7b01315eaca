/*
 * Test fixtures built by hand. `field` fills a FieldInfo from value texts and `table` wraps fields
 * with sample row counts. `guid` and `guids` make runs of GUIDs numbered from a start, so
 * overlapping runs give values that several fields share.
 */
#pragma once
// Small builders of scanned tables for the discovery tests.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/schema/schema.hpp"

namespace qor::discover::testing {

// A field as the scan would report it: `distinct` follows the value texts.
inline schema::FieldInfo field(std::string name, std::vector<std::string> values,
                               std::uint32_t seen_in = 20,
                               std::vector<std::string> types = {"string"},
                               std::string kind = "") {
  schema::FieldInfo f;
  f.name = std::move(name);
  f.kind = std::move(kind);
  f.types = std::move(types);
  f.seen_in = seen_in;
  // `distinct` is read back from the value set once it is filled, so it counts what the set kept,
  // not the length of the input list.
  f.values = {values.begin(), values.end()};
  f.distinct = static_cast<std::uint32_t>(f.values.size());
  return f;
}

inline schema::TableSchema table(std::string name, std::vector<schema::FieldInfo> fields,
                                 std::uint32_t sampled_rows = 20) {
  schema::TableSchema t;
  t.table = std::move(name);
  t.fields = std::move(fields);
  t.sampled_rows = sampled_rows;
  // Fixed at 100 whatever `sampled_rows` is.
  t.rows_in_range = 100;
  return t;
}

// "{prefix}-0000-4000-8000-{n as 12 hex digits}": a GUID that is id-shaped.
inline std::string guid(std::uint32_t n, std::string_view prefix = "3f2a9c1e") {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tail(12, '0');
  // Writes hex digits from the last position backwards, four bits at a time, and stops once n is
  // 0, leaving the leading zeros: n = 26 gives "00000000001a".
  for (int i = 11; i >= 0 && n != 0; --i, n >>= 4) tail[static_cast<std::size_t>(i)] = kHex[n & 15];
  return std::string(prefix) + "-0000-4000-8000-" + tail;
}

inline std::vector<std::string> guids(std::uint32_t from, std::uint32_t count,
                                      std::string_view prefix = "3f2a9c1e") {
  std::vector<std::string> out;
  // Numbers run on from `from`: guids(0, 6) and guids(2, 6) share numbers 2 to 5, so fields built
  // from them share four values.
  for (std::uint32_t i = 0; i < count; ++i) out.push_back(guid(from + i, prefix));
  return out;
}

}  // namespace qor::discover::testing
