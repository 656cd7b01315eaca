/*
 * build_settings copies the endpoints fixed at build time and leaves every other field at its
 * default. The other functions read and write the user's settings file, one JSON object of texts.
 * Reading treats a missing, malformed or non-object file as holding no settings. Writing rebuilds
 * the object under a lock and replaces the file whole.
 */
#include "support/settings.hpp"

#include <system_error>

#include "support/build_settings.hpp"
#include "support/files.hpp"
#include "support/json.hpp"

namespace qor {

Settings build_settings() {
  Settings s;
  s.query_api_base = build::kQueryApiBase;
  s.query_api_scope = build::kQueryApiScope;
  s.arm_base = build::kArmBase;
  s.update_base = build::kUpdateBase;
  return s;
}

namespace {

std::optional<support::Json> read_settings(const std::filesystem::path& path) {
  auto text = support::read_file(path);
  if (!text) return std::nullopt;
  // The strict parse makes a file with a repeated key as unreadable as a syntax error.
  auto j = support::parse_strict(*text);
  if (!j || !j->is_object()) return std::nullopt;
  return std::move(*j);
}

}  // namespace

std::filesystem::path user_settings_path(const std::filesystem::path& config_dir) {
  return config_dir / support::kAppFolder / "settings.json";
}

std::optional<std::string> read_user_setting(const std::filesystem::path& config_dir,
                                             std::string_view key) {
  const auto settings = read_settings(user_settings_path(config_dir));
  if (!settings) return std::nullopt;
  const auto it = settings->find(std::string(key));
  // A key holding a number, an object or any other non-text value reads as absent.
  if (it == settings->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::expected<void, std::string> write_user_setting(const std::filesystem::path& config_dir,
                                                    std::string_view key, std::string_view value) {
  const std::filesystem::path path = user_settings_path(config_dir);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    return std::unexpected("Could not create " + path.parent_path().string() + ": " +
                           ec.message());
  }
  // The lock is held from reading the old file until the new one is written, so a key written
  // meanwhile by another writer taking the same lock is not lost.
  const support::FileLock lock(path.string() + ".lock");
  // An unreadable file starts over as an empty object, dropping whatever it held.
  support::Json settings = read_settings(path).value_or(support::Json::object());
  settings[std::string(key)] = std::string(value);
  // dump_pretty adds no final newline, so the file gets one here.
  return support::write_atomic(path, support::dump_pretty(settings) + "\n");
}

support::TimeZone remembered_time_zone(const std::filesystem::path& config_dir) {
  const auto choice = read_user_setting(config_dir, kTimeZoneSetting);
  if (!choice) return support::TimeZone::utc();
  auto zone = support::TimeZone::from_choice(*choice);
  // A stored choice that no longer names a zone falls back to UTC instead of failing.
  return zone ? *zone : support::TimeZone::utc();
}

std::expected<void, std::string> remember_time_zone(const std::filesystem::path& config_dir,
                                                    const support::TimeZone& zone) {
  return write_user_setting(config_dir, kTimeZoneSetting, zone.choice());
}

}  // namespace qor
