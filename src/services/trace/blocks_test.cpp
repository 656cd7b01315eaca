/*
 * Unit tests for the trace block layer: finding case-insensitive dotted paths in JSON rows,
 * turning scalars and times into text, building cards (blocks) from rows, building and sorting
 * lanes, assembling a trace and regrouping its cards by a field value. Time reading is tested by
 * comparison: parse_time, single cards and whole lanes must all agree with support::parse_time on
 * listed, generated and randomly edited texts. Helpers flatten lanes to names or ids, and build
 * bare cards and lanes, so each test can state its expectation as a plain list. Each test builds
 * its own input and does not depend on any other test.
 */
#include "services/trace/blocks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>

#include "support/time.hpp"

namespace qor::trace {
namespace {

using support::Json;
using ::testing::ElementsAre;

constexpr std::int64_t kMay1 = 1'714'521'600'000;  // 2024-05-01T00:00:00Z
// One hour in milliseconds. Tests add multiples of it and millisecond offsets to kMay1; for
// example, kMay1 + 8 * kHour + 250 is 08:00:00.250 on that day.
constexpr std::int64_t kHour = 3'600'000;

// Gives the trace's lane names in the trace's own order, so lane ordering can be checked with
// ElementsAre.
std::vector<std::string> lane_names(const Trace& t) {
  std::vector<std::string> names;
  for (const Lane& l : t.lanes) names.push_back(l.name);
  return names;
}

// Gives the lane's card ids in lane order. Ids are "{table}#{row number}", so they show which
// input row ended up in which place after sorting.
std::vector<std::string> block_ids(const Lane& l) {
  std::vector<std::string> ids;
  for (const Block& b : l.blocks) ids.push_back(b.id);
  return ids;
}

// Each case pairs a dotted path with the key that must come back spelled as it is in the row. The
// row holds keys that lower-case to the same text, non-ASCII capitals, and long keys whose
// neighbours in byte order sit just outside A–Z.
TEST(LookupEntry, MatchesSegmentsAgainstLowerCasedKeys) {
  const Json row = Json::parse(R"({
    "operation_Id": "op",
    "customDimensions": {"OrderId": "o-1", "Inner": {"Deep": 7}},
    "ID": 1, "Id": 2, "id": 3,
    "Ärende": "sv", "\u039f\u0394\u039f\u03a3": "el",
    "scalar": "x",
    "\u212Aelvin": 1, "_Internal": 2, "9Lives": 3,
    "LongerPrefix\u00c4rende": 4, "Zeta[Alpha@Omega_Z": 5
  })");
  struct Case {
    const char* path;
    // std::nullopt means the lookup must find nothing.
    std::optional<std::string> key;  // the key as written, or nothing found
  };
  const Case kCases[] = {
      {"operation_id", "operation_Id"},
      {"operation_ie", std::nullopt},  // differs in the last of two overlapping words only
      {"Operation_Id", std::nullopt},  // the path itself is not lower-cased
      {"customdimensions.orderid", "OrderId"},
      {"customdimensions.inner.deep", "Deep"},
      {"customdimensions.missing", std::nullopt},
      {"scalar.below", std::nullopt},  // a string has no members
      {"id", "ID"},                    // first of the keys that lower-case alike, byte order
      {"ärende", "Ärende"},
      // Final sigma: ΟΔΟΣ lower-cases to οδος ending in ς (U+03C2), not σ (U+03C3).
      {"\xce\xbf\xce\xb4\xce\xbf\xcf\x83", std::nullopt},
      {"\xce\xbf\xce\xb4\xce\xbf\xcf\x82", "\xce\x9f\xce\x94\xce\x9f\xce\xa3"},
      {"kelvin", "\u212Aelvin"},  // the Kelvin sign lower-cases to a plain k
      {"_internal", "_Internal"},
      {"9lives", "9Lives"},
      {"", std::nullopt},
      {"customdimensions.", std::nullopt},
      // Keys longer than a machine word, around the edges of the capital letters.
      {"longerprefix\u00e4rende", "LongerPrefix\u00c4rende"},
      {"longerprefix\u00c4rende", std::nullopt},
      {"zeta[alpha@omega_z", "Zeta[Alpha@Omega_Z"},
      {"zeta{alpha`omega_z", std::nullopt},
      {"zeta[alpha@omega_", std::nullopt},
      {"customdimensionz", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    const auto found = lookup_entry(row, c.path);
    // ASSERT rather than EXPECT, so a mismatch stops the case before *c.key is read when it holds
    // no key.
    ASSERT_EQ(found.has_value(), c.key.has_value());
    if (found) {
      EXPECT_EQ(found->key, *c.key);
    }
  }
  // The found entry also carries the member's value, so the nested "Deep" resolves to the number
  // 7. A root that is not an object, such as an array, yields nothing.
  EXPECT_EQ(*lookup_entry(row, "customdimensions.inner.deep")->value, Json(7));
  EXPECT_FALSE(lookup_entry(Json::array({1}), "x"));
}

// Booleans, numbers and non-empty strings get text; an empty string, null, arrays and objects get
// none. For example, 1.5 comes out as "1.5" and -3 as "-3".
TEST(ScalarText, GivesTextOfScalarsOnly) {
  struct Case {
    Json value;
    std::optional<std::string> text;
  };
  const Case kCases[] = {
      {Json(true), "true"},        {Json(false), "false"},   {Json(500), "500"},
      {Json(-3), "-3"},            {Json(1.5), "1.5"},       {Json("x y"), "x y"},
      {Json(""), std::nullopt},    {Json(nullptr), std::nullopt},
      {Json::array({1}), std::nullopt}, {Json::object({{"a", 1}}), std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(scalar_text(c.value), c.text);
  }
}

// Builds lanes of the texts, one after another (a lane's reader remembers the last date it
// read), and checks each card's time and time text against the general reader.
void expect_lanes_read_as_the_general_reader(const std::vector<std::string>& texts) {
  // Splits the texts into chunks of at most kMaxCardsPerLane rows, because a lane keeps only its
  // first rows and one big lane would drop the rest.
  for (std::size_t start = 0; start < texts.size(); start += kMaxCardsPerLane) {
    std::vector<Json> rows;
    for (std::size_t i = start; i < texts.size() && rows.size() < kMaxCardsPerLane; ++i)
      rows.push_back({{"t", texts[i]}, {"n", i}});
    // The roles are time field "t", no label field and no details. The lane key "k" is absent from
    // the rows, which does not affect time reading.
    for (const Block& card : build_lane({"T", "k"}, std::move(rows), {"t", "", {}}).blocks) {
      // "n" is the index into the whole texts vector, not into the chunk, so it indexes texts
      // directly wherever sorting put the card.
      const std::string& text = texts[card.row->at("n").get<std::size_t>()];
      const auto general = support::parse_time(Json(text));
      EXPECT_EQ(card.time, general) << text;
      // An unreadable text must leave the time text empty rather than formatting some default
      // time.
      EXPECT_EQ(card.time_text, general ? format_time(*general) : "") << text;
    }
  }
}

// Cards read "…Z" times in one pass and every other text through the support reader; both
// must give the same time, and the card the same time text, for every text of that form.
TEST(ParseTime, ZoneZTextsReadAsTheGeneralReaderReadsThem) {
  // The listed texts include: upper and lower case T and Z, a space separator, fractions of many
  // lengths, broken fractions, the first and last years, second 60, impossible dates, other zone
  // forms, stray and multi-byte characters, and NUL-filled strings. The checks at the end show
  // that ".1239" reads as 123 ms.
  std::vector<std::string> texts = {
      "2024-05-01T08:00:00Z", "2024-05-01t08:00:00z", "2024-05-01 08:00:00Z",
      "2024-05-01T08:00:00.5Z", "2024-05-01T08:00:00.25Z", "2024-05-01T08:00:00.123Z",
      "2024-05-01T08:00:00.1239Z", "2024-05-01T08:00:00.9999999999999999999999Z",
      "2024-05-01T08:00:00.000000000000000000000000001Z", "2024-05-01T08:00:00.Z",
      "2024-05-01T08:00:00..5Z", "2024-05-01T08:00:00.5.Z", "2024-05-01T08:00:00.12a4Z",
      "0000-01-01T00:00:00Z", "0000-02-29T00:00:00Z", "0000-12-31T23:59:59.999Z",
      "9999-12-31T23:59:59.999Z", "9999-12-31T23:59:60Z", "2024-12-31T23:59:60.500Z",
      "2024-05-01T08:00:60Z", "2024-05-01T08:00:61Z", "2024-05-01T08:60:00Z", "2024-05-01T24:00:00Z",
      "2024-02-29T12:00:00Z", "2023-02-29T12:00:00Z", "1900-02-29T00:00:00Z", "2000-02-29T00:00:00Z",
      "2100-02-29T00:00:00Z", "2024-04-31T00:00:00Z", "2024-13-01T00:00:00Z", "2024-00-10T00:00:00Z",
      "2024-01-00T00:00:00Z", "2024-01-32T00:00:00Z", "2024-05-01T08:00Z", "2024-05-01T08:00:00",
      "2024-05-01T08:00:00+00:00", "2024-05-01T08:00:00ZZ", "2024-05-01T08:00:00Zx", "2024-05-01T08:00:00 Z",
      " 2024-05-01T08:00:00Z", "+024-05-01T08:00:00Z", "-024-05-01T08:00:00Z", "2024/05/01T08:00:00Z",
      "2024-05-01X08:00:00Z", "2024-05-01T08-00:00Z", "2024-05-01T08:00-00Z", "2024-05-01T08:0a:00Z",
      "2024-05-01T08:00:0\xb9Z", "\xef\xbc\x92""024-05-01T08:00:00Z", "Z", "", "2024-05-01TZ",
      std::string(10, '\0') + "T00:00:00Z", std::string(20, '\0')};
  // Every month and day around the month's ends, in years that are and are not leap years.
  for (int year : {0, 1, 4, 100, 400, 1900, 1970, 2000, 2023, 2024, 2100, 9999})
    for (int month = 0; month <= 13; ++month)
      for (int day : {0, 1, 28, 29, 30, 31, 32}) {
        // 40 bytes is ample, since every year here has at most four digits and the text is 24
        // characters. Months 0 and 13 and days 0 and 32 are invalid. Days 28–31 test each month's
        // end, with February in leap years (4, 400, 2000, 2024) and non-leap years (1900, 2100,
        // 2023).
        char text[40];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT23:59:59.999Z", year, month, day);
        texts.push_back(text);
      }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto general = support::parse_time(Json(text));
    EXPECT_EQ(parse_time(Json(text)), general);
    // A card built alone from {"t": text} must give the same time and time text as the general
    // reader.
    const Block card = build_block(Json{{"t", text}}, {"T", "k"}, "T#0", {"t", "", {}});
    EXPECT_EQ(card.time, general);
    EXPECT_EQ(card.time_text, general ? format_time(*general) : "");
  }
  // The same texts one after another in lanes, whose reader remembers the last date it read.
  expect_lanes_read_as_the_general_reader(texts);
  // These pin the shared result to fixed numbers, because agreement alone would also pass if both
  // readers gave the same wrong time. Year 0 lies before the epoch, so its first instant is
  // negative.
  EXPECT_EQ(parse_time(Json("0000-01-01T00:00:00Z")), -62'167'219'200'000);
  EXPECT_EQ(parse_time(Json("9999-12-31T23:59:59.999Z")), 253'402'300'799'999);
  EXPECT_EQ(parse_time(Json("2024-05-01T08:00:00.1239Z")), kMay1 + 8 * kHour + 123);
}

// Texts one or two bytes away from the form, read alone and one after another in lanes (whose
// reader remembers the last date): every one reads as the general reader reads it.
TEST(ParseTime, TextsNearTheZoneZFormReadAsTheGeneralReaderReadsThem) {
  // The edit alphabet: the digits and separators of the form, both cases of T and Z, a space, "x",
  // "+", a NUL byte and the byte 0xff.
  const std::string kBytes = std::string("0123456789-:.TtZz x+") + '\0' + "\xff";
  // The three base texts are a full time with milliseconds, a leap-day time without a fraction,
  // and a year-0 time with a space separator and a lower-case z.
  const std::string kBase[] = {"2024-05-01T08:00:00.123Z", "2024-02-29T23:59:59Z",
                               "0000-01-01 00:00:00.9z"};
  // A fixed nonzero seed gives the same 4000 texts on every run, so a failure can be reproduced. A
  // xorshift state of zero would stay zero forever.
  std::uint64_t state = 88172645463325252u;  // xorshift: the same texts every run
  auto next = [&](std::uint64_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Reduces the state to an index in [0, n). The slight bias from the modulo does not matter for
    // choosing edits.
    return static_cast<std::size_t>(state % n);
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 4000; ++i) {
    std::string text = kBase[next(std::size(kBase))];
    // next(2) is 0 or 1, so each text gets one or two edits, and each edit may land on a text
    // already changed.
    for (std::size_t edits = 1 + next(2); edits > 0; --edits) {
      // at can equal text.size(), so an insert can append at the end. Replace and erase skip that
      // position, since no byte is there.
      const std::size_t at = next(text.size() + 1);
      switch (next(3)) {
        case 0:
          if (at < text.size()) text[at] = kBytes[next(kBytes.size())];
          break;
        case 1: text.insert(at, 1, kBytes[next(kBytes.size())]); break;
        default:
          if (at < text.size()) text.erase(at, 1);
      }
    }
    texts.push_back(std::move(text));
  }
  // ASSERT stops at the first disagreement and prints its text, instead of reporting thousands of
  // follow-on failures.
  for (const std::string& text : texts)
    ASSERT_EQ(parse_time(Json(text)), support::parse_time(Json(text))) << text;
  expect_lanes_read_as_the_general_reader(texts);
}

// The output is month-day and UTC time to the millisecond, with no year. -1 ms is the last
// millisecond before the epoch, so it shows 12-31 23:59:59.999.
TEST(FormatTime, MonthDayAndTimeInUtc) {
  EXPECT_EQ(format_time(kMay1 + 8 * kHour + 500), "05-01 08:00:00.500");
  EXPECT_EQ(format_time(0), "01-01 00:00:00.000");
  EXPECT_EQ(format_time(-1), "12-31 23:59:59.999");
  // The whole 64-bit range has a calendar date.
  EXPECT_FALSE(format_time(std::numeric_limits<std::int64_t>::min()).empty());
  EXPECT_FALSE(format_time(std::numeric_limits<std::int64_t>::max()).empty());
}

// Gaps under a second print in whole ms. From 1000 ms up, the output has one decimal in the
// largest unit that fits; for example, 90,000 ms is 1.5 min. Only values at or just past unit
// boundaries are checked here.
TEST(FormatGap, PicksTheUnitByMagnitude) {
  const std::pair<std::int64_t, const char*> kCases[] = {
      {0, "+0ms"},           {999, "+999ms"},         {1000, "+1.0s"},
      {1500, "+1.5s"},       {60'000, "+1.0min"},     {90'000, "+1.5min"},
      {3'600'000, "+1.0h"},  {5'400'000, "+1.5h"},    {86'400'000, "+1.0d"},
      {129'600'000, "+1.5d"},
  };
  for (const auto& [ms, text] : kCases) EXPECT_EQ(format_gap(ms), text) << ms;
}

// A request row with a nested dynamic column, housekeeping columns and texts on both sides
// of the length limits.
Json request_row() {
  // Aa28 holds 28 characters and Ab29 holds 29, straddling the fill limit. The nested Message
  // holds 40 characters, so it gets cut. TenantId, _ResourceId and __qor_lane are columns that
  // filling must skip.
  return Json::parse(R"({
    "TimeGenerated": "2024-05-01T08:00:00.250Z",
    "OperationId": "op-0001",
    "ResultCode": "500",
    "Level": "Error",
    "TenantId": "tenant",
    "_ResourceId": "/sub/x",
    "__qor_lane": "AppRequests",
    "Aa28": "abcdefghijklmnopqrstuvwxyz01",
    "Ab29": "abcdefghijklmnopqrstuvwxyz012",
    "customDimensions": {"Region": "eu-west", "Message": "0123456789012345678901234567890123456789"}
  })");
}

// build_block takes the row, the lane's table and key column, the card id, and the roles {time
// field, label field, detail paths}. The id is used exactly as passed, the label comes from the
// label field's value, and key_value comes from the key column.
TEST(BuildBlock, TakesTimeLabelKeyAndFacts) {
  const std::vector<std::string> details = {"level", "customdimensions.message", "resultcode"};
  const Block b = build_block(request_row(), {"AppRequests", "OperationId"}, "AppRequests#3",
                              {"timegenerated", "level", details});
  EXPECT_EQ(b.id, "AppRequests#3");
  EXPECT_EQ(b.table, "AppRequests");
  EXPECT_EQ(b.label, "Error");
  EXPECT_EQ(b.time, kMay1 + 8 * kHour + 250);
  EXPECT_EQ(b.time_text, "05-01 08:00:00.250");
  EXPECT_EQ(b.key_value, "op-0001");
  EXPECT_EQ(*b.row, request_row());
  // "level" is the label: no fact. The message is cut to 27 characters and "…". Then the
  // result code, and nothing more: three facts.
  EXPECT_THAT(b.facts, ElementsAre(Fact{"Message", "012345678901234567890123456\u2026"},
                                   Fact{"ResultCode", "500"}, Fact{"Aa28", "abcdefghijklmnopqrstuvwxyz01"}));
}

// With no detail paths, every fact comes from filling with the row's short scalar columns.
TEST(BuildBlock, FillsFromShortColumnsSkippingRolesLaneAndSystemColumns) {
  const Block b = build_block(request_row(), {"AppRequests", "OperationId"}, "AppRequests#0",
                              {"timegenerated", "level", {}});
  // In key order: Aa28 (28 bytes) yes, Ab29 (29 bytes) no, Level is the label, OperationId the
  // key, ResultCode yes, TenantId system, TimeGenerated the time, _ResourceId system,
  // __qor_lane the lane column, customDimensions an object.
  EXPECT_THAT(b.facts, ElementsAre(Fact{"Aa28", "abcdefghijklmnopqrstuvwxyz01"},
                                   Fact{"ResultCode", "500"}));
}

// Missing, empty, null or unreadable fields give defaults instead of failing: the label falls back
// to the table name, there is no time, and key_value is empty. Null "X" adds no fact.
TEST(BuildBlock, FallsBackWhenFieldsAreMissing) {
  const Json row = Json::parse(R"({"Level": "", "Time": "yesterday", "X": null})");
  const Block b = build_block(row, {"Tbl", "OrderId"}, "Tbl#0", {"time", "level", {}});
  EXPECT_EQ(b.label, "Tbl");  // an empty label text counts as none
  EXPECT_EQ(b.time, std::nullopt);
  EXPECT_EQ(b.time_text, "");
  EXPECT_EQ(b.key_value, "");
  EXPECT_TRUE(b.facts.empty());

  // Empty roles mean no time, label or detail fields, but filling still runs; the number 1 becomes
  // the fact text "1".
  const Block no_roles = build_block(Json::parse(R"({"A": 1})"), {"Tbl", "K"}, "Tbl#1", {});
  EXPECT_EQ(no_roles.label, "Tbl");
  EXPECT_THAT(no_roles.facts, ElementsAre(Fact{"A", "1"}));
}

// Cutting a detail value counts characters: 28 two-byte é pass whole, while 29 become 27 plus "…".
// Filling counts bytes: 14 é are 28 bytes and qualify, but 14 é plus "x" is 29 bytes and is
// skipped.
TEST(BuildBlock, CountsCharactersWhenCuttingAndBytesWhenFilling) {
  auto repeat = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "\u00e9";  // two bytes each
    return out;
  };
  const std::vector<std::string> details = {"a", "b"};
  const Block named = build_block(Json{{"a", repeat(28)}, {"b", repeat(29)}}, {"T", "k"}, "T#0",
                                  {"", "", details});
  EXPECT_THAT(named.facts, ElementsAre(Fact{"a", repeat(28)}, Fact{"b", repeat(27) + "\u2026"}));

  const Block filled = build_block(Json{{"c", repeat(14)}, {"d", repeat(14) + "x"}}, {"T", "k"},
                                   "T#0", {});
  EXPECT_THAT(filled.facts, ElementsAre(Fact{"c", repeat(14)}));  // 28 bytes in, 29 out
}

// Details here repeat a path, name the key column, name the lane column, and name a path that does
// not exist. Each field is shown once, the key and lane columns never become facts, a missing path
// adds nothing, and the short column Zed is filled in afterwards.
TEST(BuildBlock, DetailFactsNeverRepeatAFieldAndKeepTheRowsSpelling) {
  const Json row = Json::parse(R"({"Region": "eu", "region2": "x", "Status": "ok", "Zed": "z"})");
  const std::vector<std::string> details = {"status", "status", "region", "__qor_lane", "nope"};
  const Block b = build_block(row, {"T", "Region2"}, "T#0", {"", "", details});
  // "region2" is the key (lower-cased before comparing); "status" is shown once.
  EXPECT_THAT(b.facts, ElementsAre(Fact{"Status", "ok"}, Fact{"Region", "eu"}, Fact{"Zed", "z"}));
  EXPECT_EQ(b.key_value, "x");
}

// When the chosen time field is absent, null, unreadable or nested and missing, the card takes
// TimeGenerated and is marked as using ingestion time. When the chosen field reads, or
// TimeGenerated itself cannot be read, the card is not marked. Numeric TimeGenerated 1714550400 is
// read as epoch seconds, giving kMay1 + 8 hours. The name "timeGenerated" matches without regard
// to case, and a text with a space separator and no zone reads as UTC.
TEST(BuildBlock, ARowWithoutAReadableTimeTakesItsIngestionTime) {
  struct Case {
    const char* name;
    const char* row;
    const char* time_field;
    std::optional<std::int64_t> time;
    bool ingestion_time;
  };
  const Case kCases[] = {
      {"field present", R"({"End": "2024-05-01T09:00:00Z", "TimeGenerated": "2024-05-01T08:00:00Z"})",
       "end", kMay1 + 9 * kHour, false},
      {"field absent", R"({"TimeGenerated": "2024-05-01T08:00:00.5Z"})", "end", kMay1 + 8 * kHour + 500,
       true},
      {"field unreadable", R"({"End": "soon", "TimeGenerated": "2024-05-01T08:00:00Z"})", "end",
       kMay1 + 8 * kHour, true},
      {"field null", R"({"End": null, "TimeGenerated": 1714550400})", "end", kMay1 + 8 * kHour, true},
      {"nested field absent", R"({"Props": {}, "timeGenerated": "2024-05-01 08:00:00"})", "props.end",
       kMay1 + 8 * kHour, true},
      {"no TimeGenerated", R"({"End": "soon"})", "end", std::nullopt, false},
      {"TimeGenerated unreadable", R"({"TimeGenerated": "later"})", "end", std::nullopt, false},
      {"time field is TimeGenerated", R"({"TimeGenerated": "later"})", "timegenerated", std::nullopt,
       false},
      // No time field chosen: the cards stay untimed, as asked.
      {"no time field", R"({"TimeGenerated": "2024-05-01T08:00:00Z"})", "", std::nullopt, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Block b = build_block(Json::parse(c.row), {"T", "K"}, "T#0", {c.time_field, "", {}});
    EXPECT_EQ(b.time, c.time);
    EXPECT_EQ(b.ingestion_time, c.ingestion_time);
    EXPECT_EQ(b.time_text, b.time ? format_time(*b.time) : "");
  }
}

// Row 0 reads End at 08:00:03 and ignores its 07:00 TimeGenerated. Rows 1 and 4 fall back to
// TimeGenerated at 08:00:01 and 08:00:04. Row 3 reads 08:00:02, and row 2 has no time at all, so
// it goes last. Fallback cards sort among the others by their fallback time.
TEST(BuildLane, IngestionTimedCardsSortAndSpanAsOthers) {
  std::vector<Json> rows = {
      {{"End", "2024-05-01T08:00:03Z"}, {"TimeGenerated", "2024-05-01T07:00:00Z"}},
      {{"TimeGenerated", "2024-05-01T08:00:01Z"}},
      {{"End", "bad"}},
      {{"End", "2024-05-01T08:00:02Z"}},
      {{"End", "bad"}, {"TimeGenerated", "2024-05-01T08:00:04Z"}},
  };
  const Lane lane = build_lane({"T", "K"}, rows, {"end", "", {}});
  EXPECT_THAT(block_ids(lane), ElementsAre("T#1", "T#3", "T#0", "T#4", "T#2"));
  std::vector<bool> marked;
  for (const Block& b : lane.blocks) marked.push_back(b.ingestion_time);
  EXPECT_THAT(marked, ElementsAre(true, false, false, true, false));
  // The chosen field wins over TimeGenerated (07:00 is not the span's start); the fallback
  // card at 08:00:04 ends it.
  const Trace t = assemble_trace({lane}, "v", "K", false);
  ASSERT_TRUE(t.span);
  EXPECT_EQ(t.span->first, kMay1 + 8 * kHour + 1000);
  EXPECT_EQ(t.span->second, kMay1 + 8 * kHour + 4000);
  // Re-laning keeps the mark.
  const Trace relaned = relane(t, "end", {});
  std::size_t still_marked = 0;
  for (const Lane& l : relaned.lanes)
    for (const Block& b : l.blocks) still_marked += b.ingestion_time;
  EXPECT_EQ(still_marked, 2u);
}

// Cards sort by time ascending, and equal times keep row order (T#2 before T#4, both at 08:00:01).
// Untimed cards, whether the field is missing or unreadable, come last in row order.
TEST(BuildLane, SortsByTimeWithUntimedCardsLastInRowOrder) {
  std::vector<Json> rows = {
      {{"t", "2024-05-01T08:00:02Z"}},
      {{"x", 1}},
      {{"t", "2024-05-01T08:00:01Z"}},
      {{"t", "bad"}},
      {{"t", "2024-05-01T08:00:01Z"}, {"second", true}},
  };
  // A lane with rows is Reached with no error, and its detail is the lane's key column.
  const Lane lane = build_lane({"T", "OrderId"}, rows, {"t", "", {}});
  EXPECT_EQ(lane.name, "T");
  EXPECT_EQ(lane.detail, "OrderId");
  EXPECT_EQ(lane.status, LaneStatus::Reached);
  EXPECT_FALSE(lane.error);
  EXPECT_THAT(block_ids(lane), ElementsAre("T#2", "T#4", "T#0", "T#1", "T#3"));
}

TEST(BuildLane, CardIdsAreTheTableAndRowNumberWhateverTheNameLength) {
  // Names beyond a short string's own buffer (15 bytes) included: an id outgrowing it once
  // carried the rest of the grown buffer along.
  const std::vector<std::string> names = {"T", "AppRequests", "OrderEvents_CL", "PaymentEvents_CL",
                                           "WarehouseScans_CL", std::string(40, 'x')};
  for (const std::string& table : names) {
    // Twelve identical rows push the row numbers into two digits.
    const Lane lane = build_lane({table, "k"}, std::vector<Json>(12, Json{{"k", "v"}}), {});
    ASSERT_EQ(lane.blocks.size(), 12u);
    EXPECT_EQ(lane.blocks[0].id, table + "#0");
    EXPECT_EQ(lane.blocks[11].id, table + "#11");
  }
}

// Rows past the first 200 are dropped, and the cards kept are the first 200 in row order. Without
// rows, the lane is Awaiting, still shows its key column as detail, and has no cards.
TEST(BuildLane, KeepsTheFirst200RowsAndIsAwaitingWithoutRows) {
  std::vector<Json> rows;
  for (int i = 0; i < 205; ++i) rows.push_back({{"n", i}});
  const Lane lane = build_lane({"T", "k"}, rows, {});
  ASSERT_EQ(lane.blocks.size(), 200u);
  EXPECT_EQ(lane.blocks.back().id, "T#199");
  EXPECT_EQ(*lane.blocks.back().row, Json({{"n", 199}}));

  const Lane empty = build_lane({"U", "k"}, {}, {});
  EXPECT_EQ(empty.status, LaneStatus::Awaiting);
  EXPECT_EQ(empty.detail, "k");
  EXPECT_TRUE(empty.blocks.empty());
}

// Ids of every length around the string's inline room (15 bytes) and its first growth (30):
// each id holds exactly "{table}#{n}", nothing more.
TEST(BuildLane, IdsOfLongTableNamesAreExactlyTableHashIndex) {
  // Twelve rows give both one-digit and two-digit suffixes.
  std::vector<Json> rows;
  for (int i = 0; i < 12; ++i) rows.push_back({{"n", i}});
  std::vector<std::string> tables = {"AppDependencies", "AppExceptionsAndTraces",
                                     "\u00c4rendeh\u00e4ndelser"};
  // Table names of 10 to 34 bytes, plus "#" and the index, give ids both around the inline
  // capacity of 15 bytes and around its first growth to 30.
  for (std::size_t n = 10; n <= 34; ++n) tables.push_back(std::string(n, 'T'));
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    const Lane lane = build_lane({table, "k"}, rows, {});
    ASSERT_EQ(lane.blocks.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string want = table + "#" + std::to_string(i);
      const std::string& id = lane.blocks[i].id;
      ASSERT_EQ(id.size(), want.size()) << id;
      // Checking the size, the raw bytes and the terminator tests the buffer itself, including
      // that c_str() ends right after the id.
      EXPECT_EQ(std::memcmp(id.data(), want.data(), want.size()), 0) << id;
      EXPECT_EQ(id.c_str()[id.size()], '\0');
    }
  }
}

// Builds a bare card for the lane and trace tests. The table is the id up to "#", or the whole id
// when there is none; the row is left empty.
Block timed(std::string id, std::optional<std::int64_t> time, std::string key_value = "") {
  Block b;
  b.id = std::move(id);
  b.table = b.id.substr(0, b.id.find('#'));
  b.time = time;
  b.key_value = std::move(key_value);
  return b;
}

// Builds a bare lane with a name, a status and cards; detail and error keep their defaults.
Lane lane_of(std::string name, LaneStatus status, std::vector<Block> blocks = {}) {
  Lane l;
  l.name = std::move(name);
  l.status = status;
  l.blocks = std::move(blocks);
  return l;
}

// Reached lanes come first, ordered by their earliest card ("late" counts as 20, after "early" at
// 10). Untimed Reached lanes follow by name, then Awaiting lanes by name, then Failed, then
// OffPath. There is only one Failed and one OffPath lane, so order within those groups is not
// tested.
TEST(SortLanes, ByStatusThenEarliestTimeThenName) {
  std::vector<Lane> lanes = {
      lane_of("off", LaneStatus::OffPath),
      lane_of("late", LaneStatus::Reached, {timed("late#0", 50), timed("late#1", 20)}),
      lane_of("b-await", LaneStatus::Awaiting),
      lane_of("failed", LaneStatus::Failed),
      lane_of("untimed", LaneStatus::Reached, {timed("untimed#0", std::nullopt)}),
      lane_of("early", LaneStatus::Reached, {timed("early#0", 10)}),
      lane_of("a-await", LaneStatus::Awaiting),
      lane_of("also-untimed", LaneStatus::Reached, {timed("also-untimed#0", std::nullopt)}),
  };
  std::vector<std::string> names;
  for (const Lane& l : sort_lanes(lanes)) names.push_back(l.name);
  EXPECT_THAT(names, ElementsAre("early", "late", "also-untimed", "untimed", "a-await", "b-await",
                                 "failed", "off"));
}

// The span runs from the earliest to the latest timed card across all lanes, −5 to 300 here,
// ignoring untimed cards. rows counts every card, 6. Matches count cards per key value with the
// most frequent first; B#2's empty key value is not counted. Lanes are ordered as sort_lanes
// orders them: A (earliest −5), then B (100), then untimed C.
TEST(AssembleTrace, ComputesSpanRowsAndMatches) {
  std::vector<Lane> lanes = {
      lane_of("B", LaneStatus::Reached,
              {timed("B#0", 300, "v2"), timed("B#1", std::nullopt, "v1"), timed("B#2", 100, "")}),
      lane_of("A", LaneStatus::Reached, {timed("A#0", 200, "v1"), timed("A#1", -5, "v2")}),
      lane_of("C", LaneStatus::Reached, {timed("C#0", std::nullopt, "v0")}),
  };
  const Trace t = assemble_trace(lanes, "v", "OperationId", true);
  EXPECT_THAT(lane_names(t), ElementsAre("A", "B", "C"));
  EXPECT_EQ(t.span, Span(-5, 300));
  EXPECT_EQ(t.rows, 6u);
  EXPECT_THAT(t.matches, ElementsAre(Match{"v1", 2}, Match{"v2", 2}, Match{"v0", 1}));
  EXPECT_EQ(t.value, "v");
  EXPECT_EQ(t.key_label, "OperationId");
  EXPECT_TRUE(t.partial);

  // A single card with an empty key value and no time gives no span and no matches.
  const Trace untimed = assemble_trace({lane_of("C", LaneStatus::Reached, {timed("C#0", std::nullopt)})},
                                       "v", "k", false);
  EXPECT_EQ(untimed.span, std::nullopt);
  EXPECT_TRUE(untimed.matches.empty());
}

// Three table lanes with cards, a failed lane, an off-path lane and an awaiting lane.
Trace mixed_trace() {
  // Every card shares the key value "k" and carries a row. The rows spell the region path with
  // different casing, and one row lacks it.
  auto card = [](std::string table, int n, std::optional<std::int64_t> time, Json row) {
    Block b = timed(table + "#" + std::to_string(n), time, "k");
    b.row = SharedRow(std::move(row));
    return b;
  };
  std::vector<Lane> lanes = {
      lane_of("Requests", LaneStatus::Reached,
              {card("Requests", 0, 10, {{"Properties", {{"Region", "eu"}}}}),
               card("Requests", 1, 40, {{"Properties", {{"Region", "us"}}}}),
               card("Requests", 2, std::nullopt, {{"Other", 1}})}),
      lane_of("Events", LaneStatus::Reached,
              {card("Events", 0, 5, {{"properties", {{"region", "eu"}}}}),
               card("Events", 1, 60, {{"properties", {{"region", ""}}}})}),
      lane_of("Broken", LaneStatus::Failed),
      lane_of("Elsewhere", LaneStatus::OffPath),
      lane_of("Quiet", LaneStatus::Awaiting),
  };
  // Only the failed lane carries an error and detail, so the later comparison shows relane passes
  // it through unchanged.
  lanes[2].error = "the query timed out";
  lanes[2].detail = "OrderId";
  return assemble_trace(std::move(lanes), "k", "OrderId", false);
}

// Cards are regrouped by the case-insensitive path value. "eu" holds Events#0 (5) and Requests#0
// (10) in time order, with its source tables listed sorted and joined by ", ". Known value "ap"
// gets an empty Awaiting lane with no detail, and the known "eu" is not duplicated. The
// missing-value lane takes its name from the path's last segment. Off-path and awaiting lanes are
// dropped, and the failed lane is kept at the end.
TEST(Relane, GroupsCardsByValueAndKeepsFailedLanes) {
  const Trace before = mixed_trace();
  const std::vector<std::string> known = {"ap", "eu"};
  const Trace after = relane(before, "properties.region", known);

  EXPECT_THAT(lane_names(after), ElementsAre("eu", "us", "(no region)", "ap", "Broken"));
  const Lane& eu = after.lanes[0];
  EXPECT_THAT(block_ids(eu), ElementsAre("Events#0", "Requests#0"));
  EXPECT_EQ(eu.detail, "Events, Requests");
  EXPECT_EQ(eu.status, LaneStatus::Reached);
  // No text (missing or empty) groups under the missing name, sorted by time, untimed last.
  EXPECT_THAT(block_ids(after.lanes[2]), ElementsAre("Events#1", "Requests#2"));
  EXPECT_EQ(after.lanes[2].detail, "Events, Requests");
  const Lane& ap = after.lanes[3];
  EXPECT_TRUE(ap.blocks.empty());
  EXPECT_EQ(ap.status, LaneStatus::Awaiting);
  EXPECT_EQ(ap.detail, std::nullopt);
  EXPECT_EQ(after.lanes[4], before.lanes[3]);  // the failed lane, untouched

  // Everything but the lanes stays.
  Trace same_but_lanes = after;
  // Restoring the old lanes must give back the original trace, which shows relane changes nothing
  // but the lanes.
  same_but_lanes.lanes = before.lanes;
  EXPECT_EQ(same_but_lanes, before);
}

// An empty field returns the trace unchanged, even when known values are given. For the plain path
// "other", only Requests#2 has a value, which becomes lane "1". The rest go to "(no other)", which
// sorts first because its earliest card is at 5, while lane "1" has no time.
TEST(Relane, EmptyFieldReturnsTheTraceAndPlainPathUsesItsWholeName) {
  const Trace before = mixed_trace();
  EXPECT_EQ(relane(before, "", std::vector<std::string>{"x"}), before);
  const Trace by_other = relane(before, "other", {});
  EXPECT_THAT(lane_names(by_other), ElementsAre("(no other)", "1", "Broken"));
}

}  // namespace
}  // namespace qor::trace
