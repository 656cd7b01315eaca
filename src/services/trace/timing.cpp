/*
 * Computes a trace's timing in one pass over its lanes and cards, collecting every timed card into
 * a list. That list is then sorted by time to find the span and the silent gaps between
 * consecutive cards. longest_gaps ranks those gaps, gap_text names the two cards around one, and
 * delta_text formats the time between two instants.
 */
#include "services/trace/timing.hpp"

#include <algorithm>
#include <limits>

#include "support/time.hpp"

namespace qor::trace {

namespace {

// Pairs a card's time with a pointer into the trace; these pairs live only inside trace_timing, so
// the pointers never outlive the trace.
struct Timed {
  std::int64_t time;
  const Block* block;
};

GapEnd end_of(const Timed& t) {
  return {t.block->id, t.block->table, t.block->label, t.time};
}

// Table T with label "x" gives T “x”; an empty label, or one equal to the table, gives just T.
std::string card_name(const GapEnd& end) {
  if (end.label.empty() || end.label == end.table) return end.table;
  return end.table + " \u201c" + end.label + "\u201d";
}

}  // namespace

TraceTiming trace_timing(const Trace& trace) {
  TraceTiming out;
  std::vector<Timed> timed;
  out.lanes.reserve(trace.lanes.size());
  for (const Lane& lane : trace.lanes) {
    LaneTiming& l = out.lanes.emplace_back();
    l.name = lane.name;
    for (const Block& b : lane.blocks) {
      // An untimed card is counted in its lane's untimed total and takes no part in any figure.
      if (!b.time) {
        ++l.untimed;
        continue;
      }
      ++l.timed;
      timed.push_back({*b.time, &b});
      if (!l.first || *b.time < *l.first) l.first = b.time;
      if (!l.last || *b.time > *l.last) l.last = b.time;
    }
    if (l.first) l.elapsed = *l.last - *l.first;
    out.timed += l.timed;
    out.untimed += l.untimed;
  }
  if (timed.empty()) return out;
  // The stable sort keeps the lane-by-lane, card-by-card order among cards of equal time.
  std::stable_sort(timed.begin(), timed.end(),
                   [](const Timed& a, const Timed& b) { return a.time < b.time; });
  out.first = timed.front().time;
  out.last = timed.back().time;
  out.duration = *out.last - *out.first;
  // With a zero duration, no gap can exceed a tenth of it, so the trace has no gaps.
  if (out.duration <= 0) return out;
  for (std::size_t i = 1; i < timed.size(); ++i) {
    const std::int64_t gap = timed[i].time - timed[i - 1].time;
    // gap > duration / 10, without the division's rounding
    if (gap > 0 && gap * kSilentGapDivisor > out.duration)
      out.gaps.push_back({end_of(timed[i - 1]), end_of(timed[i])});
  }
  return out;
}

std::vector<Gap> longest_gaps(const TraceTiming& timing, std::size_t most) {
  std::vector<Gap> out = timing.gaps;
  // Sorting longest first with a stable sort keeps equal gaps in time order.
  std::stable_sort(out.begin(), out.end(),
                   [](const Gap& a, const Gap& b) { return a.duration() > b.duration(); });
  if (out.size() > most) out.resize(most);
  return out;
}

std::string gap_text(const Gap& gap) {
  return support::format_duration(gap.duration()) + " between " + card_name(gap.before) +
         " and " + card_name(gap.after);
}

std::string delta_text(std::int64_t a, std::int64_t b) {
  const std::int64_t from = std::min(a, b), to = std::max(a, b);
  // The difference of two far-apart instants may not fit: it saturates.
  std::int64_t d = 0;
  if (__builtin_sub_overflow(to, from, &d)) d = std::numeric_limits<std::int64_t>::max();
  return "\u0394 " + support::format_duration_exact(d);
}

}  // namespace qor::trace
