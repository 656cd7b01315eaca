#pragma once
// HTTP over libcurl: a time limit for each exchange, an optional bound on the body, one
// response header captured, the body as text. Several requests can be sent at once, at most
// a given number in flight, each result handed over as soon as it is in, or all of them in
// the order of the requests.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::support::http {

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url{};
  std::vector<std::pair<std::string, std::string>> headers{};  // (name, value)
  std::optional<std::string> body{};                            // sent as given
  std::string capture_header{};  // name of the one response header to keep (case-insensitive)
  // The most body bytes accepted (as received, before any text repair); 0: no bound. A longer
  // body fails the exchange with Error::too_large set, without reading the rest.
  std::size_t max_body = 0;
  // Redirects (301, 302, 303, 307, 308 with a Location) followed; 0: the 3xx answer is the
  // response. Only to addresses that pass secure_or_loopback; a POST turned away by 301, 302
  // or 303 goes on as a GET without body, as browsers do. The Authorization header goes only
  // to the first request's scheme, host and port.
  int max_redirects = 0;
};

struct Response {
  long status = 0;
  std::string body{};                   // as text: invalid UTF-8 replaced by U+FFFD
  std::optional<std::string> header{};  // value of Request::capture_header, raw bytes, blanks trimmed
};

// Where an exchange failed: before a response status line arrived (Send) or while
// the body was being read (Read). Callers word their messages by it.
enum class Stage { Send, Read };
struct Error {
  Stage stage = Stage::Send;
  std::string message{};   // the library's description, or ours
  bool too_large = false;  // the body passed Request::max_body (stage Read)
};

using Result = std::expected<Response, Error>;

// An https address, or a plain http one whose host is a loopback name (127.0.0.1,
// localhost, [::1]): the only places redirects lead to.
bool secure_or_loopback(std::string_view url);

class Client {
 public:
  // Fails only when the library can't give us a handle. The time limit holds for each
  // request from the moment it is sent, redirects included.
  static std::expected<Client, std::string> create(std::chrono::milliseconds time_limit);
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // Blocking; thread-compatible (one call at a time per client).
  Result send(const Request& request);

  // Blocking: sends every request, never more than max_in_flight (at least 1) at once, the
  // next one as soon as one finishes, and calls on_result(index, result) on the calling
  // thread as each exchange ends: in the order they end, each result exactly what send()
  // would have given for requests[index]. The requests that take the freed places are on
  // their way before on_result runs, so its work overlaps their wait. on_result must not use
  // this client. When it throws, the requests still out are dropped (their connections
  // closed), the rest are never sent, and the exception propagates; the client stays usable.
  // Connections are kept for later calls.
  using OnResult = std::function<void(std::size_t index, Result result)>;
  void send_each(std::span<const Request> requests, std::size_t max_in_flight, const OnResult& on_result);

  // send_each's results collected, in the order of the requests.
  std::vector<Result> send_all(std::span<const Request> requests, std::size_t max_in_flight);

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::support::http
