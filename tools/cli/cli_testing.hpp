#pragma once
// Test helpers of the command line: run `qor` in-process and capture what it writes, and a
// small shop workspace served by the simulator with a stand-in az that hands out tokens.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "sim/server.hpp"
#include "sim/value.hpp"
#include "sim/workspace.hpp"
#include "support/json.hpp"
#include "support/time.hpp"
#include "testing/fake_az.hpp"
#include "testing/temp_dir.hpp"

namespace qor::cli::testing {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline Outcome run_qor(const std::vector<std::string>& args, const Environment& env,
                       bool tty = false) {
  std::ostringstream out, err;
  const Io io{.out = out, .err = err, .out_tty = tty, .err_tty = tty};
  Outcome o;
  o.status = run(args, env, io);
  o.out = out.str();
  o.err = err.str();
  return o;
}

inline support::Json json_of(const Outcome& o) {
  auto j = support::parse_strict(o.out);
  EXPECT_TRUE(j.has_value()) << (j ? "" : j.error()) << "\n" << o.out;
  return j.value_or(support::Json());
}

inline constexpr const char* kWorkspaceId = "6b1f3c52-94d4-4e0a-8d7e-2f5a9c31e7b0";
inline constexpr const char* kOp1 = "4bf92f3577b34da6a3ce929d0e0e4736";  // a checkout that failed
inline constexpr const char* kOp2 = "00f067aa0ba902b74bf92f3577b34da6";  // a cart view
inline constexpr const char* kOp3 = "a3ce929d0e0e47364bf92f3577b34da6";  // the stock sync

// Times count back from 2026-12-01T12:00:00Z, the simulator's clock in these tests.
inline constexpr std::int64_t kNowMs = 1'796'126'400'000;

// Three tables share OperationId; Heartbeat carries none. One checkout (kOp1) passes through
// a request and two traces and fails with a 500; the stock sync throws the same timeout every
// minute.
inline sim::Workspace shop_workspace() {
  auto ws = sim::workspace_from_json(sim::Dyn::parse(R"({
    "id": "6b1f3c52-94d4-4e0a-8d7e-2f5a9c31e7b0", "name": "shop",
    "tables": [
      {"name": "AppRequests",
       "columns": [{"name": "TimeGenerated", "type": "datetime"}, {"name": "OperationId", "type": "string"},
                   {"name": "Name", "type": "string"}, {"name": "ResultCode", "type": "string"},
                   {"name": "Properties", "type": "dynamic"}],
       "rows": [
         ["2026-12-01T11:50:00Z", "4bf92f3577b34da6a3ce929d0e0e4736", "POST /checkout", "500", {"region": "west"}],
         ["2026-12-01T11:40:00Z", "00f067aa0ba902b74bf92f3577b34da6", "GET /cart", "200", {"region": "north"}],
         ["2026-12-01T11:30:00Z", "a3ce929d0e0e47364bf92f3577b34da6", "GET /cart", "200", {"region": "west"}]
       ]},
      {"name": "AppTraces",
       "columns": [{"name": "TimeGenerated", "type": "datetime"}, {"name": "OperationId", "type": "string"},
                   {"name": "Message", "type": "string"}, {"name": "SeverityLevel", "type": "int"}],
       "rows": [
         ["2026-12-01T11:50:01Z", "4bf92f3577b34da6a3ce929d0e0e4736", "payment declined", 3],
         ["2026-12-01T11:50:00.5Z", "4bf92f3577b34da6a3ce929d0e0e4736", "checkout started", 1],
         ["2026-12-01T11:40:00.2Z", "00f067aa0ba902b74bf92f3577b34da6", "cart shown", 1]
       ]},
      {"name": "AppExceptions",
       "columns": [{"name": "TimeGenerated", "type": "datetime"}, {"name": "OperationId", "type": "string"},
                   {"name": "ExceptionType", "type": "string"}, {"name": "OuterMessage", "type": "string"},
                   {"name": "ItemCount", "type": "int"}, {"name": "AppRoleName", "type": "string"},
                   {"name": "OperationName", "type": "string"}],
       "rows": [
         ["2026-12-01T11:56:00Z", "a3ce929d0e0e47364bf92f3577b34da6", "System.TimeoutException", "stock sync timed out", 1, "inventory", "SyncStock"],
         ["2026-12-01T11:57:00Z", "a3ce929d0e0e47364bf92f3577b34da6", "System.TimeoutException", "stock sync timed out", 1, "inventory", "SyncStock"],
         ["2026-12-01T11:58:00Z", "a3ce929d0e0e47364bf92f3577b34da6", "System.TimeoutException", "stock sync timed out", 1, "inventory", "SyncStock"],
         ["2026-12-01T11:59:00Z", "a3ce929d0e0e47364bf92f3577b34da6", "System.TimeoutException", "stock sync timed out", 1, "inventory", "SyncStock"],
         ["2026-12-01T11:50:01Z", "4bf92f3577b34da6a3ce929d0e0e4736", "PaymentException", "declined", 1, "shop", "POST /checkout"]
       ]},
      {"name": "Heartbeat",
       "columns": [{"name": "TimeGenerated", "type": "datetime"}, {"name": "Computer", "type": "string"}],
       "rows": [["2026-12-01T11:55:00Z", "web-1"], ["2026-12-01T11:45:00Z", "web-2"]]}
    ]})"));
  if (!ws) ADD_FAILURE() << ws.error();
  return ws.value_or(sim::Workspace{});
}

// A fault of the simulated service on every request to one endpoint.
inline sim::Fault fault(sim::FaultKind kind, sim::Endpoint endpoint) {
  sim::Fault f;
  f.kind = kind;
  f.endpoint = endpoint;
  return f;
}

// The simulator over the shop workspace, a stand-in az that issues tokens, and a config
// folder of the test's own.
class CliLive : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::ServerOptions options;
    options.now_ms = [] { return kNowMs; };
    server_ = std::make_unique<sim::Server>(shop_workspace(), options);
    auto started = server_->start(0);
    ASSERT_TRUE(started.has_value()) << started.error();
    az_.on_prefix({"account", "get-access-token"})
        .out(R"({"accessToken":"test-token","expires_on":)" +
             std::to_string(support::now_s() + 3600) + "}");
    env_.settings.query_api_base = server_->query_api_base();
    env_.settings.query_api_scope = "https://api.loganalytics.io/.default";
    env_.settings.az_program = az_.program();
    env_.settings.query_timeout = std::chrono::seconds(10);
    env_.settings.token_timeout = std::chrono::seconds(10);
    env_.config_dir = config_.path();
  }

  void TearDown() override { server_->stop(); }

  // `qor {args} --workspace {the shop}`.
  Outcome live(std::vector<std::string> args, bool tty = false) {
    args.push_back("--workspace");
    args.push_back(kWorkspaceId);
    return run_qor(args, env_, tty);
  }

  std::size_t query_requests() const {
    std::size_t n = 0;
    for (const auto& r : server_->requests())
      if (r.path.ends_with("/query")) ++n;
    return n;
  }

  qor::testing::FakeAz az_;
  qor::testing::TempDir config_;
  std::unique_ptr<sim::Server> server_;
  Environment env_;
};

}  // namespace qor::cli::testing
