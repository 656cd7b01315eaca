/*
 * Serves a simulated log-query service over HTTP on a background thread, answering from workspaces
 * held in memory. A query or metadata request first passes admit (bearer token, known workspace),
 * then builds its normal answer, then asks pick which injected faults match; the summed latency is
 * slept off from the request's arrival, and apply may replace or break the answer. One mutex
 * guards the faults and their counts, the feed version, the request log and the in-flight
 * counters, and its condition variable lets stop() end every pending sleep. start binds before the
 * listening thread runs, and stop raises the flag before stopping the library and joining.
 */
#include "sim/server.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "sim/kql.hpp"
#include "support/time.hpp"

namespace qor::sim {

namespace {

using nlohmann::json;

// Compact JSON; invalid UTF-8 in cell text is replaced rather than throwing, so a bad string
// cannot abort a response.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Each thread has its own generator, so concurrent handlers need no lock to make ids.
std::string new_correlation_id() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::uint64_t a = rng();
  const std::uint64_t b = rng();
  char buffer[40];
  // The fixed "4" and the 0x8000 bit give the text the version-4 and variant digits of a random
  // UUID; the remaining digits come from the two 64-bit draws.
  std::snprintf(buffer, sizeof buffer, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3fff)),
                static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return buffer;
}

// The error envelope every failure uses: message, code and a fresh correlation id under "error".
json service_error(std::string_view code, std::string_view message) {
  return {{"error", {{"message", message}, {"code", code}, {"correlationId", new_correlation_id()}}}};
}

// Request-validation failures share the outer BadArgumentError code; the precise reason sits one
// level down in innererror.
json invalid_request(std::string_view inner_code, std::string_view inner_message) {
  json e = service_error("BadArgumentError", "The request had some invalid properties");
  e["error"]["innererror"] = {{"code", inner_code}, {"message", inner_message}};
  return e;
}

constexpr const char* kJson = "application/json; charset=utf-8";

// The scheme is matched case-insensitively and must be followed by one space; the token itself is
// never checked.
bool has_bearer(const httplib::Request& req) {
  const std::string value = req.get_header_value("Authorization");
  if (value.size() < 7) return false;
  for (std::size_t i = 0; i < 7; ++i)
    if (std::tolower(static_cast<unsigned char>(value[i])) != "bearer "[i]) return false;
  // A header that is only "Bearer" plus spaces has no token and is refused.
  return value.find_first_not_of(' ', 7) != std::string::npos;
}

}  // namespace

// Holds every piece of server state behind the public Server, so handler threads and the owning
// thread share it through one pointer.
struct Server::Impl {
  std::vector<Workspace> workspaces;
  ServerOptions options;

  httplib::Server http;
  std::thread thread;
  int port = -1;
  std::string host = "127.0.0.1";

  mutable std::mutex mutex;  // guards everything below
  std::vector<Fault> faults;
  // Kept index-aligned with faults; an empty optional means the fault never runs out.
  std::vector<std::optional<int>> remaining;  // per fault: requests it still applies to
  std::string feed_version;
  std::vector<RecordedRequest> log;
  std::size_t in_flight = 0;  // query requests being answered
  std::size_t peak = 0;       // the most at once since the log was cleared
  bool stopping = false;
  std::condition_variable wake;  // stalls and latency sleeps end early when stopping

  // A test can fix the clock through the options; otherwise the system clock is used.
  std::int64_t now_ms() const { return options.now_ms ? options.now_ms() : support::now_ms(); }

  // Linear search by id; null for an unknown workspace, which admit turns into a 404.
  const Workspace* workspace(std::string_view id) const {
    for (const auto& ws : workspaces)
      if (ws.id == id) return &ws;
    return nullptr;
  }

  // Callers hold the mutex (or are still constructing), since this touches both aligned vectors.
  void add_fault(Fault f) {
    remaining.push_back(f.count);
    faults.push_back(std::move(f));
  }

  // Every matching latency fault adds its delay; the first other matching fault decides the
  // answer. Counted faults are used up as they match.
  std::pair<std::chrono::milliseconds, std::optional<Fault>> pick(std::string_view ws, Endpoint endpoint,
                                                                    const std::vector<std::string>& tables) {
    std::lock_guard lock(mutex);
    std::chrono::milliseconds delay{0};
    std::optional<Fault> chosen;
    // Faults are scanned in insertion order, so a workspace's own faults win over the options'
    // ones, and both over faults added later.
    for (std::size_t i = 0; i < faults.size(); ++i) {
      const Fault& f = faults[i];
      if (!f.workspace.empty() && f.workspace != ws) continue;
      if (f.endpoint != Endpoint::Any && f.endpoint != endpoint) continue;
      // When no tables are given (metadata, or a query that failed to parse), a table-scoped fault
      // never matches.
      if (!f.table.empty() && std::find(tables.begin(), tables.end(), f.table) == tables.end()) continue;
      if (remaining[i] && *remaining[i] <= 0) continue;
      // A second non-latency fault is skipped before its count is touched, so it is not used up by
      // a request it did not answer.
      if (f.kind != FaultKind::Latency && chosen) continue;
      if (remaining[i]) --*remaining[i];
      if (f.kind == FaultKind::Latency) {
        delay += f.delay;
      } else {
        chosen = f;
      }
    }
    return {delay, chosen};
  }

  // Sleeps until `until` (no wait when it has passed), but wakes when the server stops.
  // False when it was woken by the stop.
  bool pause_until(std::chrono::steady_clock::time_point until) {
    // Returns without taking the lock when the deadline has already passed, e.g. a zero delay with
    // slow evaluation.
    if (until <= std::chrono::steady_clock::now()) return true;
    std::unique_lock lock(mutex);
    return !wake.wait_until(lock, until, [&] { return stopping; });
  }

  // Sleeps, but wakes when the server stops. False when it was woken by the stop.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // A zero delay means wait with no limit: a zero-delay stall hangs until stop() is called.
    if (d.count() == 0) {
      wake.wait(lock, [&] { return stopping; });
      return false;
    }
    return !wake.wait_for(lock, d, [&] { return stopping; });
  }

  // Holds the answer until `when` (a request's arrival plus its latency); false, with the
  // service's 503 written, when the server stops first.
  bool answer_after(std::chrono::steady_clock::time_point when, httplib::Response& res) {
    // When the stop cuts the wait short, the request gets a 503 instead of its answer or fault.
    if (pause_until(when)) return true;
    res.status = 503;
    res.set_content(dump(service_error("ServiceUnavailable", "The service is shutting down.")), kJson);
    return false;
  }

  // Writes the fault's answer; false when the request should be answered normally.
  bool apply(const Fault& f, httplib::Response& res, const std::string& good_body) {
    switch (f.kind) {
      case FaultKind::Latency:
        return false;
      case FaultKind::Forbidden:
        res.status = 403;
        res.set_content(dump(service_error(
                            "InsufficientAccessError",
                            "The provided credentials have insufficient access to perform the requested operation")),
                        kJson);
        return true;
      case FaultKind::Throttle:
        res.status = 429;
        if (f.retry_after) res.set_header("Retry-After", std::to_string(*f.retry_after));
        res.set_content(dump(service_error("ThrottledError", "Too many requests. Please retry later.")), kJson);
        return true;
      case FaultKind::ServerError:
        res.status = 500;
        res.set_content(dump(service_error("InternalServerError",
                                           "An unexpected error occurred while processing the request.")),
                        kJson);
        return true;
      case FaultKind::GatewayTimeout:
        res.status = 504;
        res.set_content(dump(service_error("GatewayTimeout",
                                           "The query did not complete within the time the gateway allows.")),
                        kJson);
        return true;
      case FaultKind::Malformed:
        res.status = 200;
        res.set_content(R"({"tables":[{"name":"PrimaryResult","columns":[{"name":"x",<html>upstream reset</html>)",
                        kJson);
        return true;
      case FaultKind::Truncated:
      case FaultKind::Stall: {
        // Promise the whole body, send half of it, then hang up (at once, or after the stall).
        res.status = 200;
        // The body is shared into the provider, which may run after this handler returns; an empty
        // answer is replaced by an empty table list so there is something to halve.
        auto body = std::make_shared<std::string>(good_body.empty() ? std::string(R"({"tables":[]})") : good_body);
        const bool stall = f.kind == FaultKind::Stall;
        const auto delay = f.delay;
        res.set_content_provider(body->size(), kJson,
                                 [this, body, stall, delay](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   // The first call writes the first half; once offset reaches
                                   // half, returning false aborts the transfer, so the client
                                   // never gets the promised length. For a 101-byte body, 50 bytes
                                   // are sent.
                                   const std::size_t half = body->size() / 2;
                                   if (offset < half) {
                                     sink.write(body->data() + offset, half - offset);
                                     return true;
                                   }
                                   // The stall holds the connection open before hanging up; pause
                                   // ends early when the server stops.
                                   if (stall) pause(delay);
                                   return false;
                                 });
        return true;
      }
    }
    return false;
  }

  // The log entry is taken under the mutex; the timing line on standard error is written outside
  // it.
  void record(const httplib::Request& req, std::string ws, std::string query, std::string timespan, int status,
              std::chrono::steady_clock::time_point started) {
    {
      std::lock_guard lock(mutex);
      log.push_back({req.method, req.path, std::move(ws), std::move(query), std::move(timespan), status});
    }
    if (options.log_requests) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      std::fprintf(stderr, "qor-sim: %s %s %d %lldms\n", req.method.c_str(), req.path.c_str(), status,
                   static_cast<long long>(ms.count()));
    }
  }

  // Counts a query request as in flight while it is answered.
  struct InFlight {
    // Constructing raises in_flight and the peak together under the lock; the destructor lowers
    // only in_flight, so the peak keeps the highest count seen.
    Impl& impl;
    explicit InFlight(Impl& i) : impl(i) {
      std::lock_guard lock(impl.mutex);
      impl.peak = std::max(impl.peak, ++impl.in_flight);
    }
    ~InFlight() {
      std::lock_guard lock(impl.mutex);
      --impl.in_flight;
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
  };

  // Validates the request, evaluates it, then lets faults and latency shape the answer; every exit
  // goes through finish so each request is logged with its final status.
  void query(const httplib::Request& req, httplib::Response& res) {
    const InFlight counted(*this);
    const auto started = std::chrono::steady_clock::now();
    const std::string ws_id = req.matches[1];
    std::string text;
    std::string timespan;
    // Captures by reference, so the logged status is whatever res holds when finish runs,
    // including a fault's status.
    auto finish = [&] { record(req, ws_id, text, timespan, res.status, started); };
    // An unknown workspace or missing token is answered and logged without reading the body.
    const Workspace* ws = admit(req, ws_id, res);
    if (!ws) return finish();
    if (req.method == "POST") {
      json body;
      try {
        body = json::parse(req.body);
      } catch (const std::exception&) {
        res.status = 400;
        res.set_content(dump(invalid_request("QueryValidationError", "The request body is not valid JSON")), kJson);
        return finish();
      }
      if (!body.is_object() || !body.contains("query") || !body["query"].is_string()) {
        res.status = 400;
        res.set_content(dump(invalid_request("QueryValidationError", "The request needs a string 'query' property")),
                        kJson);
        return finish();
      }
      text = body["query"].get<std::string>();
      if (auto t = body.find("timespan"); t != body.end()) {
        if (!t->is_string()) {
          res.status = 400;
          res.set_content(dump(invalid_request("QueryValidationError", "'timespan' must be a string")), kJson);
          return finish();
        }
        timespan = t->get<std::string>();
      }
    } else {
      // GET carries the query and timespan as URL parameters; missing ones come back empty, and an
      // empty timespan means no window.
      text = req.get_param_value("query");
      timespan = req.get_param_value("timespan");
    }

    // The clock is read once in milliseconds and converted to ticks, so the timespan window and
    // the query's now agree.
    const std::int64_t now = now_ms() * kTicksPerMs;
    QueryContext context;
    context.now = now;
    if (!timespan.empty()) {
      // The timespan is resolved against the same now the query sees, e.g. P1D ending at now.
      auto window = parse_timespan(timespan, now);
      if (!window) {
        res.status = 400;
        res.set_content(dump(invalid_request("InvalidTimespan", window.error())), kJson);
        return finish();
      }
      context.window = *window;
    }

    auto parsed = parse_query(text);
    // Table names are known only for a query that parsed, so table-scoped faults can still hit a
    // query that fails to evaluate but not one that fails to parse.
    const std::vector<std::string> tables = parsed ? table_names(**parsed) : std::vector<std::string>{};
    // Faults are picked before evaluation, so counted faults are spent even when the answer turns
    // out to be an error.
    const auto [delay, fault] = pick(ws_id, Endpoint::Query, tables);

    std::string good;
    int status = 200;
    // A parse or evaluation error becomes the normal answer, a 400 with its own correlation id,
    // which a fault may still replace.
    if (!parsed) {
      status = 400;
      json e = error_json(parsed.error());
      e["error"]["correlationId"] = new_correlation_id();
      good = dump(e);
    } else if (auto result = evaluate(**parsed, *ws, context); !result) {
      status = 400;
      json e = error_json(result.error());
      e["error"]["correlationId"] = new_correlation_id();
      good = dump(e);
    } else {
      good = dump(response_json(*result));
    }
    // The latency counts from the request's arrival: the evaluation above is part of it.
    if (!answer_after(started + delay, res)) return finish();
    // With no fault, or a latency-only one, the prepared answer and status are sent unchanged.
    if (!fault || !apply(*fault, res, good)) {
      res.status = status;
      res.set_content(good, kJson);
    }
    finish();
  }

  // Both endpoints want a bearer token and a known workspace; answers as the service would
  // and gives null when either is missing.
  const Workspace* admit(const httplib::Request& req, const std::string& ws_id, httplib::Response& res) {
    if (!has_bearer(req)) {
      res.status = 401;
      res.set_content(dump(service_error("AuthorizationRequiredError", "Valid authentication was not provided")), kJson);
      return nullptr;
    }
    const Workspace* ws = workspace(ws_id);
    if (!ws) {
      res.status = 404;
      res.set_content(dump(service_error("WorkspaceNotFoundError", "The workspace could not be found")), kJson);
    }
    return ws;
  }

  // Lists each table's declared columns; the document is built before fault picking, so a
  // truncation fault can cut it in half.
  void metadata(const httplib::Request& req, httplib::Response& res) {
    const auto started = std::chrono::steady_clock::now();
    const std::string ws_id = req.matches[1];
    auto finish = [&] { record(req, ws_id, "", "", res.status, started); };
    const Workspace* ws = admit(req, ws_id, res);
    if (!ws) return finish();
    json tables = json::array();
    for (const Table& t : ws->tables) {
      json columns = json::array();
      for (const Column& c : t.columns) columns.push_back({{"name", c.name}, {"type", type_name(c.type)}});
      json table = {{"id", "t/" + t.name}, {"name", t.name}, {"columns", std::move(columns)}};
      // Only tables with a TimeGenerated column advertise it as their timespan column.
      if (t.column_index("TimeGenerated") >= 0) table["timespanColumn"] = "TimeGenerated";
      tables.push_back(std::move(table));
    }
    const json doc = {{"tables", std::move(tables)},
                      {"tableGroups", json::array()},
                      {"functions", json::array()},
                      {"queries", json::array()},
                      {"applications", json::array()},
                      {"workspaces", json::array({{{"id", ws->id}, {"name", ws->name}, {"region", "westeurope"}}})}};
    const std::string body = dump(doc);
    // No table names are passed, so only faults without a table scope can affect metadata.
    const auto [delay, fault] = pick(ws_id, Endpoint::Metadata, {});
    if (!answer_after(started + delay, res)) return finish();
    if (!fault || !apply(*fault, res, body)) {
      res.status = 200;
      res.set_content(body, kJson);
    }
    finish();
  }

  // The workspace id is the first regex capture, read as req.matches[1] by the handlers; faults
  // never touch the feed or the download page.
  void routes() {
    http.Post(R"(/v1/workspaces/([^/]+)/query)", [this](const httplib::Request& q, httplib::Response& r) { query(q, r); });
    http.Get(R"(/v1/workspaces/([^/]+)/query)", [this](const httplib::Request& q, httplib::Response& r) { query(q, r); });
    http.Get(R"(/v1/workspaces/([^/]+)/metadata)",
             [this](const httplib::Request& q, httplib::Response& r) { metadata(q, r); });
    http.Get("/downloads/qor-analytics/latest/latest.json", [this](const httplib::Request& q, httplib::Response& r) {
      const auto started = std::chrono::steady_clock::now();
      std::string version;
      {
        std::lock_guard lock(mutex);
        // The version is copied under the lock, since set_feed_version may change it from another
        // thread.
        version = feed_version;
      }
      r.set_content(dump(json{{"version", version}, {"tag", "v" + version}}), kJson);
      record(q, "", "", "", 200, started);
    });
    http.Get("/en/apps", [this](const httplib::Request& q, httplib::Response& r) {
      const auto started = std::chrono::steady_clock::now();
      r.set_content(
          "<!doctype html><title>qor-analytics downloads</title>"
          "<h1>qor-analytics</h1><p>This is the local simulator's stand-in for the download page.</p>",
          "text/html; charset=utf-8");
      record(q, "", "", "", 200, started);
    });
    // Everything else: the service's answer for an unknown path.
    http.set_error_handler([](const httplib::Request&, httplib::Response& r) {
      // Only empty 404s get the service's body, so a handler's own 404, such as an unknown
      // workspace, keeps its message.
      if (r.status == 404 && r.body.empty())
        r.set_content(dump(service_error("PathNotFoundError", "The requested path does not exist")), kJson);
    });
  }
};

// A single workspace is served exactly as a list of one.
Server::Server(Workspace workspace, ServerOptions options) : Server(std::vector<Workspace>{std::move(workspace)}, std::move(options)) {}

Server::Server(std::vector<Workspace> workspaces, ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->workspaces = std::move(workspaces);
  // Copied before the options are moved into Impl below.
  impl_->feed_version = options.feed_version;
  for (const auto& ws : impl_->workspaces)
    for (const auto& f : ws.faults) impl_->add_fault(f);
  for (const auto& f : options.faults) impl_->add_fault(f);
  impl_->options = std::move(options);
  impl_->routes();
}

Server::~Server() { stop(); }

std::expected<void, std::string> Server::start(int port, const std::string& host) {
  // A second start while the thread is running is refused rather than binding again.
  if (impl_->thread.joinable()) return std::unexpected("the simulator is already running");
  // No SO_REUSEPORT: a second simulator on a busy port must fail, not share it.
  impl_->http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Idle keep-alive connections close after two seconds, so they do not hold a handler thread open
  // for long.
  impl_->http.set_keep_alive_timeout(2);
  impl_->host = host;
  // Port 0 asks the system for a free port, and port() reports the one chosen.
  if (port == 0) {
    impl_->port = impl_->http.bind_to_any_port(host);
    if (impl_->port < 0) return std::unexpected("could not listen on " + host);
  } else {
    if (!impl_->http.bind_to_port(host, port))
      return std::unexpected("could not listen on " + host + ":" + std::to_string(port) + " — is the port in use?");
    impl_->port = port;
  }
  // Listening happens on this thread; binding has already succeeded, so only the accept loop runs
  // here.
  impl_->thread = std::thread([this] { impl_->http.listen_after_bind(); });
  // A stop() that came before the accept loop started would be missed by the library;
  // return only once the loop runs.
  while (!impl_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

// The flag is raised and waiters woken first, so stalled responses and latency sleeps finish and
// the library's stop can join its threads.
void Server::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  // After the first stop the thread is no longer joinable, so later calls, including the
  // destructor's, only set the flag again.
  if (impl_->thread.joinable()) {
    impl_->http.stop();
    impl_->thread.join();
  }
}

// Returns at once if the server was already stopped, because the predicate is checked before
// waiting.
void Server::wait() {
  std::unique_lock lock(impl_->mutex);
  impl_->wake.wait(lock, [&] { return impl_->stopping; });
}

int Server::port() const { return impl_->port; }
std::string Server::base_url() const { return "http://" + impl_->host + ":" + std::to_string(impl_->port); }
std::string Server::query_api_base() const { return base_url() + "/v1"; }

void Server::add_fault(Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->add_fault(std::move(fault));
}

// Clears both aligned vectors together, dropping the workspaces' faults too.
void Server::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
  impl_->remaining.clear();
}

void Server::set_feed_version(std::string version) {
  std::lock_guard lock(impl_->mutex);
  impl_->feed_version = std::move(version);
}

std::vector<RecordedRequest> Server::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

void Server::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
  // Requests still being answered count toward the new peak, so it never falls below what is
  // running now.
  impl_->peak = impl_->in_flight;
}

std::size_t Server::peak_queries_in_flight() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->peak;
}

}  // namespace qor::sim
