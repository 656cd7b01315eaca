#pragma once
// A filterable list of candidate fields with a note each; the choice itself lives with the
// caller.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/discover/insights.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

struct PickOption {
  std::string value;   // what a pick reports and what is compared with the selection
  std::string label;   // the shown name
  std::string note;    // the shown explanation
  std::string search;  // lower-case text the filter searches
  bool operator==(const PickOption&) const = default;
};
using PickOptions = ui::Shared<std::vector<PickOption>>;

// Options of the key picker: "{bound}/{total} tables" (", values match" when values are
// shared), searched by label and each binding's field and table.
std::vector<PickOption> key_options(const discover::Insights& insights);
// Options from time, label or scalar candidates: value = key, label = field, note = reason,
// search = key.
std::vector<PickOption> role_options(const std::vector<discover::RoleCandidate>& candidates);
// Positions of the visible options for a filter (trimmed, lower-cased; the selected option is
// never hidden), in option order.
std::vector<std::size_t> visible_options(const std::vector<PickOption>& options,
                                         std::string_view filter, std::string_view selected);

struct FieldPickerProps {
  std::string label;
  std::optional<std::string> none;  // caption of the clearing entry; none: no such entry
  PickOptions options;
  std::string selected;
  std::string filter_hint;
  ui::Callback<std::string> on_pick;
  bool operator==(const FieldPickerProps&) const = default;
};
ui::Element FieldPicker(ui::Scope& scope, const FieldPickerProps& props);

}  // namespace qor::screens
