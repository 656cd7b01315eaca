#pragma once
// The Welcome screen: the Azure CLI sign-in, the workspaces of every subscription in a
// drop-down, the subscriptions that could not be read, and the recently opened workspaces and
// sets of workspaces. Opening a workspace hands it to `on_connect`; several checked ones, or a
// recent set, go together to `on_open_together`; this screen stays as it is. It also takes the
// links opened from outside (refused with "This link could not be opened: …", or opened
// once the workspace list names their workspace) and opens trace files ("Open trace…").
#include <string>
#include <vector>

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
  // "Open together": two or more workspaces (the checked ones in the list's order, or a recent
  // set in its order) for one window.
  ui::Callback<std::vector<az::Workspace>> on_open_together = {};
  // A link that names several workspaces, once the user's workspaces include all of them: the
  // workspaces in the link's order, and the link.
  ui::Callback<std::vector<az::Workspace>, link::Link> on_open_links_together = {};
  bool operator==(const WelcomeProps&) const = default;
};

// How often, and how many times, the sign-in is checked again after "Connect to Azure".
inline constexpr std::chrono::seconds kLoginPollInterval{5};
inline constexpr int kLoginPollAttempts = 24;

ui::Element Welcome(ui::Scope& scope, const WelcomeProps& props);

// What Welcome says of a link to a workspace the user's subscriptions do not list (for a link
// of several workspaces: the first of them that is not listed).
std::string unknown_workspace_notice(const link::Link& link);
std::string unknown_workspace_notice(const link::LinkWorkspace& workspace);

}  // namespace qor::screens
