#pragma once
// The program's settings: endpoints fixed at build time, plus the limits that tests shorten.
#include <chrono>
#include <cstddef>
#include <string>

namespace qor {

struct Settings {
  std::string query_api_base{};   // ends in "/v1", no trailing slash
  std::string query_api_scope{};  // "{resource}/.default"
  std::string arm_base{};
  std::string update_base{};      // empty: the update check makes no request
  std::string az_program = "az";  // looked up on PATH
  std::chrono::milliseconds query_timeout{300'000};
  // The largest query or metadata answer read, in bytes: well above the 64 MB the service
  // itself sends at most, so that only a broken or hostile answer is refused.
  std::size_t query_answer_limit = 96u * 1024 * 1024;
  std::chrono::milliseconds token_timeout{60'000};  // a hung `az` is killed after this
  std::chrono::milliseconds update_delay{3'000};
  std::chrono::milliseconds update_timeout{5'000};

  bool operator==(const Settings&) const = default;
};

// The settings this build was configured with (the CMake cache variables QOR_*).
Settings build_settings();

}  // namespace qor
