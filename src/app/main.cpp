// qor-analytics: set up the environment, open the main window on the Welcome screen and run
// until the last window closes.
#include <unistd.h>

#include <chrono>

#include <spdlog/cfg/env.h>

#include "app/startup.hpp"
#include "screens/app_root.hpp"
#include "support/settings.hpp"
#include "ui/shell/shell.hpp"

int main() {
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
