/*
 * Builds small traces by hand and checks the figures trace_timing gives, the ranking by
 * longest_gaps, the names in gap_text and the text of delta_text.
 */
#include "services/trace/timing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace qor::trace {
namespace {

using ::testing::ElementsAre;

constexpr std::int64_t kT0 = 1'797'500'000'000;  // 2026-12-17, a little after 08:13 UTC

// A card of `table` at kT0 + ms (none: untimed), named `label`.
Block card(std::string table, std::optional<std::int64_t> ms, std::string label = "",
           int n = 0) {
  // The id is table#n, so cards of one table need distinct n when a test picks them by id. An
  // empty label falls back to the table's name.
  Block b;
  b.table = table;
  b.id = table + "#" + std::to_string(n);
  b.label = label.empty() ? table : label;
  if (ms) b.time = kT0 + *ms;
  return b;
}

Lane lane(std::string name, std::vector<Block> blocks) {
  Lane l;
  l.name = std::move(name);
  l.blocks = std::move(blocks);
  // A lane with no cards is Awaiting and any other lane is Reached; trace_timing reads no status.
  l.status = l.blocks.empty() ? LaneStatus::Awaiting : LaneStatus::Reached;
  return l;
}

Trace trace(std::vector<Lane> lanes) {
  Trace t;
  t.lanes = std::move(lanes);
  return t;
}

std::vector<std::int64_t> durations(const std::vector<Gap>& gaps) {
  std::vector<std::int64_t> out;
  for (const Gap& g : gaps) out.push_back(g.duration());
  return out;
}

TEST(TraceTiming, FiguresOfHandMadeTraces) {
  struct Case {
    const char* name;
    Trace trace;
    std::optional<std::int64_t> first, last;
    std::int64_t duration;
    std::size_t timed, untimed;
    std::vector<std::int64_t> gaps;  // durations, in time order
  };
  // In "gap at each end", the sorted times are 0, 10000, 10100, 10200 and 20300, which give gaps
  // of 10000, 100, 100 and 10100. Against a threshold of 20300 / 10 = 2030, only the first and
  // last are silent.
  const Case kCases[] = {
      {"no lanes", trace({}), std::nullopt, std::nullopt, 0, 0, 0, {}},
      {"untimed cards only", trace({lane("A", {card("A", std::nullopt), card("A", std::nullopt)})}),
       std::nullopt, std::nullopt, 0, 0, 2, {}},
      {"one card", trace({lane("A", {card("A", 5)})}), kT0 + 5, kT0 + 5, 0, 1, 0, {}},
      {"equal times", trace({lane("A", {card("A", 7), card("A", 7)}), lane("B", {card("B", 7)})}),
       kT0 + 7, kT0 + 7, 0, 3, 0, {}},
      // Eleven evenly spread cards leave no stretch longer than a tenth of the span.
      {"even", trace({lane("A", [] {
         // Cards sit at 0, 10, …, 100 ms with distinct n. Each 10 ms gap gives 10 × 10 = 100,
         // which is not more than the 100 ms duration.
         std::vector<Block> cards;
         for (int i = 0; i <= 10; ++i) cards.push_back(card("A", i * 10, "", i));
         return cards;
       }())}),
       kT0, kT0 + 100, 100, 11, 0, {}},
      // A gap at each end; the untimed card counts but takes no part.
      {"gap at each end",
       trace({lane("A", {card("A", 0), card("A", 10'100), card("A", std::nullopt)}),
              lane("B", {card("B", 10'000), card("B", 10'200), card("B", 20'300)})}),
       kT0, kT0 + 20'300, 20'300, 5, 1, {10'000, 10'100}},
      // Exactly a tenth is not longer than a tenth.
      {"a tenth exactly", trace({lane("A", {card("A", 0), card("A", 100), card("A", 1000)})}), kT0,
       kT0 + 1000, 1000, 3, 0, {900}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const TraceTiming t = trace_timing(c.trace);
    EXPECT_EQ(t.first, c.first);
    EXPECT_EQ(t.last, c.last);
    EXPECT_EQ(t.duration, c.duration);
    EXPECT_EQ(t.timed, c.timed);
    EXPECT_EQ(t.untimed, c.untimed);
    EXPECT_EQ(durations(t.gaps), c.gaps);
    EXPECT_EQ(t.lanes.size(), c.trace.lanes.size());
  }
}

TEST(TraceTiming, LanesHaveTheirOwnFirstLastAndElapsed) {
  // Lane A's cards are out of time order. Its first and last are its earliest and latest times
  // (100 and 300, elapsed 200), not its first and last cards.
  const Trace t = trace({lane("A", {card("A", 300), card("A", 100), card("A", std::nullopt)}),
                         lane("B", {card("B", std::nullopt)}), lane("C", {})});
  const TraceTiming timing = trace_timing(t);
  ASSERT_EQ(timing.lanes.size(), 3u);
  EXPECT_EQ(timing.lanes[0], (LaneTiming{"A", kT0 + 100, kT0 + 300, 200, 2, 1}));
  EXPECT_EQ(timing.lanes[1], (LaneTiming{"B", std::nullopt, std::nullopt, 0, 0, 1}));
  EXPECT_EQ(timing.lanes[2], (LaneTiming{"C", std::nullopt, std::nullopt, 0, 0, 0}));
}

// The sorted times 0, 3000, 8000, 13000 and 17000 give gaps of 3000, 5000, 5000 and 4000. All four
// exceed 1700, a tenth of 17000, so all are silent. The two 5000 ms gaps keep time order when
// ranked.
TEST(TraceTiming, TheLongestGapsAreListedWithTheCardsAroundThem) {
  // Four silent gaps of 3, 5, 5 and 4 seconds between cards of three tables.
  const Trace t = trace({
      lane("AppRequests", {card("AppRequests", 0, "POST /checkout", 0),
                           card("AppRequests", 8'000, "GET /status", 1)}),
      lane("PaymentEvents_CL", {card("PaymentEvents_CL", 3'000, "captured", 0),
                                card("PaymentEvents_CL", 13'000, "", 1)}),
      lane("AppTraces", {card("AppTraces", 17'000, "done", 0)}),
  });
  const TraceTiming timing = trace_timing(t);
  EXPECT_THAT(durations(timing.gaps), ElementsAre(3'000, 5'000, 5'000, 4'000));
  const std::vector<Gap> listed = longest_gaps(timing);
  EXPECT_THAT(durations(listed), ElementsAre(5'000, 5'000, 4'000));
  EXPECT_EQ(listed[0].before.id, "PaymentEvents_CL#0");
  EXPECT_EQ(listed[0].after.id, "AppRequests#1");  // the card a click selects
  EXPECT_EQ(gap_text(listed[0]), "5.0 s between PaymentEvents_CL \u201c" "captured\u201d and "
                                 "AppRequests \u201cGET /status\u201d");
  // A card labelled by its table's name is named by the table alone.
  EXPECT_EQ(gap_text(listed[1]), "5.0 s between AppRequests \u201cGET /status\u201d and "
                                 "PaymentEvents_CL");
  EXPECT_EQ(gap_text(timing.gaps[0]),
            "3.0 s between AppRequests \u201cPOST /checkout\u201d and PaymentEvents_CL "
            "\u201c" "captured\u201d");
  EXPECT_THAT(durations(longest_gaps(timing, 1)), ElementsAre(5'000));
  // A trace with no lanes has no timed cards and so lists no gaps.
  EXPECT_TRUE(longest_gaps(trace_timing(trace({}))).empty());
}

TEST(DeltaText, IsTheTimeBetweenTwoCardsEitherWay) {
  EXPECT_EQ(delta_text(kT0, kT0 + 2351), "\u0394 2.351 s");
  EXPECT_EQ(delta_text(kT0 + 2351, kT0), "\u0394 2.351 s");
  EXPECT_EQ(delta_text(kT0, kT0), "\u0394 0 ms");
  // A difference of 185021 ms shows as 3 min 5.021 s.
  EXPECT_EQ(delta_text(kT0, kT0 + 185'021), "\u0394 3 min 5.021 s");
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Subtracting the int64 minimum from 1 overflows and saturates at the int64 max, which is
  // exactly the difference from 0 to kMax.
  EXPECT_EQ(delta_text(std::numeric_limits<std::int64_t>::min(), 1), delta_text(0, kMax));
}

}  // namespace
}  // namespace qor::trace
