// The trace's hand-on bar in the Home screen: the copied link and queries, the portal link, the
// export through the file chooser with the remembered redaction, and a link opened into Home.
#include "screens/home/trace_share.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/home/home_test_fixture.hpp"
#include "services/export/export.hpp"
#include "services/history/history.hpp"
#include "services/link/link.hpp"
#include "services/link/portal.hpp"
#include "sim/kql.hpp"
#include "support/files.hpp"

namespace qor::screens {
namespace {

using testing::HomeFixture;
using testing::kNowMs;

// Runs on the Home fixture's harness h, which records the clipboard copies, the opened URIs and
// the file requests, and answers the chooser with file_answer. Exports go into the temporary
// directory out.
class TraceShareTest : public HomeFixture {
 protected:
  // Mounts Home and follows one order to its trace.
  void follow() {
    mount();
    // Typing the order's operation id and pressing Enter follows it. The bar must then exist, and
    // the page's HTML is printed if it does not.
    h.type("input", op_id());
    h.press_enter("input");
    ASSERT_TRUE(h.exists(".trace-share")) << h.html();
  }
  // With no note span, note() gives an empty string, so "nothing said" compares equal to "".
  std::string note() const { return h.exists(".share-note") ? h.text(".share-note") : std::string(); }
  // The queries of a "Copy query" text, one blank line apart.
  static std::vector<std::string> split_queries(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    // Text with no blank line gives one element, and an empty text gives one empty string. For
    // example, "a\n\nb" gives {"a", "b"}.
    while (at <= text.size()) {
      const std::size_t end = text.find("\n\n", at);
      out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 2;
    }
    return out;
  }
  // The check box of one field in the redaction list.
  ui::DomNode redact_box(const std::string& field) const {
    // The check box is found by the aria-label that redaction() gives it, "Redact " plus the field
    // name.
    for (const auto& n : h.find_all_below(".share-redact-list", "input")) {
      if (const auto* name = n.attr("aria-label"); name && *name == "Redact " + field) return n;
    }
    // A missing box is a non-fatal failure that returns an empty node, so the test goes on and
    // fails later.
    ADD_FAILURE() << "no check box for " << field;
    return {};
  }
  void mark(const std::string& field, bool on) {
    // The component ignores the event's value and flips the box's current state. mark(field, on)
    // only works when the box is in the other state.
    h.dispatch(redact_box(field), ui::Event{.type = "change", .value = on ? "true" : "false", .key = {}});
  }
  ::qor::testing::TempDir out;
};

TEST_F(TraceShareTest, CopyLinkNamesTheTraceUnderItsAbsoluteWindow) {
  follow();
  // Selecting a card first makes the link carry a card id.
  h.click(h.find_all(".block").at(0));
  h.click_text("Copy link");
  ASSERT_EQ(h.copied.size(), 1u);
  EXPECT_EQ(note(), kLinkCopied);
  auto parsed = link::parse(h.copied.back());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->workspace_id, workspace.customer_id);
  EXPECT_EQ(parsed->workspace_name, "shop-logs");
  EXPECT_EQ(parsed->value, op_id());
  EXPECT_EQ(parsed->key_label, "OperationId");
  EXPECT_FALSE(parsed->card.empty());
  // The last day before the simulator's now, as the fetch asked for it.
  EXPECT_EQ(parsed->window.end_ms - parsed->window.start_ms, 24LL * 3600 * 1000);

  // A failing clipboard changes the note to kNoClipboard.
  h.clipboard_works = false;
  h.click_text("Copy link");
  EXPECT_EQ(note(), kNoClipboard);
}

TEST_F(TraceShareTest, CopyQueryOfTheTraceAndOfALaneParseAndCarryTheWindow) {
  follow();
  h.click_text("Copy query");
  ASSERT_EQ(h.copied.size(), 1u);
  EXPECT_EQ(note(), kQueryCopied);
  const std::string whole = h.copied.back();
  EXPECT_NE(whole.find("| where TimeGenerated between (datetime("), std::string::npos) << whole;
  EXPECT_NE(whole.find(op_id()), std::string::npos);
  // Each batch, split on blank lines, must parse with the simulator's query parser.
  for (const std::string& q : split_queries(whole)) EXPECT_TRUE(sim::parse_query(q)) << q;

  // The per-lane "Copy query" buttons belong to the lanes in the trace view, not to this bar.
  const auto lane_buttons = h.find_all("button.lane-copy");
  ASSERT_FALSE(lane_buttons.empty());
  h.click(lane_buttons.front());
  ASSERT_EQ(h.copied.size(), 2u);
  EXPECT_EQ(note(), kLaneQueryCopied);
  const std::string lane = h.copied.back();
  EXPECT_FALSE(lane.empty());
  // A lane's text is a part of the whole trace's text.
  EXPECT_NE(whole.find(lane), std::string::npos);  // one of the trace's batches
  for (const std::string& q : split_queries(lane)) EXPECT_TRUE(sim::parse_query(q)) << q;
}

TEST_F(TraceShareTest, OpenInLogAnalyticsOpensThePortalOnTheQueryOfTheWorkspace) {
  follow();
  // The copied text is kept to compare with the query the portal URL carries.
  h.click_text("Copy query");
  const std::string whole = h.copied.back();
  h.click_text("Open in Log Analytics");
  ASSERT_EQ(h.opened_uris.size(), 1u);
  const std::string& url = h.opened_uris.front();
  const std::string resource =
      link::workspace_resource_id(workspace.subscription_id, workspace.resource_group, workspace.name);
  EXPECT_TRUE(url.starts_with(std::string(link::kPortalBase))) << url;
  EXPECT_NE(url.find(link::percent_encode(resource)), std::string::npos) << url;
  // The encoded query sits between "/q/" and "/timespan/". That part is cut out and decoded.
  const std::string marker = "/q/";
  const auto q = url.find(marker);
  ASSERT_NE(q, std::string::npos);
  const auto end = url.find("/timespan/", q);
  ASSERT_NE(end, std::string::npos);
  auto decoded = link::decode_portal_query(url.substr(q + marker.size(), end - q - marker.size()));
  ASSERT_TRUE(decoded) << decoded.error();
  // The portal gets the same text that "Copy query" copies.
  EXPECT_EQ(*decoded, whole);

  h.open_uri_works = false;
  h.click_text("Open in Log Analytics");
  EXPECT_EQ(note(), "The browser could not be opened.");
}

TEST_F(TraceShareTest, ExportWritesTheChosenFormatAndCancelWritesNothing) {
  follow();
  // Cancelled: nothing written, nothing said.
  h.click_text("Export…");
  ASSERT_EQ(h.file_requests.size(), 1u);
  EXPECT_EQ(h.file_requests[0].action, ui::FileRequest::Action::Save);
  EXPECT_EQ(h.file_requests[0].suggested_name, export_file_name(op_id()));
  EXPECT_EQ(note(), "");

  // Each of the three endings picks its format, and every file written must contain the operation
  // id.
  for (const char* name : {"t.qortrace.json", "t.html", "t.csv"}) {
    h.file_answer = out.path() / name;
    h.click_text("Export…");
    EXPECT_EQ(note(), "Exported to " + h.file_answer->string() + ".") << name;
    auto text = support::read_file(*h.file_answer);
    ASSERT_TRUE(text) << name;
    EXPECT_NE(text->find(op_id()), std::string::npos) << name;
  }
  // The JSON bundle reads back with the workspace id, the followed value and the trace's queries.
  auto bundle = exporting::read_bundle(*support::read_file(out.path() / "t.qortrace.json"));
  ASSERT_TRUE(bundle) << bundle.error();
  EXPECT_EQ(bundle->workspace_id, workspace.customer_id);
  EXPECT_EQ(bundle->spec.value, op_id());
  EXPECT_FALSE(bundle->queries.empty());

  // An unknown ending is refused by its note, and no file is created.
  h.file_answer = out.path() / "t.txt";
  h.click_text("Export…");
  EXPECT_EQ(note(), "Export to a file ending in .qortrace.json, .html or .csv.");
  EXPECT_FALSE(std::filesystem::exists(out.path() / "t.txt"));
  // A folder that does not exist makes the write fail, and export_to's error follows the prefix of
  // the note.
  h.file_answer = out.path() / "missing-folder" / "t.csv";
  h.click_text("Export…");
  EXPECT_TRUE(note().starts_with("The trace could not be exported: ")) << note();
}

TEST_F(TraceShareTest, RedactedFieldsAreRememberedPerWorkspaceAndLeaveEveryFormat) {
  follow();
  h.click("button.share-redact-toggle");
  std::vector<std::string> fields;
  // The field names come from the code elements of the opened list.
  for (const auto& n : h.find_all_below(".share-redact-list", "code")) fields.push_back(n.text_content());
  ASSERT_FALSE(fields.empty());
  // The order's operation id is in every row: redacting that field hides the value itself.
  const std::string field = "operationid";
  ASSERT_NE(std::find(fields.begin(), fields.end(), field), fields.end()) << ::testing::PrintToString(fields);
  mark(field, true);
  // Marking a field stores it in the history under the workspace's customer id.
  EXPECT_EQ(history::read().redacted_fields.at(workspace.customer_id), std::vector<std::string>{field});
  EXPECT_EQ(h.text("button.share-redact-toggle"), "Redact (1)…");

  h.file_answer = out.path() / "r.csv";
  h.click_text("Export…");
  auto csv = support::read_file(*h.file_answer);
  ASSERT_TRUE(csv);
  // The CSV holds the redaction marker where the field's values were.
  EXPECT_NE(csv->find(std::string(exporting::kRedacted)), std::string::npos);

  // Another visit of the workspace remembers the choice; unmarking forgets it.
  h.unmount();
  follow();
  EXPECT_EQ(h.text("button.share-redact-toggle"), "Redact (1)…");
  h.click("button.share-redact-toggle");
  mark(field, false);
  EXPECT_EQ(h.text("button.share-redact-toggle"), "Redact…") << h.html();
  // Unmarking the last field removes the workspace's entry, not just its list.
  EXPECT_FALSE(history::read().redacted_fields.contains(workspace.customer_id));
}

class LinkIntoHome : public TraceShareTest {
 protected:
  ui::Element home_for(link::Link l) {
    // Home is mounted with the link as a prop, like a link opened from outside.
    return ui::component(Home,
                         HomeProps{.workspace = workspace, .light = light, .on_back = [] {}, .settings = settings,
                                   .link = std::move(l)},
                         "Home");
  }
};

TEST_F(LinkIntoHome, ALinkFollowsItsValueUnderItsWindowAndSelectsItsCard) {
  follow();
  // The second card is selected, so the link's card is not simply the first one.
  h.click(h.find_all(".block").at(1));
  const std::string selected = *h.find_all(".block.selected").at(0).attr("aria-label");
  h.click_text("Copy link");
  auto l = link::parse(h.copied.back());
  ASSERT_TRUE(l);
  // The simulator's clock stands still at its own now: the link names the day before it.
  l->window = {kNowMs - 24LL * 3600 * 1000, kNowMs};
  const auto cards = h.find_all(".block").size();
  h.unmount();
  // Another value was followed since: the link's, not the newest recent one, is shown.
  history::record(workspace.customer_id, {.value = op_id(5), .key = "OperationId"});

  h.mount(home_for(*l));
  ASSERT_TRUE(h.exists(".trace-panel")) << h.html();
  EXPECT_NE(h.find_all_below(".trace-panel", "h3").at(0).text_content().find(op_id()), std::string::npos);
  // The same number of cards, with the same card selected, proves that the trace came back the
  // same.
  EXPECT_EQ(h.find_all(".block").size(), cards);
  ASSERT_EQ(h.find_all(".block.selected").size(), 1u);
  EXPECT_EQ(*h.find_all(".block.selected").at(0).attr("aria-label"), selected);
  // The range picker says "Custom" for the link's window; picking a range ends it.
  const auto picker = h.get("select.range-picker");
  EXPECT_EQ(*picker.prop("value"), "custom");
  EXPECT_NE(h.find_text("Custom"), std::nullopt);
  // Picking a preset range replaces the link's custom window.
  h.select("select.range-picker", "P1D");
  EXPECT_FALSE(h.find_text("Custom"));
}

TEST_F(LinkIntoHome, ALinkWhoseKeyTheScanDoesNotFindSaysSoAndFollowsNothing) {
  // A key and table that the scan cannot find.
  link::Link l{.workspace_id = workspace.customer_id, .workspace_name = "shop-logs", .key_label = "NoSuchKey",
               .key_table = "NoSuchTable", .key_field = "nothing", .value = "x",
               .window = {kNowMs - 3'600'000, kNowMs}, .lane_field = {}, .rules = {}, .card = {}};
  h.mount(home_for(l));
  // The link is refused before any trace query is sent.
  EXPECT_EQ(trace_queries(), 0u);
  EXPECT_TRUE(note().starts_with(std::string(link::kRefusedPrefix))) << h.html();
}

}  // namespace
}  // namespace qor::screens
