// The trace by keyboard alone in a real window: the find steps through the red cards, a card is
// reached and opened with the keys, Escape gives the focus back, and a value of the open card
// is followed from its menu. Screenshots of the find box and of a focused card, both themes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "screens/home/home_window_fixture.hpp"
#include "services/history/history.hpp"
#include "ui/shell/a11y_testing.hpp"

namespace qor::screens {
namespace {

using namespace std::chrono_literals;

class TraceKeysWindowTest : public testing::HomeWindowFixture {
 protected:
  // A keydown as the user's key makes it, on the element that has the focus.
  void key(const std::string& k, bool ctrl = false, bool shift = false) {
    eval("const t = document.activeElement || document.body; t.dispatchEvent(new KeyboardEvent('keydown', {key: '" +
         k + "', ctrlKey: " + (ctrl ? "true" : "false") + ", shiftKey: " + (shift ? "true" : "false") +
         ", bubbles: true}));");
  }
  // What a screen reader finds in the window: every interactive element named by words.
  void expect_named(const std::string& where, bool cards_shown = true) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;  // no session bus, no AT-SPI
    const auto report = ui::shell::testing::check_accessibility(*shell);
    ASSERT_TRUE(report) << report.error();
    ASSERT_NE(report->status, 2) << report->errors;
    std::string problems;
    for (const auto& f : report->problems()) problems += "  " + qor::testing::a11y::to_line(f) + "\n";
    EXPECT_EQ(problems, "") << where;
    std::size_t cards = 0;
    for (const auto& f : report->findings) cards += f.name.find(", error") != std::string::npos;
    if (cards_shown) {
      EXPECT_GT(cards, 0u) << where << ": the red cards are read as such";
    }
  }
};

TEST_F(TraceKeysWindowTest, FindStepOpenAndPivotWithTheKeyboard) {
  const auto& orders = shop().facts.orders;
  const auto failed = std::find_if(orders.rbegin(), orders.rend(), [](const auto& o) { return o.payment_failed; });
  ASSERT_NE(failed, orders.rend());
  history::save_rules(workspace.customer_id, {trace::ErrorRule{.field = "resultcode", .display = "", .value = "500"},
                                              trace::ErrorRule{.field = "resultcode", .display = "", .value = "402"}});
  // The order's key is followed through the value box: the recent value is the failed order, under
  // the key the test chooses in Setup.
  open();
  eventually("return document.querySelector('.topbar .scan-state')?.textContent ?? '';", "\"sampled just now\"");
  tab(0);
  const std::string chosen = eval(R"(
    const b = [...document.querySelectorAll('.key-panel button.field-option')]
      .find(b => b.title === 'Properties.OrderId' || b.title === 'Properties.orderNumber');
    if (!b) return '';
    b.click();
    return b.title;)");
  ASSERT_NE(chosen, "\"\"");
  tab(1);
  eventually("return document.querySelectorAll('.follow-panel input').length;", "1");
  eval("const i = document.querySelector('.follow-panel input'); i.focus(); i.value = '" + failed->order_number +
       "'; i.dispatchEvent(new Event('input', {bubbles: true}));");
  key("Enter");
  ASSERT_TRUE(eventually("return document.querySelectorAll('.block.errored').length > 0;", "true"));
  expect_named("the trace, dark");
  eval("document.querySelector('.btn-theme').click();");
  eventually("return document.body.className;", "\"light\"");
  expect_named("the trace, light");
  eval("document.querySelector('.btn-theme').click();");
  eventually("return document.body.className;", "\"\"");
  // The other tabs with the workspace's data in them.
  tab(0);
  eventually("return document.querySelectorAll('.container-row').length > 0;", "true");
  expect_named("Setup", false);
  tab(2);
  eventually("return document.querySelectorAll('.exc-row').length > 0;", "true");
  eval("document.querySelector('.exc-head').click();");
  eventually("return document.querySelectorAll('.exc-detail').length;", "1");
  expect_named("Issues", false);
  tab(1);
  ASSERT_TRUE(eventually("return document.querySelectorAll('.block.errored').length > 0;", "true"));

  // Ctrl+F: the find box takes the focus; is:error dims every other card; Enter steps to the
  // first red card, selects it and the document panel shows it.
  eval("document.querySelector('.app-shell').focus?.();");
  key("f", true);
  ASSERT_TRUE(eventually("return document.activeElement?.classList.contains('find-input') ?? false;", "true"));
  eval("const f = document.querySelector('.find-input'); f.value = 'is:error'; f.dispatchEvent(new Event('input', {bubbles: true}));");
  const std::string red = eval("return String(document.querySelectorAll('.block.errored').length);");
  ASSERT_TRUE(eventually("return document.querySelector('.find-count').textContent;",
                         red == "\"1\"" ? "\"1 match\"" : "\"" + red.substr(1, red.size() - 2) + " matches\""));
  EXPECT_EQ(eval("return document.querySelectorAll('.block.errored.dim').length;"), "0");
  EXPECT_EQ(eval("return document.querySelectorAll('.block:not(.errored):not(.dim)').length;"), "0");
  key("Enter");
  ASSERT_TRUE(eventually("return document.querySelectorAll('aside.doc-panel').length;", "1"));
  EXPECT_TRUE(eventually("return document.querySelector('.find-count').textContent.startsWith('1 of ');", "true"));
  EXPECT_EQ(eval("return document.activeElement?.classList.contains('find-input') ?? false;"), "true");
  snapshots("find");

  // Escape closes the find; every card is back. The trace is one tab stop: its card moves with
  // the arrows, Enter opens the card, Escape closes the panel and the focus is on the card again.
  key("Escape");
  ASSERT_TRUE(eventually("return document.querySelectorAll('.find-box').length;", "0"));
  EXPECT_EQ(eval("return document.querySelectorAll('.block.dim').length;"), "0");
  EXPECT_EQ(eval("return document.querySelectorAll('.block[tabindex=\"0\"]').length;"), "1");
  eval("document.querySelector('.block[tabindex=\"0\"]').focus();");
  const std::string first = eval("return document.activeElement.getAttribute('aria-label');");
  key("Home", true);
  key("ArrowDown");
  ASSERT_TRUE(eventually("return document.activeElement.getAttribute('aria-label') !== " + first + ";", "true"));
  EXPECT_EQ(eval("return document.activeElement.getAttribute('tabindex');"), "\"0\"");
  const std::string card = eval("return document.activeElement.getAttribute('aria-label');");
  key("Enter");
  ASSERT_TRUE(eventually("return document.querySelector('.block.selected')?.getAttribute('aria-label') ?? '';", card));
  EXPECT_TRUE(eventually("return document.querySelectorAll('aside.doc-panel').length;", "1"));
  eval("document.querySelector('aside.doc-panel button').focus();");
  key("Escape");
  ASSERT_TRUE(eventually("return document.querySelectorAll('aside.doc-panel').length;", "0"));
  EXPECT_TRUE(eventually("return document.activeElement.getAttribute('aria-label');", card));
  snapshots("card-focus");

  // Pivot: a request's operation id, followed from the open card's value menu under its own key.
  key("Enter");
  ASSERT_TRUE(eventually("return document.querySelectorAll('aside.doc-panel').length;", "1"));
  const std::string op = eval(R"(
    const row = [...document.querySelectorAll('.doc-value')]
      .find(r => r.querySelector('.doc-value-field').textContent.toLowerCase() === 'operation_id' ||
                 r.querySelector('.doc-value-field').textContent === 'OperationId');
    if (!row) return '';
    row.querySelector('button.doc-value-text').click();
    return row.querySelector('button.doc-value-text').title;)");
  ASSERT_NE(op, "\"\"");
  ASSERT_TRUE(eventually("return document.querySelectorAll('.value-menu').length;", "1"));
  EXPECT_TRUE(eventually("return document.activeElement?.textContent ?? '';", "\"Follow this value\""));
  key("Enter");  // the menu's first item has the focus; Enter on a button clicks it in a real page
  eval("document.activeElement.click();");
  ASSERT_TRUE(eventually("return document.querySelector('.trace-panel h3')?.textContent.endsWith(" + op + ") ?? false;",
                         "true"));
  EXPECT_TRUE(eventually("return document.querySelector('.follow-panel label').textContent.includes('Operation');",
                         "true"));
}

}  // namespace
}  // namespace qor::screens
