// The offline subcommands over hand-checked inputs (tools/cli/testdata), and the built
// executable end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/cli_testing.hpp"
#include "cli/json_forms.hpp"
#include "services/cache/cache.hpp"
#include "services/discover/insights.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace qor::cli::testing {
namespace {

namespace fs = std::filesystem;
using support::Json;

using qor::testing::TempDir;

// Test inputs live in the source tree, located through QOR_SOURCE_DIR.
const fs::path kData = fs::path(QOR_SOURCE_DIR) / "tools" / "cli" / "testdata";

std::string data(const char* name) { return (kData / name).string(); }

// A missing file records a failure and yields "", so the comparison that follows fails instead of
// the test aborting.
std::string file_text(const fs::path& path) {
  auto text = support::read_file(path);
  EXPECT_TRUE(text.has_value()) << path;
  return text.value_or("");
}

// Overwrites the file with text; a write error is not checked here.
void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Each input was worked through by hand; the expected files are the documented forms.
TEST(CliOffline, HandCheckedInputsGiveTheDocumentedJson) {
  const Environment env;
  const struct {
    std::vector<std::string> args;
    const char* expected;
    const char* err;
  } kCases[] = {
      // Linked by name alone: 3 × (2 − 1) + 2 × fill 1 = 5, and the warning that says so.
      {{"analyze", data("analyze_scan.json"), "--json"}, "analyze_expected.json", ""},
      // A row at 10:00:00.250+02:00 comes before one at 10:00:01Z; the failed, awaiting and
      // unbound tables keep their lanes; rows nobody follows are reported, not dropped silently.
      {{"lanes", data("lanes_follow.json"), data("lanes_rows.json"), "--json"},
       "lanes_expected.json",
       "{rows}: D is not used — the trace spec follows no bound table of that name\n"
       "{rows}: E is not used — the trace spec follows no bound table of that name\n"},
      // Five times a minute apart (given out of order, one unreadable) fire regularly and come
      // first; "Unable To Start" in any case is the listener hint.
      {{"exceptions", data("exceptions_rows.json"), "--json"}, "exceptions_expected.json", ""},
  };
  // Each case must print the expected file byte for byte, with exactly the listed stderr.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    const Outcome o = run_qor(c.args, env);
    EXPECT_EQ(o.status, kOk) << o.err;
    EXPECT_EQ(o.out, file_text(kData / c.expected));
    std::string err = c.err;
    // "{rows}" (6 characters) stands for the rows file's full path, since the warnings name the
    // file they came from.
    for (std::size_t at; (at = err.find("{rows}")) != std::string::npos;)
      err.replace(at, 6, data("lanes_rows.json"));
    EXPECT_EQ(o.err, err);
  }
}

TEST(CliOffline, AnalyzeReadsTheScanOutputAndTheCacheFile) {
  TempDir dir;
  const Environment env;
  // Parses the hand-checked scan into tables so a third table can be added in code.
  auto tables = scan_from_text(file_text(kData / "analyze_scan.json"));
  ASSERT_TRUE(tables.has_value()) << tables.error();
  // A third table where the key is set on one row of three: the fills average to a float
  // that has no short decimal form.
  tables->push_back({.table = "C",
                     .fields = {{.name = "orderId", .kind = "", .types = {"string"}, .seen_in = 1,
                                 .distinct = 1, .values = {"SO-00001"}}},
                     .sampled_rows = 3,
                     .rows_in_range = 1});
  // A fixed scanned_at and range make the cache document reproducible.
  cache::CachedScan cached{.scanned_at = 1'700'000'000, .range = loganalytics::TimeRange::LastWeek,
                           .schemas = *tables};
  write(dir / "cache.json", cache::to_text(cached));

  // analyze accepts the cache file directly.
  const Outcome from_cache = run_qor({"analyze", (dir / "cache.json").string(), "--json"}, env);
  ASSERT_EQ(from_cache.status, kOk) << from_cache.err;

  // `qor scan --json` writes the cache document with two members more; it reads the same.
  Json scan_output = Json::parse(cache::to_text(cached));
  scan_output["workspace"] = "w";
  scan_output["cached"] = true;
  write(dir / "scan.json", scan_output.dump());
  EXPECT_EQ(run_qor({"analyze", (dir / "scan.json").string(), "--json"}, env).out, from_cache.out);

  // Every 32-bit float reads back to what discovery computed, from its shortest text.
  const discover::Insights insights = discover::analyze(*tables);
  const Json j = json_of(from_cache);
  ASSERT_EQ(j["keys"].size(), insights.keys.size());
  for (std::size_t i = 0; i < insights.keys.size(); ++i) {
    const auto& k = insights.keys[i];
    for (auto [member, value] : {std::pair{"fill", k.fill}, std::pair{"distinctness", k.distinctness},
                                 std::pair{"score", k.score}}) {
      // Each float read back from JSON must equal the computed float exactly.
      EXPECT_EQ(static_cast<float>(j["keys"][i][member].get<double>()), value) << member;
      // The JSON text must hold float_text's shortest form for each value.
      EXPECT_NE(from_cache.out.find("\"" + std::string(member) + "\": " + float_text(value)),
                std::string::npos)
          << member << " " << float_text(value);
    }
  }
  // (1 + 1 + 0.33333334) in 32 bits is 2.3333333; divided by 3 it rounds down.
  EXPECT_EQ(float_text(insights.keys[0].fill), "0.77777773");
}

TEST(CliOffline, BadInputFilesFailWithTheFileAndTheReason) {
  TempDir dir;
  const Environment env;
  // Inputs that are each wrong in one way: a repeated member, a bare scalar, a spec without
  // key.bindings, a row that is a number, and an exceptions object without tables.
  write(dir / "repeated.json", R"([{"table": "A", "table": "B"}])");
  write(dir / "scalar.json", "42");
  write(dir / "spec.json", R"({"key": {"label": "k"}, "value": "v"})");
  write(dir / "rows.json", R"({"A": [1]})");
  write(dir / "exc.json", R"({"rows": []})");
  const std::string d = dir.path().string();
  const struct {
    std::vector<std::string> args;
    std::string err_start;
  } kCases[] = {
      {{"analyze", d + "/missing.json"}, "could not open " + d + "/missing.json: "},
      {{"analyze", d + "/repeated.json"}, d + "/repeated.json: "},
      {{"analyze", d + "/scalar.json"},
       d + "/scalar.json: expected the scan cache document or an array of tables\n"},
      {{"lanes", d + "/spec.json", d + "/rows.json"}, d + "/spec.json: key.bindings is missing\n"},
      {{"lanes", data("lanes_follow.json"), d + "/rows.json"}, d + "/rows.json: A[0] is not a row object\n"},
      {{"exceptions", d + "/exc.json"},
       d + "/exc.json: expected an array of result rows, or a query answer with \"tables\"\n"},
  };
  // Every case fails with nothing on stdout, and stderr starts with the file path and the reason.
  for (const auto& c : kCases) {
    const Outcome o = run_qor(c.args, env);
    EXPECT_EQ(o.status, kFailed) << c.args[1];
    EXPECT_TRUE(o.err.starts_with(c.err_start)) << o.err;
    EXPECT_EQ(o.out, "");
  }
}

TEST(CliOffline, ExceptionsReadAWholeQueryAnswerToo) {
  TempDir dir;
  const Environment env;
  // The answer's form: columns and rows, dynamic cells as JSON text.
  const Json rows = Json::parse(file_text(kData / "exceptions_rows.json"));
  Json columns = Json::array();
  Json cells = Json::array();
  // Ten columns, all typed string.
  for (const char* name : {"ExceptionType", "OuterMessage", "Count", "Events", "First", "Last",
                           "Times", "Roles", "Operations", "Correlations"})
    columns.push_back({{"name", name}, {"type", "string"}});
  for (const Json& row : rows) {
    Json r = Json::array();
    for (const Json& col : columns) {
      const Json& cell = row[col["name"].get<std::string>()];
      // Array cells become their JSON text, the form a query answer uses for dynamic cells; all
      // other cells pass through unchanged.
      r.push_back(cell.is_array() ? Json(cell.dump()) : cell);
    }
    cells.push_back(r);
  }
  // The answer has one table, PrimaryResult.
  write(dir / "answer.json",
        Json{{"tables", {{{"name", "PrimaryResult"}, {"columns", columns}, {"rows", cells}}}}}.dump());
  const Outcome o = run_qor({"exceptions", (dir / "answer.json").string(), "--json"}, env);
  EXPECT_EQ(o.status, kOk) << o.err;
  // Both forms must give identical output.
  EXPECT_EQ(o.out, file_text(kData / "exceptions_expected.json"));
}

TEST(CliOffline, LanesTextShowsEveryKindOfLane) {
  const Outcome o =
      run_qor({"lanes", data("lanes_follow.json"), data("lanes_rows.json")}, Environment{});
  // 08:00:00.250 to 10:00:01.000 is 2 h 0 min 0.75 s, shown as "2 h 0 min". Lane kinds appear as
  // reached (A), awaiting (C) and failed (B), and D is listed as off the path.
  EXPECT_EQ(o.out,
            "OrderId = SO-1\n"
            "1 reached · 1 awaiting · 1 failed · 2 rows\n"
            "05-01 08:00:00.250 UTC → 05-01 10:00:01.000 UTC · 2 h 0 min\n"
            "\n"
            "Silent gaps\n"
            "  2 h 0 min between A “paid” and A “placed”\n"
            "\n"
            "A  OrderId\n"
            "  first 05-01 08:00:00.250 UTC · last 05-01 10:00:01.000 UTC · elapsed 2 h 0 min\n"
            "   05-01 08:00:00.250 UTC  paid    amount=12.5\n"
            "   05-01 10:00:01.000 UTC  placed  status=ok  note=first row\n"
            "\n"
            "C  OrderId\n"
            "  awaiting — no row with this value\n"
            "\n"
            "B  Properties.orderId\n"
            "  query failed: throttled by Azure — retry in 30s\n"
            "\n"
            "Not on this key's path — OrderId does not exist in: D\n");
}

TEST(CliOffline, LanesTextInAZoneMarksIngestionTimes) {
  TempDir dir;
  // Across the night New York puts its clocks back: a card without its own time is placed by
  // its TimeGenerated and marked; one with neither stays untimed.
  write(dir / "rows.json", R"({"A": [
      {"OrderId": "SO-1", "step": "placed", "time": "2026-11-01T05:30:00Z"},
      {"OrderId": "SO-1", "step": "packed", "TimeGenerated": "2026-11-01T06:30:00Z"},
      {"OrderId": "SO-1", "step": "lost"}]})");
  // The zone name is accepted in lower case.
  const Outcome o = run_qor({"lanes", data("lanes_follow.json"), (dir / "rows.json").string(),
                             "--tz", "america/new_york"},
                            Environment{});
  EXPECT_EQ(o.status, kOk) << o.err;
  // 05:30Z is 01:30 -04:00 and 06:30Z is 01:30 -05:00: the same wall time an hour apart. The
  // second card is marked * as placed by TimeGenerated, and "lost" has no time at all.
  EXPECT_EQ(o.out,
            "OrderId = SO-1\n"
            "1 reached · 2 awaiting · 3 rows\n"
            "11-01 01:30:00.000 -04:00 → 11-01 01:30:00.000 -05:00 · 1 h 0 min\n"
            "\n"
            "Silent gaps\n"
            "  1 h 0 min between A “placed” and A “packed”\n"
            "\n"
            "A  OrderId\n"
            "  first 11-01 01:30:00.000 -04:00 · last 11-01 01:30:00.000 -05:00 · elapsed 1 h 0 min\n"
            "   11-01 01:30:00.000 -04:00   placed\n"
            "   11-01 01:30:00.000 -05:00*  packed  TimeGenerated=2026-11-01T06:30:00Z\n"
            "                               lost\n"
            "\n"
            "B  Properties.orderId\n"
            "  awaiting — no row with this value\n"
            "\n"
            "C  OrderId\n"
            "  awaiting — no row with this value\n"
            "\n"
            "* ingestion time — the row has no time in the chosen time field\n"
            "\n"
            "Not on this key's path — OrderId does not exist in: D\n");

  const Outcome json = run_qor({"lanes", data("lanes_follow.json"), (dir / "rows.json").string(),
                                "--tz", "America/New_York", "--json"},
                               Environment{});
  const Json j = json_of(json);
  const Json& cards = j["lanes"][0]["blocks"];
  // The packed card is flagged as ingestion-timed, while the lost card has no zoned time and is
  // the one counted untimed.
  EXPECT_EQ(cards[1]["ingestion_time"], true);
  EXPECT_EQ(cards[1]["zoned_time_text"], "11-01 01:30:00.000 -05:00");
  EXPECT_EQ(cards[2]["zoned_time_text"], nullptr);
  EXPECT_EQ(j["timing"]["zone"], "America/New_York");
  EXPECT_EQ(j["timing"]["untimed"], 1);
  // The longest gap's "after" card is A#1, the packed row.
  EXPECT_EQ(j["timing"]["longest_gaps"][0]["after"]["id"], "A#1");

  // An unknown zone is a usage error, and the lanes usage line follows the message.
  const Outcome bad = run_qor({"lanes", data("lanes_follow.json"), (dir / "rows.json").string(),
                               "--tz", "Europe/Atlantis"},
                              Environment{});
  EXPECT_EQ(bad.status, kUsage);
  EXPECT_EQ(bad.err,
            "qor: --tz: unknown time zone “Europe/Atlantis” — use utc, local or a zone name such as "
            "Europe/Berlin\n"
            "usage: qor lanes SPEC.json ROWS.json | lanes FILE.qortrace.json [--tz ZONE] [--json]\n");
}

// The built executable: standard streams, exit statuses, the testing flags and the config
// folder from the environment, against the simulator.
TEST_F(CliLive, TheExecutableEndToEnd) {
  TempDir home;
  // XDG_CONFIG_HOME points at the temporary home, so the scan's cache is written there; each run
  // is limited to 60 s.
  const support::RunOptions options{.time_limit = std::chrono::seconds(60),
                                    .env = {{"XDG_CONFIG_HOME", home.path().string()}}};
  auto scan = support::run({QOR_CLI_EXE, "scan", "--json", "--workspace", kWorkspaceId,
                            "--api-base", server_->query_api_base(), "--az", az_.program()},
                           options);
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->exit_code, kOk) << scan->err;
  EXPECT_EQ(scan->err, "");  // no progress when standard error is not a terminal
  auto j = support::parse_strict(scan->out);
  ASSERT_TRUE(j.has_value()) << scan->out;
  EXPECT_EQ((*j)["schemas"].size(), 4u);
  // The cache lands at qor-analytics/scans/<workspace>.json under that home.
  EXPECT_TRUE(fs::exists(home.path() / "qor-analytics" / "scans" / (std::string(kWorkspaceId) + ".json")));

  // P2D is not an allowed range, so the run fails with kUsage before any request is made.
  auto usage = support::run({QOR_CLI_EXE, "scan", "--workspace", kWorkspaceId, "--range", "P2D"},
                            options);
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->exit_code, kUsage);
  EXPECT_EQ(usage->out, "");
  EXPECT_EQ(usage->err,
            "qor: --range must be one of PT1H, PT2H, PT4H, P1D, P7D or P30D\n"
            "usage: qor scan --workspace ID [--range ISO] [--rescan] [--json]\n");

  // --rescan makes roles read the schema despite the cache, so the metadata timeout surfaces with
  // its hint.
  server_->add_fault(fault(sim::FaultKind::GatewayTimeout, sim::Endpoint::Metadata));
  auto failed = support::run({QOR_CLI_EXE, "roles", "--rescan", "--workspace", kWorkspaceId,
                              "--api-base", server_->query_api_base(), "--az", az_.program()},
                             options);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->exit_code, kFailed);
  EXPECT_EQ(failed->err, "Scan failed: the query timed out — narrow the time range and try again\n");
}

}  // namespace
}  // namespace qor::cli::testing
