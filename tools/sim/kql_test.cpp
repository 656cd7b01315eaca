/*
 * Exercises the query engine end to end against the fixture workspace: each test feeds KQL text
 * through run_query and checks either the ResultTable's columns and rows or the QueryError's kind,
 * position and wording, plus the nested JSON body that error_json builds from it. The Kql fixture
 * pins every query to kNow, so ago() and timespan windows resolve the same way on each run.
 * Expected order ids are listed in the order the engine returns rows, so row order is itself under
 * test. Two free tests check parse_timespan and the datetime reader and writer on their own.
 */
#include "sim/kql.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/test_fixture.hpp"

namespace qor::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using nlohmann::json;
using fixtures::column;
using fixtures::column_names;
using fixtures::fixture;
using fixtures::kNow;

class Kql : public ::testing::Test {
 protected:
  // Runs one query against ws_ with now pinned to kNow. The window is set only when a timespan
  // text is passed, so a null timespan leaves TimeGenerated unlimited; an unparseable timespan
  // throws from value() instead of running with no window.
  std::expected<ResultTable, QueryError> run(std::string_view text, const char* timespan = nullptr) {
    QueryContext context{.now = kNow, .window = std::nullopt};
    if (timespan) context.window = parse_timespan(timespan, kNow).value();
    return run_query(text, ws_, context);
  }
  // Returns the table for a query expected to succeed. On an error it records a non-fatal failure
  // carrying the query and the message, then returns an empty ResultTable so the remaining cases
  // in the same test still run.
  ResultTable ok(std::string_view text, const char* timespan = nullptr) {
    auto r = run(text, timespan);
    if (!r) ADD_FAILURE() << text << "\n-> " << r.error().message;
    return r.value_or(ResultTable{});
  }

  // Built by fixture() for each test object, so no test sees rows changed by another.
  Workspace ws_ = fixture();
};

// Every syntax error must name the offending token, with <EOF> for input that ends too early, and
// the line and column where that token starts.
TEST_F(Kql, SyntaxErrorsNameTheTokenAndItsPosition) {
  struct Case {
    const char* query;
    const char* token;
    int line;
    int pos;
  };
  const Case kCases[] = {
      {"Orders | where", "<EOF>", 1, 14},
      {"Orders\n| frobnicate OrderId", "frobnicate", 2, 2},
      {"Orders | where OrderId = 'a'", "=", 1, 23},
      {"Orders | where OrderId == \"abc", "\"abc", 1, 26},
      {"Orders | take ten", "ten", 1, 14},
      {"Orders | project-away Note", "-", 1, 16},
      {"let v = 1\nOrders", "Orders", 2, 0},
      {"Orders | where OrderId == 1 )", ")", 1, 28},
  };
  for (const Case& c : kCases) {
    auto r = run(c.query);
    ASSERT_FALSE(r) << c.query;
    EXPECT_EQ(r.error().kind, QueryError::Kind::Syntax) << c.query;
    EXPECT_EQ(r.error().token, c.token) << c.query;
    EXPECT_EQ(r.error().line, c.line) << c.query;
    EXPECT_EQ(r.error().pos, c.pos) << c.query;
  }
  // The precise text sits in the innermost error, where clients look for it.
  const json body = error_json(run("Orders | where").error());
  EXPECT_EQ(body["error"]["code"], "BadArgumentError");
  EXPECT_EQ(body["error"]["innererror"]["code"], "SyntaxError");
  // The message joins the token with line and column as [line,pos], here [1,14] for the end of the
  // 14-character query.
  EXPECT_EQ(body["error"]["innererror"]["innererror"]["message"], "Query could not be parsed at '<EOF>' on line [1,14]");
}

// Each predicate is appended to "Orders | where " and the surviving OrderId values are compared in
// table order; an empty list means no row matches.
TEST_F(Kql, WherePredicates) {
  struct Case {
    const char* predicate;
    std::vector<std::string> ids;
  };
  // A null Level fails every comparison, so SO-3 drops out of Level > 1 and Level between, while
  // tostring of that null yields "". In the datetime between cases so-2's TimeGenerated of
  // 09:00:00.25 equals the lower bound and SO-1's 11:30:00 the upper, so both are kept; SO-3, days
  // earlier, is kept only by !between.
  const Case kCases[] = {
      {R"(OrderId == "SO-1")", {"SO-1"}},
      {R"(OrderId == "so-1")", {}},  // == is case-sensitive
      {R"(OrderId =~ "so-1")", {"SO-1"}},
      {R"(OrderId != "SO-1")", {"so-2", "SO-3"}},
      {R"(OrderId contains "so")", {"SO-1", "so-2", "SO-3"}},  // contains is not
      {R"(OrderId contains_cs "so")", {"so-2"}},
      {R"(Note contains "failed")", {"SO-1"}},
      {R"(Note !contains "failed")", {"so-2", "SO-3"}},
      {R"(OrderId startswith "so-" and OrderId endswith "3")", {"SO-3"}},
      {"Level > 1", {"so-2"}},  // a null compares as nothing
      {"Level >= 1 and Amount < 10", {"so-2"}},
      {R"(Level == 3 or Note == "ok")", {"so-2", "SO-3"}},
      {"Amount == 7", {"so-2"}},  // real against long
      {R"(tostring(Properties) == "{\"orderId\":\"so-2\",\"count\":3}")", {"so-2"}},
      {R"(tostring(['Properties']['orderId']) == "SO-1")", {"SO-1"}},
      {R"(Properties.orderId == "so-2")", {"so-2"}},
      {R"(tostring(['Properties']['OrderId']) == "SO-1")", {}},  // members are case-sensitive
      {R"(tostring(['Properties']['count']) == "3")", {"so-2"}},
      {R"(tostring(Properties['Customer']) contains "ann")", {"SO-1"}},
      {R"(['Properties']['Tags'][0] == "x")", {"SO-1"}},
      {R"(tostring(Level) == "")", {"SO-3"}},
      {"isempty(Note)", {"so-2"}},
      {"isnull(Level)", {"SO-3"}},
      {"isnotempty(tostring(Properties))", {"SO-1", "so-2"}},
      {"not(Level == 1)", {"so-2"}},
      {"TimeGenerated > ago(1h)", {"SO-1"}},
      {"TimeGenerated < datetime(2026-12-01 10:00)", {"so-2", "SO-3"}},
      // between is inclusive at both ends
      {"TimeGenerated between (datetime(2026-12-01T09:00:00.25Z) .. datetime(2026-12-01T11:30:00Z))",
       {"SO-1", "so-2"}},
      {"TimeGenerated !between (datetime(2026-12-01T09:00:00.25Z) .. datetime(2026-12-01T11:30:00Z))",
       {"SO-3"}},
      {"Level between (2 .. 5)", {"so-2"}},
      {"tolong(tostring(Level)) == 3", {"so-2"}},
  };
  for (const Case& c : kCases) {
    const ResultTable r = ok(std::string("Orders | where ") + c.predicate);
    std::vector<std::string> ids;
    for (const auto& cell : column(r, "OrderId")) ids.push_back(cell.get<std::string>());
    EXPECT_EQ(ids, c.ids) << c.predicate;
  }
}

// Semantic failures must keep the service's wording, so each case checks that the message contains
// the expected phrase, and the kind separates them from syntax errors.
TEST_F(Kql, SemanticErrorsAreReportedAsTheServiceWords) {
  struct Case {
    const char* query;
    const char* message;
  };
  // isfuzzy=true does not help when no leg resolves: Nope and the Nada leg both fail here and the
  // message names Nope, while in the union test below isfuzzy lets ['Missing'] drop out beside
  // tables that exist.
  const Case kCases[] = {
      {R"(Orders | where Level == "3")", "Cannot compare values of types long and string"},
      {"Orders | where Missing == 1", "'where' operator: Failed to resolve scalar expression named 'Missing'"},
      {"Nope | take 1", "Failed to resolve table or column expression named 'Nope'"},
      {"union Orders, Nope", "'union' operator: Failed to resolve table expression named 'Nope'"},
      {"union isfuzzy=true Nope, (Nada | take 1)", "'union' operator: Failed to resolve table expression named 'Nope'"},
      {R"(Orders | where OrderId['x'] == "a")", "must be of type dynamic"},
      {"Orders | extend n = count()", "Function 'count' cannot be invoked in current context"},
      {"Orders | where frob(OrderId)", "Unknown function: 'frob'."},
      {"Orders | summarize sum(OrderId)", "sum() expects a numeric argument"},
      {"Orders | where Level", "the predicate must be of type bool"},
      {"Orders | project OrderId, OrderId", "projected twice"},
  };
  for (const Case& c : kCases) {
    auto r = run(c.query);
    ASSERT_FALSE(r) << c.query;
    EXPECT_EQ(r.error().kind, QueryError::Kind::Semantic) << c.query;
    EXPECT_THAT(r.error().message, HasSubstr(c.message)) << c.query;
  }
  const json body = error_json(run("Orders | where Missing == 1").error());
  // As with syntax errors, the kind sits one level in and the detailed message one level deeper.
  EXPECT_EQ(body["error"]["innererror"]["code"], "SemanticError");
  EXPECT_THAT(body["error"]["innererror"]["innererror"]["message"].get<std::string>(), HasSubstr("'Missing'"));
}

// Columns follow first appearance across legs, with the withsource column placed first. Level is
// long in Orders and string in Events, so neither keeps the bare name: each becomes Level_ plus
// its type.
TEST_F(Kql, UnionColumnsAreTheLegsColumnsWithConflictsRenamedByType) {
  const ResultTable r =
      ok(R"(union withsource=Source isfuzzy=true Orders, (Events | where OrderId == "SO-1"), ['Missing'])");
  EXPECT_THAT(column_names(r),
              ElementsAre("Source:string", "TimeGenerated:datetime", "OrderId:string", "Level_long:long",
                          "Amount:real", "Properties:dynamic", "Note:string", "Level_string:string"));
  // Three Orders rows plus the one Events row with OrderId SO-1; the ['Missing'] leg adds none.
  ASSERT_EQ(r.rows.size(), 4u);
  // A leg given as a table name is labelled with that name; the parenthesized second leg has none
  // and is labelled union_arg1 from its zero-based leg index.
  EXPECT_EQ(column(r, "Source"), json::parse(R"(["Orders","Orders","Orders","union_arg1"])"));
  // A leg without a column carries null, or "" where the column is a string.
  EXPECT_EQ(column(r, "Level_long"), json::parse("[1,3,null,null]"));
  EXPECT_EQ(column(r, "Level_string"), json::parse(R"(["","","","Error"])"));
  EXPECT_EQ(column(r, "Note"), json::parse(R"(["Payment FAILED","","ok",""])"));
}

// pack_all() packs every column into one dynamic bag, nulls included, and pack_all(true) leaves
// out null and empty cells. The rows are so-2 then SO-3: SO-3's null Level, Amount and Properties
// vanish from its second bag, and so-2's empty Note vanishes while its Amount and nested
// Properties stay.
TEST_F(Kql, PackAllKeepsNullAndEmptyCellsUnlessAskedToDropThem) {
  const ResultTable r =
      ok(R"(Orders | where OrderId != "SO-1" | project all = pack_all(), some = pack_all(true), Lane = "Orders")");
  EXPECT_THAT(column_names(r), ElementsAre("all:dynamic", "some:dynamic", "Lane:string"));
  const json all = column(r, "all");
  const json some = column(r, "some");
  // Dynamic cells travel as their JSON text.
  EXPECT_EQ(json::parse(all[1].get<std::string>()),
            json::parse(R"({"TimeGenerated":"2026-11-29T12:00:00Z","OrderId":"SO-3","Level":null,
                            "Amount":null,"Properties":null,"Note":"ok"})"));
  EXPECT_EQ(json::parse(some[1].get<std::string>()),
            json::parse(R"({"TimeGenerated":"2026-11-29T12:00:00Z","OrderId":"SO-3","Note":"ok"})"));
  // Datetimes inside a bag are written with seven fractional digits, or none for whole seconds.
  EXPECT_EQ(json::parse(some[0].get<std::string>()),
            json::parse(R"({"TimeGenerated":"2026-12-01T09:00:00.2500000Z","OrderId":"so-2","Level":3,
                            "Amount":7.0,"Properties":{"orderId":"so-2","count":3}})"));
}

TEST_F(Kql, SummarizeAggregatesAndGroups) {
  ResultTable r = ok(
      "Orders | summarize n = count(), total = sum(Level), lo = min(Amount), last = max(TimeGenerated),"
      " ids = make_list(OrderId, 2), levels = make_set(Level, 5), Rows = countif(Level > 0)");
  // Worked values over the three orders: count 3; sum(Level) 1 + 3 = 4 with SO-3's null skipped;
  // min(Amount) 7.0 from so-2, the null again ignored; make_list capped at 2 keeps the first two
  // ids; make_set drops the null Level; countif counts the two rows with Level above 0. List and
  // set cells come back as JSON text.
  EXPECT_EQ(response_json(r)["tables"][0]["rows"],
            json::parse(R"([[3, 4, 7.0, "2026-12-01T11:30:00Z", "[\"SO-1\",\"so-2\"]", "[1,3]", 2]])"));

  r = ok("union withsource=T Orders, Events, Static | summarize Rows = count(), Amounts = make_set(Amount) by T");
  EXPECT_THAT(column_names(r), ElementsAre("T:string", "Rows:long", "Amounts:dynamic"));
  // Groups appear in order of first appearance of T. Events and Static rows carry no Amount value,
  // so their sets are empty arrays.
  EXPECT_EQ(response_json(r)["tables"][0]["rows"],
            json::parse(R"([["Orders", 3, "[10.5,7.0]"], ["Events", 2, "[]"], ["Static", 2, "[]"]])"));

  // Without "by" there is one row even for no input; with "by" there are none.
  r = ok(R"(Orders | where OrderId == "none" | summarize n = count(), l = make_list(OrderId))");
  EXPECT_EQ(response_json(r)["tables"][0]["rows"], json::parse(R"([[0, "[]"]])"));
  r = ok(R"(Orders | where OrderId == "none" | summarize n = count() by OrderId)");
  EXPECT_TRUE(r.rows.empty());

  // Unnamed aggregates get default names from the function and its column, and the by column comes
  // first.
  r = ok("Orders | summarize count(), sum(Level), make_list(OrderId), dcount(Note) by Level");
  EXPECT_THAT(column_names(r),
              ElementsAre("Level:long", "count_:long", "sum_Level:long", "list_OrderId:dynamic", "dcount_Note:long"));
}

TEST_F(Kql, ExtendProjectDistinctSortAndTake) {
  ResultTable r = ok(R"(Orders | extend Lane = "x", Id = tostring(Properties.orderId)
                        | project OrderId, Lane, Id, ['Properties']['orderId'] | take 1)");
  // A bracketed path projected without a name is named by joining its parts with underscores and
  // keeps the dynamic type, while tostring of the dot path gives a string column with the same
  // value.
  EXPECT_THAT(column_names(r), ElementsAre("OrderId:string", "Lane:string", "Id:string", "Properties_orderId:dynamic"));
  EXPECT_EQ(response_json(r)["tables"][0]["rows"], json::parse(R"([["SO-1", "x", "SO-1", "SO-1"]])"));

  // Amounts are 10.5 for SO-1, 7.0 for so-2 and null for SO-3. The null goes last when descending
  // and first when ascending unless nulls last says otherwise.
  EXPECT_EQ(column(ok("Orders | order by Amount desc"), "OrderId"), json::parse(R"(["SO-1","so-2","SO-3"])"));
  EXPECT_EQ(column(ok("Orders | sort by Amount asc"), "OrderId"), json::parse(R"(["SO-3","so-2","SO-1"])"));
  EXPECT_EQ(column(ok("Orders | order by Amount asc nulls last"), "OrderId"), json::parse(R"(["so-2","SO-1","SO-3"])"));
  // String sort is ordinal, so upper-case SO-3 comes before lower-case so-2, which take 2 then
  // drops.
  EXPECT_EQ(column(ok("Orders | order by OrderId asc | take 2"), "OrderId"), json::parse(R"(["SO-1","SO-3"])"));
  // top sorts descending by default, so the highest Level, 3 on so-2, wins.
  EXPECT_EQ(column(ok("Orders | top 1 by Level"), "OrderId"), json::parse(R"(["so-2"])"));
  // distinct keeps first-appearance order; the Events rows add no new id.
  EXPECT_EQ(column(ok("union Orders, Events | distinct OrderId"), "OrderId"), json::parse(R"(["SO-1","so-2","SO-3"])"));
  EXPECT_EQ(column(ok("Orders | count"), "Count"), json::parse("[3]"));
  // union as a pipe operator appends Events' 2 rows to Orders' 3.
  EXPECT_EQ(column(ok("Orders | union Events | count"), "Count"), json::parse("[5]"));
}

TEST_F(Kql, LetBindsScalarsUsedByLaterStatements) {
  // After C++ unescaping, v's KQL literal holds an escaped backslash and an escaped quote, so its
  // value is SO-\1 followed by a double quote; w feeds the where and v the extend, so both
  // bindings must outlive their statements.
  const ResultTable r = ok("let v = \"SO-\\\\1\\\"\";\nlet w = \"SO-1\";\nOrders | where OrderId == w | extend x = v | project x");
  EXPECT_EQ(column(r, "x"), json::parse(R"(["SO-\\1\""])"));
}

TEST_F(Kql, TheTimespanLimitsTimeGeneratedOnly) {
  // With now at kNow, PT1H keeps only SO-1, PT4H adds so-2 and P7D all three Orders rows; in the
  // union PT1H keeps SO-1 and one Events row.
  EXPECT_EQ(column(ok("Orders | count", "PT1H"), "Count"), json::parse("[1]"));
  EXPECT_EQ(column(ok("Orders | count", "PT4H"), "Count"), json::parse("[2]"));
  EXPECT_EQ(column(ok("Orders | count", "P7D"), "Count"), json::parse("[3]"));
  EXPECT_EQ(column(ok("union Orders, Events | count", "PT1H"), "Count"), json::parse("[2]"));
  // A table without TimeGenerated is not limited by it.
  EXPECT_EQ(column(ok("Static | count", "PT1H"), "Count"), json::parse("[2]"));
}

// Bare durations end at now and reach back by their length, e.g. P1DT12H is 24 + 12 = 36 hours and
// P2W is 14 days, 336 hours. Intervals pin both ends from two datetimes, a start and a duration,
// or a duration and an end, all three giving the same six-hour span here.
TEST(Timespan, DurationsAndIntervals) {
  const std::int64_t now = kNow;
  constexpr std::int64_t kHour = 3'600 * kTicksPerSecond;
  struct Case {
    const char* text;
    std::int64_t from;
    std::int64_t to;
  };
  const std::int64_t midnight = *parse_datetime("2026-12-01");
  const Case kCases[] = {
      {"PT1H", now - kHour, now},
      {"PT4H", now - 4 * kHour, now},
      {"P1D", now - 24 * kHour, now},
      {"P30D", now - 720 * kHour, now},
      {"P1DT12H", now - 36 * kHour, now},
      {"P2W", now - 336 * kHour, now},
      {"PT0.5S", now - kTicksPerSecond / 2, now},
      {"2026-12-01T00:00:00Z/2026-12-01T06:00:00Z", midnight, midnight + 6 * kHour},
      {"2026-12-01T00:00:00Z/PT6H", midnight, midnight + 6 * kHour},
      {"PT6H/2026-12-01T06:00:00Z", midnight, midnight + 6 * kHour},
  };
  for (const Case& c : kCases) {
    auto w = parse_timespan(c.text, now);
    ASSERT_TRUE(w) << c.text;
    EXPECT_EQ(w->from, c.from) << c.text;
    EXPECT_EQ(w->to, c.to) << c.text;
  }
  // Rejected: empty text, P with no parts, year and month units, a missing P, D after T, H without
  // T, T with nothing after it, an impossible month, and two durations with no datetime to anchor
  // them.
  for (const char* bad : {"", "P", "P1Y", "P1M", "1D", "PT1D", "P1H", "PT", "2026-13-01/PT1H", "PT1H/PT2H"})
    EXPECT_FALSE(parse_timespan(bad, now)) << bad;
}

// Checks parse_datetime and format_datetime as a round trip: every output here uses a capital T
// and Z in UTC, with either no fraction or exactly seven fractional digits.
TEST(Datetime, TextsReadAndWrittenAsTheServiceDoes) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: not a datetime
  };
  // Extra fraction digits are cut, not rounded, so .123456789 becomes .1234567; a +02:00 offset is
  // subtracted to give UTC; a bare date means midnight; a time without seconds gets :00; a time
  // before the epoch keeps its half second. Hour 25, surrounding text and day-first order are
  // refused.
  const Case kCases[] = {
      {"2026-12-15T02:22:16.123Z", "2026-12-15T02:22:16.1230000Z"},
      {"2026-12-15t02:22:16.123456789z", "2026-12-15T02:22:16.1234567Z"},
      {"2026-12-15 02:22:16", "2026-12-15T02:22:16Z"},
      {"2026-12-15T04:22:16+02:00", "2026-12-15T02:22:16Z"},
      {"2026-12-15", "2026-12-15T00:00:00Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5000000Z"},
      {"2026-12-15T02:22", "2026-12-15T02:22:00Z"},
      {"2026-12-15T25:00:00Z", nullptr},
      {" 2026-12-15", nullptr},
      {"2026-12-15T02:22:16Zjunk", nullptr},
      {"15/12/2026", nullptr},
  };
  for (const Case& c : kCases) {
    auto ticks = parse_datetime(c.in);
    if (!c.out) {
      EXPECT_FALSE(ticks) << c.in;
      continue;
    }
    ASSERT_TRUE(ticks) << c.in;
    EXPECT_EQ(format_datetime(*ticks), c.out) << c.in;
  }
}

}  // namespace
}  // namespace qor::sim
