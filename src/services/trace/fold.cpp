/*
 * Folds runs of alike cards in a lane into single drawn items, and counts a trace's timed cards
 * into equal time buckets. fold_repeats walks the cards once and compares each card with the one
 * just before it. fold_view builds on fold_repeats to honour the folding switch and the groups the
 * user opened. view_index_of maps a card back to the item that holds it; it relies on items being
 * in card order, which both producers give. density and density_marked fill buckets through
 * bucket_of, and bucket_start inverts bucket_of for clicks; both do their division in 128-bit
 * arithmetic.
 */
#include "services/trace/fold.hpp"

#include <algorithm>

#include "services/trace/rules.hpp"

namespace qor::trace {

namespace {

// A fact that holds a time (an ingestion time shown as a detail) differs from one retry to the
// next by nature; it does not keep repeats apart.
bool is_time_fact(const Fact& f) { return f.text.size() >= 19 && parse_time(support::Json(f.text)).has_value(); }

// Facts are compared pairwise by position, so the same facts in another order do not match. A
// differing pair still counts as the same when both facts share a name and both values parse as
// times, so a retry that shows its own ingestion time can fold with the one before.
bool same_facts(const std::vector<Fact>& a, const std::vector<Fact>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (a[i].name != b[i].name || !is_time_fact(a[i]) || !is_time_fact(b[i])) return false;
  }
  return true;
}

// Both cards need a time. The gap is measured from the card just before, not from the group's
// first, so four cards 900 ms apart fold into one even though the last is 2700 ms after the first.
// A negative gap keeps the cards apart.
bool repeats(const Block& previous, const Block& next) {
  if (!previous.time || !next.time) return false;
  const std::int64_t gap = *next.time - *previous.time;
  return gap >= 0 && gap <= kFoldWithinMs && next.label == previous.label &&
         same_facts(previous.facts, next.facts);
}

}  // namespace

std::vector<Fold> fold_repeats(std::span<const Block> cards) {
  std::vector<Fold> out;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    // On the first card out is empty, so cards[i - 1] is never read at i = 0. A repeat of the
    // previous card joins the last group, which that previous card ends.
    if (!out.empty() && repeats(cards[i - 1], cards[i])) {
      Fold& group = out.back();
      ++group.count;
      // The group's first card has a time, because it already passed a repeat check that required
      // one.
      group.span_ms = *cards[i].time - *cards[group.first].time;
      continue;
    }
    out.push_back(Fold{i, 1, 0});
  }
  return out;
}

std::vector<Fold> fold_view(std::span<const Block> cards, bool folding,
                            const std::set<std::size_t>& unfolded) {
  std::vector<Fold> out;
  if (!folding) {
    out.reserve(cards.size());
    for (std::size_t i = 0; i < cards.size(); ++i) out.push_back(Fold{i, 1, 0});
    return out;
  }
  const std::vector<Fold> folds = fold_repeats(cards);
  if (unfolded.empty()) return folds;
  for (const Fold& f : folds) {
    // Groups are opened by the index of their first card, so a number inside a group, or on a
    // single card, opens nothing.
    if (!f.folded() || !unfolded.contains(f.first)) {
      out.push_back(f);
      continue;
    }
    for (std::size_t i = f.first; i < f.first + f.count; ++i) out.push_back(Fold{i, 1, 0});
  }
  return out;
}

std::size_t view_index_of(std::span<const Fold> view, std::size_t card) {
  // The items are in card order: the last one that starts at or before the card.
  const auto it = std::upper_bound(view.begin(), view.end(), card,
                                   [](std::size_t c, const Fold& f) { return c < f.first; });
  // it is the first item that starts after the card; when that is the first item, no item starts
  // at or before the card, as happens with an empty view.
  if (it == view.begin()) return view.size();
  const Fold& f = *(it - 1);
  // The card lies past the end of the last item that starts before it, for example card 6 when the
  // items cover cards 0 to 5.
  if (card >= f.first + f.count) return view.size();
  return static_cast<std::size_t>(it - 1 - view.begin());
}

std::string fold_badge(const Fold& fold) { return "×" + std::to_string(fold.count); }

Density density(const Trace& trace, std::size_t buckets, std::span<const ErrorRule> rules) {
  // Without rules no card is red, and is_error is never called.
  if (rules.empty()) return density_marked(trace, buckets, [](const Block&) { return false; });
  return density_marked(trace, buckets, [rules](const Block& b) { return is_error(b.row, rules); });
}

Density density_marked(const Trace& trace, std::size_t buckets,
                       const std::function<bool(const Block&)>& red) {
  Density d;
  if (!trace.span || buckets == 0) return d;
  d.start = trace.span->first;
  d.end = trace.span->second;
  d.buckets.assign(buckets, DensityBucket{});
  for (const Lane& lane : trace.lanes) {
    for (const Block& b : lane.blocks) {
      if (!b.time) continue;
      // bucket_of clamps, so a time outside the span still lands in the first or the last bucket.
      DensityBucket& bucket = d.buckets[bucket_of(d, *b.time)];
      ++bucket.cards;
      if (red(b)) ++bucket.red;
    }
  }
  for (const DensityBucket& b : d.buckets) d.most = std::max(d.most, b.cards);
  return d;
}

std::size_t bucket_of(const Density& d, std::int64_t time) {
  const std::size_t n = d.buckets.size();
  // Times at or before start go to bucket 0. This also covers a span of one instant (start equals
  // end) before width could be zero.
  if (n == 0 || time <= d.start) return 0;
  if (time >= d.end) return n - 1;
  // In 128 bits: a span of centuries times many buckets overflows 64.
  const __int128 offset = static_cast<__int128>(time) - d.start;
  const __int128 width = static_cast<__int128>(d.end) - d.start;
  // Floor of offset × n / width: with start 0, end 100 and 4 buckets, time 50 gives 2 and time 99
  // gives 3.
  const auto i = static_cast<std::size_t>(offset * static_cast<__int128>(n) / width);
  return std::min(i, n - 1);
}

std::int64_t bucket_start(const Density& d, std::size_t i) {
  const std::size_t n = d.buckets.size();
  if (n == 0) return d.start;
  const __int128 width = static_cast<__int128>(d.end) - d.start;
  // Bucket i starts at start + width × i / n, with i capped at n so that n gives end. With start
  // 0, end 100 and 4 buckets, bucket 2 starts at 50.
  return static_cast<std::int64_t>(d.start + width * static_cast<__int128>(std::min(i, n)) /
                                                 static_cast<__int128>(n));
}

}  // namespace qor::trace
