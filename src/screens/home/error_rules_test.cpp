/*
 * Tests the ErrorRules panel by mounting it under a small host that keeps the rules in a signal
 * and passes the stored list back in, so the panel re-renders from what was stored, as the Home
 * screen does. Each report the host gets is appended to `reported` and followed by the kEnd
 * marker, so an expected vector reads as one report after another. The fixture mounts that host
 * with sample tables and fields and has helpers that pick a column, type into the value box, press
 * keys and find the button. A second host drops one field when a signal is set, to show a picked
 * field surviving a rescan.
 */
#include "screens/home/error_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/testing/harness.hpp"

namespace qor::screens {
namespace {

using trace::ErrorRule;
using ui::testing::Harness;
using Rules = std::vector<ErrorRule>;
using Strings = std::vector<std::string>;

// The values pass through a std::set, which sorts them and drops duplicates, so every sample
// field's values arrive in byte order.
schema::FieldInfo field(std::string name, std::set<std::string> values) {
  return schema::FieldInfo{.name = std::move(name), .kind = "", .types = {"string"}, .values = {values.begin(), values.end()}};
}

// "ResultCode" and "resultCode" are in two tables, so picking the resultcode key samples 200, 404,
// 500 and 200, 503, which the panel shows as 200, 404, 500, 503. "Properties.Stage" gets E10 to
// E29, twenty values, more than the twelve chips the panel keeps; "Success" has no values, so it
// gets no sampled row.
std::vector<schema::TableSchema> sample_tables() {
  std::set<std::string> many;
  for (int i = 10; i < 30; ++i) many.insert("E" + std::to_string(i));
  return {
      {.table = "AppRequests",
       .fields = {field("ResultCode", {"200", "404", "500"}), field("Properties.Stage", many),
                  field("Success", {})}},
      {.table = "Orders_CL", .fields = {field("resultCode", {"200", "503"})}},
  };
}

// Keys are lower-cased and `field` is the name the picker shows; this order is the order of the
// picker's options, and `reason` is each option's note.
std::vector<discover::RoleCandidate> sample_fields() {
  return {
      {.key = "properties.stage", .field = "Properties.Stage", .reason = "2 tables"},
      {.key = "resultcode", .field = "ResultCode", .reason = "2 tables"},
      {.key = "success", .field = "Success", .reason = "1 table"},
  };
}

// Keeps the rules the way the Home screen does: the panel shows what was stored.
struct HostProps {
  ui::Shared<std::vector<discover::RoleCandidate>> fields;
  Tables tables;
  Rules initial;
  Rules* reported;
  bool operator==(const HostProps&) const = default;
};

// The host re-renders ErrorRules with `rules.get()`, so after each report the chips and count come
// from the stored list, not from anything the panel kept itself.
ui::Element Host(ui::Scope& s, const HostProps& props) {
  auto rules = s.signal(props.initial);
  // `reported` points at the fixture's vector; each report adds its whole list and then kEnd, so
  // two reports of one rule each give {r1, kEnd, r1, r2, kEnd}.
  auto store = s.callback<Rules>([rules, reported = props.reported](Rules next) {
    reported->insert(reported->end(), next.begin(), next.end());
    reported->push_back(ErrorRule{.field = "--", .display = "--", .value = "--"});  // end of one report
    rules.set(std::move(next));
  });
  return ui::component(ErrorRules,
                       ErrorRulesProps{.fields = props.fields, .tables = props.tables, .rules = rules.get(),
                                       .on_change = store},
                       "ErrorRules");
}

// A marker rule between reports; no test rule uses "--" for its key.
const ErrorRule kEnd{.field = "--", .display = "--", .value = "--"};
const ErrorRule k500{.field = "resultcode", .display = "ResultCode", .value = "500"};
// No display name, so its chip shows "stage = failed" rather than a scanned name.
const ErrorRule kFailed{.field = "properties.stage", .display = "", .value = "failed"};

struct RulesFixture : ::testing::Test {
  // Fields are wrapped in Shared and tables in Tables here, so each test passes plain vectors and
  // gets the sample data by default.
  void mount(Rules initial = {}, std::vector<discover::RoleCandidate> fields = sample_fields()) {
    h.mount(ui::component(Host,
                          HostProps{.fields = ui::Shared<std::vector<discover::RoleCandidate>>(std::move(fields)),
                                    .tables = Tables(sample_tables()),
                                    .initial = std::move(initial),
                                    .reported = &reported},
                          "Host"));
  }
  Strings texts(std::string_view selector) const {
    Strings out;
    for (const auto& n : h.find_all(selector)) out.push_back(n.text_content());
    return out;
  }
  // Clicks the rule form's option whose first child reads `name`; with no such option the test
  // fails but keeps running.
  void pick(std::string_view name) {
    for (const auto& n : h.find_all_below(".rule-form", "button.field-option"))
      if (n.children.at(0).text_content() == name) return h.click(n);
    ADD_FAILURE() << "no option " << name;
  }
  // Index 1, because the form's first input is the picker's filter box.
  ui::DomNode value_box() const { return h.find_all_below(".rule-form", "input").at(1); }
  ui::DomNode add_button() const { return h.get("button.btn"); }
  std::string typed() const { return *value_box().prop("value"); }
  void type_value(std::string_view v) { h.dispatch(value_box(), {"input", std::string(v), ""}); }
  // The keydown carries the box's current text along with the key, as a browser event would.
  void press(std::string_view key) { h.dispatch(value_box(), {"keydown", typed(), std::string(key)}); }

  Harness h;
  Rules reported;
};

// Empty `list` and `observed` elements render nothing, so the panel has exactly three children.
TEST_F(RulesFixture, WithoutRulesOnlyTheExplanationAndTheForm) {
  mount();
  const auto panel = h.get("div.panel");
  EXPECT_EQ(*panel.attr("class"), "panel");
  ASSERT_EQ(panel.children.size(), 3u);
  EXPECT_EQ(panel.children[0].html(), R"(<div class="panel-head"><h3>Error rules</h3></div>)");
  EXPECT_EQ(panel.children[1].html(), R"(<p class="meta">Cards matching any of these are drawn in red.</p>)");
  EXPECT_TRUE(panel.children[2].has_class("rule-form"));
  EXPECT_FALSE(h.exists(".rule-list"));
  EXPECT_FALSE(h.exists(".rule-observed"));

  // The column picker: no clearing entry, options from the fields in their order.
  const auto form = panel.children[2];
  ASSERT_EQ(form.children.size(), 3u);
  EXPECT_EQ(form.children[0].children.at(0).text_content(), "Column");
  EXPECT_EQ(*form.children[0].children.at(1).attr("placeholder"), "filter… e.g. resultcode");
  EXPECT_FALSE(h.exists("button.none"));
  EXPECT_EQ(texts(".field-option-name"), (Strings{"Properties.Stage", "ResultCode", "Success"}));
  EXPECT_EQ(texts(".field-option-note"), (Strings{"2 tables", "2 tables", "1 table"}));
  // The value box and the button.
  EXPECT_EQ(form.children[1].children.at(0).html(), "<label>Means failure when it equals</label>");
  const auto box = form.children[1].children.at(1);
  EXPECT_EQ(*box.attr("type"), "text");
  EXPECT_EQ(*box.attr("placeholder"), "e.g. 500");
  EXPECT_EQ(*form.children[2].attr("class"), "btn");
  EXPECT_EQ(form.children[2].text_content(), "Add rule");
  // Nothing is picked yet, so "Add rule" starts disabled.
  EXPECT_NE(form.children[2].attr("disabled"), nullptr);
}

TEST_F(RulesFixture, RulesShowAsChipsAndRemovalReportsTheRest) {
  // k500 is listed twice to show removal drops every equal rule, not only the clicked chip.
  mount({k500, kFailed, k500});
  EXPECT_EQ(h.text("span.chip.warn"), "3 active");
  EXPECT_EQ(h.get("div.rule-list").html(),
            R"(<div class="rule-list"><span class="rule-chip">ResultCode = 500<button class="rule-drop" )"
            R"(title="Remove this rule" aria-label="Remove this rule">✕</button></span><span class="rule-chip">stage = failed<button )"
            R"(class="rule-drop" title="Remove this rule" aria-label="Remove this rule">✕</button></span><span class="rule-chip">ResultCode = )"
            R"(500<button class="rule-drop" title="Remove this rule" aria-label="Remove this rule">✕</button></span></div>)");
  // Every rule equal to the dropped one goes.
  h.click(h.find_all("button.rule-drop").at(2));
  // Clicking the third chip removes both k500 rules; one report holds the rest, {kFailed}, then
  // kEnd.
  EXPECT_EQ(reported, (Rules{kFailed, kEnd}));
  EXPECT_EQ(texts(".rule-chip"), Strings{"stage = failed✕"});
  EXPECT_EQ(h.text("span.chip.warn"), "1 active");
  // Removing the last rule leaves an empty list, which hides the list and the count chip but keeps
  // the explanation.
  h.click("button.rule-drop");
  EXPECT_FALSE(h.exists(".rule-list"));
  EXPECT_FALSE(h.exists("span.chip.warn"));
  EXPECT_TRUE(h.exists("p.meta"));
}

TEST_F(RulesFixture, PickingShowsSampledValuesAndTheFieldName) {
  mount();
  pick("ResultCode");
  EXPECT_EQ(h.find_all_below(".rule-form", "label").at(1).text_content(), "Means failure when ResultCode equals");
  const auto observed = h.get("div.rule-observed");
  EXPECT_EQ(observed.children.at(0).html(), R"(<span class="meta">sampled values:</span>)");
  // The values of every table's field with that lower-cased path, in byte order.
  EXPECT_EQ(texts("button.value-chip"), (Strings{"200", "404", "500", "503"}));
  // Index 3 is "503", the value that comes only from Orders_CL; clicking a chip puts its value in
  // the box.
  h.click(h.find_all("button.value-chip").at(3));
  EXPECT_EQ(typed(), "503");

  // More than twelve values: the first twelve. Picking another field empties the box.
  pick("Properties.Stage");
  EXPECT_EQ(typed(), "");
  const Strings first12 = {"E10", "E11", "E12", "E13", "E14", "E15", "E16", "E17", "E18", "E19", "E20", "E21"};
  EXPECT_EQ(texts("button.value-chip"), first12);

  // No text or number values: no row.
  pick("Success");
  // Success has no sampled values, so the row is left out entirely.
  EXPECT_FALSE(h.exists(".rule-observed"));
}

TEST_F(RulesFixture, AddingFromTheButtonAndFromEnter) {
  mount();
  pick("ResultCode");
  struct Step {
    const char* typed;
    const char* key;  // "click" for the button, else a key pressed in the box
    bool enabled;     // "Add rule" after typing
    Rules reported;   // what reached the host by this step
    const char* box;  // the box afterwards
  };
  // Each step types, checks the button, then clicks or presses a key. Spaces alone trim to
  // nothing, so neither Enter nor the button adds. "  500 " is stored as "500". Typing "500" again
  // finds an equal rule, so only the box is emptied and no report is made; "404" reports the full
  // list {k500, 404}.
  const Step kSteps[] = {
      {"   ", "Enter", false, {}, "   "},                                   // spaces only: nothing
      {"   ", "click", false, {}, "   "},
      {"  500 ", "Tab", true, {}, "  500 "},                               // other keys do nothing
      {"  500 ", "Enter", true, {k500, kEnd}, ""},                         // stored trimmed
      {"500", "click", true, {k500, kEnd}, ""},                            // a duplicate only empties the box
      {"500", "Enter", true, {k500, kEnd}, ""},
      {"404", "click", true, {k500, kEnd, k500, ErrorRule{"resultcode", "ResultCode", "404"}, kEnd}, ""},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(std::string(step.typed) + " / " + step.key);
    type_value(step.typed);
    // Enter reads `could_add` from the last render, so typing must re-render before the key is
    // pressed for Enter to act.
    EXPECT_EQ(add_button().attr("disabled") == nullptr, step.enabled);
    if (std::string_view(step.key) == "click")
      h.click(add_button());
    else
      press(step.key);
    EXPECT_EQ(reported, step.reported);
    EXPECT_EQ(typed(), step.box);
  }
  // The column stays picked for the next value.
  EXPECT_EQ(h.find_all_below(".rule-form", "button.field-option.on").at(0).children.at(0).text_content(),
            "ResultCode");
  EXPECT_EQ(texts(".rule-chip"), (Strings{"ResultCode = 500✕", "ResultCode = 404✕"}));
}

// With no column picked, `could_add` is false, so Enter neither reports nor empties the box.
TEST_F(RulesFixture, EnterWithoutAPickedColumnDoesNothing) {
  mount();
  type_value("500");
  EXPECT_NE(add_button().attr("disabled"), nullptr);
  press("Enter");
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(typed(), "500");
}

// A host whose field list loses "resultcode" once `rescanned` is set.
struct RescanProps {
  Rules* reported;
  ui::Signal<bool>* rescanned;
  bool operator==(const RescanProps&) const = default;
};

// Each render stores the scope's signal through the test's pointer, so the test can set it from
// outside; once it is true, erasing index 1 drops "resultcode" from the field list.
ui::Element Rescan(ui::Scope& s, const RescanProps& p) {
  *p.rescanned = s.signal(false);
  auto fields = sample_fields();
  if (p.rescanned->get()) fields.erase(fields.begin() + 1);
  // This host replaces `reported` instead of appending, so no kEnd markers appear.
  auto store = s.callback<Rules>([reported = p.reported](Rules next) { *reported = std::move(next); });
  return ui::component(ErrorRules,
                       ErrorRulesProps{.fields = ui::Shared<std::vector<discover::RoleCandidate>>(fields),
                                       .tables = Tables(sample_tables()), .rules = {}, .on_change = store},
                       "ErrorRules");
}

// The picked key stays in the panel's own signal after the rescan. With no listed field for it,
// the label falls back to "it" and the stored rule gets an empty display, while sampled values
// still come from the unchanged tables.
TEST_F(RulesFixture, AFieldGoneAfterARescanKeepsItsChoiceWithoutAName) {
  ui::Signal<bool> rescanned;
  h.mount(ui::component(Rescan, RescanProps{&reported, &rescanned}, "Rescan"));
  pick("ResultCode");
  rescanned.set(true);
  // Lets the harness run the re-render the signal change scheduled before reading the page.
  h.settle();
  EXPECT_EQ(texts(".field-option-name"), (Strings{"Properties.Stage", "Success"}));
  EXPECT_EQ(h.find_all_below(".rule-form", "label").at(1).text_content(), "Means failure when it equals");
  // The sampled values still come from the scan.
  EXPECT_EQ(texts("button.value-chip"), (Strings{"200", "404", "500", "503"}));
  type_value("500");
  h.click(add_button());
  EXPECT_EQ(reported, (Rules{{.field = "resultcode", .display = "", .value = "500"}}));
}

}  // namespace
}  // namespace qor::screens
