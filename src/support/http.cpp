#include "support/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "support/utf8.hpp"

namespace qor::support::http {

namespace {

using Clock = std::chrono::steady_clock;

std::once_flag global_init;

// What the callbacks of one exchange collect.
struct Exchange {
  std::string_view wanted_header;
  std::size_t max_body = 0;  // 0: no bound
  bool status_seen = false;  // a final (non-1xx) status line arrived
  bool too_large = false;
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
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (exchange.max_body != 0 && n > exchange.max_body - exchange.body.size()) {
    exchange.too_large = true;
    return 0;  // anything but n makes curl end the exchange
  }
  exchange.body.append(data, n);
  return n;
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
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { clear(); }
  void clear() {
    curl_slist_free_all(list);
    list = nullptr;
  }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

// The parts of an absolute URL, as curl reads it; nullopt when it reads none.
struct UrlParts {
  std::string scheme, host, port;
};

std::optional<UrlParts> url_parts(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> parts;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK) {
    auto get = [&](CURLUPart part, unsigned flags) -> std::optional<std::string> {
      char* text = nullptr;
      if (curl_url_get(u, part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
      std::string out(text);
      curl_free(text);
      return out;
    };
    auto scheme = get(CURLUPART_SCHEME, 0);
    auto host = get(CURLUPART_HOST, 0);
    auto port = get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme && host) parts = UrlParts{*scheme, *host, port.value_or("")};
  }
  curl_url_cleanup(u);
  return parts;
}

std::string origin_of(std::string_view url) {
  auto parts = url_parts(url);
  if (!parts) return {};
  return utf8::lower_ascii(parts->scheme) + "://" + utf8::lower_ascii(parts->host) + ":" + parts->port;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request on its way, across the redirects it follows. It stays in place while curl
// holds pointers into it.
struct Transfer {
  const Request* request = nullptr;
  std::size_t index = 0;
  std::string url;
  std::string method;
  bool with_body = true;
  std::string origin;  // of the first address: where the Authorization header may go
  int redirects = 0;
  Clock::time_point deadline{};
  Exchange exchange;
  HeaderList headers;
  char error[CURL_ERROR_SIZE] = {};
};

void begin(Transfer& t, const Request& request, std::size_t index, std::chrono::milliseconds limit) {
  t.request = &request;
  t.index = index;
  t.url = request.url;
  t.method = request.method;
  t.with_body = true;
  t.origin = origin_of(request.url);
  t.redirects = 0;
  t.deadline = Clock::now() + limit;
}

// Sets the handle up for the transfer's next hop; false when memory ran out.
bool configure(CURL* easy, Transfer& t) {
  // Each exchange starts from curl's defaults; connections and the DNS cache live on in the
  // multi handle.
  curl_easy_reset(easy);
  t.error[0] = '\0';
  t.exchange = Exchange{};
  t.exchange.wanted_header = t.request->capture_header;
  t.exchange.max_body = t.request->max_body;

  t.headers.clear();
  const bool same_origin = t.redirects == 0 || origin_of(t.url) == t.origin;
  for (const auto& [name, value] : t.request->headers) {
    if (!same_origin && utf8::iequals_ascii(name, "Authorization")) continue;
    if (!t.with_body && utf8::iequals_ascii(name, "Content-Type")) continue;
    if (!t.headers.add(name + ": " + value)) return false;
  }

  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - Clock::now());
  curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(&t));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);  // we run on worker threads
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers.list);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t.exchange);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t.exchange);
  if (t.request->max_body != 0)  // refused at once when the announced length is too long
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.request->max_body));
  if (t.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    if (t.method == "POST")
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
    else
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    const auto& body = t.request->body;
    if (t.with_body && (body || t.method == "POST")) {
      const char* data = body ? body->data() : "";
      const std::size_t size = body ? body->size() : 0;
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data);
    }
  }
  return true;
}

// The outcome of a finished hop: the result, or nullopt when the transfer goes on to the
// address a redirect gave (already set in the transfer).
std::optional<Result> finish(CURL* easy, CURLcode code, Transfer& t) {
  if (code != CURLE_OK) {
    if (t.exchange.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      return std::unexpected(Error{Stage::Read,
                                   "the response is larger than " + std::to_string(t.request->max_body) + " bytes",
                                   true});
    }
    std::string message = t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(code));
    return std::unexpected(Error{t.exchange.status_seen ? Stage::Read : Stage::Send, std::move(message), false});
  }

  Response response;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  if (t.request->max_redirects > 0 && is_redirect(response.status)) {
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    if (location) {
      if (t.redirects >= t.request->max_redirects) {
        return std::unexpected(Error{
            Stage::Send, "more than " + std::to_string(t.request->max_redirects) + " redirects", false});
      }
      if (!secure_or_loopback(location)) {
        return std::unexpected(Error{
            Stage::Send, "refused a redirect to an address that is not https", false});
      }
      t.url = location;
      ++t.redirects;
      if (response.status == 303 || ((response.status == 301 || response.status == 302) && t.method == "POST")) {
        t.method = "GET";
        t.with_body = false;
      }
      return std::nullopt;
    }
  }
  response.body = utf8::sanitize(t.exchange.body);
  response.header = std::move(t.exchange.header);
  return response;
}

}  // namespace

bool secure_or_loopback(std::string_view url) {
  auto parts = url_parts(url);
  if (!parts) return false;
  if (utf8::iequals_ascii(parts->scheme, "https")) return true;
  if (!utf8::iequals_ascii(parts->scheme, "http")) return false;
  return parts->host == "127.0.0.1" || parts->host == "[::1]" || utf8::iequals_ascii(parts->host, "localhost");
}

struct Client::Impl {
  CURLM* multi = nullptr;
  std::vector<CURL*> easies;  // reused from call to call; the first one exists from the start
  std::chrono::milliseconds time_limit{};
  ~Impl() {
    // Every handle has left the multi handle by the time a call returns.
    if (multi) curl_multi_cleanup(multi);
    for (CURL* easy : easies) curl_easy_cleanup(easy);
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
  impl->multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  if (easy) impl->easies.push_back(easy);
  if (!impl->multi || !easy) return std::unexpected(std::string("could not create an HTTP handle"));
  impl->time_limit = time_limit;
  return Client(std::move(impl));
}

Result Client::send(const Request& request) {
  return std::move(send_all(std::span(&request, 1), 1).front());
}

std::vector<Result> Client::send_all(std::span<const Request> requests, std::size_t max_in_flight) {
  std::vector<std::optional<Result>> results(requests.size());
  send_each(requests, max_in_flight, [&](std::size_t index, Result result) { results[index] = std::move(result); });
  std::vector<Result> out;
  out.reserve(results.size());
  for (auto& r : results) out.push_back(std::move(*r));
  return out;
}

void Client::send_each(std::span<const Request> requests, std::size_t max_in_flight, const OnResult& on_result) {
  const std::size_t n = requests.size();
  if (n == 0) return;
  CURLM* multi = impl_->multi;

  std::size_t width = std::clamp<std::size_t>(max_in_flight, 1, n);
  while (impl_->easies.size() < width) {
    CURL* easy = curl_easy_init();
    if (!easy) break;  // fewer at once, then
    impl_->easies.push_back(easy);
  }
  width = std::min(width, impl_->easies.size());

  std::vector<Transfer> transfers(n);  // never resized: curl points into them
  std::vector<CURL*> idle(impl_->easies.begin(), impl_->easies.begin() + static_cast<std::ptrdiff_t>(width));
  std::vector<CURL*> busy;
  std::deque<std::pair<std::size_t, Result>> ready;  // ended, not handed over yet
  std::size_t next = 0;

  // However this call ends (on_result may throw), no handle is left in the multi handle or
  // pointing into `transfers`. Removing an unfinished transfer closes its connection.
  struct Abandon {
    CURLM* multi;
    std::vector<CURL*>& busy;
    ~Abandon() {
      for (CURL* easy : busy) {
        curl_multi_remove_handle(multi, easy);
        curl_easy_reset(easy);
      }
    }
  } abandon{multi, busy};

  auto start = [&](CURL* easy, Transfer& t) {
    if (!configure(easy, t)) {
      ready.emplace_back(t.index, std::unexpected(Error{Stage::Send, "out of memory", false}));
      return false;
    }
    if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) {
      ready.emplace_back(t.index, std::unexpected(Error{Stage::Send, curl_multi_strerror(mc), false}));
      return false;
    }
    busy.push_back(easy);
    return true;
  };
  auto release = [&](CURL* easy) {
    curl_easy_reset(easy);  // drops the pointers into the finished transfer
    idle.push_back(easy);
  };
  auto fill = [&] {
    bool started = false;
    while (next < n && !idle.empty()) {
      Transfer& t = transfers[next];
      begin(t, requests[next], next, impl_->time_limit);
      ++next;
      CURL* easy = idle.back();
      idle.pop_back();
      if (start(easy, t)) {
        started = true;
      } else {
        release(easy);
      }
    }
    return started;
  };
  // Drives the transfers; false when the multi handle itself broke down (out of memory):
  // then nothing still open can finish, and every request not ended yet fails with it.
  auto perform = [&] {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc == CURLM_OK) return true;
    for (CURL* easy : busy) {
      char* p = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &p);
      ready.emplace_back(reinterpret_cast<Transfer*>(p)->index,
                         std::unexpected(Error{Stage::Send, curl_multi_strerror(mc), false}));
      curl_multi_remove_handle(multi, easy);
      release(easy);
    }
    busy.clear();
    for (; next < n; ++next) ready.emplace_back(next, std::unexpected(Error{Stage::Send, curl_multi_strerror(mc), false}));
    return false;
  };
  // Takes the ended exchanges from curl: their results, or their next hop.
  auto collect = [&] {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode code = msg->data.result;  // msg is gone once the handle is removed
      char* p = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &p);
      Transfer& t = *reinterpret_cast<Transfer*>(p);
      curl_multi_remove_handle(multi, easy);
      busy.erase(std::find(busy.begin(), busy.end(), easy));
      auto outcome = finish(easy, code, t);
      if (!outcome) {
        if (start(easy, t)) continue;  // the next hop, on the same handle
      } else {
        ready.emplace_back(t.index, std::move(*outcome));
      }
      release(easy);
    }
  };

  fill();
  while (!busy.empty() || !ready.empty()) {
    if (!busy.empty() && perform()) collect();
    const bool started = fill();
    if (ready.empty()) {
      if (!busy.empty()) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      continue;
    }
    // The requests that just took the freed places go out before the answers are handed
    // over; whatever that drive ends is collected on the next round, before any wait.
    if (started) perform();
    while (!ready.empty()) {
      auto [index, result] = std::move(ready.front());
      ready.pop_front();
      on_result(index, std::move(result));
    }
  }
}

}  // namespace qor::support::http
