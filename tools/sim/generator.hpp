#pragma once
// The sample workspace: an online shop seen through its logs. Orders flow from the web
// front end through the orders API, a payment provider and three function apps; operation
// ids, order numbers, invocation ids and customer ids cross tables under different names.
// A broken Key Vault reference makes two apps fail on a timer for the last three days, a
// listener that can't start fails every ten minutes for the last two, and some checkouts
// fail at the payment provider or when reserving stock.
//
// Everything but the "now" anchor is fixed by the seed.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/workspace.hpp"

namespace qor::sim {

struct GenerateOptions {
  std::uint64_t seed = 42;
  std::int64_t now_ms = 0;  // the anchor all times count back from; 0: the system clock
  int days = 30;
  int orders_per_day = 20;
  int browses_per_day = 15;
  // The workspace's table count: the shop's own tables, then custom tables Extra001_CL,
  // Extra002_CL, ... with a few rows a day each until there are this many. 0 or fewer than
  // the shop's own (kShopTables): the shop's tables alone.
  int tables = 0;
  std::string workspace_id = "6b1f3c52-94d4-4e0a-8d7e-2f5a9c31e7b0";
  std::string workspace_name = "shop-logs";
  std::string subscription_id = "8f3e2b71-4c5d-4e6f-9a0b-1c2d3e4f5a6b";
  std::string resource_group = "rg-shop-prod";
};

// What the generator put where, so that tests and the demo notes can name real values.
struct OrderFact {
  std::string order_number;   // SO-1000001 ...
  std::string operation_id;   // 32 hex digits, shared by the whole checkout
  std::string invocation_id;  // the stock reservation's function invocation
  std::string customer_id;
  std::int64_t time_ms = 0;  // the checkout request
  bool payment_failed = false;
  bool stock_failed = false;
  bool shipped = false;
  std::vector<std::string> operation_tables;  // tables with a row carrying operation_id
  std::vector<std::string> order_tables;      // tables with a row carrying order_number
  // The payment provider's side: its id, the amount and how it ended ("captured",
  // "declined" or "error"), and when the shop called it.
  std::string payment_id;
  double amount = 0;
  std::string payment_status;
  std::int64_t payment_ms = 0;
};

struct ExceptionFact {
  std::string exception_type;
  std::string message;
  bool regular = false;  // fires on a fixed interval
  std::vector<std::string> roles;
  std::int64_t events = 0;  // rows over the whole period
};

// An order whose payment confirmation a webhook kept retrying: the one value of the workspace
// logged thousands of times in one table, in bursts of identical rows a quarter second apart.
struct RetryStormFact {
  std::string order_number;  // carried in Properties.orderNumber, as the shop's order events do
  std::string table;
  std::int64_t rows = 0;
  std::int64_t burst = 0;  // rows per burst
  std::int64_t first_ms = 0;
  std::int64_t last_ms = 0;
};

struct Facts {
  std::vector<OrderFact> orders;  // in time order
  RetryStormFact retry_storm;
  std::vector<ExceptionFact> exceptions;
  std::vector<std::string> tables_without_recent_rows;  // nothing in the last `days` days
  std::int64_t now_ms = 0;          // the anchor the times count back from
  std::int64_t broken_since_ms = 0;  // the Key Vault reference stopped resolving
};

struct Generated {
  Workspace workspace;
  Facts facts;
};

// The number of tables of the shop itself.
inline constexpr int kShopTables = 29;

Generated generate(const GenerateOptions& options);

}  // namespace qor::sim
