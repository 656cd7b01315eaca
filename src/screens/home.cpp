/*
 * Renders the workspace window's frame: a top bar with a back button, the title, the workspace
 * name with its resource group and a theme toggle, above an empty main area.
 */
#include "screens/home.hpp"

#include <string>

namespace qor::screens {

using namespace qor::ui;

Element Home(Scope&, const HomeProps& props) {
  const az::Workspace& ws = props.workspace;
  // The toggle flips the root's shared cell, and AppRoot's effect then sends the new theme script.
  // The icon and title here follow the cell, showing 🌙 while the light theme is on.
  const bool light = props.light.get();
  return div().cls("app-shell").add(
      div().cls("topbar").add(
          button().cls("btn btn-back").on_click([back = props.on_back] { back(); }).add("‹ Back"),
          h1().add("qor-analytics"),
          span().cls("account-tag").add(ws.name + "  (" + ws.resource_group + ")"),
          div().cls("spacer"),
          button()
              .cls("btn-theme")
              .attr("title", light ? "Switch to dark mode" : "Switch to light mode")
              .on_click([cell = props.light] { cell.set(!cell.peek()); })
              .add(light ? "🌙" : "☀️")),
      div().cls("screen-split").add(div().cls("main-screen")));
}

}  // namespace qor::screens
