// qor-analytics: set up the environment, open the main window on the Welcome screen and run
// until the last window closes.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string_view>

#include <spdlog/cfg/env.h>

#include "app/startup.hpp"
#include "screens/app_root.hpp"
#include "support/build_settings.hpp"
#include "support/heap.hpp"
#include "support/settings.hpp"
#include "ui/shell/shell.hpp"

#ifndef QOR_APP_ID
#define QOR_APP_ID "qor-analytics"
#endif

namespace {

constexpr const char* kUsage = "usage: qor-analytics [--version | --help]\n";

}  // namespace

int main(int argc, char** argv) {
  qor::support::keep_freed_heap();
  // The program takes no arguments besides the two every program answers.
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (argc == 2 && arg == "--version") {
      std::printf("qor-analytics %s\n", qor::build::kVersion);
      return 0;
    }
    if (argc == 2 && (arg == "--help" || arg == "-h")) {
      std::printf(
          "%s\nOpens the qor-analytics window. Sign in with the Azure CLI (`az login`) first.\n"
          "The command-line companion is `qor`; see qor-analytics(1) and qor(1).\n",
          kUsage);
      return 0;
    }
    std::fprintf(stderr, "qor-analytics: unexpected argument “%s”\n%s", argv[1], kUsage);
    return 2;
  }

  // The application id names the window on Wayland and its class on X11, so the desktop
  // entry of the same name (StartupWMClass) and the window share one launcher icon. GTK's
  // initialisation derives the class from the program name (capitalised), so the class is
  // set once it is done; the shell's own initialisation later leaves it alone. Without a
  // display the shell reports the failure as before.
  g_set_prgname(QOR_APP_ID);
  g_set_application_name("qor-analytics");
  if (gtk_init_check(nullptr, nullptr)) gdk_set_program_class(QOR_APP_ID);

  qor::app::ensure_log_filter();
  spdlog::cfg::load_env_levels();

  // Every process gets a web-engine folder of its own; those of earlier runs go once they
  // are a day old.
  const auto app_dir = qor::ui::shell::app_directory();
  qor::ui::shell::remove_stale_instances(app_dir, std::chrono::system_clock::now());
  const auto instance_dir = qor::ui::shell::instance_directory(app_dir, ::getpid());

  auto config = qor::screens::window_builder(qor::screens::app_title());
  config.data_dir = instance_dir;
  return qor::ui::shell::launch(config, qor::screens::App(qor::build_settings()));
}
