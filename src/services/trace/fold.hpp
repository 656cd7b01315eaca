#pragma once
// Two pure views of a trace's cards for big lanes: repeats folded into one card ("×37"), and
// the density of cards over the trace's span, for the strip above the time axis.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "services/trace/blocks.hpp"
#include "services/trace/error_rule.hpp"

namespace qor::trace {

// ---- folding repeats -----------------------------------------------------------------------

// Consecutive cards fold together when they have the same label and facts and each is at most
// this long after the one before it (so a retry loop that logs every half second folds whole).
inline constexpr std::int64_t kFoldWithinMs = 1'000;

// One item of a lane as drawn: cards [first, first + count) of the lane, folded into one card
// when there are several. span_ms: from the first card's time to the last's.
struct Fold {
  std::size_t first = 0;
  std::size_t count = 1;
  std::int64_t span_ms = 0;
  bool folded() const { return count > 1; }
  bool operator==(const Fold&) const = default;
};

// The lane's cards (in lane order) as items: every card in exactly one item, in order.
// Cards without a time never fold.
std::vector<Fold> fold_repeats(std::span<const Block> cards);

// What the view draws: `fold_repeats` with the groups the user opened (named by their first
// card's index) split into single cards again; every card alone when folding is off.
std::vector<Fold> fold_view(std::span<const Block> cards, bool folding,
                            const std::set<std::size_t>& unfolded = {});

// The index of the item that holds card `card`, or view.size() when none does. Find and the
// keyboard step through cards; this says which item to select (and, when it is folded, which
// group to open: its `first`).
std::size_t view_index_of(std::span<const Fold> view, std::size_t card);

// "×37": what a folded card shows.
std::string fold_badge(const Fold& fold);

// ---- density -------------------------------------------------------------------------------

struct DensityBucket {
  std::size_t cards = 0;
  std::size_t red = 0;  // cards whose rows match an error rule
  bool operator==(const DensityBucket&) const = default;
};

// The trace's span cut into equal buckets, bucket i covering
// [start + i × width, start + (i + 1) × width), the last one including `end`.
struct Density {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::vector<DensityBucket> buckets;
  std::size_t most = 0;  // the largest bucket's card count, to scale the strip by
  bool operator==(const Density&) const = default;
};

// Counts the timed cards of all lanes into `buckets` buckets over the trace's span. No span
// (no timed card) or no buckets: an empty density.
Density density(const Trace& trace, std::size_t buckets, std::span<const ErrorRule> rules);
// The same with the red cards told by `red`, for a view that has matched the rules already.
Density density_marked(const Trace& trace, std::size_t buckets,
                       const std::function<bool(const Block&)>& red);

// The bucket a time falls in (clamped to the first and the last), and the time at which
// bucket i starts: for scrolling the track to where the strip was clicked.
std::size_t bucket_of(const Density& d, std::int64_t time);
std::int64_t bucket_start(const Density& d, std::size_t i);

}  // namespace qor::trace
