#include "support/time.hpp"

#include <gtest/gtest.h>

namespace qor::support {
namespace {

TEST(Time, CivilDaysRoundTrip) {
  struct Case {
    std::int64_t y;
    unsigned m, d;
    std::int64_t days;
  };
  const Case kCases[] = {
      {1970, 1, 1, 0},       {1969, 12, 31, -1},     {2000, 2, 29, 11016},
      {2000, 3, 1, 11017},   {1900, 3, 1, -25508},   {2026, 12, 15, 20802},
      {1600, 1, 1, -135140}, {0, 3, 1, -719468},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    const CivilDate back = civil_from_days(c.days);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
  }
  for (std::int64_t z = -800'000; z <= 800'000; z += 997) {
    const CivilDate date = civil_from_days(z);
    ASSERT_EQ(days_from_civil(date.year, date.month, date.day), z);
  }
}

TEST(Time, FormatsRfc3339WithMilliseconds) {
  EXPECT_EQ(format_rfc3339_ms(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_rfc3339_ms(1'797'301'336'123), "2026-12-15T02:22:16.123Z");
  EXPECT_EQ(format_rfc3339_ms(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(format_rfc3339_ms(951'782'400'000), "2000-02-29T00:00:00.000Z");
}

TEST(Time, NowIsTheSystemClock) {
  const auto ms = now_ms();
  EXPECT_GT(ms, 1'700'000'000'000);
  EXPECT_NEAR(static_cast<double>(now_s()), static_cast<double>(ms / 1000), 2.0);
}

}  // namespace
}  // namespace qor::support
