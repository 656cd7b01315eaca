// Lanes that were cut, against the simulator: the count of their real rows, and loading all of
// a table's rows in pages, through the retry storm of the sample workspace (one order logged
// thousands of times in one table) and a small workspace of rows that share one instant.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stop_token>

#include "services/discover/insights.hpp"
#include "services/loganalytics/client.hpp"
#include "services/loganalytics/credential.hpp"
#include "services/schema/scan.hpp"
#include "services/trace/fetch.hpp"
#include "services/trace/volume.hpp"
#include "sim/generator.hpp"
#include "sim/server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace qor::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using loganalytics::TimeRange;

// Shared by the generator and every server's clock, so LastDay in follow covers the storm's rows.
constexpr std::int64_t kNowMs = 1'796'126'400'000;  // 2026-12-01T12:00:00Z

// Unlike the services suite, start takes the workspace to serve, so one test can use its own.
// follow runs scan, discovery and trace, then clears the request log, so queries() counts only the
// calls under test.
class Volume : public ::testing::Test {
 protected:
  // The storm facts read below come from this single generation, shared by all tests.
  static void SetUpTestSuite() {
    GenerateOptions o;
    o.now_ms = kNowMs;
    o.days = 2;
    o.orders_per_day = 12;
    o.browses_per_day = 6;
    shop_ = new Generated(generate(o));
  }
  static void TearDownTestSuite() {
    delete shop_;
    shop_ = nullptr;
  }

  // overwrite_existing lets the scenario copy succeed even if start runs twice on the same dir_.
  void start(Workspace workspace) {
    ServerOptions options;
    options.now_ms = [] { return kNowMs; };
    server_ = std::make_unique<Server>(std::move(workspace), options);
    ASSERT_TRUE(server_->start(0));
    std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/tools/az/demo_scenario.json",
                               dir_ / "scenario.json", std::filesystem::copy_options::overwrite_existing);
    settings_.query_api_base = server_->query_api_base();
    settings_.query_api_scope = server_->base_url() + "/.default";
    settings_.az_program = QOR_AZ_STANDIN;
    settings_.query_timeout = std::chrono::seconds(30);
    settings_.token_timeout = std::chrono::seconds(30);
  }

  loganalytics::Client client() {
    auto c = loganalytics::Client::connect(settings_, std::make_shared<loganalytics::Credential>(settings_));
    if (!c) ADD_FAILURE() << c.error();
    return std::move(*c);
  }

  // Counts only the /query requests since the last clear_requests.
  std::size_t queries() const {
    std::size_t n = 0;
    for (const auto& r : server_->requests()) n += r.path.ends_with("/query");
    return n;
  }

  // The shop's order-number key, and the storm order's trace over the last day.
  void follow(const std::string& value) {
    auto c = client();
    auto tables = schema::scan(c, shop_->workspace.id, TimeRange::LastDay);
    ASSERT_TRUE(tables) << tables.error();
    const discover::Insights insights = discover::analyze(*tables);
    const auto key = std::find_if(insights.keys.begin(), insights.keys.end(), [](const auto& k) {
      return std::any_of(k.bindings.begin(), k.bindings.end(),
                         [](const auto& b) { return b.field == "Properties.orderNumber"; });
    });
    ASSERT_NE(key, insights.keys.end());
    spec_.key = *key;
    spec_.value = value;
    // The time and label fields are given in lower case, though the row keys read below are
    // TimeGenerated and EventType.
    spec_.time_field = "timegenerated";
    spec_.label_field = "eventtype";
    spec_.range = TimeRange::LastDay;
    tables_ = insights.tables;
    trace_ = trace::run(settings_, std::make_shared<loganalytics::Credential>(settings_),
                        shop_->workspace.id, tables_, spec_);
    // Clearing after the trace keeps its own queries out of what the tests count.
    server_->clear_requests();
  }

  // Throws instead of returning end, so a missing lane fails the test rather than being
  // dereferenced.
  const trace::Lane& lane(const std::string& name) const {
    const auto it = std::ranges::find(trace_.lanes, name, &trace::Lane::name);
    if (it == trace_.lanes.end()) throw std::runtime_error("no lane " + name);
    return *it;
  }

  static Generated* shop_;
  ::qor::testing::TempDir dir_;
  ::qor::testing::ScopedEnv scenario_{"QOR_AZ_SCENARIO", (dir_ / "scenario.json").string()};
  std::unique_ptr<Server> server_;
  Settings settings_;
  // Filled by follow, or set by hand in the ties test. The count and load calls take it along with
  // trace_.
  trace::TraceSpec spec_;
  std::vector<std::string> tables_;
  trace::Trace trace_;
};

Generated* Volume::shop_ = nullptr;

// The storm order overflows its lane to exactly kMaxCardsPerLane cards, so that lane alone is cut.
// One count query must return the storm's true row count, which cut_text prints with a thousands
// separator next to the 200 shown.
TEST_F(Volume, OnlyTheCutLaneIsCountedInOneQuery) {
  start(shop_->workspace);
  const RetryStormFact& storm = shop_->facts.retry_storm;
  follow(storm.order_number);
  ASSERT_EQ(lane(storm.table).blocks.size(), trace::kMaxCardsPerLane);
  EXPECT_THAT(trace::cut_lanes(trace_, spec_), ElementsAre(storm.table));

  auto c = client();
  const auto totals = trace::count_cut_lanes(c, shop_->workspace.id, spec_, trace_);
  EXPECT_EQ(queries(), 1u);
  ASSERT_EQ(totals.size(), 1u);
  const trace::LaneTotal& total = totals.at(storm.table);
  EXPECT_EQ(total.rows, static_cast<std::uint64_t>(storm.rows)) << total.error;
  EXPECT_EQ(trace::cut_text(200, &total), "200 of 4,812");
}

// No lane reached its card limit, so the count sends nothing and returns an empty map.
TEST_F(Volume, ATraceWithoutCutLanesSendsNoCountQuery) {
  start(shop_->workspace);
  follow(shop_->facts.orders.back().order_number);
  ASSERT_GT(trace_.rows, 0u);
  auto c = client();
  EXPECT_TRUE(trace::count_cut_lanes(c, shop_->workspace.id, spec_, trace_).empty());
  EXPECT_EQ(queries(), 0u);
}

// The failed count leaves rows empty and keeps an error, and the shown text turns the unknown
// total into "?".
TEST_F(Volume, AFailedCountSaysSoForItsLanes) {
  start(shop_->workspace);
  follow(shop_->facts.retry_storm.order_number);
  Fault fault;
  fault.kind = FaultKind::ServerError;
  fault.endpoint = Endpoint::Query;
  server_->add_fault(fault);
  auto c = client();
  const auto totals = trace::count_cut_lanes(c, shop_->workspace.id, spec_, trace_);
  const trace::LaneTotal& total = totals.at(shop_->facts.retry_storm.table);
  EXPECT_FALSE(total.rows);
  EXPECT_FALSE(total.error.empty());
  EXPECT_EQ(trace::cut_text(200, &total), "200 of ?");
}

// Pages of 2,000: 4,812 = 2,000 + 2,000 + 812, hence three progress reports and three queries.
TEST_F(Volume, LoadAllFetchesEveryRowInPagesNewestFirst) {
  start(shop_->workspace);
  const RetryStormFact& storm = shop_->facts.retry_storm;
  follow(storm.order_number);
  auto c = client();
  std::vector<std::size_t> progress;
  const trace::LoadedRows loaded = trace::load_all(
      c, shop_->workspace.id, spec_, lane(storm.table), trace_.partial,
      {.on_progress = [&](std::size_t n) { progress.push_back(n); }});
  EXPECT_FALSE(loaded.error) << *loaded.error;
  EXPECT_TRUE(loaded.complete);
  EXPECT_THAT(progress, ElementsAre(2000u, 4000u, 4812u));
  EXPECT_EQ(queries(), 3u);
  ASSERT_EQ(loaded.rows.size(), static_cast<std::size_t>(storm.rows));
  // Newest first, and no row twice: every retry has its own instant.
  std::vector<std::int64_t> times;
  // An unparseable time counts as 0.
  for (const auto& row : loaded.rows) times.push_back(trace::parse_time(row.at("TimeGenerated")).value_or(0));
  EXPECT_TRUE(std::is_sorted(times.rbegin(), times.rend()));
  EXPECT_EQ(std::adjacent_find(times.begin(), times.end()), times.end());

  // The loaded rows replace the lane's cards, built as a fetch builds them.
  const trace::Trace all = trace::with_lane_rows(trace_, spec_, storm.table, loaded.rows);
  const auto lane = std::ranges::find(all.lanes, storm.table, &trace::Lane::name);
  ASSERT_NE(lane, all.lanes.end());
  EXPECT_EQ(lane->blocks.size(), loaded.rows.size());
  EXPECT_EQ(lane->blocks.front().label, "PaymentConfirmationRetried");
  EXPECT_TRUE(std::is_sorted(lane->blocks.begin(), lane->blocks.end(),
                             [](const auto& a, const auto& b) { return *a.time < *b.time; }));
  // The row total swaps the lane's 200 cut cards for the 4,812 loaded rows.
  EXPECT_EQ(all.rows, trace_.rows - trace::kMaxCardsPerLane + loaded.rows.size());
}

// The 3,000 limit takes one full page of 2,000 and a second of 1,000. Stopping there leaves the
// load incomplete.
TEST_F(Volume, OldestFirstStartsAtTheFirstRetryAndStopsAtTheLimit) {
  start(shop_->workspace);
  const RetryStormFact& storm = shop_->facts.retry_storm;
  follow(storm.order_number);
  auto c = client();
  const trace::LoadedRows loaded =
      trace::load_all(c, shop_->workspace.id, spec_, lane(storm.table), trace_.partial,
                      {.order = trace::LoadOrder::OldestFirst, .limit = 3000});
  EXPECT_FALSE(loaded.complete);
  ASSERT_EQ(loaded.rows.size(), 3000u);
  EXPECT_EQ(queries(), 2u);  // 2,000 and 1,000
  EXPECT_EQ(trace::parse_time(loaded.rows.front().at("TimeGenerated")), storm.first_ms);
}

// Stop is requested at the first progress report. The load checks it between pages, so exactly one
// page of 2,000 is kept, with no error.
TEST_F(Volume, StopEndsTheLoadBetweenPages) {
  start(shop_->workspace);
  follow(shop_->facts.retry_storm.order_number);
  auto c = client();
  std::stop_source stop;
  const trace::LoadedRows loaded = trace::load_all(
      c, shop_->workspace.id, spec_, lane(shop_->facts.retry_storm.table), trace_.partial,
      {.stop = stop.get_token(), .on_progress = [&](std::size_t) { stop.request_stop(); }});
  EXPECT_TRUE(loaded.stopped);
  EXPECT_FALSE(loaded.error);
  EXPECT_EQ(loaded.rows.size(), 2000u);
  EXPECT_EQ(queries(), 1u);
}

// The fault goes in after the second page is reported (n == 4000), so only the third query fails
// and the 4,000 rows already fetched are kept.
TEST_F(Volume, APageFailingHalfWayKeepsTheRowsSoFar) {
  start(shop_->workspace);
  follow(shop_->facts.retry_storm.order_number);
  auto c = client();
  const trace::LoadedRows loaded = trace::load_all(
      c, shop_->workspace.id, spec_, lane(shop_->facts.retry_storm.table), trace_.partial,
      {.on_progress = [&](std::size_t n) {
        if (n != 4000) return;
        Fault fault;
        fault.kind = FaultKind::ServerError;
        fault.endpoint = Endpoint::Query;
        server_->add_fault(fault);
      }});
  ASSERT_TRUE(loaded.error);
  EXPECT_FALSE(loaded.complete);
  EXPECT_EQ(loaded.rows.size(), 4000u);
  EXPECT_EQ(queries(), 3u);
}

// Rows alike in every column, at one instant: pages of two still take each exactly once. The
// time field is a text column of the rows' own (the service's TimeGenerated is always there).
TEST_F(Volume, PagesNeitherRepeatNorSkipRowsThatShareAnInstant) {
  // Nine rows have OrderId SO-1: four "a", one "b" and one "c" at two instants of At, plus three
  // whose At is null or not a time. The SO-2 row must never be loaded.
  auto ws = workspace_from_json(Dyn::parse(R"({
    "id": "11111111-2222-3333-4444-555555555555", "name": "ties",
    "tables": [{"name": "T",
      "columns": [{"name": "TimeGenerated", "type": "datetime"}, {"name": "At", "type": "string"},
                  {"name": "OrderId", "type": "string"}, {"name": "Step", "type": "string"}],
      "rows": [["2026-12-01T11:30:00Z", "2026-12-01T11:00:00Z", "SO-1", "a"],
               ["2026-12-01T11:30:00Z", "2026-12-01T11:00:00Z", "SO-1", "a"],
               ["2026-12-01T11:30:00Z", "2026-12-01T11:00:00Z", "SO-1", "a"],
               ["2026-12-01T11:30:00Z", "2026-12-01T11:00:00Z", "SO-1", "b"],
               ["2026-12-01T11:30:00Z", "2026-12-01T11:00:00Z", "SO-1", "a"],
               ["2026-12-01T11:30:00Z", "2026-12-01T10:00:00Z", "SO-1", "c"],
               ["2026-12-01T11:30:00Z", "2026-12-01T10:00:00Z", "SO-2", "x"],
               ["2026-12-01T11:30:00Z", null, "SO-1", "untimed"],
               ["2026-12-01T11:30:00Z", null, "SO-1", "untimed"],
               ["2026-12-01T11:30:00Z", "not a time", "SO-1", "untimed"]]}]})"));
  ASSERT_TRUE(ws) << ws.error();
  start(*ws);
  // The key is set by hand, bound to T.OrderId only, instead of coming from discovery.
  spec_.key.label = "OrderId";
  spec_.key.bindings = {{.table = "T", .field = "OrderId", .kind = "string"}};
  spec_.value = "SO-1";
  spec_.time_field = "at";
  trace_ = trace::run(settings_, std::make_shared<loganalytics::Credential>(settings_), ws->id,
                      {"T"}, spec_);
  server_->clear_requests();

  // A page of 2 spreads the nine rows over five pages, so ties at 11:00 cross page boundaries in
  // both orders. A fresh client is used for each order.
  for (const auto order : {trace::LoadOrder::NewestFirst, trace::LoadOrder::OldestFirst}) {
    auto c = client();
    const trace::LoadedRows loaded = trace::load_all(c, ws->id, spec_, lane("T"), false,
                                                     {.order = order, .page = 2});
    EXPECT_TRUE(loaded.complete);
    std::map<std::string, int> steps;
    for (const auto& row : loaded.rows) ++steps[row.at("Step").get<std::string>()];
    EXPECT_EQ(steps, (std::map<std::string, int>{{"a", 4}, {"b", 1}, {"c", 1}, {"untimed", 3}}));
    ASSERT_EQ(loaded.rows.size(), 9u);
    const auto first = loaded.rows.front().at("Step").get<std::string>();
    // Only oldest-first starts with "c", the one SO-1 row at 10:00. Newest-first starts among the
    // 11:00 rows.
    EXPECT_EQ(first == "c", order == trace::LoadOrder::OldestFirst) << first;
    EXPECT_EQ(loaded.rows.back().at("Step"), "untimed");  // rows without a time come last
  }
}

}  // namespace
}  // namespace qor::sim
