#pragma once
// For window tests: reads this process's accessibility tree (its windows and their pages) as
// a screen reader does, by running qor-a11y-check beside it while the main loop keeps
// answering the checker's AT-SPI calls.
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <string>
#include <vector>

#include "testing/a11y/names.hpp"
#include "ui/shell/shell.hpp"

namespace qor::ui::shell::testing {

struct A11yReport {
  int status = -1;  // the checker's: 0 all named, 1 some not, 2 no tree
  std::vector<qor::testing::a11y::Finding> findings;
  std::string errors;  // what the checker wrote on stderr

  std::vector<qor::testing::a11y::Finding> problems() const {
    std::vector<qor::testing::a11y::Finding> out;
    for (const auto& f : findings)
      if (!f.problem.empty()) out.push_back(f);
    return out;
  }
};

// `showing_only`: only what is on screen now. Parts of a page that are not drawn (display:
// none, visibility: hidden) are never in the tree, but cards scrolled out of view or without
// a size would be left out too, so by default every element is read.
inline std::expected<A11yReport, std::string> check_accessibility(
    ui::shell::Shell& shell, bool showing_only = false,
    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const std::string pid = std::to_string(::getpid());
  std::vector<const gchar*> argv = {QOR_A11Y_CHECK, "--pid", pid.c_str()};
  if (showing_only) argv.push_back("--showing");
  if (std::getenv("QOR_A11Y_TREE")) argv.push_back("--tree");  // the whole tree, to debug a test
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* child = g_subprocess_newv(
      argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
      &error);
  if (!child) {
    std::string message = error ? error->message : "cannot start the checker";
    g_clear_error(&error);
    return std::unexpected(message);
  }
  struct Done {
    bool done = false;
    std::string out, err;
    std::string failure;
  } done;
  g_subprocess_communicate_utf8_async(
      child, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* d = static_cast<Done*>(data);
        gchar* out = nullptr;
        gchar* err = nullptr;
        GError* e = nullptr;
        if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, &err, &e)) {
          d->out = out ? out : "";
          d->err = err ? err : "";
        } else {
          d->failure = e ? e->message : "the checker's output could not be read";
        }
        g_free(out);
        g_free(err);
        g_clear_error(&e);
        d->done = true;
      },
      &done);
  if (!shell.spin_until([&] { return done.done; }, timeout)) {
    g_subprocess_force_exit(child);
    shell.spin_until([&] { return done.done; }, std::chrono::seconds(5));
    g_object_unref(child);
    return std::unexpected("the accessibility checker did not finish");
  }
  A11yReport report;
  report.status = g_subprocess_get_if_exited(child) ? g_subprocess_get_exit_status(child) : -1;
  g_object_unref(child);
  if (!done.failure.empty()) return std::unexpected(done.failure);
  report.findings = qor::testing::a11y::parse_lines(done.out);
  report.errors = done.err;
  return report;
}

}  // namespace qor::ui::shell::testing
