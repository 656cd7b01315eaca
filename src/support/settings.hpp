#pragma once
// The program's settings: endpoints fixed at build time, plus the limits that tests shorten;
// and the user's own settings, remembered from one run to the next.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/time_zone.hpp"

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

// The user's settings: one JSON object of texts in {config_dir}/qor-analytics/settings.json,
// `config_dir` being the user's configuration folder (support::config_dir()). The window
// writes a setting when the user changes it; `qor` reads them.

// Where times are shown: "utc" (the default), "local" or a zone name (TimeZone::choice).
inline constexpr std::string_view kTimeZoneSetting = "time_zone";

std::filesystem::path user_settings_path(const std::filesystem::path& config_dir);
// The text stored under `key`; none when the file, the key or its text is missing, or the
// file is not a JSON object.
std::optional<std::string> read_user_setting(const std::filesystem::path& config_dir,
                                             std::string_view key);
// Stores `value` under `key` and keeps the other keys (an unreadable file is replaced);
// creates the folder when it is missing. Writers of several processes take turns.
std::expected<void, std::string> write_user_setting(const std::filesystem::path& config_dir,
                                                    std::string_view key, std::string_view value);

// The remembered zone; UTC when none is remembered or the text no longer names a zone.
support::TimeZone remembered_time_zone(const std::filesystem::path& config_dir);
// Remembers the zone's choice ("utc", "local" or its name).
std::expected<void, std::string> remember_time_zone(const std::filesystem::path& config_dir,
                                                    const support::TimeZone& zone);

}  // namespace qor
