#pragma once
// The side panel that shows one trace card's whole row, with a copy button.
#include <string>
#include <string_view>

#include "services/trace/blocks.hpp"
#include "support/json.hpp"
#include "support/time_zone.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

struct DocPanelProps {
  std::string source;  // the card's table
  trace::Block block;
  ui::Callback<> on_close;
  ui::Callback<std::string, std::string> on_follow_value;  // a value's field path and text
  ui::Callback<std::string> on_find;                       // a term to add to the find
  support::TimeZone zone;  // where the card's time is shown
  bool operator==(const DocPanelProps&) const = default;
};
ui::Element DocPanel(ui::Scope& scope, const DocPanelProps& props);

// The row as indented JSON: two spaces a level, members in byte order, no trailing line feed;
// "could not render document: {error}" when it cannot be written.
std::string document_text(const support::Json& row);
// The card's time with its year in the zone ("2026-12-17 14:14:11.061 +01:00"), followed by
// " · ingestion time" when it is the row's; the card's own text when it has no time.
std::string document_time(const trace::Block& block, const support::TimeZone& zone);
// "{lines} lines · {bytes} bytes"
std::string document_footer(std::string_view text);

}  // namespace qor::screens
