#pragma once
// Access tokens from the signed-in Azure CLI. Starting `az` takes about a second, so each
// token is kept until five minutes before it expires, and callers that arrive while a
// token is being fetched wait for that one fetch. The token text never leaves this class
// except as the return value of token(): it is not logged, stored or put in a message.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "support/settings.hpp"

namespace qor::loganalytics {

struct AzToken {
  std::string token;
  std::int64_t expires_at = 0;  // seconds since the epoch; 0 when unknown
};

// Reads the JSON printed by `az account get-access-token --output json`: "accessToken",
// and the expiry from "expires_on" (epoch seconds) when present, else from "expiresOn"
// (local time "YYYY-MM-DD HH:MM:SS[.ffffff]").
std::expected<AzToken, std::string> parse_az_token(std::string_view out);

class Credential {
 public:
  // Runs settings.az_program, killed after settings.token_timeout.
  explicit Credential(const Settings& settings);

  // A token for the scope; the error is a short reason, e.g. az's own error line.
  std::expected<std::string, std::string> token(const std::string& scope);

  // The service turned `rejected` down (401): forget it, when it is still the scope's cached
  // token, so that the next token() asks az again (after `az login`, say). A token fetched
  // meanwhile is kept.
  void forget(const std::string& scope, const std::string& rejected);

 private:
  struct Fetch {
    bool done = false;
    std::expected<std::string, std::string> result;
  };

  std::expected<AzToken, std::string> fetch(const std::string& scope) const;

  std::string program_;
  std::chrono::milliseconds time_limit_;
  std::mutex mutex_;
  std::condition_variable fetched_;
  std::map<std::string, AzToken> cache_;                   // by scope
  std::map<std::string, std::shared_ptr<Fetch>> fetches_;  // by scope, while az runs
};

}  // namespace qor::loganalytics
