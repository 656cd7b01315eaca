/*
 * Tests folding and density with small hand-built lanes. It runs a table of folding cases through
 * fold_repeats and checks the views fold_view builds with groups opened or folding off. It also
 * checks the mapping from cards to view items, and the bucket counts from density and
 * density_marked over a trace built by trace_of.
 */
#include "services/trace/fold.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qor::trace {
namespace {

using ::testing::ElementsAre;

// A card of a lane by its label, its one fact and its time (none: untimed).
Block card(std::string label, std::optional<std::int64_t> time, std::string fact = "x") {
  // Every card carries one fact named Status, so cards differ only by label, time and that fact's
  // text, which defaults to x.
  Block b;
  b.label = std::move(label);
  b.time = time;
  b.facts = {{"Status", std::move(fact)}};
  return b;
}

struct FoldCase {
  const char* name;
  std::vector<Block> cards;
  std::vector<Fold> folds;
};

// Each case gives the expected items as {first, count, span_ms}. A gap of 1001 ms is one past
// kFoldWithinMs. In the retry case, gaps of 900 ms chain four cards into one item spanning 2700
// ms.
const FoldCase kFoldCases[] = {
    {"no cards", {}, {}},
    {"one card", {card("A", 0)}, {{0, 1, 0}}},
    {"repeats a second apart fold", {card("A", 0), card("A", 1000)}, {{0, 2, 1000}}},
    {"just over a second apart stays apart", {card("A", 0), card("A", 1001)}, {{0, 1, 0}, {1, 1, 0}}},
    {"the second counts from the card before, not the first",
     {card("A", 0), card("A", 900), card("A", 1800), card("A", 2700)},
     {{0, 4, 2700}}},
    {"another label breaks the run",
     {card("A", 0), card("B", 100), card("A", 200)},
     {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}}},
    {"another fact breaks the run",
     {card("A", 0), card("A", 100, "y"), card("A", 200, "y")},
     {{0, 1, 0}, {1, 2, 100}}},
    {"same instant folds", {card("A", 5), card("A", 5), card("A", 5)}, {{0, 3, 0}}},
    {"untimed cards never fold",
     {card("A", 0), card("A", std::nullopt), card("A", std::nullopt)},
     {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}}},
    {"two runs", {card("A", 0), card("A", 10), card("B", 20), card("B", 30)}, {{0, 2, 10}, {2, 2, 10}}},
    // A time shown as a fact (the ingestion time of each retry) differs by nature.
    {"facts that differ only by a time fold",
     {card("A", 0, "2026-12-01T07:39:30Z"), card("A", 250, "2026-12-01T07:39:30.2500000Z")},
     {{0, 2, 250}}},
    {"a time against a text stays apart",
     {card("A", 0, "2026-12-01T07:39:30Z"), card("A", 250, "pending")},
     {{0, 1, 0}, {1, 1, 0}}},
};

// Each case's name goes into the failure message, so a failure points to its row.
TEST(FoldRepeats, FoldsConsecutiveAlikeCardsWithinASecond) {
  for (const FoldCase& c : kFoldCases) {
    EXPECT_EQ(fold_repeats(c.cards), c.folds) << c.name;
  }
}

// Three cards 10 ms apart fold into one item of count 3, which the badge shows as ×3.
TEST(FoldRepeats, FacesAndBadge) {
  const std::vector<Block> cards = {card("A", 0), card("A", 10), card("A", 20)};
  const auto folds = fold_repeats(cards);
  ASSERT_EQ(folds.size(), 1u);
  EXPECT_TRUE(folds[0].folded());
  EXPECT_EQ(fold_badge(folds[0]), "×3");
}

TEST(FoldView, OpenedGroupsAndFoldingOffShowEveryCard) {
  // Cards 0–2 and 4–5 are two runs; card 3 stands alone.
  const std::vector<Block> cards = {card("A", 0),  card("A", 10), card("A", 20),
                                    card("B", 30), card("C", 40), card("C", 50)};
  // With nothing opened the view is the run of A, the lone B and the run of C.
  EXPECT_THAT(fold_view(cards, true), ElementsAre(Fold{0, 3, 20}, Fold{3, 1, 0}, Fold{4, 2, 10}));
  // Opening the group named by card 4 splits the C run into two single items and leaves the A run
  // folded.
  EXPECT_THAT(fold_view(cards, true, {4}),
              ElementsAre(Fold{0, 3, 20}, Fold{3, 1, 0}, Fold{4, 1, 0}, Fold{5, 1, 0}));
  // A number that starts no group opens nothing.
  EXPECT_EQ(fold_view(cards, true, {1}), fold_view(cards, true));
  // With folding off there is one item per card.
  EXPECT_EQ(fold_view(cards, false).size(), cards.size());
}

TEST(FoldView, EveryCardMapsToTheItemThatHoldsIt) {
  // This is the view fold_view gives for the six cards above: cards 0 to 2 map to item 0, card 3
  // to item 1, and cards 4 and 5 to item 2.
  const std::vector<Fold> view = {{0, 3, 20}, {3, 1, 0}, {4, 2, 10}};
  const std::size_t expected[] = {0, 0, 0, 1, 2, 2};
  for (std::size_t card = 0; card < std::size(expected); ++card)
    EXPECT_EQ(view_index_of(view, card), expected[card]) << card;
  // Card 6 lies past every item, so the result is view.size(), which is 3.
  EXPECT_EQ(view_index_of(view, 6), view.size());
  // An empty view returns 0, its size.
  EXPECT_EQ(view_index_of({}, 0), 0u);
}

// Builds a trace from lanes of cards and sets its span to the least and greatest time among the
// timed cards of all lanes. With no timed card the span stays unset.
Trace trace_of(std::vector<std::vector<Block>> lanes) {
  Trace t;
  for (auto& blocks : lanes) {
    Lane lane;
    lane.blocks = std::move(blocks);
    for (const Block& b : lane.blocks) {
      if (!b.time) continue;
      if (!t.span) t.span = Span{*b.time, *b.time};
      t.span->first = std::min(t.span->first, *b.time);
      t.span->second = std::max(t.span->second, *b.time);
    }
    t.lanes.push_back(std::move(lane));
  }
  return t;
}

TEST(Density, CountsCardsAndRedCardsPerBucket) {
  Block red = card("A", 50);
  // The red card's row has Level set to Error while the rule below is written in lower case, and
  // the test expects the card to count as red.
  red.row = SharedRow(support::Json{{"Level", "Error"}});
  const Trace t = trace_of({{card("A", 0), card("A", 10), red},
                            {card("B", 99), card("B", 100), card("B", std::nullopt)}});
  const std::vector<ErrorRule> rules = {{.field = "level", .display = "", .value = "error"}};
  // The span 0 to 100 in 4 buckets has width 25. Times 0 and 10 go to bucket 0, 50 to bucket 2, 99
  // to bucket 3 (99 × 4 / 100 = 3) and 100 to the last bucket.
  const Density d = density(t, 4, rules);
  EXPECT_EQ(d.start, 0);
  EXPECT_EQ(d.end, 100);
  // [0,25) [25,50) [50,75) [75,100]: the end falls in the last bucket; untimed cards nowhere.
  EXPECT_THAT(d.buckets, ElementsAre(DensityBucket{2, 0}, DensityBucket{0, 0}, DensityBucket{1, 1},
                                     DensityBucket{2, 0}));
  EXPECT_EQ(d.most, 2u);
  // Marking the B cards red instead puts both red counts in the last bucket, where times 99 and
  // 100 fall.
  EXPECT_EQ(density_marked(t, 4, [](const Block& b) { return b.label == "B"; }).buckets,
            (std::vector<DensityBucket>{{2, 0}, {0, 0}, {1, 0}, {2, 2}}));
  EXPECT_EQ(bucket_start(d, 2), 50);
  // Times outside the span clamp to the first and the last bucket.
  EXPECT_EQ(bucket_of(d, -5), 0u);
  EXPECT_EQ(bucket_of(d, 500), 3u);
}

TEST(Density, AnInstantOrNoTimeAtAll) {
  // Two cards at 7 make start equal end, so bucket_of sends both to bucket 0 and the other buckets
  // stay empty.
  const Density one = density(trace_of({{card("A", 7), card("A", 7)}}), 3, {});
  EXPECT_THAT(one.buckets, ElementsAre(DensityBucket{2, 0}, DensityBucket{}, DensityBucket{}));
  // An untimed card leaves the span unset, and the next check asks for zero buckets; both give an
  // empty density.
  EXPECT_TRUE(density(trace_of({{card("A", std::nullopt)}}), 3, {}).buckets.empty());
  EXPECT_TRUE(density(trace_of({{card("A", 1)}}), 0, {}).buckets.empty());
}

}  // namespace
}  // namespace qor::trace
