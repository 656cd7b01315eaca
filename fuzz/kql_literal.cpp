// KQL quoting: every fragment is a well-formed literal, and decoding it gives back the input
// (with invalid UTF-8 replaced by U+FFFD and, in a string literal, the dropped control
// characters left out).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "services/loganalytics/kql.hpp"
#include "support/utf8.hpp"

namespace {

// Reads one literal quoted by `quote` from the front of `in`, as KQL does: backslash escapes
// \\ \' \" \t \n \r; a raw quote of the other kind is text; a raw line break is not allowed.
// Returns the text and moves `in` past the literal; none when it is not well-formed.
std::optional<std::string> decode(std::string_view& in, char quote) {
  if (in.empty() || in.front() != quote) return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < in.size(); ++i) {
    const char c = in[i];
    if (c == quote) {
      in.remove_prefix(i + 1);
      return out;
    }
    if (c == '\n' || c == '\r') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == in.size()) return std::nullopt;
    switch (in[i]) {
      case '\\': out += '\\'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> decode_bracketed(std::string_view& in) {
  if (!in.starts_with("[")) return std::nullopt;
  in.remove_prefix(1);
  auto text = decode(in, '\'');
  if (!text || !in.starts_with("]")) return std::nullopt;
  in.remove_prefix(1);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string valid = qor::support::utf8::sanitize(raw);

  // "…": the controls below U+0020 other than tab, line feed and carriage return are dropped.
  std::string kept;
  for (char c : valid)
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') kept += c;
  const std::string literal = qor::loganalytics::kql_string(raw);
  std::string_view rest = literal;
  auto text = decode(rest, '"');
  FUZZ_CHECK(text && rest.empty());
  FUZZ_CHECK(*text == kept);

  // ['…']: every character is kept.
  const std::string ref = qor::loganalytics::table_ref(raw);
  rest = ref;
  text = decode_bracketed(rest);
  FUZZ_CHECK(text && rest.empty());
  FUZZ_CHECK(*text == valid);

  // ['a']['b']: one pair per dotted segment.
  const std::string column = qor::loganalytics::column_ref(raw);
  rest = column;
  std::string joined;
  for (bool first = true; !rest.empty(); first = false) {
    auto segment = decode_bracketed(rest);
    FUZZ_CHECK(segment);
    if (!first) joined += '.';
    joined += *segment;
  }
  FUZZ_CHECK(joined == valid);
  return 0;
}
