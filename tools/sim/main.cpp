// qor-sim: serves workspace files on loopback as the query service would, or writes the
// sample workspace.
//
//   qor-sim --generate shop.json [--payments payments.json] [--seed 42] [--days 30]
//           [--orders-per-day 20] [--tables 120]
//   qor-sim --workspace shop.json [--workspace other.json] [--port 47321] [--feed-version 0.1.14]
//           [--fault kind=throttle,table=AppTraces,retry_after=30] [--latency 800] [--quiet]
//   qor-sim --tables 120 [--seed 42] [--days 30] [--latency 400] ...: serves a workspace it
//           generates itself
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/generator.hpp"
#include "sim/payments.hpp"
#include "sim/server.hpp"

namespace {

// Printed on stdout for --help and appended to the messages for a missing value, an unknown
// argument or nothing to serve.
constexpr const char* kUsage =
    "usage: qor-sim --workspace FILE [--workspace FILE ...] [--port N]\n"
    "               [--feed-version V] [--fault SPEC ...] [--latency MS] [--quiet]\n"
    "       qor-sim --tables N [--seed N] [--days N] [--orders-per-day N] [--workspace-id GUID]\n"
    "               [--port N] [--feed-version V] [--fault SPEC ...] [--latency MS] [--quiet]\n"
    "       qor-sim --generate OUT [--payments OUT] [--seed N] [--days N] [--orders-per-day N]\n"
    "               [--tables N] [--workspace-id GUID]\n"
    "\n"
    "  --port N         port on 127.0.0.1, 0 for any free one (default 0); the port is printed\n"
    "  --tables N       the sample workspace with N tables: the shop's 29, then custom tables\n"
    "                   Extra001_CL ... (N from 29 to 5000); without --generate it is served\n"
    "                   at once, without a file\n"
    "  --fault SPEC     kind=latency|forbidden|throttle|error|timeout|malformed|truncated|stall\n"
    "                   with optional table=NAME, workspace=ID, endpoint=query|metadata,\n"
    "                   ms=N (latency, stall), retry_after=S (throttle), count=N (first N requests)\n"
    "  --payments OUT   with --generate: also writes the payment team's workspace (payments-prod),\n"
    "                   whose rows carry the shop's order numbers under names of their own\n"
    "  --latency MS     shorthand for --fault kind=latency,ms=MS: every answer is sent MS after\n"
    "                   its request arrived, the simulator's own work included\n";

// Prints the message to stderr with the program prefix and returns exit status 2, so main can
// simply return fail(...).
int fail(const std::string& message) {
  std::fprintf(stderr, "qor-sim: %s\n", message.c_str());
  return 2;
}

// Accepts a whole non-negative decimal number. The text is copied because strtoll needs a
// terminated string and a string_view need not end in one; an empty text, any character left after
// the digits or a negative value yields nullopt.
std::optional<long long> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const std::string copy(text);
  const long long value = std::strtoll(copy.c_str(), &end, 10);
  if (*end != '\0' || value < 0) return std::nullopt;
  return value;
}

// Writes one workspace file and reports its table count and total row count; a failed write
// returns status 2 and prints nothing on stdout.
int save(const qor::sim::Workspace& ws, const std::string& out) {
  if (auto saved = qor::sim::save_workspace(ws, out); !saved) return fail(out + ": " + saved.error());
  std::size_t rows = 0;
  for (const auto& t : ws.tables) rows += t.rows.size();
  std::printf("qor-sim: wrote %s: workspace %s (%s), %zu tables, %zu rows\n", out.c_str(), ws.id.c_str(),
              ws.name.c_str(), ws.tables.size(), rows);
  return 0;
}

// Writes the shop workspace, then, if asked, the payments workspace built from the same generated
// facts and subscription id, so both carry the same order numbers. Stops at the first failed save.
int generate(const std::string& out, const std::string& payments_out, const qor::sim::GenerateOptions& options) {
  const qor::sim::Generated g = qor::sim::generate(options);
  if (int status = save(g.workspace, out); status != 0) return status;
  if (!payments_out.empty()) {
    qor::sim::PaymentsOptions payments;
    payments.subscription_id = options.subscription_id;
    if (int status = save(qor::sim::generate_payments(g.facts, payments), payments_out); status != 0) return status;
  }
  // A few values worth following: the latest order that went through, and the latest that failed.
  const qor::sim::OrderFact* ok = nullptr;
  const qor::sim::OrderFact* failed = nullptr;
  // Each order overwrites its slot, so ok and failed end as the last matching entries of
  // g.facts.orders; either stays null when no order qualifies and is then skipped.
  for (const auto& o : g.facts.orders) {
    if (o.payment_failed || o.stock_failed) {
      failed = &o;
    } else {
      ok = &o;
    }
  }
  for (const auto* o : {ok, failed}) {
    if (!o) continue;
    std::printf("qor-sim:   %s order %s, operation %s\n", o == ok ? "shipped/placed" : "failed", o->order_number.c_str(),
                o->operation_id.c_str());
  }
  const qor::sim::RetryStormFact& storm = g.facts.retry_storm;
  std::printf("qor-sim:   retried order %s, %lld rows in %s\n", storm.order_number.c_str(),
              static_cast<long long>(storm.rows), storm.table.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Flags are read left to right; --workspace and --fault accumulate, while a repeated value of
  // any other flag replaces the earlier one.
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> workspace_files;
  std::string generate_out;
  std::string payments_out;
  long long port = 0;
  qor::sim::GenerateOptions gen;
  qor::sim::ServerOptions options;
  options.log_requests = true;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the next argument by advancing i, so the loop skips it; returns nullopt when none
    // is left.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    // --help and --quiet take no value and are handled before value() runs. Every other flag, an
    // unknown one included, consumes the next argument first, so an unknown last flag is reported
    // as needing a value.
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--quiet") {
      options.log_requests = false;
      continue;
    }
    auto v = value();
    if (!v) return fail(a + " needs a value\n" + kUsage);
    if (a == "--workspace") {
      workspace_files.push_back(*v);
    } else if (a == "--generate") {
      generate_out = *v;
    } else if (a == "--payments") {
      payments_out = *v;
    } else if (a == "--feed-version") {
      options.feed_version = *v;
    } else if (a == "--workspace-id") {
      gen.workspace_id = *v;
    } else if (a == "--fault" || a == "--latency") {
      // --latency MS is rewritten as the spec kind=latency,ms=MS, so both flags go through
      // parse_fault and are kept in the order given.
      auto fault = qor::sim::parse_fault(a == "--fault" ? *v : "kind=latency,ms=" + *v);
      if (!fault) return fail(a + ": " + fault.error());
      options.faults.push_back(*fault);
    } else if (a == "--port" || a == "--seed" || a == "--days" || a == "--orders-per-day" || a == "--tables") {
      auto n = number(*v);
      if (!n) return fail(a + " needs a whole number, not '" + *v + "'");
      if (a == "--port") {
        // 0 is allowed and asks for any free port.
        if (*n > 65535) return fail("--port must be below 65536");
        port = *n;
      } else if (a == "--seed") {
        gen.seed = static_cast<std::uint64_t>(*n);
      } else if (a == "--tables") {
        if (*n < qor::sim::kShopTables || *n > 5000)
          return fail("--tables must be between " + std::to_string(qor::sim::kShopTables) + " and 5000");
        gen.tables = static_cast<int>(*n);
      } else if (a == "--days") {
        if (*n < 1 || *n > 365) return fail("--days must be between 1 and 365");
        gen.days = static_cast<int>(*n);
      } else {
        if (*n > 10'000) return fail("--orders-per-day must be at most 10000");
        gen.orders_per_day = static_cast<int>(*n);
      }
    } else {
      return fail("unknown argument '" + a + "'\n" + kUsage);
    }
  }

  // The order of these checks matters: --payments needs --generate; --generate writes files and
  // exits without serving, ignoring any --workspace; otherwise a nonzero gen.tables is taken to
  // mean --tables was given, and that workspace may not be mixed with files.
  if (!payments_out.empty() && generate_out.empty()) return fail("--payments goes with --generate");
  if (!generate_out.empty()) return generate(generate_out, payments_out, gen);
  if (gen.tables != 0 && !workspace_files.empty())
    return fail("--tables serves a workspace of its own; leave out --workspace or add --generate");
  if (workspace_files.empty() && gen.tables == 0) return fail(std::string("nothing to serve\n") + kUsage);

  std::vector<qor::sim::Workspace> workspaces;
  // The generated workspace comes first, then the files in command-line order; a file that fails
  // to load ends the program before anything is served.
  if (gen.tables != 0) workspaces.push_back(qor::sim::generate(gen).workspace);
  for (const auto& file : workspace_files) {
    auto ws = qor::sim::load_workspace(file);
    if (!ws) return fail(ws.error());
    workspaces.push_back(std::move(*ws));
  }
  std::string described;
  for (const auto& ws : workspaces) described += (described.empty() ? "" : ", ") + ws.id + " (" + ws.name + ")";

  // Signals are taken by sigwait below; every thread started later inherits the block.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  // If this ran after start(), a signal could land on a server thread and take its default action,
  // ending the process without stop().
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A write to a client that has hung up then fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  qor::sim::Server server(std::move(workspaces), options);
  // With port 0 the port is known only after start(), which is why the address is printed from the
  // server.
  if (auto started = server.start(static_cast<int>(port)); !started) return fail(started.error());
  std::printf("qor-sim: listening on %s (query API %s; workspaces: %s)\n", server.base_url().c_str(),
              server.query_api_base().c_str(), described.c_str());
  // Flushed so a process reading the pipe sees the listening line at once rather than when the
  // buffer fills.
  std::fflush(stdout);

  int signal = 0;
  // Blocks until one of the three blocked signals arrives, then stops the server before exiting
  // with status 0.
  sigwait(&stop_signals, &signal);
  server.stop();
  std::printf("qor-sim: stopped\n");
  return 0;
}
