#pragma once
// The Issues tab: its bar (the look-back window and a refresh), unresolved Key Vault
// references, then the recurring exception groups.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/az/access.hpp"
#include "services/exceptions/exceptions.hpp"
#include "services/loganalytics/time_range.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

struct ExceptionsViewProps {
  loganalytics::TimeRange window = loganalytics::TimeRange::Last2Hours;
  ui::Callback<std::string> on_window;  // the window select's new value, as the page sends it
  ui::Callback<> on_refresh;
  ui::Shared<std::vector<exceptions::Group>> groups;  // priority order
  bool loading = false;
  std::optional<std::string> error;
  bool has_table = false;  // the workspace has an AppExceptions table
  std::vector<az::KeyVaultRef> vault_refs;
  bool checking = false;
  std::optional<std::string> expanded;  // key of the expanded group
  ui::Callback<std::string> on_toggle;
  ui::Callback<std::string> on_trace;
  // With several workspaces open: the workspaces each group was seen in (by the groups' order),
  // and what the workspaces whose load failed said ("payments-prod: …").
  std::vector<std::vector<std::string>> spans = {};
  std::vector<std::string> notes = {};
  bool operator==(const ExceptionsViewProps&) const = default;
};
ui::Element ExceptionsView(ui::Scope& scope, const ExceptionsViewProps& props);

// A group's key: its exception type, U+0001 and its message.
std::string group_key(const exceptions::Group& group);
// An operation id's chip text: more than 18 characters (scalar values) become the first 8,
// "…" and the last 6.
std::string shorten_id(std::string_view text);

// The six look-back windows as options of a select, the one equal to `current` selected.
std::vector<ui::Element> range_options(loganalytics::TimeRange current);

}  // namespace qor::screens
