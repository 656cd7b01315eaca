#pragma once
// The Home screen of a workspace window: the scanned tables, the key discovered from them, the
// trace of a followed value and the recurring exceptions, on three tabs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/az/workspace.hpp"
#include "services/link/link.hpp"
#include "support/settings.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

struct HomeProps {
  az::Workspace workspace;
  // The workspaces opened together with `workspace`, in order: one trace over all of them.
  std::vector<az::Workspace> together = {};
  ui::Signal<bool> light;  // the root's theme cell: true while the light theme is on
  ui::Callback<> on_back;
  Settings settings;
  // A link this window was opened for: followed once the workspace is scanned.
  std::optional<link::Link> link = std::nullopt;
  bool operator==(const HomeProps&) const = default;
};

ui::Element Home(ui::Scope& scope, const HomeProps& props);

// The scan indicator's "sampled {age}", kept true while it is shown: it renders itself again
// every minute.
struct SampledAgeProps {
  std::int64_t scanned_at = 0;  // Unix seconds
  bool operator==(const SampledAgeProps&) const = default;
};
ui::Element SampledAge(ui::Scope& scope, const SampledAgeProps& props);

}  // namespace qor::screens
