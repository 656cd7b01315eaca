#pragma once
// The query client: KQL over HTTPS against one workspace, the table metadata, and one
// readable message for every failure. Blocking; a client lives for one operation.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/loganalytics/response.hpp"
#include "services/loganalytics/time_range.hpp"
#include "support/http.hpp"
#include "support/json.hpp"
#include "support/settings.hpp"

namespace qor::loganalytics {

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
  using QueryResult = std::expected<std::vector<Row>, std::string>;
  using OnQueryResult = std::function<void(std::size_t index, QueryResult result)>;
  // Several queries at once, at most kQueriesInFlight of them in flight, all with one token.
  // on_result(index, result) runs on the calling thread as each answer comes in (in the order
  // they come), with exactly what query() would have given for kqls[index], while the other
  // queries are still out; without a token it runs for every query in order, and nothing is
  // sent. When on_result throws, the queries still out are dropped and the exception
  // propagates; the client stays usable.
  void query_each(const std::string& workspace_id, std::span<const std::string> kqls,
                  TimeRange range, const OnQueryResult& on_result);
  // query_each's results in the order of the texts.
  std::vector<QueryResult> query_all(const std::string& workspace_id,
                                     std::span<const std::string> kqls, TimeRange range);
  // The same over several workspaces: each query names its own, and kQueriesInFlight holds
  // for all of them together (the service counts a user's queries, whatever the workspace).
  struct AddressedQuery {
    std::string workspace_id;
    std::string kql;
    bool operator==(const AddressedQuery&) const = default;
  };
  void query_each(std::span<const AddressedQuery> queries, TimeRange range,
                  const OnQueryResult& on_result);
  std::vector<QueryResult> query_all(std::span<const AddressedQuery> queries, TimeRange range);
  std::vector<QueryResult> query_all(std::span<const AddressedQuery> queries, const TimeWindow& window);
  // The same under an absolute window in place of a look-back one.
  void query_each(const std::string& workspace_id, std::span<const std::string> kqls,
                  const TimeWindow& window, const OnQueryResult& on_result);
  std::vector<QueryResult> query_all(const std::string& workspace_id,
                                     std::span<const std::string> kqls, const TimeWindow& window);
  std::expected<std::vector<TableMeta>, std::string> tables(const std::string& workspace_id);

 private:
  // Every query of a call goes out through here. `timespan`: the request's ISO 8601 duration
  // or start/end interval.
  static std::vector<AddressedQuery> addressed(const std::string& workspace_id,
                                               std::span<const std::string> kqls);
  void send_each(std::span<const AddressedQuery> queries, const std::string& timespan,
                 const OnQueryResult& on_result);
  std::vector<QueryResult> send_all(std::span<const AddressedQuery> queries, const std::string& timespan);
  Client(Settings settings, std::shared_ptr<Credential> credential, support::http::Client http);
  QueryResult answer_of(support::http::Result&& response, const std::string& token);

  Settings settings_;
  std::shared_ptr<Credential> credential_;
  support::http::Client http_;
};

// Queries one operation sends at once: the service runs 5 per user at a time, and one is
// left for the rest of the program.
inline constexpr std::size_t kQueriesInFlight = 4;

}  // namespace qor::loganalytics
