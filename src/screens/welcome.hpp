#pragma once
// The Welcome screen: the Azure CLI sign-in, the workspaces of every subscription in a
// drop-down, the subscriptions that could not be read, and the recently opened workspaces.
// Opening a workspace hands it to `on_connect`; this screen stays as it is. It also takes the
// links opened from outside (refused with "This link could not be opened: …", or opened
// once the workspace list names their workspace) and opens trace files ("Open trace…").
#include "screens/open_request.hpp"
#include "services/az/workspace.hpp"
#include "services/export/export.hpp"
#include "services/link/link.hpp"
#include "support/settings.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

struct WelcomeProps {
  ui::Callback<az::Workspace> on_connect;
  Settings settings;
  // What the screen starts with (a link, a sentence); later ones arrive while it is mounted
  // (see open_request.hpp).
  Inbound inbound = {};
  // A link whose workspace is among the user's: its Home in a new window, following it.
  ui::Callback<az::Workspace, link::Link> on_open_link = {};
  // "Open trace…": a trace file read from the chosen file.
  ui::Callback<ui::Shared<exporting::Bundle>> on_open_bundle = {};
  bool operator==(const WelcomeProps&) const = default;
};

// How often, and how many times, the sign-in is checked again after "Connect to Azure".
inline constexpr std::chrono::seconds kLoginPollInterval{5};
inline constexpr int kLoginPollAttempts = 24;

ui::Element Welcome(ui::Scope& scope, const WelcomeProps& props);

// What Welcome says of a link to a workspace the user's subscriptions do not list.
std::string unknown_workspace_notice(const link::Link& link);

}  // namespace qor::screens
