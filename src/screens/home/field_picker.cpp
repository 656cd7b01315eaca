#include "screens/home/field_picker.hpp"

#include <string>
#include <utility>

#include "support/utf8.hpp"

namespace qor::screens {

using namespace qor::ui;
namespace utf8 = support::utf8;

namespace {

// The filter as the options are searched with it: trimmed, then lower-cased.
std::string normalize_filter(std::string_view filter) { return utf8::lower(utf8::trim(filter)); }

// Visible positions for a filter that is already normalized.
std::vector<std::size_t> visible_for(const std::vector<PickOption>& options, std::string_view q,
                                     std::string_view selected) {
  std::vector<std::size_t> out;
  out.reserve(options.size());
  for (std::size_t i = 0; i < options.size(); ++i) {
    const PickOption& o = options[i];
    if (q.empty() || o.value == selected || o.search.find(q) != std::string::npos) out.push_back(i);
  }
  return out;
}

// One option row. Its props are a handle on the option list and a position, so a picker that
// re-renders for a keystroke compares each row it keeps in constant time and skips it.
struct PickRowProps {
  PickOptions options;
  std::size_t index = 0;
  bool on = false;
  Callback<std::string> on_pick;
  bool operator==(const PickRowProps&) const = default;
};

Element PickRow(Scope&, const PickRowProps& props) {
  const PickOption& o = (*props.options)[props.index];
  return button()
      .cls(props.on ? "field-option on" : "field-option")
      .attr("title", o.label)
      .on_click([pick = props.on_pick, all = props.options, i = props.index] { pick((*all)[i].value); })
      .add(span().cls("field-option-name").add(o.label), span().cls("field-option-note").add(o.note));
}

}  // namespace

std::vector<PickOption> key_options(const discover::Insights& insights) {
  const std::string total = std::to_string(insights.tables.size());
  std::vector<PickOption> out;
  out.reserve(insights.keys.size());
  for (const discover::KeyCandidate& k : insights.keys) {
    PickOption o{.value = k.id, .label = k.label, .note = {}, .search = utf8::lower(k.label)};
    o.note = std::to_string(k.bindings.size()) + "/" + total + " tables";
    if (k.shared != 0) o.note += ", values match";
    for (const discover::Binding& b : k.bindings) {
      o.search += ' ';
      o.search += utf8::lower(b.field);
      o.search += ' ';
      o.search += utf8::lower(b.table);
    }
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<PickOption> role_options(const std::vector<discover::RoleCandidate>& candidates) {
  std::vector<PickOption> out;
  out.reserve(candidates.size());
  for (const discover::RoleCandidate& c : candidates)
    out.push_back(PickOption{.value = c.key, .label = c.field, .note = c.reason, .search = c.key});
  return out;
}

std::vector<std::size_t> visible_options(const std::vector<PickOption>& options, std::string_view filter,
                                         std::string_view selected) {
  return visible_for(options, normalize_filter(filter), selected);
}

Element FieldPicker(Scope& s, const FieldPickerProps& props) {
  auto filter = s.signal(std::string{});

  const std::vector<PickOption>& options = *props.options;
  const std::string q = normalize_filter(filter.get());
  const std::vector<std::size_t> visible = visible_for(options, q, props.selected);

  std::vector<Element> rows;
  rows.reserve(visible.size() + 2);
  if (props.none) {
    rows.push_back(button()
                       .cls(props.selected.empty() ? "field-option none on" : "field-option none")
                       .on_click([pick = props.on_pick] { pick(std::string()); })
                       .add(span().cls("field-option-name").add(*props.none)));
  }
  if (visible.empty()) rows.push_back(div().cls("field-empty").add("no column matches “" + q + "”"));
  // Keyed by value: a keystroke in the filter moves or drops the rows it hides instead of
  // rewriting the texts of the rows that slide into their places.
  for (std::size_t i : visible) {
    const PickOption& o = options[i];
    rows.push_back(component(PickRow,
                             PickRowProps{.options = props.options,
                                          .index = i,
                                          .on = o.value == props.selected,
                                          .on_pick = props.on_pick},
                             "PickRow")
                       .key(o.value));
  }

  std::string counter = q.empty() ? std::to_string(options.size()) + " options"
                                  : std::to_string(visible.size()) + " of " + std::to_string(options.size());
  return div().cls("az-field").add(
      label().add(props.label),
      input()
          .cls("field-filter")
          .attr("type", "text")
          .attr("placeholder", props.filter_hint)
          .value(filter.get())
          .on_input([filter](const std::string& v) { filter.set(v); })
          // Escape empties the filter, so the whole list is back without selecting and deleting.
          .on_keydown([filter](const Event& e) {
            if (e.key == "Escape") filter.set(std::string());
          }),
      div().cls("field-list").add(std::move(rows)), span().cls("meta").add(std::move(counter)));
}

}  // namespace qor::screens
