#include "support/http.hpp"

#include <curl/curl.h>

#include <mutex>
#include <string_view>

#include "support/utf8.hpp"

namespace qor::support::http {

namespace {

std::once_flag global_init;

// What the callbacks of one exchange collect.
struct Exchange {
  std::string_view wanted_header;
  bool status_seen = false;  // a final (non-1xx) status line arrived
  std::optional<std::string> header;
  std::string body;
};

std::string_view trim_blanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<Exchange*>(user)->body.append(data, size * count);
  return size * count;
}

// curl hands over one complete header line per call, status lines included.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 100 Continue" is only an interim answer; the real one follows.
    auto space = line.find(' ');
    bool interim = space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
    if (!interim) exchange.status_seen = true;
    exchange.header.reset();  // a new response starts; its own headers count
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && !exchange.wanted_header.empty() &&
      utf8::iequals_ascii(trim_blanks(line.substr(0, colon)), exchange.wanted_header))
    exchange.header = std::string(trim_blanks(line.substr(colon + 1)));
  return size * count;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

}  // namespace

struct Client::Impl {
  CURL* easy = nullptr;
  std::chrono::milliseconds time_limit{};
  char error[CURL_ERROR_SIZE] = {};
  ~Impl() {
    if (easy) curl_easy_cleanup(easy);
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

std::expected<Client, std::string> Client::create(std::chrono::milliseconds time_limit) {
  CURLcode init = CURLE_OK;
  std::call_once(global_init, [&] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(init)));
  auto impl = std::make_unique<Impl>();
  impl->easy = curl_easy_init();
  if (!impl->easy) return std::unexpected(std::string("could not create an HTTP handle"));
  impl->time_limit = time_limit;
  return Client(std::move(impl));
}

std::expected<Response, Error> Client::send(const Request& request) {
  CURL* easy = impl_->easy;
  // Each exchange starts from curl's defaults; the connection and DNS caches survive the reset.
  curl_easy_reset(easy);
  impl_->error[0] = '\0';

  Exchange exchange;
  exchange.wanted_header = request.capture_header;
  HeaderList headers;
  for (const auto& [name, value] : request.headers)
    if (!headers.add(name + ": " + value)) return std::unexpected(Error{Stage::Send, "out of memory"});

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);  // we run on worker threads
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(impl_->time_limit.count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, impl_->error);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method == "POST")
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
    else
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body || request.method == "POST") {
      const char* data = request.body ? request.body->data() : "";
      const std::size_t size = request.body ? request.body->size() : 0;
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data);
    }
  }

  const CURLcode code = curl_easy_perform(easy);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  if (code != CURLE_OK) {
    std::string message = impl_->error[0] ? std::string(impl_->error) : std::string(curl_easy_strerror(code));
    return std::unexpected(Error{exchange.status_seen ? Stage::Read : Stage::Send, std::move(message)});
  }

  Response response;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = utf8::sanitize(exchange.body);
  response.header = std::move(exchange.header);
  return response;
}

}  // namespace qor::support::http
