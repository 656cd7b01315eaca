#pragma once
// What the shell's parts share: the Shell's state, seen by the windows.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "ui/shell/glib_ptr.hpp"
#include "ui/shell/pool.hpp"
#include "ui/shell/shell.hpp"

namespace qor::ui::shell {

namespace detail {
class WindowImpl;
}

struct Shell::Impl {
  Impl();
  ~Impl();

  Shell* self = nullptr;
  std::unique_ptr<Runtime> runtime;
  std::vector<std::unique_ptr<detail::WindowImpl>> windows;
  detail::GObjectPtr<WebKitWebContext> context;  // shared by every window
  detail::Pool pool{4};
  std::vector<std::string> external_opens;
  bool open_externally = true;
  std::optional<std::optional<std::filesystem::path>> file_answer;  // scripted chooser answer
  bool running = false;
  std::map<TimerId, guint> timers;
  TimerId next_timer = 1;

  void window_closed(detail::WindowImpl* w);
  WebKitWebContext* context_for(const WindowConfig& config);
};

}  // namespace qor::ui::shell
