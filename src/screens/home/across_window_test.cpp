// Two workspaces open together in a real window (GTK shell and WebKit under a display) against
// the simulator serving the shop and its payment team: both scanned, an order followed through
// both on one time axis, the Issues tab grouping across them; screenshots in both themes
// (build/default/artifacts/home-across-*.png).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "screens/app_root.hpp"
#include "screens/home/home_window_fixture.hpp"

namespace qor::screens {
namespace {

using namespace std::chrono_literals;

class AcrossWindowTest : public testing::HomeWindowFixture {
 protected:
  void SetUp() override {
    HomeWindowFixture::SetUp();
    if (IsSkipped()) return;
    serve_payments_too();
  }
  void open_together() {
    shell->open_window(ui::WindowConfig{.title = "home", .width = 1100, .height = 760},
                       ui::component(AppRoot,
                                     AppRootProps{.workspace = workspace, .together = {payments_workspace},
                                                  .settings = settings},
                                     "AppRoot"));
    ASSERT_TRUE(shell->spin_until([&] { return shell->window(0).ready(); }, kWait)) << "the page never became ready";
  }
};

TEST_F(AcrossWindowTest, AnOrderFollowedThroughTwoWorkspacesShowsTheLanesOfBothOnOneAxis) {
  open_together();
  eventually("return document.querySelector('.topbar .scan-state')?.textContent ?? '';", "\"sampled just now\"");
  EXPECT_EQ(eval("return document.querySelector('.account-tag').textContent;"), "\"shop-logs + payments-prod\"");

  // Setup: the tables of both, each named by its workspace; the order number as the key.
  tab(0);
  eventually("return document.querySelectorAll('.container-row').length;",
             std::to_string(shop().workspace.tables.size() + payments().tables.size()));
  EXPECT_EQ(eval("return [...document.querySelectorAll('.container-name')].every(n => "
                 "n.textContent.startsWith('shop-logs / ') || n.textContent.startsWith('payments-prod / '));"),
            "true");
  const std::string key = eval(R"(
    const b = [...document.querySelectorAll('.key-panel button.field-option')]
      .find(b => b.title === 'Properties.OrderId');
    if (!b) return '';
    b.click();
    return b.title;)");
  ASSERT_EQ(key, "\"Properties.OrderId\"");
  pause(300ms);
  snapshots("across-setup");

  // Trace: a paid order, through both workspaces, on one axis.
  tab(1);
  eventually("return document.querySelectorAll('.follow-panel input').length;", "1");
  eval("const i = document.querySelector('.follow-panel input'); i.value = '" + paid_order() +
       "'; i.dispatchEvent(new Event('input', {bubbles: true}));");
  eventually("return document.querySelector('.follow-panel .btn-primary').disabled;", "false");
  eval("document.querySelector('.follow-panel .btn-primary').click();");
  eventually("return document.querySelectorAll('.block').length > 0;", "true");
  const std::string reached = R"(
    return [...document.querySelectorAll('.lane')]
      .filter(l => l.querySelector('.block'))
      .map(l => l.querySelector('.lane-name').textContent.split(' / ')[0]);)";
  EXPECT_EQ(eval("const w = (() => {" + reached + "})(); return w.includes('shop-logs') && w.includes('payments-prod');"),
            "true");
  EXPECT_EQ(eval("return document.querySelectorAll('.trace-axis').length;"), "1");
  EXPECT_EQ(eval("return document.querySelectorAll('.lane.failed').length;"), "0");
  // A card of the payment team's opens in the document panel (a folded group unfolds first).
  const std::string payments_lane =
      "[...document.querySelectorAll('.lane')].find(l => l.querySelector('.lane-name').textContent === "
      "'payments-prod / PaymentEvents_CL')";
  eval("const b = " + payments_lane + ".querySelector('.block'); if (b.querySelector('.block-fold')) b.click();");
  pause(300ms);
  eval(payments_lane + ".querySelector('.block').click();");
  eventually("return document.querySelectorAll('aside.doc-panel').length;", "1");
  pause(300ms);
  snapshots("across-trace");

  // Lanes of values: each card says which workspace it came from.
  eval("document.querySelector('aside.doc-panel .doc-close, aside.doc-panel button')?.click();");
  eval("const s = document.querySelector('.rows-pick select'); s.value = 'approlename';"
       "s.dispatchEvent(new Event('change', {bubbles: true}));");
  eventually("return document.querySelectorAll('.block-ws').length > 0;", "true");
  EXPECT_EQ(eval("return [...document.querySelectorAll('.block-ws')].every(w => "
                 "['shop-logs', 'payments-prod'].includes(w.textContent));"),
            "true");
  pause(300ms);
  snapshots("across-relaned");

  // Issues: the broken Key Vault reference is one problem in both workspaces.
  tab(2);
  eventually("return document.querySelectorAll('.exc-span').length > 0;", "true");
  eval("document.querySelector('.exc-span').closest('.exc-row').querySelector('.exc-head').click();");
  eventually("return document.querySelectorAll('.exc-detail').length;", "1");
  EXPECT_EQ(eval("return document.querySelector('.exc-detail').textContent.includes('workspaces: shop-logs, payments-prod');"),
            "true");
  pause(300ms);
  snapshots("across-issues");
}

}  // namespace
}  // namespace qor::screens
