/*
 * Checks each look-back window's label, ISO duration and stored name against one table written in
 * declaration order, and that both parsers map those texts back. Near-miss texts must give no
 * value in either parser. The JSON form must round-trip through both JSON types, and reading
 * anything but a stored name string must fail.
 */
#include "services/loganalytics/time_range.hpp"

#include <gtest/gtest.h>

namespace qor::loganalytics {
namespace {

TEST(TimeRange, TextsInDeclarationOrder) {
  struct Row {
    TimeRange range;
    std::string_view label, iso, name;
  };
  static const Row kRows[] = {
      {TimeRange::LastHour, "Last hour", "PT1H", "LastHour"},
      {TimeRange::Last2Hours, "Last 2 hours", "PT2H", "Last2Hours"},
      {TimeRange::Last4Hours, "Last 4 hours", "PT4H", "Last4Hours"},
      {TimeRange::LastDay, "Last 24 hours", "P1D", "LastDay"},
      {TimeRange::LastWeek, "Last 7 days", "P7D", "LastWeek"},
      {TimeRange::Last30Days, "Last 30 days", "P30D", "Last30Days"},
  };
  // The size check stops the test before the loop, so the loop never indexes past kRows when
  // kAllRanges gains a range that has no row here.
  ASSERT_EQ(std::size(kRows), kAllRanges.size());
  for (std::size_t i = 0; i < kAllRanges.size(); ++i) {
    const auto& r = kRows[i];
    EXPECT_EQ(kAllRanges[i], r.range);
    EXPECT_EQ(label(r.range), r.label);
    EXPECT_EQ(iso(r.range), r.iso);
    EXPECT_EQ(stored_name(r.range), r.name);
    EXPECT_EQ(from_iso(r.iso), r.range);
    EXPECT_EQ(from_stored_name(r.name), r.range);
  }
  EXPECT_EQ(kDefaultRange, TimeRange::LastDay);
}

TEST(TimeRange, UnknownTextsGiveNoValue) {
  // Each text is close to a valid one: an unlisted duration, the wrong case, a trailing space, the
  // empty text, or a stored name given to the ISO parser. The streamed text names whichever one
  // failed.
  for (std::string_view text : {"PT3H", "P2D", "", "p1d", "P1D ", "LastDay"}) {
    EXPECT_EQ(from_iso(text), std::nullopt) << text;
  }
  for (std::string_view text : {"lastday", "Last 24 hours", "P1D", ""}) {
    EXPECT_EQ(from_stored_name(text), std::nullopt) << text;
  }
}

TEST(TimeRange, JsonRoundTripAndStrictReading) {
  for (TimeRange r : kAllRanges) {
    const support::Json j = time_range_to_json(r);
    ASSERT_TRUE(j.is_string());
    EXPECT_EQ(j.get<std::string>(), stored_name(r));
    EXPECT_EQ(time_range_from_json(support::Json::parse(j.dump())), r);
    // Building the same stored name as an OrderedJson exercises the second overload of
    // time_range_from_json.
    EXPECT_EQ(time_range_from_json(support::OrderedJson(j.get<std::string>())), r);
  }
  // A wrong name, an ISO text, a number, null and a one-element array must each give an error
  // rather than fall back to the default range.
  for (const char* bad : {R"("LastYear")", R"("P1D")", "3", "null", R"(["LastDay"])"}) {
    EXPECT_FALSE(time_range_from_json(support::Json::parse(bad)).has_value()) << bad;
  }
}

}  // namespace
}  // namespace qor::loganalytics
