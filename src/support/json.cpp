/*
 * Wraps nlohmann JSON parsing and dumping so that failures come back as readable strings in
 * std::expected instead of exceptions. The strict parsers parse with a callback that tracks member
 * names per open object, and they reject a document in which any object names a member twice;
 * parse skips that check. Dumping replaces invalid UTF-8 inside strings instead of throwing and
 * keeps other non-ASCII text as written.
 */
#include "support/json.hpp"

#include <unordered_set>
#include <vector>

#include "support/utf8.hpp"

namespace qor::support {

namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] "; the rest reads well alone.
std::string readable(const std::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return utf8::sanitize(what);  // "last read" may quote broken input
}

template <class J>
std::expected<J, std::string> parse_checked(std::string_view text) {
  // One set of member names per open object; a name met twice in the same object fails
  // the whole document.
  std::vector<std::unordered_set<std::string>> open;
  // depth counts the objects open right now; open can be longer, since its sets are kept for reuse
  // when a later object opens at the same depth.
  std::size_t depth = 0;
  std::string repeated;
  auto callback = [&](int, nlohmann::detail::parse_event_t event, J& parsed) {
    using Event = nlohmann::detail::parse_event_t;
    switch (event) {
      case Event::object_start:
        if (open.size() <= depth) open.emplace_back();
        // Cleared on reuse so that a sibling object does not inherit names from the one before it
        // at this depth.
        open[depth++].clear();
        break;
      case Event::object_end:
        --depth;
        break;
      case Event::key:
        // On a key event, parsed holds the member name and open[depth - 1] is the innermost open
        // object; only the first repeat is kept. Example: {"a":1,"b":{"a":2},"a":3} puts the inner
        // "a" in open[1] and flags the outer second "a".
        if (repeated.empty() && !open[depth - 1].insert(parsed.template get_ref<const std::string&>()).second)
          repeated = parsed.template get<std::string>();
        break;
      default:
        break;
    }
    // Returning true keeps every value, so the callback only observes.
    return true;
  };
  try {
    J value = J::parse(text.begin(), text.end(), callback);
    // Checked only after a full parse, so a syntax error thrown by the parser is reported instead
    // of a repeat.
    if (!repeated.empty()) return std::unexpected("the member \"" + repeated + "\" appears twice in one object");
    return value;
  } catch (const std::exception& e) {
    return std::unexpected(readable(e));
  }
}

template <class J>
std::string dump(const J& value, int indent) {
  // ensure_ascii false keeps non-ASCII text as written; an indent of -1 gives one line.
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

std::expected<Json, std::string> parse_strict(std::string_view text) { return parse_checked<Json>(text); }

std::expected<OrderedJson, std::string> parse_strict_ordered(std::string_view text) {
  return parse_checked<OrderedJson>(text);
}

// No callback here, so repeated member names are not checked.
std::expected<Json, std::string> parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return std::unexpected(readable(e));
  }
}

std::string dump_compact(const Json& value) { return dump(value, -1); }
std::string dump_compact(const OrderedJson& value) { return dump(value, -1); }
std::string dump_pretty(const Json& value) { return dump(value, 2); }
std::string dump_pretty(const OrderedJson& value) { return dump(value, 2); }

// A number dumped alone is its JSON text.
std::string number_text(const Json& number) { return dump(number, -1); }

}  // namespace qor::support
