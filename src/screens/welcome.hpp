#pragma once
// The Welcome screen: the Azure CLI sign-in, the workspaces of every subscription in a
// drop-down, the subscriptions that could not be read, and the recently opened workspaces.
// Opening a workspace hands it to `on_connect`; this screen stays as it is.
#include "services/az/workspace.hpp"
#include "support/settings.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

struct WelcomeProps {
  ui::Callback<az::Workspace> on_connect;
  Settings settings;
  bool operator==(const WelcomeProps&) const = default;
};

// How often, and how many times, the sign-in is checked again after "Connect to Azure".
inline constexpr std::chrono::seconds kLoginPollInterval{5};
inline constexpr int kLoginPollAttempts = 24;

ui::Element Welcome(ui::Scope& scope, const WelcomeProps& props);

}  // namespace qor::screens
