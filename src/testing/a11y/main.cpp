// qor-a11y-check --pid N: walks the accessibility tree of the program with that process id
// (its windows and the web pages they show) and prints each interactive element with its
// name, one a line (see names.hpp). Exit status: 0 when every name is usable, 1 when one is
// not, 2 when the tree cannot be read (no accessibility bus, no such program).
//
// Options: --showing  only elements on screen now (the state SHOWING; a page's elements
//                     that are not drawn are never in the tree, whatever the option);
//          --tree     also every other element, indented, on stderr (to see what a page
//                     exposes).
#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testing/a11y/names.hpp"

namespace {

using qor::testing::a11y::Finding;

// A tree larger than any window of the program means a cycle or a runaway page.
constexpr int kMaxDepth = 80;
constexpr int kMaxNodes = 50000;

struct Walk {
  bool showing_only = false;
  bool tree = false;
  int nodes = 0;
  int bad = 0;
  int errors = 0;
};

std::string take(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

void walk(AtspiAccessible* node, int depth, bool in_page, Walk& w) {
  if (depth > kMaxDepth || ++w.nodes > kMaxNodes) return;
  GError* error = nullptr;
  const std::string role = take(atspi_accessible_get_role_name(node, &error));
  if (error) {
    g_clear_error(&error);
    ++w.errors;
    return;
  }
  AtspiStateSet* states = atspi_accessible_get_state_set(node);
  const bool focusable = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSABLE);
  const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
  const bool defunct = states && atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT);
  if (states) g_object_unref(states);
  if (defunct) return;
  if (w.tree)
    std::fprintf(stderr, "%*s%s%s%s\n", depth * 2, "", role.c_str(), focusable ? " focusable" : "",
                 showing ? " showing" : "");
  // Inside a page nothing below a hidden element shows; the window's own containers do not
  // always say they show.
  if (w.showing_only && in_page && !showing) return;
  in_page = in_page || role == "document web";

  const bool checked = qor::testing::a11y::is_control_role(role) ||
                       (focusable && qor::testing::a11y::is_item_role(role));
  if (checked) {
    const std::string name = take(atspi_accessible_get_name(node, &error));
    g_clear_error(&error);
    Finding f{role, name, qor::testing::a11y::name_problem(name).value_or("")};
    if (!f.problem.empty()) ++w.bad;
    std::printf("%s\n", qor::testing::a11y::to_line(f).c_str());
  }
  // A combo box's popup lists its options, which are the select's own choices.
  if (role == "combo box") return;

  const gint n = atspi_accessible_get_child_count(node, &error);
  if (error) {
    g_clear_error(&error);
    ++w.errors;
    return;
  }
  for (gint i = 0; i < n; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &error);
    if (error) {
      g_clear_error(&error);
      ++w.errors;
      continue;
    }
    if (!child) continue;
    walk(child, depth + 1, in_page, w);
    g_object_unref(child);
  }
}

}  // namespace

int main(int argc, char** argv) {
  long pid = 0;
  Walk w;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pid") == 0 && i + 1 < argc) {
      pid = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--showing") == 0) {
      w.showing_only = true;
    } else if (std::strcmp(argv[i], "--tree") == 0) {
      w.tree = true;
    } else {
      std::fprintf(stderr, "usage: qor-a11y-check --pid N [--showing] [--tree]\n");
      return 2;
    }
  }
  if (pid <= 0) {
    std::fprintf(stderr, "qor-a11y-check: --pid is required\n");
    return 2;
  }
  if (atspi_init() > 1) {  // 1: already initialised
    std::fprintf(stderr, "qor-a11y-check: no accessibility bus\n");
    return 2;
  }
  // A program that stopped answering must not hold the check for the library's 25 s.
  atspi_set_timeout(5000, 10000);

  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) {
    std::fprintf(stderr, "qor-a11y-check: no desktop on the accessibility bus\n");
    return 2;
  }
  GError* error = nullptr;
  const gint apps = atspi_accessible_get_child_count(desktop, &error);
  g_clear_error(&error);
  bool found = false;
  for (gint i = 0; i < apps; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
    g_clear_error(&error);
    if (!app) continue;
    const guint app_pid = atspi_accessible_get_process_id(app, &error);
    g_clear_error(&error);
    if (static_cast<long>(app_pid) == pid) {
      found = true;
      walk(app, 0, false, w);
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  if (!found) {
    std::fprintf(stderr, "qor-a11y-check: no program with process id %ld on the accessibility bus\n", pid);
    return 2;
  }
  if (w.errors) std::fprintf(stderr, "qor-a11y-check: %d elements could not be read\n", w.errors);
  std::fflush(stdout);
  return w.bad ? 1 : 0;
}
