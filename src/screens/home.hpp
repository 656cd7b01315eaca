#pragma once
// The Home screen of a workspace window. For now its frame only: the top bar with the way
// back to the Welcome screen, the workspace's name and the theme toggle.
#include "services/az/workspace.hpp"
#include "support/settings.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

struct HomeProps {
  az::Workspace workspace;
  ui::Signal<bool> light;  // the root's theme cell: true while the light theme is on
  ui::Callback<> on_back;
  Settings settings;
  bool operator==(const HomeProps&) const = default;
};

ui::Element Home(ui::Scope& scope, const HomeProps& props);

}  // namespace qor::screens
