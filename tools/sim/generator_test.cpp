/*
 * Tests the sample shop generator. Each test reads a small two-day shop that is generated once and
 * cached, and most query it through the query evaluator the way the program would at a fixed
 * instant. They then check that the facts the generator reports match what those queries find.
 * query() turns the evaluator's response into row objects keyed by column name, while
 * sample_query() and trace_query() build the scan and trace queries in the program's own forms.
 * The last test builds the separate payments workspace from the shop's facts and checks it against
 * them.
 */
#include "sim/generator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "sim/kql.hpp"
#include "sim/payments.hpp"
#include "testing/temp_dir.hpp"

namespace qor::sim {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using nlohmann::json;

// The anchor every generated time and every query window counts back from, so no result depends on
// the system clock.
constexpr std::int64_t kNowMs = 1'796'126'400'000;  // 2026-12-01T12:00:00Z

// Keeps generation quick with two days of twelve orders and six browses. It pins now_ms because 0
// would read the system clock. Seed 7 is the shared shop; small(8) gives the differing workspace
// in the determinism test.
GenerateOptions small(std::uint64_t seed = 7) {
  GenerateOptions o;
  o.seed = seed;
  o.now_ms = kNowMs;
  o.days = 2;
  o.orders_per_day = 12;
  o.browses_per_day = 6;
  return o;
}

const Generated& shop() {
  // A function-local static, so the shop is generated on first use and shared by every later call
  // and test.
  static const Generated g = generate(small());
  return g;
}

// Runs a query the way the service would at kNowMs; the result as response cells.
json query(const std::string& text, const std::string& timespan) {
  QueryContext context;
  // The evaluator counts in ticks, so the millisecond anchor is scaled by kTicksPerMs. "P1D" then
  // yields a window from one day before now up to now.
  context.now = kNowMs * kTicksPerMs;
  // value() throws if the timespan cannot be parsed, so only valid literals are passed here.
  context.window = parse_timespan(timespan, context.now).value();
  auto r = run_query(text, shop().workspace, context);
  // A failed query records a non-fatal failure with its text and message, then returns an empty
  // object. Iterating that object yields no rows, so the calling test goes on.
  if (!r) {
    ADD_FAILURE() << text << "\n-> " << r.error().message;
    return json::object();
  }
  const json table = response_json(*r)["tables"][0];
  // Rows as objects by column name, dynamic text parsed back, like the program reads them.
  json rows = json::array();
  for (const auto& row : table["rows"]) {
    json object = json::object();
    for (std::size_t i = 0; i < row.size(); ++i) {
      json cell = row[i];
      // Dynamic cells arrive as JSON text. Parsing them back lets tests index into them, for
      // example row["Properties"]["OrderId"]. Dynamic cells that are not strings are kept as they
      // are.
      if (table["columns"][i]["type"] == "dynamic" && cell.is_string()) cell = json::parse(cell.get<std::string>());
      object[table["columns"][i]["name"].get<std::string>()] = cell;
    }
    rows.push_back(std::move(object));
  }
  return rows;
}

// Wraps the text in double quotes unchanged; the values passed are ids, order numbers and table
// names.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The batch queries as the program sends them: the per-table form and the single-union form.
std::string sample_query(const std::vector<std::string>& tables) {
  // Each table gets its own parenthesised sub-query with its row count and up to 20 packed rows,
  // tagged with SourceTable so the rows can be told apart.
  std::string q = "union isfuzzy=true";
  for (std::size_t i = 0; i < tables.size(); ++i) {
    // The first sub-query follows a newline and every later one follows a comma and newline. For
    // {"A","B"} this gives "union isfuzzy=true\n    (['A'] ...),\n    (['B'] ...)".
    q += i ? ",\n" : "\n";
    q += "    (['" + tables[i] + "'] | summarize Rows = count(), Sample = make_list(pack_all(), 20) | extend SourceTable = " +
         quoted(tables[i]) + ")";
  }
  return q;
}

// A table and a column in which a traced value may appear.
struct Binding {
  std::string table;
  std::string column;  // a column reference as the program writes it
  // False means the column is dynamic and is wrapped in tostring() before it is compared.
  bool is_string;
};

std::string trace_query(const std::vector<Binding>& bindings, const std::string& value, bool partial, bool packed) {
  // The value is bound once with let, and every sub-query compares against v.
  std::string q = "let v = " + quoted(value) + ";\nunion isfuzzy=true\n";
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const Binding& b = bindings[i];
    if (i) q += ",\n";
    const std::string expr = b.is_string ? b.column : "tostring(" + b.column + ")";
    // partial picks a contains match for fragment searches; otherwise the value must match
    // exactly.
    q += "    (['" + b.table + "'] | where " + expr + (partial ? " contains v" : " == v");
    // The packed form returns the whole row under __qor_row with pack_all(true). The other form
    // keeps the table's own columns. Either way each row is labelled with its table in __qor_lane.
    q += packed ? " | project __qor_row = pack_all(true), __qor_lane = " + quoted(b.table) + ")"
                : " | extend __qor_lane = " + quoted(b.table) + ")";
  }
  // The row cap grows with the bindings: seven bindings give "take 1400".
  return q + "\n| take " + std::to_string(200 * bindings.size());
}

// The set of tables that answered; several rows from one table count once.
std::set<std::string> lanes(const json& rows) {
  std::set<std::string> out;
  for (const auto& r : rows) out.insert(r["__qor_lane"].get<std::string>());
  return out;
}

// Where an order number appears in each table. In the App tables it sits in dynamic Properties
// under OrderId, in OrderEvents_CL under orderNumber, and in the payment and warehouse tables in
// plain string columns. In FunctionAppLogs it is buried in the message text.
const std::vector<Binding> kOrderBindings = {
    {"AppRequests", "['Properties']['OrderId']", false},  {"AppTraces", "['Properties']['OrderId']", false},
    {"AppEvents", "['Properties']['OrderId']", false},    {"OrderEvents_CL", "['Properties']['orderNumber']", false},
    {"PaymentEvents_CL", "['MerchantReference']", true},  {"WarehouseScans_CL", "['OrderNumber_s']", true},
    {"FunctionAppLogs", "['Message']", true},
};

// The checkout's operation id, held as OperationId in the App tables and as CorrelationId in
// PaymentEvents_CL.
const std::vector<Binding> kOperationBindings = {
    {"AppRequests", "['OperationId']", true},   {"AppDependencies", "['OperationId']", true},
    {"AppTraces", "['OperationId']", true},     {"AppEvents", "['OperationId']", true},
    {"AppPageViews", "['OperationId']", true},  {"AppExceptions", "['OperationId']", true},
    {"PaymentEvents_CL", "['CorrelationId']", true},
};

TEST(Generator, IsFixedByItsSeedAndAnchor) {
  // The same seed and anchor must give an equal workspace, and seed 8 a different one.
  const Generated again = generate(small());
  EXPECT_TRUE(again.workspace == shop().workspace);
  EXPECT_EQ(again.facts.orders.size(), shop().facts.orders.size());
  EXPECT_FALSE(generate(small(8)).workspace == shop().workspace);
}

TEST(Generator, ExtraTablesMakeUpTheAskedCountAndLeaveTheShopAsItIs) {
  ASSERT_EQ(shop().workspace.tables.size(), static_cast<std::size_t>(kShopTables));
  GenerateOptions o = small();
  o.tables = kShopTables - 1;  // fewer than the shop's own: the shop alone
  EXPECT_TRUE(generate(o).workspace == shop().workspace);

  // Forty tables leave eleven custom ones past the shop's 29, Extra001_CL through Extra011_CL.
  o.tables = 40;
  const Generated g = generate(o);
  ASSERT_EQ(g.workspace.tables.size(), 40u);
  EXPECT_TRUE(std::is_sorted(g.workspace.tables.begin(), g.workspace.tables.end(),
                             [](const Table& a, const Table& b) { return a.name < b.name; }));
  // Adding custom tables must leave every shop table equal to its counterpart in the shop alone.
  for (const Table& t : shop().workspace.tables) {
    const Table* same = g.workspace.find(t.name);
    ASSERT_TRUE(same) << t.name;
    EXPECT_TRUE(*same == t) << t.name;
  }
  for (int i = 1; i <= 40 - kShopTables; ++i) {
    // Pads to three digits: i = 7 gives Extra007_CL and i = 11 gives Extra011_CL.
    const std::string name = (i < 10 ? "Extra00" : "Extra0") + std::to_string(i) + "_CL";
    const Table* t = g.workspace.find(name);
    ASSERT_TRUE(t) << name;
    EXPECT_GE(t->rows.size(), 4u) << name;  // a few a day over the two days
    const int type = t->column_index("Type");
    ASSERT_GE(type, 0) << name;
    // Every row's Type holds its own table's name, as in the shop's tables.
    for (const Row& r : t->rows) EXPECT_EQ(std::get<std::string>(r[static_cast<std::size_t>(type)].data), name);
  }
  EXPECT_TRUE(generate(o).workspace == g.workspace);  // fixed by the seed, as the shop is
}

TEST(Generator, RoundTripsThroughAWorkspaceFile) {
  ::qor::testing::TempDir dir;
  // Saving and loading must keep the workspace equal, rows included.
  ASSERT_TRUE(save_workspace(shop().workspace, dir / "shop.json"));
  auto loaded = load_workspace(dir / "shop.json");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(*loaded == shop().workspace);
}

TEST(Generator, TablesCarryTheWorkspaceHousekeepingColumns) {
  const Workspace& ws = shop().workspace;
  EXPECT_GT(ws.tables.size(), 25u);  // more than one scan batch
  for (const Table& t : ws.tables) {
    EXPECT_GE(t.column_index("TenantId"), 0) << t.name;
    EXPECT_GE(t.column_index("TimeGenerated"), 0) << t.name;
    const int type = t.column_index("Type");
    ASSERT_GE(type, 0) << t.name;
    // ASSERT stops at the first bad row, rather than reporting every row of a large table.
    for (const Row& r : t.rows) ASSERT_EQ(std::get<std::string>(r[static_cast<std::size_t>(type)].data), t.name);
  }
  EXPECT_THAT(shop().facts.tables_without_recent_rows,
              IsSupersetOf({"AppBrowserTimings", "ContainerLogV2", "LegacyOrders_CL"}));
  // Epoch seconds as text, as an old custom log keeps them.
  const Table* scans = ws.find("WarehouseScans_CL");
  ASSERT_TRUE(scans && !scans->rows.empty());
  // The first row's ScanTime_s must be ten digits. Seconds near the anchor have ten digits
  // (1796126400), while milliseconds would have thirteen.
  const std::string epoch = std::get<std::string>(scans->rows[0][static_cast<std::size_t>(scans->column_index("ScanTime_s"))].data);
  EXPECT_EQ(epoch.size(), 10u);
  EXPECT_TRUE(std::all_of(epoch.begin(), epoch.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

TEST(Generator, TheSampleQueryProfilesEveryTableAndTheSamplesShareKeys) {
  std::vector<std::string> names;
  for (const Table& t : shop().workspace.tables) names.push_back(t.name);
  std::map<std::string, json> by_table;
  // Tables go in batches of 25, as in the program, so 29 tables make one batch of 25 and one of 4.
  for (std::size_t i = 0; i < names.size(); i += 25) {
    const std::vector<std::string> batch(names.begin() + static_cast<std::ptrdiff_t>(i),
                                         names.begin() + static_cast<std::ptrdiff_t>(std::min(i + 25, names.size())));
    // Rows are keyed by SourceTable; the batches do not overlap, so no entry is overwritten.
    for (const auto& row : query(sample_query(batch), "P1D")) by_table[row["SourceTable"]] = row;
  }
  ASSERT_EQ(by_table.size(), names.size());  // tables without rows answer too
  // A table with nothing in range still answers, with a zero count and an empty sample.
  EXPECT_EQ(by_table["AppBrowserTimings"]["Rows"], 0);
  EXPECT_EQ(by_table["LegacyOrders_CL"]["Sample"], json::array());
  EXPECT_GT(by_table["AppRequests"]["Rows"].get<int>(), 20);
  // AppRequests has more than 20 rows in the day, so make_list's cap of 20 is reached.
  EXPECT_EQ(by_table["AppRequests"]["Sample"].size(), 20u);

  // Sampled rows of related tables hold the same identifiers under different names, which
  // is what key discovery links on.
  auto values = [&](const std::string& table, const std::vector<std::string>& path) {
    std::set<std::string> out;
    for (const auto& row : by_table[table]["Sample"]) {
      const json* v = &row;
      for (const auto& p : path) {
        if (!v || !v->is_object() || !v->contains(p)) {
          v = nullptr;
          break;
        }
        v = &(*v)[p];
      }
      if (v && v->is_string()) out.insert(v->get<std::string>());
    }
    return out;
  };
  // How many values the two sets have in common.
  auto shared = [](const std::set<std::string>& a, const std::set<std::string>& b) {
    return std::count_if(a.begin(), a.end(), [&](const std::string& v) { return b.contains(v); });
  };
  // At least two shared values per pair, so each link rests on more than one coincidence.
  EXPECT_GE(shared(values("AppRequests", {"OperationId"}), values("AppDependencies", {"OperationId"})), 2);
  EXPECT_GE(shared(values("AppRequests", {"Properties", "OrderId"}), values("OrderEvents_CL", {"Properties", "orderNumber"})),
            2);
  EXPECT_GE(shared(values("OrderEvents_CL", {"Properties", "orderNumber"}), values("PaymentEvents_CL", {"MerchantReference"})),
            2);
}

TEST(Generator, TheSingleUnionSampleQueryMixesTheTablesColumns) {
  // The older form of the sample query packs every column of the union into every row.
  const json rows = query(
      "union withsource=SourceTable isfuzzy=true ['AppRequests'], ['OrderEvents_CL'], ['AppBrowserTimings']\n"
      "| summarize Rows = count(), Sample = make_list(pack_all(), 20) by SourceTable",
      "P1D");
  ASSERT_EQ(rows.size(), 2u);  // a table without rows in range yields no group
  // Assumes the AppRequests group comes first, which the next check confirms.
  const json& request = rows[0]["Sample"][0];
  EXPECT_EQ(rows[0]["SourceTable"], "AppRequests");
  EXPECT_EQ(request["EventType"], "");  // OrderEvents_CL's column, empty
  EXPECT_TRUE(request["Properties"].is_object());
}

TEST(Generator, AnOrderIsFoundInEveryTableThatCarriesIt) {
  const OrderFact* order = nullptr;
  // Orders are in time order and the loop keeps overwriting, so the latest shipped order from the
  // last three days wins. 86'400'000 ms is one day, well inside the P7D window below.
  for (const auto& o : shop().facts.orders)
    if (o.shipped && o.time_ms > kNowMs - 3 * 86'400'000) order = &o;
  ASSERT_TRUE(order);

  std::set<std::string> expected(order->order_tables.begin(), order->order_tables.end());
  expected.erase("FunctionAppLogs");  // there it is part of a message: only a fragment search finds it
  // The packed and unpacked trace forms must find the same tables.
  for (bool packed : {true, false})
    EXPECT_EQ(lanes(query(trace_query(kOrderBindings, order->order_number, false, packed), "P7D")), expected);

  // The fragment form also reaches FunctionAppLogs, and there the matched message must hold the
  // full order number.
  const json partial = query(trace_query(kOrderBindings, order->order_number, true, true), "P7D");
  EXPECT_THAT(lanes(partial), Contains("FunctionAppLogs"));
  for (const auto& row : partial) {
    if (row["__qor_lane"] == "FunctionAppLogs") {
      EXPECT_THAT(row["__qor_row"]["Message"].get<std::string>(), HasSubstr(order->order_number));
    }
  }

  const std::set<std::string> operation_tables(order->operation_tables.begin(), order->operation_tables.end());
  // The operation id must be found in exactly the tables the generator recorded for it.
  EXPECT_EQ(lanes(query(trace_query(kOperationBindings, order->operation_id, false, true), "P7D")), operation_tables);
  EXPECT_THAT(operation_tables, IsSupersetOf({"AppRequests", "AppDependencies", "PaymentEvents_CL"}));
}

TEST(Generator, TheSuggestionQueryListsValuesContainingAFragment) {
  // The order number's first eight characters, for example "SO-10000" from SO-1000001.
  const std::string fragment = shop().facts.orders.back().order_number.substr(0, 8);
  std::string q = "let v = " + quoted(fragment) + ";\nunion isfuzzy=true\n";
  q += "    (['AppRequests'] | where tostring(['Properties']['OrderId']) contains v | project Value = "
       "tostring(['Properties']['OrderId'])),\n";
  q += "    (['OrderEvents_CL'] | where tostring(['Properties']['orderNumber']) contains v | project Value = "
       "tostring(['Properties']['orderNumber']))\n| distinct Value\n| take 25";
  // P30D covers the whole two generated days.
  const json rows = query(q, "P30D");
  EXPECT_FALSE(rows.empty());
  EXPECT_LE(rows.size(), 25u);
  std::set<std::string> seen;
  for (const auto& r : rows) {
    EXPECT_THAT(r["Value"].get<std::string>(), HasSubstr(fragment));
    // distinct must leave no value twice.
    EXPECT_TRUE(seen.insert(r["Value"]).second);
  }
}

TEST(Generator, TheExceptionsQueryFindsTheRecurringGroups) {
  const json groups = query(R"(AppExceptions
| order by TimeGenerated desc
| summarize Count = sum(ItemCount), Events = count(),
            First = min(TimeGenerated), Last = max(TimeGenerated),
            Times = make_list(TimeGenerated, 200),
            Roles = make_set(AppRoleName, 8),
            Operations = make_set(OperationName, 8),
            Correlations = make_set(OperationId, 5)
    by ExceptionType, OuterMessage
| where Count > 3
| order by Count desc
| take 100)",
                            "P1D");
  // At least the two timer-driven groups checked below.
  ASSERT_GE(groups.size(), 2u);
  // Counts must come out in descending order, as the query's order by Count desc asks.
  for (std::size_t i = 1; i < groups.size(); ++i) EXPECT_GE(groups[i - 1]["Count"], groups[i]["Count"]);

  auto find = [&](const std::string& needle) -> const json* {
    for (const auto& g : groups)
      if (g["OuterMessage"].get<std::string>().find(needle) != std::string::npos) return &g;
    return nullptr;
  };
  // Fires every five minutes in two apps, and every ten minutes in two others.
  for (const auto& [needle, type, gap] :
       std::vector<std::tuple<std::string, std::string, std::int64_t>>{
           {"DbConnectionOptions", "System.ArgumentException", 300},
           {"unable to start", "Microsoft.Azure.WebJobs.Host.Listeners.FunctionListenerException", 600}}) {
    const json* g = find(needle);
    ASSERT_TRUE(g) << needle;
    EXPECT_EQ((*g)["ExceptionType"], type);
    EXPECT_EQ((*g)["Roles"].size(), 2u) << needle;
    EXPECT_EQ((*g)["Correlations"].size(), 5u);
    // Times is capped at 200 by make_list, and the recurring groups have more events than that.
    EXPECT_EQ((*g)["Times"].size(), 200u);
    // Each app fires on the interval, half an interval apart, so the group's rhythm is
    // regular at half the interval.
    std::vector<std::int64_t> times;
    // Times come back as text; they are parsed to ticks and divided down to milliseconds.
    for (const auto& t : (*g)["Times"]) times.push_back(*parse_datetime(t.get<std::string>()) / kTicksPerMs);
    std::sort(times.begin(), times.end());
    // Gaps are compared in seconds. For the five-minute group, the expected gap is 150 s with a
    // tolerance of 15 s, which is 5% of 300.
    for (std::size_t i = 1; i < times.size(); ++i)
      EXPECT_NEAR(static_cast<double>(times[i] - times[i - 1]) / 1000, static_cast<double>(gap) / 2, gap * 0.05) << needle;
  }
  // The where Count > 3 clause must have removed every smaller group.
  EXPECT_TRUE(std::none_of(groups.begin(), groups.end(), [](const json& g) { return g["Count"].get<int>() <= 3; }));
}

// The retry storm: one order in one table thousands of times, in bursts of identical rows a
// quarter second apart, within the last day and after the oldest rows a scan samples.
TEST(Generator, OneOrderIsLoggedThousandsOfTimesInOneTable) {
  const RetryStormFact& storm = shop().facts.retry_storm;
  ASSERT_EQ(storm.table, "OrderEvents_CL");
  // The exact count is fixed by the seed.
  EXPECT_EQ(storm.rows, 4'812);
  const json counts = query("OrderEvents_CL | where tostring(['Properties']['orderNumber']) == " +
                                quoted(storm.order_number) + " | summarize N = count(), First = min(TimeGenerated), "
                                "Last = max(TimeGenerated), Kinds = make_set(EventType)",
                            "P1D");
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0]["N"], storm.rows);
  EXPECT_EQ(*parse_datetime(counts[0]["First"].get<std::string>()) / kTicksPerMs, storm.first_ms);
  EXPECT_EQ(*parse_datetime(counts[0]["Last"].get<std::string>()) / kTicksPerMs, storm.last_ms);
  EXPECT_EQ(counts[0]["Kinds"], json::array({"PaymentConfirmationRetried"}));
  // The storm ends at least an hour before now.
  EXPECT_LE(storm.last_ms, kNowMs - 3'600'000);
  // No other order carries the storm's number.
  for (const OrderFact& o : shop().facts.orders) EXPECT_NE(o.order_number, storm.order_number);
  // The first rows of the day, the ones a scan samples, are the shop's own.
  const json sample = query("OrderEvents_CL | take 20 | summarize Orders = make_set(tostring(['Properties']['orderNumber']))",
                            "P1D");
  // The 20 rows taken here are the ones a scan would sample; the storm's number must not be among
  // them.
  EXPECT_THAT(sample[0]["Orders"], ::testing::Not(Contains(storm.order_number)));
}

}  // namespace
}  // namespace qor::sim

namespace qor::sim {
namespace {

TEST(Payments, CarriesEveryPaymentOfTheShopUnderItsOwnNames) {
  // The payments workspace is built from the shop's facts alone.
  const Workspace ws = generate_payments(shop().facts);
  // Generating it twice from the same facts must give equal workspaces.
  EXPECT_EQ(ws, generate_payments(shop().facts));  // fixed by the shop and the seed
  EXPECT_EQ(ws.name, "payments-prod");
  std::vector<std::string> names;
  for (const Table& t : ws.tables) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"AppRequests", "AppExceptions", "PaymentEvents_CL"}));
  ASSERT_NE(shop().workspace.find("PaymentEvents_CL"), nullptr);  // the same name in both

  // Each order the shop sent to the provider: one request, two events under OrderRef_s.
  const Table& events = *ws.find("PaymentEvents_CL");
  // The provider keeps the shop's order number under its own column name, OrderRef_s.
  const auto ref = static_cast<std::size_t>(events.column_index("OrderRef_s"));
  std::map<std::string, int> per_order;
  for (const Row& r : events.rows) ++per_order[std::get<std::string>(r[ref].data)];
  std::size_t paid = 0;
  for (const OrderFact& o : shop().facts.orders) {
    if (o.payment_id.empty()) continue;
    ++paid;
    EXPECT_EQ(per_order[o.order_number], 2) << o.order_number;
  }
  // Every order of the shop reached the provider, so no order was skipped above.
  EXPECT_EQ(paid, shop().facts.orders.size());
  // One provider request for each paid order.
  EXPECT_EQ(ws.find("AppRequests")->rows.size(), paid);

  // The reconciliation job fails on the shop's broken Key Vault reference, with its message.
  const Table& exceptions = *ws.find("AppExceptions");
  const auto app = static_cast<std::size_t>(exceptions.column_index("AppRoleName"));
  const auto message = static_cast<std::size_t>(exceptions.column_index("OuterMessage"));
  std::size_t reconcile = 0;
  for (const Row& r : exceptions.rows) {
    // Only the reconciliation app's failures are checked; other apps' exceptions are ignored.
    if (std::get<std::string>(r[app].data) != "payments-reconcile-func") continue;
    ++reconcile;
    EXPECT_THAT(std::get<std::string>(r[message].data), HasSubstr("DbConnectionOptions"));
  }
  EXPECT_GT(reconcile, 100u);  // every five minutes for the last two days and more
}

}  // namespace
}  // namespace qor::sim
