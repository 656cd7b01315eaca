#pragma once
// Finding cards in a trace. A find text is a list of terms, all of which a card must match:
//   word            the card's label, facts, table or the text of any value of its row
//                   holds it, ignoring case
//   "two words"     the same, for a text with spaces (quotes work in every term)
//   field=value     the field (a dotted path, matched the way card fields are) holds a
//                   scalar whose text is the value, ignoring case
//   field!=value    the field is missing or holds something else
//   table:Name      the card comes from that table (ignoring case); with several workspaces
//                   open, from that table of any of them ("Events") or of one ("ws / Events")
//   is:error        the error rules draw the card red
// A text that cannot be read matches nothing and comes with a short hint; nothing throws.
//
// Parsing is separate from matching so that a find can be kept across re-laning and a new
// trace. The index lower-cases every card's searchable text once per trace, so that a
// keystroke only parses the text and scans the index.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/trace/blocks.hpp"
#include "services/trace/error_rule.hpp"
#include "services/trace/navigate.hpp"
#include "support/text_hash.hpp"

namespace qor::trace {

enum class FindKind { Text, Equals, NotEquals, Table, IsError };

struct FindTerm {
  FindKind kind = FindKind::Text;
  std::string field;  // lower-case dotted path, for Equals and NotEquals
  std::string value;  // lower-cased: the text, the value or the table name
  bool operator==(const FindTerm&) const = default;
};

struct FindQuery {
  std::vector<FindTerm> terms;
  std::string hint;  // why the text cannot be read; empty when it can

  // A text that could be read; an empty one (no terms) matches every card.
  bool ok() const { return hint.empty(); }
  bool empty() const { return ok() && terms.empty(); }
  bool operator==(const FindQuery&) const = default;
};

FindQuery parse_find(std::string_view text);

struct FindResult {
  std::vector<CardPos> cards;  // the matching cards in time order
  std::vector<bool> matched;   // by the cards' flat place (`TraceOrder::flat`)
  std::string hint;            // the query's hint, when it could not be read

  // False for a result of another trace's size, e.g. an empty one.
  bool has(const TraceOrder& order, CardPos pos) const {
    return order.contains(pos) && order.flat(pos) < matched.size() && matched[order.flat(pos)];
  }
};

class FindIndex {
 public:
  using IsRed = std::function<bool(const Block&)>;

  FindIndex() = default;
  // `is:error` matches the cards the rules find errors in (`is_error` over the card's row),
  // or those the caller's predicate says are red.
  FindIndex(const Trace& trace, std::span<const ErrorRule> rules);
  FindIndex(const Trace& trace, const IsRed& is_red);

  const TraceOrder& order() const { return order_; }
  // The red cards in time order, for stepping from error to error.
  std::span<const CardPos> red() const { return red_; }

  FindResult match(const FindQuery& query) const;
  FindResult match(std::string_view text) const { return match(parse_find(text)); }

 private:
  struct Card {
    std::uint32_t text = 0, text_end = 0;        // its searchable text in `text_`
    std::uint32_t fields = 0, fields_end = 0;    // its fields in `fields_`
    std::uint32_t table = 0;                     // the lower-cased table name's number
    bool red = false;
  };
  struct Field {
    std::uint32_t path;                // number in `paths_`
    std::uint32_t value, value_end;    // its lower-cased scalar text in `text_`
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return support::hash_text(s); }
  };
  using Names = std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>>;

  void build(const Trace& trace, const IsRed& is_red);
  void add_fields(const support::Json& value, const std::string* path);
  std::uint32_t number(Names& names, std::string_view name);

  TraceOrder order_;
  std::vector<Card> cards_;  // by flat place
  std::string text_;         // every card's text, each piece ended by a '\n'
  std::vector<Field> fields_;
  Names paths_;
  Names tables_;
  std::vector<CardPos> red_;
};

}  // namespace qor::trace
