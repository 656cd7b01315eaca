#pragma once
// A large synthetic workspace for key discovery: N tables × 60 fields with 20-row samples.
//
// Every table carries the ingestion time, an operation id and a correlation id drawn from
// shared pools of GUIDs (so they link across tables by name and by value), a status code and a
// level, two system columns, thirteen columns common to many tables, and forty columns of its
// own: short codes, small numbers, and free text and GUIDs unique to the table.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/schema/schema.hpp"

namespace qor::discover::testing {
namespace sample_detail {

using qor::schema::FieldInfo;

inline std::string_view text_of(std::string_view s) { return s; }
inline std::string text_of(int n) { return std::to_string(n); }
inline std::string text_of(unsigned long n) { return std::to_string(n); }

using qor::schema::TableSchema;

inline constexpr int kRows = 20;
inline constexpr int kOwnFields = 40;

inline std::uint64_t mix(std::uint64_t x) {  // splitmix64: cheap, deterministic spread
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Concatenation by appending (g++ 12 warns falsely on `"literal" + std::string` at -O2).
template <typename... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(text_of(parts)), ...);
  return out;
}

inline std::string guid(std::uint64_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t a = mix(n), b = mix(n ^ 0x5555);
  std::string s(36, '-');
  int k = 0;
  for (int i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    std::uint64_t& src = k++ < 16 ? a : b;
    s[static_cast<std::size_t>(i)] = kHex[src & 15];
    src >>= 4;
  }
  return s;
}

inline FieldInfo make_field(std::string name, std::vector<std::string> types, std::string kind,
                     const std::vector<std::string>& values, std::uint32_t seen_in = kRows) {
  FieldInfo f;
  f.name = std::move(name);
  f.kind = std::move(kind);
  f.types = std::move(types);
  f.seen_in = seen_in;
  f.values.insert(values.begin(), values.end());
  f.distinct = static_cast<std::uint32_t>(f.values.size());
  return f;
}

}  // namespace sample_detail

inline std::vector<schema::TableSchema> sample_workspace(int tables) {
  using namespace sample_detail;
  static const char* kCommon[] = {"Category",    "OperationName", "DurationMs", "UserId",
                                  "SessionId",   "ClientIp",      "Url",        "Method",
                                  "AppRoleName", "Message",       "Properties.region",
                                  "Properties.tenant", "Properties.build"};
  std::vector<TableSchema> out;
  for (int t = 0; t < tables; ++t) {
    TableSchema ts;
    ts.table = cat("Table", t, t % 3 == 0 ? "_CL" : "");
    ts.sampled_rows = kRows;
    ts.rows_in_range = 1000;
    auto rows = [&](auto value_of) {
      std::vector<std::string> v;
      for (int r = 0; r < kRows; ++r) v.push_back(value_of(r));
      return v;
    };
    const auto seed = static_cast<std::uint64_t>(t) * 1000;
    // A workspace with twice the tables has twice the operations and hosts: each shared value
    // is held by about as many tables whatever the size (~2.5 for ids, 10 for timestamps).
    const auto pool = static_cast<std::uint64_t>(tables) * 8;
    const int minutes = std::max(1, tables / 10);
    const int hosts = std::max(1, tables / 2);
    ts.fields.push_back(make_field("TimeGenerated", {"string"}, "datetime", rows([&](int r) {
      return cat("2024-05-01T", 10 + r % 10, ":", t % minutes, ":", 10 + r, ".123Z");
    })));
    ts.fields.push_back(make_field("OperationId", {"string"}, "string", rows([&](int r) {
      return guid(mix(seed + r) % pool);
    })));
    ts.fields.push_back(make_field(t % 2 ? "Properties.correlationId" : "CorrelationId",
                                   {"string"}, t % 2 ? "" : "string", rows([&](int r) {
                                     return guid(100'000'000 + mix(seed + r + 7) % pool);
                                   })));
    ts.fields.push_back(make_field("ResultCode", {"number"}, "int", rows([&](int r) {
      static const char* kCodes[] = {"200", "200", "404", "500"};
      return std::string(kCodes[mix(seed + r) % 4]);
    })));
    ts.fields.push_back(make_field("Level", {"string"}, "string", rows([&](int r) {
      static const char* kLevels[] = {"Information", "Warning", "Error"};
      return std::string(kLevels[mix(seed + r + 3) % 3]);
    })));
    ts.fields.push_back(make_field("TenantId", {"string"}, "string", {guid(999'999)}));
    ts.fields.push_back(make_field("_ResourceId", {"string"}, "string",
                                   {cat("/subscriptions/x/resourcegroups/rg/providers/p/", t)}));
    for (int c = 0; c < 13; ++c) {
      std::string name = kCommon[c];
      ts.fields.push_back(make_field(name, {"string"}, "", rows([&](int r) {
        switch (c % 4) {
          case 0: return cat("value-", mix(seed + r + c) % 6);
          case 1: return guid(2'000'000'000 + seed + static_cast<std::uint64_t>(r * 13 + c));
          case 2: return std::to_string(mix(seed + r + c) % 100'000);
          default: return cat("10.0.", t % hosts, ".", r);
        }
      })));
    }
    // The table's own columns: a quarter short codes, a quarter small numbers, a quarter
    // free text (messages, URLs) and a quarter GUIDs, the last two unique to the table.
    for (int k = 0; k < kOwnFields; ++k) {
      const bool number = k % 4 == 1;
      ts.fields.push_back(make_field(
          cat("T", t, "_Field", k), {number ? "number" : "string"},
          number ? "long" : "string", rows([&](int r) {
            const std::uint64_t x = mix(seed + static_cast<std::uint64_t>(k * 100 + r));
            switch (k % 4) {
              case 0: return cat("c", x % 50);
              case 1: return std::to_string(x % 5000);
              case 2: return cat("GET /api/orders/", t, "/", x % 100'000, "?page=", r);
              default: return guid(4'000'000'000 + seed * 64 + static_cast<std::uint64_t>(k * 20 + r));
            }
          }),
          static_cast<std::uint32_t>(kRows - k % 5)));
    }
    out.push_back(std::move(ts));
  }
  return out;
}

}  // namespace qor::discover::testing
