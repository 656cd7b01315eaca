#pragma once
// Moving through a trace by keyboard: pure functions over its lanes and cards. A position
// names a card by its lane and its place in the lane; a move that has nowhere to go gives
// nothing, and the caller keeps the card it has.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "services/trace/blocks.hpp"

namespace qor::trace {

struct CardPos {
  std::uint32_t lane = 0;
  std::uint32_t card = 0;
  auto operator<=>(const CardPos&) const = default;
};

// Whether the position names a card of the trace.
bool has_card(const Trace& trace, CardPos pos);
const Block* card_at(const Trace& trace, CardPos pos);

// The card before / after in the same lane.
std::optional<CardPos> previous_in_lane(const Trace& trace, CardPos pos);
std::optional<CardPos> next_in_lane(const Trace& trace, CardPos pos);

// The card of the nearest lane above / below that has cards (lanes without cards are
// skipped) whose time is nearest to the card's (a tie goes to the earlier one). A card
// without a time, or a lane whose cards have none, takes the same place in the lane,
// or the lane's last card when it is shorter.
std::optional<CardPos> nearest_above(const Trace& trace, CardPos pos);
std::optional<CardPos> nearest_below(const Trace& trace, CardPos pos);

// The first / last card of the card's lane.
std::optional<CardPos> first_in_lane(const Trace& trace, CardPos pos);
std::optional<CardPos> last_in_lane(const Trace& trace, CardPos pos);

// Every card of a trace in time order: by time, untimed cards last, then by lane and place
// (the order the lanes are drawn in). Built once per trace; the steps below search it.
class TraceOrder {
 public:
  TraceOrder() = default;
  explicit TraceOrder(const Trace& trace);

  std::span<const CardPos> cards() const { return cards_; }
  std::size_t size() const { return cards_.size(); }
  // The card's place in time order, and its place in lane order (lanes in turn).
  std::size_t rank(CardPos pos) const { return rank_[flat(pos)]; }
  std::size_t flat(CardPos pos) const { return lane_start_[pos.lane] + pos.card; }
  bool contains(CardPos pos) const {
    return pos.lane + 1 < lane_start_.size() && flat(pos) < lane_start_[pos.lane + 1];
  }

  // The earliest / latest card of the trace.
  std::optional<CardPos> first() const;
  std::optional<CardPos> last() const;

 private:
  std::vector<CardPos> cards_;            // in time order
  std::vector<std::uint32_t> rank_;       // by flat place: the place in `cards_`
  std::vector<std::uint32_t> lane_start_; // flat place of each lane's first card, then the total
};

enum class Direction { Forward, Backward };

// The next / previous card of `among` (cards in time order, e.g. the matches of a find or the
// red cards) after / before `from` in time order, wrapping around at the ends. Without a
// card to start from (or one not in the trace), forward gives the first and backward the
// last. Nothing when `among` is empty.
std::optional<CardPos> step(const TraceOrder& order, std::span<const CardPos> among,
                            std::optional<CardPos> from, Direction direction);

// The cards a predicate holds for, in time order (e.g. the cards the error rules draw red).
template <class Pred>
std::vector<CardPos> cards_where(const Trace& trace, const TraceOrder& order, Pred&& pred) {
  std::vector<CardPos> out;
  for (const CardPos& pos : order.cards())
    if (pred(trace.lanes[pos.lane].blocks[pos.card])) out.push_back(pos);
  return out;
}

// The place of `pos` among `among` (time order), counted from 1, for a "3 of 17"; nothing
// when it is not one of them.
std::optional<std::size_t> place_among(const TraceOrder& order, std::span<const CardPos> among,
                                       CardPos pos);

}  // namespace qor::trace
