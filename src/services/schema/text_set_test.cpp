#include "services/schema/text_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace qor::schema {
namespace {

std::vector<std::string> listed(const TextSet& s) { return {s.begin(), s.end()}; }

TEST(TextSet, KeepsEachTextOnceInByteOrder) {
  using namespace std::string_literals;
  struct Case {
    std::vector<std::string> inserted;
    std::vector<std::string> held;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{""}, {""}},
      {{"b", "a", "c", "a"}, {"a", "b", "c"}},
      {{"ab", "a", "", "abc", "a"}, {"", "a", "ab", "abc"}},
      // Byte order: upper case before lower, multi-byte UTF-8 after ASCII, NUL kept in place.
      {{"é", "z", "Z", "a\0b"s, "a"}, {"Z", "a", "a\0b"s, "z", "é"}},
  };
  for (const auto& c : cases) {
    TextSet s;
    std::size_t added = 0;
    for (const auto& t : c.inserted) added += s.insert(t) ? 1 : 0;
    EXPECT_EQ(listed(s), c.held);
    EXPECT_EQ(s.size(), c.held.size());
    EXPECT_EQ(added, c.held.size());
    EXPECT_EQ(s.empty(), c.held.empty());
    for (std::size_t i = 0; i < c.held.size(); ++i) {
      EXPECT_EQ(s[i], c.held[i]);
      EXPECT_TRUE(s.contains(c.held[i]));
    }
  }
}

TEST(TextSet, EqualWhateverTheOrderOfInsertion) {
  const TextSet a{"delta", "alpha", "charlie", "bravo"};
  TextSet b;
  for (auto t : {"bravo", "charlie", "alpha", "delta", "alpha"}) b.insert(t);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, (TextSet{"alpha", "bravo", "charlie"}));
  EXPECT_FALSE(a.contains("echo"));
  EXPECT_FALSE(a.contains(""));
  EXPECT_FALSE(TextSet{}.contains(""));
}

TEST(TextSet, AgreesWithAnOrderedSetOverRandomInsertions) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::set<std::string> expected;
    TextSet s;
    const int n = static_cast<int>(rng() % 300);
    for (int i = 0; i < n; ++i) {
      std::string t(rng() % 12, '\0');
      for (auto& ch : t) ch = static_cast<char>("ab\0\xff"[rng() % 4]);
      EXPECT_EQ(s.insert(t), expected.insert(t).second);
    }
    ASSERT_EQ(listed(s), std::vector<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(s, TextSet(expected.begin(), expected.end()));
    // Built at once from the same texts, in any order and with repeats, the block is the same.
    std::vector<std::string> shuffled(expected.begin(), expected.end());
    shuffled.insert(shuffled.end(), expected.begin(), expected.end());
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    EXPECT_EQ(s, TextSet(shuffled.begin(), shuffled.end()));
    TextSet added;
    added.insert(shuffled.begin(), shuffled.end());
    added.insert(shuffled.begin(), shuffled.end());
    EXPECT_EQ(s, added);
  }
}

}  // namespace
}  // namespace qor::schema
