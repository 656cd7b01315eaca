#pragma once
// Where the time of a trace went: its first and last time and duration, each lane's first,
// last and elapsed time, and the silent stretches between cards. Pure, like the rest of the
// trace: cards without a time take no part, and a trace without timed cards has no figures.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/trace/blocks.hpp"

namespace qor::trace {

// A card at one end of a gap, with what its text names it by.
struct GapEnd {
  std::string id;  // the card's id, to select it
  std::string table;
  std::string label;
  std::int64_t time = 0;
  bool operator==(const GapEnd&) const = default;
};

// A stretch between two cards, consecutive in time, with no card in it.
struct Gap {
  GapEnd before;
  GapEnd after;
  std::int64_t duration() const { return after.time - before.time; }
  bool operator==(const Gap&) const = default;
};

struct LaneTiming {
  std::string name;
  std::optional<std::int64_t> first;  // none when no card of the lane has a time
  std::optional<std::int64_t> last;
  std::int64_t elapsed = 0;  // last - first
  std::size_t timed = 0;
  std::size_t untimed = 0;
  bool operator==(const LaneTiming&) const = default;
};

struct TraceTiming {
  std::optional<std::int64_t> first;  // the span's ends; none without a timed card
  std::optional<std::int64_t> last;
  std::int64_t duration = 0;
  std::size_t timed = 0;
  std::size_t untimed = 0;
  std::vector<LaneTiming> lanes;  // one per lane, in the trace's lane order
  // The silent gaps: longer than a tenth of the duration, in time order.
  std::vector<Gap> gaps;
  bool operator==(const TraceTiming&) const = default;
};

// A gap counts as silent when it is longer than the duration over this.
inline constexpr std::int64_t kSilentGapDivisor = 10;
// How many of the longest gaps a trace lists.
inline constexpr std::size_t kListedGaps = 3;

// The figures of every lane (cards of any status count) and the silent gaps. Cards of equal
// time keep the trace's order (lane by lane, card by card) between them.
TraceTiming trace_timing(const Trace& trace);

// The `most` longest of the silent gaps, longest first, the earlier first among equal ones.
std::vector<Gap> longest_gaps(const TraceTiming& timing, std::size_t most = kListedGaps);

// "4.2 s between AppRequests “POST /checkout” and PaymentEvents_CL “captured”"; a card whose
// label is its table's name is named by the table alone.
std::string gap_text(const Gap& gap);

// The time between two cards, whichever comes first: "Δ 2.351 s".
std::string delta_text(std::int64_t a, std::int64_t b);

}  // namespace qor::trace
