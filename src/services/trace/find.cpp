#include "services/trace/find.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "services/trace/rules.hpp"
#include "support/utf8.hpp"

namespace qor::trace {

namespace {

// Ends each piece of a card's searchable text, so that a word never matches across two
// values; a term that holds one (only a quoted one can) matches nothing.
constexpr char kEnd = '\n';

void append_lower(std::string& out, std::string_view s) {
  bool ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (!ascii) {
    out += support::utf8::lower(s);
    return;
  }
  const std::size_t at = out.size();
  out += s;
  for (std::size_t i = at; i < out.size(); ++i)
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
}

std::string lower(std::string_view s) {
  std::string out;
  append_lower(out, s);
  return out;
}

// One term as typed: its text with the quotes taken out, and where the first `=` and `:`
// outside quotes are in that text.
struct Token {
  std::string text;
  std::size_t equals = std::string::npos;
  bool bang = false;  // the `=` follows an unquoted `!`
  std::size_t colon = std::string::npos;
};

bool is_path(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = path.find('.', start);
    if (dot == start || (dot == std::string_view::npos && start == path.size())) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string curly(std::string_view text) { return "\u201c" + std::string(text) + "\u201d"; }

// The term a token makes, or the hint that says why it makes none.
std::string read_term(const Token& token, FindQuery& query) {
  const std::string_view t = token.text;
  if (token.colon != std::string::npos) {
    const std::string prefix = lower(t.substr(0, token.colon));
    const std::string_view rest = t.substr(token.colon + 1);
    if (prefix == "table") {
      if (rest.empty()) return "Put a table name after " + curly("table:");
      query.terms.push_back({FindKind::Table, {}, lower(rest)});
      return {};
    }
    if (prefix == "is") {
      if (lower(rest) != "error") return "Only " + curly("is:error") + " is known";
      query.terms.push_back({FindKind::IsError, {}, {}});
      return {};
    }
  }
  if (token.equals != std::string::npos) {
    const bool negated = token.bang;
    const std::string field = lower(t.substr(0, negated ? token.equals - 1 : token.equals));
    const std::string_view value = t.substr(token.equals + 1);
    const std::string op = negated ? "!=" : "=";
    if (field.empty()) return "Put a field name before " + curly(op);
    if (!is_path(field)) return curly(field) + " is not a field path";
    if (value.empty()) return "Put a value after " + curly(field + op);
    query.terms.push_back({negated ? FindKind::NotEquals : FindKind::Equals, field, lower(value)});
    return {};
  }
  // Quotes around nothing ask for nothing.
  if (!t.empty()) query.terms.push_back({FindKind::Text, {}, lower(t)});
  return {};
}

}  // namespace

FindQuery parse_find(std::string_view text) {
  FindQuery query;
  Token token;
  bool in_quotes = false;
  bool after_bang = false;  // the last character was an unquoted `!`
  bool started = false;  // a token is open (a pair of quotes alone opens one)
  auto finish = [&] {
    if (started && query.hint.empty()) query.hint = read_term(token, query);
    token = Token{};
    started = false;
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = support::utf8::decode(text, i);
    const bool bang = after_bang;
    after_bang = false;
    if (c == '"') {
      in_quotes = !in_quotes;
      started = true;
      continue;
    }
    if (!in_quotes && support::utf8::is_white_space(c)) {
      finish();
      continue;
    }
    started = true;
    if (!in_quotes && c == '=' && token.equals == std::string::npos) {
      token.equals = token.text.size();
      token.bang = bang;
    }
    if (!in_quotes && c == ':' && token.colon == std::string::npos && token.equals == std::string::npos)
      token.colon = token.text.size();
    after_bang = !in_quotes && c == '!';
    token.text.append(text.substr(at, i - at));
  }
  if (in_quotes) {
    query.terms.clear();
    query.hint = "Close the quote";
    return query;
  }
  finish();
  if (!query.hint.empty()) query.terms.clear();
  return query;
}

FindIndex::FindIndex(const Trace& trace, std::span<const ErrorRule> rules) {
  build(trace, [rules](const Block& b) { return !rules.empty() && is_error(b.row.get(), rules); });
}

FindIndex::FindIndex(const Trace& trace, const IsRed& is_red) { build(trace, is_red); }

std::uint32_t FindIndex::number(Names& names, std::string_view name) {
  auto found = names.find(name);
  if (found == names.end())
    found = names.emplace(std::string(name), static_cast<std::uint32_t>(names.size())).first;
  return found->second;
}

// Adds the texts of every scalar under `value` to the card's text, and the fields a path can
// reach to its fields: like `lookup_entry`, a path follows objects only, and where two keys
// of an object lower-case alike the first in byte order hides the other. `path` is where
// `value` sits, or nothing when no path reaches it.
void FindIndex::add_fields(const support::Json& value, const std::string* path) {
  if (value.is_object()) {
    const auto& object = value.get_ref<const support::Json::object_t&>();
    // The lower-cased keys met so far: a row has a few dozen, so a look along them is
    // quicker than a hash set; a large object gets the set.
    std::vector<std::string> met;
    std::unordered_set<std::string_view> met_set;
    const bool large = object.size() > 64;
    if (path) met.reserve(object.size());  // no reallocation: the set points into it
    std::string below;
    for (const auto& [name, member] : object) {
      std::string key = lower(name);
      bool hidden = false;
      if (path && object.size() > 1) {
        if (large) {
          hidden = met_set.contains(key);
        } else {
          hidden = std::find(met.begin(), met.end(), key) != met.end();
        }
        if (!hidden) {
          met.push_back(key);
          if (large) met_set.insert(met.back());
        }
      }
      // A path splits on dots, so a key with one (or an empty key) is never reached.
      const bool reached = path && !hidden && !key.empty() && key.find('.') == std::string::npos;
      if (reached) {
        below = *path;
        if (!below.empty()) below += '.';
        below += key;
      }
      add_fields(member, reached ? &below : nullptr);
    }
    return;
  }
  if (value.is_array()) {
    for (const auto& element : value) add_fields(element, nullptr);
    return;
  }
  const auto text = scalar_text(value);
  if (!text) return;
  const auto at = static_cast<std::uint32_t>(text_.size());
  append_lower(text_, *text);
  if (path && !path->empty())
    fields_.push_back({number(paths_, *path), at, static_cast<std::uint32_t>(text_.size())});
  text_ += kEnd;
}

void FindIndex::build(const Trace& trace, const IsRed& is_red) {
  order_ = TraceOrder(trace);
  cards_.clear();
  cards_.reserve(order_.size());
  const std::string root;
  for (const Lane& lane : trace.lanes)
    for (const Block& block : lane.blocks) {
      Card& card = cards_.emplace_back();
      card.text = static_cast<std::uint32_t>(text_.size());
      card.fields = static_cast<std::uint32_t>(fields_.size());
      append_lower(text_, block.label);
      text_ += kEnd;
      for (const Fact& fact : block.facts) {
        append_lower(text_, fact.text);
        text_ += kEnd;
      }
      const std::string table = lower(block.table);
      text_ += table;
      text_ += kEnd;
      card.table = number(tables_, table);
      add_fields(block.row.get(), &root);
      card.text_end = static_cast<std::uint32_t>(text_.size());
      card.fields_end = static_cast<std::uint32_t>(fields_.size());
      card.red = is_red && is_red(block);
    }
  for (const CardPos& pos : order_.cards())
    if (cards_[order_.flat(pos)].red) red_.push_back(pos);
}

FindResult FindIndex::match(const FindQuery& query) const {
  FindResult result;
  result.hint = query.hint;
  const std::size_t n = cards_.size();
  result.matched.assign(n, query.ok());
  if (!query.ok()) return result;

  // The cheap terms first, then the longer (rarer) texts, so that later texts search only
  // the cards still in the running.
  std::vector<const FindTerm*> terms;
  for (const FindTerm& term : query.terms) terms.push_back(&term);
  std::stable_sort(terms.begin(), terms.end(), [](const FindTerm* a, const FindTerm* b) {
    const bool ta = a->kind == FindKind::Text, tb = b->kind == FindKind::Text;
    if (ta != tb) return tb;
    return ta && a->value.size() > b->value.size();
  });
  for (const FindTerm* each : terms) {
    const FindTerm& term = *each;
    switch (term.kind) {
      case FindKind::Text: {
        if (term.value.find(kEnd) != std::string::npos) {
          result.matched.assign(n, false);
          break;
        }
        // Runs of cards still in the running are searched in one go: each hit marks its
        // card, and the search goes on from that card's end.
        const char* base = text_.data();
        for (std::size_t run = 0; run < n;) {
          if (!result.matched[run]) {
            ++run;
            continue;
          }
          std::size_t run_end = run;
          while (run_end < n && result.matched[run_end]) result.matched[run_end++] = false;
          std::size_t from = cards_[run].text, card = run;
          const std::size_t end = cards_[run_end - 1].text_end;
          while (from < end) {
            const void* found = memmem(base + from, end - from, term.value.data(), term.value.size());
            if (!found) break;
            const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - base);
            while (cards_[card].text_end <= at) ++card;
            result.matched[card] = true;
            from = cards_[card].text_end;
          }
          run = run_end;
        }
        break;
      }
      case FindKind::Equals:
      case FindKind::NotEquals: {
        const bool equals = term.kind == FindKind::Equals;
        const auto path = paths_.find(term.field);
        if (path == paths_.end()) {
          if (equals) result.matched.assign(n, false);
          break;
        }
        for (std::size_t c = 0; c < n; ++c) {
          if (!result.matched[c]) continue;
          bool holds = false;
          for (std::uint32_t f = cards_[c].fields; f < cards_[c].fields_end; ++f) {
            const Field& field = fields_[f];
            if (field.path != path->second) continue;
            holds = std::string_view(text_).substr(field.value, field.value_end - field.value) ==
                    term.value;
            break;
          }
          result.matched[c] = holds == equals;
        }
        break;
      }
      case FindKind::Table: {
        // With several workspaces open a table is shown as "{workspace} / {table}": the name
        // alone finds it in every workspace, the shown name in one.
        const std::string in_any = " / " + term.value;
        std::vector<std::uint32_t> wanted;
        for (const auto& [name, number] : tables_)
          if (name == term.value || std::string_view(name).ends_with(in_any)) wanted.push_back(number);
        for (std::size_t c = 0; c < n; ++c)
          result.matched[c] = result.matched[c] && std::ranges::find(wanted, cards_[c].table) != wanted.end();
        break;
      }
      case FindKind::IsError:
        for (std::size_t c = 0; c < n; ++c) result.matched[c] = result.matched[c] && cards_[c].red;
        break;
    }
  }
  for (const CardPos& pos : order_.cards())
    if (result.matched[order_.flat(pos)]) result.cards.push_back(pos);
  return result;
}

}  // namespace qor::trace
