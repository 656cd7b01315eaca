#include "screens/home/error_rules.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "screens/home/field_picker.hpp"
#include "services/discover/fields.hpp"
#include "support/utf8.hpp"

namespace qor::screens {

using namespace qor::ui;
namespace utf8 = support::utf8;

namespace {

using Fields = Shared<std::vector<discover::RoleCandidate>>;

// How many of a field's sampled values are offered as chips.
constexpr std::size_t kSampledChips = 12;

// The field's name as scanned, for the picked key; empty when no listed field has that key
// (a field picked before a rescan that dropped it).
std::string display_of(const std::vector<discover::RoleCandidate>& fields, std::string_view key) {
  if (key.empty()) return {};
  for (const auto& f : fields)
    if (f.key == key) return f.field;
  return {};
}

// Adds the rule the two boxes describe. Reads the cells without subscribing; a rule already
// in the list is not added again (the value box is emptied all the same).
void commit(const std::vector<trace::ErrorRule>& rules, const Fields& fields, const Signal<std::string>& field,
            const Signal<std::string>& value, const Callback<std::vector<trace::ErrorRule>>& on_change) {
  const std::string key = field.peek();
  const std::string typed(utf8::trim(value.peek()));
  if (key.empty() || typed.empty()) return;
  trace::ErrorRule rule{.field = key, .display = display_of(*fields, key), .value = typed};
  if (std::find(rules.begin(), rules.end(), rule) != rules.end()) {
    value.set(std::string());
    return;
  }
  std::vector<trace::ErrorRule> next = rules;
  next.push_back(std::move(rule));
  on_change(std::move(next));
  value.set(std::string());
}

}  // namespace

Element ErrorRules(Scope& s, const ErrorRulesProps& props) {
  auto field = s.signal(std::string{});
  auto value = s.signal(std::string{});
  bool& could_add = s.ref<bool>(false);  // "Add rule" was enabled at the last render
  auto on_pick = s.callback<std::string>([field, value](std::string key) {
    field.set(std::move(key));
    value.set(std::string());
  });

  const std::string& picked = field.get();
  const std::string& typed = value.get();

  // Typing a rule's value renders the panel on every keystroke: the picker's options and the
  // sampled values are made again only when what they come from changes.
  const PickOptions& options = s.derived(props.fields, [](const Fields& f) { return PickOptions(role_options(*f)); });
  const std::vector<std::string>& sampled =
      s.derived(std::pair(props.tables, picked), [](const std::pair<Tables, std::string>& in) {
        auto values = discover::field_values(*in.first, in.second);
        if (values.size() > kSampledChips) values.resize(kSampledChips);
        return values;
      });

  const std::string display = display_of(*props.fields, picked);
  const bool can_add = !picked.empty() && !utf8::trim(typed).empty();
  could_add = can_add;

  auto add = [rules = props.rules, fields = props.fields, field, value, on_change = props.on_change] {
    commit(rules, fields, field, value, on_change);
  };

  Element head = div().cls("panel-head").add(h3().add("Error rules"));
  Element list;
  if (!props.rules.empty()) {
    head.add(span().cls("chip warn").add(std::to_string(props.rules.size()) + " active"));
    list = div().cls("rule-list").add(for_each(props.rules, [&](const trace::ErrorRule& r) {
      return span().cls("rule-chip").add(
          r.label(), button()
                         .cls("rule-drop")
                         .attr("title", "Remove this rule")
                         .attr("aria-label", "Remove this rule")
                         .on_click([rules = props.rules, r, on_change = props.on_change] {
                           std::vector<trace::ErrorRule> rest;
                           for (const auto& other : rules)
                             if (!(other == r)) rest.push_back(other);
                           on_change(std::move(rest));
                         })
                         .add("✕"));
    }));
  }

  Element observed;
  if (!picked.empty() && !sampled.empty()) {
    observed = div().cls("rule-observed").add(
        span().cls("meta").add("sampled values:"), for_each(sampled, [&](const std::string& v) {
          return button().cls("value-chip").on_click([value, v] { value.set(v); }).add(v);
        }));
  }

  return div().cls("panel").add(
      std::move(head), p().cls("meta").add("Cards matching any of these are drawn in red."), std::move(list),
      div().cls("rule-form").add(
          component(FieldPicker,
                    FieldPickerProps{.label = "Column",
                                     .none = std::nullopt,
                                     .options = options,
                                     .selected = picked,
                                     .filter_hint = "filter… e.g. resultcode",
                                     .on_pick = on_pick},
                    "FieldPicker"),
          div().cls("az-field").add(
              label().add(display.empty() ? std::string("Means failure when it equals")
                                          : "Means failure when " + display + " equals"),
              input()
                  .attr("type", "text")
                  .attr("placeholder", "e.g. 500")
                  .value(typed)
                  .on_input([value](const std::string& v) { value.set(v); })
                  .on_keydown([&could_add, add](const Event& e) {
                    if (e.key == "Enter" && could_add) add();
                  })),
          button().cls("btn").disabled(!can_add).on_click(add).add("Add rule")),
      std::move(observed));
}

}  // namespace qor::screens
