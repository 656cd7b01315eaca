/*
 * Builds a deterministic simulated Log Analytics workspace for an online shop, together with Facts
 * that record what was planted in it for tests to check against. generate() creates a Shop, which
 * owns one TableBuilder per table and one seeded Rng, and calls its scenario methods in a fixed
 * order: checkouts at sorted times, browses, the recurring failures, the platform tables, then the
 * retry storm. Most methods draw from that shared Rng, so reordering calls or adding a draw
 * changes every later row; the retry storm and the filler tables use their own seeds.
 * Shop::finish() sorts rows by time and tables by name, and add_extra_tables then pads the
 * workspace to the requested table count.
 */
#include "sim/generator.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unordered_map>

#include "support/time.hpp"

namespace qor::sim {

namespace {

// Every time in this file is in milliseconds since the epoch; only T() turns one into the ticks
// stored in DateTime cells.
constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// Our own draws on top of the engine, so a seed gives the same workspace with any library.
class Rng {
 public:
  // All methods advance this one engine, so each call uses one or more draws. The same seed and
  // the same sequence of calls give the same values.
  explicit Rng(std::uint64_t seed) : engine_(seed) {}
  std::uint64_t next() { return engine_(); }
  // Inclusive bounds.
  std::int64_t range(std::int64_t lo, std::int64_t hi) {
    // Maps a raw draw onto hi - lo + 1 values by modulo; for example, range(1, 3) is 1 + next() %
    // 3. hi must be at least lo, because range(lo, lo - 1) would take a modulo by zero.
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // Keeps the top 53 bits of a draw and scales them by 2^-53, which gives a double in [0, 1) whose
  // every value is exactly representable.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // unit() is always below 1, so chance(1) is always true and chance(0) is never true. Each call
  // uses one draw either way.
  bool chance(double p) { return unit() < p; }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    // items must not be empty. The index is range(0, size - 1), so a vector of four items picks an
    // index from 0 to 3.
    return items[static_cast<std::size_t>(range(0, static_cast<std::int64_t>(items.size()) - 1))];
  }
  std::string hex(int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Uses one draw per lowercase digit.
    for (int i = 0; i < digits; ++i) out += kHex[next() % 16];
    return out;
  }
  // Shaped like a version-4 UUID: the third group starts with 4 and the fourth group with one of
  // 8, 9, a or b. It uses 30 draws for the random hex digits plus one for the variant character.
  std::string guid() { return hex(8) + "-" + hex(4) + "-4" + hex(3) + "-" + "89ab"[next() % 4] + hex(3) + "-" + hex(12); }
  // A duration in milliseconds, skewed towards the low end like real latencies.
  double latency(double typical, double spread) { return typical * (0.6 + unit() * 0.8) + spread * unit() * unit() * unit(); }

 private:
  // latency() draws unit() five times: typical × (0.6 to 1.4) plus spread × the product of three
  // draws. So latency(420, 900) lies between 252 and 1,488 ms and mostly sits near the low end.
  std::mt19937_64 engine_;
};

// One-letter cell makers keep the row literals short; S, I, B and D wrap their argument unchanged.
Value S(std::string s) { return Value::text(std::move(s)); }
Value I(std::int64_t i) { return Value::integer(i); }
// Truncates toward zero to three decimals before storing, so 12.34567 becomes 12.345.
Value R(double d) { return Value::real(static_cast<double>(static_cast<std::int64_t>(d * 1000)) / 1000); }
Value B(bool b) { return Value::boolean(b); }
// DateTime cells hold ticks, not milliseconds. The millisecond time is multiplied by kTicksPerMs,
// and both finish() methods compare these integers directly.
Value T(std::int64_t ms) { return Value::integer(ms * kTicksPerMs); }
Value D(Dyn d) { return Value::dynamic(std::move(d)); }

using Cell = std::pair<std::string_view, Value>;

// Collects the rows of one table. Each row starts with every column's empty value, so callers set
// only the cells they need. add() fills TimeGenerated, TenantId and Type itself, and TenantId
// takes the tenant string given to the constructor.
class TableBuilder {
 public:
  TableBuilder(std::string name, std::vector<Column> columns, std::string tenant)
      : tenant_(std::move(tenant)) {
    table_.name = std::move(name);
    table_.columns = std::move(columns);
    // Name-to-position index used by set(). If a column name repeats, the last position wins.
    for (std::size_t i = 0; i < table_.columns.size(); ++i) index_[table_.columns[i].name] = i;
  }

  void add(std::int64_t time_ms, std::initializer_list<Cell> cells) {
    Row row;
    row.reserve(table_.columns.size());
    // Every column first gets empty_of(its type), so a row always has exactly one cell per column,
    // in column order.
    for (const Column& c : table_.columns) row.push_back(empty_of(c.type));
    set(row, "TimeGenerated", T(time_ms));
    set(row, "TenantId", S(tenant_));
    set(row, "Type", S(table_.name));
    // Caller cells are applied after the automatic ones, so a caller may override TimeGenerated or
    // Type. A name given twice keeps its last value.
    for (const auto& [name, value] : cells) set(row, name, value);
    table_.rows.push_back(std::move(row));
  }

  // Sorts stably by TimeGenerated ticks, so rows with equal times keep the order they were added
  // in. This needs every row's TimeGenerated cell to hold an integer, which add() always writes.
  Table finish() {
    const int time = table_.column_index("TimeGenerated");
    std::stable_sort(table_.rows.begin(), table_.rows.end(), [time](const Row& a, const Row& b) {
      return std::get<std::int64_t>(a[static_cast<std::size_t>(time)].data) <
             std::get<std::int64_t>(b[static_cast<std::size_t>(time)].data);
    });
    // Leaves the builder moved-from, so finish() is meant to be called once per builder.
    return std::move(table_);
  }

  const std::string& name() const { return table_.name; }

 private:
  // An unknown column stops the whole program with a message that names the table and column. A
  // cell for a column the layout lacks therefore fails during generation instead of being dropped.
  void set(Row& row, std::string_view name, const Value& value) {
    auto it = index_.find(std::string(name));
    if (it == index_.end()) {
      if (name == "TenantId" || name == "Type") return;  // not every table carries them
      std::fprintf(stderr, "generator: table %s has no column %.*s\n", table_.name.c_str(),
                   static_cast<int>(name.size()), name.data());
      std::abort();
    }
    row[it->second] = value;
  }

  Table table_;
  // Copied into the TenantId cell of every row, for tables that have that column.
  std::string tenant_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Builds the column list in the order given, and that order is the row layout.
std::vector<Column> cols(std::initializer_list<std::pair<const char*, Type>> list) {
  std::vector<Column> out;
  for (const auto& [name, type] : list) out.push_back({name, type});
  return out;
}

// Short names for the column types, used only in the table layouts below.
constexpr Type kS = Type::String;
constexpr Type kDt = Type::DateTime;
constexpr Type kB = Type::Bool;
constexpr Type kI = Type::Int;
constexpr Type kL = Type::Long;
constexpr Type kR = Type::Real;
constexpr Type kD = Type::Dynamic;

// A stable id per app (FNV-1a of its name), the way a host keeps its instance id.
std::string host_instance(const std::string& app) {
  // FNV-1a over the name's bytes: each byte is xored in and the result multiplied, starting from
  // the 64-bit offset basis with the 64-bit prime.
  std::uint64_t h = 1469598103934665603ULL;
  for (char c : app) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  char buffer[40];
  // Slices of the one hash, some of them overlapping, fill a GUID shape with fixed '4' and 'a'
  // characters. The result is 36 characters, so it fits the 40-byte buffer.
  std::snprintf(buffer, sizeof buffer, "%08x-%04x-4%03x-a%03x-%012llx", static_cast<unsigned>(h >> 32),
                static_cast<unsigned>((h >> 16) & 0xffff), static_cast<unsigned>(h & 0xfff),
                static_cast<unsigned>((h >> 20) & 0xfff), static_cast<unsigned long long>(h & 0xffffffffffffULL));
  // Takes no draw from the Rng, so an app gets the same id in every row and every run.
  return buffer;
}

// Integer division drops the milliseconds, so 90,500 ms gives "90".
std::string epoch_seconds(std::int64_t ms) { return std::to_string(ms / 1000); }

// Upper bounds are exclusive: 250 ms lands in "250ms-500ms", and anything from 3,000 ms up, even
// 30 s, lands in "3sec-7sec".
std::string bucket(double ms) {
  if (ms < 250) return "<250ms";
  if (ms < 500) return "250ms-500ms";
  if (ms < 1000) return "500ms-1sec";
  if (ms < 3000) return "1sec-3sec";
  return "3sec-7sec";
}

// Appends a table only the first time it is seen, so the list keeps first-seen order without
// duplicates.
void note(std::vector<std::string>& tables, const std::string& table) {
  if (std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(table);
}

// Holds all state of one generation run: the options, the shared Rng, the period [start, now), one
// builder per table and the facts collected while rows are written. It keeps a reference to the
// options, so it must not outlive them.
struct Shop {
  const GenerateOptions& o;
  Rng rng;
  std::int64_t now;
  std::int64_t start;
  std::int64_t broken_since;    // the Key Vault reference stopped resolving
  std::int64_t listener_since;  // the returns listener stopped starting
  std::string appi;             // the Application Insights component's resource id

  // Each builder's layout is fixed in the constructor. finish() lists the same 29 builders by
  // hand, so a new table has to be added in both places.
  TableBuilder requests, dependencies, traces, exceptions, events, page_views, metrics, availability,
      browser_timings, perf_counters, system_events, function_logs, order_events, payments, scans,
      legacy_orders, apim, heartbeat, perf, usage, activity, diagnostics, azure_metrics, http_logs,
      console_logs, blob_logs, container_logs, operation, alert;

  Facts facts;
  // Keyed by exception type, a separator character and message, so there is one entry per distinct
  // pair. exception_order keeps the order in which pairs first appeared, because iterating the
  // unordered map gives no fixed order.
  std::unordered_map<std::string, ExceptionFact> exception_facts;
  std::vector<std::string> exception_order;

  const std::vector<std::string> cities = {"Amsterdam", "Berlin", "Paris", "Madrid", "Milan", "Vienna", "Dublin",
                                           "Lisbon", "Warsaw", "Prague", "Copenhagen", "Brussels"};
  const std::vector<std::string> countries = {"Netherlands", "Germany", "France", "Spain", "Italy", "Austria",
                                              "Ireland", "Portugal", "Poland", "Czechia", "Denmark", "Belgium"};
  const std::vector<std::string> skus = {"SKU-10231", "SKU-10232", "SKU-20417", "SKU-20480", "SKU-31002",
                                         "SKU-31005", "SKU-40110", "SKU-40177", "SKU-55020", "SKU-55021"};
  const std::vector<std::string> browsers = {"Chrome 131.0", "Firefox 133.0", "Edge 131.0", "Safari 18.1"};
  const std::vector<std::string> agents = {
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Safari/537.36",
      "Mozilla/5.0 (X11; Linux x86_64; rv:133.0) Gecko/20100101 Firefox/133.0",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.1 Safari/605.1.15"};

  // Members are initialised in declaration order, so rng is seeded before any builder is built.
  // broken_since and listener_since are clamped to start: with days = 2 both become start, so both
  // failures run through the whole period. With days = 5, the vault breaks three days before now
  // and the listener two days before now.
  explicit Shop(const GenerateOptions& options, std::int64_t anchor)
      : o(options),
        rng(options.seed),
        now(anchor),
        start(anchor - options.days * kDay),
        broken_since(std::max(anchor - 3 * kDay, anchor - options.days * kDay)),
        listener_since(std::max(anchor - 2 * kDay, anchor - options.days * kDay)),
        appi("/subscriptions/" + options.subscription_id + "/resourcegroups/" + options.resource_group +
             "/providers/microsoft.insights/components/appi-shop-prod"),
        requests("AppRequests",
                 cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"Id", kS}, {"Source", kS}, {"Name", kS}, {"Url", kS},
                       {"Success", kB}, {"ResultCode", kS}, {"DurationMs", kR}, {"PerformanceBucket", kS},
                       {"Properties", kD}, {"Measurements", kD}, {"OperationName", kS}, {"OperationId", kS},
                       {"ParentId", kS}, {"SyntheticSource", kS}, {"SessionId", kS}, {"UserId", kS},
                       {"AppVersion", kS}, {"AppRoleName", kS}, {"AppRoleInstance", kS}, {"ClientType", kS},
                       {"ClientIP", kS}, {"ClientCity", kS}, {"ClientCountryOrRegion", kS}, {"ResourceGUID", kS},
                       {"SDKVersion", kS}, {"ItemCount", kI}, {"SourceSystem", kS}, {"Type", kS}, {"_ResourceId", kS}}),
                 options.workspace_id),
        dependencies("AppDependencies",
                     cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"Id", kS}, {"Target", kS}, {"DependencyType", kS},
                           {"Name", kS}, {"Data", kS}, {"Success", kB}, {"ResultCode", kS}, {"DurationMs", kR},
                           {"PerformanceBucket", kS}, {"Properties", kD}, {"OperationName", kS},
                           {"OperationId", kS}, {"ParentId", kS}, {"AppVersion", kS}, {"AppRoleName", kS},
                           {"AppRoleInstance", kS}, {"ClientType", kS}, {"ResourceGUID", kS}, {"SDKVersion", kS},
                           {"ItemCount", kI}, {"SourceSystem", kS}, {"Type", kS}, {"_ResourceId", kS}}),
                     options.workspace_id),
        traces("AppTraces",
               cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"Message", kS}, {"SeverityLevel", kI},
                     {"Properties", kD}, {"Measurements", kD}, {"OperationName", kS}, {"OperationId", kS},
                     {"ParentId", kS}, {"AppVersion", kS}, {"AppRoleName", kS}, {"AppRoleInstance", kS},
                     {"ClientType", kS}, {"ResourceGUID", kS}, {"SDKVersion", kS}, {"ItemCount", kI},
                     {"SourceSystem", kS}, {"Type", kS}, {"_ResourceId", kS}}),
               options.workspace_id),
        exceptions("AppExceptions",
                   cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"ProblemId", kS}, {"HandledAt", kS},
                         {"ExceptionType", kS}, {"Assembly", kS}, {"Method", kS}, {"OuterType", kS},
                         {"OuterMessage", kS}, {"OuterAssembly", kS}, {"OuterMethod", kS}, {"InnermostType", kS},
                         {"InnermostMessage", kS}, {"SeverityLevel", kI}, {"Details", kD}, {"Properties", kD},
                         {"OperationName", kS}, {"OperationId", kS}, {"ParentId", kS}, {"AppVersion", kS},
                         {"AppRoleName", kS}, {"AppRoleInstance", kS}, {"ClientType", kS}, {"ResourceGUID", kS},
                         {"SDKVersion", kS}, {"ItemCount", kI}, {"SourceSystem", kS}, {"Type", kS},
                         {"_ResourceId", kS}}),
                   options.workspace_id),
        events("AppEvents",
               cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"Name", kS}, {"Properties", kD}, {"Measurements", kD},
                     {"OperationName", kS}, {"OperationId", kS}, {"ParentId", kS}, {"SessionId", kS}, {"UserId", kS},
                     {"AppRoleName", kS}, {"AppRoleInstance", kS}, {"ClientType", kS}, {"SDKVersion", kS},
                     {"ItemCount", kI}, {"SourceSystem", kS}, {"Type", kS}, {"_ResourceId", kS}}),
               options.workspace_id),
        page_views("AppPageViews",
                   cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"Id", kS}, {"Name", kS}, {"Url", kS},
                         {"DurationMs", kR}, {"PerformanceBucket", kS}, {"Properties", kD}, {"OperationName", kS},
                         {"OperationId", kS}, {"ParentId", kS}, {"SessionId", kS}, {"UserId", kS},
                         {"ClientType", kS}, {"ClientBrowser", kS}, {"ClientOS", kS}, {"ClientCity", kS},
                         {"ClientCountryOrRegion", kS}, {"AppRoleName", kS}, {"SDKVersion", kS}, {"ItemCount", kI},
                         {"SourceSystem", kS}, {"Type", kS}, {"_ResourceId", kS}}),
                   options.workspace_id),
        metrics("AppMetrics",
                cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"Name", kS}, {"Sum", kR}, {"Min", kR}, {"Max", kR},
                      {"ItemCount", kI}, {"Properties", kD}, {"AppRoleName", kS}, {"AppRoleInstance", kS},
                      {"SDKVersion", kS}, {"SourceSystem", kS}, {"Type", kS}, {"_ResourceId", kS}}),
                options.workspace_id),
        availability("AppAvailabilityResults",
                     cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"Id", kS}, {"Name", kS}, {"Location", kS},
                           {"Success", kB}, {"Message", kS}, {"DurationMs", kR}, {"PerformanceBucket", kS},
                           {"Properties", kD}, {"OperationName", kS}, {"OperationId", kS}, {"AppRoleName", kS},
                           {"SDKVersion", kS}, {"ItemCount", kI}, {"SourceSystem", kS}, {"Type", kS},
                           {"_ResourceId", kS}}),
                     options.workspace_id),
        browser_timings("AppBrowserTimings",
                        cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"Name", kS}, {"Url", kS},
                              {"NetworkDurationMs", kR}, {"SendDurationMs", kR}, {"ReceiveDurationMs", kR},
                              {"ProcessingDurationMs", kR}, {"TotalDurationMs", kR}, {"OperationId", kS},
                              {"SessionId", kS}, {"UserId", kS}, {"ClientBrowser", kS}, {"ItemCount", kI},
                              {"SourceSystem", kS}, {"Type", kS}, {"_ResourceId", kS}}),
                        options.workspace_id),
        perf_counters("AppPerformanceCounters",
                      cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"Name", kS}, {"Category", kS}, {"Counter", kS},
                            {"Instance", kS}, {"Value", kR}, {"Properties", kD}, {"AppRoleName", kS},
                            {"AppRoleInstance", kS}, {"SDKVersion", kS}, {"ItemCount", kI}, {"SourceSystem", kS},
                            {"Type", kS}, {"_ResourceId", kS}}),
                      options.workspace_id),
        system_events("AppSystemEvents",
                      cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"Name", kS}, {"Properties", kD},
                            {"AppRoleName", kS}, {"ItemCount", kI}, {"SourceSystem", kS}, {"Type", kS},
                            {"_ResourceId", kS}}),
                      options.workspace_id),
        function_logs("FunctionAppLogs",
                      cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"Category", kS}, {"HostInstanceId", kS},
                            {"Level", kS}, {"LevelId", kI}, {"Message", kS}, {"Location", kS}, {"FunctionName", kS},
                            {"FunctionInvocationId", kS}, {"AppName", kS}, {"HostVersion", kS},
                            {"ExceptionType", kS}, {"ExceptionMessage", kS}, {"ExceptionDetails", kS},
                            {"RoleInstance", kS}, {"ProcessId", kI}, {"EventId", kI}, {"EventName", kS},
                            {"ActivityId", kS}, {"SourceSystem", kS}, {"Type", kS}, {"_ResourceId", kS}}),
                      options.workspace_id),
        order_events("OrderEvents_CL",
                     cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"EventType", kS}, {"Source", kS},
                           {"Properties", kD}, {"Type", kS}, {"_ResourceId", kS}}),
                     options.workspace_id),
        payments("PaymentEvents_CL",
                 cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"CorrelationId", kS}, {"PaymentId", kS},
                       {"MerchantReference", kS}, {"Amount", kR}, {"Currency", kS}, {"Status", kS}, {"Provider", kS},
                       {"ErrorCode", kS}, {"ErrorMessage", kS}, {"Type", kS}}),
                 options.workspace_id),
        scans("WarehouseScans_CL",
              cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"SourceSystem", kS}, {"Computer", kS}, {"RawData", kS},
                    {"ScanTime_s", kS}, {"OrderNumber_s", kS}, {"Station_s", kS}, {"Sku_s", kS}, {"Quantity_d", kR},
                    {"Operator_s", kS}, {"Type", kS}, {"_ResourceId", kS}}),
              options.workspace_id),
        legacy_orders("LegacyOrders_CL",
                      cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"SourceSystem", kS}, {"Computer", kS},
                            {"OrderNumber_s", kS}, {"Total_d", kR}, {"Status_s", kS}, {"Channel_s", kS},
                            {"Type", kS}}),
                      options.workspace_id),
        apim("ApiManagementGatewayLogs",
             cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"OperationName", kS}, {"CorrelationId", kS},
                   {"Region", kS}, {"IsRequestSuccess", kB}, {"Category", kS}, {"TotalTime", kL}, {"CallerIpAddress", kS},
                   {"Method", kS}, {"Url", kS}, {"ResponseCode", kI}, {"ResponseSize", kI}, {"BackendMethod", kS},
                   {"BackendUrl", kS}, {"BackendResponseCode", kI}, {"BackendTime", kL}, {"ApiId", kS},
                   {"OperationId", kS}, {"ProductId", kS}, {"ApimSubscriptionId", kS}, {"LastErrorMessage", kS},
                   {"SourceSystem", kS}, {"Type", kS}, {"_ResourceId", kS}}),
             options.workspace_id),
        heartbeat("Heartbeat",
                  cols({{"TenantId", kS}, {"SourceSystem", kS}, {"TimeGenerated", kDt}, {"MG", kS},
                        {"ManagementGroupName", kS}, {"SourceComputerId", kS}, {"ComputerIP", kS}, {"Computer", kS},
                        {"Category", kS}, {"OSType", kS}, {"OSName", kS}, {"OSMajorVersion", kS}, {"Version", kS},
                        {"ComputerEnvironment", kS}, {"Solutions", kS}, {"VMUUID", kS}, {"SubscriptionId", kS},
                        {"ResourceGroup", kS}, {"ResourceProvider", kS}, {"Resource", kS}, {"ResourceId", kS},
                        {"ResourceType", kS}, {"Type", kS}, {"_ResourceId", kS}}),
                  options.workspace_id),
        perf("Perf",
             cols({{"TenantId", kS}, {"Computer", kS}, {"ObjectName", kS}, {"CounterName", kS}, {"InstanceName", kS},
                   {"Min", kR}, {"Max", kR}, {"SampleCount", kI}, {"CounterValue", kR}, {"TimeGenerated", kDt},
                   {"BucketStartTime", kDt}, {"BucketEndTime", kDt}, {"CounterPath", kS}, {"SourceSystem", kS},
                   {"Type", kS}, {"_ResourceId", kS}}),
             options.workspace_id),
        usage("Usage",
              cols({{"TenantId", kS}, {"Computer", kS}, {"TimeGenerated", kDt}, {"SourceSystem", kS},
                    {"StartTime", kDt}, {"EndTime", kDt}, {"ResourceUri", kS}, {"DataType", kS}, {"Solution", kS},
                    {"BatchesWithinSla", kL}, {"BatchesOutsideSla", kL}, {"BatchesCapped", kL}, {"TotalBatches", kL},
                    {"AvgLatencyInSeconds", kR}, {"Quantity", kR}, {"QuantityUnit", kS}, {"IsBillable", kB},
                    {"MeterId", kS}, {"LinkedMeterId", kS}, {"Type", kS}}),
              options.workspace_id),
        activity("AzureActivity",
                 cols({{"TenantId", kS}, {"SourceSystem", kS}, {"CallerIpAddress", kS}, {"CategoryValue", kS},
                       {"CorrelationId", kS}, {"Authorization", kS}, {"Authorization_d", kD}, {"Claims", kS},
                       {"Claims_d", kD}, {"Level", kS}, {"OperationNameValue", kS}, {"Properties", kS},
                       {"Properties_d", kD}, {"Caller", kS}, {"EventDataId", kS}, {"EventSubmissionTimestamp", kDt},
                       {"HTTPRequest", kS}, {"OperationId", kS}, {"ResourceGroup", kS}, {"ResourceProviderValue", kS},
                       {"ActivityStatusValue", kS}, {"ActivitySubstatusValue", kS}, {"Hierarchy", kS},
                       {"TimeGenerated", kDt}, {"SubscriptionId", kS}, {"OperationName", kS},
                       {"ActivityStatus", kS}, {"ActivitySubstatus", kS}, {"Category", kS}, {"ResourceId", kS},
                       {"ResourceProvider", kS}, {"Resource", kS}, {"Type", kS}, {"_ResourceId", kS}}),
                 options.workspace_id),
        diagnostics("AzureDiagnostics",
                    cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"ResourceId", kS}, {"Category", kS},
                          {"ResourceGroup", kS}, {"SubscriptionId", kS}, {"ResourceProvider", kS}, {"Resource", kS},
                          {"ResourceType", kS}, {"OperationName", kS}, {"ResultType", kS}, {"CorrelationId", kS},
                          {"ResultSignature", kS}, {"ResultDescription", kS}, {"DurationMs", kL},
                          {"CallerIPAddress", kS}, {"OperationVersion", kS}, {"id_s", kS}, {"requestUri_s", kS},
                          {"httpStatusCode_d", kR}, {"identity_claim_appid_g", kS},
                          {"identity_claim_xms_mirid_s", kS}, {"clientInfo_s", kS}, {"isAccessPolicyMatch_b", kB},
                          {"SourceSystem", kS}, {"Type", kS}, {"_ResourceId", kS}}),
                    options.workspace_id),
        azure_metrics("AzureMetrics",
                      cols({{"TenantId", kS}, {"SourceSystem", kS}, {"TimeGenerated", kDt}, {"ResourceId", kS},
                            {"MetricName", kS}, {"Total", kR}, {"Count", kR}, {"Maximum", kR}, {"Minimum", kR},
                            {"Average", kR}, {"TimeGrain", kS}, {"UnitName", kS}, {"Type", kS}, {"Resource", kS},
                            {"ResourceGroup", kS}, {"ResourceProvider", kS}, {"SubscriptionId", kS},
                            {"_ResourceId", kS}}),
                      options.workspace_id),
        http_logs("AppServiceHTTPLogs",
                  cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"Category", kS}, {"CsMethod", kS},
                        {"CsUriStem", kS}, {"SPort", kS}, {"CIp", kS}, {"UserAgent", kS}, {"CsHost", kS},
                        {"ScStatus", kL}, {"ScSubStatus", kS}, {"ScWin32Status", kS}, {"ScBytes", kL},
                        {"CsBytes", kL}, {"TimeTaken", kL}, {"Result", kS}, {"Cookie", kS}, {"CsUriQuery", kS},
                        {"CsUsername", kS}, {"Referer", kS}, {"ComputerName", kS}, {"SourceSystem", kS},
                        {"Type", kS}, {"_ResourceId", kS}}),
                  options.workspace_id),
        console_logs("AppServiceConsoleLogs",
                     cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"Level", kS}, {"Host", kS},
                           {"ResultDescription", kS}, {"ContainerId", kS}, {"OperationName", kS}, {"Category", kS},
                           {"SourceSystem", kS}, {"Type", kS}, {"_ResourceId", kS}}),
                     options.workspace_id),
        blob_logs("StorageBlobLogs",
                  cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"AccountName", kS}, {"Location", kS},
                        {"Protocol", kS}, {"OperationName", kS}, {"AuthenticationType", kS}, {"StatusCode", kS},
                        {"StatusText", kS}, {"DurationMs", kL}, {"ServerLatencyMs", kL}, {"Uri", kS},
                        {"CallerIpAddress", kS}, {"CorrelationId", kS}, {"UserAgentHeader", kS},
                        {"ResponseBodySize", kL}, {"ObjectKey", kS}, {"Category", kS}, {"SourceSystem", kS},
                        {"Type", kS}, {"_ResourceId", kS}}),
                  options.workspace_id),
        container_logs("ContainerLogV2",
                       cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"Computer", kS}, {"ContainerId", kS},
                             {"ContainerName", kS}, {"PodName", kS}, {"PodNamespace", kS}, {"LogMessage", kD},
                             {"LogSource", kS}, {"KubernetesMetadata", kD}, {"SourceSystem", kS}, {"Type", kS},
                             {"_ResourceId", kS}}),
                       options.workspace_id),
        operation("Operation",
                  cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"OperationStatus", kS}, {"Detail", kS},
                        {"OperationCategory", kS}, {"Solution", kS}, {"Computer", kS}, {"OperationKey", kS},
                        {"CorrelationId", kS}, {"SourceSystem", kS}, {"Type", kS}, {"_ResourceId", kS}}),
                  options.workspace_id),
        alert("Alert",
              cols({{"TenantId", kS}, {"SourceSystem", kS}, {"TimeGenerated", kDt}, {"AlertName", kS},
                    {"AlertSeverity", kS}, {"AlertState", kS}, {"Query", kS}, {"QueryExecutionStartTime", kDt},
                    {"QueryExecutionEndTime", kDt}, {"ResourceId", kS}, {"Type", kS}}),
              options.workspace_id) {}

  // Lowercase App Service resource id, used in per-app rows such as FunctionAppLogs and the access
  // log.
  std::string site(const std::string& app) const {
    return "/subscriptions/" + o.subscription_id + "/resourcegroups/" + o.resource_group +
           "/providers/microsoft.web/sites/" + app;
  }
  // Uppercase ARM-style id, the form the platform tables carry here. Callers pass provider_path
  // already in upper case.
  std::string arm(const std::string& provider_path) const {
    return "/SUBSCRIPTIONS/" + upper(o.subscription_id) + "/RESOURCEGROUPS/" + upper(o.resource_group) +
           "/PROVIDERS/" + provider_path;
  }
  // Uppercases ASCII letters only; other bytes pass through unchanged.
  static std::string upper(std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  }
  // Takes one draw per call, so every row that names an instance advances the shared Rng. shop-web
  // and shop-api pick one of three names of one shape, and every other app picks one of three
  // names of another shape.
  std::string instance(const std::string& app) {
    return app == "shop-web" || app == "shop-api" ? "pd1sdwk0000" + std::to_string(rng.range(1, 3)) + "W"
                                                   : "b25e9f" + std::to_string(rng.range(10, 12)) + "c1a";
  }
  // The first octet is 31 to 213 and the last octet is always 0.
  std::string ip() {
    return std::to_string(rng.range(31, 213)) + "." + std::to_string(rng.range(0, 255)) + "." +
           std::to_string(rng.range(0, 255)) + ".0";
  }

  // ---- exceptions ---------------------------------------------------------------------

  void exception(std::int64_t t, const std::string& app, const std::string& type, const std::string& message,
                 const std::string& method, const std::string& operation_id, const std::string& operation_name,
                 bool regular, int item_count = 1, std::string inner_type = "", std::string inner_message = "") {
    // An empty inner type or message means there is no separate inner exception, so the innermost
    // fields repeat the outer values.
    if (inner_type.empty()) inner_type = type;
    if (inner_message.empty()) inner_message = message;
    // Types starting with "System." are reported from the core library, and all others from the
    // Functions host assembly.
    const std::string assembly = type.starts_with("System.") ? "System.Private.CoreLib, Version=8.0.0.0"
                                                             : "Microsoft.Azure.WebJobs.Host, Version=3.0.41.0";
    // A two-frame parsed stack: the throwing method, then a RunAsync frame named after the
    // operation with a random line number.
    Dyn details = Dyn::array(
        {{{"outerId", "0"},
          {"message", message},
          {"type", type},
          {"id", std::to_string(rng.range(10'000'000, 99'999'999))},
          {"severityLevel", "Error"},
          {"parsedStack", Dyn::array({{{"level", 0}, {"method", method}, {"assembly", assembly}, {"line", 0}},
                                      {{"level", 1},
                                       {"method", "Shop." + operation_name + ".RunAsync"},
                                       {"assembly", "Shop.Functions, Version=1.4.0.0"},
                                       {"line", rng.range(20, 200)}}})}}});
    exceptions.add(t, {{"ProblemId", S(type + " at " + method)},
                       {"HandledAt", S("UserCode")},
                       {"ExceptionType", S(type)},
                       {"Assembly", S(assembly)},
                       {"Method", S(method)},
                       {"OuterType", S(type)},
                       {"OuterMessage", S(message)},
                       {"OuterAssembly", S(assembly)},
                       {"OuterMethod", S(method)},
                       {"InnermostType", S(inner_type)},
                       {"InnermostMessage", S(inner_message)},
                       {"SeverityLevel", I(3)},
                       {"Details", D(details)},
                       {"Properties", D({{"Category", "Function." + operation_name}, {"LogLevel", "Error"}})},
                       {"OperationName", S(operation_name)},
                       {"OperationId", S(operation_id)},
                       {"AppVersion", S("1.4.0")},
                       {"AppRoleName", S(app)},
                       {"AppRoleInstance", S(instance(app))},
                       {"ClientType", S("PC")},
                       {"ResourceGUID", S("0f5d3a2e-6b7c-4d8e-9f10-a1b2c3d4e5f6")},
                       {"SDKVersion", S(app.ends_with("-func") ? "azurefunctions: 4.1036.2.2" : "dotnetc:2.22.0-997")},
                       {"ItemCount", I(item_count)},
                       {"SourceSystem", S("Azure")},
                       {"_ResourceId", S(appi)}});
    // Ground truth is aggregated per (type, message) pair, not per app, so the same failure in two
    // apps is one ExceptionFact whose roles list both apps. A message with a varying part, such as
    // the deadlock's process number, makes a new fact for each variant.
    const std::string key = type + "\x1f" + message;
    auto [it, inserted] = exception_facts.try_emplace(key);
    // Only the first occurrence sets regular; later calls with the same pair cannot change it.
    if (inserted) {
      exception_order.push_back(key);
      it->second.exception_type = type;
      it->second.message = message;
      it->second.regular = regular;
    }
    note(it->second.roles, app);
    // Counts calls, not item_count, so a row with ItemCount 2 still adds one event.
    ++it->second.events;
  }

  // An empty function marks a host-level entry: Category becomes Host.Startup and FunctionName
  // stays empty.
  void function_log(std::int64_t t, const std::string& app, const std::string& function, const std::string& invocation,
                    const std::string& level, const std::string& message, std::string exception_type = "",
                    std::string exception_message = "") {
    // Error maps to 4, Warning to 3, and anything else, including Information, to 2.
    const int level_id = level == "Error" ? 4 : level == "Warning" ? 3 : 2;
    function_logs.add(t, {{"Category", S(function.empty() ? "Host.Startup" : "Function." + function)},
                          {"HostInstanceId", S(host_instance(app))},
                          {"Level", S(level)},
                          {"LevelId", I(level_id)},
                          {"Message", S(message)},
                          {"Location", S("West Europe")},
                          {"FunctionName", S(function.empty() ? "" : "Functions." + function)},
                          {"FunctionInvocationId", S(invocation)},
                          {"AppName", S(app)},
                          {"HostVersion", S("4.1036.2.2")},
                          {"ExceptionType", S(std::move(exception_type))},
                          {"ExceptionMessage", S(std::move(exception_message))},
                          {"RoleInstance", S(instance(app))},
                          {"ProcessId", I(rng.range(4000, 9000))},
                          {"EventId", I(level == "Error" ? 3 : 1)},
                          {"EventName", S(level == "Error" ? "FunctionCompleted" : "FunctionStarted")},
                          {"ActivityId", S(rng.guid())},
                          {"SourceSystem", S("Azure")},
                          {"_ResourceId", S(site(app))}});
  }

  // ---- telemetry of one operation ----------------------------------------------------

  struct Span {
    // Shared by every row of one operation, and it is the value rows of that operation have in
    // common across tables.
    std::string operation_id;
    std::string operation_name;
    // Id of the calling item; it is empty for the operation's root request.
    std::string parent;
  };

  // Writes one AppRequests row and returns its random id, which callers pass on as the parent of
  // the rows that request causes.
  std::string request(std::int64_t t, const std::string& app, const Span& span, const std::string& name,
                      const std::string& url, const std::string& code, double duration, Dyn properties,
                      const std::string& session = "", const std::string& user = "", const std::string& city = "",
                      const std::string& country = "") {
    const std::string id = rng.hex(16);
    // Three-character codes fail on 4xx and 5xx, so 402 and 500 fail while 201 passes. Any other
    // code passes only when it is "0" or "200", which is what function invocations use for success
    // here.
    const bool ok = code.size() == 3 ? code[0] != '5' && code[0] != '4' : code == "0" || code == "200";
    // Only shop-web rows get a client address; the others record 0.0.0.0. Measurements is left
    // null.
    requests.add(t, {{"Id", S(id)},
                     {"Name", S(name)},
                     {"Url", S(url)},
                     {"Success", B(ok)},
                     {"ResultCode", S(code)},
                     {"DurationMs", R(duration)},
                     {"PerformanceBucket", S(bucket(duration))},
                     {"Properties", D(std::move(properties))},
                     {"Measurements", Value::null()},
                     {"OperationName", S(span.operation_name)},
                     {"OperationId", S(span.operation_id)},
                     {"ParentId", S(span.parent)},
                     {"SessionId", S(session)},
                     {"UserId", S(user)},
                     {"AppVersion", S("1.4.0")},
                     {"AppRoleName", S(app)},
                     {"AppRoleInstance", S(instance(app))},
                     {"ClientType", S("PC")},
                     {"ClientIP", S(app == "shop-web" ? ip() : "0.0.0.0")},
                     {"ClientCity", S(city)},
                     {"ClientCountryOrRegion", S(country)},
                     {"ResourceGUID", S("0f5d3a2e-6b7c-4d8e-9f10-a1b2c3d4e5f6")},
                     {"SDKVersion", S(app.ends_with("-func") ? "azurefunctions: 4.1036.2.2" : "aspnet5c:2.22.0")},
                     {"ItemCount", I(1)},
                     {"SourceSystem", S("Azure")},
                     {"_ResourceId", S(appi)}});
    return id;
  }

  std::string dependency(std::int64_t t, const std::string& app, const Span& span, const std::string& type,
                         const std::string& target, const std::string& name, const std::string& data,
                         const std::string& code, bool ok, double duration) {
    // Success is passed in rather than read from the code, because SQL calls report "0" and the
    // Service Bus send reports an empty code.
    const std::string id = rng.hex(16);
    dependencies.add(t, {{"Id", S(id)},
                         {"Target", S(target)},
                         {"DependencyType", S(type)},
                         {"Name", S(name)},
                         {"Data", S(data)},
                         {"Success", B(ok)},
                         {"ResultCode", S(code)},
                         {"DurationMs", R(duration)},
                         {"PerformanceBucket", S(bucket(duration))},
                         {"Properties", D({{"AspNetCoreEnvironment", "Production"}})},
                         {"OperationName", S(span.operation_name)},
                         {"OperationId", S(span.operation_id)},
                         {"ParentId", S(span.parent)},
                         {"AppVersion", S("1.4.0")},
                         {"AppRoleName", S(app)},
                         {"AppRoleInstance", S(instance(app))},
                         {"ClientType", S("PC")},
                         {"ResourceGUID", S("0f5d3a2e-6b7c-4d8e-9f10-a1b2c3d4e5f6")},
                         {"SDKVersion", S("rdddsc:2.22.0-997")},
                         {"ItemCount", I(1)},
                         {"SourceSystem", S("Azure")},
                         {"_ResourceId", S(appi)}});
    return id;
  }

  // Severity as the callers below use it: 1 for progress, 2 for a decline, 3 for a provider error.
  void trace(std::int64_t t, const std::string& app, const Span& span, int severity, const std::string& message,
             Dyn properties) {
    traces.add(t, {{"Message", S(message)},
                   {"SeverityLevel", I(severity)},
                   {"Properties", D(std::move(properties))},
                   {"OperationName", S(span.operation_name)},
                   {"OperationId", S(span.operation_id)},
                   {"ParentId", S(span.parent)},
                   {"AppVersion", S("1.4.0")},
                   {"AppRoleName", S(app)},
                   {"AppRoleInstance", S(instance(app))},
                   {"ClientType", S("PC")},
                   {"ResourceGUID", S("0f5d3a2e-6b7c-4d8e-9f10-a1b2c3d4e5f6")},
                   {"SDKVersion", S("ilc:2.22.0-997")},
                   {"ItemCount", I(1)},
                   {"SourceSystem", S("Azure")},
                   {"_ResourceId", S(appi)}});
  }

  // Access-log row for shop-web. TimeTaken is the duration truncated to whole milliseconds, and
  // statuses from 500 up count as Fail.
  void http_log(std::int64_t t, const std::string& method, const std::string& path, int status, double duration,
                const std::string& client_ip, const std::string& agent) {
    http_logs.add(t, {{"Category", S("AppServiceHTTPLogs")},
                      {"CsMethod", S(method)},
                      {"CsUriStem", S(path)},
                      {"SPort", S("443")},
                      {"CIp", S(client_ip)},
                      {"UserAgent", S(agent)},
                      {"CsHost", S("shop.example.com")},
                      {"ScStatus", I(status)},
                      {"ScSubStatus", S("0")},
                      {"ScWin32Status", S("0")},
                      {"ScBytes", I(rng.range(900, 48'000))},
                      {"CsBytes", I(rng.range(300, 2'400))},
                      {"TimeTaken", I(static_cast<std::int64_t>(duration))},
                      {"Result", S(status >= 500 ? "Fail" : "Success")},
                      {"Referer", S("https://shop.example.com/")},
                      {"ComputerName", S("RD" + rng.hex(12))},
                      {"SourceSystem", S("Azure")},
                      {"_ResourceId", S(site("shop-web"))}});
  }

  // Gateway row: a request succeeds below 400 and carries an error message only from 500 up, so a
  // 402 decline is a failed request with an empty message.
  void apim_log(std::int64_t t, const std::string& correlation, const std::string& method, const std::string& path,
                const std::string& operation, int code, std::int64_t total, std::int64_t backend,
                const std::string& client_ip) {
    apim.add(t, {{"OperationName", S("Microsoft.ApiManagement/GatewayLogs")},
                 {"CorrelationId", S(correlation)},
                 {"Region", S("West Europe")},
                 {"IsRequestSuccess", B(code < 400)},
                 {"Category", S("GatewayLogs")},
                 {"TotalTime", I(total)},
                 {"CallerIpAddress", S(client_ip)},
                 {"Method", S(method)},
                 {"Url", S("https://apim-shop.azure-api.net/shop" + path)},
                 {"ResponseCode", I(code)},
                 {"ResponseSize", I(rng.range(400, 9'000))},
                 {"BackendMethod", S(method)},
                 {"BackendUrl", S("https://shop-api.azurewebsites.net" + path)},
                 {"BackendResponseCode", I(code)},
                 {"BackendTime", I(backend)},
                 {"ApiId", S("shop-api")},
                 {"OperationId", S(operation)},
                 {"ProductId", S("storefront")},
                 {"ApimSubscriptionId", S("storefront-web")},
                 {"LastErrorMessage", S(code >= 500 ? "Backend service responded with " + std::to_string(code) : "")},
                 {"SourceSystem", S("Azure")},
                 {"_ResourceId", S("/subscriptions/" + o.subscription_id + "/resourcegroups/" + o.resource_group +
                                   "/providers/microsoft.apimanagement/service/apim-shop")}});
  }

  // ---- one checkout -------------------------------------------------------------------

  void checkout(std::int64_t t0, int number) {
    // One checkout writes rows into many tables and records one OrderFact. The fact ends up in
    // facts.orders exactly once, either through finish_order on a failure path or at the end of
    // the success path.
    OrderFact fact;
    // number is the checkout's position in time order, so the first checkout is SO-1000001.
    fact.order_number = "SO-" + std::to_string(1'000'000 + number);
    fact.operation_id = rng.hex(32);
    fact.customer_id = "C-" + std::to_string(rng.range(100'000, 199'999));
    fact.time_ms = t0;
    // order and op refer into fact, so they must not be used after fact has been moved.
    const std::string& order = fact.order_number;
    const std::string& op = fact.operation_id;
    const std::string session = rng.hex(20);
    const std::string user = rng.hex(22);
    const std::size_t place = static_cast<std::size_t>(rng.range(0, static_cast<std::int64_t>(cities.size()) - 1));
    const std::string client_ip = ip();
    const std::string agent = rng.pick(agents);
    // One to four order lines. Each price is whole cents from 4.99 to 129.99, and each quantity is
    // 1 to 3.
    const int lines = static_cast<int>(rng.range(1, 4));
    double total = 0;
    Dyn order_lines = Dyn::array();
    for (int i = 0; i < lines; ++i) {
      const double price = static_cast<double>(rng.range(499, 12'999)) / 100;
      const int qty = static_cast<int>(rng.range(1, 3));
      total += price * qty;
      order_lines.push_back({{"sku", rng.pick(skus)}, {"qty", qty}, {"price", price}});
    }
    // The total is truncated, not rounded, to cents, so 59.989 becomes 59.98. That is the Amount
    // the payment row carries.
    total = static_cast<double>(static_cast<std::int64_t>(total * 100)) / 100;

    // Payment: most succeed; some are declined; a few hit a provider error.
    const double roll = rng.unit();
    // One roll decides the outcome: below 0.06 the card is declined, from 0.06 up to 0.10 there is
    // a gateway error, and otherwise the payment is captured, so about nine in ten succeed.
    const bool declined = roll < 0.06;
    const bool gateway_error = !declined && roll < 0.10;
    fact.payment_failed = declined || gateway_error;
    // Only captured payments can fail stock reservation, only from broken_since on, and then with
    // probability 0.6. chance() runs only when the first two terms hold, so the number of draws
    // depends on the outcome.
    const bool in_broken = t0 >= broken_since;
    fact.stock_failed = !fact.payment_failed && in_broken && rng.chance(0.6);

    Span web{op, "POST /checkout", ""};
    // The page view comes 1.5 to 4 seconds before the request and has the same operation id.
    page_views.add(t0 - rng.range(1'500, 4'000),
                   {{"Id", S(rng.hex(16))},
                    {"Name", S("Checkout")},
                    {"Url", S("https://shop.example.com/checkout")},
                    {"DurationMs", R(rng.latency(900, 2'000))},
                    {"PerformanceBucket", S("500ms-1sec")},
                    {"Properties", D({{"refUri", "https://shop.example.com/cart"}})},
                    {"OperationName", S("Checkout")},
                    {"OperationId", S(op)},
                    {"SessionId", S(session)},
                    {"UserId", S(user)},
                    {"ClientType", S("Browser")},
                    {"ClientBrowser", S(rng.pick(browsers))},
                    {"ClientOS", S("Windows 10")},
                    {"ClientCity", S(cities[place])},
                    {"ClientCountryOrRegion", S(countries[place])},
                    {"AppRoleName", S("shop-web")},
                    {"SDKVersion", S("javascript:3.3.4")},
                    {"ItemCount", I(1)},
                    {"SourceSystem", S("Azure")},
                    {"_ResourceId", S(appi)}});
    // operation_tables lists the tables reachable through the operation id, and order_tables the
    // tables carrying the order number itself. The two lists differ: AppPageViews, for example,
    // has only the operation id.
    note(fact.operation_tables, "AppPageViews");

    // Only a gateway error makes the API fail; a decline is a normal 402 answer.
    const bool api_failed = gateway_error;
    const std::string web_code = api_failed ? "500" : declined ? "402" : "200";
    // A failing API call adds 1.5 s, so failed checkouts take longer.
    const double web_ms = rng.latency(420, 900) + (api_failed ? 1'500 : 0);
    const std::string web_id = request(t0, "shop-web", web, "POST /checkout", "https://shop.example.com/checkout",
                                       web_code, web_ms, {{"OrderId", order}, {"CartLines", std::to_string(lines)}},
                                       session, user, cities[place], countries[place]);
    // The access-log row is written when the request ends, web_ms after it started.
    http_log(t0 + static_cast<std::int64_t>(web_ms), "POST", "/checkout", std::stoi(web_code), web_ms, client_ip, agent);

    // A fresh id that links the gateway row to the API request's ApimRequestId property.
    const std::string apim_id = rng.guid();
    Span to_api{op, "POST /checkout", web_id};
    // The web request's outgoing call; its id becomes the parent of the API request.
    const std::string call_id = dependency(t0 + 12, "shop-web", to_api, "HTTP", "apim-shop.azure-api.net",
                                           "POST /shop/api/orders", "https://apim-shop.azure-api.net/shop/api/orders",
                                           api_failed ? "500" : declined ? "402" : "201", !api_failed && !declined,
                                           web_ms - 40);
    // The gateway's total time and backend time are the web duration minus 45 ms and minus 60 ms.
    apim_log(t0 + 14, apim_id, "POST", "/api/orders", "create-order", api_failed ? 500 : declined ? 402 : 201,
             static_cast<std::int64_t>(web_ms - 45), static_cast<std::int64_t>(web_ms - 60), client_ip);

    Span api{op, "POST /api/orders", call_id};
    const std::int64_t ta = t0 + 20;
    // The API request starts 20 ms after the web request and lasts 70 ms less.
    const std::string api_id = request(ta, "shop-api", api, "POST /api/orders",
                                       "https://shop-api.azurewebsites.net/api/orders",
                                       api_failed ? "500" : declined ? "402" : "201", web_ms - 70,
                                       {{"OrderId", order}, {"ApimRequestId", apim_id}, {"CustomerId", fact.customer_id}});
    note(fact.operation_tables, "AppRequests");
    note(fact.order_tables, "AppRequests");
    note(fact.operation_tables, "AppDependencies");
    Span in_api{op, "POST /api/orders", api_id};
    trace(ta + 3, "shop-api", in_api, 1, "Creating order " + order + " for customer " + fact.customer_id,
          {{"OrderId", order}, {"CustomerId", fact.customer_id}, {"CategoryName", "Shop.Api.Orders.OrderService"}});
    dependency(ta + 8, "shop-api", in_api, "SQL", "sql-shop-prod.database.windows.net | shopdb", "shopdb",
               "INSERT INTO dbo.Orders (OrderNumber, CustomerId, Total) VALUES (@p0, @p1, @p2)", "0", true,
               rng.latency(12, 40));
    note(fact.operation_tables, "AppTraces");
    note(fact.order_tables, "AppTraces");

    // The payment provider logs into its own table, keyed by our operation id.
    const std::int64_t tp = ta + 60 + rng.range(0, 200);
    // The payment call starts 60 to 260 ms after the API request. Its id is a fixed prefix
    // followed by 24 hex digits.
    const std::string payment_id = "pay_" + rng.hex(24);
    const std::string pay_code = gateway_error ? "500" : declined ? "402" : "201";
    dependency(tp, "shop-api", in_api, "HTTP", "api.payments.example", "POST /v1/payments",
               "https://api.payments.example/v1/payments", pay_code, !fact.payment_failed, rng.latency(300, 900));
    // Written 20 to 300 ms after the outgoing call and keyed by both the operation id and the
    // order number. This is the shop table the cross-workspace tests bind through
    // MerchantReference.
    payments.add(tp + rng.range(20, 300),
                 {{"CorrelationId", S(op)},
                  {"PaymentId", S(payment_id)},
                  {"MerchantReference", S(order)},
                  {"Amount", R(total)},
                  {"Currency", S("EUR")},
                  {"Status", S(gateway_error ? "error" : declined ? "declined" : "captured")},
                  {"Provider", S("payments.example")},
                  {"ErrorCode", S(gateway_error ? "gateway_error" : declined ? "card_declined" : "")},
                  {"ErrorMessage", S(gateway_error ? "Upstream acquirer unavailable" : declined ? "Your card was declined." : "")}});
    note(fact.operation_tables, "PaymentEvents_CL");
    note(fact.order_tables, "PaymentEvents_CL");
    // The fact records the payment details on every path, failed ones included.
    fact.payment_id = payment_id;
    fact.amount = total;
    fact.payment_status = gateway_error ? "error" : declined ? "declined" : "captured";
    fact.payment_ms = tp;

    // A gateway error ends the checkout here with a trace, an exception and a PaymentFailed order
    // event, and nothing is sent to the queue.
    if (gateway_error) {
      trace(tp + 900, "shop-api", in_api, 3, "Payment provider error for order " + order + ": 500 Internal Server Error",
            {{"OrderId", order}, {"PaymentId", payment_id}, {"CategoryName", "Shop.Api.Payments.PaymentClient"}});
      exception(tp + 905, "shop-api", "System.Net.Http.HttpRequestException",
                "Response status code does not indicate success: 500 (Internal Server Error).",
                "System.Net.Http.HttpResponseMessage.EnsureSuccessStatusCode", op, "POST /api/orders", false);
      note(fact.operation_tables, "AppExceptions");
      finish_order(std::move(fact), "PaymentFailed", tp + 950, order_lines, total);
      return;
    }
    // A decline logs only a warning trace, with no exception, before the PaymentDeclined event.
    if (declined) {
      trace(tp + 400, "shop-api", in_api, 2, "Payment declined for order " + order + ": card_declined",
            {{"OrderId", order}, {"PaymentId", payment_id}, {"CategoryName", "Shop.Api.Payments.PaymentClient"}});
      finish_order(std::move(fact), "PaymentDeclined", tp + 450, order_lines, total);
      return;
    }
    trace(tp + 400, "shop-api", in_api, 1, "Payment " + payment_id + " captured for order " + order,
          {{"OrderId", order}, {"PaymentId", payment_id}, {"CategoryName", "Shop.Api.Payments.PaymentClient"}});
    // The send's id is the parent of both the inventory invocation and the notification
    // invocation.
    const std::string send_id = dependency(tp + 420, "shop-api", in_api, "Azure Service Bus",
                                           "sb-shop-prod.servicebus.windows.net/orders", "Message", "", "", true,
                                           rng.latency(8, 30));
    // Business event for the placed order, with the total and line count as measurements.
    events.add(tp + 430, {{"Name", S("OrderPlaced")},
                          {"Properties", D({{"OrderId", order}, {"Channel", "web"}, {"Lines", std::to_string(lines)}})},
                          {"Measurements", D({{"Total", total}, {"Lines", lines}})},
                          {"OperationName", S("POST /api/orders")},
                          {"OperationId", S(op)},
                          {"ParentId", S(api_id)},
                          {"AppRoleName", S("shop-api")},
                          {"AppRoleInstance", S(instance("shop-api"))},
                          {"ClientType", S("PC")},
                          {"SDKVersion", S("dotnetc:2.22.0-997")},
                          {"ItemCount", I(1)},
                          {"SourceSystem", S("Azure")},
                          {"_ResourceId", S(appi)}});
    note(fact.operation_tables, "AppEvents");
    note(fact.order_tables, "AppEvents");
    // The first order event of a successful checkout. Failed checkouts get only their failure
    // event, from finish_order.
    order_event(tp + 440, "OrderCreated", "shop-api", order, fact.customer_id, "Created", order_lines, total);

    // The inventory function picks the message up from the queue: same operation id.
    fact.invocation_id = rng.guid();
    // The function takes the message 0.6 to 4 s after the payment. The invocation id links its
    // request to its log lines.
    const std::int64_t ti = tp + rng.range(600, 4'000);
    Span stock{op, "ReserveStock", send_id};
    const double stock_ms = rng.latency(180, 600);
    const std::string stock_id =
        request(ti, "inventory-func", stock, "ReserveStock", "", fact.stock_failed ? "500" : "0", stock_ms,
                {{"InvocationId", fact.invocation_id},
                 {"OrderId", order},
                 {"TriggerReason", "New ServiceBus message detected on 'orders'."}});
    const std::string& inv = fact.invocation_id;
    function_log(ti, "inventory-func", "ReserveStock", inv, "Information",
                 "Executing 'Functions.ReserveStock' (Reason='New ServiceBus message detected on 'orders'.', Id=" + inv + ")");
    function_log(ti + 5, "inventory-func", "ReserveStock", inv, "Information",
                 "Reserving " + std::to_string(lines) + " line(s) for order " + order);
    // FunctionAppLogs rows carry the order number only inside the message text.
    note(fact.order_tables, "FunctionAppLogs");
    Span in_stock{op, "ReserveStock", stock_id};
    // A failed reservation reports the ArgumentException in FunctionAppLogs and as the inner
    // exception in AppExceptions. It then ends the order with failedIn set to inventory-func.
    if (fact.stock_failed) {
      function_log(ti + static_cast<std::int64_t>(stock_ms), "inventory-func", "ReserveStock", inv, "Error",
                   "Executed 'Functions.ReserveStock' (Failed, Id=" + inv + ", Duration=" +
                       std::to_string(static_cast<int>(stock_ms)) + "ms)",
                   "System.ArgumentException",
                   "Format of the initialization string is not valid, starting at index 0.");
      exception(ti + static_cast<std::int64_t>(stock_ms), "inventory-func",
                "Microsoft.Azure.WebJobs.Host.FunctionInvocationException",
                "Exception while executing function: Functions.ReserveStock",
                "Microsoft.Azure.WebJobs.Host.Executors.FunctionExecutor.TryExecuteAsync", op, "ReserveStock", false, 1,
                "System.ArgumentException",
                "Format of the initialization string is not valid, starting at index 0.");
      note(fact.operation_tables, "AppExceptions");
      finish_order(std::move(fact), "StockReservationFailed", ti + static_cast<std::int64_t>(stock_ms) + 20,
                   order_lines, total, "inventory-func");
      return;
    }
    dependency(ti + 20, "inventory-func", in_stock, "SQL", "sql-shop-prod.database.windows.net | shopdb", "shopdb",
               "UPDATE dbo.Stock SET Reserved = Reserved + @qty WHERE Sku = @sku", "0", true, rng.latency(15, 60));
    function_log(ti + static_cast<std::int64_t>(stock_ms), "inventory-func", "ReserveStock", inv, "Information",
                 "Executed 'Functions.ReserveStock' (Succeeded, Id=" + inv + ", Duration=" +
                     std::to_string(static_cast<int>(stock_ms)) + "ms)");
    // StockReserved comes 10 ms after the invocation ends.
    order_event(ti + static_cast<std::int64_t>(stock_ms) + 10, "StockReserved", "inventory-func", order,
                fact.customer_id, "Reserved", order_lines, total);

    // The confirmation mail.
    const std::int64_t tn = ti + rng.range(500, 3'000);
    const std::string mail_inv = rng.guid();
    // The notification request and its log line are not noted in the fact's table lists.
    request(tn, "notifications-func", Span{op, "SendOrderConfirmation", send_id}, "SendOrderConfirmation", "", "0",
            rng.latency(250, 700), {{"InvocationId", mail_inv}, {"OrderId", order}});
    function_log(tn + 40, "notifications-func", "SendOrderConfirmation", mail_inv, "Information",
                 "Sent order confirmation for " + order + " to customer " + fact.customer_id);

    // Shipping happens hours later, if it already has.
    const std::int64_t ts = ti + rng.range(4 * kHour, 30 * kHour);
    // Shipping happens 4 to 30 hours after the reservation and is written only if it finished at
    // least ten minutes before now, so the newest orders stay unshipped.
    if (ts + 10 * kMinute < now) {
      fact.shipped = true;
      const std::string station = "PACK-0" + std::to_string(rng.range(1, 4));
      const std::string picker = "op" + std::to_string(rng.range(11, 48));
      // One scan row per order line, so an order with three lines gets three scans.
      for (const auto& line : order_lines) {
        // Each line is scanned within 90 s of the shipping time, and ScanTime_s keeps that time in
        // whole seconds.
        const std::int64_t scanned = ts + rng.range(0, 90) * kSecond;
        scans.add(scanned + rng.range(1, 6) * kMinute,  // the agent uploads in batches
                  {{"SourceSystem", S("OpsManager")},
                   {"Computer", S("wh-scanner-01")},
                   {"RawData", S("")},
                   {"ScanTime_s", S(epoch_seconds(scanned))},
                   {"OrderNumber_s", S(order)},
                   {"Station_s", S(station)},
                   {"Sku_s", S(line["sku"].get<std::string>())},
                   {"Quantity_d", R(line["qty"].get<int>())},
                   {"Operator_s", S(picker)},
                   {"_ResourceId", S("")}});
      }
      note(fact.order_tables, "WarehouseScans_CL");
      // OrderShipped follows two minutes after shipping starts.
      order_event(ts + 2 * kMinute, "OrderShipped", "warehouse", order, fact.customer_id, "Shipped", order_lines, total);
    }
    // Noted on every success path, because OrderCreated and StockReserved were written whether or
    // not the order shipped.
    note(fact.order_tables, "OrderEvents_CL");
    facts.orders.push_back(std::move(fact));
  }

  // Writes one OrderEvents_CL row whose Properties carry the order number, customer, status, total
  // and lines. failedIn is added only when it is given.
  void order_event(std::int64_t t, const std::string& type, const std::string& source, const std::string& order,
                   const std::string& customer, const std::string& status, const Dyn& lines, double total,
                   const std::string& failed_in = "") {
    Dyn props = {{"orderNumber", order}, {"customerId", customer}, {"status", status}, {"total", total},
                 {"currency", "EUR"}, {"lines", lines}};
    if (!failed_in.empty()) props["failedIn"] = failed_in;
    order_events.add(t, {{"EventType", S(type)},
                         {"Source", S(source)},
                         {"Properties", D(std::move(props))},
                         {"_ResourceId", S("/subscriptions/" + o.subscription_id + "/resourcegroups/" + o.resource_group +
                                           "/providers/microsoft.insights/datacollectionrules/dcr-order-events")}});
  }

  // End of a failure path: the event's Source and its failedIn both name the failing app, which is
  // shop-api unless another is given.
  void finish_order(OrderFact fact, const std::string& event, std::int64_t t, const Dyn& lines, double total,
                    const std::string& failed_in = "shop-api") {
    order_event(t, event, failed_in, fact.order_number, fact.customer_id, "Failed", lines, total, failed_in);
    note(fact.order_tables, "OrderEvents_CL");
    facts.orders.push_back(std::move(fact));
  }

  // ---- browsing -----------------------------------------------------------------------

  void browse(std::int64_t t0) {
    // A product view. It records no OrderFact, but any exceptions it raises do go into the facts.
    const std::string op = rng.hex(32);
    const std::string& sku = rng.pick(skus);
    const std::size_t place = static_cast<std::size_t>(rng.range(0, static_cast<std::int64_t>(cities.size()) - 1));
    const std::string session = rng.hex(20);
    const std::string user = rng.hex(22);
    const std::string client_ip = ip();
    page_views.add(t0 - rng.range(800, 2'500),
                   {{"Id", S(rng.hex(16))},
                    {"Name", S("Product")},
                    {"Url", S("https://shop.example.com/products/" + sku)},
                    {"DurationMs", R(rng.latency(700, 1'500))},
                    {"PerformanceBucket", S("500ms-1sec")},
                    {"OperationName", S("Product")},
                    {"OperationId", S(op)},
                    {"SessionId", S(session)},
                    {"UserId", S(user)},
                    {"ClientType", S("Browser")},
                    {"ClientBrowser", S(rng.pick(browsers))},
                    {"ClientOS", S("Windows 10")},
                    {"ClientCity", S(cities[place])},
                    {"ClientCountryOrRegion", S(countries[place])},
                    {"AppRoleName", S("shop-web")},
                    {"SDKVersion", S("javascript:3.3.4")},
                    {"ItemCount", I(1)},
                    {"SourceSystem", S("Azure")},
                    {"_ResourceId", S(appi)}});
    // 8% of views crash in shop-web with a NullReferenceException counted as two items, and those
    // views end without any downstream call.
    const bool crash = rng.chance(0.08);
    const double ms = rng.latency(90, 400);
    Span web{op, "GET /products/{sku}", ""};
    const std::string web_id = request(t0, "shop-web", web, "GET /products/{sku}",
                                       "https://shop.example.com/products/" + sku, crash ? "500" : "200", ms,
                                       {{"Sku", sku}}, session, user, cities[place], countries[place]);
    http_log(t0 + static_cast<std::int64_t>(ms), "GET", "/products/" + sku, crash ? 500 : 200, ms, client_ip,
             rng.pick(agents));
    if (crash) {
      exception(t0 + static_cast<std::int64_t>(ms) - 2, "shop-web", "System.NullReferenceException",
                "Object reference not set to an instance of an object.", "Shop.Web.Pages.ProductModel.OnGetAsync", op,
                "GET /products/{sku}", false, 2);
      return;
    }
    const std::string call = dependency(t0 + 5, "shop-web", Span{op, web.operation_name, web_id}, "HTTP",
                                        "apim-shop.azure-api.net", "GET /shop/api/products/{sku}",
                                        "https://apim-shop.azure-api.net/shop/api/products/" + sku, "200", true, ms - 20);
    apim_log(t0 + 6, rng.guid(), "GET", "/api/products/" + sku, "get-product", 200,
             static_cast<std::int64_t>(ms - 25), static_cast<std::int64_t>(ms - 35), client_ip);
    const std::string api_id = request(t0 + 10, "shop-api", Span{op, "GET /api/products/{sku}", call},
                                       "GET /api/products/{sku}", "https://shop-api.azurewebsites.net/api/products/" + sku,
                                       "200", ms - 40, {{"Sku", sku}});
    dependency(t0 + 14, "shop-api", Span{op, "GET /api/products/{sku}", api_id}, "SQL",
               "sql-shop-prod.database.windows.net | shopdb", "shopdb",
               "SELECT Sku, Name, Price, Stock FROM dbo.Products WHERE Sku = @sku", "0", true, rng.latency(6, 20));
    // 4% of the remaining views also log a SQL deadlock. The process number in the message varies,
    // so each number becomes its own exception fact.
    if (rng.chance(0.04)) {
      exception(t0 + 30, "shop-api", "Microsoft.Data.SqlClient.SqlException",
                "Transaction (Process ID " + std::to_string(rng.range(51, 90)) +
                    ") was deadlocked on lock resources with another process and has been chosen as the deadlock "
                    "victim. Rerun the transaction.",
                "Microsoft.Data.SqlClient.SqlConnection.OnError", op, "GET /api/products/{sku}", false);
    }
    // The product image read from blob storage, 200 ms after the view.
    blob_logs.add(t0 + 200, {{"AccountName", S("stshopmedia")},
                             {"Location", S("westeurope")},
                             {"Protocol", S("HTTPS")},
                             {"OperationName", S("GetBlob")},
                             {"AuthenticationType", S("Anonymous")},
                             {"StatusCode", S("200")},
                             {"StatusText", S("Success")},
                             {"DurationMs", I(rng.range(3, 40))},
                             {"ServerLatencyMs", I(rng.range(2, 10))},
                             {"Uri", S("https://stshopmedia.blob.core.windows.net/images/" + sku + ".webp")},
                             {"CallerIpAddress", S(client_ip + ":" + std::to_string(rng.range(40'000, 60'000)))},
                             {"CorrelationId", S(rng.guid())},
                             {"UserAgentHeader", S(rng.pick(agents))},
                             {"ResponseBodySize", I(rng.range(40'000, 300'000))},
                             {"ObjectKey", S("/stshopmedia/images/" + sku + ".webp")},
                             {"Category", S("StorageRead")},
                             {"SourceSystem", S("Azure")},
                             {"_ResourceId", S("/subscriptions/" + o.subscription_id + "/resourcegroups/" +
                                               o.resource_group +
                                               "/providers/microsoft.storage/storageaccounts/stshopmedia/blobservices/default")}});
  }

  // ---- the recurring failures ---------------------------------------------------------

  void broken_key_vault_reference() {
    // Both apps read the same SQL connection setting through an unresolved Key Vault
    // reference; their stock sync timers fail every five minutes.
    const std::string message =
        "Format of the initialization string is not valid, starting at index 0. "
        "at System.Data.Common.DbConnectionOptions.GetKeyValuePair(String connectionString, Int32 currentPosition, "
        "StringBuilder buffer, Boolean useOdbcRules, String& keyname, String& keyvalue)";
    // Half an interval apart, so the group as a whole fires every two and a half minutes.
    const std::vector<std::pair<std::string, std::int64_t>> apps = {{"inventory-func", 0},
                                                                    {"notifications-func", 150 * kSecond}};
    // The first five-minute boundary strictly after broken_since: 12:03 gives 12:05, and 12:00
    // also gives 12:05.
    const std::int64_t first = broken_since - broken_since % (5 * kMinute) + 5 * kMinute;
    // inventory-func fails on the boundaries and notifications-func 150 s after them. Jitter of up
    // to 1.2 s keeps the times from being exact.
    for (const auto& [app, offset] : apps) {
      const std::string function = app == "inventory-func" ? "SyncStockLevels" : "FlushMailOutbox";
      for (std::int64_t t = first + offset; t < now; t += 5 * kMinute) {
        const std::int64_t at = t + rng.range(0, 1'200);
        const std::string invocation = rng.guid();
        // regular = true marks this pair as recurring in the facts. Each failure also writes a
        // FunctionAppLogs error with the same message.
        exception(at, app, "System.ArgumentException", message, "System.Data.Common.DbConnectionOptions.GetKeyValuePair",
                  rng.hex(32), function, true);
        function_log(at, app, function, invocation, "Error",
                     "Executed 'Functions." + function + "' (Failed, Id=" + invocation + ", Duration=" +
                         std::to_string(rng.range(3, 30)) + "ms)",
                     "System.ArgumentException", message);
      }
      // The platform keeps trying to resolve the reference and is refused by the vault.
      for (std::int64_t t = broken_since + 10 * kMinute; t < now; t += kHour) {
        // Hourly vault refusals per app, starting ten minutes after the break. Each is shifted by
        // the app's offset plus up to a minute.
        diagnostics.add(t + rng.range(0, 60'000) + offset,
                        {{"ResourceId", S(arm("MICROSOFT.KEYVAULT/VAULTS/KV-SHOP-PROD"))},
                         {"Category", S("AuditEvent")},
                         {"ResourceGroup", S(upper(o.resource_group))},
                         {"SubscriptionId", S(o.subscription_id)},
                         {"ResourceProvider", S("MICROSOFT.KEYVAULT")},
                         {"Resource", S("KV-SHOP-PROD")},
                         {"ResourceType", S("VAULTS")},
                         {"OperationName", S("SecretGet")},
                         {"ResultType", S("Unauthorized")},
                         {"CorrelationId", S(rng.guid())},
                         {"ResultSignature", S("Forbidden")},
                         {"ResultDescription", S("Caller was not authorized by access policy")},
                         {"DurationMs", I(rng.range(1, 12))},
                         {"CallerIPAddress", S("20.50.2." + std::to_string(rng.range(1, 200)))},
                         {"OperationVersion", S("7.4")},
                         {"id_s", S("https://kv-shop-prod.vault.azure.net/secrets/SqlConnection")},
                         {"requestUri_s", S("https://kv-shop-prod.vault.azure.net/secrets/SqlConnection/?api-version=7.4")},
                         {"httpStatusCode_d", R(403)},
                         {"identity_claim_appid_g", S(app == "inventory-func" ? "3a9c1e55-7b2d-4f60-8e14-5d0c2b7a9f31"
                                                                              : "c2f4a8d1-0e6b-4b37-9a52-6e1d3f8c7b04")},
                         {"identity_claim_xms_mirid_s", S(site(app))},
                         {"clientInfo_s", S("App Service Key Vault reference resolver")},
                         {"isAccessPolicyMatch_b", B(false)},
                         {"SourceSystem", S("Azure")},
                         {"_ResourceId", S(arm("MICROSOFT.KEYVAULT/VAULTS/KV-SHOP-PROD"))}});
      }
    }
    // The changes that come just before the break: an access-policy write three minutes before
    // broken_since, and one config write per app two minutes before, plus that app's offset.
    activity_row(broken_since - 3 * kMinute, "MICROSOFT.KEYVAULT/VAULTS/ACCESSPOLICIES/WRITE", "Succeeded",
                 "release-pipeline@shop.example", "MICROSOFT.KEYVAULT/VAULTS/KV-SHOP-PROD", "Microsoft.KeyVault");
    for (const auto& [app, offset] : apps)
      activity_row(broken_since - 2 * kMinute + offset, "MICROSOFT.WEB/SITES/CONFIG/WRITE", "Succeeded",
                   "release-pipeline@shop.example", "MICROSOFT.WEB/SITES/" + upper(app), "Microsoft.Web");
  }

  // Failures every ten minutes per app from the first ten-minute boundary after listener_since.
  // returns-func fails on the boundary and notifications-func five minutes later. Each outer
  // FunctionListenerException wraps a ServiceBusException.
  void listener_that_cannot_start() {
    // The returns queue was renamed; two apps still listen on the old name.
    const std::vector<std::pair<std::string, std::int64_t>> apps = {{"returns-func", 0},
                                                                    {"notifications-func", 300 * kSecond}};
    const std::int64_t first = listener_since - listener_since % (10 * kMinute) + 10 * kMinute;
    const std::string message = "The listener for function 'Functions.ProcessReturns' was unable to start.";
    for (const auto& [app, offset] : apps) {
      for (std::int64_t t = first + offset; t < now; t += 10 * kMinute) {
        const std::int64_t at = t + rng.range(0, 900);
        exception(at, app, "Microsoft.Azure.WebJobs.Host.Listeners.FunctionListenerException", message,
                  "Microsoft.Azure.WebJobs.Host.Listeners.FunctionListener.StartAsync", rng.hex(32), "ProcessReturns",
                  true, 1, "Azure.Messaging.ServiceBus.ServiceBusException",
                  "The messaging entity 'sb-shop-prod:queue:returns' could not be found. (MessagingEntityNotFound)");
        // Host-level log with an empty function and invocation, so it is filed under Host.Startup.
        function_log(at, app, "", "", "Error", message, "Microsoft.Azure.WebJobs.Host.Listeners.FunctionListenerException",
                     "The messaging entity 'sb-shop-prod:queue:returns' could not be found.");
      }
    }
  }

  // Irregular failures, with regular = false. SMTP failures come 2 to 4 days apart, starting
  // somewhere in the first two days. With days = 2 that means at most one, and none if the first
  // draw lands exactly on now.
  void occasional_failures() {
    // A mail server that sometimes refuses, and a cancellation seen too rarely to count.
    for (std::int64_t t = start + rng.range(0, 2 * kDay); t < now; t += rng.range(2 * kDay, 4 * kDay)) {
      exception(t, "notifications-func", "System.Net.Mail.SmtpException", "Failure sending mail.",
                "System.Net.Mail.SmtpClient.Send", rng.hex(32), "SendOrderConfirmation", false,
                static_cast<int>(rng.range(1, 3)));
    }
    // Exactly three cancellations, each at a random time from start to a minute before now.
    for (int i = 0; i < 3; ++i) {
      exception(start + rng.range(0, now - start - kMinute), "shop-api", "System.Threading.Tasks.TaskCanceledException",
                "A task was canceled.", "System.Threading.Tasks.Task.ThrowIfCanceled", rng.hex(32), "GET /api/products/{sku}",
                false);
    }
  }

  // ---- platform and infrastructure tables ---------------------------------------------

  void activity_row(std::int64_t t, const std::string& operation, const std::string& status, const std::string& caller,
                    const std::string& resource_path, const std::string& provider) {
    // The resource id is the uppercase ARM form of the path, and the Resource column is its last
    // segment.
    const std::string resource_id = arm(resource_path);
    const std::string correlation = rng.guid();
    // A caller containing '@' gets a fixed caller address and other callers get none. Failed rows
    // are logged at Error level.
    activity.add(t, {{"SourceSystem", S("Azure")},
                     {"CallerIpAddress", S(caller.find('@') != std::string::npos ? "20.61.4.17" : "")},
                     {"CategoryValue", S("Administrative")},
                     {"CorrelationId", S(correlation)},
                     {"Authorization_d", D({{"action", operation}, {"scope", resource_id}})},
                     {"Level", S(status == "Failed" ? "Error" : "Informational")},
                     {"OperationNameValue", S(operation)},
                     {"Properties_d", D({{"eventCategory", "Administrative"}, {"entity", resource_id},
                                         {"message", operation}, {"hierarchy", o.subscription_id}})},
                     {"Caller", S(caller)},
                     {"EventDataId", S(rng.guid())},
                     {"EventSubmissionTimestamp", T(t + 20 * kSecond)},
                     {"OperationId", S(rng.guid())},
                     {"ResourceGroup", S(upper(o.resource_group))},
                     {"ResourceProviderValue", S(upper(provider))},
                     {"ActivityStatusValue", S(status)},
                     {"ActivitySubstatusValue", S(status == "Succeeded" ? "OK" : "")},
                     {"SubscriptionId", S(o.subscription_id)},
                     {"Category", S("Administrative")},
                     {"ResourceId", S(resource_id)},
                     {"ResourceProvider", S(provider)},
                     {"Resource", S(resource_path.substr(resource_path.rfind('/') + 1))},
                     {"_ResourceId", S(resource_id)}});
  }

  // Keeps the platform and infrastructure tables populated over the period. None of these rows
  // refers to a checkout or a browse.
  void platform() {
    const std::vector<std::string> computers = {"vm-shop-batch-01", "vm-shop-jump-01"};
    // A heartbeat every 30 minutes per machine, with the second machine 7 s after the first.
    for (std::int64_t t = start + rng.range(0, kMinute); t < now; t += 30 * kMinute) {
      for (std::size_t c = 0; c < computers.size(); ++c) {
        heartbeat.add(t + static_cast<std::int64_t>(c) * 7 * kSecond,
                      {{"SourceSystem", S("OpsManager")},
                       {"MG", S("00000000-0000-0000-0000-000000000002")},
                       {"ManagementGroupName", S("AOI-" + o.workspace_id)},
                       {"SourceComputerId", S(c == 0 ? "1d3e5f70-2a4b-4c6d-8e9f-0a1b2c3d4e5f" : "9e8d7c6b-5a49-4837-a261-5f4e3d2c1b0a")},
                       {"ComputerIP", S(c == 0 ? "10.20.1.4" : "10.20.9.4")},
                       {"Computer", S(computers[c])},
                       {"Category", S("Azure Monitor Agent")},
                       {"OSType", S("Linux")},
                       {"OSName", S("Ubuntu")},
                       {"OSMajorVersion", S("22")},
                       {"Version", S("1.33.2")},
                       {"ComputerEnvironment", S("Azure")},
                       {"Solutions", S("")},
                       {"VMUUID", S(c == 0 ? "6f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0" : "0a9b8c7d-6e5f-4a3b-9c2d-1e0f9a8b7c6d")},
                       {"SubscriptionId", S(o.subscription_id)},
                       {"ResourceGroup", S(o.resource_group)},
                       {"ResourceProvider", S("Microsoft.Compute")},
                       {"Resource", S(computers[c])},
                       {"ResourceId", S(arm("MICROSOFT.COMPUTE/VIRTUALMACHINES/" + upper(computers[c])))},
                       {"ResourceType", S("virtualMachines")},
                       {"_ResourceId", S(arm("MICROSOFT.COMPUTE/VIRTUALMACHINES/" + upper(computers[c])))}});
      }
    }
    for (std::int64_t t = start + 2 * kMinute; t < now; t += kHour) {
      for (const auto& computer : computers) {
        for (const auto& [object, counter, instance, lo, hi] :
             std::vector<std::tuple<std::string, std::string, std::string, int, int>>{
                 {"Processor", "% Processor Time", "_Total", 2, 70}, {"Memory", "Available MBytes", "", 900, 3'500}}) {
          // Values are drawn in tenths, so range(20, 700) / 10 gives 2.0 to 70.0 for processor
          // time. Min and Max are 0.8 and 1.2 times the value.
          const double value = static_cast<double>(rng.range(lo * 10, hi * 10)) / 10;
          perf.add(t, {{"Computer", S(computer)},
                       {"ObjectName", S(object)},
                       {"CounterName", S(counter)},
                       {"InstanceName", S(instance)},
                       {"Min", R(value * 0.8)},
                       {"Max", R(value * 1.2)},
                       {"SampleCount", I(4)},
                       {"CounterValue", R(value)},
                       {"BucketStartTime", T(t - kMinute)},
                       {"BucketEndTime", T(t)},
                       {"CounterPath", S("\\\\" + computer + "\\" + object + "(" + instance + ")\\" + counter)},
                       {"SourceSystem", S("OpsManager")},
                       {"_ResourceId", S(arm("MICROSOFT.COMPUTE/VIRTUALMACHINES/" + upper(computer)))}});
        }
      }
    }
    const std::vector<std::string> data_types = {"AppRequests", "AppDependencies", "AppTraces", "AppExceptions",
                                                 "FunctionAppLogs", "OrderEvents_CL", "PaymentEvents_CL",
                                                 "AzureDiagnostics", "Heartbeat", "Perf", "AppServiceHTTPLogs"};
    // Daily usage rows start at the first epoch-day boundary after start, and each row covers the
    // day before its boundary. With days = 2 and now at noon there are two boundaries, so 22 rows
    // for the 11 data types.
    for (std::int64_t day = start - start % kDay + kDay; day < now; day += kDay) {
      for (const auto& type : data_types) {
        usage.add(day + kHour + rng.range(0, kHour),
                  {{"Computer", S("")},
                   {"SourceSystem", S("OMS")},
                   {"StartTime", T(day - kDay)},
                   {"EndTime", T(day)},
                   {"ResourceUri", S("/subscriptions/" + o.subscription_id + "/resourcegroups/" + o.resource_group +
                                     "/providers/microsoft.operationalinsights/workspaces/" + o.workspace_name)},
                   {"DataType", S(type)},
                   {"Solution", S(type.starts_with("App") ? "LogManagement" : "LogManagement")},
                   {"Quantity", R(static_cast<double>(rng.range(20, 4'000)) / 100)},
                   {"QuantityUnit", S("MBytes")},
                   {"IsBillable", B(true)},
                   {"MeterId", S("a4e29a95-5b4c-408b-b737-c113f5f0ae89")},
                   {"LinkedMeterId", S("00000000-0000-0000-0000-000000000000")}});
      }
    }
    const std::vector<std::tuple<std::string, std::string, std::string>> routine = {
        {"MICROSOFT.WEB/SITES/RESTART/ACTION", "MICROSOFT.WEB/SITES/SHOP-WEB", "Microsoft.Web"},
        {"MICROSOFT.RESOURCES/DEPLOYMENTS/WRITE", "MICROSOFT.RESOURCES/DEPLOYMENTS/SHOP-RELEASE", "Microsoft.Resources"},
        {"MICROSOFT.WEB/SITES/SLOTS/SLOTSSWAP/ACTION", "MICROSOFT.WEB/SITES/SHOP-API", "Microsoft.Web"},
        {"MICROSOFT.INSIGHTS/ACTIONGROUPS/WRITE", "MICROSOFT.INSIGHTS/ACTIONGROUPS/AG-SHOP-ONCALL", "Microsoft.Insights"}};
    // A routine administrative change every 4 to 20 hours, 5% of them failed.
    for (std::int64_t t = start + rng.range(0, 6 * kHour); t < now; t += rng.range(4 * kHour, 20 * kHour)) {
      const auto& [operation, resource, provider] = routine[static_cast<std::size_t>(rng.range(0, 3))];
      activity_row(t, operation, rng.chance(0.05) ? "Failed" : "Succeeded",
                   rng.chance(0.5) ? "release-pipeline@shop.example" : "ops-oncall@shop.example", resource, provider);
    }
    // Key Vault reads that work: the web app's own secrets, hourly.
    for (std::int64_t t = start + 5 * kMinute; t < now; t += kHour) {
      // Hourly successful vault reads by shop-api, so during the break AzureDiagnostics holds both
      // outcomes.
      diagnostics.add(t + rng.range(0, 120'000),
                      {{"ResourceId", S(arm("MICROSOFT.KEYVAULT/VAULTS/KV-SHOP-PROD"))},
                       {"Category", S("AuditEvent")},
                       {"ResourceGroup", S(upper(o.resource_group))},
                       {"SubscriptionId", S(o.subscription_id)},
                       {"ResourceProvider", S("MICROSOFT.KEYVAULT")},
                       {"Resource", S("KV-SHOP-PROD")},
                       {"ResourceType", S("VAULTS")},
                       {"OperationName", S("SecretGet")},
                       {"ResultType", S("Success")},
                       {"CorrelationId", S(rng.guid())},
                       {"ResultSignature", S("OK")},
                       {"DurationMs", I(rng.range(1, 9))},
                       {"CallerIPAddress", S("20.50.2." + std::to_string(rng.range(1, 200)))},
                       {"OperationVersion", S("7.4")},
                       {"id_s", S("https://kv-shop-prod.vault.azure.net/secrets/PaymentsApiKey")},
                       {"requestUri_s", S("https://kv-shop-prod.vault.azure.net/secrets/PaymentsApiKey/?api-version=7.4")},
                       {"httpStatusCode_d", R(200)},
                       {"identity_claim_appid_g", S("5b7d9f1a-3c5e-4a7b-9d1f-2e4a6c8e0b13")},
                       {"identity_claim_xms_mirid_s", S(site("shop-api"))},
                       {"clientInfo_s", S("App Service Key Vault reference resolver")},
                       {"isAccessPolicyMatch_b", B(true)},
                       {"SourceSystem", S("Azure")},
                       {"_ResourceId", S(arm("MICROSOFT.KEYVAULT/VAULTS/KV-SHOP-PROD"))}});
    }
    // Hourly rows for the web app's platform metrics, the availability tests and the custom
    // metrics.
    for (std::int64_t t = start + 3 * kMinute; t < now; t += kHour) {
      for (const auto& [name, unit, lo, hi] : std::vector<std::tuple<std::string, std::string, int, int>>{
               {"Requests", "Count", 0, 60}, {"Http5xx", "Count", 0, 3}, {"CpuTime", "Seconds", 1, 40}}) {
        const double total = static_cast<double>(rng.range(lo, hi));
        azure_metrics.add(t, {{"SourceSystem", S("Azure")},
                              {"ResourceId", S(arm("MICROSOFT.WEB/SITES/SHOP-WEB"))},
                              {"MetricName", S(name)},
                              {"Total", R(total)},
                              {"Count", R(60)},
                              {"Maximum", R(total / 10)},
                              {"Minimum", R(0)},
                              {"Average", R(total / 60)},
                              {"TimeGrain", S("PT1M")},
                              {"UnitName", S(unit)},
                              {"Resource", S("SHOP-WEB")},
                              {"ResourceGroup", S(upper(o.resource_group))},
                              {"ResourceProvider", S("MICROSOFT.WEB")},
                              {"SubscriptionId", S(o.subscription_id)},
                              {"_ResourceId", S(arm("MICROSOFT.WEB/SITES/SHOP-WEB"))}});
      }
      for (const auto& location : {"West Europe", "North Europe"}) {
        const bool ok = !rng.chance(0.02);
        const double ms = rng.latency(180, 900);
        // The North Europe test runs 31 s after West Europe. 2% of tests fail with a 30-second
        // timeout, and their bucket is set by hand because it lies outside bucket().
        availability.add(t + (location[0] == 'W' ? 0 : 31 * kSecond),
                         {{"Id", S(rng.guid())},
                          {"Name", S("home-page")},
                          {"Location", S(location)},
                          {"Success", B(ok)},
                          {"Message", S(ok ? "Passed" : "Request timed out after 30 seconds")},
                          {"DurationMs", R(ok ? ms : 30'000)},
                          {"PerformanceBucket", S(ok ? bucket(ms) : "30sec-1min")},
                          {"Properties", D({{"FullTestResultAvailable", "true"}})},
                          {"OperationName", S("home-page")},
                          {"OperationId", S(rng.hex(32))},
                          {"AppRoleName", S("")},
                          {"SDKVersion", S("availability: 1.0")},
                          {"ItemCount", I(1)},
                          {"SourceSystem", S("Azure")},
                          {"_ResourceId", S(appi)}});
      }
      for (const auto& name : {"Orders placed", "Checkout duration"}) {
        // Orders placed is a count from 0 to 3 and Checkout duration is a latency; the first
        // letter of the name tells them apart.
        const double v = name[0] == 'O' ? static_cast<double>(rng.range(0, 3)) : rng.latency(450, 600);
        metrics.add(t + 10 * kSecond, {{"Name", S(name)},
                                       {"Sum", R(v)},
                                       {"Min", R(v)},
                                       {"Max", R(v)},
                                       {"ItemCount", I(1)},
                                       {"Properties", D({{"_MS.AggregationIntervalMs", "60000"}})},
                                       {"AppRoleName", S("shop-api")},
                                       {"AppRoleInstance", S(instance("shop-api"))},
                                       {"SDKVersion", S("dotnetc:2.22.0-997")},
                                       {"SourceSystem", S("Azure")},
                                       {"_ResourceId", S(appi)}});
      }
    }
    // Every two hours, two process counters per web app.
    for (std::int64_t t = start + 20 * kMinute; t < now; t += 2 * kHour) {
      for (const auto& app : {std::string("shop-web"), std::string("shop-api")}) {
        for (const auto& [counter, category, lo, hi] : std::vector<std::tuple<std::string, std::string, int, int>>{
                 {"% Processor Time", "Process", 1, 60}, {"Private Bytes", "Process", 180, 900}}) {
          const double v = static_cast<double>(rng.range(lo, hi));
          // Private Bytes is drawn in MiB and stored in bytes, multiplied by 1,048,576. It is told
          // apart from % Processor Time by its first letter.
          perf_counters.add(t, {{"Name", S(counter)},
                                {"Category", S(category)},
                                {"Counter", S(counter)},
                                {"Instance", S("??APP_WIN32_PROC??")},
                                {"Value", R(counter[0] == 'P' ? v * 1'048'576 : v)},
                                {"AppRoleName", S(app)},
                                {"AppRoleInstance", S(instance(app))},
                                {"SDKVersion", S("pc:2.22.0-997")},
                                {"ItemCount", I(1)},
                                {"SourceSystem", S("Azure")},
                                {"_ResourceId", S(appi)}});
        }
      }
    }
    const std::vector<std::string> console = {"Starting the Kestrel web server", "Now listening on: http://[::]:8080",
                                              "Application started. Press Ctrl+C to shut down.",
                                              "Hosting environment: Production"};
    for (std::int64_t t = start + rng.range(0, kDay); t < now; t += rng.range(kDay / 2, 3 * kDay)) {
      for (std::size_t i = 0; i < console.size(); ++i) {
        console_logs.add(t + static_cast<std::int64_t>(i) * 150, {{"Level", S("Informational")},
                                                                  {"Host", S("shop-web-" + rng.hex(5))},
                                                                  {"ResultDescription", S(console[i])},
                                                                  {"ContainerId", S(rng.hex(12))},
                                                                  {"OperationName", S("Microsoft.Web/sites/log")},
                                                                  {"Category", S("AppServiceConsoleLogs")},
                                                                  {"SourceSystem", S("Azure")},
                                                                  {"_ResourceId", S(site("shop-web"))}});
      }
    }
    // Ingestion notices every one to four days, 30% of them warnings.
    for (std::int64_t t = start + rng.range(0, 3 * kDay); t < now; t += rng.range(kDay, 4 * kDay)) {
      operation.add(t, {{"OperationStatus", S(rng.chance(0.3) ? "Warning" : "Succeeded")},
                        {"Detail", S("Data collection rule dcr-order-events applied")},
                        {"OperationCategory", S("Ingestion")},
                        {"Solution", S("LogManagement")},
                        {"Computer", S("")},
                        {"OperationKey", S("Ingestion:dcr-order-events")},
                        {"CorrelationId", S(rng.guid())},
                        {"SourceSystem", S("Azure")},
                        {"_ResourceId", S("")}});
    }
    // Orders from before the move to OrderEvents_CL: 45 to 60 days old, outside every range.
    for (int i = 0; i < 120; ++i) {
      // now minus 60 days plus up to 15 days, so 45 to 60 days old. For any shorter period,
      // LegacyOrders_CL has no recent rows and ends up in tables_without_recent_rows.
      const std::int64_t t = now - 60 * kDay + rng.range(0, 15 * kDay);
      legacy_orders.add(t, {{"SourceSystem", S("OpsManager")},
                            {"Computer", S("legacy-erp-01")},
                            {"OrderNumber_s", S("SO-0" + std::to_string(rng.range(900'000, 999'999)))},
                            {"Total_d", R(static_cast<double>(rng.range(1'000, 40'000)) / 100)},
                            {"Status_s", S(rng.chance(0.9) ? "Closed" : "Cancelled")},
                            {"Channel_s", S("web")}});
    }
  }

  // The retry loop: drawn from its own seed, so every other row stays as it was. It ends an
  // hour before "now" and lies within the last day, well after the oldest rows a scan samples.
  void retry_storm() {
    // A separate engine, so the storm never shifts the shared sequence.
    Rng own(o.seed ^ 0x7e7f'5707'3ULL);
    RetryStormFact& f = facts.retry_storm;
    f.order_number = "SO-0990001";
    f.table = order_events.name();
    f.rows = 4'812;
    f.burst = 12;
    const std::string customer = "C-" + std::to_string(own.range(100'000, 199'999));
    const Dyn lines = Dyn::array({{{"sku", skus.front()}, {"qty", 1}, {"price", 49.99}}});
    // Rounds up so a partial last burst counts: (4,812 + 11) / 12 = 401 bursts.
    const std::int64_t bursts = (f.rows + f.burst - 1) / f.burst;
    const std::int64_t every = 30 * kSecond;
    // The storm starts 401 × 30 s = 3 h 20 min 30 s before the mark one hour before now. It is
    // clamped to start, so it never begins before the period.
    f.first_ms = std::max(start, now - kHour - bursts * every);
    std::int64_t t = f.first_ms;
    for (std::int64_t i = 0; i < f.rows; ++i) {
      // Rows inside a burst are 250 ms apart. The jump to the next burst is 30 s minus the 11 ×
      // 250 ms already used, so bursts start exactly 30 s apart. The last row falls 400 × 30 s +
      // 2.75 s after the first, which is 27.25 s before the one-hour mark.
      if (i > 0 && i % f.burst == 0) t += every - (f.burst - 1) * 250;
      else if (i > 0) t += 250;
      // Every row goes to OrderEvents_CL under one order number, which is the lane the cut-lane
      // test counts and loads.
      order_event(t, "PaymentConfirmationRetried", "payment-webhook", f.order_number, customer, "Pending",
                  lines, 49.99);
      // After the loop, last_ms holds the time of the final row.
      f.last_ms = t;
    }
  }

  // Must run once, after every scenario method, because it moves each builder's table out.
  Generated finish() {
    Generated g;
    g.workspace.id = o.workspace_id;
    g.workspace.name = o.workspace_name;
    for (TableBuilder* b :
         {&requests, &dependencies, &traces, &exceptions, &events, &page_views, &metrics, &availability,
          &browser_timings, &perf_counters, &system_events, &function_logs, &order_events, &payments, &scans,
          &legacy_orders, &apim, &heartbeat, &perf, &usage, &activity, &diagnostics, &azure_metrics, &http_logs,
          &console_logs, &blob_logs, &container_logs, &operation, &alert}) {
      Table t = b->finish();
      const int time = t.column_index("TimeGenerated");
      // A table counts as recent when any row is at or after start, compared in ticks. A table
      // with no rows has none, so tables no scenario writes to, such as AppBrowserTimings and
      // Alert, are listed too.
      const bool recent = std::any_of(t.rows.begin(), t.rows.end(), [&](const Row& r) {
        return std::get<std::int64_t>(r[static_cast<std::size_t>(time)].data) >= start * kTicksPerMs;
      });
      if (!recent) facts.tables_without_recent_rows.push_back(t.name);
      g.workspace.tables.push_back(std::move(t));
    }
    // Tables and the list of tables without recent rows are both sorted by name, so the output
    // does not depend on builder order.
    std::sort(g.workspace.tables.begin(), g.workspace.tables.end(),
              [](const Table& a, const Table& b) { return a.name < b.name; });
    std::sort(facts.tables_without_recent_rows.begin(), facts.tables_without_recent_rows.end());
    // Checkouts were already added in time order, and the stable sort keeps equal times in their
    // numbering order. The tests walk this list from its end to find recent orders.
    std::stable_sort(facts.orders.begin(), facts.orders.end(),
                     [](const OrderFact& a, const OrderFact& b) { return a.time_ms < b.time_ms; });
    // Facts come out in the order each (type, message) pair first appeared.
    for (const auto& key : exception_order) facts.exceptions.push_back(exception_facts.at(key));
    facts.now_ms = now;
    facts.broken_since_ms = broken_since;
    g.facts = std::move(facts);
    return g;
  }
};

// Tables that only make the workspace larger: a service's own custom log, a few rows a day
// over the period. Drawn from their own seed, so the shop's tables stay as they are.
void add_extra_tables(Generated& g, const GenerateOptions& o, std::int64_t now) {
  // With the shop's 29 tables and tables = 120, this adds 91 filler tables. A target of 29 or less
  // adds none.
  const int wanted = o.tables - static_cast<int>(g.workspace.tables.size());
  if (wanted <= 0) return;
  // Uses its own seed, so the shop's rows are the same whatever the target.
  Rng rng(o.seed ^ 0x5eed'7ab1e5ULL);
  const std::vector<std::string> components = {"catalog-sync", "price-feed", "search-indexer", "loyalty",
                                               "fraud-check", "tax-service", "label-printer", "returns-portal"};
  const std::vector<std::pair<std::string, std::string>> events = {
      {"Informational", "batch processed"},  {"Informational", "cache refreshed"},
      {"Warning", "retrying after a slow response"}, {"Error", "upstream call failed"}};
  const std::int64_t start = now - o.days * kDay;
  for (int i = 1; i <= wanted; ++i) {
    char name[32];
    // Three-digit numbering keeps name order equal to number order for up to 999 tables.
    std::snprintf(name, sizeof name, "Extra%03d_CL", i);
    TableBuilder table(name,
                       cols({{"TenantId", kS}, {"TimeGenerated", kDt}, {"Computer", kS}, {"Component_s", kS},
                             {"Level", kS}, {"Message", kS}, {"CorrelationId", kS}, {"DurationMs", kR},
                             {"Properties", kD}, {"Type", kS}, {"_ResourceId", kS}}),
                       o.workspace_id);
    // Components repeat every eight tables, so the ninth table reuses the first component.
    const std::string& component = components[static_cast<std::size_t>(i - 1) % components.size()];
    // A row every 2 to 8 hours over the period.
    for (std::int64_t t = start + rng.range(0, 2 * kHour); t < now; t += rng.range(2 * kHour, 8 * kHour)) {
      const auto& [level, message] = rng.pick(events);
      table.add(t, {{"Computer", S(component + "-" + std::to_string(rng.range(1, 3)))},
                    {"Component_s", S(component)},
                    {"Level", S(level)},
                    {"Message", S(message)},
                    {"CorrelationId", S(rng.guid())},
                    {"DurationMs", R(rng.latency(120, 900))},
                    {"Properties", D({{"attempt", rng.range(1, 3)}, {"batch", rng.hex(8)}})},
                    {"_ResourceId", S("/subscriptions/" + o.subscription_id + "/resourcegroups/" + o.resource_group +
                                      "/providers/microsoft.web/sites/" + component)}});
    }
    g.workspace.tables.push_back(table.finish());
  }
  // Sorts again so the filler tables sit in name order among the shop's tables.
  std::sort(g.workspace.tables.begin(), g.workspace.tables.end(),
            [](const Table& a, const Table& b) { return a.name < b.name; });
}

}  // namespace

Generated generate(const GenerateOptions& options) {
  // A now_ms of 0 means the current clock, which ties the output to when it runs; the tests fix
  // the time instead.
  const std::int64_t anchor = options.now_ms != 0 ? options.now_ms : support::now_ms();
  Shop shop(options, anchor);

  // Checkouts and browsing, spread over the period and numbered in time order.
  const std::int64_t last = anchor - 15 * kMinute;  // every checkout has finished by now
  std::vector<std::int64_t> checkout_times;
  // Checkout times are drawn over [start, 15 minutes before now]. max(1, ...) keeps the span valid
  // when the period is shorter than 15 minutes.
  for (int i = 0; i < options.days * options.orders_per_day; ++i)
    checkout_times.push_back(shop.start + shop.rng.range(0, std::max<std::int64_t>(1, last - shop.start)));
  // Sorted before numbering, so order numbers rise with time.
  std::sort(checkout_times.begin(), checkout_times.end());
  for (std::size_t i = 0; i < checkout_times.size(); ++i) shop.checkout(checkout_times[i], static_cast<int>(i) + 1);
  // Browses need no numbers, so their times stay unsorted.
  for (int i = 0; i < options.days * options.browses_per_day; ++i)
    shop.browse(shop.start + shop.rng.range(0, std::max<std::int64_t>(1, last - shop.start)));

  // These four and retry_storm run after the checkouts and browses, in this order. All but
  // retry_storm draw from the same Rng, so reordering them changes their rows.
  shop.broken_key_vault_reference();
  shop.listener_that_cannot_start();
  shop.occasional_failures();
  shop.platform();
  shop.retry_storm();
  Generated g = shop.finish();
  // Padding comes after finish() so it can count the shop's tables, and it uses the same anchor.
  add_extra_tables(g, options, anchor);
  return g;
}

}  // namespace qor::sim
