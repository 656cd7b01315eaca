/*
 * Runs KQL queries and metadata requests against Log Analytics workspaces over HTTP and turns
 * every outcome into rows, tables or one readable message. Every query call becomes a list of
 * AddressedQuery handed to send_each, which gets one bearer token, builds one POST per query and
 * lets the HTTP client run at most kQueriesInFlight at a time, decoding each answer through
 * answer_of as it arrives. send_all collects those callbacks into a vector in query order. tables
 * makes a single GET for the metadata. On both paths a 401 makes the shared credential forget the
 * token that was sent.
 */
#include "services/loganalytics/client.hpp"

#include "services/loganalytics/credential.hpp"

namespace qor::loganalytics {

namespace {

// The workspace id is one path segment: anything but letters, digits, "-", "_" and "~" is
// percent-encoded (dots too, so ".." is no step up), and an odd id can never point the
// request, with its token, at another path. A workspace GUID passes unchanged.
std::string path_segment(std::string_view text) {
  // Escapes use uppercase hex digits, two per byte.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reading each byte as unsigned char keeps values above 127 non-negative so the shifts below
  // index kHex correctly; a two-byte UTF-8 "é" becomes %C3%A9.
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, then low: a space (0x20) becomes %20 and "." becomes %2E.
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Tab and bytes 32..126 pass; any other control or non-ASCII byte makes the whole text fail.
bool visible_ascii_or_tab(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

// The Retry-After value as text, when it is plain visible ASCII.
std::optional<std::string> retry_after_of(const std::optional<std::string>& header) {
  // A header holding a control byte, such as "30\x01", is dropped entirely, so the failure message
  // leaves out the retry hint instead of echoing the bytes.
  if (!header || !visible_ascii_or_tab(*header)) return std::nullopt;
  return header;
}

// "96 MiB", "64 KiB" or "1000 bytes".
std::string size_text(std::size_t bytes) {
  // The largest unit that divides exactly is used: 1024 gives "1 KiB", 100663296 gives "96 MiB",
  // 1500 gives "1500 bytes"; zero falls through to "0 bytes" because of the bytes != 0 checks.
  constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes != 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// `metadata` picks the wording; only the query message adds the hint to narrow the time range.
std::string transport_failure(const support::http::Error& e, std::size_t limit, bool metadata) {
  if (e.too_large) {
    return metadata ? "the workspace metadata is larger than " + size_text(limit)
                    : "the answer is larger than " + size_text(limit) +
                          " \u2014 narrow the time range";
  }
  // A failure at the Send stage came before any answer began; every other stage is reported as a
  // failure to read the response.
  return (e.stage == support::http::Stage::Send ? "request failed: " : "could not read response: ") +
         e.message;
}

// Only 2xx counts as success; redirects and every other status go to describe_failure.
bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

Client::Client(Settings settings, std::shared_ptr<Credential> credential,
               support::http::Client http)
    : settings_(std::move(settings)), credential_(std::move(credential)), http_(std::move(http)) {}

// The process-wide credential is used, so every client made this way shares one token cache.
std::expected<Client, std::string> Client::connect(const Settings& settings) {
  return connect(settings, shared_credential(settings));
}

std::expected<Client, std::string> Client::connect(const Settings& settings,
                                                   std::shared_ptr<Credential> credential) {
  // A null credential is refused here rather than failing later inside bearer().
  if (!credential) return std::unexpected("failed to build credential: no credential provider");
  // query_timeout applies to the HTTP requests only; the az token call has its own time limit in
  // the settings.
  auto http = support::http::Client::create(settings.query_timeout);
  if (!http) return std::unexpected("failed to build HTTP client: " + http.error());
  return Client(settings, std::move(credential), std::move(*http));
}

std::expected<std::string, std::string> Client::bearer() {
  auto token = credential_->token(settings_.query_api_scope);
  if (!token) {
    return std::unexpected("could not get an Azure token (" + token.error() +
                           ") \u2014 is `az login` current?");
  }
  return std::move(*token);
}

std::expected<std::vector<Row>, std::string> Client::query(const std::string& workspace_id,
                                                           const std::string& kql,
                                                           TimeRange range) {
  // A one-element span over `kql`; with one query query_all returns exactly one result, so front()
  // always exists.
  return std::move(query_all(workspace_id, std::span(&kql, 1), range).front());
}

std::vector<Client::QueryResult> Client::query_all(const std::string& workspace_id,
                                                   std::span<const std::string> kqls,
                                                   TimeRange range) {
  // iso(range) is the look-back duration, such as "PT1H" for the last hour; the window overloads
  // send a start/end interval instead.
  return send_all(addressed(workspace_id, kqls), std::string(iso(range)));
}

std::vector<Client::QueryResult> Client::query_all(const std::string& workspace_id,
                                                   std::span<const std::string> kqls,
                                                   const TimeWindow& window) {
  return send_all(addressed(workspace_id, kqls), iso_interval(window));
}

void Client::query_each(const std::string& workspace_id, std::span<const std::string> kqls,
                        TimeRange range, const OnQueryResult& on_result) {
  send_each(addressed(workspace_id, kqls), std::string(iso(range)), on_result);
}

void Client::query_each(const std::string& workspace_id, std::span<const std::string> kqls,
                        const TimeWindow& window, const OnQueryResult& on_result) {
  send_each(addressed(workspace_id, kqls), iso_interval(window), on_result);
}

void Client::query_each(std::span<const AddressedQuery> queries, TimeRange range,
                        const OnQueryResult& on_result) {
  send_each(queries, std::string(iso(range)), on_result);
}

std::vector<Client::QueryResult> Client::query_all(std::span<const AddressedQuery> queries,
                                                   TimeRange range) {
  return send_all(queries, std::string(iso(range)));
}

std::vector<Client::QueryResult> Client::query_all(std::span<const AddressedQuery> queries,
                                                   const TimeWindow& window) {
  return send_all(queries, iso_interval(window));
}

// Every text is paired with the same workspace id, so the single-workspace calls go through the
// multi-workspace path unchanged.
std::vector<Client::AddressedQuery> Client::addressed(const std::string& workspace_id,
                                                      std::span<const std::string> kqls) {
  std::vector<AddressedQuery> out;
  out.reserve(kqls.size());
  for (const std::string& kql : kqls) out.push_back({workspace_id, kql});
  return out;
}

std::vector<Client::QueryResult> Client::send_all(std::span<const AddressedQuery> queries,
                                                  const std::string& timespan) {
  // Slots are optional because answers arrive in any order; reading *r below relies on on_result
  // having run once for every index before send_each returns.
  std::vector<std::optional<QueryResult>> results(queries.size());
  send_each(queries, timespan,
            [&](std::size_t index, QueryResult result) { results[index] = std::move(result); });
  std::vector<QueryResult> out;
  out.reserve(results.size());
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

void Client::send_each(std::span<const AddressedQuery> queries, const std::string& timespan,
                       const OnQueryResult& on_result) {
  // No queries means no token is fetched and nothing is sent.
  if (queries.empty()) return;
  // One token serves the whole batch.
  auto token = bearer();
  if (!token) {
    // Without a token each index gets the same message, in index order, and no request goes out.
    for (std::size_t i = 0; i < queries.size(); ++i) on_result(i, std::unexpected(token.error()));
    return;
  }
  std::vector<support::http::Request> requests;
  requests.reserve(queries.size());
  for (const AddressedQuery& q : queries) {
    // The body is compact JSON such as {"query":"T","timespan":"PT1H"}.
    const support::Json body = {{"query", q.kql}, {"timespan", timespan}};
    requests.push_back(support::http::Request{
        .method = "POST",
        .url = settings_.query_api_base + "/workspaces/" + path_segment(q.workspace_id) + "/query",
        .headers = {{"Authorization", "Bearer " + *token}, {"Content-Type", "application/json"}},
        .body = support::dump_compact(body),
        .capture_header = "Retry-After",
        .max_body = settings_.query_answer_limit,
    });
  }
  // Each answer is decoded as it arrives, while the others are still out.
  http_.send_each(requests, kQueriesInFlight,
                  [&](std::size_t index, support::http::Result response) {
                    // The token the request carried is passed on, so a 401 makes the credential
                    // forget exactly that token and not one fetched since.
                    on_result(index, answer_of(std::move(response), *token));
                  });
}

Client::QueryResult Client::answer_of(support::http::Result&& response, const std::string& token) {
  if (!response) {
    return std::unexpected(
        transport_failure(response.error(), settings_.query_answer_limit, false));
  }
  // The token is forgotten before the status check, so the 401 still produces its message below.
  if (response->status == 401) credential_->forget(settings_.query_api_scope, token);
  if (!success(response->status)) {
    return std::unexpected(describe_failure(static_cast<std::uint16_t>(response->status),
                                            response->body, retry_after_of(response->header)));
  }
  // A 2xx body can still fail in decode_answer, for example when it is not JSON.
  return decode_answer(response->body);
}

std::expected<std::vector<TableMeta>, std::string> Client::tables(
    const std::string& workspace_id) {
  // The metadata request uses the same scope and token cache as the queries.
  auto token = bearer();
  if (!token) return std::unexpected(token.error());
  // No header is captured here, so a throttled metadata request never carries a retry time in its
  // message.
  auto response = http_.send(support::http::Request{
      .method = "GET",
      .url = settings_.query_api_base + "/workspaces/" + path_segment(workspace_id) + "/metadata",
      .headers = {{"Authorization", "Bearer " + *token}},
      .body = std::nullopt,
      .capture_header = {},
      .max_body = settings_.query_answer_limit,
  });
  if (!response) {
    return std::unexpected(transport_failure(response.error(), settings_.query_answer_limit, true));
  }
  if (response->status == 401) credential_->forget(settings_.query_api_scope, *token);
  if (!success(response->status)) {
    return std::unexpected(
        describe_failure(static_cast<std::uint16_t>(response->status), response->body, std::nullopt));
  }
  // The body is parsed directly, with no check for an "error" member, so such an answer is still
  // read as tables.
  auto parsed = support::parse(response->body);
  if (!parsed) return std::unexpected("malformed metadata: " + parsed.error());
  return tables_of(*parsed);
}

}  // namespace qor::loganalytics
