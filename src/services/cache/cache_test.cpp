/*
 * Tests the scan cache against temporary folders. It covers slug rules and paths, and the default
 * folder taken from XDG_CONFIG_HOME. It also covers saving and loading by range, the compact
 * fixed-order file layout, and that empty scans and unwritable folders leave nothing behind. The
 * rest checks how strictly files are read, the text round trip and the age buckets. Every disk
 * test uses its own TempDir, passed as config_dir, except the default-location test, which
 * redirects the config folder through the environment.
 */
#include "services/cache/cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/files.hpp"
#include "support/time.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace qor::cache {
namespace {

using loganalytics::TimeRange;
using schema::FieldInfo;
using schema::TableSchema;

// A GUID-shaped id is already its own slug, so its file name is the id plus ".json".
const std::string kWorkspace = "3f2c1a9e-0b7d-4c55-9e21-6a1f0d2b8c47";

// One table has a field and one has none, so both shapes pass through save and load.
std::vector<TableSchema> tables() {
  return {TableSchema{.table = "AppRequests",
                      .fields = {FieldInfo{.name = "Name",
                                           .kind = "string",
                                           .types = {"string"},
                                           .seen_in = 1,
                                           .distinct = 1,
                                           .values = {"GET /"}}},
                      .sampled_rows = 1,
                      .rows_in_range = 10},
          TableSchema{.table = "Empty", .fields = {}, .sampled_rows = 0, .rows_in_range = 0}};
}

// Writes raw text directly, so tests can plant files the cache code would never produce.
void write(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

TEST(Slug, LettersAndDigitsStayEverythingElseIsOneHyphen) {
  struct Case {
    std::string_view id, slug;
  };
  // Runs are not merged ("a__b" keeps two hyphens); only the ends are trimmed, so "  a b  " gives
  // "a-b".
  static const Case kCases[] = {
      {"3f2c1a9e-0b7d-4c55-9e21-6a1f0d2b8c47", "3f2c1a9e-0b7d-4c55-9e21-6a1f0d2b8c47"},
      {"AbC123", "AbC123"},
      {"../etc/passwd", "etc-passwd"},
      {"  a b  ", "a-b"},
      {"a__b", "a--b"},
      {"é1é", "1"},      // one hyphen per character, not per byte; none at the ends
      {"xéy", "x-y"},
      {"---", ""},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(slug(c.id), c.slug) << c.id;
  EXPECT_EQ(path("a/b", "/cfg"), std::filesystem::path("/cfg/qor-analytics/scans/a-b.json"));
  // Different ids can share one file: "a b" and "a:b" both slug to "a-b".
  EXPECT_EQ(path("a b", "/cfg"), path("a:b", "/cfg"));
}

TEST(Cache, DefaultLocationIsTheConfigFolder) {
  testing::TempDir dir;
  // For this test's scope, the overloads without config_dir resolve under the temp folder.
  testing::ScopedEnv env("XDG_CONFIG_HOME", dir.path().string());
  EXPECT_EQ(path(kWorkspace), dir / "qor-analytics" / "scans" / (kWorkspace + ".json"));
  save(kWorkspace, TimeRange::LastHour, tables());
  EXPECT_TRUE(std::filesystem::exists(dir / "qor-analytics" / "scans" / (kWorkspace + ".json")));
  EXPECT_TRUE(load(kWorkspace, TimeRange::LastHour).has_value());
}

TEST(Cache, SaveThenLoadForTheSameRange) {
  testing::TempDir dir;
  const auto before = support::now_s();
  save(kWorkspace, TimeRange::LastDay, tables(), dir.path());
  const auto loaded = load(kWorkspace, TimeRange::LastDay, dir.path());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->schemas, tables());
  EXPECT_EQ(loaded->range, TimeRange::LastDay);
  // save takes scanned_at from now_s, so it lies between the times read before and after.
  EXPECT_GE(loaded->scanned_at, before);
  EXPECT_LE(loaded->scanned_at, support::now_s());
  // another range is a miss and leaves the file as it was
  EXPECT_FALSE(load(kWorkspace, TimeRange::LastWeek, dir.path()).has_value());
  EXPECT_TRUE(load(kWorkspace, TimeRange::LastDay, dir.path()).has_value());

  // the file is compact, with members in a fixed order, and no temporary file is left
  const auto text = support::read_file(path(kWorkspace, dir.path()));
  ASSERT_TRUE(text.has_value());
  // Compact output has no whitespace, so the only space comes from the value "GET /".
  EXPECT_EQ(std::count(text->begin(), text->end(), ' '), 1);  // the one in "GET /"
  EXPECT_EQ(text->find('\n'), std::string::npos);
  EXPECT_EQ(text->rfind("{\"scanned_at\":", 0), 0u);
  EXPECT_NE(text->find(R"(,"range":"LastDay","schemas":[{"table":"AppRequests")"),
            std::string::npos);
  // Counting the folder's entries checks that write_atomic left no temporary file beside the scan.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(path(kWorkspace, dir.path()).parent_path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST(Cache, NewRangeReplacesTheFileEmptyScanDoesNot) {
  testing::TempDir dir;
  save(kWorkspace, TimeRange::LastDay, tables(), dir.path());
  // The empty save returns early, so the earlier file survives.
  save(kWorkspace, TimeRange::LastDay, {}, dir.path());
  EXPECT_EQ(load(kWorkspace, TimeRange::LastDay, dir.path())->schemas, tables());

  // Another range overwrites the same single file, so the old range becomes a miss.
  save(kWorkspace, TimeRange::LastWeek, {tables()[1]}, dir.path());
  EXPECT_FALSE(load(kWorkspace, TimeRange::LastDay, dir.path()).has_value());
  EXPECT_EQ(load(kWorkspace, TimeRange::LastWeek, dir.path())->schemas.size(), 1u);

  // no file is made for an empty scan either
  save("other", TimeRange::LastDay, {}, dir.path());
  EXPECT_FALSE(std::filesystem::exists(path("other", dir.path())));
}

TEST(Cache, UnwritableFolderIsIgnored) {
  testing::TempDir dir;
  write(dir / "blocker", "a file where the folder should be");
  // blocker is a file, so creating the folder and writing both fail silently and load finds
  // nothing.
  save(kWorkspace, TimeRange::LastDay, tables(), dir / "blocker");
  EXPECT_FALSE(load(kWorkspace, TimeRange::LastDay, dir / "blocker").has_value());
}

TEST(Cache, ReadingFiles) {
  const std::string table = R"({"table":"T","sampled_rows":0,"fields":[]})";
  struct Case {
    const char* name;
    std::string text;
    TimeRange asked;
    bool found;
  };
  // Repeated members are refused even inside a table, while unknown ones are ignored. Every
  // failure shows only as load returning nothing.
  const Case kCases[] = {
      {"no range reads as LastDay", R"({"scanned_at":5,"schemas":[)" + table + "]}",
       TimeRange::LastDay, true},
      {"no range is not another range", R"({"scanned_at":5,"schemas":[)" + table + "]}",
       TimeRange::LastHour, false},
      {"older file without kind and rows_in_range",
       R"({"scanned_at":5,"range":"LastHour","schemas":[{"table":"T","sampled_rows":1,"fields":[)"
       R"({"name":"a","types":["string"],"seen_in":1,"distinct":1,"values":["x"]}]}]})",
       TimeRange::LastHour, true},
      {"unknown members are ignored",
       R"({"version":2,"scanned_at":5,"range":"LastDay","schemas":[],"x":{}})", TimeRange::LastDay,
       true},
      {"repeated member", R"({"scanned_at":5,"scanned_at":6,"schemas":[]})", TimeRange::LastDay,
       false},
      {"repeated member inside a table",
       R"({"scanned_at":5,"schemas":[{"table":"T","table":"U","sampled_rows":0,"fields":[]}]})",
       TimeRange::LastDay, false},
      {"no scanned_at", R"({"range":"LastDay","schemas":[]})", TimeRange::LastDay, false},
      {"fractional scanned_at", R"({"scanned_at":5.5,"schemas":[]})", TimeRange::LastDay, false},
      {"no schemas", R"({"scanned_at":5,"range":"LastDay"})", TimeRange::LastDay, false},
      {"table without fields", R"({"scanned_at":5,"schemas":[{"table":"T","sampled_rows":0}]})",
       TimeRange::LastDay, false},
      {"unknown range", R"({"scanned_at":5,"range":"LastYear","schemas":[]})", TimeRange::LastDay,
       false},
      {"malformed", R"({"scanned_at":5,)", TimeRange::LastDay, false},
      {"invalid UTF-8", "{\"scanned_at\":5,\"schemas\":[],\"x\":\"\xff\"}", TimeRange::LastDay,
       false},
  };
  for (const auto& c : kCases) {
    // A fresh folder per case keeps one case's file from affecting the next.
    testing::TempDir dir;
    write(path(kWorkspace, dir.path()), c.text);
    EXPECT_EQ(load(kWorkspace, c.asked, dir.path()).has_value(), c.found) << c.name;
  }
  testing::TempDir empty;
  EXPECT_FALSE(load(kWorkspace, TimeRange::LastDay, empty.path()).has_value());
}

TEST(Cache, TextRoundTrip) {
  // A negative timestamp and a non-default range check that from_text returns exactly what to_text
  // wrote.
  const CachedScan scan{.scanned_at = -3, .range = TimeRange::Last30Days, .schemas = tables()};
  EXPECT_EQ(from_text(to_text(scan)), scan);
}

TEST(Age, Boundaries) {
  struct Case {
    std::int64_t ago;
    const char* text;
  };
  static const Case kCases[] = {
      {-100, "just now"}, {0, "just now"},    {59, "just now"},     {60, "1m ago"},
      {3599, "59m ago"},  {3600, "1h ago"},   {86399, "23h ago"},   {86400, "1d ago"},
      {86400 * 45 + 7, "45d ago"},
  };
  const std::int64_t now = 1'760'000'000;
  // Each case gives how long ago the scan was; negative values are scans in the future.
  for (const auto& c : kCases) EXPECT_EQ(age(now - c.ago, now), c.text) << c.ago;
  // This widest span works only because age subtracts in 128 bits; in int64_t the difference would
  // overflow.
  EXPECT_EQ(age(INT64_MIN, INT64_MAX), "213503982334601d ago");
  // The one-argument age reads the clock itself; 120 s ago falls in the minute bucket.
  EXPECT_EQ(age(support::now_s() - 120), "2m ago");
}

}  // namespace
}  // namespace qor::cache
