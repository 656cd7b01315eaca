#pragma once
// The desktop shell: GTK3 windows with a WebKitGTK 4.1 view each, driven by the component
// runtime on the GLib main loop. The only code that knows GTK and WebKit.
//
//   qor::ui::shell::Shell shell;
//   shell.open_window({.title = "qor-analytics 0.1.13", .data_dir = instance_dir}, App());
//   return shell.run();   // until the last window closes
//
// Each page is loaded from a string under a Content-Security-Policy that allows no network
// load and no script of the page's own; the bridge is injected as a user script, patches reach
// it as JSON data and events come back through one script message handler. Every navigation
// is refused; a link with target "_blank" opens in the system browser when it is https. The
// view has no context menu. When a window's web process dies, its page is loaded again and the
// whole tree is sent anew once the bridge reports ready.
//
// Files: web_data.cpp (the per-process data directory), page.cpp (the page and its policy),
// pool.cpp (the blocking pool), window.cpp (one window and its view), color_scheme.cpp (the
// portal look-up), shell.cpp (the Platform on the GLib loop).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "ui/element.hpp"
#include "ui/platform.hpp"
#include "ui/runtime.hpp"

namespace qor::ui::shell {

// ---- the per-process web data directory ----

// {local data dir}/qor-analytics ("./qor-analytics" when there is no local data dir).
std::filesystem::path app_directory();
// {app dir}/instance-{pid}; not created here (the web engine creates it).
std::filesystem::path instance_directory(const std::filesystem::path& app_dir, pid_t pid);
// Removes the directories "instance-*" of `app_dir` last modified more than `max_age` before
// `now`. Plain files, other names, unreadable entries and times in the future are left alone;
// every failure is ignored. Returns the paths removed.
std::vector<std::filesystem::path> remove_stale_instances(
    const std::filesystem::path& app_dir,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
    std::chrono::seconds max_age = std::chrono::hours(24));

// ---- the page ----

// Whether `dri` (the kernel's folder of graphics devices) holds a render node ("renderD*"),
// i.e. the machine has a GPU the web engine's compositing can use. Without one that compositing
// runs in software and costs a scrolling trace three of every four frames, so the windows draw
// without it there (a machine with one can still turn it off: WEBKIT_DISABLE_COMPOSITING_MODE=1).
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

// The HTML document every window loads before anything is rendered (CSP in its head).
const std::string& page_html();
// The policy: no network loads, no script from the page, styles inline only.
const std::string& content_security_policy();
// Whether a "_blank" link may go to the system browser (https only).
bool may_open_externally(const std::string& uri);

// ---- the desktop ----

// The colour-scheme preference from the settings portal on the session bus. Connecting to the
// bus, its handshake and the call together take at most `timeout`; none when there is no
// answer in time or no bus. Shell::color_scheme.
std::optional<ColorScheme> desktop_color_scheme(std::chrono::milliseconds timeout);

class Shell;

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& title() const = 0;
  virtual const WindowConfig& config() const = 0;
  // True once the page loaded and the bridge reported ready.
  virtual bool ready() const = 0;
  // Evaluates `js` as a function body in the page (it may `return` a value) and gives the
  // result as JSON text; the loop spins until it is done or `timeout` passes. For tests.
  virtual std::expected<std::string, std::string> evaluate(
      const std::string& js, std::chrono::milliseconds timeout = std::chrono::seconds(10)) = 0;
  // Saves what the view shows as a PNG; spins the loop until done. For tests.
  virtual std::expected<void, std::string> snapshot_png(
      const std::filesystem::path& file, std::chrono::milliseconds timeout = std::chrono::seconds(10)) = 0;
  virtual Root& root() = 0;
  virtual void close() = 0;
};

// Implements the runtime's Platform on GLib/GTK: idle and timeout sources, a blocking pool of
// worker threads that post their completions back, windows, the clipboard and the portal.
class Shell final : public Platform {
 public:
  // Initialises GTK. Fails (message) when there is no display.
  static std::expected<std::unique_ptr<Shell>, std::string> create();
  ~Shell() override;

  Runtime& runtime();

  // Runs the GTK main loop until the last window closes (or quit()).
  int run();
  void quit();
  // Spins the loop until `done()` is true or `timeout` passes; returns done(). For tests.
  bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  std::size_t window_count() const;
  Window& window(std::size_t index);
  // Where a "_blank" https link was sent, in order (also opened in the system browser unless
  // `set_open_externally(false)`, which tests use).
  const std::vector<std::string>& external_opens() const;
  void set_open_externally(bool on);

  // Platform
  void post(std::function<void()> fn) override;
  TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void cancel_timer(TimerId id) override;
  void run_blocking(std::function<void()> job) override;
  void open_window(const WindowConfig& config, Element root) override;
  bool copy_text(const std::string& text) override;
  std::optional<ColorScheme> color_scheme(std::chrono::milliseconds timeout) override;
  // Through GIO's default handler for the URI's scheme; recorded in external_opens, and
  // only recorded while `set_open_externally(false)`.
  bool open_uri(const std::string& uri) override;
  // A GtkFileChooserNative (the desktop portal's chooser where there is one), shown without
  // blocking; its answer is posted to `done`. While `set_file_answer` scripts one, no
  // dialog shows and that answer is posted (for tests).
  void choose_file(const FileRequest& request, FileChosen done) override;
  void set_file_answer(std::optional<std::optional<std::filesystem::path>> answer);

  struct Impl;

 private:
  Shell();
  std::unique_ptr<Impl> impl_;
};

// Opens the first window and runs until the last one closes. Returns the exit status.
int launch(const WindowConfig& config, Element root);

}  // namespace qor::ui::shell
