/*
 * Tests keyboard navigation over a small fixture of four lanes. It covers lane moves and
 * nearest-in-time jumps, including ties, untimed fallbacks and positions that name no card, and
 * the nearest-time choice at the extremes of int64. It also checks the time order TraceOrder
 * builds and stepping through a chosen set of cards with wrap-around.
 */
#include "services/trace/navigate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace qor::trace {
namespace {

using ::testing::ElementsAre;

// Each card's id is the lane name, #, and its place, so lane a's first card is a#0.
Lane lane(std::string name, std::initializer_list<std::optional<std::int64_t>> times) {
  Lane l;
  l.name = name;
  int n = 0;
  for (const auto& t : times) {
    Block b;
    b.id = name + "#" + std::to_string(n++);
    b.time = t;
    l.blocks.push_back(std::move(b));
  }
  return l;
}

// a: 100 300 500 · (a lane without cards) · b: 200 400 untimed · c: untimed untimed
Trace fixture() {
  Trace t;
  t.lanes = {lane("a", {100, 300, 500}), lane("empty", {}), lane("b", {200, 400, std::nullopt}),
             lane("c", {std::nullopt, std::nullopt})};
  return t;
}

using Move = std::optional<CardPos> (*)(const Trace&, CardPos);

// Lanes 0 to 3 are a, empty, b and c. Card b2 and both cards of c have no time.
TEST(Navigate, MovesWithinALaneAndToTheLanesAroundIt) {
  const Trace trace = fixture();
  struct Case {
    const char* what;
    Move move;
    CardPos from;
    std::optional<CardPos> to;
  };
  // In "down, nearest", a2 at 500 has no later timed card in b, so b's latest timed card, b1 at
  // 400, is chosen. In "up, tie", b1 at 400 sits between a1 at 300 and a2 at 500, and the earlier
  // card wins.
  const Case kCases[] = {
      {"right", next_in_lane, {0, 0}, CardPos{0, 1}},
      {"right at the end", next_in_lane, {0, 2}, std::nullopt},
      {"left", previous_in_lane, {2, 2}, CardPos{2, 1}},
      {"left at the start", previous_in_lane, {0, 0}, std::nullopt},
      {"home", first_in_lane, {2, 2}, CardPos{2, 0}},
      {"end", last_in_lane, {3, 0}, CardPos{3, 1}},
      // Down skips the lane without cards and takes the nearest time; a tie goes earlier.
      {"down, nearest", nearest_below, {0, 2}, CardPos{2, 1}},
      {"down, tie", nearest_below, {0, 1}, CardPos{2, 0}},
      {"down, before all", nearest_below, {0, 0}, CardPos{2, 0}},
      {"up, tie", nearest_above, {2, 1}, CardPos{0, 1}},
      {"up, after all", nearest_above, {2, 0}, CardPos{0, 0}},
      {"up at the top", nearest_above, {0, 1}, std::nullopt},
      {"down at the bottom", nearest_below, {3, 0}, std::nullopt},
      // Without times on either side, the same place, clamped to the lane.
      {"down into untimed", nearest_below, {2, 1}, CardPos{3, 1}},
      {"down from untimed", nearest_below, {2, 2}, CardPos{3, 1}},
      {"up from untimed", nearest_above, {3, 1}, CardPos{2, 1}},
      // Positions that name no card go nowhere.
      {"no such lane", next_in_lane, {9, 0}, std::nullopt},
      {"no such card", nearest_below, {0, 7}, std::nullopt},
      {"empty lane", first_in_lane, {1, 0}, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case runs its own move function, and its label appears in the trace output.
    EXPECT_EQ(c.move(trace, c.from), c.to);
  }
}

TEST(Navigate, NearestTimeHoldsAtTheEndsOfTheClock) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  Trace trace;
  // b's cards are kMin and kMax - 1, both below kMax. lower_bound finds no card at or after kMax,
  // so the latest timed card, index 1, is chosen.
  trace.lanes = {lane("a", {kMax}), lane("b", {kMin, kMax - 1})};
  EXPECT_EQ(nearest_below(trace, {0, 0}), (CardPos{1, 1}));
  // From 0, kMin is 2^63 away and kMax is 2^63 - 1 away; the unsigned distances compare these
  // without overflow.
  trace.lanes = {lane("a", {0}), lane("b", {kMin, kMax})};
  EXPECT_EQ(nearest_below(trace, {0, 0}), (CardPos{1, 1}));  // max is one nearer than min
}

TEST(Navigate, TimeOrderIsByTimeThenLaneWithUntimedCardsLast) {
  Trace trace = fixture();
  // c0 now shares time 300 with a1, and the stable sort keeps a1, in the lower lane, first.
  trace.lanes[3].blocks[0].time = 300;  // the same time as a's second card
  const TraceOrder order(trace);
  // Cards are ranked a0, b0, a1, c0, b1, a2 by time, then the untimed b2 and c1 in lane order.
  EXPECT_THAT(order.cards(), ElementsAre(CardPos{0, 0}, CardPos{2, 0}, CardPos{0, 1}, CardPos{3, 0},
                                         CardPos{2, 1}, CardPos{0, 2}, CardPos{2, 2}, CardPos{3, 1}));
  EXPECT_EQ(order.first(), (CardPos{0, 0}));
  EXPECT_EQ(order.last(), (CardPos{3, 1}));
  // c0 is the fourth card, so its rank is 3.
  EXPECT_EQ(order.rank({3, 0}), 3u);
  // Lane 1 has no cards, and lane 4 does not exist.
  EXPECT_FALSE(order.contains({1, 0}));
  EXPECT_FALSE(order.contains({4, 0}));
  // A default trace has no cards, so first gives nothing.
  EXPECT_FALSE(TraceOrder(Trace{}).first());
}

TEST(Navigate, StepsThroughASetOfCardsInTimeOrderAndWraps) {
  const Trace trace = fixture();
  const TraceOrder order(trace);
  // b0 (200), a2 (500), c0 (untimed)
  const std::vector<CardPos> red = cards_where(
      trace, order, [](const Block& b) { return b.id == "b#0" || b.id == "a#2" || b.id == "c#0"; });
  // In the fixture's time order their ranks are 1, 4 and 6, and cards_where keeps them in that
  // order.
  ASSERT_THAT(red, ElementsAre(CardPos{2, 0}, CardPos{0, 2}, CardPos{3, 0}));
  struct Case {
    std::optional<CardPos> from;
    Direction direction;
    CardPos to;
  };
  // From a1 (rank 2), forward gives the first later red card, a2 (rank 4); backward gives the last
  // earlier one, b0 (rank 1).
  const Case kCases[] = {
      {CardPos{0, 0}, Direction::Forward, {2, 0}},
      {CardPos{2, 0}, Direction::Forward, {0, 2}},  // from one of them to the next
      {CardPos{0, 1}, Direction::Forward, {0, 2}},
      {CardPos{3, 0}, Direction::Forward, {2, 0}},  // wraps
      {CardPos{3, 1}, Direction::Forward, {2, 0}},
      {CardPos{0, 1}, Direction::Backward, {2, 0}},
      {CardPos{0, 2}, Direction::Backward, {2, 0}},
      {CardPos{2, 0}, Direction::Backward, {3, 0}},  // wraps
      {CardPos{0, 0}, Direction::Backward, {3, 0}},
      {std::nullopt, Direction::Forward, {2, 0}},
      {std::nullopt, Direction::Backward, {3, 0}},
      {CardPos{1, 0}, Direction::Forward, {2, 0}},  // not a card: start from the ends
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << (c.from ? c.from->lane : 99) << "," << (c.from ? c.from->card : 99)
                                    << (c.direction == Direction::Forward ? " forward" : " backward"));
    EXPECT_EQ(step(order, red, c.from, c.direction), c.to);
  }
  // An empty set gives nothing, whatever the start.
  EXPECT_EQ(step(order, {}, CardPos{0, 0}, Direction::Forward), std::nullopt);
  // a2 is the second red card; a1 is not red, and {7, 7} names no card.
  EXPECT_EQ(place_among(order, red, {0, 2}), 2u);
  EXPECT_EQ(place_among(order, red, {0, 1}), std::nullopt);
  EXPECT_EQ(place_among(order, red, {7, 7}), std::nullopt);
}

}  // namespace
}  // namespace qor::trace
