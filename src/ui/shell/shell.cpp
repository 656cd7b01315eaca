// The Shell: the runtime's Platform on the GLib main loop — posted work, timers, the
// blocking pool, windows and the clipboard.
#include "ui/shell/shell.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include "ui/shell/shell_impl.hpp"
#include "ui/shell/window.hpp"

namespace qor::ui::shell {

namespace {

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

Shell::Impl::Impl() = default;
Shell::Impl::~Impl() = default;

void Shell::Impl::window_closed(detail::WindowImpl* w) {
  // Deleted on the next idle: we are inside the window's own signal handler.
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (it->get() != w) continue;
    auto* owned = it->release();
    windows.erase(it);
    g_idle_add(+[](gpointer p) -> gboolean {
      delete static_cast<detail::WindowImpl*>(p);
      return G_SOURCE_REMOVE;
    },
               owned);
    break;
  }
  if (windows.empty() && running) gtk_main_quit();
}

WebKitWebContext* Shell::Impl::context_for(const WindowConfig& config) {
  if (!context) {
    WebKitWebsiteDataManager* data = nullptr;
    if (config.data_dir) {
      const std::string dir = config.data_dir->string();
      data = webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory",
                                             (dir + "/cache").c_str(), nullptr);
    } else {
      data = webkit_website_data_manager_new_ephemeral();
    }
    context.reset(webkit_web_context_new_with_website_data_manager(data));
    g_object_unref(data);
  }
  return context.get();
}

Shell::Shell() : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->runtime = std::make_unique<Runtime>(*this);
}

std::expected<std::unique_ptr<Shell>, std::string> Shell::create() {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  return std::unique_ptr<Shell>(new Shell());
}

Shell::~Shell() {
  impl_->windows.clear();
  for (auto& [id, source] : impl_->timers) g_source_remove(source);
  impl_->timers.clear();
  impl_->runtime.reset();
  // Let GTK finish destroying the widgets.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

Runtime& Shell::runtime() { return *impl_->runtime; }

int Shell::run() {
  if (impl_->windows.empty()) return 0;
  impl_->running = true;
  gtk_main();
  impl_->running = false;
  return 0;
}

void Shell::quit() {
  if (impl_->running) gtk_main_quit();
}

bool Shell::spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A ticking source makes sure a blocking iteration wakes up to look at the clock.
  guint tick = g_timeout_add(5, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

std::size_t Shell::window_count() const { return impl_->windows.size(); }
Window& Shell::window(std::size_t index) { return *impl_->windows.at(index); }
const std::vector<std::string>& Shell::external_opens() const { return impl_->external_opens; }
void Shell::set_open_externally(bool on) { impl_->open_externally = on; }

void Shell::post(std::function<void()> fn) {
  // g_idle_add is safe from any thread; nothing of the Shell is touched here.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
}

TimerId Shell::start_timer(std::chrono::milliseconds delay, std::function<void()> fn) {
  const TimerId id = impl_->next_timer++;
  struct Data {
    Shell::Impl* impl;
    TimerId id;
    std::function<void()> fn;
  };
  auto* data = new Data{impl_.get(), id, std::move(fn)};
  const guint ms = delay.count() < 0 ? 0 : static_cast<guint>(delay.count());
  const guint source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      +[](gpointer p) -> gboolean {
        auto* d = static_cast<Data*>(p);
        d->impl->timers.erase(d->id);
        d->fn();
        return G_SOURCE_REMOVE;
      },
      data, +[](gpointer p) { delete static_cast<Data*>(p); });
  impl_->timers.emplace(id, source);
  return id;
}

void Shell::cancel_timer(TimerId id) {
  auto it = impl_->timers.find(id);
  if (it == impl_->timers.end()) return;
  g_source_remove(it->second);
  impl_->timers.erase(it);
}

void Shell::run_blocking(std::function<void()> job) { impl_->pool.run(std::move(job)); }

void Shell::open_window(const WindowConfig& config, Element root) {
  auto w = std::make_unique<detail::WindowImpl>(*impl_, config);
  detail::WindowImpl& ref = *w;
  impl_->windows.push_back(std::move(w));
  ref.open(std::move(root));
}

bool Shell::copy_text(const std::string& text) {
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!cb) return false;
  gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
  // Handing the text to a clipboard manager (so it outlives the program) waits in a main loop
  // of its own for up to ten seconds, in which page events, timers and finished jobs run.
  // Called from a handler that could free the handler's own component, so it runs from an
  // idle of its own, with nothing of ours on the stack. One store covers any number of copies.
  static bool store_pending = false;
  if (!store_pending) {
    store_pending = true;
    g_idle_add(+[](gpointer) -> gboolean {
      store_pending = false;
      gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
      return G_SOURCE_REMOVE;
    },
               nullptr);
  }
  return true;
}

bool Shell::open_uri(const std::string& uri) {
  impl_->external_opens.push_back(uri);
  if (!impl_->open_externally) return true;
  detail::GErrorPtr err;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, err.out())) {
    spdlog::warn("could not open {}: {}", uri, err.message());
    return false;
  }
  return true;
}

void Shell::set_file_answer(std::optional<std::optional<std::filesystem::path>> answer) {
  impl_->file_answer = std::move(answer);
}

namespace {

// The window the user works in, to carry the dialog: the focused one, else the first.
GtkWindow* active_window() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_window_is_active(w)) found = w;
  }
  g_list_free(all);
  return found;
}

struct ChooserData {
  FileChosen done;
};

// The dialog's answer, handed on from an idle of its own; the dialog goes with it.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer p) {
  auto* data = static_cast<ChooserData*>(p);
  std::optional<std::filesystem::path> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = std::filesystem::path(name);
      g_free(name);
    }
  }
  auto answer = [done = std::move(data->done), path] { done(path); };
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_posted, new std::function<void()>(std::move(answer)), delete_posted);
  delete data;
  g_object_unref(dialog);
}

}  // namespace

void Shell::choose_file(const FileRequest& request, FileChosen done) {
  if (impl_->file_answer) {
    post([done = std::move(done), answer = *impl_->file_answer] { done(answer); });
    return;
  }
  const bool save = request.action == FileRequest::Action::Save;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.c_str(), active_window(), save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      save ? "_Save" : "_Open", "_Cancel");
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  }
  for (const auto& [name, pattern] : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  // The answer goes to `done` from an idle of its own, never from inside the dialog's signal.
  auto* data = new ChooserData{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), data);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

int launch(const WindowConfig& config, Element root) {
  auto shell = Shell::create();
  if (!shell) {
    spdlog::error("{}", shell.error());
    return 1;
  }
  (*shell)->open_window(config, std::move(root));
  return (*shell)->run();
}

}  // namespace qor::ui::shell
