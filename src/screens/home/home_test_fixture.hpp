#pragma once
// The Home screen against the workspace simulator serving the sample shop, with tokens and
// the Azure calls from the stand-in az (or a scripted one), and the history and scan cache in
// a temporary configuration folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "screens/home/home.hpp"
#include "services/cache/cache.hpp"
#include "services/loganalytics/time_range.hpp"
#include "services/az/workspace.hpp"
#include "sim/generator.hpp"
#include "sim/payments.hpp"
#include "sim/server.hpp"
#include "support/settings.hpp"
#include "testing/fake_az.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "ui/testing/harness.hpp"

namespace qor::screens::testing {

inline constexpr const char* kReading = "Reading the workspace schema and sampling tables...";
inline constexpr const char* kGrantButton = "Grant myself Log Analytics Reader";

inline constexpr std::int64_t kNowMs = 1'796'126'400'000;  // 2026-12-01T12:00:00Z

class HomeFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (shop_) return;
    sim::GenerateOptions o;
    o.now_ms = kNowMs;
    o.days = 2;
    o.orders_per_day = 12;
    o.browses_per_day = 6;
    shop_ = new sim::Generated(sim::generate(o));
  }

  HomeFixture() {
    sim::ServerOptions options;
    options.now_ms = [] { return kNowMs; };
    server = std::make_unique<sim::Server>(shop_->workspace, options);
    EXPECT_TRUE(server->start(0));
    std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/tools/az/demo_scenario.json",
                               config / "scenario.json");
    settings.query_api_base = server->query_api_base();
    settings.query_api_scope = server->base_url() + "/.default";
    settings.az_program = QOR_AZ_STANDIN;
    settings.query_timeout = std::chrono::seconds(30);
    settings.token_timeout = std::chrono::seconds(30);
    workspace = az::Workspace{.name = "shop-logs", .resource_group = "rg-shop-prod",
                              .customer_id = shop_->workspace.id,
                              .subscription_id = "8f3e2b71-4c5d-4e6f-9a0b-1c2d3e4f5a6b"};
    h.unix_start = kNowMs / 1000;
  }

  // The simulator serves the payment team's workspace beside the shop's (the shop's order numbers
  // under other field names), as the stand-in az lists it: `payments_workspace`.
  void serve_payments_too() {
    if (!payments_) payments_ = new sim::Workspace(sim::generate_payments(shop_->facts));
    sim::ServerOptions options;
    options.now_ms = [] { return kNowMs; };
    server = std::make_unique<sim::Server>(std::vector<sim::Workspace>{shop_->workspace, *payments_}, options);
    EXPECT_TRUE(server->start(0));
    settings.query_api_base = server->query_api_base();
    settings.query_api_scope = server->base_url() + "/.default";
    payments_workspace = az::Workspace{.name = "payments-prod", .resource_group = "rg-payments-prod",
                                       .customer_id = payments_->id, .subscription_id = workspace.subscription_id};
  }
  static const sim::Workspace& payments() { return *payments_; }
  // A captured order of the last day: the shop and the payment team both logged it.
  static std::string paid_order() {
    const auto& orders = shop_->facts.orders;
    for (auto o = orders.rbegin(); o != orders.rend(); ++o)
      if (o->payment_status == "captured" && o->time_ms > kNowMs - 20 * 3'600'000) return o->order_number;
    return orders.back().order_number;
  }

  // Scripted az answers in place of the stand-in; tokens are always handed out.
  void script_az() {
    settings.az_program = fake.program();
    fake.on_prefix({"account", "get-access-token"}).out(R"({"accessToken":"t","expires_on":4102444800})");
  }

  ui::Element home() {
    return ui::component(Home,
                         HomeProps{.workspace = workspace, .light = light, .on_back = [this] { ++backs; },
                                   .settings = settings},
                         "Home");
  }
  void mount() { h.mount(home()); }

  std::size_t count_requests(std::string_view suffix) const {
    std::size_t n = 0;
    for (const auto& r : server->requests()) n += r.path.ends_with(suffix);
    return n;
  }
  std::size_t scans() const { return count_requests("/metadata"); }

  std::vector<std::string> texts(std::string_view selector) const {
    std::vector<std::string> out;
    for (const auto& n : h.find_all(selector)) out.push_back(n.text_content());
    return out;
  }
  // The scan indicator's text, or "" when there is none.
  static std::string indicator_of(const ui::testing::Harness& harness) {
    auto nodes = harness.find_all_below(".topbar", ".scan-state");
    return nodes.empty() ? std::string{} : nodes.front().text_content();
  }
  std::string indicator() const { return indicator_of(h); }

  // A cached scan of one made-up table, which the real scan never finds.
  void cache_made_up_table(loganalytics::TimeRange range) {
    cache::save(workspace.customer_id, range, {schema::TableSchema{.table = "CachedOnly_CL", .fields = {},
                                                                   .sampled_rows = 0, .rows_in_range = 0}});
  }
  std::vector<std::string> table_names() {
    h.click(h.find_all("button.topbar-tab").at(0));
    auto names = texts(".container-name");
    h.click(h.find_all("button.topbar-tab").at(1));
    return names;
  }
  std::string main_text() const { return h.text(".main-screen"); }
  std::size_t trace_queries() const {
    std::size_t n = 0;
    for (const auto& r : server->requests()) n += r.query.find("__qor_lane") != std::string::npos;
    return n;
  }
  void add_fault(sim::FaultKind kind, sim::Endpoint endpoint, int count = 1) {
    server->add_fault(sim::Fault{.kind = kind, .workspace = {}, .table = {}, .endpoint = endpoint,
                                 .delay = {}, .retry_after = {}, .count = count});
  }
  void open_issues() { h.click(h.find_all("button.topbar-tab").at(2)); }

  static const sim::Generated& shop() { return *shop_; }
  // The operation id of one of the newest orders (0: the newest), well inside the last day.
  static std::string op_id(std::size_t i = 2) {
    const auto& orders = shop_->facts.orders;
    return orders.at(orders.size() - 1 - i).operation_id;
  }

  ::qor::testing::TempDir config;
  ::qor::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  ::qor::testing::ScopedEnv scenario{"QOR_AZ_SCENARIO", (config / "scenario.json").string()};
  ::qor::testing::FakeAz fake;
  std::unique_ptr<sim::Server> server;
  Settings settings;
  az::Workspace workspace;
  az::Workspace payments_workspace;  // see serve_payments_too
  ui::Signal<bool> light{false};
  int backs = 0;
  ui::testing::Harness h;

 private:
  static inline sim::Generated* shop_ = nullptr;
  static inline sim::Workspace* payments_ = nullptr;
};

}  // namespace qor::screens::testing
