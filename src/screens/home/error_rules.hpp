#pragma once
// The workspace's error rules as removable chips, and a form that adds one.
#include <string>
#include <vector>

#include "screens/home/table_list.hpp"
#include "services/discover/insights.hpp"
#include "services/trace/error_rule.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

struct ErrorRulesProps {
  ui::Shared<std::vector<discover::RoleCandidate>> fields;  // scalar fields of all tables
  Tables tables;
  std::vector<trace::ErrorRule> rules;
  ui::Callback<std::vector<trace::ErrorRule>> on_change;  // the complete new list
  bool operator==(const ErrorRulesProps&) const = default;
};
ui::Element ErrorRules(ui::Scope& scope, const ErrorRulesProps& props);

}  // namespace qor::screens
