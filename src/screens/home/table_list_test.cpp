/*
 * Tests TableList through a UI harness. A Host component reads the props from a signal, so a test
 * can change them after mounting and see the list render again with its open rows kept. The sample
 * tables cover three cases: a table with no rows in range, one with a field whose kind is empty,
 * and one with a single field. key_bound_in builds a key with the given table and field bindings.
 * The texts and classes helpers gather the text or class attribute of every node matching a
 * selector, in page order.
 */
#include "screens/home/table_list.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/testing/harness.hpp"

namespace qor::screens {
namespace {

using ui::testing::Harness;

schema::FieldInfo field(std::string name, std::string kind, std::vector<std::string> types, std::uint32_t seen,
                        std::uint32_t distinct) {
  // Sample values are left empty; the list renders only the name, type, seen and distinct counts.
  return schema::FieldInfo{.name = std::move(name), .kind = std::move(kind), .types = std::move(types),
                           .seen_in = seen, .distinct = distinct, .values = {}};
}

std::vector<schema::TableSchema> sample_tables() {
  return {
      {.table = "Empty", .fields = {field("TimeGenerated", "datetime", {"string"}, 0, 0)}, .sampled_rows = 0,
       .rows_in_range = 0},
      {.table = "Orders",
       .fields = {field("TimeGenerated", "datetime", {"string"}, 5, 5),
                  field("Properties.orderId", "", {"string", "number"}, 4, 3),
                  field("Amount", "real", {"number"}, 5, 2)},
       .sampled_rows = 5,
       .rows_in_range = 1234},
      {.table = "Requests", .fields = {field("OrderRef", "string", {"string"}, 7, 7)}, .sampled_rows = 7,
       .rows_in_range = 7},
  };
}

discover::KeyCandidate key_bound_in(std::vector<std::pair<std::string, std::string>> bindings) {
  discover::KeyCandidate k;
  k.label = "orderid";
  for (auto& [table, f] : bindings) k.bindings.push_back(discover::Binding{.table = table, .field = f});
  return k;
}

struct HostProps {
  ui::Signal<TableListProps> props;
  bool operator==(const HostProps&) const = default;
};
// Host passes the signal's current props on each render, so props.update in a test reaches
// TableList as new props.
ui::Element Host(ui::Scope&, const HostProps& p) { return ui::component(TableList, p.props.get(), "TableList"); }

class TableListTest : public ::testing::Test {
 protected:
  void show(std::vector<schema::TableSchema> tables, std::optional<discover::KeyCandidate> key = std::nullopt) {
    // A fresh signal on each call; the fixture keeps it so tests can update it after mounting.
    props = ui::Signal<TableListProps>(TableListProps{.tables = Tables(std::move(tables)), .key = std::move(key)});
    h.mount(ui::component(Host, HostProps{props}, "Host"));
  }
  std::vector<std::string> texts(std::string_view selector) const {
    std::vector<std::string> out;
    for (const auto& n : h.find_all(selector)) out.push_back(n.text_content());
    return out;
  }
  std::vector<std::string> classes(std::string_view selector) const {
    std::vector<std::string> out;
    // A node without a class attribute shows as "(none)".
    for (const auto& n : h.find_all(selector)) out.push_back(n.attr("class") ? *n.attr("class") : "(none)");
    return out;
  }
  Harness h;
  ui::Signal<TableListProps> props;
};

TEST_F(TableListTest, NoTables) {
  show({});
  // With no tables, only the panel's message renders: no head, no button, no rows.
  EXPECT_EQ(h.root().dom().at(0).html(), "<div class=\"panel\">No tables found in this workspace.</div>");
}

TEST_F(TableListTest, HeadAndClosedRows) {
  show(sample_tables());
  EXPECT_EQ(h.text("h3"), "Tables");
  // Empty has no rows in range, so only Orders and Requests count.
  EXPECT_EQ(h.text(".chip.muted"), "2 of 3 with data in range");
  EXPECT_EQ(texts(".container-name"), (std::vector<std::string>{"Empty", "Orders", "Requests"}));
  EXPECT_EQ(texts(".container-meta"),
            (std::vector<std::string>{"1 columns · no rows in range", "3 columns · 1234 rows · 5 sampled",
                                      "1 columns · 7 rows · 7 sampled"}));
  EXPECT_EQ(texts(".caret"), (std::vector<std::string>{"▸", "▸", "▸"}));
  EXPECT_EQ(classes(".container-row"), (std::vector<std::string>{"container-row", "container-row", "container-row"}));
  EXPECT_FALSE(h.exists("table"));
  // No key chosen: no chip in any row.
  EXPECT_TRUE(h.find_all_below(".container-list", ".chip").empty());
}

TEST_F(TableListTest, KeyChipsAndKeyRows) {
  show(sample_tables(), key_bound_in({{"Orders", "Properties.orderId"}, {"Requests", "OrderRef"}}));
  const auto chips = h.find_all_below(".container-list", ".chip");
  // Once a key is chosen every row gets a chip, including Empty, which reads "no key".
  ASSERT_EQ(chips.size(), 3u);
  EXPECT_EQ(chips[0].text_content(), "no key");
  EXPECT_EQ(*chips[0].attr("class"), "chip muted");
  EXPECT_EQ(chips[1].text_content(), "key: Properties.orderId");
  EXPECT_EQ(*chips[1].attr("class"), "chip ok");
  EXPECT_EQ(chips[2].text_content(), "key: OrderRef");

  h.click(h.find_all(".container-head").at(1));  // Orders
  // Only the clicked row opens; the others keep their plain class.
  EXPECT_EQ(classes(".container-row"), (std::vector<std::string>{"container-row", "container-row open", "container-row"}));
  EXPECT_EQ(texts("th"), (std::vector<std::string>{"column", "type", "seen in", "distinct"}));
  const auto rows = h.find_all_below("tbody", "tr");
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::vector<std::string>> cells;
  for (const auto& r : rows) {
    std::vector<std::string> c;
    for (const auto& td : r.children) c.push_back(td.text_content());
    cells.push_back(c);
  }
  EXPECT_EQ(cells, (std::vector<std::vector<std::string>>{{"TimeGenerated", "datetime", "5/5", "5"},
                                                          {"Properties.orderId", "string, number", "4/5", "3"},
                                                          {"Amount", "real", "5/5", "2"}}));
  // Rows off the key still carry a class attribute, empty, because TableRow always sets one.
  EXPECT_EQ(*rows[0].attr("class"), "");
  // Properties.orderId is the field bound for Orders, so only its row is marked.
  EXPECT_EQ(*rows[1].attr("class"), "key-row");
  EXPECT_EQ(*rows[2].attr("class"), "");
}

TEST_F(TableListTest, ExpandAllCollapseAllAndOneRow) {
  show(sample_tables());
  EXPECT_EQ(h.text("button.btn"), "Expand all");
  h.click("button.btn");
  EXPECT_EQ(texts(".caret"), (std::vector<std::string>{"▾", "▾", "▾"}));
  // Each open row renders its own schema table.
  EXPECT_EQ(h.find_all("table.schema-table").size(), 3u);
  EXPECT_EQ(h.text("button.btn"), "Collapse all");
  // Closing one row brings "Expand all" back; opening it again, "Collapse all".
  h.click(h.find_all(".container-head").at(1));
  EXPECT_EQ(texts(".caret"), (std::vector<std::string>{"▾", "▸", "▾"}));
  EXPECT_EQ(h.text("button.btn"), "Expand all");
  h.click(h.find_all(".container-head").at(1));
  EXPECT_EQ(h.text("button.btn"), "Collapse all");
  h.click("button.btn");
  EXPECT_FALSE(h.exists("table"));
  EXPECT_EQ(h.text("button.btn"), "Expand all");
}

TEST_F(TableListTest, OpenRowsSurviveARescan) {
  show(sample_tables());
  h.click(h.find_all(".container-head").at(2));  // Requests
  auto rescanned = sample_tables();
  // Drops Requests, which was open, and changes the row count of Orders.
  rescanned.erase(rescanned.begin() + 2);
  rescanned[1].rows_in_range = 99;
  props.update([&](TableListProps& p) { p.tables = Tables(rescanned); });
  h.settle();
  // Requests is gone, so no row is open, yet its name stays in the open set.
  EXPECT_EQ(texts(".caret"), (std::vector<std::string>{"▸", "▸"}));
  EXPECT_EQ(texts(".container-meta").at(1), "3 columns · 99 rows · 5 sampled");
  // The name kept in the open set comes back open with its table.
  props.update([&](TableListProps& p) { p.tables = Tables(sample_tables()); });
  h.settle();
  EXPECT_EQ(texts(".caret"), (std::vector<std::string>{"▸", "▸", "▾"}));
}

}  // namespace
}  // namespace qor::screens
