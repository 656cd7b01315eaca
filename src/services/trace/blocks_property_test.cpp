// Traces built from seeded random rows, over table names of every length from 1 to 64 bytes:
// each card's id is its table, "#" and its row's index, byte for byte, and every text the
// trace holds is valid UTF-8 however the rows mix multi-byte texts, numbers, times and nested
// objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "services/trace/blocks.hpp"
#include "support/utf8.hpp"

namespace qor::trace {
namespace {

using support::Json;

class RandomRows {
 public:
  explicit RandomRows(std::uint64_t seed) : rng_(seed) {}

  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  template <typename T>
  const T& pick(const std::vector<T>& from) { return from[below(from.size())]; }

  // Characters of one to four bytes, with ones whose lower case is longer or shorter.
  std::string text(std::size_t max_chars) {
    static const std::vector<std::string> kChars = {
        "a", "Z", "0", "-", " ", ".", "#", "\u00e9", "\u00c4", "\u0130", "\u03a3", "\u212a",
        "\u2026", "\u65e5", "\u8a9e", "\u3002", "\U0001F600", "\U00010348", "\u00df", "\ufb03"};
    std::string out;
    for (std::size_t i = below(max_chars + 1); i > 0; --i) out += pick(kChars);
    return out;
  }

  // "YYYY-MM-DDThh:mm:ss[.f…](Z|±hh:mm)", a space for the "T" now and then, or a count of
  // seconds or milliseconds as a number or a text.
  Json time() {
    char buf[64];
    const auto n = [&](std::size_t lo, std::size_t hi) { return static_cast<int>(lo + below(hi - lo + 1)); };
    switch (below(5)) {
      case 0:
        return 1'600'000'000 + static_cast<std::int64_t>(below(200'000'000));
      case 1:
        return std::to_string(1'600'000'000'000 + static_cast<std::int64_t>(below(200'000'000'000)));
      default: {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", n(1970, 2100), n(1, 12),
                      n(1, 28), below(4) ? 'T' : ' ', n(0, 23), n(0, 59), n(0, 59));
        std::string t = buf;
        if (below(2)) t += "." + std::string(1 + below(9), static_cast<char>('0' + below(10)));
        t += below(4) ? "Z" : (below(2) ? "+02:00" : "-05:30");
        return t;
      }
    }
  }

  Json value(int depth = 0) {
    switch (below(depth < 2 ? 9 : 8)) {
      case 0: return text(3);
      case 1: return text(40);  // past the 28 characters a fact keeps
      case 2: return static_cast<std::int64_t>(rng_()) >> below(64);
      case 3: return static_cast<double>(static_cast<std::int64_t>(rng_() % 2'000'001) - 1'000'000) / 8.0;
      case 4: return below(2) == 0;
      case 5: return nullptr;
      case 6: return time();
      case 7: return Json::array({text(5), 1});
      default: {
        Json nested = Json::object();
        for (std::size_t i = 1 + below(3); i > 0; --i) nested[key()] = value(depth + 1);
        return nested;
      }
    }
  }

  std::string key() {
    static const std::vector<std::string> kKeys = {
        "Time", "time", "Level", "Key", "KEY", "\u212aey", "Region", "Props", "\u00c4rende",
        "\u00e4rende", "\u0130d", "\u03a3\u03b7\u03bc\u03b1", "TenantId", "__qor_lane", "a.b", ""};
    return below(4) ? pick(kKeys) : text(6);
  }

  Json row() {
    if (below(30) == 0) return below(2) ? Json(nullptr) : Json(text(4));
    Json r = Json::object();
    for (std::size_t i = 1 + below(8); i > 0; --i) r[key()] = value();
    if (below(4)) r[below(3) ? "Time" : "time"] = time();  // most rows are timed
    return r;
  }

  // A role path: a key as the rows may spell it, lower-cased, sometimes one level down.
  std::string path() {
    std::string p = support::utf8::lower(key());
    if (below(4) == 0) p += "." + support::utf8::lower(key());
    return p;
  }

  // A name of exactly `bytes` bytes, multi-byte characters wherever they fit.
  std::string table_name(std::size_t bytes) {
    static const std::vector<std::string> kChars = {"A", "p", "D", "_", "7", "\u00c4", "\u65e5",
                                                    "\U0001F600"};
    std::string out;
    while (out.size() < bytes) {
      const std::string& c = pick(kChars);
      out += out.size() + c.size() <= bytes ? c : "x";
    }
    return out;
  }

 private:
  std::mt19937_64 rng_;
};

// The index in "{table}#{index}" when `id` is exactly that, byte for byte; else none.
std::optional<std::size_t> index_in(std::string_view id, std::string_view table) {
  if (id.size() < table.size() + 2 || id.substr(0, table.size()) != table ||
      id[table.size()] != '#')
    return std::nullopt;
  const std::string_view digits = id.substr(table.size() + 1);
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  std::size_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// Every text of the trace, each named by where it lies.
void expect_valid_utf8(const Trace& t) {
  auto check = [](std::string_view text, const std::string& where) {
    EXPECT_TRUE(support::utf8::is_valid(text)) << where;
  };
  check(t.value, "value");
  check(t.key_label, "key label");
  for (const Match& m : t.matches) check(m.text, "match");
  for (const Lane& l : t.lanes) {
    check(l.name, "lane name");
    if (l.detail) check(*l.detail, "lane detail of " + l.name);
    if (l.error) check(*l.error, "lane error of " + l.name);
    for (const Block& b : l.blocks) {
      check(b.id, "id in " + l.name);
      check(b.label, "label of " + b.id);
      check(b.time_text, "time text of " + b.id);
      check(b.table, "table of " + b.id);
      check(b.key_value, "key value of " + b.id);
      for (const Fact& f : b.facts) {
        check(f.name, "fact name of " + b.id);
        check(f.text, "fact text of " + b.id);
      }
    }
  }
}

TEST(BlocksProperty, IdsAreTableHashIndexAndEveryTextIsValidUtf8) {
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomRows make(seed);
    // Times and labels where most rows have them, then anywhere.
    const std::string time = seed == 1 ? "time" : make.path();
    const std::string label = seed == 1 ? "level" : make.path();
    std::vector<std::string> details;
    for (std::size_t i = make.below(6); i > 0; --i) details.push_back(make.path());
    const CardRoles roles{time, label, details};

    std::vector<std::string> tables;
    std::vector<std::vector<Json>> rows_of;
    std::vector<Lane> lanes;
    for (std::size_t bytes = 1; bytes <= 64; ++bytes) {
      const std::string& table = tables.emplace_back(make.table_name(bytes));
      SCOPED_TRACE("table " + table);
      std::vector<Json>& rows = rows_of.emplace_back();
      for (std::size_t n = make.below(12) == 0 ? 205 : make.below(24); n > 0; --n)
        rows.push_back(make.row());
      const std::string key = make.key();
      Lane& lane = lanes.emplace_back(build_lane({table, key}, rows, roles));
      EXPECT_EQ(lane.name, table);
      EXPECT_EQ(lane.detail, key);
      const std::size_t cards = std::min(rows.size(), kMaxCardsPerLane);
      ASSERT_EQ(lane.blocks.size(), cards);
      std::vector<bool> seen(cards, false);
      for (const Block& b : lane.blocks) {
        const auto i = index_in(b.id, table);
        ASSERT_TRUE(i && *i < cards) << b.id;
        EXPECT_FALSE(seen[*i]) << b.id;
        seen[*i] = true;
        EXPECT_EQ(b.table, table);
        EXPECT_EQ(*b.row, rows[*i]) << b.id;
        EXPECT_EQ(b.time_text, b.time ? format_time(*b.time) : "") << b.id;
      }
    }

    const Trace trace = assemble_trace(std::move(lanes), make.text(10), make.text(10), false);
    expect_valid_utf8(trace);
    const std::vector<std::string> known = {make.text(5), make.text(5)};
    for (const std::string& field : {make.path(), make.path(), label}) {
      SCOPED_TRACE("re-laned by " + field);
      const Trace relaned = relane(trace, field, known);
      expect_valid_utf8(relaned);
      std::size_t cards = 0;
      for (const Lane& l : relaned.lanes) {
        for (const Block& b : l.blocks) {
          ++cards;
          const std::size_t t = b.table.size() - 1;  // table names are 1 to 64 bytes, in order
          ASSERT_LT(t, tables.size());
          const auto i = index_in(b.id, tables[t]);
          ASSERT_TRUE(i && *i < rows_of[t].size()) << b.id;
          EXPECT_EQ(*b.row, rows_of[t][*i]) << b.id;
        }
      }
      EXPECT_EQ(cards, trace.rows);
    }
  }
}

}  // namespace
}  // namespace qor::trace
