/*
 * Builds the time-zone select. UTC and Local come first, then any chosen name missing from the
 * zone database, then every database name. Each option is marked selected when its value equals
 * the current choice, and a change passes the new value to `on_choose`.
 */
#include "screens/home/zone_picker.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace qor::screens {

using namespace qor::ui;

namespace {

// The database's names, read once: they do not change while the program runs.
const std::vector<std::string>& names() {
  static const std::vector<std::string> all = support::zone_names();
  return all;
}

Element choice(const std::string& value, const std::string& text, const std::string& chosen) {
  return option().attr("value", value).flag("selected", value == chosen).add(text);
}

}  // namespace

Element ZonePicker(Scope&, const ZonePickerProps& props) {
  const std::string& chosen = props.zone.choice();
  const std::string local = std::string(support::kLocalChoice);
  std::vector<Element> options;
  // There can be up to three options besides the database names: UTC, Local, and one remembered
  // name the list lacks.
  options.reserve(names().size() + 3);
  options.push_back(choice(std::string(support::kUtcChoice), "UTC", chosen));
  // When Local is chosen, the label uses the zone already resolved in the props; otherwise it asks
  // `TimeZone::local()`.
  options.push_back(choice(local, "Local (" + (chosen == local ? props.zone.name() : support::TimeZone::local().name()) + ")",
                           chosen));
  // A remembered name the list leaves out ("US/Eastern") still shows as chosen.
  const bool named = chosen != support::kUtcChoice && chosen != local;
  // `binary_search` gives a correct answer only if `support::zone_names()` returns the names
  // sorted.
  if (named && !std::binary_search(names().begin(), names().end(), chosen)) {
    options.push_back(choice(chosen, chosen, chosen));
  }
  for (const std::string& name : names()) options.push_back(choice(name, name, chosen));
  auto choose = props.on_choose;
  return select()
      .cls("zone-picker")
      .attr("title", "Where the times are shown")
      .attr("aria-label", "Time zone")
      .value(chosen)
      .on_change([choose](const std::string& v) { choose(v); })
      .add(std::move(options));
}

}  // namespace qor::screens
