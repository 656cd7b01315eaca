#pragma once
// The last successful scan of each workspace, kept in
// {config}/qor-analytics/scans/{slug}.json so a reopened workspace shows its tables at once.
// Nothing here reports an error: a cache that can't be written or read is simply absent.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/loganalytics/time_range.hpp"
#include "services/schema/schema.hpp"

namespace qor::cache {

struct CachedScan {
  std::int64_t scanned_at = 0;  // seconds since the epoch, UTC
  loganalytics::TimeRange range = loganalytics::kDefaultRange;
  std::vector<schema::TableSchema> schemas;
  bool operator==(const CachedScan&) const = default;
};

// ASCII letters and digits stay; every other character becomes "-"; no "-" at either end.
std::string slug(std::string_view workspace_id);

// The file of a workspace under the user's configuration folder, or under `config_dir`.
std::filesystem::path path(const std::string& workspace_id);
std::filesystem::path path(const std::string& workspace_id,
                           const std::filesystem::path& config_dir);

// Replaces the workspace's file atomically; an empty list leaves the file alone.
void save(const std::string& workspace_id, loganalytics::TimeRange range,
          const std::vector<schema::TableSchema>& schemas);
void save(const std::string& workspace_id, loganalytics::TimeRange range,
          const std::vector<schema::TableSchema>& schemas,
          const std::filesystem::path& config_dir);

// The cached scan when the file reads back whole and was taken for `range`.
std::optional<CachedScan> load(const std::string& workspace_id, loganalytics::TimeRange range);
std::optional<CachedScan> load(const std::string& workspace_id, loganalytics::TimeRange range,
                               const std::filesystem::path& config_dir);

// "just now", "{m}m ago", "{h}h ago" or "{d}d ago".
std::string age(std::int64_t scanned_at);
std::string age(std::int64_t scanned_at, std::int64_t now);

// The compact file text, and its strict reading (a missing "range" reads as LastDay).
std::string to_text(const CachedScan& scan);
std::expected<CachedScan, std::string> from_text(std::string_view text);

}  // namespace qor::cache
