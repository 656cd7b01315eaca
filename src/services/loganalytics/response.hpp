#pragma once
// Reading the query service's answers: rows, table metadata, dynamic cells and one readable
// message for every failure. Pure; the client (client.hpp) sends the requests.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace qor::loganalytics {

// A result row: column name -> value, keys in byte order, null cells absent.
using Row = support::Json;

struct ColumnMeta {
  std::string name;
  std::string type_name;
  bool operator==(const ColumnMeta&) const = default;
};

struct TableMeta {
  std::string name;
  std::vector<ColumnMeta> columns;
  bool operator==(const TableMeta&) const = default;
};

// A query answer keeps at most this many rows; the rest are dropped silently.
inline constexpr std::size_t kRowCap = 5000;

// The rows of the "PrimaryResult" table (else the first table), in response order.
std::vector<Row> rows_of(const support::Json& response);
// The same, moving the cells out of the response.
std::vector<Row> rows_of(support::Json&& response);
// A successful (2xx) query answer's body: its rows, at most kRowCap of them, or the failure
// it reports ("malformed response: …", or the message of its "error" member).
std::expected<std::vector<Row>, std::string> decode_answer(std::string_view body);

std::vector<TableMeta> tables_of(const support::Json& response);
// A string cell holding the JSON text of an array or object becomes that value.
support::Json unwrap_dynamic(const support::Json& cell);
support::Json unwrap_dynamic(support::Json&& cell);
std::string describe_failure(std::uint16_t status, const std::string& body,
                             const std::optional<std::string>& retry_after);

namespace detail {
// The innermost non-empty "message" of an answer's "error" member, or "unknown error".
std::string api_error_message(const support::Json& error);
}  // namespace detail

}  // namespace qor::loganalytics
