// Several workspaces as one, against the simulator serving the shop and its payment team's
// workspace: key discovery over both scans, a follow that queries both (batched, at most four
// requests in flight in all), one workspace failing, and the recurring exceptions grouped
// across them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "services/discover/across.hpp"
#include "services/exceptions/across.hpp"
#include "services/loganalytics/client.hpp"
#include "services/loganalytics/credential.hpp"
#include "services/schema/scan.hpp"
#include "services/trace/across.hpp"
#include "services/trace/fetch.hpp"
#include "sim/generator.hpp"
#include "sim/payments.hpp"
#include "sim/server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace qor::sim {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using loganalytics::TimeRange;

// One fixed instant for both the generator and every test's server, so relative ranges such as
// LastDay select the same rows on every run.
constexpr std::int64_t kNowMs = 1'796'126'400'000;  // 2026-12-01T12:00:00Z

// Both workspaces and the shop's ground truth, built once for the whole suite and shared by every
// test.
struct Open {
  Workspace shop;
  Workspace payments;
  Facts facts;
};

class AcrossWorkspaces : public ::testing::Test {
 protected:
  // Runs once before any test. generate_payments takes the shop's facts, so it has to run before
  // they are moved into Open.
  static void SetUpTestSuite() {
    GenerateOptions o;
    o.now_ms = kNowMs;
    o.days = 2;
    o.orders_per_day = 12;
    o.browses_per_day = 6;
    o.tables = 120;  // five batches of the shop's tables, when a key is bound in all of them
    Generated shop = generate(o);
    Workspace payments = generate_payments(shop.facts);
    open_ = new Open{std::move(shop.workspace), std::move(payments), std::move(shop.facts)};
  }
  // Frees the shared workspaces once every test has run.
  static void TearDownTestSuite() {
    delete open_;
    open_ = nullptr;
  }

  // A fresh server per test, so faults, latency and the request log never carry over. The vector
  // copies both shared workspaces.
  void SetUp() override {
    ServerOptions options;
    options.now_ms = [] { return kNowMs; };
    server_ = std::make_unique<Server>(std::vector<Workspace>{open_->shop, open_->payments}, options);
    // The server must be started before any URL below is read from it.
    ASSERT_TRUE(server_->start(0));
    // dir_ is declared before scenario_, so the temp directory exists before the variable naming
    // its scenario.json is set. The file itself is copied into place here, before any client is
    // made.
    std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/tools/az/demo_scenario.json", dir_ / "scenario.json");
    settings_.query_api_base = server_->query_api_base();
    settings_.query_api_scope = server_->base_url() + "/.default";
    settings_.az_program = QOR_AZ_STANDIN;
    settings_.query_timeout = std::chrono::seconds(30);
    settings_.token_timeout = std::chrono::seconds(30);
    // One credential shared by every client and every follow the test makes.
    credential_ = std::make_shared<loganalytics::Credential>(settings_);
  }

  // Connects anew on each call; a failed connect is recorded against the test.
  loganalytics::Client client() {
    auto c = loganalytics::Client::connect(settings_, credential_);
    if (!c) ADD_FAILURE() << c.error();
    return std::move(*c);
  }

  // Both workspaces scanned, one after the other, and analysed together.
  discover::CrossInsights analyse() {
    // A failed scan is recorded, and its workspace still goes in with no tables, so the analysis
    // always receives both workspaces in the same order.
    std::vector<discover::WorkspaceTables> scanned;
    for (const Workspace* ws : {&open_->shop, &open_->payments}) {
      auto c = client();
      auto tables = schema::scan(c, ws->id, TimeRange::LastDay);
      if (!tables) ADD_FAILURE() << tables.error();
      scanned.push_back({.workspace_id = ws->id, .name = ws->name, .schemas = tables.value_or(std::vector<schema::TableSchema>{})});
    }
    return discover::analyze_across(std::move(scanned));
  }

  // Counts only requests whose path ends in /query, per workspace id, so other traffic to the
  // server stays out of the batch counts.
  std::map<std::string, std::size_t> queries_per_workspace() const {
    std::map<std::string, std::size_t> n;
    for (const auto& r : server_->requests())
      if (r.path.ends_with("/query")) ++n[r.workspace];
    return n;
  }

  // The generator sorts orders by time, so walking from the end finds the newest captured order
  // from the last 20 hours, inside the LastDay range. If there is none, it records a failure and
  // returns the newest order so the caller still gets a reference.
  const OrderFact& recent_paid_order() const {
    for (auto o = open_->facts.orders.rbegin(); o != open_->facts.orders.rend(); ++o)
      if (o->payment_status == "captured" && o->time_ms > kNowMs - 20 * 3'600'000) return *o;
    ADD_FAILURE() << "no captured order in the last day";
    return open_->facts.orders.back();
  }

  // A key bound in every table of both workspaces (TenantId, which each generated row carries
  // as its own workspace's id): the follow then needs every batch there is.
  static trace::TraceSpec everywhere(const discover::CrossInsights& cross, std::string value) {
    // One binding per origin under its shown name, so every table of both workspaces is bound.
    std::vector<discover::Binding> bindings;
    for (const discover::TableOrigin& o : cross.origins)
      bindings.push_back({.table = o.shown, .field = "TenantId", .kind = "string"});
    // Sorted by shown table name, so the binding order does not depend on the order of
    // cross.origins.
    std::ranges::sort(bindings, {}, &discover::Binding::table);
    trace::TraceSpec spec;
    spec.key.label = "TenantId";
    spec.key.bindings = bindings;
    spec.value = std::move(value);
    spec.time_field = "timegenerated";
    spec.range = TimeRange::LastDay;
    return spec;
  }

  // Created in SetUpTestSuite and deleted in TearDownTestSuite.
  static Open* open_;
  ::qor::testing::TempDir dir_;
  ::qor::testing::ScopedEnv scenario_{"QOR_AZ_SCENARIO", (dir_ / "scenario.json").string()};
  std::unique_ptr<Server> server_;
  Settings settings_;
  std::shared_ptr<loganalytics::Credential> credential_;
};

Open* AcrossWorkspaces::open_ = nullptr;

// Returns the first key candidate with a binding for that field in that table, or nullptr if there
// is none. Tables use the shown "workspace / table" names.
const discover::KeyCandidate* bound_in(const discover::Insights& in, std::string_view table, std::string_view field) {
  for (const auto& k : in.keys)
    for (const auto& b : k.bindings)
      if (b.table == table && b.field == field) return &k;
  return nullptr;
}

// Across workspaces every table name carries its workspace's name. The order number must be one
// key even though its field name differs per table.
TEST_F(AcrossWorkspaces, TheOrderNumberIsOneKeyAcrossBothWorkspaces) {
  const discover::CrossInsights cross = analyse();
  ASSERT_TRUE(cross.several);
  EXPECT_THAT(cross.insights.tables, IsSupersetOf({"shop-logs / PaymentEvents_CL", "payments-prod / PaymentEvents_CL",
                                                   "payments-prod / AppRequests", "shop-logs / AppRequests"}));
  const discover::KeyCandidate* order = bound_in(cross.insights, "payments-prod / PaymentEvents_CL", "OrderRef_s");
  ASSERT_NE(order, nullptr);
  std::vector<std::string> bound;
  for (const auto& b : order->bindings) bound.push_back(b.table + " = " + b.field);
  EXPECT_THAT(bound, IsSupersetOf({"payments-prod / AppRequests = Properties.merchantReference",
                                   "payments-prod / PaymentEvents_CL = OrderRef_s",
                                   "shop-logs / PaymentEvents_CL = MerchantReference"}));
}

TEST_F(AcrossWorkspaces, AFollowedOrderComesBackFromBothWorkspacesOnOneAxis) {
  const discover::CrossInsights cross = analyse();
  const discover::KeyCandidate* order = bound_in(cross.insights, "payments-prod / PaymentEvents_CL", "OrderRef_s");
  ASSERT_NE(order, nullptr);
  const OrderFact& fact = recent_paid_order();
  // Cleared after the scans, so only the follow's own queries are counted below.
  server_->clear_requests();

  const trace::TraceSpec spec = trace::default_trace_spec(cross.insights, *order, fact.order_number, TimeRange::LastDay,
                                                          {.time_field = "timegenerated", .label_field = std::nullopt});
  const trace::Trace t = trace::run_across(settings_, credential_, cross.origins, spec);
  std::map<std::string, std::size_t> cards;
  for (const auto& lane : t.lanes) {
    EXPECT_NE(lane.status, trace::LaneStatus::Failed) << lane.name << ": " << lane.error.value_or("");
    // Lanes without blocks are left out, and a lane missing from the map reads as 0 through
    // operator[].
    if (!lane.blocks.empty()) cards[lane.name] = lane.blocks.size();
  }
  EXPECT_EQ(cards["payments-prod / PaymentEvents_CL"], 2u);  // received, then captured
  EXPECT_EQ(cards["payments-prod / AppRequests"], 1u);
  EXPECT_EQ(cards["shop-logs / PaymentEvents_CL"], 1u);
  EXPECT_GE(cards["shop-logs / AppRequests"], 1u);
  ASSERT_TRUE(t.span.has_value());

  // One query per workspace: each holds fewer than 25 bound tables.
  EXPECT_EQ(queries_per_workspace(), (std::map<std::string, std::size_t>{{open_->shop.id, 1}, {open_->payments.id, 1}}));
}

TEST_F(AcrossWorkspaces, EachWorkspaceGetsItsBatchesAndAtMostFourAreInFlightInAll) {
  const discover::CrossInsights cross = analyse();
  // The shop's 120 tables plus the payment workspace's three.
  ASSERT_EQ(cross.origins.size(), 123u);
  // Every answer is held a while, so that as many requests as the client allows are out at once.
  Fault slow;
  slow.kind = FaultKind::Latency;
  slow.delay = std::chrono::milliseconds(150);
  // Added after the scans, so only the follow's queries are slowed.
  server_->add_fault(slow);
  server_->clear_requests();

  // Every generated row's TenantId is its own workspace's id. So the shop's id matches only shop
  // rows, while every table is still bound and queried.
  const trace::Trace t = trace::run_across(settings_, credential_, cross.origins, everywhere(cross, open_->shop.id));
  // 120 shop tables are five batches, the payment team's three one; the exact search finds
  // rows, so no fragment search follows.
  EXPECT_EQ(queries_per_workspace(), (std::map<std::string, std::size_t>{{open_->shop.id, 5}, {open_->payments.id, 1}}));
  // Never more than the limit; and more than one at once, so the workspaces do not wait for each
  // other (how many overlap depends on how fast the machine sends them).
  EXPECT_LE(server_->peak_queries_in_flight(), loganalytics::kQueriesInFlight);
  // A peak of at least two shows that batches overlapped rather than each waiting for the one
  // before.
  EXPECT_GE(server_->peak_queries_in_flight(), 2u);
  EXPECT_GT(t.rows, 0u);
  for (const auto& lane : t.lanes) EXPECT_NE(lane.status, trace::LaneStatus::Failed) << lane.name;
}

TEST_F(AcrossWorkspaces, AFailingWorkspaceFailsOnlyItsOwnLanes) {
  const discover::CrossInsights cross = analyse();
  const discover::KeyCandidate* order = bound_in(cross.insights, "payments-prod / PaymentEvents_CL", "OrderRef_s");
  ASSERT_NE(order, nullptr);
  Fault denied;
  // Only the payment workspace's query endpoint refuses; the scans have already run, and the shop
  // is untouched.
  denied.kind = FaultKind::Forbidden;
  denied.workspace = open_->payments.id;
  denied.endpoint = Endpoint::Query;
  server_->add_fault(denied);

  const trace::TraceSpec spec =
      trace::default_trace_spec(cross.insights, *order, recent_paid_order().order_number, TimeRange::LastDay);
  const trace::Trace t = trace::run_across(settings_, credential_, cross.origins, spec);
  std::size_t failed = 0, shop_cards = 0;
  for (const auto& lane : t.lanes) {
    const bool payments = lane.name.starts_with("payments-prod / ");
    if (lane.status == trace::LaneStatus::Failed) {
      ++failed;
      EXPECT_TRUE(payments) << lane.name;
      EXPECT_FALSE(lane.error.value_or("").empty());
    } else if (payments) {
      // A payment table without a binding for the key does not fail with its workspace; it is
      // expected to be OffPath.
      EXPECT_EQ(lane.status, trace::LaneStatus::OffPath) << lane.name;
    } else {
      shop_cards += lane.blocks.size();
    }
  }
  EXPECT_EQ(failed, 2u);  // AppRequests and PaymentEvents_CL carry the key there
  // Shop lanes still fill while the payment workspace fails.
  EXPECT_GT(shop_cards, 2u);
}

TEST_F(AcrossWorkspaces, SuggestionsComeFromEveryWorkspace) {
  const discover::CrossInsights cross = analyse();
  const discover::KeyCandidate* payment = bound_in(cross.insights, "payments-prod / PaymentEvents_CL", "PaymentId_s");
  ASSERT_NE(payment, nullptr);
  // Bound in both workspaces: a payment id's fragment finds it once, whichever had it.
  const OrderFact& fact = recent_paid_order();
  auto c = client();
  server_->clear_requests();
  // The fragment is the payment id's first 12 characters padded with spaces, and the test expects
  // the padded form still to find the full id.
  const auto found = trace::suggest_across(c, cross.origins, *payment, "  " + fact.payment_id.substr(0, 12) + " ",
                                           TimeRange::LastDay);
  EXPECT_THAT(found, Contains(fact.payment_id));
  // Both workspaces are asked, since the key is bound in each.
  EXPECT_EQ(queries_per_workspace().size(), 2u);
  // Every generated payment id starts with "pay_", yet this three-letter fragment is expected to
  // give nothing.
  EXPECT_TRUE(trace::suggest_across(c, cross.origins, *payment, "pay", TimeRange::LastDay).empty());
}

TEST_F(AcrossWorkspaces, TheBrokenKeyVaultReferenceIsOneProblemInBothWorkspaces) {
  auto c = client();
  // Loads the recurring exceptions of the last two hours from each workspace, keeping one entry
  // per workspace with its own error.
  const auto loaded = exceptions::recurring_across(
      c, {{open_->shop.id, open_->shop.name}, {open_->payments.id, open_->payments.name}}, TimeRange::Last2Hours);
  ASSERT_EQ(loaded.size(), 2u);
  for (const auto& w : loaded) EXPECT_FALSE(w.error) << w.workspace.name << ": " << *w.error;
  const auto groups = exceptions::group_across(loaded);
  const auto vault = std::ranges::find_if(groups, [](const exceptions::GroupAcross& g) {
    return g.group.exception_type == "System.ArgumentException";
  });
  ASSERT_NE(vault, groups.end());
  // The test expects the workspaces listed in the order they were passed in.
  EXPECT_THAT(vault->workspaces, ElementsAre("shop-logs", "payments-prod"));
  // The shop's two apps share the broken reference; the third app's rows come from the payment
  // workspace.
  EXPECT_THAT(vault->apps, IsSupersetOf({"inventory-func", "notifications-func", "payments-reconcile-func"}));
  ASSERT_TRUE(vault->group.cadence);
  EXPECT_TRUE(vault->group.cadence->regular);
}

TEST_F(AcrossWorkspaces, AnOpenedLinksWindowReachesEveryWorkspaceAndEachBatchSaysWhereItRuns) {
  const discover::CrossInsights cross = analyse();
  const discover::KeyCandidate* order = bound_in(cross.insights, "payments-prod / PaymentEvents_CL", "OrderRef_s");
  ASSERT_NE(order, nullptr);
  trace::TraceSpec spec = trace::default_trace_spec(cross.insights, *order, recent_paid_order().order_number,
                                                    TimeRange::LastDay);
  // An explicit window covering the day before kNowMs, so each query's timespan can be checked
  // against exact bounds.
  spec.window = loganalytics::TimeWindow{.start_ms = kNowMs - 86'400'000, .end_ms = kNowMs};
  server_->clear_requests();
  const trace::Trace t = trace::run_across(settings_, credential_, cross.origins, spec);
  EXPECT_GT(t.rows, 0u);
  for (const auto& r : server_->requests()) {
    if (r.path.ends_with("/query")) {
      // Every query, in either workspace, must carry the same window.
      EXPECT_EQ(r.timespan, "2026-11-30T12:00:00.000Z/2026-12-01T12:00:00.000Z") << r.workspace;
    }
  }
  ASSERT_TRUE(t.window);
  EXPECT_EQ(t.window->first, kNowMs - 86'400'000);
  // "Copy query" of a lane gives its batch, headed by the workspace it is to be run in.
  const auto lane = std::ranges::find(t.lanes, "payments-prod / PaymentEvents_CL", &trace::Lane::name);
  ASSERT_NE(lane, t.lanes.end());
  const std::string text = trace::lane_queries_text(t, *lane);
  // The text is headed by the bare workspace name, and the batch itself uses bare table names
  // rather than the shown "workspace / table" form.
  EXPECT_TRUE(text.starts_with("// payments-prod\n")) << text;
  EXPECT_THAT(text, ::testing::HasSubstr("PaymentEvents_CL"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("payments-prod / ")));
}

TEST_F(AcrossWorkspaces, ACutLaneIsCountedAndLoadedInTheWorkspaceThatHoldsIt) {
  const discover::CrossInsights cross = analyse();
  // The generator's retry storm: thousands of OrderEvents_CL rows for one order number.
  const RetryStormFact& storm = open_->facts.retry_storm;
  const std::string shown = "shop-logs / " + storm.table;
  const discover::KeyCandidate* order = bound_in(cross.insights, shown, "Properties.orderNumber");
  ASSERT_NE(order, nullptr);
  trace::TraceSpec spec = trace::default_trace_spec(cross.insights, *order, storm.order_number, TimeRange::LastDay,
                                                    {.time_field = "timegenerated", .label_field = std::nullopt});
  const trace::Trace t = trace::run_across(settings_, credential_, cross.origins, spec);
  // Only the storm's lane is expected to be cut.
  EXPECT_THAT(trace::cut_lanes(t, spec), ElementsAre(shown));

  server_->clear_requests();
  // Counting the cut lane is one query, sent only to the shop workspace that holds the table.
  const auto totals = trace::count_cut_lanes_across(settings_, cross.origins, spec, t);
  ASSERT_EQ(totals.size(), 1u);
  EXPECT_EQ(totals.at(shown).rows, static_cast<std::uint64_t>(storm.rows)) << totals.at(shown).error;
  EXPECT_EQ(queries_per_workspace(), (std::map<std::string, std::size_t>{{open_->shop.id, 1}}));

  server_->clear_requests();
  const auto lane = std::ranges::find(t.lanes, shown, &trace::Lane::name);
  ASSERT_NE(lane, t.lanes.end());
  // 2,500 rows at 2,000 per page take two queries: a full page, then 500 more.
  const trace::LoadedRows rows = trace::load_all_across(settings_, cross.origins, spec, *lane, t.partial,
                                                        {.limit = 2'500, .page = 2'000});
  EXPECT_FALSE(rows.error) << *rows.error;
  EXPECT_EQ(rows.rows.size(), 2'500u);
  EXPECT_EQ(queries_per_workspace(), (std::map<std::string, std::size_t>{{open_->shop.id, 2}}));
  // Merging the loaded rows gives one block per row in the grown lane.
  const trace::Trace loaded = trace::with_lane_rows(t, spec, shown, rows.rows);
  const auto grown = std::ranges::find(loaded.lanes, shown, &trace::Lane::name);
  ASSERT_NE(grown, loaded.lanes.end());
  EXPECT_EQ(grown->blocks.size(), 2'500u);
  EXPECT_EQ(grown->blocks.front().table, shown);

  // A lane named after a workspace that is not open must be refused with an error naming that
  // lane.
  trace::Lane stranger = *lane;
  stranger.name = "elsewhere / " + storm.table;
  EXPECT_EQ(trace::load_all_across(settings_, cross.origins, spec, stranger, false, {}).error,
            "no open workspace holds elsewhere / " + storm.table);
}

}  // namespace
}  // namespace qor::sim
