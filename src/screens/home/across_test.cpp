// The Home screen with two workspaces open together: the shop's and its payment team's, served
// by the simulator side by side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "screens/home/home_test_fixture.hpp"
#include "services/history/history.hpp"
#include "services/link/link.hpp"

namespace qor::screens {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using testing::HomeFixture;

// The nodes below `node` (itself included) that have every class of `classes`.
void below(const ui::DomNode& node, const std::vector<std::string>& classes, std::vector<ui::DomNode>& out) {
  if (std::ranges::all_of(classes, [&](const std::string& c) { return node.has_class(c); })) out.push_back(node);
  for (const auto& child : node.children) below(child, classes, out);
}
std::vector<ui::DomNode> below(const ui::DomNode& node, std::vector<std::string> classes) {
  std::vector<ui::DomNode> out;
  below(node, classes, out);
  return out;
}

class HomeAcross : public HomeFixture {
 protected:
  HomeAcross() {
    serve_payments_too();
    pay = payments_workspace;
  }

  ui::Element together() {
    return ui::component(Home,
                         HomeProps{.workspace = workspace, .together = {pay}, .light = light,
                                   .on_back = [this] { ++backs; }, .settings = settings},
                         "Home");
  }
  void mount_together() { h.mount(together()); }

  void tab(std::size_t i) { h.click(h.find_all("button.topbar-tab").at(i)); }

  // Chooses the key candidate whose option names `field` in the Setup tab's key picker.
  void choose_key(std::string_view field) {
    tab(0);
    // The first picker is the key's.
    for (const auto& o : h.find_all("button.field-option")) {
      const auto name = below(o, {"field-option-name"});
      if (!name.empty() && name.front().text_content() == field) {
        h.click(o);
        tab(1);
        return;
      }
    }
    ADD_FAILURE() << "no key option names " << field;
  }

  std::map<std::string, std::size_t> queries_by_workspace() const {
    std::map<std::string, std::size_t> n;
    for (const auto& r : server->requests())
      if (r.query.find("__qor_lane") != std::string::npos) ++n[r.workspace];
    return n;
  }

  std::vector<std::string> lane_names() const { return texts(".lane-name"); }

  az::Workspace pay;
};

// The lanes shown, by name, with their number of cards; a failed lane counts -1.
std::map<std::string, int> lanes_of(const ui::testing::Harness& h) {
  std::map<std::string, int> out;
  for (const auto& lane : h.find_all("div.lane")) {
    const auto names = below(lane, {"lane-name"});
    if (names.empty()) continue;
    const bool failed = !below(lane, {"lane-note", "error"}).empty();
    out[names.front().text_content()] = failed ? -1 : static_cast<int>(below(lane, {"block"}).size());
  }
  return out;
}

TEST_F(HomeAcross, AnOrderIsFollowedThroughBothWorkspacesOnOneAxis) {
  mount_together();
  EXPECT_EQ(h.text(".account-tag"), "shop-logs + payments-prod");
  choose_key("Properties.OrderId");
  h.type("input", paid_order());
  h.press_enter("input");

  const auto lanes = lanes_of(h);
  EXPECT_GE(lanes.at("payments-prod / PaymentEvents_CL"), 1);
  EXPECT_GE(lanes.at("payments-prod / AppRequests"), 1);
  EXPECT_GE(lanes.at("shop-logs / OrderEvents_CL"), 1);
  for (const auto& [name, cards] : lanes) EXPECT_NE(cards, -1) << name;
  // One query a workspace: each holds fewer than 25 bound tables.
  EXPECT_EQ(queries_by_workspace(), (std::map<std::string, std::size_t>{{workspace.customer_id, 1}, {payments().id, 1}}));
  EXPECT_EQ(h.find_all(".trace-panel").size(), 1u);  // one trace, one axis

  // The value is remembered for the two together, not for either alone.
  auto store = history::read();
  EXPECT_EQ(store.workspaces[workspace.customer_id + "+" + payments().id].size(), 1u);
  EXPECT_FALSE(store.workspaces.contains(workspace.customer_id));
}

TEST_F(HomeAcross, ADeniedWorkspaceSaysSoAndOffersItsGrantWhileTheOtherWorks) {
  server->add_fault(sim::Fault{.kind = sim::FaultKind::Forbidden, .workspace = payments().id, .table = {},
                               .endpoint = sim::Endpoint::Metadata, .delay = {}, .retry_after = {}, .count = std::nullopt});
  mount_together();
  ASSERT_TRUE(h.exists(".scan-notes"));
  EXPECT_THAT(h.text(".scan-notes"), HasSubstr("Scan failed: payments-prod: "));
  EXPECT_THAT(h.text(".scan-notes"), HasSubstr("access denied"));
  EXPECT_TRUE(h.find_text("Grant myself Log Analytics Reader on payments-prod"));
  // The shop's tables are there, under the shop's name, and its keys can be followed.
  choose_key("OperationId");
  h.type("input", op_id());
  h.press_enter("input");
  const auto lanes = lanes_of(h);
  EXPECT_FALSE(lanes.empty());
  for (const auto& [name, cards] : lanes) EXPECT_TRUE(name.starts_with("shop-logs / ")) << name;
}

TEST_F(HomeAcross, EveryWorkspaceFailingShowsEachOnesMessage) {
  for (const std::string& id : {workspace.customer_id, payments().id}) {
    server->add_fault(sim::Fault{.kind = sim::FaultKind::Forbidden, .workspace = id, .table = {},
                                 .endpoint = sim::Endpoint::Metadata, .delay = {}, .retry_after = {}, .count = std::nullopt});
  }
  mount_together();
  const auto errors = texts(".az-error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("Scan failed: shop-logs: ")) << errors[0];
  EXPECT_TRUE(errors[1].starts_with("Scan failed: payments-prod: ")) << errors[1];
  EXPECT_FALSE(h.exists(".topbar-tab.active + .trace-panel"));
}

TEST_F(HomeAcross, AWorkspaceWhoseQueriesFailGivesFailedLanesForItsOwnTablesOnly) {
  mount_together();
  choose_key("Properties.OrderId");
  server->add_fault(sim::Fault{.kind = sim::FaultKind::Forbidden, .workspace = payments().id, .table = {},
                               .endpoint = sim::Endpoint::Query, .delay = {}, .retry_after = {}, .count = std::nullopt});
  h.type("input", paid_order());
  h.press_enter("input");
  std::set<std::string> failed;
  std::size_t shop_cards = 0;
  for (const auto& [name, cards] : lanes_of(h)) {
    if (cards == -1) failed.insert(name);
    else if (name.starts_with("shop-logs / ")) shop_cards += static_cast<std::size_t>(cards);
  }
  EXPECT_EQ(failed, (std::set<std::string>{"payments-prod / AppRequests", "payments-prod / PaymentEvents_CL"}));
  EXPECT_GT(shop_cards, 2u);
}

TEST_F(HomeAcross, OfTwoOverlappingFollowsOnlyTheNewerShowsItsTrace) {
  // The automatic follow of the set's newest recent value (it finds nothing) and, while it runs,
  // a follow from the Issues tab: whichever ends first, the newer one's trace stays.
  for (const bool newer_first : {true, false}) {
    history::record(workspace.customer_id + "+" + payments().id,
                    history::Entry{.value = "no-such-operation", .key = "OperationId"});
    std::filesystem::remove_all(config / "qor-analytics" / "scans");  // no cached tables
    h.hold_jobs(true);
    mount_together();
    h.run_jobs();  // both scans; the automatic follow is queued (job 0)
    ASSERT_EQ(h.pending_jobs(), 1u);
    open_issues();  // the Issues load (job 1)
    ASSERT_TRUE(h.run_job(1));  // groups; their Key Vault check is queued (job 1)
    bool traced = false;
    for (std::size_t i = 0; i < h.find_all(".exc-head").size() && !traced; ++i) {
      h.click(h.find_all(".exc-head").at(i));
      auto chips = h.find_all("button.value-chip");
      if (chips.empty()) continue;
      h.click(chips.front());  // the second follow (job 2)
      traced = true;
    }
    ASSERT_TRUE(traced);
    ASSERT_EQ(h.pending_jobs(), 3u);
    ASSERT_TRUE(h.run_job(newer_first ? 2 : 0));
    if (newer_first) {
      ASSERT_GT(h.find_all(".block").size(), 0u);
    }
    ASSERT_TRUE(h.run_job(newer_first ? 0 : 1));
    h.run_jobs();
    EXPECT_GT(h.find_all(".block").size(), 0u) << (newer_first ? "newer first" : "older first");
    EXPECT_THAT(h.text(".trace-panel"), ::testing::Not(HasSubstr("no-such-operation")));
  }
}

TEST_F(HomeAcross, TheIssuesTabGroupsAProblemSeenInBothWorkspaces) {
  mount_together();
  open_issues();
  const auto rows = h.find_all(".exc-row");
  ASSERT_FALSE(rows.empty());
  bool spanned = false;
  for (const auto& row : rows) {
    const auto chips = below(row, {"exc-span"});
    if (chips.empty()) continue;
    spanned = true;
    EXPECT_EQ(chips.front().text_content(), "2 workspaces");
    EXPECT_EQ(*chips.front().attr("title"), "Seen in shop-logs, payments-prod");
  }
  EXPECT_TRUE(spanned);
}

TEST_F(HomeAcross, ALinkOfTheTraceNamesBothWorkspacesAndOpensTheSameTraceAgain) {
  mount_together();
  choose_key("Properties.OrderId");
  h.type("input", paid_order());
  h.press_enter("input");
  const auto lanes = lanes_of(h);
  const auto blocks = h.find_all(".block");
  const auto payments_card = std::ranges::find_if(blocks, [](const ui::DomNode& b) {
    return b.attr("aria-label")->starts_with("payments-prod / ");
  });
  ASSERT_NE(payments_card, blocks.end());
  h.click(*payments_card);
  const std::string selected = *h.find_all(".block.selected").at(0).attr("aria-label");
  // No portal query for two workspaces: a portal query runs in one.
  EXPECT_FALSE(h.find_text("Open in Log Analytics"));
  h.click_text("Copy link");
  auto l = link::parse(h.copied.back());
  ASSERT_TRUE(l) << l.error();
  const auto named = link::workspaces_of(*l);
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0].id, workspace.customer_id);
  EXPECT_EQ(named[1].id, payments().id);
  EXPECT_TRUE(l->card.starts_with("payments-prod / ")) << l->card;
  // The simulator's clock stands still at its own now: the link names the day before it.
  l->window = {testing::kNowMs - 24LL * 3600 * 1000, testing::kNowMs};
  h.unmount();

  h.mount(ui::component(Home,
                        HomeProps{.workspace = workspace, .together = {pay}, .light = light, .on_back = [] {},
                                  .settings = settings, .link = *l},
                        "Home"));
  ASSERT_TRUE(h.exists(".trace-panel")) << h.html();
  EXPECT_EQ(lanes_of(h), lanes);
  ASSERT_EQ(h.find_all(".block.selected").size(), 1u);
  EXPECT_EQ(*h.find_all(".block.selected").at(0).attr("aria-label"), selected);
}

}  // namespace
}  // namespace qor::screens
