// The scan against a loopback stand-in of the query service that answers sample queries the
// way the service does, including how a union pads the rows of its legs.
#include "services/schema/scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <regex>

#include "services/loganalytics/credential.hpp"
#include "support/time.hpp"
#include "testing/fake_az.hpp"
#include "testing/loopback_server.hpp"

namespace qor::schema {
namespace {

using namespace std::chrono_literals;
using loganalytics::TableMeta;
using loganalytics::TimeRange;
using support::Json;
using testing::CannedResponse;
using testing::RecordedRequest;

const std::string kScope = "https://api.example.test/.default";
const std::string kWorkspace = "3f2c1a9e-0b7d-4c55-9e21-6a1f0d2b8c47";
// The exact argv the credential is expected to run to get a token. The tests count calls matching
// it to show that a token is fetched only once.
const testing::FakeAz::Argv kTokenCall = {"account", "get-access-token", "--scope", kScope,
                                         "--output", "json"};

// One table of the fake workspace: what the metadata request reports for it, and the rows a sample
// query over it returns.
struct FakeTable {
  TableMeta meta;
  std::vector<Json> rows;  // the rows in range, each an object of its own columns
};

// Answers the metadata request and sample queries over a set of tables. One leg per table
// "(['T'] | summarize ... | extend SourceTable = "T")" is answered per table; the form
// "union withsource=SourceTable isfuzzy=true ['A'], ['B']\n| summarize ... by SourceTable"
// is answered as the service does it: every row carries every column of the union, null
// where its own table has none, and pack_all() keeps those nulls.
class FakeWorkspace {
 public:
  // The metadata lists tables in this vector's order, and scan forms its batches in that order.
  std::vector<FakeTable> tables;
  std::set<std::string> failing;  // a query that names one of these answers 400

  // A GET ending in /metadata gets every table's name and columns. Any other request is treated as
  // a query, and its KQL is read from the "query" member of the body.
  CannedResponse answer(const RecordedRequest& request) const {
    if (request.method == "GET" && request.path.ends_with("/metadata")) {
      Json list = Json::array();
      for (const auto& t : tables) {
        Json columns = Json::array();
        for (const auto& c : t.meta.columns) {
          columns.push_back({{"name", c.name}, {"type", c.type_name}});
        }
        list.push_back({{"name", t.meta.name}, {"columns", columns}});
      }
      return {.status = 200, .body = Json{{"tables", list}}.dump()};
    }
    const std::string kql = Json::parse(request.body).at("query");
    // The per-table form is recognised by its extend clause. Only then are tables found through
    // the leg pattern; otherwise every bracketed reference counts.
    const bool per_table = kql.find("| extend SourceTable = ") != std::string::npos;
    static const std::regex kLeg(R"(\(\['([^']*)'\] \| summarize)");
    static const std::regex kRef(R"(\['([^']*)'\])");
    std::vector<const FakeTable*> legs;
    const auto& pattern = per_table ? kLeg : kRef;
    // The failing check runs for each matched name, so one failing table turns its whole batch
    // into a 400 with no rows.
    for (auto it = std::sregex_iterator(kql.begin(), kql.end(), pattern);
         it != std::sregex_iterator(); ++it) {
      const std::string name = (*it)[1];
      if (failing.contains(name)) {
        return {.status = 400, .body = R"({"error":{"message":"Bad query"}})"};
      }
      for (const auto& t : tables) {
        if (t.meta.name == name) legs.push_back(&t);
      }
    }
    // The columns of every table in the query, used only to pad bags in the single-union form.
    std::set<std::string> union_columns;
    for (const auto* t : legs) {
      for (const auto& c : t->meta.columns) union_columns.insert(c.name);
    }
    Json rows = Json::array();
    for (const auto* t : legs) {
      Json sample = Json::array();
      for (const auto& row : t->rows) {
        // Each sample is capped at 20 bags, like the make_list limit in the query, while Rows
        // still reports every row in range.
        if (sample.size() == 20) break;
        Json bag = row;
        // Per-table legs see only their own columns. The single union instead fills every column
        // missing from a table with null, so a one-union query shows the other tables' columns as
        // nulls.
        if (!per_table) {
          for (const auto& c : union_columns) {
            if (!bag.contains(c)) bag[c] = nullptr;
          }
        }
        sample.push_back(bag);
      }
      // Each result row is Rows, Sample and SourceTable, matching the column list below. Sample
      // travels as JSON text, so the client must parse it.
      rows.push_back({t->rows.size(), sample.dump(), t->meta.name});
    }
    const Json columns = Json::parse(
        R"([{"name":"Rows","type":"long"},{"name":"Sample","type":"dynamic"},
            {"name":"SourceTable","type":"string"}])");
    return {.status = 200,
            .body = Json{{"tables", Json::array({{{"name", "PrimaryResult"},
                                                  {"columns", columns},
                                                  {"rows", rows}}})}}
                        .dump()};
  }
};

// Names are zero-padded below 10, so Table00 to Table99 sort in number order. Row r has Id "r", so
// a table with n rows has n distinct Id texts.
FakeTable numbered_table(int i, int rows) {
  FakeTable t{.meta = {"Table" + std::string(i < 10 ? "0" : "") + std::to_string(i),
                       {{"TimeGenerated", "datetime"}, {"Id", "string"}}},
              .rows = {}};
  for (int r = 0; r < rows; ++r) {
    t.rows.push_back({{"TimeGenerated", "2026-12-15T02:22:16Z"}, {"Id", std::to_string(r)}});
  }
  return t;
}

class ScanTest : public ::testing::Test {
 protected:
  // Every request is routed to the workspace, so a test only has to set up tables. The fixed az
  // call is scripted to return a token that is valid for an hour.
  ScanTest() : server([this](const RecordedRequest& r) { return workspace.answer(r); }) {
    az.on(kTokenCall).out(Json{{"accessToken", "tok"}, {"expires_on", support::now_s() + 3600}}.dump());
    settings.query_api_base = server.url("/v1");
    settings.query_api_scope = kScope;
    settings.az_program = az.program();
    settings.query_timeout = 5000ms;
    credential = std::make_shared<loganalytics::Credential>(settings);
  }

  // Each call connects a new client but shares one credential, so the cached token carries over
  // between scans in the same test.
  std::expected<std::vector<TableSchema>, std::string> run_scan(
      TimeRange range = TimeRange::LastDay) {
    auto client = loganalytics::Client::connect(settings, credential);
    if (!client) return std::unexpected(client.error());
    return scan(*client, kWorkspace, range);
  }

  // The KQL of every POST, in the order the server recorded them.
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.method == "POST") out.push_back(Json::parse(r.body).at("query"));
    }
    return out;
  }

  FakeWorkspace workspace;
  testing::LoopbackServer server;
  testing::FakeAz az;
  Settings settings;
  std::shared_ptr<loganalytics::Credential> credential;
};

std::vector<std::string> table_names(const std::vector<TableSchema>& tables) {
  std::vector<std::string> out;
  for (const auto& t : tables) out.push_back(t.table);
  return out;
}

std::vector<std::string> field_names(const TableSchema& t) {
  std::vector<std::string> out;
  for (const auto& f : t.fields) out.push_back(f.name);
  return out;
}

// 26 tables are listed from Table25 down to Table00, each with i % 3 rows. That makes two batches:
// the first 25 names, then Table00 alone.
TEST_F(ScanTest, BatchesOf25InMetadataOrder) {
  std::vector<std::string> names;
  for (int i = 25; i >= 0; --i) {  // metadata order is not name order
    workspace.tables.push_back(numbered_table(i, i % 3));
    names.push_back(workspace.tables.back().meta.name);
  }
  const auto tables = run_scan(TimeRange::LastWeek);
  ASSERT_TRUE(tables.has_value()) << tables.error();

  // The batches go out together, so they may arrive in either order.
  auto sent = queries();
  // Both sides are sorted, so the comparison checks which queries were sent without depending on
  // which batch went out first.
  std::sort(sent.begin(), sent.end());
  std::vector<std::string> expected = {sample_query({names.begin(), names.begin() + 25}),
                                       sample_query({names.back()})};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sent, expected);
  for (const auto& r : server.requests()) {
    if (r.method == "POST") {
      // The range reaches the service as the ISO duration of LastWeek.
      EXPECT_EQ(Json::parse(r.body).at("timespan"), "P7D");
    }
  }
  // The metadata GET comes before any query.
  EXPECT_EQ(server.requests().at(0).method, "GET");

  // most rows first, equal counts by name
  ASSERT_EQ(tables->size(), 26u);
  // Tables whose i % 3 == 2 have 2 rows, and among them Table02 and Table05 come first by name.
  // Table24 is last by name among the tables with 0 rows.
  EXPECT_EQ(tables->front().table, "Table02");
  EXPECT_EQ((*tables)[1].table, "Table05");
  EXPECT_EQ(tables->back().table, "Table24");
  for (std::size_t i = 1; i < tables->size(); ++i) {
    const auto& a = (*tables)[i - 1];
    const auto& b = (*tables)[i];
    EXPECT_TRUE(a.rows_in_range > b.rows_in_range ||
                (a.rows_in_range == b.rows_in_range && a.table < b.table));
  }
  const auto& t = tables->front();
  EXPECT_EQ(t.rows_in_range, 2u);
  EXPECT_EQ(t.sampled_rows, 2u);
  // Both fields were seen in 2 rows, so name order decides.
  EXPECT_EQ(field_names(t), (std::vector<std::string>{"Id", "TimeGenerated"}));
  EXPECT_EQ(t.fields[0].values, (schema::TextSet{"0", "1"}));
  // The kind comes from the metadata even for a field the sample showed.
  EXPECT_EQ(t.fields[1].kind, "datetime");
}

// 100 tables make four batches of 25, so there are five requests in all: one GET and four POSTs. A
// single az run means the token was fetched once.
TEST_F(ScanTest, HundredTablesOneMetadataRequestFourQueriesOneToken) {
  for (int i = 0; i < 100; ++i) workspace.tables.push_back(numbered_table(i, 1));
  ASSERT_TRUE(run_scan().has_value());
  EXPECT_EQ(server.request_count(), 5u);
  EXPECT_EQ(queries().size(), 4u);
  EXPECT_EQ(az.count(kTokenCall), 1u);

  // a second scan within the token's life starts no az at all
  const auto again = run_scan();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->size(), 100u);
  EXPECT_EQ(az.count(kTokenCall), 1u);
}

// Two tables with disjoint columns besides TimeGenerated check that per-table legs keep each bag
// to its own table's columns.
TEST_F(ScanTest, EachTableKeepsItsOwnColumns) {
  workspace.tables = {
      {{"AppRequests", {{"TimeGenerated", "datetime"}, {"Url", "string"}, {"Code", "int"}}},
       {{{"TimeGenerated", "t1"}, {"Url", "/a"}, {"Code", 200}},
        {{"TimeGenerated", "t2"}, {"Url", "/b"}, {"Code", 500}}}},
      {{"AppTraces", {{"TimeGenerated", "datetime"}, {"Message", "string"},
                      {"Properties", "dynamic"}}},
       {{{"TimeGenerated", "t3"}, {"Message", "hi"}, {"Properties", {{"orderId", "o-1"}}}}}},
  };
  // The stand-in pads a one-union sample as the service does: the other table's columns
  // turn up in every bag.
  {
    auto client = loganalytics::Client::connect(settings, credential);
    // Sending the single-union form directly shows that the fake pads bags. So the clean fields in
    // the later scan come from sample_query's per-table legs.
    const auto padded = client->query(
        kWorkspace,
        "union withsource=SourceTable isfuzzy=true ['AppRequests'], ['AppTraces']\n"
        "| summarize Rows = count(), Sample = make_list(pack_all(), 20) by SourceTable",
        TimeRange::LastDay);
    ASSERT_TRUE(padded.has_value());
    EXPECT_TRUE(padded->at(0).at("Sample").at(0).contains("Message"));
  }

  const auto tables = run_scan();
  ASSERT_TRUE(tables.has_value()) << tables.error();
  ASSERT_EQ(table_names(*tables), (std::vector<std::string>{"AppRequests", "AppTraces"}));
  // Properties is listed as an object, followed by its member Properties.orderId, which flatten
  // produced.
  EXPECT_EQ(field_names((*tables)[0]), (std::vector<std::string>{"Code", "TimeGenerated", "Url"}));
  EXPECT_EQ(field_names((*tables)[1]),
            (std::vector<std::string>{"Message", "Properties", "Properties.orderId",
                                      "TimeGenerated"}));
  for (const auto& t : *tables) {
    for (const auto& f : t.fields) {
      EXPECT_EQ(f.types.size(), 1u) << t.table << " " << f.name;  // no padded nulls
      // Every field appears in every sampled row, since no padding added fields.
      EXPECT_EQ(f.seen_in, t.sampled_rows) << t.table << " " << f.name;
    }
  }
}

// 26 tables put Table25 alone in the second batch, and that batch fails. Its metadata also
// declares Props and SourceTable, so the fallback profile can be checked.
TEST_F(ScanTest, FailedBatchIsSkippedAndItsTablesComeFromMetadata) {
  for (int i = 0; i < 26; ++i) workspace.tables.push_back(numbered_table(i, 2));
  workspace.tables[25].meta.columns.push_back({"Props", "dynamic"});
  workspace.tables[25].meta.columns.push_back({"SourceTable", "string"});
  workspace.failing = {"Table25"};
  const auto tables = run_scan();
  ASSERT_TRUE(tables.has_value()) << tables.error();
  ASSERT_EQ(tables->size(), 26u);
  // With 0 rows Table25 sorts last. Its fields are the declared columns without SourceTable, in
  // name order, with types derived from their kinds, zero counts and no values.
  const auto& last = tables->back();
  EXPECT_EQ(last.table, "Table25");
  EXPECT_EQ(last.rows_in_range, 0u);
  EXPECT_EQ(last.sampled_rows, 0u);
  const std::vector<FieldInfo> expected = {
      {"Id", "string", {"string"}, 0, 0, {}},
      {"Props", "dynamic", {"object"}, 0, 0, {}},
      {"TimeGenerated", "datetime", {"string"}, 0, 0, {}},
  };
  EXPECT_EQ(last.fields, expected);
}

// The batch a sample query covers: the number of its first table ("Table07" -> 7) / 25.
int batch_of(const RecordedRequest& r) {
  const std::string kql = Json::parse(r.body).at("query");
  const auto at = kql.find("['Table");
  // Adding 7 skips "['Table" to land on the digits. stoi reads "07'" as 7 and stops at the quote,
  // so Table07 is in batch 0 and Table100 in batch 4.
  return std::stoi(kql.substr(at + 7, 3)) / 25;
}

TEST_F(ScanTest, BatchesRunFourAtOnceAndAreTakenInBatchOrder) {
  // 120 tables make five batches, the last holding Table100 to Table119, with 1 to 4 rows each.
  for (int i = 0; i < 120; ++i) workspace.tables.push_back(numbered_table(i, 1 + i % 4));
  // Later batches answer first. Each answer also carries a table "Shared" with the same count
  // in every batch and a sample naming the batch: its copies must come out in batch order.
  server.set_handler([this](const RecordedRequest& r) {
    if (r.method == "GET") return workspace.answer(r);
    const int batch = batch_of(r);
    CannedResponse answer = workspace.answer(r);
    Json body = Json::parse(answer.body);
    const Json sample = Json::array({{{"Batch", std::to_string(batch)}}});
    // Shared's count of 5 is more than any numbered table's 1 to 4, so it sorts first. The stable
    // sort keeps its five copies in the order scan joined the batches.
    body["tables"][0]["rows"].push_back({5, sample.dump(), "Shared"});
    answer.body = body.dump();
    // Delays of 250, 200, 150, 100 and 50 ms make the later batches answer first.
    answer.delay = std::chrono::milliseconds(250 - 50 * batch);
    return answer;
  });
  const auto tables = run_scan();
  ASSERT_TRUE(tables.has_value()) << tables.error();

  EXPECT_EQ(queries().size(), 5u);
  // Peak concurrency must reach the client's limit exactly: the batches overlap, but never beyond
  // that limit.
  EXPECT_EQ(server.peak_in_flight(), loganalytics::kQueriesInFlight);
  EXPECT_EQ(az.count(kTokenCall), 1u);
  ASSERT_EQ(tables->size(), 125u);
  std::vector<std::string> shared_batches;
  for (const auto& t : *tables) {
    if (t.table == "Shared") {
      // Each Shared copy has one field, Batch, whose only value names the batch it came from.
      shared_batches.emplace_back(*t.fields.at(0).values.begin());
    } else {
      const int i = std::stoi(t.table.substr(5));
      EXPECT_EQ(t.rows_in_range, static_cast<std::uint64_t>(1 + i % 4)) << t.table;
      // Every table has at most 4 rows, under the 20-row cap, so every row was sampled.
      EXPECT_EQ(t.sampled_rows, t.rows_in_range) << t.table;
    }
  }
  EXPECT_EQ(shared_batches, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(tables->front().table, "Shared");  // 5 rows, more than any numbered table
}

TEST_F(ScanTest, TheScanIsTheSameWhicheverOrderTheBatchesAnswerIn) {
  // 120 tables in 5 batches, each answer held for its own delay so that the batches overlap
  // and come back in another order; failing batches answer 429 (batch 0) or 400 (others).
  // Each scan must equal the one whose batches answer at once.
  for (int i = 0; i < 120; ++i) {
    // i % 7 gives 0 to 6 rows, which leaves many ties for the name tie-break. Every third table
    // declares a column that no sample holds.
    FakeTable t = numbered_table(i, i % 7);
    if (i % 3 == 0) t.meta.columns.push_back({"Extra", "dynamic"});  // never in a sample
    workspace.tables.push_back(std::move(t));
  }
  struct Case {
    const char* name;
    std::array<int, 5> delay_ms;  // per batch
    std::set<int> failing;        // batches
  };
  const Case kCases[] = {
      {"last batch first", {200, 160, 120, 80, 0}, {}},
      {"first batch first", {0, 40, 80, 120, 160}, {}},
      {"the throttled first batch answers last", {240, 0, 40, 80, 120}, {0}},
      {"a rejected batch answers first", {80, 120, 0, 40, 160}, {2}},
      {"only the last batch answered", {0, 40, 80, 120, 200}, {0, 1, 2, 3}},
  };
  for (const auto& c : kCases) {
    // Builds the same handler with or without delays, so the two scans of a case differ only in
    // timing.
    auto handler = [&](bool delayed) {
      return [&, delayed](const RecordedRequest& r) -> CannedResponse {
        if (r.method == "GET") return workspace.answer(r);
        const int batch = batch_of(r);
        CannedResponse answer =
            !c.failing.contains(batch) ? workspace.answer(r)
            : batch == 0 ? CannedResponse{.status = 429, .body = "{}", .headers = {{"Retry-After", "30"}}}
                         : CannedResponse{.status = 400, .body = R"({"error":{"message":"Bad query"}})"};
        if (delayed) answer.delay = std::chrono::milliseconds(c.delay_ms[static_cast<std::size_t>(batch)]);
        return answer;
      };
    };
    server.set_handler(handler(false));
    const auto at_once = run_scan();
    ASSERT_TRUE(at_once.has_value()) << c.name << ": " << at_once.error();

    // The delayed run uses a second server. The base URL is switched to it and then back, so the
    // next case's immediate run goes to the main server.
    testing::LoopbackServer delayed(handler(true));
    settings.query_api_base = delayed.url("/v1");
    const auto overlapping = run_scan();
    settings.query_api_base = server.url("/v1");
    ASSERT_TRUE(overlapping.has_value()) << c.name << ": " << overlapping.error();
    // More than one request in flight shows that the batches really overlapped.
    EXPECT_GT(delayed.peak_in_flight(), 1u) << c.name;
    // Equality covers table order, counts, fields and values, not just table names.
    EXPECT_EQ(*overlapping, *at_once) << c.name;
    ASSERT_EQ(overlapping->size(), 120u) << c.name;
    for (const auto& t : *overlapping) {
      const int i = std::stoi(t.table.substr(5));
      const bool answered = !c.failing.contains(i / 25);
      // Tables of failed batches still appear, built from metadata with 0 rows.
      EXPECT_EQ(t.rows_in_range, answered ? static_cast<std::uint64_t>(i % 7) : 0u) << c.name << " " << t.table;
    }
  }
}

TEST_F(ScanTest, AScanFailsOnlyWhenNoBatchAnswered) {
  // The first batch is throttled and answers last; the others are rejected sooner.
  struct Case {
    const char* name;
    int tables;
    std::set<int> failing;        // batches
    std::optional<std::string> error;  // none: the scan passes
  };
  // The expected error is the first batch's throttling message, even though the 400s arrive
  // sooner, because scan reports the first failure in batch order.
  const Case kCases[] = {
      {"every batch failed", 60, {0, 1, 2}, "throttled by Azure — retry in 30s"},
      {"the only batch failed", 3, {0}, "throttled by Azure — retry in 30s"},
      {"only the first batch failed", 60, {0}, std::nullopt},
      {"all but the last failed", 60, {0, 1}, std::nullopt},
  };
  for (const auto& c : kCases) {
    workspace.tables.clear();
    for (int i = 0; i < c.tables; ++i) workspace.tables.push_back(numbered_table(i, 2));
    // The handler captures the current case by reference, and the scan finishes before the loop
    // moves on.
    server.set_handler([&](const RecordedRequest& r) {
      if (r.method == "GET") return workspace.answer(r);
      const int batch = batch_of(r);
      if (!c.failing.contains(batch)) return workspace.answer(r);
      if (batch == 0) {
        return CannedResponse{.status = 429, .body = "{}", .headers = {{"Retry-After", "30"}}, .delay = 200ms};
      }
      return CannedResponse{.status = 400, .body = R"({"error":{"message":"Bad query"}})"};
    });
    const auto tables = run_scan();
    if (c.error) {
      ASSERT_FALSE(tables.has_value()) << c.name;
      EXPECT_EQ(tables.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(tables.has_value()) << c.name << ": " << tables.error();
      EXPECT_EQ(tables->size(), static_cast<std::size_t>(c.tables)) << c.name;
    }
  }
}

// Every request answers 403, so the metadata request fails and the scan ends before any query,
// returning the client's access-denied text.
TEST_F(ScanTest, MetadataFailureIsTheScanFailure) {
  server.set_handler([](const RecordedRequest&) {
    return CannedResponse{.status = 403, .body = R"({"error":{"message":"Forbidden"}})"};
  });
  const auto tables = run_scan();
  ASSERT_FALSE(tables.has_value());
  EXPECT_EQ(tables.error(),
            "access denied (Forbidden) — the signed-in user needs the Log Analytics Reader role "
            "on this workspace");
  // The metadata GET is the only request sent.
  EXPECT_EQ(server.request_count(), 1u);
}

// With no tables the metadata lists none, so scan returns an empty result without sending a query.
TEST_F(ScanTest, EmptyWorkspaceSendsNoQuery) {
  const auto tables = run_scan();
  ASSERT_TRUE(tables.has_value());
  EXPECT_TRUE(tables->empty());
  EXPECT_EQ(server.request_count(), 1u);
}

// A hand-written answer with odd rows. A SourceTable that is not a string drops its row. A table
// missing from the metadata is still profiled, without kinds. A Rows value that is not a count or
// is negative counts as 0. A Sample that is no list gives no sampled rows.
TEST_F(ScanTest, OddResultRows) {
  workspace.tables = {numbered_table(1, 0), numbered_table(2, 0)};
  server.set_handler([this](const RecordedRequest& r) {
    if (r.method == "GET") return workspace.answer(r);
    return CannedResponse{
        .status = 200,
        .body = R"({"tables":[{"name":"PrimaryResult","columns":[{"name":"SourceTable"},
            {"name":"Rows"},{"name":"Sample"}],"rows":[
            [7, 5, "[]"],
            ["Table01", "many", "[{\"Id\":\"x\"}]"],
            ["Table02", -4, "not a list"],
            ["Unlisted", 9, "[{\"Extra\":1.5}]"]]}]})"};
  });
  const auto tables = run_scan();
  ASSERT_TRUE(tables.has_value()) << tables.error();
  // Unlisted, with 9 rows, leads; Table01 and Table02 both count 0 and stay in name order.
  ASSERT_EQ(table_names(*tables), (std::vector<std::string>{"Unlisted", "Table01", "Table02"}));
  EXPECT_EQ((*tables)[0].rows_in_range, 9u);
  ASSERT_EQ((*tables)[0].fields.size(), 1u);
  EXPECT_EQ((*tables)[0].fields[0].kind, "");  // not in the metadata
  EXPECT_EQ((*tables)[0].fields[0].values, (schema::TextSet{"1.5"}));
  EXPECT_EQ((*tables)[1].rows_in_range, 0u);   // "many" is not a count
  // Table01's one-bag sample was profiled even though its count could not be read.
  EXPECT_EQ((*tables)[1].sampled_rows, 1u);
  EXPECT_EQ((*tables)[2].rows_in_range, 0u);   // neither is a negative number
  EXPECT_EQ((*tables)[2].sampled_rows, 0u);    // the sample was no list
}

}  // namespace
}  // namespace qor::schema
