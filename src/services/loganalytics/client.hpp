#pragma once
// The query client: KQL over HTTPS against one workspace, the table metadata, and one
// readable message for every failure. Blocking; a client lives for one operation.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/loganalytics/time_range.hpp"
#include "support/http.hpp"
#include "support/json.hpp"
#include "support/settings.hpp"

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

// Obtains access tokens through the signed-in Azure CLI and caches each until shortly
// before it expires. One instance is shared by every client of the process.
class Credential;
std::shared_ptr<Credential> shared_credential(const Settings& settings);

class Client {
 public:
  static std::expected<Client, std::string> connect(const Settings& settings);
  static std::expected<Client, std::string> connect(const Settings& settings,
                                                    std::shared_ptr<Credential> credential);

  std::expected<std::string, std::string> bearer();
  // A 401 answer also makes the credential forget the token it carried, so that the next
  // request asks az for a new one. An answer (or error page) longer than
  // Settings::query_answer_limit bytes (96 MiB unless a test shortens it) fails with "the
  // answer is larger than … — narrow the time range"; the service itself sends at most 64 MB.
  std::expected<std::vector<Row>, std::string> query(const std::string& workspace_id,
                                                     const std::string& kql, TimeRange range);
  // Several queries at once, at most kQueriesInFlight of them in flight, all with one token;
  // the results in the order of the texts, each exactly what query() would have given.
  std::vector<std::expected<std::vector<Row>, std::string>> query_all(
      const std::string& workspace_id, std::span<const std::string> kqls, TimeRange range);
  std::expected<std::vector<TableMeta>, std::string> tables(const std::string& workspace_id);

 private:
  Client(Settings settings, std::shared_ptr<Credential> credential, support::http::Client http);
  std::expected<std::vector<Row>, std::string> answer_of(
      std::expected<support::http::Response, support::http::Error>&& response,
      const std::string& token);

  Settings settings_;
  std::shared_ptr<Credential> credential_;
  support::http::Client http_;
};

// Queries one operation sends at once: the service runs 5 per user at a time, and one is
// left for the rest of the program.
inline constexpr std::size_t kQueriesInFlight = 4;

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
std::string api_error_message(const support::Json& error);

}  // namespace qor::loganalytics
