/*
 * Turns the query service's JSON answers, with their "tables" of "columns" and "rows", into rows
 * keyed by column name, table metadata and readable failure messages. decode_answer reads the body
 * with read_json_fast and read_cell, falling back to support::parse. It then reports any "error"
 * member, and otherwise hands the value to decode_rows, which picks the result table and zips
 * cells with column names up to kRowCap. rows_of does the same for an already parsed value and
 * unwraps the cells with unwrap_dynamic. describe_failure builds one message from an HTTP status
 * and body, using api_error_message when the body is a JSON error.
 */
#include "services/loganalytics/response.hpp"

#include <algorithm>
#include <numeric>
#include <type_traits>
#include <utility>

#include "services/loganalytics/json_reader.hpp"
#include "support/utf8.hpp"

namespace qor::loganalytics {

namespace {

// The cut counts code points, not bytes, so a multibyte character is never split.
constexpr std::size_t kDetailCap = 300;  // code points

using Object = support::Json::object_t;

// The result table: the first one named "PrimaryResult", else the first of all.
template <typename J>
auto* primary_table(J& response) {
  using Ptr = decltype(&response);
  if (!response.is_object()) return Ptr{nullptr};
  auto tables = response.find("tables");
  if (tables == response.end() || !tables->is_array() || tables->empty()) return Ptr{nullptr};
  for (auto& t : *tables) {
    if (!t.is_object()) continue;
    auto name = t.find("name");
    // Only an exact "PrimaryResult" counts; a name that merely contains it does not.
    if (name != t.end() && name->is_string() && *name == "PrimaryResult") return &t;
  }
  // The first table is returned even if it is not an object, which is why decode_rows checks
  // is_object again.
  return &tables->front();
}

// `unwrapped`: the cells were read by read_cell already.
template <typename J>
std::vector<Row> decode_rows(J&& response, std::size_t limit, bool unwrapped = false) {
  // True when the caller passed an rvalue, so cells can be moved out of the response instead of
  // copied.
  constexpr bool kMove = !std::is_lvalue_reference_v<J>;
  std::vector<Row> out;
  auto* table = primary_table(response);
  if (table == nullptr || !table->is_object()) return out;

  std::vector<std::string> names;
  if (auto cols = table->find("columns"); cols != table->end() && cols->is_array()) {
    names.reserve(cols->size());
    for (const auto& c : *cols) {
      std::string name;
      if (c.is_object()) {
        auto n = c.find("name");
        if (n != c.end() && n->is_string()) name = n->template get<std::string>();
      }
      // Unnamed and non-string-named columns still get an empty entry, so each index keeps
      // matching its cell position in a row.
      names.push_back(std::move(name));
    }
  }
  // Cells are inserted in name order (ties by position), so each insert lands at the end of
  // the row's map and a later column of the same name overwrites an earlier one.
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  // Empty names are removed after sorting, so their cells are never visited.
  std::erase_if(order, [&](std::size_t i) { return names[i].empty(); });

  auto rows = table->find("rows");
  if (rows == table->end() || !rows->is_array()) return out;
  // Reserving the smaller of the two avoids a huge reservation when limit is SIZE_MAX.
  out.reserve(std::min(rows->size(), limit));
  for (auto& row : *rows) {
    // Stopping at limit keeps the first rows in response order; the rest are never read.
    if (out.size() >= limit) break;
    Row obj = Row::object();
    // A row that is not an array still yields an empty object and counts toward the limit.
    if (row.is_array()) {
      auto& members = obj.template get_ref<Object&>();
      for (std::size_t i : order) {
        // Short rows skip the missing cells, and cells past the last column are never reached,
        // because order only holds column indices.
        if (i >= row.size()) continue;
        auto& cell = row[i];
        // Skipping nulls keeps them out of the row, so a null in a later duplicate column leaves
        // the earlier value standing.
        if (cell.is_null()) continue;
        if constexpr (kMove) {
          members.insert_or_assign(members.end(), names[i],
                                   unwrapped ? std::move(cell) : unwrap_dynamic(std::move(cell)));
        } else {
          // The copying path unwraps a copy and leaves the response untouched.
          members.insert_or_assign(members.end(), names[i], unwrap_dynamic(cell));
        }
      }
    }
    out.push_back(std::move(obj));
  }
  return out;
}

// Parses text that should be JSON; a discarded value when it is not.
support::Json parse_quietly(std::string_view text) {
  // The general parser runs only when the fast reader declines.
  if (auto fast = read_json_fast(text)) return std::move(*fast);
  return support::Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

bool looks_like_container(std::string_view text) {
  // Leading white space is skipped before the first character is checked.
  const auto rest = support::utf8::trim_start(text);
  return !rest.empty() && (rest.front() == '{' || rest.front() == '[');
}

// unwrap_dynamic while the answer is read, so the text of a dynamic cell never becomes a
// string value of its own.
void read_cell(std::string& text, support::Json& out) {
  // Only text that opens with { or [ is tried, so "42", "true" or "\"x\"" stay strings.
  if (looks_like_container(text)) {
    auto parsed = parse_quietly(text);
    if (!parsed.is_discarded()) {
      out = std::move(parsed);
      return;
    }
  }
  // Text that fails to parse is kept as it was, moved into the output string.
  out = std::move(text);
}

}  // namespace

std::expected<std::vector<Row>, std::string> decode_answer(std::string_view body) {
  // The fast reader takes almost every answer; the general parser judges the rest.
  std::expected<support::Json, std::string> parsed;
  bool unwrapped = false;
  // read_cell goes to the fast reader; unwrapped then tells decode_rows not to parse each cell's
  // text a second time.
  if (auto fast = read_json_fast(body, read_cell)) {
    parsed = std::move(*fast);
    unwrapped = true;
  } else {
    // The general parser's error text becomes the suffix of the "malformed response: " message.
    parsed = support::parse(body);
  }
  // Returns "malformed response: " followed by the parser's error text.
  if (!parsed) return std::unexpected("malformed response: " + parsed.error());
  if (parsed->is_object()) {
    // Any "error" member ends decoding, even a null one, which yields "unknown error".
    if (auto error = parsed->find("error"); error != parsed->end()) {
      return std::unexpected(detail::api_error_message(*error));
    }
  }
  // kRowCap is applied only here; rows_of keeps every row.
  return decode_rows(std::move(*parsed), kRowCap, unwrapped);
}

// SIZE_MAX means no row limit.
std::vector<Row> rows_of(const support::Json& response) { return decode_rows(response, SIZE_MAX); }
std::vector<Row> rows_of(support::Json&& response) {
  return decode_rows(std::move(response), SIZE_MAX);
}

support::Json unwrap_dynamic(support::Json&& cell) {
  // Arrays and objects are returned as they are, so strings nested inside them stay text.
  if (!cell.is_string()) return std::move(cell);
  support::Json out;
  // A mutable reference lets read_cell move the text out of this temporary instead of copying it.
  read_cell(cell.get_ref<std::string&>(), out);
  return out;
}

support::Json unwrap_dynamic(const support::Json& cell) {
  // Copies the cell, then uses the move overload.
  return unwrap_dynamic(support::Json(cell));
}

std::vector<TableMeta> tables_of(const support::Json& response) {
  // Tables that are not objects or have no string name are skipped, as are columns without a
  // string name. A missing or non-string "type" becomes "", and a table whose "columns" is not an
  // array gets no columns.
  std::vector<TableMeta> out;
  if (!response.is_object()) return out;
  auto tables = response.find("tables");
  if (tables == response.end() || !tables->is_array()) return out;
  for (const auto& t : *tables) {
    if (!t.is_object()) continue;
    auto name = t.find("name");
    if (name == t.end() || !name->is_string()) continue;
    TableMeta meta{.name = name->get<std::string>(), .columns = {}};
    if (auto cols = t.find("columns"); cols != t.end() && cols->is_array()) {
      for (const auto& c : *cols) {
        if (!c.is_object()) continue;
        auto cname = c.find("name");
        if (cname == c.end() || !cname->is_string()) continue;
        auto type = c.find("type");
        meta.columns.push_back(ColumnMeta{
            .name = cname->get<std::string>(),
            .type_name = type != c.end() && type->is_string() ? type->get<std::string>() : ""});
      }
    }
    out.push_back(std::move(meta));
  }
  return out;
}

std::string detail::api_error_message(const support::Json& error) {
  std::string message;
  const support::Json* current = &error;
  // Walks down the chain of inner errors until a level is not an object or has no inner error.
  while (current->is_object()) {
    // A deeper non-empty string replaces the outer message; an empty or non-string one leaves it
    // in place.
    if (auto m = current->find("message"); m != current->end() && m->is_string() &&
                                           !m->get_ref<const std::string&>().empty()) {
      message = m->get<std::string>();
    }
    auto inner = current->find("innererror");
    // When both spellings are present, the lower-case "innererror" is followed.
    if (inner == current->end()) inner = current->find("innerError");
    if (inner == current->end()) break;
    current = &*inner;
  }
  return message.empty() ? "unknown error" : message;
}

std::string describe_failure(std::uint16_t status, const std::string& body,
                             const std::optional<std::string>& retry_after) {
  std::string detail;
  const auto parsed = parse_quietly(body);
  // An "error" member of any type goes to api_error_message, so {"error":{}} gives "unknown
  // error".
  if (parsed.is_object() && parsed.contains("error")) {
    detail = detail::api_error_message(parsed["error"]);
  } else {
    // Error pages are not always UTF-8; the detail is shown, so it must be valid text.
    const std::string text = support::utf8::sanitize(body);
    // Sanitizes before trimming and cutting. For example, "\n  <html>" followed by 400 copies of é
    // trims to "<html>" plus 294 é, which makes 300 code points.
    detail = support::utf8::cut(support::utf8::trim(text), kDetailCap);
  }
  switch (status) {
    case 400: return "the workspace rejected the query: " + detail;
    case 401: return "not authenticated (" + detail + ") \u2014 try `az login` again";
    case 403:
      return "access denied (" + detail +
             ") \u2014 the signed-in user needs the Log Analytics Reader role on this workspace";
    case 404: return "workspace not found (" + detail + ") \u2014 check the workspace id";
    case 429:
      // A Retry-After value takes precedence over the body for throttling.
      if (retry_after) return "throttled by Azure \u2014 retry in " + *retry_after + "s";
      return "throttled by Azure (" + detail + ")";
    // A timeout ignores the body entirely.
    case 504: return "the query timed out \u2014 narrow the time range and try again";
    default: return "query failed (" + std::to_string(status) + "): " + detail;
  }
}

}  // namespace qor::loganalytics
