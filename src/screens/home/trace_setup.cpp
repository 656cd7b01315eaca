/*
 * Builds the panel where the trace's key, order field, lane field and label field are chosen.
 * Three option lists are derived from the insights and handed to four FieldPicker components; the
 * label list serves both the lane picker and the label picker. Each picker reports its pick
 * through its own callback. Below the grid, a summary shows the chosen key's evidence as chips,
 * the table fields it reads as, and the tables it is missing from, or a hint when no key is
 * chosen.
 */
#include "screens/home/trace_setup.hpp"

#include <string>
#include <utility>
#include <vector>

namespace qor::screens {

using namespace qor::ui;

namespace {

Element key_summary(const std::optional<discover::KeyCandidate>& key) {
  // With no key chosen, only the hint shows and none of the summary below.
  if (!key) {
    return div().cls("az-hint").add(
        "Pick the column whose value is the same across the steps of one flow. Nothing in the sample "
        "linked tables on its own.");
  }
  std::vector<Element> chips;
  // Positive evidence gets an ok chip, the rest a warn chip.
  for (const discover::Evidence& e : key->evidence) chips.push_back(span().cls(e.positive ? "chip ok" : "chip warn").add(e.text.view()));

  Element reads = p().cls("meta").add("Reads as: ");
  bool first = true;
  for (const discover::Binding& b : key->bindings) {
    // A separator goes before every binding but the first: bindings A.x and B.y read "A.x, B.y".
    if (!first) reads.add(", ");
    first = false;
    reads.add(code().add(b.table + "." + b.field));
  }

  Element missing;
  // The missing line appears only when the key lists tables it is missing from; otherwise the
  // empty element adds nothing.
  if (!key->missing.empty()) {
    std::string names;
    for (const std::string& t : key->missing) {
      if (!names.empty()) names += ", ";
      names += t;
    }
    missing = p().cls("meta").add("Not sampled in: " + names);
  }
  return div().cls("key-summary").add(div().cls("evidence").add(std::move(chips)), std::move(reads),
                                      std::move(missing));
}

}  // namespace

Element TraceSetup(Scope& s, const TraceSetupProps& props) {
  // Each picker's options are made again only when the insights change, and stay under the
  // same handle while equal: a picker whose options did not change is not rendered again.
  using Insights = Shared<discover::Insights>;
  const PickOptions& keys = s.derived(props.insights, [](const Insights& i) { return PickOptions(key_options(*i)); });
  const PickOptions& times =
      s.derived(props.insights, [](const Insights& i) { return PickOptions(role_options(i->times)); });
  // One derived list feeds both the lane picker and the label picker below.
  const PickOptions& labels =
      s.derived(props.insights, [](const Insights& i) { return PickOptions(role_options(i->labels)); });

  // Builds one FieldPicker from a caption, the text of its none row, its options, the selected
  // value, the filter hint and the callback.
  auto picker = [](std::string label, std::string none, const PickOptions& options, std::string selected,
                   std::string hint, const Callback<std::string>& on_pick) {
    return component(FieldPicker,
                     FieldPickerProps{.label = std::move(label),
                                      .none = std::move(none),
                                      .options = options,
                                      .selected = std::move(selected),
                                      .filter_hint = std::move(hint),
                                      .on_pick = on_pick},
                     "FieldPicker");
  };

  return div().cls("panel key-panel").add(
      div().cls("panel-head").add(
          h3().add("What are we tracing?"),
          span().cls("chip muted").add(std::to_string(props.insights->tables.size()) + " tables sampled")),
      div().cls("role-grid").add(
          picker("Correlation key — links the steps", "-- choose a column --", keys,
                 props.key ? props.key->id : std::string(), "filter… e.g. operation", props.on_key),
          picker("Order by — sequences the steps", "-- none --", times, props.time_field,
                 "filter… e.g. time", props.on_time),
          picker("Rows (left index) — one lane per…", "table (default)", labels, props.lane_field,
                 "filter… e.g. stage", props.on_lane),
          picker("Step label — names each step", "-- none --", labels, props.label_field,
                 "filter… e.g. message", props.on_label)),
      key_summary(props.key));
}

}  // namespace qor::screens
