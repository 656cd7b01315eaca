#pragma once
// The top bar's choice of the time zone every time of the screen is shown in: UTC, the
// machine's own zone, or any named zone of the zone database.
#include <string>

#include "support/time_zone.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

struct ZonePickerProps {
  support::TimeZone zone;
  ui::Callback<std::string> on_choose;  // a choice: "utc", "local" or a zone's name
  bool operator==(const ZonePickerProps&) const = default;
};
// A select named "Time zone"; the native list finds a zone as its name is typed.
ui::Element ZonePicker(ui::Scope& scope, const ZonePickerProps& props);

}  // namespace qor::screens
