// The live subcommands against the simulator's loopback query service and the stand-in az.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/cli_testing.hpp"
#include "support/settings.hpp"
#include "support/time_zone.hpp"
#include "services/cache/cache.hpp"
#include "services/history/history.hpp"
#include "services/link/link.hpp"
#include "support/files.hpp"

namespace qor::cli::testing {
namespace {

using support::Json;
namespace fs = std::filesystem;

std::vector<std::string> strings(const Json& array) {
  std::vector<std::string> out;
  for (const Json& s : array) out.push_back(s.get<std::string>());
  return out;
}

// (lane name, status, card ids) of every lane of a trace's JSON form.
struct LaneView {
  std::string name;
  std::string status;
  std::vector<std::string> cards;
  // The defaulted equality compares name, status and cards in that order, so comparing two vectors
  // of LaneView checks the lane order and each lane's card order together.
  bool operator==(const LaneView&) const = default;
};
// Lets gtest print a LaneView when a comparison fails, for example "AppTraces reached [AppTraces#1
// AppTraces#0 ]". The cards are space-separated inside brackets.
std::ostream& operator<<(std::ostream& os, const LaneView& l) {
  os << l.name << " " << l.status << " [";
  for (const auto& c : l.cards) os << c << " ";
  return os << "]";
}
// Keeps the lanes in the order the trace lists them, and reduces each block to its id. A lane with
// no blocks, such as an off-path table, yields an empty card list rather than being skipped.
std::vector<LaneView> lanes_of(const Json& trace) {
  std::vector<LaneView> out;
  for (const Json& lane : trace["lanes"]) {
    // Name and status convert straight from the JSON members. The card list starts empty and is
    // filled from the lane's blocks.
    LaneView v{lane["name"], lane["status"], {}};
    for (const Json& b : lane["blocks"]) v.cards.push_back(b["id"]);
    out.push_back(v);
  }
  return out;
}

// The first scan asks the service and the second answers from the cache. A different --range and
// --rescan each ask again, and the query count proves which commands went to the service.
TEST_F(CliLive, ScanListsTablesAndReusesTheFreshCacheUntilRescan) {
  const Outcome first = live({"scan", "--json"});
  ASSERT_EQ(first.status, kOk) << first.err;
  const Json j = json_of(first);
  EXPECT_EQ(j["cached"], false);
  EXPECT_EQ(j["range"], "LastDay");
  // Collects (table, rows_in_range) in the order the schemas come, so the expected list pins both
  // the counts and the table order.
  std::vector<std::pair<std::string, std::uint64_t>> tables;
  for (const Json& t : j["schemas"]) tables.emplace_back(t["table"], t["rows_in_range"]);
  EXPECT_EQ(tables, (std::vector<std::pair<std::string, std::uint64_t>>{
                        {"AppExceptions", 5}, {"AppRequests", 3}, {"AppTraces", 3}, {"Heartbeat", 2}}));
  // Baseline taken after the first scan; each later command is judged by how far the count has
  // moved from it.
  const std::size_t queries = query_requests();

  // The scan went to the cache; the next command answers from it without asking the service.
  ASSERT_TRUE(cache::load(kWorkspaceId, loganalytics::TimeRange::LastDay, env_.config_dir));
  const Outcome again = live({"scan", "--json"});
  EXPECT_EQ(json_of(again)["cached"], true);
  EXPECT_EQ(json_of(again)["schemas"], j["schemas"]);
  // An unchanged count means the cached answer needed no query at all.
  EXPECT_EQ(query_requests(), queries);

  // Another range has no cached scan of its own; --rescan ignores a fresh one.
  EXPECT_EQ(json_of(live({"scan", "--json", "--range", "PT1H"}))["cached"], false);
  EXPECT_EQ(json_of(live({"scan", "--json", "--rescan"}))["cached"], false);
  // Exactly two more: one for the PT1H scan and one for the forced rescan.
  EXPECT_EQ(query_requests(), queries + 2);
}

TEST_F(CliLive, AStaleCacheIsScannedAgain) {
  ASSERT_EQ(live({"scan"}).status, kOk);
  const std::size_t queries = query_requests();
  // With zero fresh seconds the scan just written is stale at once, so the next scan must ask the
  // service (+1) and its header loses the "(cached)" marker.
  env_.fresh_scan_seconds = 0;
  const Outcome o = live({"scan"});
  EXPECT_EQ(o.status, kOk);
  EXPECT_EQ(query_requests(), queries + 1);
  EXPECT_NE(o.out.find("4 tables · Last 24 hours · sampled just now\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("(cached)"), std::string::npos);
}

TEST_F(CliLive, ScanTextHasAlignedColumns) {
  // Progress goes only to a terminal, so the piped run leaves stderr empty.
  const Outcome o = live({"scan"});
  ASSERT_EQ(o.status, kOk) << o.err;
  // Names are padded left to the widest name, AppExceptions. Counts are right-aligned under their
  // headers, so the layout is pinned character for character.
  EXPECT_EQ(o.out,
            "4 tables · Last 24 hours · sampled just now\n"
            "TABLE          ROWS IN RANGE  SAMPLED  FIELDS\n"
            "AppExceptions              5        5       7\n"
            "AppRequests                3        3       6\n"
            "AppTraces                  3        3       4\n"
            "Heartbeat                  2        2       2\n");
  EXPECT_EQ(o.err, "");
}

// keys ranks the join candidates and roles ranks the time and label fields; both are checked in
// JSON and the keys also in text.
TEST_F(CliLive, KeysAndRolesRankTheCandidates) {
  const Json keys = json_of(live({"keys", "--json"}));
  EXPECT_EQ(strings(keys["tables"]),
            (std::vector<std::string>{"AppExceptions", "AppRequests", "AppTraces", "Heartbeat"}));
  // keys[0] is the top-ranked candidate.
  const Json& top = keys["keys"][0];
  EXPECT_EQ(top["label"], "OperationId");
  EXPECT_EQ(top["id"], "AppExceptions\x01OperationId");
  // Three bindings, one per table that has the column; Heartbeat is the one missing. That gives
  // the text's "3/4 tables".
  EXPECT_EQ(top["bindings"].size(), 3u);
  EXPECT_EQ(strings(top["missing"]), std::vector<std::string>{"Heartbeat"});
  EXPECT_EQ(top["shared"], 3);
  EXPECT_EQ(top["standard"], true);
  EXPECT_EQ(top["evidence"][0]["text"], "present in 3 tables");

  const Json roles = json_of(live({"roles", "--json"}));
  // Only one field qualifies as a time candidate, at score 0.5.
  ASSERT_EQ(roles["times"].size(), 1u);
  EXPECT_EQ(roles["times"][0]["key"], "timegenerated");
  EXPECT_EQ(roles["times"][0]["score"], 0.5);
  std::vector<std::string> labels;
  // Label keys come back lower-cased, dotted paths included (properties.region), in the listed
  // order.
  for (const Json& l : roles["labels"]) labels.push_back(l["key"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"approlename", "computer", "exceptiontype", "message",
                                              "name", "operationname", "outermessage",
                                              "properties.region", "resultcode"}));

  // The text form numbers the candidates, then indents the bound columns, the unsampled tables and
  // each evidence line under them.
  const Outcome text = live({"keys"});
  EXPECT_NE(text.out.find("1. OperationId  score "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("3/4 tables, values match\n"
                          "   reads as: AppExceptions.OperationId, AppRequests.OperationId, "
                          "AppTraces.OperationId\n"
                          "   not sampled in: Heartbeat\n"
                          "   + present in 3 tables\n"),
            std::string::npos)
      << text.out;
}

TEST_F(CliLive, TraceFollowsWithTheWindowsDefaults) {
  // With only a value, trace picks the top key, the top time field and approlename as the label,
  // plus the detail fields shown below.
  const Outcome o = live({"trace", kOp1, "--json"});
  ASSERT_EQ(o.status, kOk) << o.err;
  const Json j = json_of(o);
  const Json& spec = j["spec"];
  EXPECT_EQ(spec["key"]["label"], "OperationId");
  EXPECT_EQ(spec["value"], kOp1);
  EXPECT_EQ(spec["time_field"], "timegenerated");
  EXPECT_EQ(spec["label_field"], "approlename");
  EXPECT_EQ(strings(spec["detail_fields"]),
            (std::vector<std::string>{"approlename", "computer", "exceptiontype", "message", "name",
                                      "operationname"}));
  EXPECT_EQ(strings(spec["tables"]),
            (std::vector<std::string>{"AppExceptions", "AppRequests", "AppTraces", "Heartbeat"}));

  const Json& trace = j["trace"];
  // Four rows and nothing partial: every table's query succeeded.
  EXPECT_EQ(trace["partial"], false);
  EXPECT_EQ(trace["rows"], 4);
  // Lanes by their first card's time; the traces' cards in time order, not row order.
  EXPECT_EQ(lanes_of(trace), (std::vector<LaneView>{
                                 {"AppRequests", "reached", {"AppRequests#0"}},
                                 {"AppTraces", "reached", {"AppTraces#1", "AppTraces#0"}},
                                 {"AppExceptions", "reached", {"AppExceptions#0"}},
                                 {"Heartbeat", "off-path", {}},
                             }));
  // The first lane holds the request; its only block is the request card.
  const Json& request = trace["lanes"][0]["blocks"][0];
  EXPECT_EQ(request["label"], "AppRequests");  // no AppRoleName in that table
  // time_text has no zone suffix; the zoned form is a separate member.
  EXPECT_EQ(request["time_text"], "12-01 11:50:00.000");
  EXPECT_EQ(request["facts"], Json::parse(R"([{"name":"Name","text":"POST /checkout"},
                                              {"name":"ResultCode","text":"500"}])"));
  // The raw row stays under "row" with its original column names.
  EXPECT_EQ(request["row"]["ResultCode"], "500");

  // Worked timing: 11:50:00.000 to 11:50:01.000 is "1.0 s". The gaps are 500 ms each, and each
  // lane header carries its offset from the first card (+500ms, +1.0s). The exception card is
  // labelled "shop" from its own AppRoleName, while the other tables fall back to their names.
  const Outcome text = live({"trace", kOp1});
  EXPECT_EQ(text.status, kOk);
  EXPECT_EQ(text.out,
            "OperationId = 4bf92f3577b34da6a3ce929d0e0e4736\n"
            "3 reached · 4 rows\n"
            "12-01 11:50:00.000 UTC → 12-01 11:50:01.000 UTC · 1.0 s\n"
            "\n"
            "Silent gaps\n"
            "  500 ms between AppRequests and AppTraces\n"
            "  500 ms between AppTraces and AppTraces\n"
            "\n"
            "AppRequests  OperationId\n"
            "  at 12-01 11:50:00.000 UTC\n"
            "   12-01 11:50:00.000 UTC  AppRequests  Name=POST /checkout  ResultCode=500\n"
            "\n"
            "AppTraces  OperationId  +500ms\n"
            "  first 12-01 11:50:00.500 UTC · last 12-01 11:50:01.000 UTC · elapsed 500 ms\n"
            "   12-01 11:50:00.500 UTC  AppTraces  Message=checkout started  SeverityLevel=1\n"
            "   12-01 11:50:01.000 UTC  AppTraces  Message=payment declined  SeverityLevel=3\n"
            "\n"
            "AppExceptions  OperationId  +1.0s\n"
            "  at 12-01 11:50:01.000 UTC\n"
            "   12-01 11:50:01.000 UTC  shop  ExceptionType=PaymentException  OperationName=POST /checkout  "
            "ItemCount=1\n"
            "\n"
            "Not on this key's path — OperationId does not exist in: Heartbeat\n");
}

TEST_F(CliLive, TraceOptionsChooseKeyTimeLabelAndLanes) {
  // Each case lists the options appended to the trace, and the key label, time, label and lane
  // fields the JSON must report.
  struct Case {
    std::vector<std::string> options;
    std::string key_label, time_field, label_field, lane_field;
  };
  // Case one gives the key by full id. Case two gives it by lower-case label and passes an empty
  // --time, which leaves the time field empty, while --label Message is stored as "message". Case
  // three shows --lanes being lower-cased too.
  const Case kCases[] = {
      {{"--key", "AppExceptions\x01OperationId"}, "OperationId", "timegenerated", "approlename", ""},
      {{"--key", "operationid", "--time", "", "--label", "Message"}, "OperationId", "", "message", ""},
      {{"--lanes", "Properties.Region"}, "OperationId", "timegenerated", "approlename",
       "properties.region"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"trace", kOp1, "--json"};
    // The options follow the value and --json, so the defaults are overridden by them alone.
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Json j = json_of(live(args));
    EXPECT_EQ(j["spec"]["key"]["label"], c.key_label);
    EXPECT_EQ(j["spec"]["time_field"], c.time_field);
    EXPECT_EQ(j["spec"]["label_field"], c.label_field);
    // lane_field sits at the top level of the JSON, not in spec, and is empty when --lanes is
    // absent.
    EXPECT_EQ(j["lane_field"], c.lane_field);
  }

  // Lanes by region: the known value without cards waits; cards without the field are grouped.
  const Json j = json_of(live({"trace", kOp1, "--json", "--lanes", "properties.region"}));
  EXPECT_EQ(lanes_of(j["trace"]),
            (std::vector<LaneView>{
                {"west", "reached", {"AppRequests#0"}},
                {"(no region)", "reached", {"AppTraces#1", "AppTraces#0", "AppExceptions#0"}},
                {"north", "awaiting", {}},
            }));

  // Unknown names fail the command, and each message points at the command that lists the valid
  // candidates.
  const Outcome unknown_key = live({"trace", kOp1, "--key", "OrderNumber"});
  EXPECT_EQ(unknown_key.status, kFailed);
  EXPECT_EQ(unknown_key.err, "no key candidate “OrderNumber” — `qor keys` lists them\n");
  const Outcome unknown_time = live({"trace", kOp1, "--time", "Timestamp"});
  EXPECT_EQ(unknown_time.status, kFailed);
  EXPECT_EQ(unknown_time.err, "no time candidate “Timestamp” — `qor roles` lists them\n");
}

TEST_F(CliLive, TraceFallsBackToAFragment) {
  // Only the first checkout's id holds this piece: the title names the whole id.
  const Outcome single = live({"trace", "77b34da6a3ce"});
  ASSERT_EQ(single.status, kOk) << single.err;
  // starts_with, since the trace itself follows these two title lines.
  EXPECT_TRUE(single.out.starts_with("OperationId = 4bf92f3577b34da6a3ce929d0e0e4736\n"
                                     "matched “77b34da6a3ce” as a fragment\n"))
      << single.out;

  // A piece of all three ids lists them, most rows first.
  const Outcome several = live({"trace", "4bf92f35"});
  // The candidates are listed by row count, descending: 5, 4, 2.
  EXPECT_NE(several.out.find("“4bf92f35” matches 3 different OperationId values. Pick the one "
                             "to follow.\n"
                             "  a3ce929d0e0e47364bf92f3577b34da6  5 rows\n"
                             "  4bf92f3577b34da6a3ce929d0e0e4736  4 rows\n"
                             "  00f067aa0ba902b74bf92f3577b34da6  2 rows\n"),
            std::string::npos)
      << several.out;

  // A value that matches nothing is not a failure: the status is ok, the trace has zero rows and
  // nothing is partial.
  const Outcome none = live({"trace", "no-such-order", "--json"});
  EXPECT_EQ(none.status, kOk);
  const Json j = json_of(none);
  EXPECT_EQ(j["trace"]["rows"], 0);
  EXPECT_EQ(j["trace"]["partial"], false);
  EXPECT_EQ(j["spec"]["partial"], false);
}

TEST_F(CliLive, TraceMarksCardsByTheWorkspacesErrorRules) {
  const history::HistoryFile file{env_.config_dir / "qor-analytics" / "history.json"};
  // This workspace's rule (resultcode = 500) matches only the request card. The other workspace's
  // rule must not leak into this trace.
  file.save_rules(kWorkspaceId, {{.field = "resultcode", .display = "", .value = "500"}});
  file.save_rules("another-workspace", {{.field = "message", .display = "", .value = "cart shown"}});

  const Json j = json_of(live({"trace", kOp1, "--json"}));
  // Only the current workspace's rules are reported, exactly as saved.
  EXPECT_EQ(j["rules"], Json::parse(R"([{"field":"resultcode","display":"","value":"500"}])"));
  // "errored" lists card ids, not rows.
  EXPECT_EQ(strings(j["errored"]), std::vector<std::string>{"AppRequests#0"});

  const Outcome text = live({"trace", kOp1});
  // The summary gains an errored count, and the matching card's line is prefixed with ✖.
  EXPECT_NE(text.out.find("3 reached · 1 errored · 4 rows\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\n✖  12-01 11:50:00.000 UTC  AppRequests"), std::string::npos)
      << text.out;
  // Following records nothing in the history.
  EXPECT_TRUE(file.read().workspaces.empty());
}

TEST_F(CliLive, TraceTimesFollowTheRememberedZoneUnlessTzIsGiven) {
  // Berlin in December is +01:00, so 11:50 UTC must read 12:50 +01:00 without any --tz.
  const auto berlin = support::TimeZone::from_choice("Europe/Berlin");
  ASSERT_TRUE(berlin.has_value());
  // The zone is stored under config_dir; every later command in this test reads it from there.
  ASSERT_TRUE(remember_time_zone(env_.config_dir, *berlin).has_value());

  const Outcome text = live({"trace", kOp1});
  EXPECT_NE(text.out.find("12-01 12:50:00.000 +01:00 → 12-01 12:50:01.000 +01:00 · 1.0 s\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\n   12-01 12:50:00.000 +01:00  AppRequests"), std::string::npos)
      << text.out;

  // --tz utc overrides the remembered zone for this run only.
  const Json j = json_of(live({"trace", kOp1, "--json", "--tz", "utc"}));
  EXPECT_EQ(j["trace"]["timing"]["zone"], "UTC");
  EXPECT_EQ(j["trace"]["timing"]["first_text"], "12-01 11:50:00.000 UTC");
  // The span is 11:50:00.000 to 11:50:01.000, so 1000 ms.
  EXPECT_EQ(j["trace"]["timing"]["duration_ms"], 1000);
  EXPECT_EQ(j["trace"]["lanes"][0]["blocks"][0]["zoned_time_text"], "12-01 11:50:00.000 UTC");
}

TEST_F(CliLive, TraceLinkNamesWhatWasFollowedAndOpenReadsItBack) {
  const history::HistoryFile file{env_.config_dir / "qor-analytics" / "history.json"};
  file.save_rules(kWorkspaceId, {{.field = "resultcode", .display = "", .value = "500"}});
  // With --link the output is the link alone; it names the key, value, lanes, window and rules
  // followed.
  const Outcome o = live({"trace", kOp1, "--link", "--lanes", "properties.region"});
  ASSERT_EQ(o.status, kOk) << o.err;
  ASSERT_TRUE(o.out.starts_with("qor-analytics:trace?v=1&ws=")) << o.out;
  // The only newline is the last character, so the link sits on exactly one line.
  ASSERT_EQ(o.out.find('\n'), o.out.size() - 1) << "the link alone, on one line";
  // The trailing newline is stripped before parsing.
  const std::string link_text = o.out.substr(0, o.out.size() - 1);
  const auto link = link::parse(link_text);
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(link->workspace_id, kWorkspaceId);
  EXPECT_EQ(link->key_label, "OperationId");
  EXPECT_EQ(link->value, kOp1);
  EXPECT_EQ(link->lane_field, "properties.region");
  // 86,400,000 ms is 24 hours: the default LastDay window.
  EXPECT_EQ(link->window.end_ms - link->window.start_ms, 86'400'000);
  // The workspace's saved rule travels inside the link.
  EXPECT_EQ(link->rules.size(), 1u);

  // With --json the link is a member of the document rather than the whole output.
  const Json j = json_of(live({"trace", kOp1, "--link", "--json"}));
  EXPECT_TRUE(j["link"].get<std::string>().starts_with("qor-analytics:trace?")) << j.dump();

  // open decodes the link and prints its parts in aligned columns: "value", then "rule" written as
  // field = value.
  const Outcome opened = run_qor({"open", link_text}, env_);
  EXPECT_EQ(opened.status, kOk) << opened.err;
  EXPECT_NE(opened.out.find("value      " + std::string(kOp1) + "\n"), std::string::npos) << opened.out;
  EXPECT_NE(opened.out.find("rule       resultcode = 500\n"), std::string::npos) << opened.out;
  const Json opened_json = json_of(run_qor({"open", link_text, "--json"}, env_));
  EXPECT_EQ(opened_json["key"]["label"], "OperationId");
  EXPECT_EQ(opened_json["lane_field"], "properties.region");

  // A link carrying only a version and a workspace is refused. stdout stays empty, and the reason
  // follows a fixed prefix on stderr.
  const Outcome refused = run_qor({"open", "qor-analytics:trace?v=1&ws=x"}, env_);
  EXPECT_EQ(refused.status, kFailed);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.starts_with("This link could not be opened: ")) << refused.err;
}

TEST_F(CliLive, TraceExportsEachFormatAndLanesReadsTheBundleBack) {
  const fs::path dir = config_.path();
  const Json followed = json_of(live({"trace", kOp1, "--json"}));
  // The extension picks the format. Each export redacts the ResultCode and computer fields, named
  // case-insensitively as a comma-and-space list.
  for (const char* name : {"t.qortrace.json", "t.html", "t.csv"}) {
    const Outcome o = live({"trace", kOp1, "--export", (dir / name).string(), "--redact", "ResultCode, computer"});
    ASSERT_EQ(o.status, kOk) << name << ": " << o.err;
    const auto text = support::read_file(dir / name);
    ASSERT_TRUE(text) << name;
    // Each format must show the redaction marker, and none may keep the raw ResultCode pair.
    EXPECT_NE(text->find("‹redacted›"), std::string::npos) << name;
    EXPECT_EQ(text->find("\"ResultCode\":\"500\""), std::string::npos) << name;
  }
  // Reading the bundle back with lanes must rebuild the same lanes, statuses and card order as the
  // live trace.
  const Outcome back = run_qor({"lanes", (dir / "t.qortrace.json").string(), "--json"}, env_);
  ASSERT_EQ(back.status, kOk) << back.err;
  EXPECT_EQ(lanes_of(json_of(back)), lanes_of(followed["trace"]));

  // An unsupported extension fails, and the message lists the three accepted ones.
  const Outcome wrong = live({"trace", kOp1, "--export", (dir / "t.txt").string()});
  EXPECT_EQ(wrong.status, kFailed);
  EXPECT_NE(wrong.err.find(".qortrace.json, .html or .csv"), std::string::npos) << wrong.err;

  // A file cut off mid-object is refused as incomplete JSON.
  support::write_atomic(dir / "cut.qortrace.json", "{\"format\": \"qor-analytics trace\", ");
  const Outcome cut = run_qor({"lanes", (dir / "cut.qortrace.json").string()}, env_);
  EXPECT_EQ(cut.status, kFailed);
  EXPECT_NE(cut.err.find("This trace file cannot be read: it is not complete JSON"), std::string::npos)
      << cut.err;
}

TEST_F(CliLive, AFailedTableQueryFailsTheTraceButShowsWhatItHas) {
  // Caching the scan first means the fault hits only the per-table trace queries, not the schema
  // read.
  ASSERT_EQ(live({"scan"}).status, kOk);  // the scan is cached before the fault
  server_->add_fault(fault(sim::FaultKind::Forbidden, sim::Endpoint::Query));
  const Outcome o = live({"trace", kOp1, "--json"});
  // The command fails but still prints the trace JSON, so the partial result stays usable.
  EXPECT_EQ(o.status, kFailed);
  const Json j = json_of(o);
  // Heartbeat is skipped: it is off the key's path, so it is not checked.
  for (const Json& lane : j["trace"]["lanes"]) {
    if (lane["name"] == "Heartbeat") continue;
    EXPECT_EQ(lane["status"], "failed");
    EXPECT_TRUE(lane["error"].get<std::string>().starts_with("access denied ("));
  }
  // One line per distinct reason.
  EXPECT_TRUE(o.err.starts_with("query failed: access denied (")) << o.err;
  // All the failed tables share one reason, so stderr carries exactly one line.
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);

  // In text, each failed lane shows the query error under its header.
  const Outcome text = live({"trace", kOp1});
  EXPECT_NE(text.out.find("AppRequests  OperationId\n  query failed: access denied ("),
            std::string::npos)
      << text.out;
}

// The shop with one more table whose rows all carry the failed checkout's operation id: more
// than a lane keeps.
class CliLiveCut : public CliLive {
 protected:
  // Far above the 200 cards a lane shows, as the next test counts.
  static constexpr int kDependencyRows = 450;

  // Rebuilds the simulator on the shop workspace plus AppDependencies, with the same fixed clock,
  // and points the settings at the new server.
  void SetUp() override {
    CliLive::SetUp();
    sim::Workspace ws = shop_workspace();
    // The table is parsed from JSON to get its typed columns; its rows are added in code below.
    auto extra = sim::workspace_from_json(sim::Dyn::parse(R"({"id": "x", "name": "x", "tables": [
      {"name": "AppDependencies",
       "columns": [{"name": "TimeGenerated", "type": "datetime"}, {"name": "OperationId", "type": "string"},
                   {"name": "Target", "type": "string"}], "rows": []}]})"));
    ASSERT_TRUE(extra) << extra.error();
    sim::Table table = extra->tables.front();
    for (int i = 0; i < kDependencyRows; ++i) {
      // Rows start one hour before now and fall one second apart, so all 450 lie within the last
      // day. Times are stored as ms × kTicksPerMs.
      table.rows.push_back({sim::Value::integer((kNowMs - 3'600'000 + i * 1000) * sim::kTicksPerMs),
                            sim::Value::text(kOp1), sim::Value::text("stock-db")});
    }
    ws.tables.push_back(std::move(table));
    // The running server is stopped before it is replaced.
    server_->stop();
    sim::ServerOptions options;
    options.now_ms = [] { return kNowMs; };
    server_ = std::make_unique<sim::Server>(std::move(ws), options);
    auto started = server_->start(0);
    ASSERT_TRUE(started.has_value()) << started.error();
    // Later commands must reach the replacement server, not the stopped one.
    env_.settings.query_api_base = server_->query_api_base();
  }

  // Number of cards in the named lane, or 0 when no lane has that name.
  static std::size_t cards(const Json& trace, const std::string& lane) {
    for (const Json& l : trace["lanes"])
      if (l["name"] == lane) return l["blocks"].size();
    return 0;
  }
};

TEST_F(CliLiveCut, ACutLaneSaysHowManyRowsItsTableHas) {
  const Outcome o = live({"trace", kOp1, "--key", "OperationId", "--json"});
  ASSERT_EQ(o.status, kOk) << o.err;
  const Json j = json_of(o);
  // Only 200 of the 450 rows become cards.
  EXPECT_EQ(cards(j["trace"], "AppDependencies"), 200u);
  // The cut entry records shown against total and whether the rest was loaded, plus ready-made
  // text "200 of 450".
  EXPECT_EQ(j["cut"], Json::parse(R"([{"table": "AppDependencies", "shown": 200, "total": 450,
      "error": null, "loaded": false, "load_error": null, "text": "200 of 450"}])"));

  const Outcome text = live({"trace", kOp1, "--key", "OperationId"});
  ASSERT_EQ(text.status, kOk) << text.err;
  EXPECT_NE(text.out.find("\nAppDependencies  OperationId  200 of 450\n"), std::string::npos)
      << text.out;
  // The first " of " in the text is the one in " of 450", so no other lane was cut.
  EXPECT_EQ(text.out.find(" of "), text.out.find(" of 450"));  // the other lanes are whole
}

// --all lifts the cut. All 450 rows become cards, the total is 4 + 450 = 454 rows, and the cut
// text drops to plain "450".
TEST_F(CliLiveCut, AllLoadsTheCutLaneInFull) {
  const Outcome o = live({"trace", kOp1, "--key", "OperationId", "--all", "--json"});
  ASSERT_EQ(o.status, kOk) << o.err;
  const Json j = json_of(o);
  EXPECT_EQ(cards(j["trace"], "AppDependencies"), static_cast<std::size_t>(kDependencyRows));
  EXPECT_EQ(j["trace"]["rows"], 4 + kDependencyRows);
  EXPECT_EQ(j["cut"][0]["loaded"], true);
  EXPECT_EQ(j["cut"][0]["text"], "450");

  const Outcome text = live({"trace", kOp1, "--key", "OperationId", "--all"});
  ASSERT_EQ(text.status, kOk) << text.err;
  EXPECT_EQ(text.out.find(" of 450"), std::string::npos) << text.out;
  // "4 reached" is the three shop lanes plus AppDependencies.
  EXPECT_NE(text.out.find("4 reached · 454 rows"), std::string::npos) << text.out;
}

TEST_F(CliLive, ScanFailuresCarryTheWindowsMessage) {
  // The metadata fault fails the scan that keys needs, with the role hint on stderr and nothing on
  // stdout.
  server_->add_fault(fault(sim::FaultKind::Forbidden, sim::Endpoint::Metadata));
  const Outcome denied = live({"keys"});
  EXPECT_EQ(denied.status, kFailed);
  EXPECT_TRUE(denied.err.starts_with("Scan failed: access denied (")) << denied.err;
  EXPECT_TRUE(denied.err.ends_with(" — the signed-in user needs the Log Analytics Reader role on "
                                   "this workspace\n"))
      << denied.err;
  EXPECT_EQ(denied.out, "");
}

TEST_F(CliLive, WithoutATokenNothingIsAsked) {
  // Clears the signed-in script so only the failing token rule applies.
  az_.clear_rules();
  // Matches any az call beginning with these arguments.
  az_.on_prefix({"account", "get-access-token"})
      .exit(1)
      .err("ERROR: Please run 'az login' to setup account.\n");
  const Outcome o = live({"scan"});
  EXPECT_EQ(o.status, kFailed);
  // az's own line is quoted inside the parentheses without its trailing newline.
  EXPECT_EQ(o.err,
            "Scan failed: could not get an Azure token (ERROR: Please run 'az login' to setup account.) — "
            "is `az login` current?\n");
  // The missing token stops the command before it sends a single request to the service.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(CliLive, IssuesGroupsTheRecurringExceptions) {
  // The default window is two hours. Four TimeoutExceptions exactly 60 s apart give gap 60, spread
  // 0 and a regular cadence, and they correlate with kOp3.
  const Outcome o = live({"issues", "--json"});
  ASSERT_EQ(o.status, kOk) << o.err;
  const Json j = json_of(o);
  EXPECT_EQ(j["window"], "Last2Hours");
  EXPECT_EQ(j["has_table"], true);
  ASSERT_EQ(j["groups"].size(), 1u);  // the payment failure happened once
  const Json& g = j["groups"][0];
  EXPECT_EQ(g["exception_type"], "System.TimeoutException");
  EXPECT_EQ(g["count"], 4);
  EXPECT_EQ(g["cadence"], Json::parse(R"({"gap": 60.0, "spread": 0.0, "regular": true})"));
  EXPECT_EQ(g["hints"][0]["kind"], "cadence");
  EXPECT_EQ(strings(g["correlations"]), std::vector<std::string>{kOp3});

  const auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  // The query's timespan is the window, PT2H.
  EXPECT_EQ(requests.back().timespan, "PT2H");
  // With no cached scan, the table list is read from the metadata endpoint first.
  EXPECT_TRUE(requests.front().path.ends_with("/metadata"));  // no cached scan to look at

  // With a fresh cached scan the table list comes from the cache.
  ASSERT_EQ(live({"scan"}).status, kOk);
  // With the scan cached, the only request left is the exceptions query itself.
  server_->clear_requests();
  ASSERT_EQ(live({"issues"}).status, kOk);
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_TRUE(server_->requests().front().path.ends_with("/query"));

  const Outcome text = live({"issues", "--window", "PT1H"});
  // --window sets the query's timespan directly.
  EXPECT_EQ(server_->requests().back().timespan, "PT1H");
  EXPECT_NE(text.out.find("Recurring exceptions — 1 group, 1 on a fixed interval\n\n"
                          "4×  System.TimeoutException  every ~60s\n"
                          "  stock sync timed out\n"
                          "  » Fires every ~60s on a fixed interval"),
            std::string::npos)
      << text.out;
}

TEST_F(CliLive, IssuesSaysSoWhenThereIsNoExceptionsTable) {
  // Drops AppExceptions and restarts the simulator so issues sees a workspace without that table.
  sim::Workspace ws = shop_workspace();
  std::erase_if(ws.tables, [](const sim::Table& t) { return t.name == "AppExceptions"; });
  server_->stop();
  sim::ServerOptions options;
  options.now_ms = [] { return kNowMs; };
  server_ = std::make_unique<sim::Server>(ws, options);
  ASSERT_TRUE(server_->start(0).has_value());
  env_.settings.query_api_base = server_->query_api_base();

  const Json j = json_of(live({"issues", "--json"}));
  EXPECT_EQ(j["has_table"], false);
  EXPECT_EQ(j["groups"], Json::array());
  // Without the table no query is sent; the command explains why instead.
  EXPECT_EQ(query_requests(), 0u);
  EXPECT_EQ(live({"issues"}).out,
            "This workspace has no AppExceptions table, so there is nothing to read. That table "
            "arrives with a workspace-based Application Insights component.\n");
}

TEST_F(CliLive, ProgressAndColourOnlyOnATerminal) {
  // Piped output has no progress on stderr and no escape sequences on stdout.
  const Outcome piped = live({"trace", kOp1});
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);

  // The true argument makes both streams terminals. --rescan forces the schema step, so its
  // progress message appears.
  const Outcome tty = live({"trace", kOp1, "--rescan"}, true);
  EXPECT_NE(tty.err.find("Reading the workspace schema and sampling tables..."), std::string::npos);
  EXPECT_NE(tty.err.find("Following 4bf92f3577b34da6a3ce929d0e0e4736..."), std::string::npos);
  // Progress ends with a carriage return and clear-line sequence that erases it.
  EXPECT_TRUE(tty.err.ends_with("\r\x1b[K")) << "the progress line is erased at the end";
  EXPECT_NE(tty.out.find("\x1b[1mAppRequests\x1b[0m"), std::string::npos) << tty.out;

  // JSON stays plain on a terminal too.
  const Outcome json = live({"keys", "--json"}, true);
  // --json output stays plain even on a terminal.
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
}

// ---- workspaces, through the stand-in az alone ------------------------------------------------

class CliWorkspaces : public ::testing::Test {
 protected:
  // Scripts a signed-in account: account show answers with the account, and the token check
  // succeeds.
  void signed_in() {
    az_.on({"account", "show", "--output", "json"}).out(R"({"name":"Contoso","id":"s1"})");
    az_.on({"account", "get-access-token", "--output", "none"});
  }
  // Runs workspaces against the fake az through --az, with any extra options appended.
  Outcome workspaces(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"workspaces", "--az", az_.program()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_qor(args, env_);
  }

  qor::testing::FakeAz az_;
  // Bounds how long a token request may take.
  Environment env_{.settings = {.token_timeout = std::chrono::seconds(10)}};
};

TEST_F(CliWorkspaces, ListsWorkspacesAndTheSubscriptionsThatCouldNotBeRead) {
  signed_in();
  // Two subscriptions: s1 lists a workspace, and s2 fails with an expired-session error from az.
  az_.on_prefix({"account", "list"}).out(R"([{"id":"s1","name":"Prod"},{"id":"s2","name":"Old"}])");
  az_.on_prefix({"monitor", "log-analytics", "workspace", "list", "--subscription", "s1"})
      .out(R"([{"name":"shop-logs","resourceGroup":"rg-shop","customerId":"6b1f3c52"}])");
  az_.on_prefix({"monitor", "log-analytics", "workspace", "list", "--subscription", "s2"})
      .exit(1)
      .err("ERROR: AADSTS700082: The refresh token has expired due to inactivity.\n");

  const Outcome o = workspaces({"--json"});
  ASSERT_EQ(o.status, kOk) << o.err;
  // The workspace gains its subscription_id. The failed subscription is marked expired with a
  // fixed message, and subscription_count counts both the read and the failed one.
  EXPECT_EQ(json_of(o), Json::parse(R"({
    "account": {"name": "Contoso", "id": "s1"},
    "workspaces": [{"name": "shop-logs", "resourceGroup": "rg-shop", "customerId": "6b1f3c52",
                    "subscription_id": "s1"}],
    "failed": [{"subscription": "Old", "subscription_id": "s2", "expired": true,
                "message": "Azure session expired — re-run `az login` (conditional access enforces a sign-in frequency)."}],
    "subscription_count": 2})"));

  const Outcome text = workspaces();
  // Text puts workspaces and unreadable subscriptions in separate tables, with an expired-session
  // notice before the second.
  EXPECT_EQ(text.out,
            "Connected: Contoso\n"
            "NAME       RESOURCE GROUP  CUSTOMER ID  SUBSCRIPTION\n"
            "shop-logs  rg-shop         6b1f3c52     s1\n"
            "\n"
            "Subscriptions that could not be read\n"
            "Your Azure session has expired. Sign in again and rescan — until then these "
            "subscriptions cannot be read at all.\n"
            "SUBSCRIPTION  ID  WHY\n"
            "Old           s2  Azure session expired — re-run `az login` (conditional access "
            "enforces a sign-in frequency).\n");
}

TEST_F(CliWorkspaces, SignInProblemsFailWithTheWelcomeScreensWords) {
  struct Case {
    const char* name;
    std::function<void(qor::testing::FakeAz&)> script;
    std::string err;
  };
  const Case kCases[] = {
      {"not signed in", [](auto& az) { az.on_prefix({"account", "show"}).exit(1); },
       "Not signed in — run `az login` first\n"},
      {"expired",
       [](auto& az) {
         az.on({"account", "show", "--output", "json"}).out(R"({"name":"Contoso"})");
         az.on_prefix({"account", "get-access-token"}).exit(1).err("ERROR: AADSTS50173: expired\n");
       },
       "Session expired: Contoso — Azure session expired — re-run `az login` (conditional access "
       "enforces a sign-in frequency).\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from its own script alone.
    az_.clear_rules();
    c.script(az_);
    const Outcome o = workspaces();
    EXPECT_EQ(o.status, kFailed);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }

  // A path to no program fails as if az were not installed.
  const Outcome missing = run_qor({"workspaces", "--az", "/nonexistent/az"}, env_);
  EXPECT_EQ(missing.status, kFailed);
  EXPECT_EQ(missing.err, "Azure CLI ('az') not found on PATH.\n");
}

// Zero workspaces from one readable subscription gives the "none in any of your 1 subscriptions"
// line.
TEST_F(CliWorkspaces, AnEmptyAccountSaysHowManySubscriptionsItRead) {
  signed_in();
  az_.on_prefix({"account", "list"}).out(R"([{"id":"s1","name":"Prod"}])");
  az_.on_prefix({"monitor", "log-analytics"}).out("[]");
  EXPECT_EQ(workspaces().out,
            "Connected: Contoso\nNo Log Analytics workspaces in any of your 1 subscriptions.\n");
}

}  // namespace
}  // namespace qor::cli::testing
