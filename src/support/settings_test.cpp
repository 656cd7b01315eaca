/*
 * Checks the user settings file through the public functions, with a temporary folder as the
 * configuration directory.
 */
#include "support/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/files.hpp"
#include "testing/temp_dir.hpp"

namespace qor {
namespace {

TEST(UserSettings, TheTimeZoneIsRememberedAcrossRuns) {
  const testing::TempDir dir;
  // Nothing remembered yet: UTC.
  EXPECT_EQ(read_user_setting(dir.path(), kTimeZoneSetting), std::nullopt);
  EXPECT_TRUE(remembered_time_zone(dir.path()).is_utc());

  const auto berlin = support::TimeZone::from_choice("europe/berlin");
  ASSERT_TRUE(berlin.has_value());
  ASSERT_TRUE(remember_time_zone(dir.path(), *berlin).has_value());
  // The choice was given in lower case but is stored as Europe/Berlin, so from_choice settles the
  // spelling of the name.
  EXPECT_EQ(read_user_setting(dir.path(), "time_zone"), "Europe/Berlin");
  EXPECT_EQ(remembered_time_zone(dir.path()), *berlin);

  // Other settings stay beside it.
  ASSERT_TRUE(write_user_setting(dir.path(), "other", "x").has_value());
  ASSERT_TRUE(remember_time_zone(dir.path(), support::TimeZone::utc()).has_value());
  EXPECT_EQ(read_user_setting(dir.path(), "other"), "x");
  EXPECT_EQ(read_user_setting(dir.path(), kTimeZoneSetting), "utc");
}

TEST(UserSettings, AnUnreadableFileOrAStaleZoneReadsAsUtc) {
  const testing::TempDir dir;
  const auto path = user_settings_path(dir.path());
  EXPECT_EQ(path, dir.path() / "qor-analytics" / "settings.json");
  std::filesystem::create_directories(path.parent_path());
  // Each text fails at a different point: it is not JSON, not an object, holds a non-text value,
  // names an unknown zone, or repeats a key, which the strict parser refuses.
  for (const char* text : {"not json", "[1]", R"({"time_zone": 7})", R"({"time_zone": "Mars/Base"})",
                           R"({"time_zone": "a", "time_zone": "b"})"}) {
    SCOPED_TRACE(text);
    std::ofstream(path) << text;
    EXPECT_TRUE(remembered_time_zone(dir.path()).is_utc());
  }
  // Writing replaces what could not be read.
  std::ofstream(path) << "not json";
  // Writing over the broken file succeeds and leaves it readable again.
  ASSERT_TRUE(write_user_setting(dir.path(), kTimeZoneSetting, "local").has_value());
  EXPECT_EQ(read_user_setting(dir.path(), kTimeZoneSetting), "local");
  EXPECT_EQ(remembered_time_zone(dir.path()).choice(), "local");
}

}  // namespace
}  // namespace qor
