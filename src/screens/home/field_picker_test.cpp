#include "screens/home/field_picker.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/testing/harness.hpp"

namespace qor::screens {

void PrintTo(const PickOption& o, std::ostream* os) {
  *os << "{" << o.value << " | " << o.label << " | " << o.note << " | " << o.search << "}";
}

namespace {

using ui::testing::Harness;
using Strings = std::vector<std::string>;

discover::KeyCandidate key(std::string id, std::string label, std::vector<discover::Binding> bindings,
                           std::uint32_t shared) {
  return discover::KeyCandidate{.id = std::move(id), .label = std::move(label), .bindings = std::move(bindings),
                                .shared = shared};
}

TEST(KeyOptions, NoteCountsBoundTablesAndSearchCoversEveryBinding) {
  discover::Insights in{.tables = {"AppRequests", "AppTraces", "Orders_CL", "Payments_CL", "Stock_CL"}};
  in.keys = {
      key("AppRequests\x01OperationId", "OperationId",
          {{.table = "AppRequests", .field = "OperationId"},
           {.table = "AppTraces", .field = "Properties.OpID"},
           {.table = "Orders_CL", .field = "ÄrendeId_g"}},
          4),
      key("Orders_CL\x01orderId", "orderId",
          {{.table = "Orders_CL", .field = "orderId"}, {.table = "Payments_CL", .field = "Order.Id"},
           {.table = "Stock_CL", .field = "order_id"}},
          0),
  };
  const auto options = key_options(in);
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0], (PickOption{.value = "AppRequests\x01OperationId", .label = "OperationId",
                                    .note = "3/5 tables, values match",
                                    .search = "operationid operationid apprequests properties.opid apptraces "
                                              "ärendeid_g orders_cl"}));
  EXPECT_EQ(options[1].note, "3/5 tables");
  EXPECT_EQ(options[1].search, "orderid orderid orders_cl order.id payments_cl order_id stock_cl");
}

TEST(RoleOptions, KeyIsValueAndSearchFieldIsLabelReasonIsNote) {
  const std::vector<discover::RoleCandidate> roles = {
      {.key = "timegenerated", .field = "TimeGenerated", .reason = "ingestion time in 4 tables"},
      {.key = "properties.when", .field = "Properties.When", .reason = "reads as a date"},
  };
  EXPECT_EQ(role_options(roles),
            (std::vector<PickOption>{
                {.value = "timegenerated", .label = "TimeGenerated", .note = "ingestion time in 4 tables",
                 .search = "timegenerated"},
                {.value = "properties.when", .label = "Properties.When", .note = "reads as a date",
                 .search = "properties.when"}}));
}

std::vector<PickOption> sample_options() {
  return {
      {.value = "op", .label = "OperationId", .note = "", .search = "operationid"},
      {.value = "corr", .label = "CorrelationId", .note = "", .search = "correlationid"},
      {.value = "ärende", .label = "ÄrendeNr", .note = "", .search = "ärendenr"},
      {.value = "parent", .label = "ParentOperation", .note = "", .search = "parentoperation"},
  };
}

TEST(VisibleOptions, TrimmedLowerCasedFilterKeepsTheSelectedInItsPlace) {
  struct Case {
    const char* filter;
    const char* selected;
    std::vector<std::size_t> visible;
  };
  const Case kCases[] = {
      {"", "", {0, 1, 2, 3}},
      {"   ", "", {0, 1, 2, 3}},
      {" Oper ", "", {0, 3}},
      {" Oper ", "corr", {0, 1, 3}},  // the selection is never hidden, and keeps its place
      {"ÄREN", "", {2}},              // full Unicode lower-casing
      {"\u00a0id\u2003", "", {0, 1}},    // Unicode white space is trimmed
      {"zzz", "", {}},
      {"zzz", "parent", {3}},
      {"operation id", "", {}},  // the inner space is part of what is searched
  };
  const auto options = sample_options();
  for (const auto& c : kCases)
    EXPECT_EQ(visible_options(options, c.filter, c.selected), c.visible) << "filter '" << c.filter << "'";
}

// A picker whose selection lives in the test (as it lives in the Home screen).
struct PickerFixture : ::testing::Test {
  void mount(std::vector<PickOption> options, std::optional<std::string> none, std::string selected) {
    h.mount(ui::component(FieldPicker,
                          FieldPickerProps{.label = "Correlation key — links the steps",
                                           .none = std::move(none),
                                           .options = PickOptions(std::move(options)),
                                           .selected = std::move(selected),
                                           .filter_hint = "filter… e.g. operation",
                                           .on_pick = [this](std::string v) { picks.push_back(std::move(v)); }},
                          "FieldPicker"));
  }
  Strings texts(std::string_view selector) const {
    Strings out;
    for (const auto& n : h.find_all(selector)) out.push_back(n.text_content());
    return out;
  }
  Strings names() const { return texts(".field-option-name"); }

  Harness h;
  Strings picks;
};

TEST_F(PickerFixture, RendersLabelFilterOptionsAndCounter) {
  mount({{.value = "op", .label = "OperationId", .note = "3/5 tables, values match", .search = "operationid"},
         {.value = "corr", .label = "CorrelationId", .note = "2/5 tables", .search = "correlationid"}},
        "-- choose a column --", "corr");
  const auto root = h.get("div.az-field");
  ASSERT_EQ(root.children.size(), 4u);
  EXPECT_EQ(root.children[0].tag, "label");
  EXPECT_EQ(root.children[0].text_content(), "Correlation key — links the steps");
  const auto& filter = root.children[1];
  EXPECT_EQ(filter.tag, "input");
  EXPECT_TRUE(filter.has_class("field-filter"));
  EXPECT_EQ(*filter.attr("type"), "text");
  EXPECT_EQ(*filter.attr("placeholder"), "filter… e.g. operation");
  EXPECT_EQ(*filter.prop("value"), "");
  EXPECT_TRUE(root.children[2].has_class("field-list"));
  EXPECT_EQ(root.children[3].tag, "span");
  EXPECT_EQ(*root.children[3].attr("class"), "meta");
  EXPECT_EQ(root.children[3].text_content(), "2 options");

  const auto rows = h.find_all_below(".field-list", "button");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(*rows[0].attr("class"), "field-option none");
  EXPECT_EQ(rows[0].text_content(), "-- choose a column --");
  EXPECT_EQ(*rows[1].attr("class"), "field-option");
  EXPECT_EQ(*rows[1].attr("title"), "OperationId");
  ASSERT_EQ(rows[1].children.size(), 2u);
  EXPECT_EQ(rows[1].children[0].html(), R"(<span class="field-option-name">OperationId</span>)");
  EXPECT_EQ(rows[1].children[1].html(), R"(<span class="field-option-note">3/5 tables, values match</span>)");
  EXPECT_EQ(*rows[2].attr("class"), "field-option on");
  EXPECT_FALSE(h.exists(".field-empty"));

  h.click(rows[1]);
  h.click(rows[0]);
  EXPECT_EQ(picks, (Strings{"op", ""}));
}

TEST_F(PickerFixture, FilterNarrowsCountsAndKeepsTheSelection) {
  mount(sample_options(), "-- none --", "corr");
  h.type(".field-filter", " Oper ");
  EXPECT_EQ(names(), (Strings{"-- none --", "OperationId", "CorrelationId", "ParentOperation"}));
  EXPECT_EQ(h.text("span.meta"), "3 of 4");
  // The box keeps what was typed; only the search trims it.
  EXPECT_EQ(*h.get(".field-filter").prop("value"), " Oper ");

  // A pick reports and leaves the filter alone.
  h.click(h.find_all("button.field-option")[3]);
  EXPECT_EQ(picks, Strings{"parent"});
  EXPECT_EQ(*h.get(".field-filter").prop("value"), " Oper ");

  h.type(".field-filter", " ZZZ ");
  EXPECT_EQ(names(), (Strings{"-- none --", "CorrelationId"}));
  EXPECT_FALSE(h.exists(".field-empty"));  // the selection is still listed
  EXPECT_EQ(h.text("span.meta"), "1 of 4");

  // Escape gives the whole list back.
  h.press_key(".field-filter", "Escape");
  EXPECT_EQ(*h.get(".field-filter").prop("value"), "");
  EXPECT_EQ(names().size(), 5u);
  EXPECT_EQ(h.text("span.meta"), "4 options");
  h.press_key(".field-filter", "a");  // other keys leave the filter to the input event
  EXPECT_EQ(h.text("span.meta"), "4 options");
}

TEST_F(PickerFixture, NothingVisibleShowsTheTrimmedLowerCasedFilter) {
  struct Case {
    std::vector<PickOption> options;
    std::optional<std::string> none;
    const char* typed;
    Strings names;
    const char* empty;
    const char* counter;
  };
  const Case kCases[] = {
      // No candidates at all: only the clearing entry, selected.
      {{}, "-- choose a column --", "", {"-- choose a column --"}, "no column matches “”", "0 options"},
      {sample_options(), "-- none --", "  ÄRX ", {"-- none --"}, "no column matches “ärx”", "0 of 4"},
      // Without a clearing entry the list holds only the message.
      {sample_options(), std::nullopt, "nothing", {}, "no column matches “nothing”", "0 of 4"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.typed);
    mount(c.options, c.none, "");
    if (*c.typed) h.type(".field-filter", c.typed);
    EXPECT_EQ(names(), c.names);
    EXPECT_EQ(h.text(".field-empty"), c.empty);
    EXPECT_EQ(h.text("span.meta"), c.counter);
    if (c.none) {
      EXPECT_EQ(*h.get("button.none").attr("class"), "field-option none on");
    }
  }
}

TEST_F(PickerFixture, WithoutClearingEntryOnlyOptionsAreListed) {
  mount(sample_options(), std::nullopt, "");
  EXPECT_FALSE(h.exists("button.none"));
  EXPECT_EQ(names(), (Strings{"OperationId", "CorrelationId", "ÄrendeNr", "ParentOperation"}));
}

TEST_F(PickerFixture, FilteringKeepsTheNodesOfTheRowsThatStay) {
  mount(sample_options(), "-- none --", "");
  auto id_of = [&](std::string_view title) {
    for (const auto& n : h.find_all("button.field-option"))
      if (n.attr("title") && *n.attr("title") == title) return n.id;
    return std::uint64_t{0};
  };
  const auto parent = id_of("ParentOperation");
  const auto none = h.get("button.none").id;
  h.type(".field-filter", "oper");
  EXPECT_EQ(id_of("ParentOperation"), parent);
  EXPECT_EQ(h.get("button.none").id, none);
  // The hidden rows were removed, not rewritten into the remaining ones: the counter is the
  // only text that changed.
  const std::string& patch = h.patches.back();
  std::size_t texts_set = 0;
  for (auto at = patch.find("\"set_text\""); at != std::string::npos; at = patch.find("\"set_text\"", at + 1))
    ++texts_set;
  EXPECT_EQ(texts_set, 1u) << patch;
  h.type(".field-filter", "");
  EXPECT_EQ(id_of("ParentOperation"), parent);
}

}  // namespace
}  // namespace qor::screens
