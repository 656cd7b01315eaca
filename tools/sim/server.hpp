#pragma once
// The loopback query service: POST /v1/workspaces/{id}/query, GET /v1/workspaces/{id}/metadata,
// the update feed (/downloads/qor-analytics/latest/latest.json) and its download page
// (/en/apps). Any non-empty bearer token is accepted; a request without one gets the
// service's 401. Faults from the workspaces and from the options are injected per request.
//
//   qor::sim::Server server(workspace);
//   server.start(0);                        // any free port
//   settings.query_api_base = server.query_api_base();
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/workspace.hpp"

namespace qor::sim {

struct ServerOptions {
  std::string feed_version = "0.1.13";
  std::vector<Fault> faults;             // on top of the workspaces' own
  std::function<std::int64_t()> now_ms;  // the service's clock; the system clock when empty
  bool log_requests = false;             // one line per request on standard error
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string workspace;  // empty for the feed
  std::string query;      // the KQL text of a query request
  std::string timespan;
  int status = 0;
  bool operator==(const RecordedRequest&) const = default;
};

class Server {
 public:
  explicit Server(Workspace workspace, ServerOptions options = {});
  explicit Server(std::vector<Workspace> workspaces, ServerOptions options = {});
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host:port (0: any free port) and serves on background threads.
  std::expected<void, std::string> start(int port = 0, const std::string& host = "127.0.0.1");
  // Ends stalled responses, stops listening and joins the server thread. Idempotent.
  void stop();
  // Blocks until stop() is called from another thread.
  void wait();

  int port() const;
  std::string base_url() const;        // "http://127.0.0.1:{port}": the update base
  std::string query_api_base() const;  // base_url() + "/v1"

  void add_fault(Fault fault);
  void clear_faults();  // the options' and the workspaces' faults alike
  void set_feed_version(std::string version);
  std::vector<RecordedRequest> requests() const;
  // Also starts the count of peak_queries_in_flight afresh.
  void clear_requests();
  // The most query requests that were being answered at once since the server started or
  // the requests were last cleared.
  std::size_t peak_queries_in_flight() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::sim
