// Hostile rows on screen: markup in values, a 1 MB value and JSON nested 10,000 deep come in
// through the query answer decoder, become cards, and are shown by the trace view and the
// document panel as plain text, without a crash.
#include <gtest/gtest.h>

#include <string>

#include "screens/home/doc_panel.hpp"
#include "screens/home/trace_view.hpp"
#include "services/loganalytics/response.hpp"
#include "services/trace/trace_spec.hpp"
#include "ui/testing/harness.hpp"

namespace qor::screens {
namespace {

using ui::testing::Harness;

// ASan's guarded frames make deep recursion several times costlier in stack; the program
// itself is not built with it.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kDepth = 2'000;
#else
constexpr int kDepth = 10'000;
#endif

std::string nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "{\"a\":";
  s += "1";
  s += std::string(depth, '}');
  return s;
}

// A query answer with one row per hostile value; the Details column is dynamic (a string
// holding JSON, as the service sends it).
std::string answer() {
  const std::string script = "<script>alert(1)</script><img src=x onerror=alert(1)>";
  const std::string big(1 << 20, 'x');
  support::Json rows = support::Json::array();
  rows.push_back({"ord-1", script, "{}", "2026-12-01T10:00:00Z"});
  rows.push_back({"ord-1", big, "{}", "2026-12-01T10:00:01Z"});
  rows.push_back({"ord-1", "deep", nested(kDepth), "2026-12-01T10:00:02Z"});
  support::Json body = {
      {"tables",
       {{{"name", "PrimaryResult"},
         {"columns",
          {{{"name", "OrderId"}, {"type", "string"}},
           {{"name", "Message"}, {"type", "string"}},
           {{"name", "Details"}, {"type", "dynamic"}},
           {{"name", "TimeGenerated"}, {"type", "datetime"}}}},
         {"rows", rows}}}}};
  return body.dump();
}

trace::Trace hostile_trace() {
  auto rows = loganalytics::decode_answer(answer());
  EXPECT_TRUE(rows) << rows.error();
  trace::TraceSpec spec;
  spec.key.label = "OrderId";
  spec.key.bindings = {discover::Binding{.table = "Orders", .field = "OrderId"}};
  spec.value = "ord-1";
  spec.time_field = "timegenerated";
  spec.label_field = "message";
  spec.detail_fields = {"message", "details.a"};
  std::map<std::string, trace::TableRows> by_table;
  for (auto& r : rows.value_or(std::vector<loganalytics::Row>{})) by_table["Orders"].rows.push_back(std::move(r));
  return trace::trace_from_rows(spec, {"Orders"}, std::move(by_table), false);
}

TEST(HostileData, ReachesTheTraceViewAndTheDocumentPanelAsText) {
  const trace::Trace t = hostile_trace();
  ASSERT_EQ(t.rows, 3u);
  const auto& cards = t.lanes.at(0).blocks;

  TraceViewProps props;
  props.trace = ui::Shared<trace::Trace>(t);
  props.rules = {{.field = "message", .display = "Message", .value = "deep"}};
  Harness view(ui::component(TraceView, props, "TraceView"));
  EXPECT_EQ(view.find_all(".block").size(), 3u);
  EXPECT_EQ(view.find_all(".block.errored").size(), 1u);
  EXPECT_TRUE(view.find_all("script").empty());
  EXPECT_TRUE(view.find_all("img").empty());
  // The card's label keeps the markup as text (cut to the card's width).
  EXPECT_NE(view.html().find("&lt;script&gt;"), std::string::npos);

  for (const auto& card : cards) {
    Harness panel(ui::component(DocPanel, DocPanelProps{.source = "Orders", .block = card, .on_close = {}, .on_follow_value = {}, .on_find = {}, .zone = {}}, "DocPanel"));
    const std::string whole = document_text(card.row);
    const std::string shown = panel.text(".doc-json");
    EXPECT_EQ(panel.text(".doc-foot"), document_footer(whole));
    EXPECT_TRUE(panel.find_all("script").empty());
    if (whole.size() <= (2u << 20)) {
      EXPECT_EQ(shown, whole);
    } else {
      // Indenting 10,000 levels makes the text quadratic in size: the panel shows its first
      // 2 MiB, copy still takes all of it.
      EXPECT_EQ(card.label, "deep");
      EXPECT_TRUE(shown.ends_with("\n…"));
      EXPECT_TRUE(whole.starts_with(shown.substr(0, shown.size() - 4)));
      panel.click(".doc-copy");
      ASSERT_EQ(panel.copied.size(), 1u);
      EXPECT_EQ(panel.copied[0].size(), whole.size());
    }
  }
  EXPECT_GT(document_text(cards.at(1).row).size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace qor::screens
