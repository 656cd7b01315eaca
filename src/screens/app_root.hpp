#pragma once
// The root of every window: picks the screen (Welcome without a workspace, Home with one),
// owns the theme flag and puts it on the page, injects the stylesheet, and announces a newer
// version in a banner the user can dismiss. Also the window helpers: the settings of a
// window and opening a further window for a workspace.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screens/open_request.hpp"
#include "services/az/workspace.hpp"
#include "services/export/export.hpp"
#include "services/link/link.hpp"
#include "support/settings.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

// "qor-analytics 0.1.13"
std::string app_title();
// "qor-analytics 0.1.13 — {name}"
std::string workspace_title(std::string_view workspace_name);

// The settings of every window we open: the title, 1100 × 760, never kept above or below
// other windows. The shell's defaults for everything else (no data directory).
ui::WindowConfig window_builder(std::string title);

struct AppRootProps {
  std::optional<az::Workspace> workspace;  // none: the window shows the Welcome screen
  Settings settings;
  Inbound inbound = {};                        // Welcome: a link or a sentence it starts with
  std::optional<link::Link> link = std::nullopt;  // Home: the link it follows once scanned
  // A trace file: the window shows it read-only, without a workspace.
  std::optional<ui::Shared<exporting::Bundle>> bundle = std::nullopt;
  bool operator==(const AppRootProps&) const = default;
};

ui::Element AppRoot(ui::Scope& scope, const AppRootProps& props);

// The tree of the main window: a root without a workspace, its Welcome screen starting with
// `inbound` when there is something.
ui::Element App(const Settings& settings, Inbound inbound = {});

// Opens a new top-level window for `workspace`, whose root starts on its Home screen (which
// follows `link` once it is scanned, when there is one). Returns at once; the window renders
// as soon as the shell has made it.
void open_in_new_window(ui::Scope& scope, const az::Workspace& workspace, const Settings& settings,
                        std::optional<link::Link> link = std::nullopt);
// Opens one new top-level window for several workspaces together (following `link` once they
// are scanned, when there is one). For now the window is that of the first workspace.
void open_together_in_new_window(ui::Scope& scope, const std::vector<az::Workspace>& workspaces,
                                 const Settings& settings, std::optional<link::Link> link = std::nullopt);
// Opens a window showing a trace file read-only: "qor-analytics 0.1.13 — {name} (trace file)".
void open_trace_window(ui::Platform& platform, const Settings& settings, ui::Shared<exporting::Bundle> bundle);

// The page scripts of the root.
// Sets the body's class: "light" or nothing.
std::string theme_script(bool light);
// Adds the stylesheet as <style id="qor-css"> unless the page has it already. The CSS goes
// into a template literal with "\", "`" and "${" escaped, so it arrives unchanged.
std::string stylesheet_script(std::string_view css);

}  // namespace qor::screens
