/*
 * Tests fetch, run, queries_text, lane_queries_text and suggest against FakeWorkspace served by a
 * loopback HTTP server, with a fake az program supplying the token. FakeWorkspace parses each
 * request's query, records its text, timespan and path under a mutex, and builds the result table
 * the service would return. Tests set the per-table rows, suggestion values and failing tables
 * before calling. They may swap the server handler to add delays or rows. Because batches run
 * concurrently, tests that look at sent queries sort them by leg count rather than relying on
 * arrival order.
 */
#include "services/trace/fetch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "services/loganalytics/credential.hpp"
#include "services/trace/query.hpp"
#include "support/time.hpp"
#include "testing/fake_az.hpp"
#include "testing/loopback_server.hpp"

namespace qor::trace {
namespace {

using support::Json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Every request path must contain this workspace id.
constexpr char kWorkspace[] = "11111111-2222-3333-4444-555555555555";

// A workspace behind the query API: rows per table for the exact and the fragment search,
// values for suggestions, and tables whose queries fail. It answers a trace query with the
// packed rows of the tables its legs name, exactly as the service lays out such a result.
class FakeWorkspace {
 public:
  // Rows per table that answer queries comparing with `== v`.
  std::map<std::string, std::vector<Json>> exact;
  // Rows per table that answer queries containing " contains v", which is what the fragment retry
  // sends.
  std::map<std::string, std::vector<Json>> fragment;
  std::map<std::string, std::vector<Json>> values;  // suggestion "Value" cells per table
  std::vector<Json> extra_rows;                     // appended to every trace answer as given
  // A query naming any of these tables in a leg fails as a whole with status 400.
  std::set<std::string> failing;

  std::vector<std::string> queries() const {
    // Answers arrive on several threads, so each reader copies the recorded list under the lock.
    std::lock_guard lock(mutex_);
    return queries_;
  }

  // The table names of a query's legs, in order ("    (['Name'] | ...").
  static std::vector<std::string> leg_tables(const std::string& query) {
    std::vector<std::string> tables;
    // Each leg begins on its own line with a newline, four spaces and "(['", which is 8
    // characters. The table name therefore starts at `at + 8` and runs to the next "']".
    for (std::size_t at = query.find("\n    (['"); at != std::string::npos;
         at = query.find("\n    (['", at + 1)) {
      const std::size_t start = at + 8;
      tables.push_back(query.substr(start, query.find("']", start) - start));
    }
    return tables;
  }

  // Records the request first, so failing queries are counted too. The inner error message of the
  // 400 body is what the client reports as "the workspace rejected the query: no such table".
  testing::CannedResponse answer(const testing::RecordedRequest& request) {
    const Json body = Json::parse(request.body);
    const std::string query = body.at("query");
    {
      std::lock_guard lock(mutex_);
      queries_.push_back(query);
      timespans_.push_back(body.at("timespan"));
      paths_.push_back(request.path);
    }
    const auto tables = leg_tables(query);
    for (const std::string& t : tables) {
      if (failing.contains(t)) {
        return {.status = 400,
                .body = R"({"error":{"message":"Bad request","innererror":{"message":"no such table"}}})"};
      }
    }
    Json table = {{"name", "PrimaryResult"}, {"rows", Json::array()}};
    // A suggestion query. Its answer is the Value cells of every leg's table in leg order, and
    // non-string cells are returned as given.
    if (query.find("| distinct Value") != std::string::npos) {
      table["columns"] = Json::parse(R"([{"name":"Value","type":"string"}])");
      for (const std::string& t : tables)
        for (const Json& v : of(values, t)) table["rows"].push_back(Json::array({v}));
    } else {
      // A trace query. Each answer row is the original row dumped as text in the dynamic column,
      // plus its table name in the lane column, matching the columns fetch looks up.
      table["columns"] = Json::parse(
          R"([{"name":"__qor_row","type":"dynamic"},{"name":"__qor_lane","type":"string"}])");
      // Legs answer in order; a leg's own take caps its rows, the last line caps them all.
      auto& source = query.find(" contains v") != std::string::npos ? fragment : exact;
      // The leg take is the first " | take " found before the final "\n| take " line. The total
      // take is that final line.
      const std::size_t leg_take = take_after(query, " | take ", query.find("\n| take "));
      const std::size_t total_take = take_after(query, "\n| take ", std::string::npos);
      for (const std::string& t : tables) {
        // `of` returns a shared empty vector for unknown tables, where map indexing would insert a
        // key during concurrent answers.
        const auto& rows = of(source, t);  // no insertion: answers run on several threads
        for (std::size_t i = 0; i < rows.size() && i < leg_take; ++i)
          if (table["rows"].size() < total_take)
            table["rows"].push_back(Json::array({rows[i].dump(), t}));
      }
      for (const Json& row : extra_rows) table["rows"].push_back(row);
    }
    return {.body = Json{{"tables", Json::array({table})}}.dump()};
  }

  static const std::vector<Json>& of(const std::map<std::string, std::vector<Json>>& map, const std::string& table) {
    // The shared empty result is a function-local static, so the returned reference stays valid.
    static const std::vector<Json> kNone;
    const auto it = map.find(table);
    return it == map.end() ? kNone : it->second;
  }

  // The number after the first `marker` that starts before `before`; no limit without one.
  static std::size_t take_after(const std::string& query, std::string_view marker,
                                std::size_t before) {
    const std::size_t at = query.find(marker);
    // A missing marker, or one found only at or after `before`, means no cap.
    if (at == std::string::npos || at >= before) return std::numeric_limits<std::size_t>::max();
    return std::stoul(query.substr(at + marker.size()));
  }

  std::vector<std::string> timespans() const {
    std::lock_guard lock(mutex_);
    return timespans_;
  }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> queries_, timespans_, paths_;
};

// Builds a binding with the given table, field and kind. The kind defaults to "string".
discover::Binding binding(std::string table, std::string field, std::string kind = "string") {
  discover::Binding b;
  b.table = std::move(table);
  b.field = std::move(field);
  b.kind = std::move(kind);
  return b;
}

std::vector<std::string> lane_names(const Trace& t) {
  std::vector<std::string> names;
  for (const Lane& l : t.lanes) names.push_back(l.name);
  return names;
}

const Lane* find_lane(const Trace& t, std::string_view name) {
  for (const Lane& l : t.lanes)
    if (l.name == name) return &l;
  return nullptr;
}

class FetchTest : public ::testing::Test {
 protected:
  // The fake az prints a token that expires in an hour. Query calls go to the loopback server
  // under "/v1", so request paths start with "/v1/workspaces/".
  void SetUp() override {
    az_.on_prefix({"account", "get-access-token"})
        .out(Json{{"accessToken", "test-token"}, {"expires_on", support::now_s() + 3600}}.dump());
    settings_.query_api_base = server_.base_url() + "/v1";
    settings_.query_api_scope = "https://api.loganalytics.io/.default";
    settings_.az_program = az_.program();
    settings_.query_timeout = std::chrono::seconds(20);
    settings_.token_timeout = std::chrono::seconds(20);
    credential_ = std::make_shared<loganalytics::Credential>(settings_);
  }

  // Connection failure is recorded as a test failure, but the result is still dereferenced.
  loganalytics::Client client() {
    auto c = loganalytics::Client::connect(settings_, credential_);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }

  // Builds a spec for key "OperationId" over the last week, which goes out as timespan "P7D", with
  // fixed time, label and detail fields.
  TraceSpec spec(std::vector<discover::Binding> bindings, std::string value = "op-1") {
    TraceSpec s;
    s.key.label = "OperationId";
    s.key.bindings = std::move(bindings);
    s.value = std::move(value);
    s.time_field = "timegenerated";
    s.label_field = "level";
    s.detail_fields = {"resultcode"};
    s.range = loganalytics::TimeRange::LastWeek;
    return s;
  }

  FakeWorkspace ws_;
  // By default, each request is answered by ws_; tests may replace this handler.
  testing::LoopbackServer server_{[this](const testing::RecordedRequest& r) { return ws_.answer(r); }};
  testing::FakeAz az_;
  Settings settings_;
  std::shared_ptr<loganalytics::Credential> credential_;
};

// Tables T00 to T25 are bound, giving 26 bound tables and two batches of 25 and 1. "Unbound" is
// listed but has no binding. "NotListed" is bound but not listed, so it must get neither a lane
// nor a query leg.
TEST_F(FetchTest, SendsTablesInBatchesOf25AndAFailedBatchFailsOnlyItsTables) {
  std::vector<std::string> tables;
  std::vector<discover::Binding> bindings;
  for (int i = 0; i < 26; ++i) {
    const std::string t = "T" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    tables.push_back(t);
    bindings.push_back(binding(t, "OperationId"));
  }
  tables.insert(tables.begin() + 3, "Unbound");
  bindings.push_back(binding("NotListed", "OperationId"));
  ws_.exact["T00"] = {{{"TimeGenerated", "2024-05-01T08:00:02Z"}, {"OperationId", "op-1"}, {"Level", "Info"}},
                      {{"TimeGenerated", "2024-05-01T08:00:01Z"}, {"OperationId", "op-1"}, {"ResultCode", 200}}};
  ws_.exact["T07"] = {{{"OperationId", "op-1"}}};
  ws_.exact["T25"] = {{{"OperationId", "op-1"}}};
  ws_.exact["NotListed"] = {{{"OperationId", "op-1"}}};
  ws_.failing = {"T25"};

  auto c = client();
  const Trace trace = fetch(kWorkspace, tables, c, spec(bindings), false);

  // The two batches go out together and may arrive in either order: the full one first here.
  auto queries = ws_.queries();
  ASSERT_EQ(queries.size(), 2u);
  if (FakeWorkspace::leg_tables(queries[0]).size() == 1) std::swap(queries[0], queries[1]);
  EXPECT_EQ(FakeWorkspace::leg_tables(queries[0]).size(), 25u);
  // The final cap grows with the leg count: 5000 for 25 legs and 200 for one.
  EXPECT_TRUE(queries[0].ends_with("\n| take 5000"));
  EXPECT_THAT(FakeWorkspace::leg_tables(queries[1]), ElementsAre("T25"));
  EXPECT_TRUE(queries[1].ends_with("\n| take 200"));
  EXPECT_THAT(ws_.timespans(), ElementsAre("P7D", "P7D"));
  EXPECT_THAT(ws_.paths(), ElementsAre(std::string("/v1/workspaces/") + kWorkspace + "/query",
                                       std::string("/v1/workspaces/") + kWorkspace + "/query"));

  EXPECT_EQ(trace.lanes.size(), 27u);
  // T00 gives 2 rows and T07 gives 1. T25's batch fails and contributes nothing.
  EXPECT_EQ(trace.rows, 3u);
  EXPECT_EQ(trace.value, "op-1");
  EXPECT_EQ(trace.key_label, "OperationId");
  EXPECT_FALSE(trace.partial);
  // Reached lanes first (the timed one ahead), then awaiting, failed and off-path lanes.
  EXPECT_EQ(trace.lanes[0].name, "T00");
  EXPECT_EQ(trace.lanes[1].name, "T07");
  EXPECT_EQ(trace.lanes[2].name, "T01");
  EXPECT_EQ(trace.lanes[2].status, LaneStatus::Awaiting);
  EXPECT_EQ(trace.lanes[2].detail, "OperationId");

  // Blocks are ordered by time, so T00's second row (08:00:01) comes first and keeps the id T00#1.
  // With no Level, its label falls back to the table name.
  const Lane& t00 = trace.lanes[0];
  ASSERT_EQ(t00.blocks.size(), 2u);
  EXPECT_EQ(t00.blocks[0].id, "T00#1");
  EXPECT_EQ(t00.blocks[0].label, "T00");
  EXPECT_THAT(t00.blocks[0].facts, ElementsAre(Fact{"ResultCode", "200"}));
  EXPECT_EQ(t00.blocks[1].label, "Info");
  EXPECT_EQ(*t00.blocks[1].row, ws_.exact["T00"][0]);  // the lane column is not in the row

  // A failed lane keeps its binding's field as detail. The off-path lane below has none.
  const Lane& failed = trace.lanes[25];
  EXPECT_EQ(failed.name, "T25");
  EXPECT_EQ(failed.status, LaneStatus::Failed);
  EXPECT_EQ(failed.detail, "OperationId");
  EXPECT_EQ(failed.error, "the workspace rejected the query: no such table");
  EXPECT_TRUE(failed.blocks.empty());

  const Lane& off = trace.lanes[26];
  EXPECT_EQ(off.name, "Unbound");
  EXPECT_EQ(off.status, LaneStatus::OffPath);
  EXPECT_EQ(off.detail, std::nullopt);
  EXPECT_EQ(find_lane(trace, "NotListed"), nullptr);
  for (const std::string& q : queries) EXPECT_THAT(q, ::testing::Not(HasSubstr("NotListed")));
}

// 27 tables give batches of 25 and 2. Each recorded text must list the batch's tables and repeat
// the window filter once per leg.
TEST_F(FetchTest, RecordsEachBatchsQueryWithItsWindowWrittenIn) {
  std::vector<discover::Binding> bindings;
  std::vector<std::string> tables;
  for (int i = 0; i < 27; ++i) {
    tables.push_back("T" + std::to_string(i));
    bindings.push_back(binding(tables.back(), "OperationId"));
  }
  auto c = client();

  // A look-back range: sent as such, recorded as the window that ended at the fetch.
  const std::int64_t before = support::now_ms();
  const Trace relative = fetch(kWorkspace, tables, c, spec(bindings), false);
  const std::int64_t after = support::now_ms();
  ASSERT_TRUE(relative.window);
  EXPECT_GE(relative.window->second, before);
  EXPECT_LE(relative.window->second, after);
  // The recorded window spans exactly 7 days, which is 604,800,000 ms.
  EXPECT_EQ(relative.window->second - relative.window->first, 7 * 24 * 3'600'000LL);
  ASSERT_EQ(relative.queries.size(), 2u);
  EXPECT_EQ(relative.queries[0].tables.size(), 25u);
  EXPECT_THAT(relative.queries[1].tables, ElementsAre("T25", "T26"));
  const loganalytics::TimeWindow window{relative.window->first, relative.window->second};
  const std::string filter = window_filter(window);
  for (const BatchQuery& q : relative.queries) {
    EXPECT_THAT(FakeWorkspace::leg_tables(q.text), ElementsAreArray(q.tables));
    std::size_t legs = 0;
    for (auto at = q.text.find(filter); at != std::string::npos; at = q.text.find(filter, at + 1)) ++legs;
    EXPECT_EQ(legs, q.tables.size());
  }
  EXPECT_EQ(queries_text(relative), relative.queries[0].text + "\n\n" + relative.queries[1].text);
  EXPECT_EQ(lane_queries_text(relative, *find_lane(relative, "T26")), relative.queries[1].text);
  // This lane's cards come from T3 in batch 0 and T25 in batch 1, so both batches' texts are
  // returned.
  Lane by_value;  // a lane of values whose cards came from two batches' tables
  by_value.name = "checkout";
  by_value.blocks.resize(2);
  by_value.blocks[0].table = "T3";
  by_value.blocks[1].table = "T25";
  EXPECT_EQ(lane_queries_text(relative, by_value), queries_text(relative));
  EXPECT_EQ(queries_text(Trace{}), "");
  // What went out is the same text without the filter.
  for (const std::string& sent : ws_.queries()) EXPECT_THAT(sent, ::testing::Not(HasSubstr("between")));

  // An absolute window goes out as the request's start/end timespan.
  TraceSpec fixed = spec(bindings);
  fixed.window = loganalytics::TimeWindow{*support::parse_timestamp_ms("2026-12-01T00:00:00Z"),
                                          *support::parse_timestamp_ms("2026-12-01T06:30:00Z")};
  const Trace absolute = fetch(kWorkspace, tables, c, fixed, false);
  EXPECT_EQ(absolute.window, (Span{fixed.window->start_ms, fixed.window->end_ms}));
  EXPECT_THAT(absolute.queries[0].text,
              HasSubstr("(['T0'] | where TimeGenerated between (datetime(2026-12-01T00:00:00.000Z) .. "
                        "datetime(2026-12-01T06:30:00.000Z)) | where ['OperationId'] == v | take 200"));
  const auto spans = ws_.timespans();
  ASSERT_EQ(spans.size(), 4u);
  EXPECT_EQ(spans[2], "2026-12-01T00:00:00.000Z/2026-12-01T06:30:00.000Z");
  EXPECT_EQ(spans[3], spans[2]);
}

// 120 tables make 5 batches of 25, and T060 puts batch 2 (T050 to T074) into failure. One token
// fetch must serve all five queries.
TEST_F(FetchTest, BatchesRunFourAtOnceAndAreTakenInBatchOrder) {
  std::vector<std::string> tables;
  std::vector<discover::Binding> bindings;
  for (int i = 0; i < 120; ++i) {
    const std::string n = std::to_string(i);
    const std::string t = "T" + std::string(3 - n.size(), '0') + n;
    tables.push_back(t);
    bindings.push_back(binding(t, "OperationId"));
    ws_.exact[t] = {{{"OperationId", "op-1"}, {"Own", t}}};
  }
  ws_.failing = {"T060"};  // the third batch, T050 to T074
  // Later batches answer first, and every answer also brings a row for T000 naming its batch:
  // T000 must list them in batch order, as one batch after another would have.
  server_.set_handler([this](const testing::RecordedRequest& r) {
    // The batch number comes from the first leg's table: for example, "T050" gives 50 / 25 = 2.
    const int batch = std::stoi(FakeWorkspace::leg_tables(Json::parse(r.body).at("query")).at(0).substr(1)) / 25;
    testing::CannedResponse answer = ws_.answer(r);
    // Delays of 250, 200, 150, 100 and 50 ms make later batches answer first.
    answer.delay = std::chrono::milliseconds(250 - 50 * batch);
    if (answer.status != 200) return answer;
    Json body = Json::parse(answer.body);
    const Json row = {{"OperationId", "op-1"}, {"Batch", batch}};
    body["tables"][0]["rows"].push_back(Json::array({row.dump(), "T000"}));
    answer.body = body.dump();
    return answer;
  });

  auto c = client();
  const Trace trace = fetch(kWorkspace, tables, c, spec(bindings), false);
  EXPECT_EQ(ws_.queries().size(), 5u);
  EXPECT_EQ(server_.peak_in_flight(), loganalytics::kQueriesInFlight);
  EXPECT_EQ(az_.count({"account", "get-access-token"}), 1u);

  ASSERT_EQ(trace.lanes.size(), 120u);
  // The loop starts at 1 because T000 also receives the extra rows and is checked separately
  // below.
  for (int i = 1; i < 120; ++i) {
    const Lane* lane = find_lane(trace, tables[static_cast<std::size_t>(i)]);
    ASSERT_NE(lane, nullptr);
    if (i / 25 == 2) {
      EXPECT_EQ(lane->status, LaneStatus::Failed) << lane->name;
      EXPECT_EQ(lane->error, "the workspace rejected the query: no such table") << lane->name;
    } else {
      EXPECT_EQ(lane->status, LaneStatus::Reached) << lane->name;
      ASSERT_EQ(lane->blocks.size(), 1u) << lane->name;
      EXPECT_EQ(lane->blocks[0].row->at("Own"), lane->name);
    }
  }
  const Lane* first = find_lane(trace, "T000");
  ASSERT_NE(first, nullptr);
  std::vector<Json> batches;
  for (const Block& b : first->blocks) batches.push_back(b.row->contains("Batch") ? b.row->at("Batch") : Json("own"));
  // T000's own row comes first within batch 0's answer, followed by the extra row of each batch
  // that succeeded, in batch order. Batch 2 failed, so 2 is missing.
  EXPECT_THAT(batches, ElementsAre(Json("own"), Json(0), Json(1), Json(3), Json(4)));
}

// B has 205 rows, but only 200 become cards, numbered B#0 to B#199. trace.rows counts the 1 row
// from A plus those 200.
TEST_F(FetchTest, TakesRowsFromThePackedColumnOnly) {
  ws_.exact["A"] = {{{"OperationId", "op-1"},
                     {"Props", R"({"Region":"eu"})"},  // dynamic text inside the row becomes JSON
                     {"Gone", nullptr}}};
  for (int i = 0; i < 205; ++i) ws_.exact["B"].push_back({{"OperationId", "op-1"}, {"N", i}});
  // Each malformed extra row must be skipped without affecting the lanes.
  ws_.extra_rows = {
      Json::array({R"({"OperationId":"x"})", 7}),          // lane not a string
      Json::array({"not an object", "A"}),                 // packed row not an object
      Json::array({nullptr, "A"}),                         // no packed row
      Json::array({R"({"OperationId":"x"})", "Stranger"}), // no table of this fetch
      Json("not a row"),
  };
  auto c = client();
  const Trace trace = fetch(kWorkspace, {"A", "B"}, c, spec({binding("A", "OperationId"), binding("B", "OperationId")}),
                            false);
  const Lane* a = find_lane(trace, "A");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->blocks.size(), 1u);
  EXPECT_EQ(*a->blocks[0].row, Json::parse(R"({"OperationId":"op-1","Props":{"Region":"eu"}})"));
  const Lane* b = find_lane(trace, "B");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->blocks.size(), 200u);
  EXPECT_EQ(b->blocks.back().id, "B#199");
  EXPECT_EQ(trace.rows, 201u);
  EXPECT_THAT(trace.matches, ElementsAre(Match{"op-1", 201}));
}

// Busy's 1000 rows are capped at 200 by its own leg take, so Quiet's single row still fits under
// the query's total cap.
TEST_F(FetchTest, ABusyTableDoesNotCrowdOutTheOthers) {
  for (int i = 0; i < 1000; ++i) ws_.exact["Busy"].push_back({{"OperationId", "op-1"}, {"N", i}});
  ws_.exact["Quiet"] = {{{"OperationId", "op-1"}}};
  auto c = client();
  const Trace trace = fetch(kWorkspace, {"Busy", "Quiet"}, c,
                            spec({binding("Busy", "OperationId"), binding("Quiet", "OperationId")}), false);
  EXPECT_THAT(lane_names(trace), ElementsAre("Busy", "Quiet"));
  EXPECT_EQ(trace.lanes[0].blocks.size(), 200u);
  EXPECT_EQ(trace.lanes[1].blocks.size(), 1u);
  EXPECT_EQ(trace.lanes[1].status, LaneStatus::Reached);
}

TEST_F(FetchTest, TablesWithoutBindingsSendNoQuery) {
  auto c = client();
  // An empty table list gives an empty trace.
  const Trace none = fetch(kWorkspace, {}, c, spec({binding("A", "OperationId")}), false);
  EXPECT_TRUE(none.lanes.empty());
  EXPECT_EQ(none.rows, 0u);

  // The key is bound only in C, which is not listed. Both listed tables become off-path lanes,
  // which come out in name order (A, B) rather than list order, and no query is sent.
  const Trace off = fetch(kWorkspace, {"B", "A"}, c, spec({binding("C", "OperationId")}), false);
  EXPECT_THAT(lane_names(off), ElementsAre("A", "B"));
  for (const Lane& l : off.lanes) EXPECT_EQ(l.status, LaneStatus::OffPath);
  EXPECT_TRUE(ws_.queries().empty());
}

TEST_F(FetchTest, RunRetriesAsAFragmentOnlyWhenTheExactSearchFindsNothing) {
  const std::vector<discover::Binding> bindings = {binding("A", "OperationId")};
  struct Case {
    const char* name;
    const char* value;
    bool exact_rows;
    bool fragment_rows;
    std::size_t queries;
    bool partial;
    std::size_t rows;
  };
  // Each case gives the expected number of queries, the partial flag and the row count. The blank
  // case has fragment rows that must never be reached.
  const Case kCases[] = {
      {"exact hit", "op-1", true, true, 1, false, 1},
      {"fragment hit", "op-1", false, true, 2, true, 2},
      {"nothing anywhere", "op-1", false, false, 2, false, 0},
      {"blank value", " \t ", false, true, 1, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own workspace. The handler holds a reference to it, which is valid only
    // while this iteration runs.
    FakeWorkspace fresh;
    if (c.exact_rows) fresh.exact["A"] = {{{"OperationId", "op-1"}}};
    if (c.fragment_rows) fresh.fragment["A"] = {{{"OperationId", "op-10"}}, {{"OperationId", "op-11"}}};
    server_.set_handler([&fresh](const testing::RecordedRequest& r) { return fresh.answer(r); });

    const Trace trace = run(settings_, credential_, kWorkspace, {"A"}, spec(bindings, c.value));
    const auto queries = fresh.queries();
    ASSERT_EQ(queries.size(), c.queries);
    EXPECT_THAT(queries[0], HasSubstr("== v"));
    if (c.queries == 2) {
      EXPECT_THAT(queries[1], HasSubstr("contains v"));
    }
    EXPECT_EQ(trace.partial, c.partial);
    EXPECT_EQ(trace.rows, c.rows);
    EXPECT_EQ(trace.value, c.value);
    ASSERT_EQ(trace.lanes.size(), 1u);
    EXPECT_EQ(trace.lanes[0].status, c.rows ? LaneStatus::Reached : LaneStatus::Awaiting);
  }
}

TEST_F(FetchTest, RunWithoutAClientFailsEveryTableInListOrder) {
  TraceSpec s = spec({binding("A", "OperationId")});
  // A null credential makes connect fail. Every listed table, even those the key is not bound in,
  // fails in list order with that message, and no request is sent.
  const Trace trace = run(settings_, nullptr, kWorkspace, {"Zed", "A", "Off"}, s);
  EXPECT_THAT(lane_names(trace), ElementsAre("Zed", "A", "Off"));
  for (const Lane& l : trace.lanes) {
    EXPECT_EQ(l.status, LaneStatus::Failed);
    EXPECT_EQ(l.error, "failed to build credential: no credential provider");
    EXPECT_EQ(l.detail, std::nullopt);
  }
  EXPECT_EQ(trace.rows, 0u);
  EXPECT_EQ(trace.span, std::nullopt);
  EXPECT_TRUE(trace.matches.empty());
  EXPECT_FALSE(trace.partial);
  EXPECT_EQ(trace.value, "op-1");
  EXPECT_EQ(trace.key_label, "OperationId");
  EXPECT_TRUE(ws_.queries().empty());
}

// A key bound in 30 tables; `T00`… carry the given suggestion values.
class SuggestTest : public FetchTest {
 protected:
  discover::KeyCandidate key_;
  std::vector<std::string> tables_;
  void SetUp() override {
    FetchTest::SetUp();
    for (int i = 0; i < 30; ++i) {
      const std::string t = "T" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      tables_.push_back(t);
      key_.bindings.push_back(binding(t, "Properties.orderId", "dynamic"));
    }
  }
  std::vector<std::string> suggest_for(std::string_view input) {
    auto c = client();
    return suggest(c, kWorkspace, key_, tables_, input, loganalytics::TimeRange::LastHour);
  }
};

TEST_F(SuggestTest, NeedsFourBytesOfTrimmedInput) {
  ws_.values["T00"] = {"abcd-1"};
  // "abc" is 3 bytes, and "  ab  " trims to 2, so neither sends a query.
  EXPECT_TRUE(suggest_for("abc").empty());
  EXPECT_TRUE(suggest_for("  ab  ").empty());
  EXPECT_TRUE(ws_.queries().empty());

  // Trimmed to "abcd", the input is bound as v at the start of the query. LastHour goes out as
  // timespan "PT1H".
  EXPECT_THAT(suggest_for("  abcd \n"), ElementsAre("abcd-1"));
  ASSERT_FALSE(ws_.queries().empty());
  EXPECT_TRUE(ws_.queries()[0].starts_with("let v = \"abcd\";\n"));
  EXPECT_EQ(ws_.timespans()[0], "PT1H");
}

TEST_F(SuggestTest, CollectsSortedDistinctStringsFromEveryBatch) {
  // 42 and null are dropped, while the empty string is kept and sorts first. The duplicate
  // "a-value" from T29 appears once.
  ws_.values["T00"] = {"b-value", "a-value", 42, nullptr, ""};
  ws_.values["T29"] = {"a-value", "c-value"};
  EXPECT_THAT(suggest_for("value"), ElementsAre("", "a-value", "b-value", "c-value"));
  // The two batches go out together and may arrive in either order: the full one first here.
  auto queries = ws_.queries();
  ASSERT_EQ(queries.size(), 2u);
  if (FakeWorkspace::leg_tables(queries[0]).size() == 1) std::swap(queries[0], queries[1]);
  EXPECT_EQ(FakeWorkspace::leg_tables(queries[0]).size(), 25u);
  EXPECT_THAT(FakeWorkspace::leg_tables(queries[1]), ElementsAre("T25", "T26", "T27", "T28", "T29"));
  EXPECT_TRUE(queries[1].ends_with("\n| distinct Value\n| take 25"));
}

// T00's 25 values fill the limit after the first batch, so the second batch, which holds
// "val-00a", is never sent.
TEST_F(SuggestTest, StopsOnceMoreThan24ValuesAreKnown) {
  std::vector<std::string> expected;
  for (int i = 0; i < 25; ++i) {
    char v[16];
    std::snprintf(v, sizeof v, "val-%02d", i);
    ws_.values["T00"].push_back(v);
    expected.push_back(v);
  }
  ws_.values["T29"] = {"val-00a"};  // would sort among the first 25, but is never asked for
  EXPECT_THAT(suggest_for("val-"), ElementsAreArray(expected));
  EXPECT_EQ(ws_.queries().size(), 1u);

  // 24 values are not enough: the next batch runs, and only the first 25 are kept.
  ws_.values["T00"].pop_back();
  ws_.values["T29"].push_back("zzz-last");
  expected.pop_back();
  expected.insert(expected.begin() + 1, "val-00a");
  EXPECT_THAT(suggest_for("val-"), ElementsAreArray(expected));
  EXPECT_EQ(ws_.queries().size(), 3u);
}

TEST_F(SuggestTest, AFailedBatchAddsNothingAndTheRestStillRuns) {
  // T03's batch fails and adds nothing. T27's batch still runs, so both queries are recorded.
  ws_.failing = {"T03"};
  ws_.values["T03"] = {"lost-1"};
  ws_.values["T27"] = {"kept-1"};
  EXPECT_THAT(suggest_for("kept"), ElementsAre("kept-1"));
  EXPECT_EQ(ws_.queries().size(), 2u);

  // A key bound in none of the listed tables sends nothing.
  key_.bindings = {binding("Elsewhere", "OrderId")};
  EXPECT_TRUE(suggest_for("kept").empty());
  EXPECT_EQ(ws_.queries().size(), 2u);
}

}  // namespace
}  // namespace qor::trace
