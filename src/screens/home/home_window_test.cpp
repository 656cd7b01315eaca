// The Home screen in a real window (GTK shell and WebKit under a display) against the workspace
// simulator and the stand-in az: the tables, the order key chosen, an order followed to its red
// card, the card opened and copied, the time axis with its gaps and a time between two cards, the
// times in a named zone, the Issues tab with a group expanded; a screenshot of each in both themes
// (build/default/artifacts/home-*.png).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "screens/app_root.hpp"
#include "screens/home/home_window_fixture.hpp"
#include "services/history/history.hpp"
#include "ui/shell/shell.hpp"
#include "ui/shell/window_testing.hpp"

namespace qor::screens {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::shell::Shell;
using ui::shell::Window;

class HomeWindowTest : public testing::HomeWindowFixture {};

TEST_F(HomeWindowTest, FollowAnOrderToItsRedCardAndSeeTheRecurringExceptions) {
  const auto& orders = shop().facts.orders;
  const auto failed = std::find_if(orders.rbegin(), orders.rend(), [](const auto& o) { return o.payment_failed; });
  ASSERT_NE(failed, orders.rend());
  history::save_rules(workspace.customer_id, {trace::ErrorRule{.field = "resultcode", .display = "", .value = "500"},
                                              trace::ErrorRule{.field = "resultcode", .display = "", .value = "402"}});
  open();
  eventually("return document.querySelectorAll('style#qor-css').length;", "1");
  eventually("return document.querySelector('.topbar .scan-state')?.textContent ?? '';", "\"sampled just now\"");

  // Setup: the tables, and the order number as the key.
  tab(0);
  eventually("return document.querySelectorAll('.container-row').length;",
             std::to_string(shop().workspace.tables.size()));
  const std::string key = eval(R"(
    const b = [...document.querySelectorAll('.key-panel button.field-option')]
      .find(b => b.title === 'Properties.OrderId' || b.title === 'Properties.orderNumber');
    if (!b) return '';
    b.click();
    return b.title;)");
  ASSERT_NE(key, "\"\"");
  pause(300ms);
  snapshots("setup");

  // Trace: follow the failed order; the lanes come, the failure in red.
  tab(1);
  eventually("return document.querySelectorAll('.follow-panel input').length;", "1");
  eval("const i = document.querySelector('.follow-panel input'); i.value = '" + failed->order_number +
       "'; i.dispatchEvent(new Event('input', {bubbles: true}));");
  eventually("return document.querySelector('.follow-panel .btn-primary').disabled;", "false");
  const auto clicked = std::chrono::steady_clock::now();
  eval("document.querySelector('.follow-panel .btn-primary').click();");
  eventually("return document.querySelectorAll('.block.errored').length > 0;", "true");
  const auto drawn = std::chrono::steady_clock::now();
  RecordProperty("follow_to_lanes_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(drawn - clicked).count()));
  // With the default time choice: a time axis in UTC, every card timed, the silent gaps listed.
  EXPECT_EQ(eval("return document.querySelectorAll('.trace-axis .tick').length > 1;"), "true");
  EXPECT_EQ(eval("return document.querySelector('.trace-axis .tick').textContent.endsWith(' UTC');"), "true");
  EXPECT_EQ(eval("return [...document.querySelectorAll('.block')].every(b => b.querySelector('.block-time'));"), "true");
  EXPECT_EQ(eval("return document.querySelector('.trace-times')?.textContent.includes('duration') ?? false;"), "true");
  EXPECT_EQ(eval("return document.querySelectorAll('.gap-row').length > 0;"), "true");
  EXPECT_EQ(eval("return document.querySelectorAll('.trace-axis .axis-gap').length > 0;"), "true");
  eval("document.querySelector('.block.errored').click();");
  eventually("return document.querySelectorAll('aside.doc-panel').length;", "1");
  eval("document.querySelector('.doc-copy').click();");
  eventually("return document.querySelector('.doc-copy').textContent;", "\"copied\"");
  eventually("return document.querySelector('.doc-copy').textContent;", "\"copy\"", 5s);
  // Shift+click on another card: the time between the two on the axis.
  eval("const others = [...document.querySelectorAll('.block:not(.selected)')];"
       "(others.find(b => b.closest('.lane').querySelector('.lane-name').textContent === 'PaymentEvents_CL') ??"
       " others.pop()).dispatchEvent(new MouseEvent('click', {bubbles: true, shiftKey: true}));");
  eventually("return document.querySelector('.axis-delta')?.textContent.startsWith('Δ ') ?? false;", "true");
  snapshots("trace");

  // The times in a named zone: the cards, the axis, the figures and the document.
  eval("const z = document.querySelector('select.zone-picker'); z.value = 'Europe/Berlin';"
       "z.dispatchEvent(new Event('change', {bubbles: true}));");
  eventually("return document.querySelector('.trace-axis .tick').textContent.endsWith(' +01:00');", "true");
  EXPECT_EQ(eval("return document.querySelector('.doc-time').textContent.includes(' +01:00');"), "true");
  snapshots("trace-zone");

  // Issues: the groups, one of them expanded.
  tab(2);
  eventually("return document.querySelectorAll('.exc-row').length > 0;", "true");
  eval("document.querySelector('.exc-head').click();");
  eventually("return document.querySelectorAll('.exc-detail').length;", "1");
  eventually("return document.querySelectorAll('.scan-state .dot.pulse').length;", "0");  // the Key Vault check ended
  snapshots("issues");
}

TEST_F(HomeWindowTest, ACutLaneSaysHowManyRowsItHasAndFoldsItsRepeats) {
  open();
  eventually("return document.querySelector('.topbar .scan-state')?.textContent ?? '';", "\"sampled just now\"");
  tab(0);
  eventually("return document.querySelectorAll('.key-panel button.field-option').length > 0;", "true");
  const std::string key = eval(R"(
    const b = [...document.querySelectorAll('.key-panel button.field-option')]
      .find(b => b.title === 'Properties.OrderId' || b.title === 'Properties.orderNumber');
    if (!b) return '';
    b.click();
    return b.title;)");
  ASSERT_NE(key, "\"\"");
  tab(1);
  eventually("return document.querySelectorAll('.follow-panel input').length;", "1");
  eval("const i = document.querySelector('.follow-panel input'); i.value = '" + shop().facts.retry_storm.order_number +
       "'; i.dispatchEvent(new Event('input', {bubbles: true}));");
  eventually("return document.querySelector('.follow-panel .btn-primary').disabled;", "false");
  eval("document.querySelector('.follow-panel .btn-primary').click();");
  eventually("return document.querySelector('.lane-count')?.textContent ?? '';", "\"200 of 4,812\"");
  EXPECT_EQ(eval("return document.querySelectorAll('.block-fold').length;"), "17");
  EXPECT_EQ(eval("return document.querySelectorAll('.density-bar').length > 0;"), "true");
  snapshots("trace-cut");

  // Load all: the lane fills with the table's rows, folded.
  eval("document.querySelector('button.lane-load-all').click();");
  eventually("return document.querySelector('.lane-count')?.textContent ?? '';", "\"4,812\"");
  EXPECT_EQ(eval("return document.querySelector('.lane[aria-label^=\"" + shop().facts.retry_storm.table +
                 "\"]').getAttribute('aria-label');"),
            "\"" + shop().facts.retry_storm.table + ": 401 cards\"");
  // Only the cards near the visible part are in the page.
  EXPECT_EQ(eval("return document.querySelectorAll('.block-fold').length < 40;"), "true");
  // A click on the strip's last bar scrolls the track to the end.
  eval("const bars = document.querySelectorAll('.density-bar'); bars[bars.length - 1].click();");
  eventually("return document.querySelector('.trace-scroll').scrollLeft > 0;", "true");
  // There, every card in view is where place says: right after the one before it.
  eventually(R"(
    const s = document.querySelector('.trace-scroll').getBoundingClientRect();
    const cards = [...document.querySelectorAll('.block')].map(b => b.getBoundingClientRect())
      .filter(r => r.right > s.left + 190 && r.left < s.right);
    return cards.length > 2 && cards.every((r, i) => i === 0 || Math.abs(r.left - cards[i - 1].left - 168) < 0.1);)",
             "true");
  snapshots("trace-loaded");
}

TEST_F(HomeWindowTest, AccessDeniedIsRepairedByTheGrant) {
  server->add_fault(sim::Fault{.kind = sim::FaultKind::Forbidden, .workspace = {}, .table = {},
                               .endpoint = sim::Endpoint::Metadata, .delay = {}, .retry_after = {}, .count = 1});
  open();
  eventually("return document.querySelector('.az-error')?.textContent.startsWith('Scan failed: access denied') ?? false;",
             "true");
  const std::string button = "[...document.querySelectorAll('button.btn')].find(b => b.textContent.startsWith('Grant'))";
  eventually("return " + button + "?.textContent ?? '';", "\"Grant myself Log Analytics Reader\"");
  auto shot = w().snapshot_png(artifact("home-access-denied-dark.png"));
  EXPECT_TRUE(shot) << shot.error();
  // The scan after the grant answers slowly, so that its "refreshing…" lasts long enough to be
  // seen however loaded the machine is.
  server->add_fault(sim::Fault{.kind = sim::FaultKind::Latency, .workspace = {}, .table = {},
                               .endpoint = sim::Endpoint::Metadata, .delay = std::chrono::milliseconds(1500),
                               .retry_after = {}, .count = 1});
  eval(button + ".click();");
  // The panel stays through the 2 s wait and the scan, then the tables come.
  eventually("return document.querySelector('.topbar .scan-state')?.textContent ?? '';", "\"refreshing…\"");
  EXPECT_EQ(eval("return document.querySelectorAll('.az-error').length;"), "1");
  eventually("return document.querySelector('.topbar .scan-state')?.textContent ?? '';", "\"sampled just now\"");
  EXPECT_EQ(eval("return document.querySelectorAll('.az-error').length;"), "0");
}

}  // namespace
}  // namespace qor::screens
