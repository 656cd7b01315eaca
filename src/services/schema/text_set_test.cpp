/*
 * Tests TextSet against expectations written out by hand. Fixed cases check byte order and
 * duplicates, another test checks equality across insertion orders, and another checks the
 * header's shape counts and longest length. A randomized comparison with std::set also checks that
 * building at once and range insertion give the same block as one-by-one insertion.
 * expect_facts_of_texts works out every hash and count again from the texts themselves.
 */
#include "services/schema/text_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/text_hash.hpp"

namespace qor::schema {
namespace {

// Copies each string_view into a std::string, so lists compare by value.
std::vector<std::string> listed(const TextSet& s) { return {s.begin(), s.end()}; }

// Each text's hash and the shape counts, worked out afresh from the texts.
void expect_facts_of_texts(const TextSet& s) {
  std::size_t ids = 0;
  std::size_t times = 0;
  std::size_t longest = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    ids += id_shaped(s[i]) ? 1 : 0;
    times += timestamp_shaped(s[i]) ? 1 : 0;
    longest = std::max(longest, s[i].size());
    EXPECT_EQ(s.hash(i), support::hash_text(s[i])) << s[i];
  }
  EXPECT_EQ(s.id_shaped_count(), ids);
  EXPECT_EQ(s.timestamp_shaped_count(), times);
  EXPECT_EQ(s.longest(), longest);
}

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
  // Equality compares blocks byte for byte, so this also shows that the layout and header counts
  // do not depend on insertion order; the repeated "alpha" adds nothing.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, (TextSet{"alpha", "bravo", "charlie"}));
  EXPECT_FALSE(a.contains("echo"));
  EXPECT_FALSE(a.contains(""));
  EXPECT_FALSE(TextSet{}.contains(""));
}

TEST(TextSet, CountsTheShapesOfItsTexts) {
  TextSet s;
  expect_facts_of_texts(s);
  // The GUID is inserted twice; the second insert returns false before note, so the counts are not
  // raised a second time.
  for (auto t : {"4f1c2b7e-9a3d-4e8b-b1c2-0d9e8f7a6b5c", "2024-05-01T10:00:00Z", "1714557600",
                 "Warning", "4f1c2b7e-9a3d-4e8b-b1c2-0d9e8f7a6b5c", "ord20240501x42"}) {
    s.insert(t);
    expect_facts_of_texts(s);
  }
  EXPECT_EQ(s.id_shaped_count(), 2u);  // the GUID and the order number
  EXPECT_EQ(s.timestamp_shaped_count(), 2u);
  // 36 is the length of the GUID, the longest text.
  EXPECT_EQ(s.longest(), 36u);
  // Iterating the set yields string_view values, so this builds through assign_texts from views
  // into s itself.
  EXPECT_EQ(s, TextSet(s.begin(), s.end()));
}

TEST(TextSet, AgreesWithAnOrderedSetOverRandomInsertions) {
  // A fixed seed makes every run use the same texts.
  std::mt19937 rng(7);
  // Raw bytes, then id-like and number-like texts, so that the shape counts move too.
  const std::string alphabets[] = {std::string("ab\0\xff", 4), "0123456789abcdef-", "0123456789-"};
  for (int round = 0; round < 300; ++round) {
    const std::string& alphabet = alphabets[round % 3];
    std::set<std::string> expected;
    TextSet s;
    const int n = static_cast<int>(rng() % 300);
    for (int i = 0; i < n; ++i) {
      // Raw-byte texts are 0 to 11 bytes long; the others are 0 to 39.
      std::string t(rng() % (round % 3 == 0 ? 12 : 40), '\0');
      for (auto& ch : t) ch = alphabet[rng() % alphabet.size()];
      EXPECT_EQ(s.insert(t), expected.insert(t).second);
    }
    expect_facts_of_texts(s);
    ASSERT_EQ(listed(s), std::vector<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(s, TextSet(expected.begin(), expected.end()));
    // Built at once from the same texts, in any order and with repeats, the block is the same.
    std::vector<std::string> shuffled(expected.begin(), expected.end());
    // Appending every text a second time makes each one appear twice before the shuffle.
    shuffled.insert(shuffled.end(), expected.begin(), expected.end());
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    EXPECT_EQ(s, TextSet(shuffled.begin(), shuffled.end()));
    // The first range insert into an empty set builds the block at once; the second goes one text
    // at a time, and since every text is already there, the block must stay the same.
    TextSet added;
    added.insert(shuffled.begin(), shuffled.end());
    added.insert(shuffled.begin(), shuffled.end());
    EXPECT_EQ(s, added);
  }
}

}  // namespace
}  // namespace qor::schema
