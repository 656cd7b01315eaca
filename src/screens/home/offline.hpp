#pragma once
// A trace file shown read-only: the Trace tab alone — its lanes, re-laning by a field of its
// rows, the document panel, the error rules it was exported with, "Copy query" and "Export…"
// with the fields of its rows to redact — and nothing that scans, signs in or queries.
#include <string>
#include <vector>

#include "services/export/export.hpp"
#include "support/settings.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

struct OfflineHomeProps {
  ui::Shared<exporting::Bundle> bundle;
  ui::Signal<bool> light;  // the root's theme cell
  Settings settings;
  bool operator==(const OfflineHomeProps&) const = default;
};
ui::Element OfflineHome(ui::Scope& scope, const OfflineHomeProps& props);

// The fields a trace file's lanes can be split by: every member of its rows with a text,
// number or boolean value, as (lower-case path, name as first met), in path order; nested
// objects by their dotted paths, at most `limit` of them.
std::vector<std::pair<std::string, std::string>> lane_fields_of(const exporting::Bundle& bundle,
                                                                std::size_t limit = 200);

// What the offline screen says of itself.
inline constexpr const char* kOfflineNote =
    "Read-only: this trace comes from a trace file. Nothing is scanned or queried.";

}  // namespace qor::screens
