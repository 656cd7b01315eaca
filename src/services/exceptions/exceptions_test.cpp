/*
 * Tests the recurring-exception helpers one by one, then recurring end to end. The pure tests pin
 * the median, gap, rounding, row-reading, hint and ordering rules with worked cases. The fixture
 * starts an HTTP server on loopback and points a real client at it, with a fake az program
 * supplying the token. It records each request under a mutex so a test can check the path, query
 * text and timespan it received. The hint texts are repeated here word for word, so a change to a
 * message in exceptions.cpp must be made in both places.
 */
#include "services/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "services/loganalytics/credential.hpp"
#include "support/json.hpp"
#include "support/time.hpp"
#include "testing/fake_az.hpp"

namespace qor::exceptions {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using support::Json;

// Times in these tests are offsets in milliseconds from this instant.
constexpr std::int64_t kT0 = 1'714'550'400'000;  // 2024-05-01T08:00:00Z

// RFC 3339 text with milliseconds, the form the Times, First and Last cells take here.
std::string iso(std::int64_t ms) { return support::format_rfc3339_ms(ms); }

// A Times cell: one text timestamp per offset, in the order given.
Json times_at(std::initializer_list<std::int64_t> offsets_ms) {
  Json list = Json::array();
  for (auto ms : offsets_ms) list.push_back(iso(kT0 + ms));
  return list;
}

const std::string kStartupHint =
    "A trigger or listener failed to initialise — usually a bad connection string or config "
    "that never resolved. Nothing on this path is running.";
const std::string kConnectionStringHint =
    "Malformed or empty SQL connection string — almost always an unresolved Key Vault reference "
    "rather than a bad literal. Check the app's Key Vault references below.";

// where is the count with its noun as shown, such as "2 apps"; n is the larger of the app and
// operation counts, which can differ, as in "2 apps … not 5".
std::string shared_hint(const std::string& where, int n) {
  return "Same failure across " + where +
         " — one shared cause (a single app setting or connection), not " + std::to_string(n) +
         " separate bugs.";
}
std::string cadence_hint(const std::string& gap) {
  return "Fires every ~" + gap +
         " on a fixed interval — something is retrying on a timer. That is a stuck listener or a "
         "dropped connection, not a transient.";
}

TEST(Median, MiddleOrMeanOfTheTwoMiddles) {
  struct Case {
    std::vector<double> values;
    double median;
  };
  // {-2, 7} checks that the even-count mean works across zero: (−2 + 7) / 2 = 2.5.
  const Case kCases[] = {
      {{}, 0}, {{3}, 3}, {{1, 3}, 2}, {{5, 1, 3}, 3}, {{4, 1, 3, 2}, 2.5}, {{-2, 7}, 2.5},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(detail::median(c.values), c.median) << ::testing::PrintToString(c.values);
  }
}

TEST(Cadence, GapsBetweenNeighboursInSeconds) {
  // The repeated last time gives a gap of 0 and is not dropped; 120 500 − 60 000 ms is 60.5 s.
  const std::vector<std::int64_t> times = {kT0, kT0 + 60'000, kT0 + 120'500, kT0 + 120'500};
  EXPECT_THAT(cadence(times), ElementsAre(60.0, 60.5, 0.0));
  EXPECT_THAT(cadence(std::vector<std::int64_t>{kT0}), IsEmpty());
  EXPECT_THAT(cadence(std::vector<std::int64_t>{}), IsEmpty());
}

TEST(HumanGap, RoundsThenPicksTheUnit) {
  struct Case {
    double seconds;
    const char* text;
  };
  // 89.5 rounds to 90 and so crosses into minutes. 3659 loses its 59 s because hours show only
  // minutes. 10 740 s is exactly 2 h 59 m.
  static constexpr Case kCases[] = {
      {0, "0s"},       {0.5, "1s"},        {44.4, "44s"},   {89, "89s"},
      {89.5, "1m 30s"}, {90, "1m 30s"},    {120, "2m"},     {3599, "59m 59s"},
      {3600, "1h"},    {3659, "1h"},       {3661, "1h 1m"}, {10'740, "2h 59m"},
      {86'400, "24h"},
  };
  for (const auto& c : kCases) EXPECT_EQ(human_gap(c.seconds), c.text) << c.seconds;
}

TEST(Build, ReadsEveryColumn) {
  const Json row = {
      {"ExceptionType", "System.TimeoutException"},
      {"OuterMessage", "The operation has timed out."},
      {"Count", 40},
      {"Events", 10},
      {"First", iso(kT0)},
      {"Last", iso(kT0 + 241'000)},
      {"Times", times_at({0, 60'000, 120'000, 180'000, 241'000})},
      {"Roles", {"orders-api"}},
      {"Operations", {"POST /orders"}},
      {"Correlations", {"0f8fad5b-d9cb-469f-a165-70867728950e"}},
  };
  const Group g = build(row);
  EXPECT_EQ(g.exception_type, "System.TimeoutException");
  EXPECT_EQ(g.message, "The operation has timed out.");
  EXPECT_EQ(g.count, 40u);
  EXPECT_EQ(g.events, 10u);
  EXPECT_EQ(g.first, kT0);
  EXPECT_EQ(g.last, kT0 + 241'000);
  EXPECT_THAT(g.roles, ElementsAre("orders-api"));
  EXPECT_THAT(g.operations, ElementsAre("POST /orders"));
  EXPECT_THAT(g.correlations, ElementsAre("0f8fad5b-d9cb-469f-a165-70867728950e"));
  // Gaps 60, 60, 60, 61: median 60, deviations 0, 0, 0, 1 → spread 0.
  ASSERT_TRUE(g.cadence);
  EXPECT_EQ(*g.cadence, (Cadence{.gap = 60, .spread = 0, .regular = true}));
  // One role and one operation give no shared hint, so the cadence hint is the only one.
  EXPECT_THAT(g.hints, ElementsAre(Hint{cadence_hint("60s"), HintKind::Cadence}));
}

TEST(Build, CadenceNeedsMoreThanThreeTimesAndAPositiveGap) {
  struct Case {
    const char* what;
    Json times;
    std::optional<Cadence> cadence;
  };
  // "every 2 s" is perfectly even but below the 5 s floor. "junk elements" keeps only three
  // readable times, which is too few. "epoch numbers" shows parse_time reading numbers as seconds,
  // here 60 apart.
  const Case kCases[] = {
      {"three times", times_at({0, 60'000, 120'000}), std::nullopt},
      {"all equal", times_at({0, 0, 0, 0, 0}), std::nullopt},
      {"every 2 s", times_at({0, 2'000, 4'000, 6'000}), Cadence{.gap = 2, .spread = 0, .regular = false}},
      {"unsorted", times_at({120'000, 0, 180'000, 60'000}), Cadence{.gap = 60, .spread = 0, .regular = true}},
      // Gaps 7.5, 7.5, 12.5, 12.5: median 10, every deviation 2.5, spread 0.25 is not below
      // the limit.
      {"spread at the limit", times_at({0, 7'500, 15'000, 27'500, 40'000}),
       Cadence{.gap = 10, .spread = 0.25, .regular = false}},
      // Elements parse_time rejects are left out before counting.
      {"junk elements", Json::array({iso(kT0), "soon", nullptr, true, iso(kT0 + 10'000),
                                     iso(kT0 + 20'000)}),
       std::nullopt},
      {"epoch numbers", Json::array({1'714'550'400, 1'714'550'460, 1'714'550'520, 1'714'550'580}),
       Cadence{.gap = 60, .spread = 0, .regular = true}},
      {"not an array", Json(iso(kT0)), std::nullopt},
  };
  for (const auto& c : kCases) {
    // Only Times is set, so every other field stays at its default and the cadence is the only
    // field that varies.
    const Group g = build(Json{{"Times", c.times}});
    EXPECT_EQ(g.cadence, c.cadence) << c.what;
  }
}

TEST(Build, MissingOrMistypedColumnsFallBack) {
  // Each cell has the wrong type: a number for a text, a negative count, a text count, an
  // unreadable time, and a single text where a list belongs.
  const Json row = {
      {"ExceptionType", 5},
      {"Count", -3},
      {"Events", "12"},
      {"First", "yesterday"},
      {"Roles", "orders-api"},
      {"Operations", {"GET /", "", 7, nullptr, "POST /"}},
  };
  const Group g = build(row);
  // Only the two non-empty text operations survive, and two operations are enough for the shared
  // hint.
  EXPECT_EQ(g, (Group{.operations = {"GET /", "POST /"},
                      .hints = {Hint{shared_hint("2 operations", 2), HintKind::Shared}}}));
  EXPECT_EQ(build(Json{{"Count", 2.5}}).count, 0u);
  // The largest unsigned 64-bit value passes through count_of unchanged.
  EXPECT_EQ(build(Json{{"Count", 18446744073709551615u}}).count, 18446744073709551615u);
  // A row that is not an object, or is null, yields a default group.
  EXPECT_EQ(build(Json::array({1, 2})), Group{});
  EXPECT_EQ(build(Json()), Group{});
}

TEST(Hints, TestedInOrderEachAtMostOnce) {
  struct Case {
    const char* what;
    std::string type, message;
    std::vector<std::string> roles, operations;
    bool regular;
    std::vector<Hint> hints;
  };
  const Cadence every_minute{.gap = 60, .spread = 0, .regular = true};
  // "all four" shows the order in which hints_for adds hints: both causes, then shared, then
  // cadence.
  const Case kCases[] = {
      {"startup, any case", "Microsoft.Azure.WebJobs.Host.Listeners.FunctionListenerException",
       "The listener for function 'Drain' was UNABLE TO START.", {}, {}, false,
       {{kStartupHint, HintKind::Cause}}},
      {"connection string", "System.ArgumentException",
       "Format of the initialization string is not valid, starting at "
       "index 0. (at System.Data.Common.DbConnectionOptions.GetKeyValuePair)",
       {}, {}, false, {{kConnectionStringHint, HintKind::Cause}}},
      {"connection string needs the exact type", "System.ArgumentNullException",
       "DbConnectionOptions", {}, {}, false, {}},
      {"two apps", "E", "m", {"orders-api", "billing-api"}, {"op"}, false,
       {{shared_hint("2 apps", 2), HintKind::Shared}}},
      {"one app, three operations", "E", "m", {"orders-api"}, {"a", "b", "c"}, false,
       {{shared_hint("3 operations", 3), HintKind::Shared}}},
      {"apps named, count from operations", "E", "m", {"a", "b"}, {"1", "2", "3", "4", "5"}, false,
       {{shared_hint("2 apps", 5), HintKind::Shared}}},
      {"one app, one operation", "E", "m", {"a"}, {"b"}, false, {}},
      {"all four", "System.ArgumentException",
       "Unable to start: DbConnectionOptions rejected the value", {"a", "b"}, {}, true,
       {{kStartupHint, HintKind::Cause},
        {kConnectionStringHint, HintKind::Cause},
        {shared_hint("2 apps", 2), HintKind::Shared},
        {cadence_hint("60s"), HintKind::Cadence}}},
  };
  for (const auto& c : kCases) {
    // Groups are made by hand without build, so only the fields that hints_for reads are set.
    Group g{.exception_type = c.type, .message = c.message, .roles = c.roles,
            .operations = c.operations};
    if (c.regular) g.cadence = every_minute;
    EXPECT_EQ(detail::hints_for(g), c.hints) << c.what;
  }
}

TEST(SortGroups, RegularFirstThenByCount) {
  // Every group made here has a cadence; only the spread and the regular flag differ.
  auto group = [](const char* type, std::uint64_t count, bool regular) {
    Group g{.exception_type = type, .count = count};
    g.cadence = Cadence{.gap = 60, .spread = regular ? 0.0 : 1.0, .regular = regular};
    return g;
  };
  std::vector<Group> groups = {group("noisy", 500, false), group("timer", 5, true),
                               group("rare", 4, false),    group("tie-a", 50, false),
                               group("tie-b", 50, false),  group("timer-2", 9, true)};
  // A group with no cadence at all sorts with the irregular ones, here first among them by count.
  groups.push_back(Group{.exception_type = "no-cadence", .count = 600});
  sort_groups(groups);
  std::vector<std::string> order;
  for (const auto& g : groups) order.push_back(g.exception_type);
  // Regular groups come first by count (9, then 5), then the rest by count; tie-a stays before
  // tie-b because the sort is stable.
  EXPECT_THAT(order,
              ElementsAre("timer-2", "timer", "no-cadence", "noisy", "tie-a", "tie-b", "rare"));
}

// Pins the exact text, so any edit to the query must be repeated here.
TEST(RecurringQuery, ExactText) {
  EXPECT_EQ(recurring_query(),
            "AppExceptions\n"
            "| order by TimeGenerated desc\n"
            "| summarize Count = sum(ItemCount), Events = count(),\n"
            "            First = min(TimeGenerated), Last = max(TimeGenerated),\n"
            "            Times = make_list(TimeGenerated, 200),\n"
            "            Roles = make_set(AppRoleName, 8),\n"
            "            Operations = make_set(OperationName, 8),\n"
            "            Correlations = make_set(OperationId, 5)\n"
            "    by ExceptionType, OuterMessage\n"
            "| where Count > 3\n"
            "| order by Count desc\n"
            "| take 100");
}

// A query endpoint on loopback that records what it was sent and answers with a canned body.
class RecurringTest : public ::testing::Test {
 protected:
  // What the server saw for one request: its path, and the query and timespan members of the JSON
  // body.
  struct Received {
    std::string path;
    std::string query;
    std::string timespan;
  };

  // The fake az answers the token request with a token that expires an hour from now.
  void SetUp() override {
    az_.on_prefix({"account", "get-access-token"})
        .out(R"({"accessToken":"test-token","expires_on":)" +
             std::to_string(support::now_s() + 3600) + "}");
    // The path pattern accepts any workspace id, line breaks included, so unusual ids still reach
    // the handler.
    server_.Post(R"(/v1/workspaces/[\s\S]*/query)", [this](const httplib::Request& req,
                                                       httplib::Response& res) {
      // The handler runs on the server's thread, so received_ is only touched under mutex_; a body
      // that cannot be parsed is recorded with empty texts.
      auto body = support::parse(req.body);
      std::lock_guard lock(mutex_);
      received_.push_back(Received{
          .path = req.path,
          .query = body ? body->value("query", "") : "",
          .timespan = body ? body->value("timespan", "") : "",
      });
      res.status = status_;
      res.set_content(answer_, "application/json");
    });
    // Binds a free port on loopback before listening, so port_ is known before the thread starts.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // After the listener thread starts, SetUp waits until the server runs, so the first request
    // cannot arrive early.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // stop ends listen_after_bind, so the join does not wait forever.
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  loganalytics::Client client() {
    Settings s;
    s.query_api_base = "http://127.0.0.1:" + std::to_string(port_) + "/v1";
    s.query_api_scope = "https://api.loganalytics.io/.default";
    s.az_program = az_.program();
    s.query_timeout = std::chrono::seconds(10);
    s.token_timeout = std::chrono::seconds(10);
    // One credential is made on first use and shared by every client the test creates.
    if (!credential_) credential_ = std::make_shared<loganalytics::Credential>(s);
    auto c = loganalytics::Client::connect(s, credential_);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }

  // One PrimaryResult table with the query's columns; dynamic cells travel as JSON text.
  void answer_rows(const std::vector<Json>& rows) {
    Json columns = Json::array();
    for (const char* name : {"ExceptionType", "OuterMessage", "Count", "Events", "First", "Last",
                             "Times", "Roles", "Operations", "Correlations"}) {
      // Every column is declared as text; a cell missing from a row is sent as null.
      columns.push_back({{"name", name}, {"type", "string"}});
    }
    Json out_rows = Json::array();
    for (const auto& r : rows) {
      Json cells = Json::array();
      for (const auto& col : columns) {
        const auto name = col["name"].get<std::string>();
        const Json cell = r.value(name, Json());
        cells.push_back(cell.is_array() ? Json(cell.dump()) : cell);
      }
      out_rows.push_back(cells);
    }
    answer_ = Json{{"tables", {{{"name", "PrimaryResult"}, {"columns", columns}, {"rows", out_rows}}}}}
                  .dump();
  }

  // Returns a copy taken under the lock, so the caller reads it without racing the server thread.
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  testing::FakeAz az_;
  std::shared_ptr<loganalytics::Credential> credential_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<Received> received_;
  // A test may change status_ and answer_ before its first request; the defaults answer 200 with
  // no tables.
  int status_ = 200;
  std::string answer_ = R"({"tables":[]})";
};

TEST_F(RecurringTest, SendsTheQueryAndReturnsSortedGroups) {
  // The first row's gaps are 1, 8 and 51 s: the median is 8, the deviations are 7, 0 and 43, and
  // the spread is 7 / 8 = 0.875, so it is irregular. The second row's even 60 s gaps make it
  // regular.
  answer_rows({
      {{"ExceptionType", "System.Exception"}, {"OuterMessage", "boom"}, {"Count", 500},
       {"Events", 500}, {"Times", times_at({0, 1'000, 9'000, 60'000})}},
      {{"ExceptionType", "System.TimeoutException"}, {"OuterMessage", "timed out"}, {"Count", 5},
       {"Events", 5}, {"First", iso(kT0)}, {"Last", iso(kT0 + 180'000)},
       {"Times", times_at({0, 60'000, 120'000, 180'000})}, {"Roles", {"orders-api"}},
       {"Correlations", {"op-1", "op-2"}}},
  });
  auto c = client();
  auto groups = recurring(c, "4b2f0c4e-8f0e-4a5e-9d1e-2f6f4c1d9a7b", loganalytics::TimeRange::LastWeek);
  ASSERT_TRUE(groups.has_value()) << groups.error();
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0].exception_type, "System.TimeoutException");  // regular, though rarer
  EXPECT_THAT((*groups)[0].correlations, ElementsAre("op-1", "op-2"));
  EXPECT_EQ((*groups)[0].first, kT0);
  EXPECT_EQ((*groups)[1].count, 500u);

  auto got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/v1/workspaces/4b2f0c4e-8f0e-4a5e-9d1e-2f6f4c1d9a7b/query");
  EXPECT_EQ(got[0].query, recurring_query());
  // LastWeek is sent as the timespan P7D.
  EXPECT_EQ(got[0].timespan, "P7D");
}

TEST_F(RecurringTest, AFailureIsTheClientsMessageUnchanged) {
  // The body carries an outer and an inner message. The expected error shows the client's wording,
  // built from the inner one and returned by recurring without change.
  status_ = 400;
  answer_ = R"({"error":{"message":"bad query","innererror":{"message":"'AppExceptions' not found"}}})";
  auto c = client();
  auto groups = recurring(c, "ws", loganalytics::TimeRange::LastDay);
  ASSERT_FALSE(groups.has_value());
  EXPECT_EQ(groups.error(), "the workspace rejected the query: 'AppExceptions' not found");
}

TEST_F(RecurringTest, NoOutsideInputReachesTheQueryText) {
  // Workspace ids that would break a query if they were spliced into it, and rows whose texts
  // try the same on the way back: the text sent never changes and the rows come back verbatim.
  const std::vector<std::string> hostile = {
      "ws\" | take 1 //",   "ws' | take 1",        "back\\slash\\",    "[\"x\"]['y']",
      "line\nbreak\r\tab",  std::string("nul\0x", 5), "\x1b[31mred",    "Grüße-日本語",
  };
  // The row's texts hold quotes, control characters and non-ASCII text, and they must come back
  // exactly.
  answer_rows({{{"ExceptionType", hostile[0]}, {"OuterMessage", hostile[4] + hostile[7]},
                {"Count", 4}, {"Roles", {hostile[1], hostile[3]}}}});
  // Every id is tried with every time range, with a fresh client each time.
  for (const auto& id : hostile) {
    for (auto range : loganalytics::kAllRanges) {
      auto c = client();
      auto groups = recurring(c, id, range);
      ASSERT_TRUE(groups.has_value()) << groups.error();
      ASSERT_EQ(groups->size(), 1u);
      EXPECT_EQ((*groups)[0].exception_type, hostile[0]);
      EXPECT_EQ((*groups)[0].message, hostile[4] + hostile[7]);
      EXPECT_THAT((*groups)[0].roles, ElementsAre(hostile[1], hostile[3]));
    }
  }
  auto got = received();
  ASSERT_EQ(got.size(), hostile.size() * loganalytics::kAllRanges.size());
  // Requests arrive in loop order, with the id in the outer loop and the range in the inner one.
  // Each path carries its id unaltered, while the query text never varies.
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].query, recurring_query());
    EXPECT_EQ(got[i].path, "/v1/workspaces/" + hostile[i / loganalytics::kAllRanges.size()] + "/query");
    EXPECT_EQ(got[i].timespan, loganalytics::iso(loganalytics::kAllRanges[i % 6]));
  }
}

}  // namespace
}  // namespace qor::exceptions
