/*
 * Tests shorten_id and group_key directly, then mounts ExceptionsView through the test harness
 * with props from base(), whose callbacks record every toggle, trace, window pick and refresh in
 * the fixture. The view tests cover the bar, which state wins before the list, an empty result,
 * the head with its rows and the Key Vault panel, and an expanded group's detail lines and trace
 * chips. Groups come from one helper whose event count equals its count, so no sampling line
 * appears unless a test lowers it.
 */
#include "screens/home/exceptions_view.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/testing/harness.hpp"

namespace qor::screens {
namespace {

using ui::testing::Harness;

// Milliseconds; ExpandedDetail adds 90'000 to it for a last time one minute thirty later.
constexpr std::int64_t kT0 = 1'765'800'000'000;  // 12-15 12:00:00.000

// An 18-character text stays whole; 19 becomes 8 + "…" + 6. The emoji are four bytes each but
// count as one each, so the first eight emoji are kept whole.
TEST(ShortenId, CutsLongTextsByScalarValues) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"abcdefghijklmnopqr", "abcdefghijklmnopqr"},  // 18: unchanged
      {"abcdefghijklmnopqrs", "abcdefgh…nopqrs"},    // 19
      {"0123456789abcdef0123456789abcdef", "01234567…abcdef"},
      // Counted in scalar values, not bytes: 18 two-byte letters stay whole, 19 are cut.
      {"éééééééééééééééééé", "éééééééééééééééééé"},
      {"αβγδεζηθικλμνξοπρστ", "αβγδεζηθ…ξοπρστ"},
      {"😀😀😀😀😀😀😀😀-----------", "😀😀😀😀😀😀😀😀…------"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(shorten_id(in), want) << in;
}

TEST(GroupKey, TypeControlCharacterMessage) {
  exceptions::Group g;
  g.exception_type = "System.TimeoutException";
  g.message = "boom";
  EXPECT_EQ(group_key(g), std::string("System.TimeoutException\x01") + "boom");
}

// `events` equals `count`, so no sampling line appears; a regular group's cadence gap of 300 is
// shown as "every ~5m".
exceptions::Group group(std::string type, std::uint64_t count, bool regular) {
  exceptions::Group g;
  g.exception_type = std::move(type);
  g.message = "Timed out after 30s";
  g.count = count;
  g.events = count;
  if (regular) g.cadence = exceptions::Cadence{.gap = 300, .spread = 0.01, .regular = true};
  return g;
}

class ExceptionsViewTest : public ::testing::Test {
 protected:
  // `has_table` is set so the body gets past the missing-table hint; each callback records into
  // the fixture.
  ExceptionsViewProps base() {
    ExceptionsViewProps p;
    p.has_table = true;
    p.on_toggle = [this](std::string k) { toggled.push_back(std::move(k)); };
    p.on_trace = [this](std::string id) { traced.push_back(std::move(id)); };
    p.on_window = [this](std::string v) { windows.push_back(std::move(v)); };
    p.on_refresh = [this] { ++refreshes; };
    return p;
  }
  void show(ExceptionsViewProps p) { h.mount(ui::component(ExceptionsView, std::move(p), "ExceptionsView")); }
  std::vector<std::string> texts(std::string_view selector) const {
    std::vector<std::string> out;
    for (const auto& n : h.find_all(selector)) out.push_back(n.text_content());
    return out;
  }
  // What follows the bar: the tab's body.
  std::string page() { return h.root().dom().at(1).html(); }

  Harness h;
  std::vector<std::string> toggled, traced, windows;
  int refreshes = 0;
};

// The select reports its raw value, "P1D". Showing again with `loading` set disables the refresh
// button.
TEST_F(ExceptionsViewTest, TheBarPicksTheWindowAndRefreshesUnlessALoadRuns) {
  auto p = base();
  p.window = loganalytics::TimeRange::Last4Hours;
  show(p);
  EXPECT_EQ(*h.get("select").prop("value"), "PT4H");
  h.select("select", "P1D");
  h.click_text("↻ Refresh");
  EXPECT_EQ(windows, std::vector<std::string>{"P1D"});
  EXPECT_EQ(refreshes, 1);
  p.loading = true;
  show(p);
  EXPECT_TRUE(h.get_text("↻ Refresh").attr("disabled"));
}

TEST_F(ExceptionsViewTest, StatesBeforeTheList) {
  struct Case {
    const char* name;
    bool has_table;
    bool loading;
    std::optional<std::string> error;
    std::string html;
  };
  // Every case has an error and a group, so only the order of the checks decides what is shown.
  const std::vector<Case> cases = {
      {"no table, even while loading", false, true, "x",
       "<div class=\"panel\"><div class=\"az-hint\">This workspace has no AppExceptions table, so there is nothing "
       "to read. That table arrives with a workspace-based Application Insights component.</div></div>"},
      {"loading", true, true, "x", "<div class=\"panel\">Looking for recurring exceptions...</div>"},
      {"failed", true, false, "the query timed out",
       "<div class=\"panel\"><div class=\"az-error\">the query timed out</div></div>"},
  };
  for (const auto& c : cases) {
    auto p = base();
    p.has_table = c.has_table;
    p.loading = c.loading;
    p.error = c.error;
    p.groups = ui::Shared<std::vector<exceptions::Group>>({group("A", 5, true)});
    show(p);
    EXPECT_EQ(page(), c.html) << c.name;
  }
}

// With no groups, the only chip is "0 groups": no interval chip, no checking state and no Key
// Vault panel.
TEST_F(ExceptionsViewTest, EmptyResult) {
  show(base());
  EXPECT_EQ(h.text("h3"), "Recurring exceptions");
  EXPECT_EQ(texts(".chip"), std::vector<std::string>{"0 groups"});
  EXPECT_EQ(h.text(".az-hint"),
            "Nothing repeated in this window. One-off exceptions are filtered out — widen the range if you are "
            "looking for something rarer.");
  EXPECT_TRUE(h.exists("div.exc-list"));
  EXPECT_FALSE(h.exists(".kv-panel"));
  EXPECT_FALSE(h.exists(".scan-state"));
}

TEST_F(ExceptionsViewTest, HeadRowsAndVaultPanel) {
  auto p = base();
  auto a = group("System.TimeoutException", 12, true);
  a.hints = {{"a cause", exceptions::HintKind::Cause}, {"a rhythm", exceptions::HintKind::Cadence},
             {"shared", exceptions::HintKind::Shared}};
  // Same type and message as `a`: the same group key.
  auto twin = group("System.TimeoutException", 4, true);
  auto c = group("KeyNotFound", 7, false);
  p.groups = ui::Shared<std::vector<exceptions::Group>>({a, twin, c});
  p.checking = true;
  p.vault_refs = {{.app = "orders-api", .setting = "DbPassword", .status = "AccessToKeyVaultDenied",
                   .details = "no access policy"},
                  {.app = "orders-api", .setting = "ApiKey", .status = "SecretNotFound", .details = ""}};
  show(p);

  // The Key Vault panel comes first.
  EXPECT_EQ(texts("h3"), (std::vector<std::string>{"Unresolved Key Vault references", "Recurring exceptions"}));
  EXPECT_EQ(h.find_all_below(".kv-panel", ".chip.bad").at(0).text_content(), "2");
  EXPECT_EQ(h.find_all_below(".kv-panel", "p.meta").at(0).text_content(),
            "These settings are empty at runtime, not missing — the app starts, reads a blank value, and throws "
            "something that never mentions Key Vault.");
  EXPECT_EQ(texts(".kv-app"), (std::vector<std::string>{"orders-api", "orders-api"}));
  EXPECT_EQ(texts("code"), (std::vector<std::string>{"DbPassword", "ApiKey"}));
  EXPECT_EQ(texts(".kv-detail"), std::vector<std::string>{"no access policy"});
  // Application, status and details are all spans, while the setting sits in a code element.
  EXPECT_EQ(h.find_all_below(".kv-row", "span").size(), 3u);  // app, status, details
  // The second reference has empty details, so it has only application, setting and status.
  EXPECT_EQ(h.find_all(".kv-row").at(1).children.size(), 3u);

  const auto head = h.find_all(".panel-head").at(1);
  std::vector<std::string> head_texts;
  for (const auto& n : head.children) head_texts.push_back(n.text_content());
  // Two of the three groups are regular, and `checking` adds the pulsing state last.
  EXPECT_EQ(head_texts, (std::vector<std::string>{"Recurring exceptions", "3 groups", "2 on a fixed interval",
                                                  "checking config…"}));
  EXPECT_EQ(h.find_all_below(".scan-state", "span.dot.pulse").size(), 1u);
  EXPECT_FALSE(h.exists(".az-hint"));

  std::vector<std::string> classes;
  for (const auto& n : h.find_all(".exc-row")) classes.push_back(*n.attr("class"));
  EXPECT_EQ(classes, (std::vector<std::string>{"exc-row recurring", "exc-row recurring", "exc-row"}));
  EXPECT_EQ(texts(".exc-type"), (std::vector<std::string>{"System.TimeoutException", "System.TimeoutException",
                                                          "KeyNotFound"}));
  EXPECT_EQ(texts(".exc-count"), (std::vector<std::string>{"12×", "4×", "7×"}));
  // The first red chip inside the list is `a`'s cadence chip: 300 shown as "every ~5m".
  EXPECT_EQ(h.find_all_below(".exc-list", ".chip.bad").at(0).text_content(), "every ~5m");
  EXPECT_EQ(texts(".caret"), (std::vector<std::string>{"▸", "▸", "▸"}));
  EXPECT_EQ(texts(".exc-message").at(0), "Timed out after 30s");
  std::vector<std::string> hint_classes;
  for (const auto& n : h.find_all(".exc-hint")) hint_classes.push_back(*n.attr("class"));
  EXPECT_EQ(hint_classes, (std::vector<std::string>{"exc-hint cause", "exc-hint cadence", "exc-hint shared"}));
  // Only `a` has hints, so only one hints block is rendered.
  EXPECT_EQ(h.find_all(".exc-hints").size(), 1u);
  EXPECT_FALSE(h.exists(".exc-detail"));

  // Clicking the second row reports twin's key, which is equal to `a`'s.
  h.click(h.find_all(".exc-head").at(1));
  EXPECT_EQ(toggled, std::vector<std::string>{group_key(twin)});
}

TEST_F(ExceptionsViewTest, ExpandedDetail) {
  struct Case {
    const char* name;
    exceptions::Group group;
    std::vector<std::string> lines;  // the detail's children, as text
  };
  // Count 40 against 10 events brings in the sampling line. The 32-character id is shortened in
  // its chip and "short-id" is kept whole; the two chips' texts run together in the expected line.
  auto full = group("Timeout", 40, false);
  full.events = 10;
  full.first = kT0;
  full.last = kT0 + 90'000;
  full.roles = {"orders-api", "billing"};
  full.operations = {"POST /orders"};
  full.correlations = {"0123456789abcdef0123456789abcdef", "short-id"};
  // Only a first time, equal counts, and no roles, operations or ids: the detail shows only the
  // no-correlation line.
  auto first_only = group("Timeout", 5, false);
  first_only.first = kT0;
  const std::vector<Case> cases = {
      {"everything",
       full,
       {"12-15 12:00:00.000 → 12-15 12:01:30.000",
        "40 occurrences behind 10 stored rows — Application Insights sampling is on for this app.",
        "apps: orders-api, billing", "operations: POST /orders", "trace one:01234567…abcdefshort-id"}},
      {"only a first time, nothing sampled, no ids", first_only, {"No correlation id recorded on these rows."}},
  };
  for (const auto& c : cases) {
    auto p = base();
    p.groups = ui::Shared<std::vector<exceptions::Group>>({c.group});
    p.expanded = group_key(c.group);
    show(p);
    EXPECT_EQ(texts(".caret"), std::vector<std::string>{"▾"}) << c.name;
    std::vector<std::string> lines;
    for (const auto& n : h.get(".exc-detail").children) lines.push_back(n.text_content());
    EXPECT_EQ(lines, c.lines) << c.name;
  }
  // The last case's rows are showing; go back to the one with ids.
  auto p = base();
  p.groups = ui::Shared<std::vector<exceptions::Group>>({full});
  p.expanded = group_key(full);
  show(p);
  const auto chips = h.find_all("button.value-chip");
  ASSERT_EQ(chips.size(), 2u);
  EXPECT_EQ(*chips[0].attr("title"), "Follow 0123456789abcdef0123456789abcdef in the Trace view");
  EXPECT_EQ(h.find_all_below(".exc-trace", "span.meta").at(0).text_content(), "trace one:");
  // The chip shows a shortened id, but clicking it reports the full id.
  h.click(chips[0]);
  EXPECT_EQ(traced, std::vector<std::string>{"0123456789abcdef0123456789abcdef"});
}

}  // namespace
}  // namespace qor::screens
