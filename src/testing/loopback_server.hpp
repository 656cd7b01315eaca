#pragma once
// A real HTTP server on 127.0.0.1 (any free port) for tests. It records every request and
// answers from a script: a queue of canned responses, or a handler function. Responses can
// be delayed, cut short (a Content-Length larger than what is sent, then the connection
// drops) or stalled (no answer until the server stops). Stopping never hangs. It counts the
// requests being answered at once (from arrival until the answer, delay included, is ready).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace qor::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // as sent: path and query, still percent-encoded
  HeaderList params;   // query parameters, decoded, in the order sent
  HeaderList headers;  // every header the client sent
  std::string body;

  // The first header of that name (case-insensitive) / the first query parameter.
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> param(std::string_view name) const;
};

struct CannedResponse {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  HeaderList headers{};
  std::chrono::milliseconds delay{0};  // wait this long before answering
  bool cut = false;    // announce more bytes than the body has, send the body, drop the connection
  // Never answer; the request is held until the server stops. Together with cut: the status,
  // headers and body go out, then the connection hangs until the server stops.
  bool stall = false;
  bool chunked = false;  // sent in chunks, without a Content-Length (ignored with cut)
};

class LoopbackServer {
 public:
  using Handler = std::function<CannedResponse(const RecordedRequest&)>;

  // Answers from the queue (enqueue); an empty queue answers 500 "no response queued".
  LoopbackServer();
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void enqueue(CannedResponse response);
  void set_handler(Handler handler);

  int port() const { return port_; }
  std::string base_url() const;                     // "http://127.0.0.1:{port}"
  std::string url(std::string_view path) const;  // base_url() + path

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least n requests have arrived; false when the limit passes first.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const;
  // The most requests that were being answered at the same time so far.
  std::size_t peak_in_flight() const;

  // Releases stalled and delayed requests and shuts the server down. Idempotent.
  void stop();

 private:
  CannedResponse answer(const RecordedRequest& request);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<RecordedRequest> requests_;
  std::size_t in_flight_ = 0;
  std::size_t peak_in_flight_ = 0;
  std::deque<CannedResponse> queue_;
  Handler handler_;
};

}  // namespace qor::testing
