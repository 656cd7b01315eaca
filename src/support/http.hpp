#pragma once
// HTTP over libcurl: one handle per client, a time limit for the whole exchange,
// one response header captured, the body as text.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::support::http {

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url{};
  std::vector<std::pair<std::string, std::string>> headers{};  // (name, value)
  std::optional<std::string> body{};                            // sent as given
  std::string capture_header{};  // name of the one response header to keep (case-insensitive)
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
  std::string message{};  // the library's description
};

class Client {
 public:
  // Fails only when the library can't give us a handle.
  static std::expected<Client, std::string> create(std::chrono::milliseconds time_limit);
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // Blocking; thread-compatible (one exchange at a time per client).
  std::expected<Response, Error> send(const Request& request);

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::support::http
