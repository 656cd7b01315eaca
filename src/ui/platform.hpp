#pragma once
// What the runtime needs from its surroundings: a loop, a blocking pool, windows and the
// desktop. The shell implements it on GLib/GTK/WebKitGTK; the test harness implements it with
// a manual clock and an inline pool.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::ui {

class Element;

struct WindowConfig {
  std::string title;
  int width = 1100;  // inner size in logical pixels
  int height = 760;
  bool always_on_top = false;
  // The web engine's data directory; none: the shell shares the first window's.
  std::optional<std::filesystem::path> data_dir = std::nullopt;
  bool operator==(const WindowConfig&) const = default;
};

// The desktop's colour-scheme preference (XDG desktop portal "color-scheme").
enum class ColorScheme { NoPreference = 0, PreferDark = 1, PreferLight = 2 };

using TimerId = std::uint64_t;

// What a file chooser asks for: a file to write (Save) or one to read (Open).
struct FileRequest {
  enum class Action { Save, Open };
  Action action = Action::Save;
  std::string title;           // the dialog's title
  std::string suggested_name;  // Save: the name the dialog proposes
  // (name, glob pattern) pairs the dialog offers as filters, in order; none: every file.
  std::vector<std::pair<std::string, std::string>> filters;
  bool operator==(const FileRequest&) const = default;
};
// The chooser's answer: the chosen path, or none when the user cancelled.
using FileChosen = std::function<void(std::optional<std::filesystem::path>)>;

// One window's page.
class View {
 public:
  virtual ~View() = default;
  // An edit list for bridge.js (JSON text); handed to the page as data, never as script.
  virtual void apply_patch(const std::string& patch_json) = 0;
  // Runs a script of the program's own in the page; the result and any error are ignored.
  virtual void run_script(const std::string& js) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Runs `fn` soon on the UI thread. Safe to call from any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Runs `fn` on the UI thread after `delay`, unless cancelled first.
  virtual TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  virtual void cancel_timer(TimerId id) = 0;
  // Runs `job` off the UI thread (the blocking pool); the job posts its own completion.
  virtual void run_blocking(std::function<void()> job) = 0;

  // Opens another top-level window showing `root`.
  virtual void open_window(const WindowConfig& config, Element root) = 0;
  // Plain text onto the desktop clipboard; false when that failed.
  virtual bool copy_text(const std::string& text) = 0;
  // Opens `uri` with the desktop's handler for it (the default browser for https); false when
  // that failed at once.
  virtual bool open_uri(const std::string& uri) {
    (void)uri;
    return false;
  }
  // Shows the desktop's file chooser and returns at once; `done` runs later, on the UI thread
  // from a loop turn of its own, with the answer. Without a chooser the answer is none.
  virtual void choose_file(const FileRequest& request, FileChosen done) {
    (void)request;
    post([done = std::move(done)] { done(std::nullopt); });
  }
  // The desktop's preference, waiting at most `timeout`; none when there is no answer in time.
  virtual std::optional<ColorScheme> color_scheme(std::chrono::milliseconds timeout) = 0;
  // The wall clock, whole seconds since the Unix epoch.
  virtual std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace qor::ui
