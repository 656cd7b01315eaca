#pragma once
// The four choices a trace needs (key, time, lanes, label), and why the key was picked.
#include <optional>
#include <string>

#include "screens/home/field_picker.hpp"
#include "services/discover/insights.hpp"
#include "services/discover/keys.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

struct TraceSetupProps {
  ui::Shared<discover::Insights> insights;
  std::optional<discover::KeyCandidate> key;
  std::string time_field;
  std::string label_field;
  std::string lane_field;
  ui::Callback<std::string> on_key;
  ui::Callback<std::string> on_time;
  ui::Callback<std::string> on_label;
  ui::Callback<std::string> on_lane;
  bool operator==(const TraceSetupProps&) const = default;
};
ui::Element TraceSetup(ui::Scope& scope, const TraceSetupProps& props);

}  // namespace qor::screens
