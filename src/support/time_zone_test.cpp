/*
 * Checks TimeZone and the formatting and tick functions of time_zone.hpp against fixed instants in
 * UTC, Berlin, London, New York and Kathmandu. The helpers at and zone turn each case's texts into
 * milliseconds and a zone, so the tables read as plain times. Each table runs in a loop under
 * SCOPED_TRACE, so a failure names its case. The local-zone test sets TZ through ScopedEnv, so it
 * relies on local() reading TZ when it is called. The tick tests compare the whole tick_label
 * texts and, where a case lists them, the tick instants too.
 */
#include "support/time_zone.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "testing/scoped_env.hpp"

namespace qor::support {
namespace {

using ::testing::ElementsAreArray;

// Every instant text in the tables must parse, because the result is dereferenced without a check.
std::int64_t at(std::string_view rfc3339) { return *parse_timestamp_ms(rfc3339); }

// A refused choice records a failure but still returns UTC, so the rest of the test's expectations
// still run.
TimeZone zone(std::string_view choice) {
  auto z = TimeZone::from_choice(choice);
  EXPECT_TRUE(z.has_value()) << choice;
  return z ? *z : TimeZone::utc();
}

TEST(TimeZone, ChoicesAreUtcLocalOrAZoneName) {
  struct Case {
    const char* choice;
    const char* remembered;  // nullptr: refused
    const char* name;
    bool utc;
  };
  // The cases cover letter case, links, and Etc/UTC, which keeps its own name yet is_utc holds for
  // it. They also cover a quarter-hour offset zone and several refusals: an unknown place, a
  // made-up offset, empty text, a path and a trailing newline.
  const Case kCases[] = {
      {"utc", "utc", "UTC", true},
      {"UTC", "utc", "UTC", true},
      {"Europe/Berlin", "Europe/Berlin", "Europe/Berlin", false},
      {"europe/berlin", "Europe/Berlin", "Europe/Berlin", false},
      {"America/New_York", "America/New_York", "America/New_York", false},
      {"US/Eastern", "US/Eastern", "US/Eastern", false},  // a link is a name too
      {"Etc/UTC", "Etc/UTC", "Etc/UTC", true},
      {"Asia/Kathmandu", "Asia/Kathmandu", "Asia/Kathmandu", false},
      {"Mars/Olympus_Mons", nullptr, "", false},
      {"GMT+5", nullptr, "", false},  // a made-up offset is no zone of the database
      {"", nullptr, "", false},
      {"../../etc/passwd", nullptr, "", false},
      {"Europe/Berlin\n", nullptr, "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.choice);
    const auto z = TimeZone::from_choice(c.choice);
    // A null remembered text marks a refused choice. Only the shared tail of the message is
    // checked here; the whole text is checked once, after the loop.
    if (!c.remembered) {
      ASSERT_FALSE(z.has_value());
      EXPECT_THAT(z.error(), ::testing::HasSubstr("use utc, local or a zone name"));
      continue;
    }
    ASSERT_TRUE(z.has_value()) << z.error();
    EXPECT_EQ(z->choice(), c.remembered);
    EXPECT_EQ(z->name(), c.name);
    EXPECT_EQ(z->is_utc(), c.utc);
    // What is remembered reads back as the same zone.
    EXPECT_EQ(TimeZone::from_choice(z->choice()), z);
  }
  // The refusal quotes the choice in typographic quotes, followed by an em dash and the accepted
  // forms.
  EXPECT_EQ(TimeZone::from_choice("Mars/Olympus_Mons").error(),
            "unknown time zone \u201cMars/Olympus_Mons\u201d \u2014 use utc, local or a zone name "
            "such as Europe/Berlin");
}

// binary_search needs the list in byte order, so the sort check comes first. Each listed name must
// then be accepted by from_choice and come back with exactly that spelling as its name.
TEST(TimeZone, TheNamesOnOfferAreZonesOfPlaces) {
  const std::vector<std::string> names = zone_names();
  EXPECT_GT(names.size(), 300u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const char* name : {"Europe/Berlin", "America/New_York", "Asia/Kathmandu"})
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), name)) << name;
  EXPECT_FALSE(std::binary_search(names.begin(), names.end(), "US/Eastern"));
  EXPECT_FALSE(std::binary_search(names.begin(), names.end(), "Etc/GMT+5"));
  for (const std::string& name : names) {
    const auto z = TimeZone::from_choice(name);
    ASSERT_TRUE(z.has_value()) << name;
    EXPECT_EQ(z->name(), name);
  }
}

// The inner scope restores TZ before TZ is set to UTC, so each half sees only its own zone.
TEST(TimeZone, LocalIsTheMachinesZone) {
  {
    ::qor::testing::ScopedEnv tz("TZ", "Europe/Berlin");
    const TimeZone local = zone("local");
    EXPECT_EQ(local.choice(), "local");
    EXPECT_EQ(local.name(), "Europe/Berlin");
    // In December Berlin is one hour ahead of UTC, so the offset is 3,600,000 ms.
    EXPECT_EQ(local.offset_ms(at("2026-12-17T12:00:00Z")), 3'600'000);
  }
  ::qor::testing::ScopedEnv tz("TZ", "UTC");
  EXPECT_EQ(zone("LOCAL").choice(), "local");
  // With TZ set to UTC the machine's zone gives is_utc, while the remembered choice stays local.
  EXPECT_TRUE(zone("local").is_utc());
}

TEST(ZonedTime, TextsSayTheirZoneAcrossTheClockChanges) {
  struct Case {
    const char* zone;
    const char* instant;
    const char* text;
  };
  // Kathmandu's +05:45 turns 13:14 UTC into 18:59. The Berlin New Year case rolls the date over to
  // 01-01. Each pair sits just before and just after a change, so both offsets are seen. In the
  // fall-back pairs the same wall time, 02:30 in Berlin or 01:30 in New York, appears under two
  // labels. The last case, before 1970, has a negative millisecond value.
  const Case kCases[] = {
      {"utc", "2026-12-17T13:14:11.061Z", "12-17 13:14:11.061 UTC"},
      {"Europe/Berlin", "2026-12-17T13:14:11.061Z", "12-17 14:14:11.061 +01:00"},
      {"Europe/London", "2026-12-17T13:14:11.061Z", "12-17 13:14:11.061 +00:00"},
      {"Asia/Kathmandu", "2026-12-17T13:14:11.061Z", "12-17 18:59:11.061 +05:45"},
      {"Europe/Berlin", "2026-12-31T23:30:00Z", "01-01 00:30:00.000 +01:00"},
      // Berlin puts its clocks forward at 01:00 UTC on 29 March and back on 25 October.
      {"Europe/Berlin", "2026-03-29T00:59:59.999Z", "03-29 01:59:59.999 +01:00"},
      {"Europe/Berlin", "2026-03-29T01:00:00Z", "03-29 03:00:00.000 +02:00"},
      {"Europe/Berlin", "2026-10-25T00:30:00Z", "10-25 02:30:00.000 +02:00"},
      {"Europe/Berlin", "2026-10-25T01:30:00Z", "10-25 02:30:00.000 +01:00"},
      // New York: forward at 07:00 UTC on 8 March, back at 06:00 UTC on 1 November.
      {"America/New_York", "2026-03-08T06:59:59Z", "03-08 01:59:59.000 -05:00"},
      {"America/New_York", "2026-03-08T07:00:00Z", "03-08 03:00:00.000 -04:00"},
      {"America/New_York", "2026-11-01T05:30:00Z", "11-01 01:30:00.000 -04:00"},
      {"America/New_York", "2026-11-01T06:30:00Z", "11-01 01:30:00.000 -05:00"},
      {"America/New_York", "1969-12-31T23:59:59.999Z", "12-31 18:59:59.999 -05:00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.instant);
    EXPECT_EQ(format_zoned_time(at(c.instant), zone(c.zone)), c.text);
  }
  const std::int64_t t = at("2026-12-17T13:14:11.061Z");
  EXPECT_EQ(format_zoned_datetime(t, zone("Europe/Berlin")), "2026-12-17 14:14:11.061 +01:00");
  EXPECT_EQ(format_zoned_datetime(t, TimeZone::utc()), "2026-12-17 13:14:11.061 UTC");
  // The UTC form comes first, then a middle dot, then the zoned form followed by the zone's name.
  EXPECT_EQ(format_hover_time(t, zone("Europe/Berlin")),
            "12-17 13:14:11.061 UTC \u00b7 12-17 14:14:11.061 +01:00 Europe/Berlin");
  EXPECT_EQ(format_hover_time(t, TimeZone::utc()), "12-17 13:14:11.061 UTC");
  EXPECT_EQ(zone_label(t, zone("America/New_York")), "-05:00");
  EXPECT_EQ(zone_label(t, TimeZone::utc()), "UTC");
}

// Joins each tick's date, time and zone into one text, so a case can list what the axis shows.
std::vector<std::string> labels(const std::vector<TimeTick>& ticks) {
  std::vector<std::string> out;
  for (const TimeTick& t : ticks) out.push_back(tick_label(t));
  return out;
}

TEST(TimeTicks, FallOnRoundLocalTimesAcrossTheClockChanges) {
  struct Case {
    const char* name;
    const char* zone;
    const char* first;
    const char* last;
    std::size_t most;
    std::vector<std::string> labels;
    std::vector<const char*> instants;  // of the ticks, UTC
  };
  // Berlin fall-back: hourly ticks from 23:00 UTC read 01:00, 02:00 and then 02:00 again once the
  // offset drops to +01:00. Berlin spring-forward: 01:00 UTC is 03:00 +02:00, so 02:00 never
  // appears. New York six-hour: ticks stay on local 00, 06, 12 and 18, so the UTC gap across the
  // change is seven hours (04:00 to 11:00). The day case puts ticks at local midnight, which is
  // 04:00 UTC before the change and 05:00 after it.
  const Case kCases[] = {
      {"Berlin, clocks back: 02:00 twice", "Europe/Berlin", "2026-10-24T22:30:00Z",
       "2026-10-25T03:30:00Z", 6,
       {"10-25 01:00 +02:00", "02:00", "02:00 +01:00", "03:00", "04:00"},
       {"2026-10-24T23:00:00Z", "2026-10-25T00:00:00Z", "2026-10-25T01:00:00Z",
        "2026-10-25T02:00:00Z", "2026-10-25T03:00:00Z"}},
      {"Berlin, clocks forward: no 02:00", "Europe/Berlin", "2026-03-28T22:30:00Z",
       "2026-03-29T03:30:00Z", 6,
       {"03-29 00:00 +01:00", "01:00", "03:00 +02:00", "04:00", "05:00"},
       {"2026-03-28T23:00:00Z", "2026-03-29T00:00:00Z", "2026-03-29T01:00:00Z",
        "2026-03-29T02:00:00Z", "2026-03-29T03:00:00Z"}},
      {"New York, clocks back, six-hour ticks stay on the local quarter days", "America/New_York",
       "2026-10-31T12:00:00Z", "2026-11-02T00:00:00Z", 8,
       {"10-31 12:00 -04:00", "18:00", "11-01 00:00", "06:00 -05:00", "12:00", "18:00"},
       {"2026-10-31T16:00:00Z", "2026-10-31T22:00:00Z", "2026-11-01T04:00:00Z",
        "2026-11-01T11:00:00Z", "2026-11-01T17:00:00Z", "2026-11-01T23:00:00Z"}},
      {"New York, clocks forward, ten-minute ticks", "America/New_York", "2026-03-08T06:40:00Z",
       "2026-03-08T07:20:00Z", 6,
       {"03-08 01:40 -05:00", "01:50", "03:00 -04:00", "03:10", "03:20"},
       {"2026-03-08T06:40:00Z", "2026-03-08T06:50:00Z", "2026-03-08T07:00:00Z",
        "2026-03-08T07:10:00Z", "2026-03-08T07:20:00Z"}},
      {"UTC seconds", "utc", "2026-12-17T13:14:11.061Z", "2026-12-17T13:14:31.361Z", 6,
       {"12-17 13:14:15 UTC", "13:14:20", "13:14:25", "13:14:30"}, {}},
      {"milliseconds", "Europe/Berlin", "2026-12-17T13:14:11.061Z", "2026-12-17T13:14:11.081Z", 6,
       {"12-17 14:14:11.065 +01:00", "14:14:11.070", "14:14:11.075", "14:14:11.080"}, {}},
      {"days, at local midnight", "America/New_York", "2026-10-30T12:00:00Z",
       "2026-11-03T12:00:00Z", 6, {"10-31 -04:00", "11-01", "11-02 -05:00", "11-03"},
       {"2026-10-31T04:00:00Z", "2026-11-01T04:00:00Z", "2026-11-02T05:00:00Z",
        "2026-11-03T05:00:00Z"}},
      {"one instant", "Europe/Berlin", "2026-12-17T13:14:11.061Z", "2026-12-17T13:14:11.061Z", 6,
       {"12-17 14:14:11.061 +01:00"}, {"2026-12-17T13:14:11.061Z"}},
      {"reversed", "utc", "2026-12-17T13:14:12Z", "2026-12-17T13:14:11Z", 6, {}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The seconds case steps by 5 s and the milliseconds case by 5 ms, and both start at the first
    // round time after first, such as 13:14:15 for first 13:14:11.061.
    const auto ticks = time_ticks(at(c.first), at(c.last), zone(c.zone), c.most);
    EXPECT_THAT(labels(ticks), ElementsAreArray(c.labels));
    // Cases with an empty instants list are checked by their labels alone.
    if (!c.instants.empty()) {
      std::vector<std::int64_t> want;
      for (const char* i : c.instants) want.push_back(at(i));
      std::vector<std::int64_t> got;
      for (const TimeTick& t : ticks) got.push_back(t.ms);
      EXPECT_EQ(got, want);
    }
    // Every tick must fall between first and last, both included.
    for (const TimeTick& t : ticks) {
      EXPECT_GE(t.ms, at(c.first));
      EXPECT_LE(t.ms, at(c.last));
    }
  }
}

// The spans run from 1 ms to about 300 years, each starting 7 ms past a round second. Each span
// must give one to eight ticks, a little over most = 6, in strictly increasing order.
TEST(TimeTicks, StayFewOverAnySpan) {
  const TimeZone berlin = zone("Europe/Berlin");
  const std::int64_t t0 = at("2026-01-01T00:00:00.007Z");
  for (std::int64_t span : {1LL, 3LL, 999LL, 61'000LL, 3'600'000LL * 25, 86'400'000LL * 400,
                            86'400'000LL * 365 * 300}) {
    SCOPED_TRACE(span);
    const auto ticks = time_ticks(t0, t0 + span, berlin, 6);
    EXPECT_GE(ticks.size(), 1u);
    EXPECT_LE(ticks.size(), 8u);
    for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_LT(ticks[i - 1].ms, ticks[i].ms);
  }
}

}  // namespace
}  // namespace qor::support
