/*
 * Tests TraceSetup through a UI harness with a fixed set of insights: five tables, two key
 * candidates, one time field and two label fields. The first candidate is bound in three tables
 * and has evidence and missing tables; the second is bound in two and has neither. The fixture
 * mounts the panel with a key chosen by index and the other fields by value, and records every
 * callback as "role value" in picks. Tests check each picker's caption, hint, rows, selected row
 * and count, that clicks reach the right callback, and the summary or hint under the grid.
 */
#include "screens/home/trace_setup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/testing/harness.hpp"

namespace qor::screens {
namespace {

using ui::testing::Harness;
using Strings = std::vector<std::string>;

discover::Insights sample_insights() {
  discover::Insights in{.tables = {"AppRequests", "AppTraces", "Orders_CL", "Payments_CL", "Stock_CL"}};
  // The id, not the label, is what the key picker reports on a click, as the callback test
  // expects.
  in.keys.push_back(discover::KeyCandidate{
      .id = "AppRequests\x01OperationId",
      .label = "OperationId",
      .bindings = {{.table = "AppRequests", .field = "OperationId"},
                   {.table = "AppTraces", .field = "OperationId"},
                   {.table = "Orders_CL", .field = "Properties.OpId"}},
      .missing = {"Payments_CL", "Stock_CL"},
      .evidence = {{.text = "in 3 tables", .positive = true},
                   {.text = "2 spellings", .positive = false},
                   {.text = "values match", .positive = true}},
      .shared = 3,
  });
  in.keys.push_back(discover::KeyCandidate{
      .id = "Orders_CL\x01orderId",
      .label = "orderId",
      .bindings = {{.table = "Orders_CL", .field = "orderId"}, {.table = "Payments_CL", .field = "orderId"}},
  });
  // The option reports the key and shows the field: clicking TimeGenerated records "time
  // timegenerated".
  in.times = {{.key = "timegenerated", .field = "TimeGenerated", .reason = "in 5 tables"}};
  in.labels = {{.key = "message", .field = "Message", .reason = "text in 2 tables"},
               {.key = "properties.stage", .field = "Properties.Stage", .reason = "few values"}};
  return in;
}

struct SetupFixture : ::testing::Test {
  void mount(discover::Insights in, std::optional<std::size_t> key_index, std::string time = "",
             std::string label = "", std::string lane = "") {
    std::optional<discover::KeyCandidate> key;
    // at throws on an index past the candidates, failing the test instead of reading out of range.
    if (key_index) key = in.keys.at(*key_index);
    h.mount(ui::component(TraceSetup,
                          TraceSetupProps{.insights = ui::Shared<discover::Insights>(std::move(in)),
                                          .key = std::move(key),
                                          .time_field = std::move(time),
                                          .label_field = std::move(label),
                                          .lane_field = std::move(lane),
                                          .on_key = [this](std::string v) { picks.push_back("key " + v); },
                                          .on_time = [this](std::string v) { picks.push_back("time " + v); },
                                          .on_label = [this](std::string v) { picks.push_back("label " + v); },
                                          .on_lane = [this](std::string v) { picks.push_back("lane " + v); }},
                          "TraceSetup"));
  }
  Strings texts(std::string_view selector) const {
    Strings out;
    for (const auto& n : h.find_all(selector)) out.push_back(n.text_content());
    return out;
  }
  // The pickers of the grid, in order.
  std::vector<ui::DomNode> pickers() const { return h.find_all_below(".role-grid", "div.az-field"); }

  Harness h;
  Strings picks;
};

TEST_F(SetupFixture, FourPickersInOrderWithTheirCaptionsHintsAndSelections) {
  // Key 1 is orderId; time and label are picked by their keys and the lane is left empty.
  mount(sample_insights(), 1, "timegenerated", "message", "");
  const auto panel = h.get("div.panel");
  EXPECT_EQ(*panel.attr("class"), "panel key-panel");
  EXPECT_EQ(h.get("div.panel-head").html(),
            R"(<div class="panel-head"><h3>What are we tracing?</h3><span class="chip muted">5 tables sampled</span></div>)");

  struct Picker {
    const char* label;
    const char* hint;
    Strings names;
    const char* on;  // the name of the row marked "on"
    const char* counter;
  };
  const Picker kPickers[] = {
      {"Correlation key — links the steps", "filter… e.g. operation",
       {"-- choose a column --", "OperationId", "orderId"}, "orderId", "2 options"},
      {"Order by — sequences the steps", "filter… e.g. time", {"-- none --", "TimeGenerated"}, "TimeGenerated",
       "1 options"},
      {"Rows (left index) — one lane per…", "filter… e.g. stage", {"table (default)", "Message", "Properties.Stage"},
       "table (default)", "2 options"},
      {"Step label — names each step", "filter… e.g. message", {"-- none --", "Message", "Properties.Stage"},
       "Message", "2 options"},
  };
  const auto found = pickers();
  ASSERT_EQ(found.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& want = kPickers[i];
    const auto& got = found[i];
    SCOPED_TRACE(want.label);
    EXPECT_EQ(got.children.at(0).text_content(), want.label);
    EXPECT_EQ(*got.children.at(1).attr("placeholder"), want.hint);
    Strings names, on;
    // Child 2 is the list of rows, and each row's first child holds its name; child 0 is the
    // caption, 1 the filter input, 3 the counter.
    for (const auto& row : got.children.at(2).children) {
      names.push_back(row.children.at(0).text_content());
      if (row.has_class("on")) on.push_back(row.children.at(0).text_content());
    }
    EXPECT_EQ(names, want.names);
    EXPECT_EQ(on, Strings{want.on});
    EXPECT_EQ(got.children.at(3).text_content(), want.counter);
  }
  // Notes are listed in page order; the lane and label pickers share the label options, so those
  // two notes appear twice.
  EXPECT_EQ(texts(".field-option-note"),
            (Strings{"3/5 tables, values match", "2/5 tables", "in 5 tables", "text in 2 tables", "few values",
                     "text in 2 tables", "few values"}));
}

TEST_F(SetupFixture, EachPickerReportsThroughItsOwnCallback) {
  mount(sample_insights(), std::nullopt);
  const auto found = pickers();
  ASSERT_EQ(found.size(), 4u);
  auto rows = [&](std::size_t picker) { return found[picker].children.at(2).children; };
  // Clicking a none row, at index 0, reports an empty value, recorded as "key " and later "lane ".
  h.click(rows(0).at(1));
  h.click(rows(0).at(0));
  h.click(rows(1).at(1));
  h.click(rows(2).at(2));
  h.click(rows(2).at(0));
  h.click(rows(3).at(1));
  EXPECT_EQ(picks, (Strings{"key AppRequests\x01OperationId", "key ", "time timegenerated", "lane properties.stage",
                            "lane ", "label message"}));
}

TEST_F(SetupFixture, KeySummaryShowsEvidenceBindingsAndMissingTables) {
  mount(sample_insights(), 0);
  // With a key chosen, the hint gives way to the summary.
  EXPECT_FALSE(h.exists(".az-hint"));
  EXPECT_EQ(h.get("div.evidence").html(),
            R"(<div class="evidence"><span class="chip ok">in 3 tables</span><span class="chip warn">2 spellings</span>)"
            R"(<span class="chip ok">values match</span></div>)");
  const auto metas = h.find_all_below(".key-summary", "p.meta");
  // One reads-as line and one missing-tables line.
  ASSERT_EQ(metas.size(), 2u);
  EXPECT_EQ(metas[0].html(),
            R"(<p class="meta">Reads as: <code>AppRequests.OperationId</code>, <code>AppTraces.OperationId</code>, )"
            R"(<code>Orders_CL.Properties.OpId</code></p>)");
  EXPECT_EQ(metas[1].text_content(), "Not sampled in: Payments_CL, Stock_CL");
  // The summary comes after the grid.
  const auto panel = h.get("div.key-panel");
  EXPECT_TRUE(panel.children.back().has_class("key-summary"));
}

TEST_F(SetupFixture, KeyBoundEverywhereHasNoMissingLine) {
  auto in = sample_insights();
  // Fewer tables change only the head count; whether a missing line appears depends on the key's
  // own missing list, which is empty for orderId.
  in.tables = {"Orders_CL", "Payments_CL"};
  mount(in, 1);
  const auto metas = h.find_all_below(".key-summary", "p.meta");
  ASSERT_EQ(metas.size(), 1u);
  EXPECT_EQ(metas[0].text_content(), "Reads as: Orders_CL.orderId, Payments_CL.orderId");
  EXPECT_EQ(h.text("span.chip.muted"), "2 tables sampled");
  // orderId has no evidence, so the evidence div holds no chips.
  EXPECT_TRUE(h.find_all_below(".key-summary", "span").empty());  // no evidence, no chips
}

TEST_F(SetupFixture, NoCandidatesShowsTheHintAndAnEmptyKeyPicker) {
  // With no candidates, the key picker has only its none row, selected, followed by the
  // empty-filter message.
  mount(discover::Insights{.tables = {"AppRequests"}}, std::nullopt);
  EXPECT_FALSE(h.exists(".key-summary"));
  EXPECT_EQ(h.text("div.az-hint"),
            "Pick the column whose value is the same across the steps of one flow. Nothing in the sample linked "
            "tables on its own.");
  const auto key = pickers().at(0);
  const auto& list = key.children.at(2).children;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(*list[0].attr("class"), "field-option none on");
  EXPECT_EQ(list[1].html(), R"(<div class="field-empty">no column matches “”</div>)");
  // The none row is not counted, so no candidates reads "0 options".
  EXPECT_EQ(key.children.at(3).text_content(), "0 options");
}

}  // namespace
}  // namespace qor::screens
