// qor-analytics: set up the environment, open the main window on the Welcome screen and run
// until the last window closes.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/cfg/env.h>
#include <spdlog/spdlog.h>

#include "app/instance.hpp"
#include "app/startup.hpp"
#include "screens/app_root.hpp"
#include "screens/open_request.hpp"
#include "support/build_settings.hpp"
#include "support/heap.hpp"
#include "support/settings.hpp"
#include "ui/shell/shell.hpp"

#ifndef QOR_APP_ID
#define QOR_APP_ID "qor-analytics"
#endif

namespace {

constexpr const char* kUsage = "usage: qor-analytics [--version | --help | LINK | FILE.qortrace.json ...]\n";

}  // namespace

int main(int argc, char** argv) {
  qor::support::keep_freed_heap();
  // Besides the two options every program answers, the program takes links and trace files
  // to open (what the desktop entry passes for a clicked link or file).
  std::vector<qor::app::OpenRequest> requests;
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
    const std::string cwd = std::filesystem::current_path().string();
    for (int i = 1; i < argc; ++i) {
      const std::string_view operand = argv[i];
      if (operand.starts_with("-")) {
        std::fprintf(stderr, "qor-analytics: unexpected argument “%s”\n%s", argv[i], kUsage);
        return 2;
      }
      requests.push_back(qor::app::classify_operand(operand, cwd));
    }
  }

  // A link or file given while the program runs opens in the running instance.
  if (qor::app::forward_to_running_instance(QOR_APP_ID, requests)) return 0;
  for (auto& r : requests) qor::app::deliver(std::move(r));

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

  auto shell = qor::ui::shell::Shell::create();
  if (!shell) {
    spdlog::error("{}", shell.error());
    return 1;
  }
  const qor::Settings settings = qor::build_settings();
  auto config = qor::screens::window_builder(qor::screens::app_title());
  config.data_dir = instance_dir;
  // Without anything to open the main window shows Welcome; a link or trace file given on
  // the command line opens in a window of its own, as one from a later start does.
  if (requests.empty()) (*shell)->open_window(config, qor::screens::App(settings));
  qor::ui::Platform& platform = **shell;
  qor::app::set_open_handler([&platform, settings](const qor::app::OpenRequest& r) {
    if (r.kind == qor::app::OpenRequest::Kind::Link) {
      qor::screens::route_link(platform, settings, r.text);
    } else {
      qor::screens::route_trace_file(platform, settings, r.text);
    }
  });
  const int status = (*shell)->run();
  qor::app::set_open_handler({});
  return status;
}
