/*
 * Builds the payment team's workspace from the shop's generated facts: for each order that reached
 * payments it writes a request, a received and a final payment event, and for status error an
 * exception, all joined by one random trace id and carrying the shop's order number under column
 * names of their own. When the facts record a breakage time, a reconciliation app adds one
 * exception per five-minute run from shortly after it until the shop's now. Builder collects each
 * table's rows by column name and sorts them by time in finish(), which comes after the last
 * add(). All randomness comes from one seeded generator, so output depends on the order of draws.
 */
#include "sim/payments.hpp"

#include <algorithm>
#include <random>
#include <unordered_map>

namespace qor::sim {

namespace {

// Times in this file are milliseconds; they become ticks only when Builder stores TimeGenerated.
constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;

// Accumulates the rows of one table: every cell starts as the empty value of its column type, then
// the common columns and the caller's cells are filled by name.
class Builder {
 public:
  Builder(std::string name, std::vector<Column> columns, std::string tenant) : tenant_(std::move(tenant)) {
    table_.name = std::move(name);
    table_.columns = std::move(columns);
    // Column name to position, so set() can place cells by name.
    for (std::size_t i = 0; i < table_.columns.size(); ++i) index_[table_.columns[i].name] = i;
  }

  // The three stamped columns are set before the caller's cells, so a caller cell of the same name
  // would replace them.
  void add(std::int64_t time_ms, std::initializer_list<std::pair<std::string_view, Value>> cells) {
    Row row;
    for (const Column& c : table_.columns) row.push_back(empty_of(c.type));
    set(row, "TimeGenerated", Value::integer(time_ms * kTicksPerMs));
    set(row, "TenantId", Value::text(tenant_));
    set(row, "Type", Value::text(table_.name));
    for (const auto& [name, value] : cells) set(row, name, value);
    table_.rows.push_back(std::move(row));
  }

  // Rows arrive per order and the reconciliation exceptions interleave with payment ones, so they
  // are sorted by TimeGenerated here; stable_sort keeps insertion order for equal times. The table
  // is moved out, leaving the Builder with nothing usable.
  Table finish() {
    const auto time = static_cast<std::size_t>(table_.column_index("TimeGenerated"));
    std::stable_sort(table_.rows.begin(), table_.rows.end(), [time](const Row& a, const Row& b) {
      return std::get<std::int64_t>(a[time].data) < std::get<std::int64_t>(b[time].data);
    });
    return std::move(table_);
  }

 private:
  void set(Row& row, std::string_view name, Value value) {
    // Names the table lacks are dropped silently, which is why every table can be stamped with
    // TimeGenerated, TenantId and Type whatever its columns.
    if (auto it = index_.find(std::string(name)); it != index_.end()) row[it->second] = std::move(value);
  }

  Table table_;
  std::string tenant_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Turns name and type pairs into Columns in the given order, which becomes the table's column
// order.
std::vector<Column> columns(std::initializer_list<std::pair<const char*, Type>> list) {
  std::vector<Column> out;
  for (const auto& [name, type] : list) out.push_back({name, type});
  return out;
}

Value S(std::string s) { return Value::text(std::move(s)); }

}  // namespace

Workspace generate_payments(const Facts& shop, const PaymentsOptions& o) {
  // Every draw comes from this one generator seeded from the options, so the same seed and facts
  // give the same workspace, but adding or moving a draw shifts every value after it.
  std::mt19937_64 rng(o.seed);
  // Inclusive at both ends: range(2, 15) yields one of the 14 values from 2 to 15.
  auto range = [&](std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(hi - lo + 1));
  };
  // Lower-case hex digits, one draw each; hex(32) makes trace and operation ids, hex(16) request
  // ids.
  auto hex = [&](int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < digits; ++i) out += kHex[rng() % 16];
    return out;
  };
  // Prefix for _ResourceId; each app's name is appended.
  const std::string arm = "/subscriptions/" + o.subscription_id + "/resourcegroups/" + o.resource_group +
                          "/providers/microsoft.web/sites/";
  constexpr Type kS = Type::String, kDt = Type::DateTime, kB = Type::Bool, kI = Type::Int, kR = Type::Real,
                 kD = Type::Dynamic;

  Builder events("PaymentEvents_CL",
                 columns({{"TenantId", kS}, {"TimeGenerated", kDt}, {"PaymentId_s", kS}, {"OrderRef_s", kS},
                          {"Stage_s", kS}, {"Acquirer_s", kS}, {"Amount_d", kR}, {"Currency_s", kS},
                          {"TraceId_s", kS}, {"ErrorCode_s", kS}, {"Type", kS}}),
                 o.workspace_id);
  Builder requests("AppRequests",
                   columns({{"TenantId", kS}, {"TimeGenerated", kDt}, {"Id", kS}, {"Name", kS}, {"Url", kS},
                            {"Success", kB}, {"ResultCode", kS}, {"DurationMs", kR}, {"Properties", kD},
                            {"OperationName", kS}, {"OperationId", kS}, {"AppRoleName", kS},
                            {"AppRoleInstance", kS}, {"ItemCount", kI}, {"SourceSystem", kS}, {"Type", kS},
                            {"_ResourceId", kS}}),
                   o.workspace_id);
  Builder exceptions("AppExceptions",
                     columns({{"TenantId", kS}, {"TimeGenerated", kDt}, {"ProblemId", kS}, {"ExceptionType", kS},
                              {"OuterType", kS}, {"OuterMessage", kS}, {"Method", kS}, {"SeverityLevel", kI},
                              {"OperationName", kS}, {"OperationId", kS}, {"AppRoleName", kS}, {"ItemCount", kI},
                              {"SourceSystem", kS}, {"Type", kS}, {"_ResourceId", kS}}),
                     o.workspace_id);
  // Fills every AppExceptions column except the three that add() stamps; ProblemId joins the
  // exception type and method.
  auto exception = [&](std::int64_t t, const std::string& app, const std::string& type, const std::string& message,
                       const std::string& method, const std::string& operation, const std::string& operation_id) {
    exceptions.add(t, {{"ProblemId", S(type + " at " + method)},
                       {"ExceptionType", S(type)},
                       {"OuterType", S(type)},
                       {"OuterMessage", S(message)},
                       {"Method", S(method)},
                       {"SeverityLevel", Value::integer(3)},
                       {"OperationName", S(operation)},
                       {"OperationId", S(operation_id)},
                       {"AppRoleName", S(app)},
                       {"ItemCount", Value::integer(1)},
                       {"SourceSystem", S("Azure")},
                       {"_ResourceId", S(arm + app)}});
  };

  // Orders without a payment id never reached payments and leave no rows.
  for (const OrderFact& order : shop.orders) {
    if (order.payment_id.empty()) continue;
    // One trace id ties the request's OperationId, both events' TraceId_s and any exception's
    // OperationId together.
    const std::string trace_id = hex(32);
    // Status error maps to result 500, error code acquirer_unavailable and an exception; declined
    // maps to 402 and card_declined; any other status gets 201. Success is true only for captured.
    const bool failed = order.payment_status == "error";
    // The request starts 2 to 15 ms after the shop's payment time and lasts took ms; received is
    // logged 5 to 40 ms after the start, the final stage 1 to 20 ms before the end, any exception
    // 5 ms before the end. E.g. t = 1000 and took = 300 put the final event between 1280 and 1299
    // and the exception at 1295.
    const std::int64_t t = order.payment_ms + range(2, 15);
    const std::int64_t took = range(180, 900);
    requests.add(t, {{"Id", S(hex(16))},
                     {"Name", S("POST /v1/payments")},
                     {"Url", S("https://api.payments.example/v1/payments")},
                     {"Success", Value::boolean(order.payment_status == "captured")},
                     {"ResultCode", S(failed ? "500" : order.payment_status == "declined" ? "402" : "201")},
                     {"DurationMs", Value::real(static_cast<double>(took))},
                     {"Properties", Value::dynamic({{"merchantReference", order.order_number},
                                                    {"paymentId", order.payment_id}})},
                     {"OperationName", S("POST /v1/payments")},
                     {"OperationId", S(trace_id)},
                     {"AppRoleName", S("payments-api")},
                     {"AppRoleInstance", S("payments-api-" + std::to_string(range(1, 3)))},
                     {"ItemCount", Value::integer(1)},
                     {"SourceSystem", S("Azure")},
                     {"_ResourceId", S(arm + "payments-api")}});
    events.add(t + range(5, 40), {{"PaymentId_s", S(order.payment_id)},
                                  {"OrderRef_s", S(order.order_number)},
                                  {"Stage_s", S("received")},
                                  {"Acquirer_s", S("acquirer-eu")},
                                  {"Amount_d", Value::real(order.amount)},
                                  {"Currency_s", S("EUR")},
                                  {"TraceId_s", S(trace_id)}});
    events.add(t + took - range(1, 20), {{"PaymentId_s", S(order.payment_id)},
                                         {"OrderRef_s", S(order.order_number)},
                                         {"Stage_s", S(order.payment_status)},
                                         {"Acquirer_s", S("acquirer-eu")},
                                         {"Amount_d", Value::real(order.amount)},
                                         {"Currency_s", S("EUR")},
                                         {"TraceId_s", S(trace_id)},
                                         {"ErrorCode_s", S(failed ? "acquirer_unavailable"
                                                                  : order.payment_status == "declined"
                                                                        ? "card_declined"
                                                                        : "")}});
    // The acquirer's failure surfaces here as it does in the shop's API: the same exception.
    if (failed)
      exception(t + took - 5, "payments-api", "System.Net.Http.HttpRequestException",
                "Response status code does not indicate success: 500 (Internal Server Error).",
                "System.Net.Http.HttpResponseMessage.EnsureSuccessStatusCode", "POST /v1/payments", trace_id);
  }

  // The reconciliation job reads the shop's SQL connection through the same unresolved Key
  // Vault reference, on a five-minute timer of its own.
  const std::string message =
      "Format of the initialization string is not valid, starting at index 0. "
      "at System.Data.Common.DbConnectionOptions.GetKeyValuePair(String connectionString, Int32 currentPosition, "
      "StringBuilder buffer, Boolean useOdbcRules, String& keyname, String& keyvalue)";
  // A zero broken_since_ms means no breakage and no reconciliation exceptions.
  if (shop.broken_since_ms != 0) {
    // The first run is the next five-minute boundary after the breakage plus 75 s: breakage at 12
    // min 30 s rounds down to 10 min, adds 5 to reach 15 min, then 75 s gives 16 min 15 s.
    // Breakage exactly on a boundary still waits a full period.
    const std::int64_t first = shop.broken_since_ms - shop.broken_since_ms % (5 * kMinute) + 5 * kMinute + 75 * kSecond;
    // Runs repeat every five minutes while before now_ms, each shifted by up to 1.2 s and given a
    // fresh operation id.
    for (std::int64_t t = first; t < shop.now_ms; t += 5 * kMinute)
      exception(t + range(0, 1'200), "payments-reconcile-func", "System.ArgumentException", message,
                "System.Data.Common.DbConnectionOptions.GetKeyValuePair", "ReconcileSettlements", hex(32));
  }

  // Tables are stored in the order requests, exceptions, events.
  Workspace ws;
  ws.id = o.workspace_id;
  ws.name = o.workspace_name;
  ws.tables.push_back(requests.finish());
  ws.tables.push_back(exceptions.finish());
  ws.tables.push_back(events.finish());
  return ws;
}

}  // namespace qor::sim
