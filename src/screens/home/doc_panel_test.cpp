/*
 * Checks the document panel's pure helpers against tables of inputs and expected strings, then
 * mounts the panel in a test harness to check what it renders and how it answers clicks, keys and
 * time. The table tests run document_text and document_footer on parsed rows, and document_time
 * across several zones. The fixture tests share one harness and a count of close calls, and mount
 * through show with an Orders card. Timer tests move the harness clock by hand, so the end of a
 * copy confirmation can be checked to the millisecond.
 */
#include "screens/home/doc_panel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ui/testing/harness.hpp"

namespace qor::screens {
namespace {

using namespace std::chrono_literals;
using ui::testing::Harness;

// A text that does not parse fails the test and names that text, then yields an empty Json so the
// case can go on instead of reading an empty result.
support::Json parsed(std::string_view text) {
  auto j = support::parse(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : support::Json();
}

// Each case checks the indented form and then the footer counted from that form. In the fourth
// case "B" sorts before "a" and "b" because capitals come first in byte order, and its 12 lines
// are 11 line feeds plus a last line with no feed.
TEST(DocumentText, PrettyFormAndFooter) {
  struct Case {
    const char* name;
    std::string row;  // JSON text
    std::string want;
    std::string footer;
  };
  const std::vector<Case> cases = {
      {"a scalar alone", "42", "42", "1 lines · 2 bytes"},
      {"a string alone", R"("ok")", R"("ok")", "1 lines · 4 bytes"},
      {"empty object", "{}", "{}", "1 lines · 2 bytes"},
      {"members in byte order, empty containers inline",
       R"({"b":1,"a":{"z":[],"y":{}},"B":[true,null,1.5]})",
       "{\n  \"B\": [\n    true,\n    null,\n    1.5\n  ],\n  \"a\": {\n    \"y\": {},\n    \"z\": []\n  },\n  \"b\": 1\n}",
       "12 lines · 93 bytes"},
      // Text outside ASCII stays as it is; control characters are escaped.
      {"unicode and control characters", R"({"msg":"café ✓\u0001\n"})",
       "{\n  \"msg\": \"café ✓\\u0001\\n\"\n}", "3 lines · 32 bytes"},
  };
  for (const auto& c : cases) {
    const std::string text = document_text(parsed(c.row));
    EXPECT_EQ(text, c.want) << c.name;
    EXPECT_EQ(document_footer(text), c.footer) << c.name;
  }
}

// A final line feed does not start another line, so "a\n" is one line while "\n\n" is two empty
// ones; sizes are bytes, so "é" counts two.
TEST(DocumentText, FooterCountsLines) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "0 lines · 0 bytes"},
      {"a", "1 lines · 1 bytes"},
      {"a\n", "1 lines · 2 bytes"},
      {"a\nb", "2 lines · 3 bytes"},
      {"\n\n", "2 lines · 2 bytes"},
      {"é", "1 lines · 2 bytes"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(document_footer(text), want) << text;
}

// A card of table Orders whose row has one string field and one number field; the caller picks its
// time text, and no numeric time is set, so document_time falls back to that text.
trace::Block sample_card(std::string time_text) {
  trace::Block b;
  b.id = "Orders#0";
  b.label = "POST /orders";
  b.table = "Orders";
  b.time_text = std::move(time_text);
  b.row = trace::SharedRow(parsed(R"({"orderId":"o-1","status":500})"));
  return b;
}

// show mounts the panel with source Orders, empty follow and find callbacks, and a close callback
// that counts into closed.
class DocPanelTest : public ::testing::Test {
 protected:
  void show(trace::Block b, support::TimeZone zone = {}) {
    h.mount(ui::component(DocPanel,
                          DocPanelProps{.source = "Orders", .block = std::move(b), .on_close = [this] { ++closed; },
                                        .on_follow_value = {}, .on_find = {}, .zone = std::move(zone)},
                          "DocPanel"));
  }
  Harness h;
  int closed = 0;
};

// The indented form of sample_card's row: 3 line feeds and no final one, so the footer reads 4
// lines and 39 bytes.
const std::string kText = "{\n  \"orderId\": \"o-1\",\n  \"status\": 500\n}";

// With no numeric time the first meta line is the card's own time text as given. A key other than
// Escape on the aside leaves the close count unchanged.
TEST_F(DocPanelTest, ShowsTheCard) {
  show(sample_card("12-15 12:00:00.000"));
  EXPECT_EQ(h.find_all_below(".doc-head", "h3").at(0).text_content(), "POST /orders");
  EXPECT_EQ(*h.get(".doc-head").children.at(0).attr("style"), "min-width:0;");
  EXPECT_EQ(h.text(".doc-source"), "Orders");
  EXPECT_EQ(h.find_all("p.meta").at(0).text_content(), "12-15 12:00:00.000");
  EXPECT_EQ(h.text("pre.doc-json"), kText);
  EXPECT_EQ(h.text("p.meta.doc-foot"), "4 lines · 39 bytes");
  const auto copy = h.get(".doc-copy");
  EXPECT_EQ(*copy.attr("title"), "Copy the row as JSON");
  EXPECT_EQ(*copy.attr("class"), "doc-copy");
  EXPECT_EQ(copy.text_content(), "copy");
  h.click_text("✕");
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(*h.get_text("✕").attr("aria-label"), "Close document");
  h.press_key("aside", "a");
  EXPECT_EQ(closed, 1);
  h.press_key("aside", "Escape");
  EXPECT_EQ(closed, 2);
}

// Both passes mount into the same harness. The first value button is orderId, since members come
// in byte order and "orderId" sorts before "status".
TEST_F(DocPanelTest, AValuesMenuOffersOnlyWhatTheWindowCanDo) {
  // Without a follow or a find (a trace file's window) the menu only copies; with them, all three.
  for (const bool live : {false, true}) {
    std::vector<std::string> followed;
    h.mount(ui::component(
        DocPanel,
        DocPanelProps{.source = "Orders", .block = sample_card(""), .on_close = [] {},
                      .on_follow_value = live ? ui::Callback<std::string, std::string>(
                                                    [&](std::string f, std::string v) { followed.push_back(f + "=" + v); })
                                              : ui::Callback<std::string, std::string>{},
                      .on_find = live ? ui::Callback<std::string>([](std::string) {}) : ui::Callback<std::string>{},
                      .zone = {}},
        "DocPanel"));
    h.click(h.find_all("button.doc-value-text").at(0));
    std::vector<std::string> items;
    for (const auto& b : h.find_all_below(".value-menu", "button")) items.push_back(b.text_content());
    const std::vector<std::string> want = live ? std::vector<std::string>{"Follow this value", "Find in trace", "Copy value"}
                                               : std::vector<std::string>{"Copy value"};
    EXPECT_EQ(items, want);
    EXPECT_EQ(*h.find_all_below(".value-menu", "button").at(0).attr("data-focus"), "1");  // the first takes the focus
    if (live) {
      h.click_text("Follow this value");
      EXPECT_EQ(followed, std::vector<std::string>{"orderId=o-1"});
    }
  }
}

// The constants are milliseconds since the epoch. The cases cover the UTC label, the offset moving
// between winter and summer, and the ingestion suffix; a card with neither a time nor time text
// gives an empty string.
TEST(DocumentTime, TheCardsTimeWithItsYearInTheZone) {
  const std::int64_t winter = 1'797'513'251'061;  // 2026-12-17T13:14:11.061Z
  const std::int64_t summer = 1'781'702'051'061;  // 2026-06-17T13:14:11.061Z
  struct Case {
    const char* zone;
    std::int64_t ms;
    bool ingestion;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"utc", winter, false, "2026-12-17 13:14:11.061 UTC"},
      {"Europe/Berlin", winter, false, "2026-12-17 14:14:11.061 +01:00"},
      {"Europe/Berlin", summer, false, "2026-06-17 15:14:11.061 +02:00"},
      {"America/New_York", winter, true, "2026-12-17 08:14:11.061 -05:00 · ingestion time"},
  };
  for (const auto& c : cases) {
    trace::Block b = sample_card("not shown");
    b.time = c.ms;
    b.ingestion_time = c.ingestion;
    EXPECT_EQ(document_time(b, *support::TimeZone::from_choice(c.zone)), c.want) << c.zone;
  }
  EXPECT_EQ(document_time(sample_card(""), {}), "");
}

// The line itself shows the zone's time only, while its hover title shows the UTC time and the
// zone's time side by side.
TEST_F(DocPanelTest, TheTimeLineIsInTheZoneAndHoveredInUtcToo) {
  trace::Block b = sample_card("12-17 13:14:11.061");
  b.time = 1'797'513'251'061;
  show(b, *support::TimeZone::from_choice("Europe/Berlin"));
  EXPECT_EQ(h.text("p.meta.doc-time"), "2026-12-17 14:14:11.061 +01:00");
  EXPECT_EQ(*h.get("p.meta.doc-time").attr("title"),
            "12-17 13:14:11.061 UTC · 12-17 14:14:11.061 +01:00 Europe/Berlin");
}

// An empty time makes time_line return an empty element, so the footer is the only paragraph left
// that matches p.meta.
TEST_F(DocPanelTest, ACardWithoutTimeHasNoTimeLine) {
  show(sample_card(""));
  EXPECT_EQ(h.find_all("p.meta").size(), 1u);  // the footer only
}

// Trace: the click at 0 ms starts a wait ending at 1400 ms, and the click at 1000 ms starts
// another ending at 2400 ms. At 1399 ms the button still says copied. At 1400 ms the first wait
// clears it, though the second copy came only 400 ms earlier. At 2400 ms the second wait sets
// false again, which changes nothing, and no timer is left.
TEST_F(DocPanelTest, CopyConfirmsForASpellAndASecondCopyStartsItsOwnWait) {
  show(sample_card(""));
  h.click(".doc-copy");
  EXPECT_EQ(h.copied, std::vector<std::string>{kText});
  EXPECT_EQ(*h.get(".doc-copy").attr("class"), "doc-copy done");
  EXPECT_EQ(h.text(".doc-copy"), "copied");

  h.advance(1000ms);
  h.click(".doc-copy");
  EXPECT_EQ(h.copied.size(), 2u);
  // The first wait ends 1.4 s after the first click and clears the confirmation.
  h.advance(399ms);
  EXPECT_EQ(h.text(".doc-copy"), "copied");
  h.advance(1ms);
  EXPECT_EQ(*h.get(".doc-copy").attr("class"), "doc-copy");
  EXPECT_EQ(h.text(".doc-copy"), "copy");
  h.advance(1000ms);  // the second wait ends with nothing left to clear
  EXPECT_EQ(h.text(".doc-copy"), "copy");
  EXPECT_EQ(h.pending_timers(), 0u);
}

// When the clipboard refuses, the copy handler returns before it sets the confirmation or spawns a
// wait, so the label stays and no timer is pending.
TEST_F(DocPanelTest, AFailedCopyChangesNothing) {
  show(sample_card(""));
  h.clipboard_works = false;
  h.click(".doc-copy");
  EXPECT_TRUE(h.copied.empty());
  EXPECT_EQ(h.text(".doc-copy"), "copy");
  EXPECT_EQ(h.pending_timers(), 0u);
}

}  // namespace
}  // namespace qor::screens
