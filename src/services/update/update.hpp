#pragma once
// The update check: asks the download site whether a version newer than ours exists.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/settings.hpp"

namespace qor::update {

// The feed document. Other members are ignored; both of these are required strings.
struct LatestJson {
  std::string version;
  std::string tag;
  bool operator==(const LatestJson&) const = default;
};

// A newer version that is available.
struct UpdateInfo {
  std::string version;  // the feed's text, unchanged
  std::string tag;
  std::string url;  // the download page
  bool operator==(const UpdateInfo&) const = default;
};

std::string feed_url(std::string_view base);           // {base}/downloads/qor-analytics/latest/latest.json
std::string download_page_url(std::string_view base);  // {base}/en/apps

std::expected<LatestJson, std::string> parse_latest(std::string_view text);

// True when both texts read as major.minor.patch and the candidate's triple is greater.
bool is_newer(std::string_view candidate, std::string_view current);

// The feed is a few hundred bytes; a longer answer is not read past this bound.
inline constexpr std::size_t kFeedByteCap = 64 * 1024;
// Redirects followed on the way to the feed, each only to https (plain http only to a
// loopback address, for tests and the demo).
inline constexpr int kFeedRedirects = 5;

// Blocking: one GET of the feed within settings.update_timeout, redirects included. Every
// failure, and the check switched off by DISABLE_UPDATE_CHECK, by an empty update_base or by
// an update_base that is neither https nor loopback, gives none; no request is made in those
// cases. The caller does the initial wait
// (settings.update_delay) on a timer and runs this on the blocking pool.
std::optional<UpdateInfo> check(const Settings& settings);

}  // namespace qor::update
