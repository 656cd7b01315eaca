#pragma once
// The Azure CLI bridge: is `az` installed and signed in with a usable token, start its
// interactive sign-in, and boil its error output down to one readable line.
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "support/json.hpp"
#include "support/settings.hpp"

namespace qor::az {

// The CLI's current account, as `az account show` prints it.
struct AzAccount {
  std::string name;  // display name of the current subscription
  std::string id;    // its identifier
  bool operator==(const AzAccount&) const = default;
};

// Reads "name" and "id", both optional (missing or null gives the empty text); other members
// are ignored. Fails when the value is not an object or a member is not a string.
std::expected<AzAccount, std::string> account_from_json(const support::Json& j);

// The sign-in states, in the order the Welcome screen knows them.
struct LoggedIn {
  AzAccount account;
  bool operator==(const LoggedIn&) const = default;
};
struct Expired {
  std::string name;    // the account's name
  std::string detail;  // why no token could be issued
  bool operator==(const Expired&) const = default;
};
struct NotLoggedIn {
  bool operator==(const NotLoggedIn&) const = default;
};
struct CliMissing {
  bool operator==(const CliMissing&) const = default;
};
using AzLoginState = std::variant<LoggedIn, Expired, NotLoggedIn, CliMissing>;

// The sign-in status texts the window and the command line both show.
inline constexpr std::string_view kCheckingLogin = "Checking Azure login...";
inline constexpr std::string_view kNotSignedIn = "Not signed in";
inline constexpr std::string_view kCliMissing = "Azure CLI ('az') not found on PATH.";
inline constexpr std::string_view kSessionExpiredPrefix = "Session expired: ";  // + the account
// Above the subscriptions a scan could not read when the reason is an expired sign-in.
inline constexpr std::string_view kExpiredRescan =
    "Your Azure session has expired. Sign in again and rescan — until then these subscriptions "
    "cannot be read at all.";

// Asks the CLI for its account, then for an access token. Blocking (two child processes,
// one after the other, each killed after settings.token_timeout); run it off the UI thread.
AzLoginState check_login(const Settings& settings);

// Starts `az login` with our standard streams and returns at once; the child is not waited
// for. Whether the sign-in worked is learned by calling check_login again.
std::expected<void, std::string> open_login(const Settings& settings);

struct ErrorSummary {
  std::string text;
  bool expired = false;  // the failure is an expired sign-in
  bool operator==(const ErrorSummary&) const = default;
};

// One short line for the standard error of a failed CLI call: a fixed text for expired
// sessions, otherwise its first non-blank line without "ERROR:" prefixes, at most 220
// characters.
ErrorSummary azure_error_summary(std::string_view stderr_text);

}  // namespace qor::az
