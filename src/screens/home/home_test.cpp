#include "screens/home/home.hpp"

#include <gtest/gtest.h>

#include "screens/home/home_test_fixture.hpp"
#include "services/cache/cache.hpp"

namespace qor::screens {
namespace {

using namespace std::chrono_literals;
using testing::HomeFixture;

class HomeFrame : public HomeFixture {};

TEST_F(HomeFrame, TheTopBarFollowsTheTabRangeAndTheme) {
  mount();
  EXPECT_EQ(h.text(".account-tag"), "shop-logs  (rg-shop-prod)");
  EXPECT_EQ(h.find_all_below(".topbar", "h1").at(0).text_content(), "qor-analytics");

  const auto options = h.find_all_below("select.range-picker", "option");
  ASSERT_EQ(options.size(), 6u);
  const std::pair<const char*, const char*> kOptions[] = {
      {"PT1H", "Last hour"},     {"PT2H", "Last 2 hours"}, {"PT4H", "Last 4 hours"},
      {"P1D", "Last 24 hours"},  {"P7D", "Last 7 days"},   {"P30D", "Last 30 days"}};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(*options[i].attr("value"), kOptions[i].first);
    EXPECT_EQ(options[i].text_content(), kOptions[i].second);
    EXPECT_EQ(options[i].attr("selected") != nullptr, i == 3);
  }
  EXPECT_EQ(*h.get("select.range-picker").attr("title"), "How far back to read");

  // The tab buttons: exactly the current one is active. Opens on Trace.
  auto classes = [&] {
    std::vector<std::string> out;
    for (const auto& b : h.find_all("button.topbar-tab")) out.push_back(*b.attr("class"));
    return out;
  };
  EXPECT_EQ(classes(), (std::vector<std::string>{"topbar-tab", "topbar-tab active", "topbar-tab"}));
  const std::size_t queries = count_requests("/query");
  const std::vector<std::string> kActive[] = {
      {"topbar-tab active", "topbar-tab", "topbar-tab"},
      {"topbar-tab", "topbar-tab", "topbar-tab active"},
      {"topbar-tab", "topbar-tab active", "topbar-tab"},
  };
  const std::size_t kClick[] = {0, 2, 1};
  for (std::size_t i = 0; i < 3; ++i) {
    h.click(h.find_all("button.topbar-tab").at(kClick[i]));
    EXPECT_EQ(classes(), kActive[i]);
  }
  h.click(h.find_all("button.topbar-tab").at(2));  // loaded once, not again
  EXPECT_EQ(count_requests("/query"), queries + 1);

  // The theme button shows the way to the other theme.
  EXPECT_EQ(h.text("button.btn-theme"), "☀️");
  EXPECT_EQ(*h.get("button.btn-theme").attr("title"), "Switch to light mode");
  h.click("button.btn-theme");
  EXPECT_TRUE(light.peek());
  EXPECT_EQ(h.text("button.btn-theme"), "🌙");
  EXPECT_EQ(*h.get("button.btn-theme").attr("title"), "Switch to dark mode");

  h.click_text("‹ Back");
  EXPECT_EQ(backs, 1);
}

TEST_F(HomeFrame, TheSampledAgeStaysTrueWhileTheScreenIsOpen) {
  mount();
  EXPECT_EQ(indicator(), "sampled just now");
  h.advance(59s);
  EXPECT_EQ(indicator(), "sampled just now");
  h.advance(1s);
  EXPECT_EQ(indicator(), "sampled 1m ago");
  h.advance(59min);
  EXPECT_EQ(indicator(), "sampled 1h ago");
}

TEST_F(HomeFrame, AWorkspaceWithoutTablesEndsReadyWithNothingToTrace) {
  sim::Server empty(sim::Workspace{.id = workspace.customer_id, .name = "empty", .tables = {}, .faults = {}});
  ASSERT_TRUE(empty.start(0));
  settings.query_api_base = empty.query_api_base();
  mount();
  EXPECT_TRUE(h.find_text("No correlation key chosen yet — pick one in Setup ⚙ first."));
  EXPECT_FALSE(h.exists(".follow-panel"));
  h.click(h.find_all("button.topbar-tab").at(0));
  EXPECT_TRUE(h.find_text("No tables found in this workspace."));
  EXPECT_EQ(indicator(), "sampled just now");
  EXPECT_FALSE(cache::load(workspace.customer_id, loganalytics::TimeRange::LastDay));  // nothing to keep
}

}  // namespace
}  // namespace qor::screens
