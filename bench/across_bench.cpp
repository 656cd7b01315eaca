// A follow over two workspaces against the simulator, every answer held back as a slow service
// would: the payment team's workspace alone, the shop's alone, and both together. Both
// workspaces' queries go out at once (at most four in flight in all), so the pair should take
// about as long as the slower one alone — within a tenth more.
//
//   across_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "services/discover/across.hpp"
#include "services/loganalytics/credential.hpp"
#include "services/trace/across.hpp"
#include "sim/generator.hpp"
#include "sim/payments.hpp"
#include "sim/server.hpp"
#include "support/time.hpp"
#include "testing/fake_az.hpp"

namespace {

using namespace qor;

constexpr std::chrono::milliseconds kDelay{120};  // each answer, per request

struct World {
  sim::Workspace shop;
  sim::Workspace payments;
  std::unique_ptr<sim::Server> server;
  testing::FakeAz az;
  Settings settings;
  std::shared_ptr<loganalytics::Credential> credential;
  std::vector<discover::TableOrigin> both, shop_alone, payments_alone;
  trace::TraceSpec spec;
};

// Origins of one workspace's tables (every table of its generated workspace), shown as the
// window shows them with both open.
std::vector<discover::TableOrigin> origins(const sim::Workspace& ws) {
  std::vector<discover::TableOrigin> out;
  for (const sim::Table& t : ws.tables)
    out.push_back({.shown = discover::qualified_table(ws.name, t.name), .workspace_id = ws.id,
                   .workspace = ws.name, .table = t.name});
  return out;
}

World& world() {
  static World* w = [] {
    auto* w = new World;
    sim::GenerateOptions o;
    o.days = 2;
    o.orders_per_day = 12;
    o.tables = 60;  // three batches in the shop, one in the payment team's workspace
    sim::Generated shop = sim::generate(o);
    w->payments = sim::generate_payments(shop.facts);
    w->shop = std::move(shop.workspace);
    sim::ServerOptions options;
    sim::Fault slow;
    slow.kind = sim::FaultKind::Latency;
    slow.delay = kDelay;
    options.faults.push_back(slow);
    w->server = std::make_unique<sim::Server>(std::vector<sim::Workspace>{w->shop, w->payments}, options);
    if (!w->server->start(0)) std::abort();
    w->az.on_prefix({"account", "get-access-token"})
        .out(support::Json{{"accessToken", "bench-token"}, {"expires_on", support::now_s() + 36000}}.dump());
    w->settings.query_api_base = w->server->query_api_base();
    w->settings.az_program = w->az.program();
    w->credential = std::make_shared<loganalytics::Credential>(w->settings);

    w->shop_alone = origins(w->shop);
    w->payments_alone = origins(w->payments);
    w->both = w->shop_alone;
    w->both.insert(w->both.end(), w->payments_alone.begin(), w->payments_alone.end());
    // TenantId is in every generated table, so every table is bound; the value is found in
    // the shop's tables, which spares the fragment search.
    std::vector<discover::Binding> bindings;
    for (const auto& t : w->both) bindings.push_back({.table = t.shown, .field = "TenantId", .kind = "string"});
    std::ranges::sort(bindings, {}, &discover::Binding::table);
    w->spec.key.label = "TenantId";
    w->spec.key.bindings = bindings;
    w->spec.value = w->shop.id;
    w->spec.time_field = "timegenerated";
    w->spec.range = loganalytics::TimeRange::LastDay;
    return w;
  }();
  return *w;
}

void follow(benchmark::State& state, std::vector<discover::TableOrigin> World::*tables) {
  World& w = world();
  trace::TraceSpec spec = w.spec;
  // The payment team's rows never carry the shop's tenant: follow theirs there, so that every
  // variant stops after its exact search.
  if (tables == &World::payments_alone) spec.value = w.payments.id;
  for (auto _ : state) {
    const trace::Trace t = trace::run_across(w.settings, w.credential, w.*tables, spec);
    if (t.rows == 0) state.SkipWithError("the follow found nothing");
    benchmark::DoNotOptimize(t);
  }
}

// Each iteration follows in each workspace alone and then in both; the counter is the pair's
// time over the slower one's alone (the aim: at most 1.10).
void pair_over_slower(benchmark::State& state) {
  World& w = world();
  trace::TraceSpec payments_spec = w.spec;
  payments_spec.value = w.payments.id;
  using Clock = std::chrono::steady_clock;
  auto timed = [&](const std::vector<discover::TableOrigin>& tables, const trace::TraceSpec& spec) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(trace::run_across(w.settings, w.credential, tables, spec));
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  double slower = 0, pair = 0;
  for (auto _ : state) {
    slower += std::max(timed(w.shop_alone, w.spec), timed(w.payments_alone, payments_spec));
    pair += timed(w.both, w.spec);
  }
  state.counters["pair_over_slower"] = slower > 0 ? pair / slower : 0;
}

BENCHMARK(pair_over_slower)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(follow, payments_alone, &World::payments_alone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(follow, shop_alone, &World::shop_alone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(follow, both_workspaces, &World::both)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
