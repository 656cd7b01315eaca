// The program's services against the simulator serving the sample workspace, with tokens
// from the stand-in az: the scan, key discovery, a trace and the recurring exceptions find
// what the generator put there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "services/discover/insights.hpp"
#include "services/exceptions/exceptions.hpp"
#include "services/loganalytics/client.hpp"
#include "services/loganalytics/credential.hpp"
#include "services/schema/scan.hpp"
#include "services/trace/fetch.hpp"
#include "services/trace/query.hpp"
#include "sim/kql.hpp"
#include "sim/generator.hpp"
#include "sim/server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace qor::sim {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using loganalytics::TimeRange;

// The same instant is the generator's now and each server's clock, so the ranges the services send
// (LastDay, LastWeek) resolve against the moment the data was built around.
constexpr std::int64_t kNowMs = 1'796'126'400'000;  // 2026-12-01T12:00:00Z
// kNowMs - kDayMs is the lower bound that rows_since uses to check what a LastDay scan should
// count.
constexpr std::int64_t kDayMs = 86'400'000;

class ServicesAgainstTheSimulator : public ::testing::Test {
 protected:
  // Runs once for the whole suite, and every test reads the same shop. Two days at 12 orders and 6
  // browses a day yields the 29-table workspace that the batch tests below assert on.
  static void SetUpTestSuite() {
    GenerateOptions o;
    o.now_ms = kNowMs;
    o.days = 2;
    o.orders_per_day = 12;
    o.browses_per_day = 6;
    shop_ = new Generated(generate(o));
  }
  // Clears the pointer after deleting it, so a later suite setup starts from the same null state
  // as the definition below.
  static void TearDownTestSuite() {
    delete shop_;
    shop_ = nullptr;
  }

  // Each test gets its own server on the shared workspace, so every request log starts empty.
  // start must succeed before the settings read the server's URLs.
  void SetUp() override {
    ServerOptions options;
    options.now_ms = [] { return kNowMs; };
    server_ = std::make_unique<Server>(shop_->workspace, options);
    ASSERT_TRUE(server_->start(0));
    // Copies into the path that the scenario_ member already put in QOR_AZ_SCENARIO, so the
    // program named by az_program finds the file when a Credential asks for a token. A fresh dir_
    // per test means the copy never meets an existing file.
    std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/tools/az/demo_scenario.json", dir_ / "scenario.json");
    settings_.query_api_base = server_->query_api_base();
    // The token scope is derived from the server's own base URL, so tokens are requested for
    // whichever port start chose.
    settings_.query_api_scope = server_->base_url() + "/.default";
    settings_.az_program = QOR_AZ_STANDIN;
    settings_.query_timeout = std::chrono::seconds(30);
    settings_.token_timeout = std::chrono::seconds(30);
  }

  // Each call connects anew with its own Credential built from the current settings_, so a test
  // that repoints query_api_base gets a client for the new server.
  loganalytics::Client client() {
    auto c = loganalytics::Client::connect(settings_, std::make_shared<loganalytics::Credential>(settings_));
    if (!c) ADD_FAILURE() << c.error();
    return std::move(*c);
  }

  // On failure it records a non-fatal failure and returns no profiles, so the size assertions that
  // follow report the mismatch.
  std::vector<schema::TableSchema> scan(TimeRange range) {
    auto c = client();
    auto tables = schema::scan(c, shop_->workspace.id, range);
    if (!tables) ADD_FAILURE() << tables.error();
    return tables.value_or(std::vector<schema::TableSchema>{});
  }

  // Counts the generated rows whose TimeGenerated is at or after since_ms, as the server should.
  // Cells hold ticks, so the bound is scaled by kTicksPerMs: one day back is (kNowMs - 86,400,000)
  // × 10,000. The table must exist and its TimeGenerated cells must hold int64, or std::get
  // throws.
  std::size_t rows_since(const std::string& table, std::int64_t since_ms) const {
    const Table* t = shop_->workspace.find(table);
    const int time = t->column_index("TimeGenerated");
    return static_cast<std::size_t>(std::count_if(t->rows.begin(), t->rows.end(), [&](const Row& r) {
      return std::get<std::int64_t>(r[static_cast<std::size_t>(time)].data) >= since_ms * kTicksPerMs;
    }));
  }

  // Shared by every test of the suite; set in SetUpTestSuite, freed in TearDownTestSuite.
  static Generated* shop_;
  ::qor::testing::TempDir dir_;
  ::qor::testing::ScopedEnv scenario_{"QOR_AZ_SCENARIO", (dir_ / "scenario.json").string()};
  // Replaced in each SetUp; the tests read its request log to count and inspect the /query calls.
  std::unique_ptr<Server> server_;
  // Filled in SetUp from the server's URLs; client() and trace::run both read it, so changes made
  // in a test take effect on the next call.
  Settings settings_;
};

// Null until SetUpTestSuite generates the shop.
Generated* ServicesAgainstTheSimulator::shop_ = nullptr;

// A LastDay scan must return one profile per workspace table and send its samples in exactly two
// query batches. Each profile's counts must match the generated rows.
TEST_F(ServicesAgainstTheSimulator, TheScanProfilesEveryTableInTwoBatches) {
  const auto tables = scan(TimeRange::LastDay);
  ASSERT_EQ(tables.size(), shop_->workspace.tables.size());
  std::size_t queries = 0;
  // The bool adds 1 only for paths ending in /query, so token and metadata requests are not
  // counted.
  for (const auto& r : server_->requests()) queries += r.path.ends_with("/query");
  EXPECT_EQ(queries, 2u);  // 29 tables: 25 and 4

  for (const auto& t : tables) {
    EXPECT_EQ(t.rows_in_range, rows_since(t.table, kNowMs - kDayMs)) << t.table;
    // Samples are capped at 20: a table with 7 rows in range samples 7, one with 50 samples 20.
    EXPECT_EQ(t.sampled_rows, std::min<std::uint64_t>(t.rows_in_range, 20)) << t.table;
  }
  const auto requests = std::find_if(tables.begin(), tables.end(), [](const auto& t) { return t.table == "AppRequests"; });
  ASSERT_NE(requests, tables.end());
  std::set<std::string> fields;
  for (const auto& f : requests->fields) fields.insert(f.name);
  EXPECT_THAT(fields, Contains("Properties.OrderId"));
  EXPECT_THAT(fields, Contains("OperationId"));
  EXPECT_FALSE(fields.contains("EventType"));  // another table's column stays out of this profile
  // The scan's last profile is expected to be a table with no rows in the last day.
  EXPECT_EQ(tables.back().rows_in_range, 0u);
}

TEST_F(ServicesAgainstTheSimulator, AThrottledBatchAmongConcurrentOnesFailsOnlyItsTables) {
  // Both sample batches are held a while, so that they are in flight together; the second
  // (tables 26 to 29 of the metadata) is throttled.
  const auto& all = shop_->workspace.tables;
  ASSERT_EQ(all.size(), 29u);
  // Builds a fault limited to the query endpoint, and to one table when a name is given.
  auto on_queries = [](FaultKind kind, std::string table) {
    Fault f;
    f.kind = kind;
    f.table = std::move(table);
    f.endpoint = Endpoint::Query;
    return f;
  };
  // An empty table name makes the 200 ms latency apply to every query answer.
  Fault latency = on_queries(FaultKind::Latency, "");
  latency.delay = std::chrono::milliseconds(200);
  server_->add_fault(latency);
  // Index 26 lies in the second batch (indexes 25 to 28), so only that batch's request is refused.
  Fault throttle = on_queries(FaultKind::Throttle, all[26].name);
  throttle.retry_after = 30;
  server_->add_fault(throttle);
  const auto tables = scan(TimeRange::LastDay);
  ASSERT_EQ(tables.size(), all.size());
  std::vector<int> statuses;
  for (const auto& r : server_->requests())
    if (r.path.ends_with("/query")) statuses.push_back(r.status);
  std::sort(statuses.begin(), statuses.end());
  // Exactly one 200 and one 429 means two query requests, so the throttled batch was not sent
  // again within the scan.
  EXPECT_EQ(statuses, (std::vector<int>{200, 429}));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto t = std::find_if(tables.begin(), tables.end(), [&](const auto& s) { return s.table == all[i].name; });
    ASSERT_NE(t, tables.end()) << all[i].name;
    // Tables 0 to 24 keep their real counts. The four throttled ones still appear in the result,
    // with 0 rows and 0 samples.
    const std::uint64_t expected = i < 25 ? rows_since(all[i].name, kNowMs - kDayMs) : 0;
    EXPECT_EQ(t->rows_in_range, expected) << t->table;
    if (i >= 25) {
      EXPECT_EQ(t->sampled_rows, 0u) << t->table;
    }
  }

  // With the first batch throttled too, no batch answered: the scan fails with its message.
  throttle = on_queries(FaultKind::Throttle, all[0].name);
  // The expected message carries 45, the retry_after of the fault added here, while the earlier
  // fault with 30 is still in place.
  throttle.retry_after = 45;
  server_->add_fault(throttle);
  auto c = client();
  const auto failed = schema::scan(c, shop_->workspace.id, TimeRange::LastDay);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "throttled by Azure — retry in 45s");
}

TEST_F(ServicesAgainstTheSimulator, ASlowServiceGivesTheSameScanOfA120TableWorkspace) {
  // Five sample batches, four of them in flight at once: with every answer held 150 ms the
  // scan is the one the prompt service gives, and the extra tables are profiled like the rest.
  GenerateOptions o;
  o.now_ms = kNowMs;
  o.days = 1;
  o.orders_per_day = 4;
  o.browses_per_day = 2;
  // 120 tables in batches of 25 gives 4 × 25 + 20, the five query batches counted below.
  o.tables = 120;
  const Workspace large = generate(o).workspace;
  ServerOptions options;
  options.now_ms = [] { return kNowMs; };
  // Both servers serve the same workspace. The second one's only difference is the latency fault
  // parsed from its text form.
  Server prompt(large, options);
  options.faults.push_back(parse_fault("kind=latency,ms=150").value());
  Server slow(large, options);
  std::vector<std::vector<schema::TableSchema>> scans;
  // The same scan runs against each server; only query_api_base changes between the two runs.
  for (Server* server : {&prompt, &slow}) {
    ASSERT_TRUE(server->start(0));
    settings_.query_api_base = server->query_api_base();
    auto c = client();
    auto tables = schema::scan(c, large.id, TimeRange::LastDay);
    ASSERT_TRUE(tables.has_value()) << tables.error();
    std::size_t queries = 0;
    for (const auto& r : server->requests()) queries += r.path.ends_with("/query");
    EXPECT_EQ(queries, 5u);
    scans.push_back(std::move(*tables));
  }
  ASSERT_EQ(scans[0].size(), 120u);
  // Whole-vector equality means the slow scan also returns its profiles in the same order, not
  // just the same set.
  EXPECT_TRUE(scans[1] == scans[0]);
  const auto extra = std::find_if(scans[0].begin(), scans[0].end(),
                                  [](const auto& t) { return t.table == "Extra091_CL"; });
  ASSERT_NE(extra, scans[0].end());
  EXPECT_GT(extra->rows_in_range, 0u);
  // The added tables go through the same 20-row sample cap as the shop's own.
  EXPECT_EQ(extra->sampled_rows, std::min<std::uint64_t>(extra->rows_in_range, 20));
}

// The order key has to join a field named OrderId with one named orderNumber, so it is flagged
// aliased. The OperationId key joins columns of the same name and is flagged standard.
TEST_F(ServicesAgainstTheSimulator, KeyDiscoveryLinksTheFlowsAcrossTables) {
  const discover::Insights insights = discover::analyze(scan(TimeRange::LastDay));
  auto binds = [](const discover::KeyCandidate& k, const std::string& table, const std::string& field) {
    return std::any_of(k.bindings.begin(), k.bindings.end(),
                       [&](const auto& b) { return b.table == table && b.field == field; });
  };
  const auto order = std::find_if(insights.keys.begin(), insights.keys.end(), [&](const auto& k) {
    return binds(k, "AppRequests", "Properties.OrderId") && binds(k, "OrderEvents_CL", "Properties.orderNumber");
  });
  ASSERT_NE(order, insights.keys.end());
  EXPECT_GT(order->shared, 0u);
  EXPECT_TRUE(order->aliased);
  const auto operation = std::find_if(insights.keys.begin(), insights.keys.end(), [&](const auto& k) {
    return binds(k, "AppRequests", "OperationId") && binds(k, "AppDependencies", "OperationId");
  });
  ASSERT_NE(operation, insights.keys.end());
  EXPECT_TRUE(operation->standard);
  EXPECT_GT(operation->shared, 0u);
}

// Traces the last shipped order (the loop keeps overwriting, so the last match wins) over a week.
// Every table that both carries the key and saw the order must get a lane with cards.
TEST_F(ServicesAgainstTheSimulator, AFollowedOrderShowsInEveryTableThatCarriesIt) {
  const discover::Insights insights = discover::analyze(scan(TimeRange::LastWeek));
  const auto key = std::find_if(insights.keys.begin(), insights.keys.end(), [](const auto& k) {
    return std::any_of(k.bindings.begin(), k.bindings.end(),
                       [](const auto& b) { return b.field == "Properties.orderNumber"; });
  });
  ASSERT_NE(key, insights.keys.end());
  const OrderFact* order = nullptr;
  for (const auto& o : shop_->facts.orders)
    if (o.shipped) order = &o;
  ASSERT_TRUE(order);

  trace::TraceSpec spec;
  spec.key = *key;
  spec.value = order->order_number;
  spec.range = TimeRange::LastWeek;
  const trace::Trace t = trace::run(settings_, std::make_shared<loganalytics::Credential>(settings_),
                                    shop_->workspace.id, insights.tables, spec);
  EXPECT_FALSE(t.partial);
  std::set<std::string> with_cards;
  for (const auto& lane : t.lanes) {
    // A lane error would have the trace report only part of the order, so each lane is checked by
    // name.
    EXPECT_FALSE(lane.error) << lane.name << ": " << lane.error.value_or("");
    if (!lane.blocks.empty()) with_cards.insert(lane.name);
  }
  // Every table the key is bound in and the order passed through has its cards.
  for (const auto& table : order->order_tables) {
    const bool bound = std::any_of(key->bindings.begin(), key->bindings.end(),
                                   [&](const auto& b) { return b.table == table; });
    if (bound) {
      EXPECT_THAT(with_cards, Contains(table));
    }
  }
  EXPECT_THAT(with_cards, Contains("OrderEvents_CL"));
  // The order number goes by four names across the shop's tables; discovery links them all.
  EXPECT_GE(with_cards.size(), 5u);
}

// Each query a trace exposes for copying must stand alone. With the evaluator given no window,
// only the query's own TimeGenerated filter limits the rows, yet the total must equal the trace's
// row count.
TEST_F(ServicesAgainstTheSimulator, ACopiedTraceQueryAsksForTheSameRowsWithoutATimespan) {
  const discover::Insights insights = discover::analyze(scan(TimeRange::LastWeek));
  const auto key = std::find_if(insights.keys.begin(), insights.keys.end(), [](const auto& k) {
    return std::any_of(k.bindings.begin(), k.bindings.end(),
                       [](const auto& b) { return b.field == "Properties.orderNumber"; });
  });
  ASSERT_NE(key, insights.keys.end());
  const OrderFact* order = nullptr;
  for (const auto& o : shop_->facts.orders)
    if (o.shipped) order = &o;
  ASSERT_TRUE(order);

  trace::TraceSpec spec;
  spec.key = *key;
  spec.value = order->order_number;
  // An explicit window rather than a range, so the filter text can be rebuilt below with
  // window_filter and found in each query.
  spec.window = loganalytics::TimeWindow{kNowMs - 7 * kDayMs, kNowMs};
  const trace::Trace t = trace::run(settings_, std::make_shared<loganalytics::Credential>(settings_),
                                    shop_->workspace.id, insights.tables, spec);
  ASSERT_GT(t.rows, 0u);
  ASSERT_FALSE(t.queries.empty());

  // Each copied text parses, and run with no timespan at all it finds the rows the trace shows.
  std::size_t rows = 0;
  for (const trace::BatchQuery& q : t.queries) {
    EXPECT_THAT(q.text, HasSubstr("| where TimeGenerated between (datetime("));
    auto parsed = parse_query(q.text);
    ASSERT_TRUE(parsed) << parsed.error().message << "\n" << q.text;
    // The evaluator's now is in ticks, so kNowMs is scaled by kTicksPerMs.
    auto result = evaluate(**parsed, shop_->workspace, QueryContext{.now = kNowMs * kTicksPerMs, .window = std::nullopt});
    ASSERT_TRUE(result) << result.error().message;
    rows += result->rows.size();
  }
  EXPECT_EQ(rows, t.rows);
  // A window that misses the order finds nothing.
  const trace::BatchQuery& first = t.queries.front();
  std::string elsewhere = first.text;
  const std::string old_window = trace::window_filter(*spec.window);
  const std::string new_window =
      trace::window_filter(loganalytics::TimeWindow{kNowMs + kDayMs, kNowMs + 2 * kDayMs});
  // The search resumes after the inserted text (at + new_window.size()), so a filter just written
  // is never matched and replaced again.
  for (auto at = elsewhere.find(old_window); at != std::string::npos;
       at = elsewhere.find(old_window, at + new_window.size()))
    elsewhere.replace(at, old_window.size(), new_window);
  // The new window covers the day after kNowMs, when no generated row exists, so an empty result
  // shows the text's filter alone selects the rows.
  auto none = run_query(elsewhere, shop_->workspace, QueryContext{.now = kNowMs * kTicksPerMs, .window = std::nullopt});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->rows.empty());
}

// Two generated failures recur at fixed gaps: one every 150 s, one every 300 s. Each is logged by
// two roles, and the grouping must find both with their cadence and hints.
TEST_F(ServicesAgainstTheSimulator, TheRecurringExceptionsShowTheirRhythmAndCauses) {
  auto c = client();
  auto groups = exceptions::recurring(c, shop_->workspace.id, TimeRange::LastDay);
  ASSERT_TRUE(groups) << groups.error();
  ASSERT_GE(groups->size(), 2u);
  auto find = [&](const std::string& needle) {
    return std::find_if(groups->begin(), groups->end(),
                        [&](const auto& g) { return g.message.find(needle) != std::string::npos; });
  };
  const auto key_vault = find("DbConnectionOptions");
  const auto listener = find("unable to start");
  ASSERT_NE(key_vault, groups->end());
  ASSERT_NE(listener, groups->end());
  for (const auto& g : {*key_vault, *listener}) {
    ASSERT_TRUE(g.cadence) << g.message;
    EXPECT_TRUE(g.cadence->regular) << g.message;
    EXPECT_EQ(g.roles.size(), 2u);
  }
  // A gap of 150 s is the "~2m 30s" that the hint text below reports.
  EXPECT_NEAR(key_vault->cadence->gap, 150, 5);
  EXPECT_NEAR(listener->cadence->gap, 300, 5);
  std::string hints;
  for (const auto& h : key_vault->hints) hints += h.text + "\n";
  EXPECT_THAT(hints, HasSubstr("Key Vault reference"));
  EXPECT_THAT(hints, HasSubstr("Same failure across 2 apps"));
  EXPECT_THAT(hints, HasSubstr("Fires every ~2m 30s"));
  // Regular groups come first.
  EXPECT_TRUE(groups->front().cadence && groups->front().cadence->regular);
}

}  // namespace
}  // namespace qor::sim
