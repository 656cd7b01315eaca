#pragma once
// The result of following a value — cards (`Block`), lanes and the `Trace` — and the pure
// functions that turn query rows into them. Nothing here does I/O and nothing fails:
// unreadable times give the row's ingestion time or none, missing fields give their
// fallbacks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.hpp"

namespace qor::trace {

// The column in which the trace query names each row's table. It sits beside the packed
// row rather than in it, but a column of that name never makes a fact either way.
inline constexpr std::string_view kLaneColumn = "__qor_lane";

// A card holds at most this many facts, a lane at most this many cards.
inline constexpr std::size_t kMaxFacts = 3;
inline constexpr std::size_t kMaxCardsPerLane = 200;

enum class LaneStatus { Reached, Awaiting, Failed, OffPath };

// Lane order: reached 0, awaiting 1, failed 2, off-path 3.
int rank(LaneStatus status);
// The class the trace view puts on a lane: "lane reached", "lane awaiting", ...
std::string_view status_class(LaneStatus status);

struct Fact {
  std::string name;  // the key as written in the row
  std::string text;
  bool operator==(const Fact&) const = default;
};

// A card's row. Traces are copied freely (re-laning, the displayed trace, component inputs)
// and their rows are most of their weight, so the copies of a card share one immutable row.
// It reads and compares like the JSON value it holds.
class SharedRow {
 public:
  SharedRow() = default;  // null
  explicit SharedRow(support::Json value)
      : value_(std::make_shared<const support::Json>(std::move(value))) {}
  // Row `i` of `rows`, kept alive with all of them: the cards of a lane share one block.
  SharedRow(const std::shared_ptr<const std::vector<support::Json>>& rows, std::size_t i)
      : value_(rows, &(*rows)[i]) {}

  const support::Json& get() const { return value_ ? *value_ : null(); }
  const support::Json& operator*() const { return get(); }
  const support::Json* operator->() const { return &get(); }
  operator const support::Json&() const { return get(); }

  bool operator==(const SharedRow& other) const {
    return value_ == other.value_ || get() == other.get();
  }

 private:
  static const support::Json& null();

  std::shared_ptr<const support::Json> value_;  // none for null
};

// One card: one row of one table.
struct Block {
  std::string id;  // "{table}#{n}", n the row's position among its table's rows
  std::string label;
  std::optional<std::int64_t> time;  // ms since the epoch, UTC
  std::string time_text;
  // The time is the row's ingestion time (its TimeGenerated): the time field had no
  // readable time in this row. The card places and sorts as any other; the view marks it.
  bool ingestion_time = false;
  std::vector<Fact> facts;
  std::string table;
  std::string key_value;
  SharedRow row;  // the whole row, for the error rules, re-laning and the document panel
  bool operator==(const Block&) const = default;
};

struct Lane {
  std::string name;  // table name, or the grouping value of a re-laned trace
  std::vector<Block> blocks;
  std::optional<std::string> detail;
  std::optional<std::string> error;
  LaneStatus status = LaneStatus::Awaiting;
  bool operator==(const Lane&) const = default;
};

struct Match {
  std::string text;
  std::size_t count = 0;
  bool operator==(const Match&) const = default;
};

using Span = std::pair<std::int64_t, std::int64_t>;  // earliest, latest

// One query a fetch sent: the tables of its batch (in order) and its text with the time
// window written in, so that it asks for the same rows wherever it runs.
struct BatchQuery {
  std::vector<std::string> tables;
  std::string text;
  bool operator==(const BatchQuery&) const = default;
};

struct Trace {
  std::string value;
  std::string key_label;
  std::vector<Lane> lanes;
  std::optional<Span> span;
  std::size_t rows = 0;
  std::vector<Match> matches;  // count descending, then text ascending
  bool partial = false;
  // What a fetch asked: its batches' queries in batch order, and the absolute window
  // (start, end in ms since the epoch, UTC). Empty and none for a trace built from rows.
  std::vector<BatchQuery> queries;
  std::optional<Span> window;
  bool operator==(const Trace&) const = default;
};

// An entry found by `lookup_entry`; both views point into the value looked up.
struct Entry {
  std::string_view key;  // as written in the row
  const support::Json* value = nullptr;
};

// Follows a lower-case dotted path through nested objects, matching each segment against
// the lower-cased keys, which are visited in byte order. An empty path finds nothing.
std::optional<Entry> lookup_entry(const support::Json& value, std::string_view path);

// "true"/"false", a number's JSON text, a non-empty string; nothing for the rest.
std::optional<std::string> scalar_text(const support::Json& value);

// Milliseconds since the epoch from a timestamp text (RFC 3339, or one of the layouts
// without offset read as UTC), an integer text or a JSON number; integers count seconds
// or milliseconds by their size. Anything else gives no time.
std::optional<std::int64_t> parse_time(const support::Json& value);

// "05-01 08:00:00.500": month-day and time of day in UTC, no year.
std::string format_time(std::int64_t ms);
// "+999ms", "+1.5s", "+2.0min", "+1.0h", "+3.5d".
std::string format_gap(std::int64_t ms);

// The column every Log Analytics row carries, lower-cased: when it was ingested. A card
// whose row has no readable time in the chosen time field takes its time from it.
inline constexpr std::string_view kIngestionTimeField = "timegenerated";
// What a card timed so says of its time (in the time's title).
inline constexpr std::string_view kIngestionTimeTitle = "ingestion time";

// The role fields every card of a trace reads: lower-case paths; time and label may be empty.
struct CardRoles {
  std::string_view time_field;
  std::string_view label_field;
  std::span<const std::string> detail_fields;
};

// Where a card's row came from: its table, and the key's path as that table spells it.
struct CardSource {
  std::string_view table;
  std::string_view key_field;
};

// One card from one row (kept whole in the card). With a time field chosen, a row without a
// readable time in it is timed by its TimeGenerated, and the card says so (`ingestion_time`).
Block build_block(support::Json row, const CardSource& source, std::string id,
                  const CardRoles& roles);

// A table's lane from its rows in query order: at most the first 200 (or `max_cards`, for a
// lane whose rows were all loaded) become cards, sorted by time (untimed cards last, in row
// order).
Lane build_lane(const CardSource& source, std::vector<support::Json> rows, const CardRoles& roles,
                std::size_t max_cards = kMaxCardsPerLane);

// Stable: status rank, then earliest card time (lanes without one last), then name.
std::vector<Lane> sort_lanes(std::vector<Lane> lanes);

// Sorts the lanes and computes span, matches and the card total.
Trace assemble_trace(std::vector<Lane> lanes, std::string value, std::string key_label,
                     bool partial);

// Regroups the cards by the value of another field: one lane per value (known values
// without cards become awaiting lanes), cards without the field in "(no {last segment})",
// failed lanes kept as they are, everything else of the trace unchanged. An empty field
// gives the trace back as it is.
Trace relane(const Trace& trace, std::string_view field, std::span<const std::string> known);

}  // namespace qor::trace
