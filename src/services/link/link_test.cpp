/*
 * Tests the link format end to end: links built from a sample are parsed back field for field,
 * damaged or hostile texts are refused with a reason that names the fault, and the forms a browser
 * hands over are accepted. Further suites cover finding a key by identity and then by label, the
 * portal link's compressed query, the round trip between a trace spec and a link, and links over
 * several workspaces. Most tests are tables of cases run in a loop, each assertion streaming the
 * case's name or text so that a failure shows which case broke.
 */
#include "services/link/link.hpp"

#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/link/portal.hpp"
#include "services/link/trace_link.hpp"
#include "support/time.hpp"

namespace qor::link {
namespace {

using ::testing::HasSubstr;

// The baseline every case edits: one workspace, no lanes, rules or card. The end time carries half
// a second, so a window that loses its milliseconds fails the round trip.
Link sample() {
  Link l;
  l.workspace_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  l.workspace_name = "shop-prod";
  l.key_label = "OrderId";
  l.key_table = "AppRequests";
  l.key_field = "Properties.OrderId";
  l.value = "SO-1001";
  l.window = {*support::parse_timestamp_ms("2026-12-15T02:00:00Z"),
              *support::parse_timestamp_ms("2026-12-16T02:00:00.500Z")};
  return l;
}

// Each case changes the sample, then build followed by parse must give back an equal Link. The
// text must also hold no blank, quote, angle bracket or backslash, which shows that
// percent-encoding covers them.
TEST(Link, RoundTripsEveryField) {
  struct Case {
    const char* name;
    void (*change)(Link&);
  };
  const Case kCases[] = {
      {"plain", [](Link&) {}},
      {"no name, lanes, card", [](Link& l) {
         l.workspace_name.clear();
         l.lane_field = "properties.service";
         l.card = "AppRequests#12";
       }},
      {"quotes and reserved characters in the value", [](Link& l) {
         // Holds every character that separates or escapes link fields (&, =, %, #, ?, :, +), so
         // each must be encoded on the way out and come back unchanged.
         l.value = R"(a"b'c\d&e=f%g#h?i:j+k l)";
       }},
      {"non-ASCII", [](Link& l) {
         l.value = "Bestellung–Ü €";
         l.workspace_name = "Prüfung “prod”";
       }},
      {"rules with colons, empty value and a display name", [](Link& l) {
         // The second rule holds ':' in two of its parts and the others leave parts empty; only
         // the second round of encoding keeps such colons from splitting a rule.
         l.rules = {{"level", "", "Error"},
                    {"properties.status:code", "Status", "5:00"},
                    {"resultcode", "", ""}};
       }},
      {"largest value", [](Link& l) { l.value = std::string(kMaxValueBytes, 'x'); }},
  };
  for (const Case& c : kCases) {
    Link l = sample();
    c.change(l);
    const std::string text = build(l);
    auto back = parse(text);
    ASSERT_TRUE(back) << c.name << ": " << back.error();
    EXPECT_EQ(*back, l) << c.name;
    EXPECT_EQ(text.find_first_of(" \"'<>\\"), std::string::npos) << c.name << ": " << text;
  }
}

TEST(Link, RefusesHostileOrMalformedLinksWithAReason) {
  const std::string good = build(sample());
  // Edits the first occurrence of a pattern in the good text. The patterns are written as build
  // encodes them (':' as %3A), and EXPECT_NE flags a case whose pattern no longer appears.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  struct Case {
    std::string text;
    const char* reason;
  };
  // Each reason is matched as a substring of parse's error. The 100 KiB value must be reported
  // against the 32 KiB link limit, not the value limit, so the whole link's length is checked
  // first. A value of two blanks counts as empty. The control character in "%C2%85" lies outside
  // ASCII. In the last rule the '%' is itself encoded, so the control character appears only after
  // the rule part's second decoding, and it must still be refused.
  const Case kCases[] = {
      {"https://example.com/trace?v=1", "not a qor-analytics: link"},
      {"qor-analytics:settings?v=1", "names nothing"},
      {"qor-analytics:trace", "names no trace"},
      {replaced("v=1", "v=2"), "later version"},
      {replaced("v=1", "v=x"), "format version"},
      {replaced("v=1&", ""), "no format version"},
      {good + "&colour=red", "unknown field “colour”"},
      {good + "&" + std::string(300, 'q') + "=1", "unknown field with an unreadable name"},
      {good + "&value=other", "given twice"},
      {replaced("&start=2026-12-15T02%3A00%3A00.000Z", ""), "no time window"},
      {replaced("&end=2026-12-16T02%3A00%3A00.500Z", ""), "no time window"},
      {replaced("2026-12-15T02%3A00%3A00.000Z", "2026-12-15T02%3A00%3A00%2B01%3A00"),
       "two UTC times"},
      {replaced("2026-12-15T02%3A00%3A00.000Z", "yesterday"), "two UTC times"},
      {replaced("2026-12-15T02%3A00%3A00.000Z", "2026-12-17T02%3A00%3A00Z"), "ends before"},
      {replaced("0f8fad5b-d9cb-469f-a165-70867728950e",
                "0f8fad5b-d9cb-469f-a165-70867728950e%22%20or%201%3D1"),
       "not a workspace id"},
      {replaced("table=AppRequests", "table=App%27%5D%20%7C%20take%201"), "not a table name"},
      {replaced("value=SO-1001", "value=SO%0A1001"), "control characters"},
      {replaced("value=SO-1001", "value=SO%C2%851001"), "control characters"},
      {replaced("key=OrderId", "key=Order%1BId"), "control characters"},
      {replaced("value=SO-1001", "value=SO%FF1001"), "not valid UTF-8"},
      {replaced("value=SO-1001", "value=SO%2"), "broken %-escape"},
      {replaced("value=SO-1001", "value=%20%20"), "value is empty"},
      {replaced("value=SO-1001", "value=" + std::string(kMaxValueBytes + 1, 'x')),
       "longer than 4096 bytes"},
      {replaced("value=SO-1001", "value=" + std::string(100 * 1024, 'x')), "longer than 32 KiB"},
      {replaced("&value=SO-1001", ""), "names no value"},
      {good + "&card=AppRequests%23x", "not a card"},
      {good + "&rule=level", "not a field and a value"},
      {good + "&rule=level%3Aa%3Ab%3Ac", "not a field and a value"},
      {good + "&rule=level%3A%250A", "control characters"},
  };
  for (const Case& c : kCases) {
    auto parsed = parse(c.text);
    ASSERT_FALSE(parsed) << c.text.substr(0, 200);
    EXPECT_THAT(parsed.error(), HasSubstr(c.reason)) << c.text.substr(0, 200);
  }
  std::string many = good;
  // The loop runs for i = 0 … 64, adding 65 rules, one past kMaxRules.
  for (std::size_t i = 0; i <= kMaxRules; ++i) many += "&rule=a%3Ab";
  EXPECT_THAT(parse(many).error(), HasSubstr("more than 64 error rules"));
}

// A scheme in another case, "//" after the scheme, surrounding whitespace, a trailing fragment and
// empty fields from "&&" must all give back the sample unchanged.
TEST(Link, AcceptsTheFormsABrowserHandsOver) {
  const std::string good = build(sample());
  // Everything after the scheme's colon, "trace?v=1&…", so the scheme can be rewritten in front of
  // it.
  const std::string rest = good.substr(good.find(':') + 1);
  for (const std::string& text :
       {"QOR-Analytics:" + rest, "qor-analytics://" + rest, "  " + good + "\n", good + "#top",
        good + "&&"}) {
    auto parsed = parse(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(*parsed, sample());
  }
}

TEST(Link, FindsTheKeyByIdentityThenByLabel) {
  discover::KeyCandidate by_id;
  // A key id is its table and field joined by '\x01'; key_identity splits it back, as the last
  // assertions show.
  by_id.id = std::string("AppRequests\x01Properties.OrderId");
  by_id.label = "orderId";
  discover::KeyCandidate by_label;
  by_label.id = std::string("AppTraces\x01OrderId");
  by_label.label = "OrderId";
  const Link l = sample();
  // by_id is found although its label differs and it stands second: a matching identity wins over
  // a matching label, whatever the order.
  EXPECT_EQ(find_key(l, {by_label, by_id})->id, by_id.id);
  // With no candidate of that identity, the exact label "OrderId" selects by_label; an empty list
  // gives nullptr.
  EXPECT_EQ(find_key(l, {by_label})->id, by_label.id);
  EXPECT_EQ(find_key(l, {}), nullptr);
  auto identity = key_identity(by_id);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->table, "AppRequests");
  EXPECT_EQ(identity->field, "Properties.OrderId");
}

TEST(PortalLink, DecodesBackToTheQuery) {
  const std::string query =
      "let v = \"SO-1\";\nunion isfuzzy=true\n    (['AppRequests'] | where TimeGenerated between "
      "(datetime(2026-12-15T02:00:00.000Z) .. datetime(2026-12-16T02:00:00.000Z)) | where "
      "['OrderId'] == v)\n| take 200 // ünïcode";
  // The URL is split into a fixed prefix holding the encoded resource id, the encoded query, and a
  // timespan suffix.
  const std::string url =
      portal_query_url(workspace_resource_id("1111", "rg", "shop"), query, sample().window);
  const std::string prefix =
      "https://portal.azure.com/#blade/Microsoft_Azure_Monitoring_Logs/LogsBlade/resourceId/"
      "%2Fsubscriptions%2F1111%2FresourceGroups%2Frg%2Fproviders%2FMicrosoft.OperationalInsights"
      "%2Fworkspaces%2Fshop/source/LogsBlade.AnalyticsShareLinkToQuery/q/";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  // The window's end keeps its .500 milliseconds in the portal's interval too.
  const std::string suffix = "/timespan/2026-12-15T02%3A00%3A00.000Z%2F2026-12-16T02%3A00%3A00.500Z";
  ASSERT_TRUE(url.ends_with(suffix)) << url;
  const std::string encoded = url.substr(prefix.size(), url.size() - prefix.size() - suffix.size());
  // Base64 output may hold '/', '+' and '='; after percent-encoding none remains to break the URL
  // path.
  EXPECT_EQ(encoded.find_first_of("/+="), std::string::npos);
  auto decoded = decode_portal_query(encoded);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, query);
  // The compressed bytes are a gzip member: magic, deflate, no name, no time stamp.
  const std::string gz = *base64_decode(*percent_decode(encoded));
  EXPECT_EQ(gz.substr(0, 3), std::string("\x1f\x8b\x08", 3));
  EXPECT_EQ(gz.substr(4, 4), std::string(4, '\0'));
}

TEST(PortalLink, Base64AndGzipRefuseDamage) {
  // Inputs of 0 to 6 bytes cover every remainder modulo 3, so each padding case round-trips.
  for (std::string_view s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"})
    EXPECT_EQ(*base64_decode(base64_encode(s)), s);
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  // "Zm9" is not a multiple of four characters, '!' is outside the alphabet, "Z===" puts padding
  // in the second position, and "Zm=v" has data after padding.
  for (std::string_view bad : {"Zm9", "Zm9v!mFy", "Z===", "Zm=v"}) EXPECT_FALSE(base64_decode(bad)) << bad;
  const std::string gz = gzip(std::string(10000, 'a'));
  // Half a stream ends before the gzip trailer; gunzip must refuse it rather than return the
  // partial output.
  EXPECT_FALSE(gunzip(gz.substr(0, gz.size() / 2), 1 << 20));
  // 10000 decompressed bytes against a limit of 100.
  EXPECT_FALSE(gunzip(gz, 100));  // longer than allowed
  EXPECT_FALSE(gunzip("not compressed", 1 << 20));
  // Refused at the first step, since "%ZZ" is no percent-escape.
  EXPECT_FALSE(decode_portal_query("%ZZ"));
}

}  // namespace
}  // namespace qor::link

namespace qor::link {
namespace {

TEST(TraceLink, ATracesLinkOpensToTheSameSpec) {
  discover::Insights insights;
  discover::KeyCandidate key;
  key.id = std::string("AppRequests\x01Properties.OrderId");
  key.label = "OrderId";
  key.bindings.push_back({.table = "AppRequests", .field = "Properties.OrderId"});
  insights.keys = {key};
  insights.tables = {"AppRequests"};
  trace::TraceSpec spec = trace::default_trace_spec(insights, key, "SO-1", loganalytics::TimeRange::LastHour);
  trace::Trace fetched;
  // An absolute window of 3,600,000 ms, one hour; the link must take this window and not the
  // relative LastHour range, so opening it later shows the same rows.
  fetched.window = trace::Span{1'000'000, 4'600'000};

  auto l = link_for(spec, fetched, sample().workspace_id, "shop", "name", {{"level", "", "Error"}},
                    "AppRequests#3");
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->window, (loganalytics::TimeWindow{1'000'000, 4'600'000}));
  auto opened = parse(build(*l));
  ASSERT_TRUE(opened) << opened.error();
  auto back = spec_for(*opened, insights);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->key, spec.key);
  EXPECT_EQ(back->value, "SO-1");
  EXPECT_EQ(back->window, l->window);

  // With the key gone from the insights, spec_for refuses and names the key by label and by
  // table.field.
  insights.keys.clear();
  EXPECT_THAT(spec_for(*opened, insights).error(),
              HasSubstr("no correlation key “OrderId” (AppRequests.Properties.OrderId)"));
  // A value over kMaxValueBytes is refused by link_for itself, so no link is built that parse
  // would refuse.
  spec.value = std::string(kMaxValueBytes + 1, 'x');
  EXPECT_THAT(link_for(spec, fetched, sample().workspace_id, "", "", {}, "").error(),
              HasSubstr("longer than"));
}

}  // namespace
}  // namespace qor::link

namespace qor::link {
namespace {

constexpr const char* kPayments = "3d9a7c1e-5b2f-4a8d-9c6e-0f1b2a3c4d5e";
constexpr const char* kLegacy = "7c2e4b6d-1a3f-4e5b-8c9d-0a1b2c3d4e5f";

// The sample, followed across the shop's and the payment team's workspaces.
Link across() {
  Link l = sample();
  l.more_workspaces = {{kPayments, "payments-prod"}};
  // In a trace over several workspaces the table and card are shown names, "{workspace} /
  // {table}".
  l.key_table = "payments-prod / PaymentEvents_CL";
  l.key_field = "OrderRef";
  l.card = "shop-prod / AppRequests#3";
  return l;
}

TEST(Link, OneWorkspaceIsWrittenAsItAlwaysWas) {
  Link l = sample();
  l.card = "AppRequests#12";
  // The exact text: fields in a fixed order, '#' written %23 and ':' written %3A, and empty lanes
  // or rules left out.
  EXPECT_EQ(build(l),
            "qor-analytics:trace?v=1&ws=0f8fad5b-d9cb-469f-a165-70867728950e&wsname=shop-prod&key=OrderId"
            "&table=AppRequests&field=Properties.OrderId&value=SO-1001&start=2026-12-15T02%3A00%3A00.000Z"
            "&end=2026-12-16T02%3A00%3A00.500Z&card=AppRequests%2312");
  EXPECT_EQ(workspaces_of(l), (std::vector<LinkWorkspace>{{l.workspace_id, "shop-prod"}}));
}

TEST(Link, SeveralWorkspacesAreNamedInOrderAndRoundTrip) {
  // Each wsname follows its own ws; the blanks and '/' of shown names are percent-encoded.
  EXPECT_EQ(build(across()),
            "qor-analytics:trace?v=1&ws=0f8fad5b-d9cb-469f-a165-70867728950e&wsname=shop-prod"
            "&ws=3d9a7c1e-5b2f-4a8d-9c6e-0f1b2a3c4d5e&wsname=payments-prod&key=OrderId"
            "&table=payments-prod%20%2F%20PaymentEvents_CL&field=OrderRef&value=SO-1001"
            "&start=2026-12-15T02%3A00%3A00.000Z&end=2026-12-16T02%3A00%3A00.500Z"
            "&card=shop-prod%20%2F%20AppRequests%233");
  struct Case {
    const char* name;
    void (*change)(Link&);
  };
  const Case kCases[] = {
      {"two", [](Link&) {}},
      {"three, the middle one without a name hint", [](Link& l) {
         // The middle workspace has no name hint, so no wsname follows its id, and the table names
         // the third workspace.
         l.more_workspaces = {{kPayments, ""}, {kLegacy, "legacy (rg-old)"}};
         l.key_table = "legacy (rg-old) / Orders_CL";
       }},
      {"the first without a name hint, no card", [](Link& l) {
         l.workspace_name.clear();
         l.card.clear();
       }},
      {"a label with its customer id", [](Link& l) {
         // A shown name may carry the customer id in parentheses after the workspace name.
         l.key_table = std::string("payments-prod (") + kPayments + ") / PaymentEvents_CL";
       }},
  };
  for (const Case& c : kCases) {
    Link l = across();
    c.change(l);
    auto back = parse(build(l));
    ASSERT_TRUE(back) << c.name << ": " << back.error();
    EXPECT_EQ(*back, l) << c.name;
    EXPECT_EQ(workspaces_of(*back).size(), 1 + l.more_workspaces.size()) << c.name;
  }
  // Each name hint belongs to the id before it, wherever the pair stands.
  auto moved = parse("qor-analytics:trace?v=1&key=OrderId&ws=" + std::string(kLegacy) + "&table=a%20%2F%20T" +
                     "&ws=" + sample().workspace_id + "&wsname=shop&field=f&value=v" +
                     "&start=2026-12-15T02%3A00%3A00Z&end=2026-12-16T02%3A00%3A00Z");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(workspaces_of(*moved),
            (std::vector<LinkWorkspace>{{kLegacy, ""}, {sample().workspace_id, "shop"}}));
}

TEST(Link, WorkspacesAndShownTableNamesAreChecked) {
  const std::string one = build(sample());
  const std::string two = build(across());
  const auto replaced = [](std::string s, std::string_view from, std::string_view to) {
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  // The sample's workspace plus 16 more gives 17, one past kMaxWorkspaces.
  std::string seventeen = one;
  for (int i = 0; i < 16; ++i) {
    char id[40];
    // "%012d" pads the index to twelve digits, so each id is a distinct well-formed GUID.
    std::snprintf(id, sizeof id, "00000000-0000-0000-0000-%012d", i);
    seventeen += std::string("&ws=") + id;
  }
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  };
  // In a link of one workspace a repeated wsname is "given twice"; in a link of several a second
  // hint for one id "follows no workspace id". The upper-case repeat of the first id must count as
  // the same workspace, so ids are compared regardless of case.
  const Case kCases[] = {
      // One workspace: exactly as before, its name hint anywhere, shown names refused.
      {"one, name hint twice", one + "&wsname=x", "“wsname” is given twice"},
      {"one, a shown table name", replaced(one, "table=AppRequests", "table=shop%20%2F%20AppRequests"),
       "not a table name"},
      {"one, a shown card", one + "&card=shop%20%2F%20AppRequests%231", "not a card"},
      // Several.
      {"several, plain table", replaced(two, "payments-prod%20%2F%20PaymentEvents_CL", "PaymentEvents_CL"),
       "not a table of several workspaces"},
      {"several, plain card", replaced(two, "shop-prod%20%2F%20AppRequests%233", "AppRequests%233"), "not a card"},
      {"several, no workspace before the slash", replaced(two, "payments-prod%20%2F%20", "%20%2F%20"),
       "not a table of several"},
      {"several, blank-edged workspace", replaced(two, "payments-prod%20%2F%20", "payments-prod%20%20%2F%20"),
       "not a table of several"},
      {"several, hostile table", replaced(two, "PaymentEvents_CL", "T%27%5D%20%7C%20take%201"),
       "not a table of several"},
      {"the same workspace twice", one + "&ws=0F8FAD5B-D9CB-469F-A165-70867728950E", "twice"},
      {"a second id that is no GUID", replaced(two, kPayments, "payments"), "not a workspace id"},
      {"a name hint before any id", "qor-analytics:trace?v=1&wsname=x&" + two.substr(two.find("ws=")),
       "follows no workspace id"},
      {"two name hints for one id", replaced(two, "wsname=payments-prod", "wsname=payments-prod&wsname=p"),
       "follows no workspace id"},
      {"a name hint with control characters", replaced(two, "wsname=payments-prod", "wsname=pay%0Aments"),
       "control characters"},
      {"more than sixteen", seventeen, "more than 16 workspaces"},
      {"a second id without a value", one + "&ws", "not a workspace id"},
  };
  for (const Case& c : kCases) {
    auto parsed = parse(c.text);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_THAT(parsed.error(), HasSubstr(c.reason)) << c.name;
  }
  // One workspace's name hint may still stand anywhere.
  auto hint_first = parse(replaced(one, "ws=0f8fad5b-d9cb-469f-a165-70867728950e&wsname=shop-prod",
                                   "wsname=shop-prod&ws=0f8fad5b-d9cb-469f-a165-70867728950e"));
  ASSERT_TRUE(hint_first) << hint_first.error();
  EXPECT_EQ(*hint_first, sample());
}

TEST(TraceLink, ATraceOverSeveralWorkspacesNamesThemAll) {
  discover::Insights insights;
  discover::KeyCandidate key;
  // The key's id names the shown table, matching the shown names in insights.tables.
  key.id = std::string("payments-prod / PaymentEvents_CL\x01OrderRef");
  key.label = "OrderId";
  insights.keys = {key};
  insights.tables = {"shop-prod / AppRequests", "payments-prod / PaymentEvents_CL"};
  trace::TraceSpec spec = trace::default_trace_spec(insights, key, "SO-1", loganalytics::TimeRange::LastHour);
  trace::Trace fetched;
  fetched.window = trace::Span{1'000'000, 4'600'000};
  const std::vector<LinkWorkspace> open{{sample().workspace_id, "shop-prod"}, {kPayments, "payments-prod"}};

  auto l = link_for(spec, fetched, open, "", {}, "payments-prod / PaymentEvents_CL#3");
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(workspaces_of(*l), open);
  auto opened = parse(build(*l));
  ASSERT_TRUE(opened) << opened.error();
  // The whole link, workspace list included, survives build and parse.
  EXPECT_EQ(*opened, *l);
  auto back = spec_for(*opened, insights);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->key, spec.key);

  // One workspace in the list: the link of one workspace.
  key.id = std::string("AppRequests\x01Properties.OrderId");
  spec.key = key;
  auto single = link_for(spec, fetched, {open[0]}, "", {}, "");
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(*single, *link_for(spec, fetched, open[0].id, open[0].name, "", {}, ""));
  EXPECT_FALSE(link_for(spec, fetched, std::vector<LinkWorkspace>{}, "", {}, ""));
}

}  // namespace
}  // namespace qor::link
