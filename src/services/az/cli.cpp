/*
 * Turns Azure CLI runs into sign-in states and one-line error summaries. check_login makes two
 * run_az calls in order: an account query, then a token request that runs only after the account
 * answer has parsed. It maps start failures, exit status, JSON shape and timeouts onto the four
 * AzLoginState alternatives. azure_error_summary reduces standard error to one line and flags
 * expired sessions by fixed markers; check_login uses it for a failed token request. open_login
 * starts az login detached and reports only whether it could start.
 */
#include "services/az/cli.hpp"

#include <array>

#include "services/az/run_az.hpp"
#include "support/process.hpp"
#include "support/utf8.hpp"

namespace qor::az {
namespace {

namespace utf8 = support::utf8;

// Each marker is searched for as a case-sensitive substring anywhere in the output. Any one hit
// makes the summary the fixed expiry text.
constexpr std::array<std::string_view, 4> kExpiredMarkers = {
    "AADSTS70043", "AADSTS700082", "AADSTS50173", "refresh token has expired"};

constexpr std::string_view kExpiredSummary =
    "Azure session expired — re-run `az login` (conditional access enforces a sign-in frequency).";

// utf8::cut counts this in characters, not bytes. So 300 two-byte characters are cut to 220
// characters, which is 440 bytes.
constexpr std::size_t kSummaryChars = 220;

// A missing or null key gives an empty string rather than an error. Only a present non-string
// value fails, with a message that names the key.
std::expected<std::string, std::string> optional_string(const support::Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::unexpected(std::string("\"") + key + "\" is not a string");
  return it->get<std::string>();
}

}  // namespace

std::expected<AzAccount, std::string> account_from_json(const support::Json& j) {
  if (!j.is_object()) return std::unexpected(std::string("the account is not a JSON object"));
  auto name = optional_string(j, "name");
  if (!name) return std::unexpected(name.error());
  auto id = optional_string(j, "id");
  if (!id) return std::unexpected(id.error());
  return AzAccount{.name = std::move(*name), .id = std::move(*id)};
}

AzLoginState check_login(const Settings& settings) {
  auto shown = detail::run_az(settings, {"account", "show", "--output", "json"});
  if (!shown) {
    // Only a program that can't be found means the CLI is missing. Any other start failure is
    // treated as not signed in.
    if (shown.error().kind == support::StartErrorKind::NotFound) return CliMissing{};
    return NotLoggedIn{};
  }
  if (!shown->success()) return NotLoggedIn{};
  auto parsed = support::parse_strict(shown->out);
  if (!parsed) return NotLoggedIn{};
  auto account = account_from_json(*parsed);
  if (!account) return NotLoggedIn{};

  // This call is reached only when the account answer parsed, so every Expired result below
  // carries the account's name.
  auto token = detail::run_az(settings, {"account", "get-access-token", "--output", "none"});
  if (!token) {
    return Expired{.name = account->name,
                   .detail = "could not acquire a token: " + token.error().message};
  }
  if (token->timed_out) {
    return Expired{.name = account->name,
                   .detail = "could not acquire a token: az did not answer within " +
                             detail::limit_text(settings.token_timeout)};
  }
  if (token->success()) return LoggedIn{.account = std::move(*account)};
  return Expired{.name = account->name, .detail = azure_error_summary(token->err).text};
}

std::expected<void, std::string> open_login(const Settings& settings) {
  auto started = support::spawn_detached({settings.az_program, "login"});
  if (started) return {};
  if (started.error().kind == support::StartErrorKind::NotFound) {
    return std::unexpected(std::string(kCliMissing));
  }
  return std::unexpected("Failed to start 'az login': " + started.error().message);
}

ErrorSummary azure_error_summary(std::string_view stderr_text) {
  // Invalid UTF-8 is sanitized first, so utf8::trim and utf8::cut work on valid text. The view
  // text points into clean, which lives until the call returns.
  std::string clean = utf8::is_valid(stderr_text) ? std::string(stderr_text)
                                                  : utf8::sanitize(stderr_text);
  std::string_view text = utf8::trim(clean);

  // The expiry codes may sit anywhere, often behind an "ERROR:" line, so they go first.
  for (auto marker : kExpiredMarkers) {
    if (text.find(marker) != std::string_view::npos) {
      return ErrorSummary{.text = std::string(kExpiredSummary), .expired = true};
    }
  }

  std::string_view line;
  std::string_view rest = text;
  // Walks the lines until it finds the first non-blank one; if every line is blank, line stays
  // empty. For example "\n\nERROR: x\nmore" yields "ERROR: x".
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view current = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (current.ends_with('\r')) current.remove_suffix(1);
    current = utf8::trim(current);
    if (!current.empty()) {
      line = current;
      break;
    }
  }
  while (line.starts_with("ERROR:")) line.remove_prefix(6);
  // All repeated prefixes are stripped before this trim, so "ERROR:ERROR: nested" becomes
  // "nested".
  line = utf8::trim(line);
  // A line that was nothing but "ERROR:" says no more than an empty output.
  if (line.empty()) return ErrorSummary{.text = "unknown error", .expired = false};
  return ErrorSummary{.text = std::string(utf8::cut(line, kSummaryChars)), .expired = false};
}

}  // namespace qor::az
