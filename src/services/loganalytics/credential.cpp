/*
 * Gets Azure access tokens by running the configured az program and reading the JSON it prints,
 * and keeps them per scope. token() is the entry point: it returns a cached token while more than
 * the margin remains, joins a fetch already running for the same scope, or starts one. It runs
 * fetch() with the mutex released so that other scopes and forget() are not blocked meanwhile.
 * forget() drops a cached token the service refused, but only while it is still the cached one.
 * shared_credential() hands out one Credential per pair of program and time limit.
 */
#include "services/loganalytics/credential.hpp"

#include <charconv>
#include <ctime>

#include "services/loganalytics/client.hpp"
#include "support/json.hpp"
#include "support/process.hpp"
#include "support/time.hpp"
#include "support/utf8.hpp"

namespace qor::loganalytics {

namespace {

// A token is used until this long before it expires; a query may run for minutes.
constexpr std::int64_t kExpiryMargin = 5 * 60;
constexpr std::size_t kReasonCap = 300;  // code points of az's error text we pass on

// The whole text must be one base-10 integer: "12x" stops before 'x' and is refused, and an empty
// view is refused too.
std::optional<std::int64_t> digits(std::string_view s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// "2024-05-01 13:45:10.123456" in the machine's local time, as az prints it.
std::optional<std::int64_t> local_time(std::string_view s) {
  // Checks the "YYYY-MM-DD HH:MM:SS" layout by its fixed separator positions; anything after the
  // nineteenth character, such as fractional seconds, is ignored.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' ||
      s[16] != ':') {
    return std::nullopt;
  }
  auto y = digits(s.substr(0, 4)), mo = digits(s.substr(5, 2)), d = digits(s.substr(8, 2)),
       h = digits(s.substr(11, 2)), mi = digits(s.substr(14, 2)), se = digits(s.substr(17, 2));
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  std::tm tm{};
  tm.tm_year = static_cast<int>(*y) - 1900;
  tm.tm_mon = static_cast<int>(*mo) - 1;
  tm.tm_mday = static_cast<int>(*d);
  tm.tm_hour = static_cast<int>(*h);
  tm.tm_min = static_cast<int>(*mi);
  tm.tm_sec = static_cast<int>(*se);
  // -1 lets mktime work out whether daylight saving applies, since the text carries no offset.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // mktime signals a time it cannot represent with -1.
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

std::string duration_text(std::chrono::milliseconds d) {
  // A 30000 ms limit prints as "30 s"; 1500 ms prints as "1500 ms".
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

std::expected<AzToken, std::string> parse_az_token(std::string_view out) {
  // The answer holds the token: no part of it goes into a message.
  auto doc = support::parse(out);
  if (!doc || !doc->is_object()) return std::unexpected("the Azure CLI gave no readable answer");
  auto token = doc->find("accessToken");
  if (token == doc->end() || !token->is_string() || token->get_ref<const std::string&>().empty()) {
    return std::unexpected("the Azure CLI gave no access token");
  }
  AzToken result{.token = token->get<std::string>(), .expires_at = 0};
  // "expires_on" wins whenever it is present, as an integer or as a string of digits. If it has
  // any other type, expires_at stays 0 and "expiresOn" is not consulted.
  if (auto e = doc->find("expires_on"); e != doc->end()) {
    if (e->is_number_integer()) {
      result.expires_at = e->get<std::int64_t>();
    } else if (e->is_string()) {
      result.expires_at = digits(e->get_ref<const std::string&>()).value_or(0);
    }
  } else if (auto e = doc->find("expiresOn"); e != doc->end() && e->is_string()) {
    result.expires_at = local_time(e->get_ref<const std::string&>()).value_or(0);
  }
  // An expiry of 0 never passes the freshness check in token(), so such a token is cached but
  // fetched again on the next call.
  return result;
}

Credential::Credential(const Settings& settings)
    : program_(settings.az_program), time_limit_(settings.token_timeout) {}

// Each failure becomes one line of text. This covers a missing program, a start failure, a
// timeout, and a failed run. A failed run reports its stderr, trimmed and cut to kReasonCap code
// points, or, when stderr is empty, the signal or the exit code.
std::expected<AzToken, std::string> Credential::fetch(const std::string& scope) const {
  auto run = support::run(
      {program_, "account", "get-access-token", "--scope", scope, "--output", "json"},
      support::RunOptions{.time_limit = time_limit_, .env = {}});
  if (!run) {
    if (run.error().kind == support::StartErrorKind::NotFound) {
      return std::unexpected("the Azure CLI was not found (" + program_ + ")");
    }
    return std::unexpected("could not start the Azure CLI: " + run.error().message);
  }
  if (run->timed_out) {
    return std::unexpected("the Azure CLI did not answer within " + duration_text(time_limit_));
  }
  if (!run->success()) {
    const auto reason = support::utf8::trim(run->err);
    if (reason.empty()) {
      return std::unexpected(run->signaled ? std::string("the Azure CLI was killed")
                                           : "the Azure CLI failed with exit code " +
                                                 std::to_string(run->exit_code));
    }
    return std::unexpected(std::string(support::utf8::cut(reason, kReasonCap)));
  }
  return parse_az_token(run->out);
}

std::expected<std::string, std::string> Credential::token(const std::string& scope) {
  std::unique_lock lock(mutex_);
  // A token is reused only while more than kExpiryMargin seconds remain. With expires_at = now +
  // 400 it is returned; with now + 200 it is fetched again.
  if (auto it = cache_.find(scope);
      it != cache_.end() && it->second.expires_at - support::now_s() > kExpiryMargin) {
    return it->second.token;
  }
  // Someone is already asking az: wait for that answer instead of starting another az.
  if (auto it = fetches_.find(scope); it != fetches_.end()) {
    // The shared_ptr keeps the Fetch alive after the fetching thread erases it from fetches_.
    auto pending = it->second;
    fetched_.wait(lock, [&] { return pending->done; });
    return pending->result;
  }
  auto mine = std::make_shared<Fetch>();
  // The Fetch is registered before the mutex is released, so callers arriving while az runs find
  // it and wait instead of starting another az.
  fetches_[scope] = mine;
  lock.unlock();
  auto fetched = fetch(scope);
  lock.lock();
  // Only a successful token is cached; an error is handed to the waiters of this one fetch and the
  // next call tries az again.
  if (fetched) {
    mine->result = fetched->token;
    cache_[scope] = std::move(*fetched);
  } else {
    mine->result = std::unexpected(std::move(fetched.error()));
  }
  mine->done = true;
  // Erased before waking waiters, so a later call starts from the cache or a new fetch, never from
  // this finished Fetch.
  fetches_.erase(scope);
  fetched_.notify_all();
  return mine->result;
}

void Credential::forget(const std::string& scope, const std::string& rejected) {
  std::lock_guard lock(mutex_);
  // Comparing with `rejected` keeps a newer token that a concurrent fetch stored after the refused
  // one was handed out.
  if (auto it = cache_.find(scope); it != cache_.end() && it->second.token == rejected) cache_.erase(it);
}

std::shared_ptr<Credential> shared_credential(const Settings& settings) {
  // The one process-wide token cache: every client of the process shares it.
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::int64_t>, std::shared_ptr<Credential>> instances;
  std::lock_guard lock(mutex);
  // Settings differing in program or time limit get separate Credentials and caches; entries are
  // never removed.
  auto& slot = instances[{settings.az_program, settings.token_timeout.count()}];
  if (!slot) slot = std::make_shared<Credential>(settings);
  return slot;
}

}  // namespace qor::loganalytics
