/*
 * Computes keyboard moves over a trace's cards: steps within a lane, jumps to the nearest card by
 * time in the next lane up or down, and steps through a chosen set of cards in time order. Lane
 * moves first check the position with has_card and return nothing when it names no card.
 * TraceOrder flattens all cards into one list sorted by time and keeps each card's rank by its
 * flat place. This lets step and place_among binary-search a set of cards that the caller keeps in
 * that same order.
 */
#include "services/trace/navigate.hpp"

#include <algorithm>

namespace qor::trace {

// Both indices are checked, so any position in a lane without cards fails.
bool has_card(const Trace& trace, CardPos pos) {
  return pos.lane < trace.lanes.size() && pos.card < trace.lanes[pos.lane].blocks.size();
}

const Block* card_at(const Trace& trace, CardPos pos) {
  return has_card(trace, pos) ? &trace.lanes[pos.lane].blocks[pos.card] : nullptr;
}

std::optional<CardPos> previous_in_lane(const Trace& trace, CardPos pos) {
  if (!has_card(trace, pos) || pos.card == 0) return std::nullopt;
  return CardPos{pos.lane, pos.card - 1};
}

std::optional<CardPos> next_in_lane(const Trace& trace, CardPos pos) {
  if (!has_card(trace, pos) || pos.card + 1 >= trace.lanes[pos.lane].blocks.size())
    return std::nullopt;
  return CardPos{pos.lane, pos.card + 1};
}

std::optional<CardPos> first_in_lane(const Trace& trace, CardPos pos) {
  if (!has_card(trace, pos)) return std::nullopt;
  return CardPos{pos.lane, 0};
}

std::optional<CardPos> last_in_lane(const Trace& trace, CardPos pos) {
  if (!has_card(trace, pos)) return std::nullopt;
  // has_card guarantees at least one card, so size - 1 cannot wrap.
  return CardPos{pos.lane, static_cast<std::uint32_t>(trace.lanes[pos.lane].blocks.size() - 1)};
}

namespace {

// The card of `lane` nearest in time to `from` (see `nearest_above`).
std::uint32_t nearest_card(const Lane& lane, const Block& from, std::uint32_t place) {
  // nearest_in passes only lanes that have cards, so last cannot wrap.
  const auto& cards = lane.blocks;
  const auto last = static_cast<std::uint32_t>(cards.size() - 1);
  // A lane's timed cards come first, sorted by time.
  const auto timed_end = std::find_if(cards.begin(), cards.end(),
                                      [](const Block& b) { return !b.time; });
  // With no time to compare, or no timed card in the lane, the card keeps the same place, clamped
  // to the lane's last card: place 2 in a two-card lane gives card 1.
  if (!from.time || timed_end == cards.begin()) return std::min(place, last);
  const std::int64_t t = *from.time;
  // Finds the first timed card at or after t.
  const auto after = std::lower_bound(cards.begin(), timed_end, t,
                                      [](const Block& b, std::int64_t v) { return *b.time < v; });
  // Every timed card is earlier, so the latest timed card is chosen.
  if (after == timed_end) return static_cast<std::uint32_t>(timed_end - cards.begin() - 1);
  // The first timed card is already at or after t, so no earlier card competes.
  if (after == cards.begin()) return 0;
  const auto before = after - 1;
  // Differences as unsigned, so that times far apart cannot overflow.
  auto distance = [](std::int64_t a, std::int64_t b) {
    return a < b ? static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a)
                 : static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b);
  };
  // A tie goes to the earlier card: from 300, neighbours at 200 and 400 are both 100 away, and 200
  // wins.
  const auto pick = distance(*before->time, t) <= distance(*after->time, t) ? before : after;
  return static_cast<std::uint32_t>(pick - cards.begin());
}

// towards is -1 for up and +1 for down. The loop walks lanes in that direction with a signed
// counter, so moving above lane 0 ends the loop. It returns in the first lane that has cards,
// passing the card's own place for the untimed fallback.
std::optional<CardPos> nearest_in(const Trace& trace, CardPos pos, int towards) {
  if (!has_card(trace, pos)) return std::nullopt;
  const Block& from = trace.lanes[pos.lane].blocks[pos.card];
  for (std::int64_t l = static_cast<std::int64_t>(pos.lane) + towards;
       l >= 0 && l < static_cast<std::int64_t>(trace.lanes.size()); l += towards) {
    const Lane& lane = trace.lanes[static_cast<std::size_t>(l)];
    if (lane.blocks.empty()) continue;
    return CardPos{static_cast<std::uint32_t>(l), nearest_card(lane, from, pos.card)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<CardPos> nearest_above(const Trace& trace, CardPos pos) {
  return nearest_in(trace, pos, -1);
}

std::optional<CardPos> nearest_below(const Trace& trace, CardPos pos) {
  return nearest_in(trace, pos, +1);
}

// lane_start_ gets one entry per lane plus the total, so lane l's cards occupy flat places from
// lane_start_[l] up to lane_start_[l + 1]. cards_ is filled in lane order, which is flat order.
TraceOrder::TraceOrder(const Trace& trace) {
  lane_start_.reserve(trace.lanes.size() + 1);
  std::uint32_t total = 0;
  for (const Lane& lane : trace.lanes) {
    lane_start_.push_back(total);
    total += static_cast<std::uint32_t>(lane.blocks.size());
  }
  lane_start_.push_back(total);
  cards_.reserve(total);
  for (std::uint32_t l = 0; l < trace.lanes.size(); ++l)
    for (std::uint32_t c = 0; c < trace.lanes[l].blocks.size(); ++c) cards_.push_back({l, c});
  // Lane order is already the tie-break, so a stable sort by time is enough.
  auto time_of = [&](CardPos p) { return trace.lanes[p.lane].blocks[p.card].time; };
  // Timed cards sort before untimed ones. Two untimed cards compare equal, so they keep lane
  // order.
  std::stable_sort(cards_.begin(), cards_.end(), [&](CardPos a, CardPos b) {
    const auto ta = time_of(a), tb = time_of(b);
    if (ta.has_value() != tb.has_value()) return ta.has_value();
    return ta && *ta < *tb;
  });
  rank_.resize(total);
  // rank_ inverts the sort: for each flat place it holds that card's index in cards_.
  for (std::uint32_t r = 0; r < cards_.size(); ++r) rank_[flat(cards_[r])] = r;
}

std::optional<CardPos> TraceOrder::first() const {
  if (cards_.empty()) return std::nullopt;
  return cards_.front();
}

std::optional<CardPos> TraceOrder::last() const {
  if (cards_.empty()) return std::nullopt;
  return cards_.back();
}

// among must be sorted by rank, as cards_where returns it, for the binary searches below.
std::optional<CardPos> step(const TraceOrder& order, std::span<const CardPos> among,
                            std::optional<CardPos> from, Direction direction) {
  if (among.empty()) return std::nullopt;
  const bool forward = direction == Direction::Forward;
  if (!from || !order.contains(*from)) return forward ? among.front() : among.back();
  const std::size_t at = order.rank(*from);
  auto by_rank = [&](const CardPos& p, std::size_t r) { return order.rank(p) < r; };
  if (forward) {
    // The first of `among` later than `from`.
    auto it = std::lower_bound(among.begin(), among.end(), at + 1, by_rank);
    // When no card is later, the step wraps to the first. With ranks 1, 4 and 6 in among, a start
    // at rank 2 gives rank 4, and a start at rank 7 wraps to rank 1.
    return it == among.end() ? among.front() : *it;
  }
  // This finds the first card at or after from's rank. The one before it is the last strictly
  // earlier card; when there is none, the step wraps to the last.
  auto it = std::lower_bound(among.begin(), among.end(), at, by_rank);
  return it == among.begin() ? among.back() : *(it - 1);
}

// among must be in rank order. A position not in the trace, or not in among, gives nothing.
std::optional<std::size_t> place_among(const TraceOrder& order, std::span<const CardPos> among,
                                       CardPos pos) {
  if (!order.contains(pos)) return std::nullopt;
  const std::size_t at = order.rank(pos);
  auto it = std::lower_bound(among.begin(), among.end(), at,
                             [&](const CardPos& p, std::size_t r) { return order.rank(p) < r; });
  if (it == among.end() || *it != pos) return std::nullopt;
  // The count starts at 1, so the second card of among gives 2.
  return static_cast<std::size_t>(it - among.begin()) + 1;
}

}  // namespace qor::trace
