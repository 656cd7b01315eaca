/*
 * Tests the export service on one fixture trace: the bundle's round trip, the message for each
 * unusable bundle, redaction reaching all three formats, HTML escaping and self-containment, CSV
 * quoting and formula defusing, and choosing the format by file extension. Each test gets its
 * bundle from bundle(), which builds the trace with fetched() and passes it to bundle_of. The only
 * state the tests share is the spec and rows set up by the constructor.
 */
#include "services/export/export.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/trace/rules.hpp"
#include "support/files.hpp"
#include "support/time.hpp"
#include "testing/temp_dir.hpp"

namespace qor::exporting {
namespace {

using support::Json;
using ::testing::HasSubstr;
using ::testing::Not;

// A trace of three tables: two bound (one with rows, one failed), one off the key's path.
struct ExportFixture : ::testing::Test {
  trace::TraceSpec spec;
  std::vector<std::string> tables = {"AppRequests", "AppTraces", "Heartbeat"};
  std::map<std::string, trace::TableRows> rows;

  ExportFixture() {
    spec.key.id = std::string("AppRequests\x01OrderId");
    spec.key.label = "OrderId";
    spec.key.bindings.push_back({.table = "AppRequests", .field = "OrderId", .kind = "string"});
    spec.key.bindings.push_back({.table = "AppTraces", .field = "OrderId", .kind = "string"});
    spec.value = "SO-1";
    spec.time_field = "timegenerated";
    spec.label_field = "name";
    spec.detail_fields = {"name", "clientip"};
    // A whole-day window. bundle() strips it from the spec it passes on, so the check at 159 shows
    // that bundle_of takes the window from the fetched trace.
    spec.window = loganalytics::TimeWindow{*support::parse_timestamp_ms("2026-12-01T00:00:00Z"),
                                           *support::parse_timestamp_ms("2026-12-02T00:00:00Z")};
    // The rows are out of time order (10:00 before 09:00), so the tests can tell the bundle's
    // query order apart from the time order used for cards. ClientIp at the top and ClientIP
    // nested under Properties differ in case, to exercise redaction at depth. The two Name values
    // carry a formula and markup with a comma, quotes and a line break.
    rows["AppRequests"].rows = {
        Json{{"TimeGenerated", "2026-12-01T10:00:00Z"}, {"OrderId", "SO-1"}, {"Name", "=HYPERLINK(\"x\")"},
             {"ClientIp", "10.0.0.1"}, {"Properties", {{"User", {{"ClientIP", "10.0.0.2"}}}}}},
        Json{{"TimeGenerated", "2026-12-01T09:00:00Z"}, {"OrderId", "SO-1"},
             {"Name", "<script>alert(1)</script>, \"quoted\"\nline"}, {"ResultCode", 500}},
    };
    // AppTraces failed, and Heartbeat has no entry at all: it is the table off the key's path.
    rows["AppTraces"].error = "the workspace rejected the query: no such table";
  }

  // Builds the trace as a fetch would, then sets the window and queries that trace_from_rows
  // leaves to the caller.
  trace::Trace fetched() const {
    trace::Trace t = trace::trace_from_rows(spec, tables, rows, false);
    t.window = trace::Span{spec.window->start_ms, spec.window->end_ms};
    t.queries = {{{"AppRequests", "AppTraces"}, "let v = \"SO-1\";\nunion ..."}};
    return t;
  }
  // The single error rule matches ResultCode 500, which makes the 09:00 card the red one in the
  // HTML.
  Bundle bundle() const {
    trace::TraceSpec plain = spec;
    plain.window.reset();
    return bundle_of(fetched(), plain, tables, "shop", "0f8fad5b-d9cb-469f-a165-70867728950e", "",
                     {{"resultcode", "", "500"}});
  }
};

TEST_F(ExportFixture, BundleKeepsEveryRowAndReadsBackTheSameTrace) {
  const Bundle b = bundle();
  ASSERT_EQ(b.rows.at("AppRequests").rows, rows.at("AppRequests").rows);  // query order kept
  EXPECT_EQ(b.rows.at("AppTraces").error, rows.at("AppTraces").error);
  EXPECT_EQ(b.spec.window, spec.window);

  const std::string text = write_bundle(b);
  auto back = read_bundle(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, b);
  // Writing what was read gives the same text, so writing is deterministic and loses nothing.
  EXPECT_EQ(write_bundle(*back), text);
  EXPECT_EQ(trace_of(*back), fetched());

  Bundle relaned = b;
  relaned.lane_field = "name";
  // Only the lane count is compared with relaning the fetched trace directly.
  EXPECT_EQ(trace_of(relaned).lanes.size(), trace::relane(fetched(), "name", {}).lanes.size());
}

TEST_F(ExportFixture, BrokenBundlesGetAClearMessage) {
  const std::string good = write_bundle(bundle());
  // Replaces the first occurrence of `from` in the good bundle. EXPECT_NE flags a case whose
  // anchor text no longer appears in the written bundle.
  const auto edited = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  struct Case {
    std::string text;
    const char* message;
  };
  // A duplicate member such as "partial" and an object where a list was expected are both reported
  // as incomplete JSON. A repeated table name gets its own message. 100,000 brackets exceed the
  // 200-level depth limit.
  const Case kCases[] = {
      {good.substr(0, good.size() / 2), "not complete JSON"},
      {"", "not complete JSON"},
      {"[1, 2]", "not a trace bundle"},
      {R"({"format": "something else", "version": 1})", "not a trace bundle"},
      {edited("\"version\": 1", "\"version\": 7"), "later version of the program (format 7)"},
      {edited("\"version\": 1", "\"version\": \"1\""), "no format version"},
      {edited("\"value\": \"SO-1\"", "\"value\": 5"), "value is not a text"},
      {edited("\"bindings\": [", "\"bindingz\": ["), "key.bindings is missing"},
      {edited("\"start\": \"2026-12-01T00:00:00.000Z\"", "\"start\": \"soon\""), "window.start is not a time"},
      {edited("\"name\": \"AppTraces\"", "\"name\": \"AppRequests\""), "a second time"},
      {edited("\"rows\": [", "\"rows\": {\"a\": ["), "not complete JSON"},
      {edited("\"tables\": [", "\"tables\": 3, \"x\": ["), "tables is not a list"},
      {edited("\"range\": \"LastDay\"", "\"range\": \"Forever\""), "range"},
      {edited("\"partial\": false", "\"partial\": false, \"partial\": true"), "not complete JSON"},
      {std::string(100'000, '[') + std::string(100'000, ']'), "nested more than 200 levels deep"},
      {edited("\"rows\": [", "\"rows\": [" + std::string(100'000, '[')), "nested more than 200"},
  };
  for (const Case& c : kCases) {
    auto read = read_bundle(c.text);
    ASSERT_FALSE(read) << c.message;
    EXPECT_THAT(read.error(), HasSubstr(c.message));
    // Every refusal, whatever the cause, opens with the same phrase.
    EXPECT_TRUE(read.error().starts_with("This trace file")) << read.error();
  }
}

TEST_F(ExportFixture, RedactionReachesEveryFormatAtAnyDepth) {
  // The uppercase "ClientIP" also matches the top-level "ClientIp", because names are compared
  // lower-cased.
  const Redaction fields = {"ClientIP"};
  const Bundle b = redacted(bundle(), fields);
  const Json& first = b.rows.at("AppRequests").rows[0];
  EXPECT_EQ(first["ClientIp"], "‹redacted›");
  EXPECT_EQ(first["Properties"]["User"]["ClientIP"], "‹redacted›");
  EXPECT_EQ(first["OrderId"], "SO-1");
  for (const std::string& text :
       {write_bundle(b), write_html(b, 0), write_csv(b)}) {
    EXPECT_THAT(text, Not(HasSubstr("10.0.0.1")));
    EXPECT_THAT(text, Not(HasSubstr("10.0.0.2")));
    EXPECT_THAT(text, HasSubstr("‹redacted›"));
  }
  // A dotted path names one place only.
  const Bundle by_path = redacted(bundle(), {"properties.user.clientip"});
  EXPECT_EQ(by_path.rows.at("AppRequests").rows[0]["ClientIp"], "10.0.0.1");
  EXPECT_EQ(by_path.rows.at("AppRequests").rows[0]["Properties"]["User"]["ClientIP"], "‹redacted›");
}

TEST_F(ExportFixture, HtmlIsSelfContainedAndEscaped) {
  const std::string html = write_html(bundle(), 0);
  EXPECT_THAT(html, Not(HasSubstr("<script")));
  EXPECT_THAT(html, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_THAT(html, Not(HasSubstr("src=")));
  EXPECT_THAT(html, Not(HasSubstr("href=")));
  EXPECT_THAT(html, Not(HasSubstr("url(http")));
  EXPECT_THAT(html, HasSubstr("default-src 'none'"));
  EXPECT_THAT(html, HasSubstr(std::string(stylesheet().substr(0, 200))));
  std::size_t cards = 0;
  for (auto at = html.find("<details class=\"block"); at != std::string::npos;
       at = html.find("<details class=\"block", at + 1))
    ++cards;
  // Both cards come from AppRequests' two rows. The failed AppTraces lane has no card and shows
  // only its error text, as 246 checks.
  EXPECT_EQ(cards, 2u);
  // Cards run in time order, so the 09:00 row with ResultCode 500 is the first block.
  EXPECT_EQ(html.find("<details class=\"block errored\""), html.find("<details class=\"block"))
      << "the 500 card (earliest) is red";
  EXPECT_THAT(html, HasSubstr("no such table"));
}

TEST_F(ExportFixture, CsvQuotesAndDefusesFormulas) {
  const std::string csv = write_csv(bundle());
  EXPECT_TRUE(csv.starts_with("table,time,label,key value,row\r\n"));
  // The 09:00 card comes first; its label holds a comma, quotes and a line break.
  EXPECT_THAT(csv, HasSubstr("AppRequests,2026-12-01T09:00:00.000Z,\"<script>alert(1)</script>, "
                             "\"\"quoted\"\"\nline\",SO-1,"));
  // The formula label is prefixed with an apostrophe and, because it contains quotes, is quoted
  // with its quotes doubled.
  EXPECT_THAT(csv, HasSubstr(",\"'=HYPERLINK(\"\"x\"\")\",SO-1,"));
  std::size_t lines = 0;
  for (auto at = csv.find("\r\n"); at != std::string::npos; at = csv.find("\r\n", at + 1)) ++lines;
  // The bare "\n" inside the quoted label is not counted, because only CRLF pairs are counted.
  EXPECT_EQ(lines, 3u);  // header and two cards
}

TEST_F(ExportFixture, ExportPicksTheFormatByExtension) {
  testing::TempDir dir;
  // "t.HTML" shows that the extension is matched regardless of case.
  for (const char* name : {"t.qortrace.json", "t.HTML", "t.csv"}) {
    ASSERT_TRUE(export_to(dir.path() / name, bundle(), {}, 0)) << name;
    EXPECT_TRUE(support::read_file(dir.path() / name)) << name;
  }
  EXPECT_TRUE(read_bundle(*support::read_file(dir.path() / "t.qortrace.json")));
  auto refused = export_to(dir.path() / "t.txt", bundle(), {}, 0);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr(".qortrace.json, .html or .csv"));
  // A name made only of the bundle extension is not given a format.
  EXPECT_FALSE(format_for(".qortrace.json"));
  // A directory that does not exist makes the write fail instead of creating it.
  EXPECT_FALSE(export_to(dir.path() / "missing" / "t.csv", bundle(), {}, 0));
}

}  // namespace
}  // namespace qor::exporting
