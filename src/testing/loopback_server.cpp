/*
 * Runs an httplib server on a background thread bound to a free loopback port, and routes every
 * method and path to one lambda. The lambda records the request, counts it as in flight under
 * mutex_ and asks answer() for a response from the handler or the queue. It then waits out any
 * delay or stall on changed_, which stop() wakes by setting stopping_. Cut responses use a content
 * provider that writes the body and then reports failure, and chunked ones send the body in 16 KiB
 * pieces. The same mutex and condition variable let tests read the record and wait for request
 * counts.
 */
#include "testing/loopback_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

#include "support/utf8.hpp"

namespace qor::testing {

namespace {

// Returns the value of the first pair whose name matches, so a repeated name yields its earliest
// value.
std::optional<std::string> find(const HeaderList& list, std::string_view name, bool ignore_case) {
  for (const auto& [n, v] : list)
    if (ignore_case ? support::utf8::iequals_ascii(n, name) : n == name) return v;
  return std::nullopt;
}

// Headers the server library adds to a request on its own; the client never sent them.
bool added_by_server(const std::string& name) {
  // The names are compared exactly and case-sensitively, and only these four are left out of the
  // record.
  for (const char* own : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"})
    if (name == own) return true;
  return false;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const { return find(headers, name, true); }
std::optional<std::string> RecordedRequest::param(std::string_view name) const { return find(params, name, false); }

LoopbackServer::LoopbackServer() : LoopbackServer(Handler()) {}

LoopbackServer::LoopbackServer(Handler handler) : server_(std::make_unique<httplib::Server>()), handler_(std::move(handler)) {
  // A client that keeps its connection open must not hold up stop() for long.
  server_->set_keep_alive_timeout(1);
  // The lambda runs on the server's worker threads, so it touches shared state only under mutex_.
  auto route = [this](const httplib::Request& req, httplib::Response& res) {
    // The request is stored before the answer is computed, so a handler that calls requests()
    // already sees it.
    RecordedRequest recorded{req.method, req.path, req.target, {}, {}, req.body};
    for (const auto& [name, value] : req.params) recorded.params.emplace_back(name, value);
    for (const auto& [name, value] : req.headers)
      if (!added_by_server(name)) recorded.headers.emplace_back(name, value);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(recorded);
      // in_flight_ rises here and falls only after the delay or stall, so the peak counts requests
      // that overlap in that window. Example: three requests delayed together give a peak of 3.
      peak_in_flight_ = std::max(peak_in_flight_, ++in_flight_);
    }
    // This wakes wait_for_requests, which waits on the same condition variable.
    changed_.notify_all();

    CannedResponse answer = this->answer(recorded);
    {
      std::unique_lock lock(mutex_);
      // A plain stall waits for stop() and then answers 503. With cut, the waiting happens later
      // inside the content provider, after the headers have gone out.
      if (answer.stall && !answer.cut) {
        changed_.wait(lock, [&] { return stopping_; });
        answer = {.status = 503, .body = "server stopped", .content_type = "text/plain"};
      } else if (answer.delay.count() > 0) {
        // The stopping_ predicate ends a delay early when stop() is called, so shutdown doesn't
        // sit out long delays.
        changed_.wait_for(lock, answer.delay, [&] { return stopping_; });
      }
      --in_flight_;
    }

    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (answer.cut) {
      // The provider sends what we have and then reports failure: the library drops the
      // connection with the announced length unmet. With stall, it first holds the
      // connection open until the server stops.
      const std::size_t announced = answer.body.size() + 1024;
      res.set_content_provider(
          announced, answer.content_type,
          [this, body = answer.body, stall = answer.stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // The body is written only at offset 0. Returning false then tells the library the
            // provider failed, so it drops the connection.
            if (offset == 0 && !body.empty()) sink.write(body.data(), body.size());
            if (stall) {
              std::unique_lock lock(mutex_);
              changed_.wait(lock, [&] { return stopping_; });
            }
            return false;
          });
    } else if (answer.chunked) {
      res.set_chunked_content_provider(answer.content_type,
                                       [body = answer.body](std::size_t offset, httplib::DataSink& sink) {
                                         // Each call writes up to 16 KiB from offset and calls
                                         // done once the end is covered; an empty body writes
                                         // nothing and finishes on the first call. Example: a
                                         // 40000-byte body goes out as 16384, 16384 and 7232
                                         // bytes.
                                         constexpr std::size_t kChunk = 16 * 1024;
                                         if (offset < body.size())
                                           sink.write(body.data() + offset, std::min(kChunk, body.size() - offset));
                                         if (offset + kChunk >= body.size()) sink.done();
                                         return true;
                                       });
    } else {
      res.set_content(answer.body, answer.content_type);
    }
  };
  // The catch-all pattern on every method sends any path to the same lambda, so every request is
  // recorded and answered the same way.
  server_->Get(".*", route);
  server_->Post(".*", route);
  server_->Put(".*", route);
  server_->Patch(".*", route);
  server_->Delete(".*", route);
  server_->Options(".*", route);

  // A result of zero or below means no port could be bound.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback server: no free port on 127.0.0.1");
  // listen_after_bind serves requests until server_->stop(), so it runs on its own thread.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only acts on a running server, so don't hand the server out before it runs.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() { stop(); }

// stopping_ is set and broadcast before server_->stop(), so stalled and delayed handlers return.
// On a second call the thread is no longer joinable, and nothing more happens.
void LoopbackServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

// A handler takes precedence over the queue. Without one, each request pops one queued response in
// arrival order, and an empty queue yields 500.
CannedResponse LoopbackServer::answer(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (!handler_) {
      if (queue_.empty()) return {.status = 500, .body = "no response queued", .content_type = "text/plain"};
      CannedResponse next = std::move(queue_.front());
      queue_.pop_front();
      return next;
    }
    // The handler is copied under the lock, so a concurrent set_handler cannot destroy it during
    // the call.
    handler = handler_;
  }
  return handler(request);  // outside the lock: a handler may look at requests()
}

void LoopbackServer::enqueue(CannedResponse response) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(response));
}

void LoopbackServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::string LoopbackServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string LoopbackServer::url(std::string_view path) const { return base_url() + std::string(path); }

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::size_t LoopbackServer::peak_in_flight() const {
  std::lock_guard lock(mutex_);
  return peak_in_flight_;
}

// Because of the predicate, requests that arrived before the call return true at once, and
// spurious wakeups are ignored.
bool LoopbackServer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

}  // namespace qor::testing
