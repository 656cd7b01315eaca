#include "ui/shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/files.hpp"
#include "support/utf8.hpp"
#include "ui/assets.hpp"

namespace qor::ui::shell {

namespace fs = std::filesystem;

// ---- the per-process web data directory ----

fs::path app_directory() { return support::data_dir() / "qor-analytics"; }

fs::path instance_directory(const fs::path& app_dir, pid_t pid) {
  return app_dir / ("instance-" + std::to_string(pid));
}

std::vector<fs::path> remove_stale_instances(const fs::path& app_dir,
                                             std::chrono::system_clock::time_point now,
                                             std::chrono::seconds max_age) {
  std::vector<fs::path> removed;
  std::error_code ec;
  fs::directory_iterator it(app_dir, ec);
  if (ec) return removed;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code e;
    // symlink_status: a link named instance-* is not followed into someone else's folder.
    if (!fs::is_directory(entry.symlink_status(e)) || e) continue;
    const std::string name = entry.path().filename().string();
    if (!support::utf8::is_valid(name) || !name.starts_with("instance-")) continue;
    const auto mtime = fs::last_write_time(entry.path(), e);
    if (e) continue;
    const auto modified = std::chrono::file_clock::to_sys(mtime);
    if (modified > now) continue;
    if (now - modified <= max_age) continue;
    fs::remove_all(entry.path(), e);
    if (!e) removed.push_back(entry.path());
  }
  return removed;
}

// ---- the page ----

const std::string& content_security_policy() {
  // Scripts come only from the program (user script and API calls, which CSP does not
  // govern); the page itself may run none and may load nothing from anywhere. Styles are
  // inline: the stylesheet is injected as a <style> element and a few elements carry a style
  // attribute. Images only as data: URIs.
  static const std::string csp =
      "default-src 'none'; script-src 'none'; style-src 'unsafe-inline'; img-src data:; "
      "font-src 'none'; connect-src 'none'; media-src 'none'; object-src 'none'; "
      "frame-src 'none'; worker-src 'none'; form-action 'none'; base-uri 'none'";
  return csp;
}

const std::string& page_html() {
  static const std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + content_security_policy() +
      "\"></head><body></body></html>";
  return html;
}

bool may_open_externally(const std::string& uri) {
  if (uri.size() <= 8) return false;
  std::string scheme = support::utf8::lower_ascii(std::string_view(uri).substr(0, 8));
  if (scheme != "https://") return false;
  // Parsed by GLib as well: a string that only starts like a URI is not opened.
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const bool ok = g_uri_get_host(parsed) && *g_uri_get_host(parsed);
  g_uri_unref(parsed);
  return ok;
}

namespace {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GObjectDeleter {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct GErrorPtr {
  GError* e = nullptr;
  ~GErrorPtr() {
    if (e) g_error_free(e);
  }
  GError** out() { return &e; }
  std::string message() const { return e && e->message ? e->message : "unknown error"; }
};

// A small pool of worker threads. Its state is shared with the threads, which are detached:
// a job still running when the program ends does not hold the exit up, and its completion,
// posted to a loop that no longer runs, is simply never delivered.
class Pool {
 public:
  explicit Pool(int threads) : state_(std::make_shared<State>()) {
    for (int i = 0; i < threads; ++i) std::thread([s = state_] { work(*s); }).detach();
  }
  ~Pool() {
    std::lock_guard lock(state_->mu);
    state_->stop = true;
    state_->cv.notify_all();
  }
  void run(std::function<void()> job) {
    std::lock_guard lock(state_->mu);
    state_->jobs.push_back(std::move(job));
    state_->cv.notify_one();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool stop = false;
  };
  static void work(State& s) {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(s.mu);
        s.cv.wait(lock, [&] { return s.stop || !s.jobs.empty(); });
        if (s.stop) return;
        job = std::move(s.jobs.front());
        s.jobs.pop_front();
      }
      try {
        job();
      } catch (...) {
        std::fprintf(stderr, "qor-analytics: a blocking job failed\n");
      }
    }
  }
  std::shared_ptr<State> state_;
};

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

class WindowImpl;

}  // namespace

struct Shell::Impl {
  Shell* self = nullptr;
  std::unique_ptr<Runtime> runtime;
  std::vector<std::unique_ptr<WindowImpl>> windows;
  GObjectPtr<WebKitWebContext> context;  // shared by every window
  Pool pool{4};
  std::vector<std::string> external_opens;
  bool open_externally = true;
  bool running = false;
  std::map<TimerId, guint> timers;
  TimerId next_timer = 1;

  void window_closed(WindowImpl* w);
  WebKitWebContext* context_for(const WindowConfig& config);
};

namespace {

class WindowImpl final : public Window, public View {
 public:
  WindowImpl(Shell::Impl& shell, WindowConfig config) : shell_(shell), config_(std::move(config)) {}

  ~WindowImpl() override {
    root_.reset();
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    if (ucm_) g_signal_handlers_disconnect_by_data(ucm_, this);
    if (window_) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
    }
  }

  void open(Element root) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
    gtk_window_set_keep_above(GTK_WINDOW(window_), config_.always_on_top);
    gtk_window_set_keep_below(GTK_WINDOW(window_), FALSE);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<WindowImpl*>(self)->on_destroyed();
                     }),
                     this);

    ucm_ = webkit_user_content_manager_new();
    g_signal_connect(ucm_, "script-message-received::qor",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
                       static_cast<WindowImpl*>(self)->on_message(r);
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(ucm_, "qor");
    const std::string_view bridge = assets::bridge_js();
    WebKitUserScript* script = webkit_user_script_new(
        std::string(bridge).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.context_for(config_),
                                         "user-content-manager", ucm_, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm_);  // the view holds it
    g_signal_connect(view_, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d,
                                                            WebKitPolicyDecisionType t, gpointer self) {
                       return static_cast<WindowImpl*>(self)->on_decide_policy(d, t);
                     }),
                     this);
    // Nothing may open a web view of its own.
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                       return static_cast<GtkWidget*>(nullptr);
                     }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    root_ = shell_.runtime->mount(std::move(root), *this);
    loading_page_ = true;
    webkit_web_view_load_html(view_, page_html().c_str(), nullptr);
    gtk_widget_show_all(window_);
  }

  // ---- Window ----
  const std::string& title() const override { return config_.title; }
  const WindowConfig& config() const override { return config_; }
  bool ready() const override { return ready_; }
  Root& root() override { return *root_; }
  void close() override {
    if (window_) gtk_widget_destroy(window_);
  }
  std::uint64_t patches_applied() const override { return patches_applied_; }

  std::expected<std::string, std::string> evaluate(const std::string& js,
                                                   std::chrono::milliseconds timeout) override {
    struct Result {
      bool done = false;
      std::expected<std::string, std::string> value = std::unexpected(std::string("timed out"));
    };
    auto result = std::make_shared<Result>();
    auto* keep = new std::shared_ptr<Result>(result);
    webkit_web_view_call_async_javascript_function(
        view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Result>> r(static_cast<std::shared_ptr<Result>*>(data));
          GErrorPtr err;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, err.out());
          (*r)->done = true;
          if (!v) {
            (*r)->value = std::unexpected(err.message());
            return;
          }
          GCharPtr json(jsc_value_is_undefined(v) ? g_strdup("null") : jsc_value_to_json(v, 0));
          (*r)->value = std::string(json ? json.get() : "null");
          g_object_unref(v);
        },
        keep);
    shell_.self->spin_until([&] { return result->done; }, timeout);
    return result->value;
  }

  std::expected<void, std::string> snapshot_png(const fs::path& file,
                                                std::chrono::milliseconds timeout) override {
    struct Result {
      bool done = false;
      std::string error = "timed out";
      fs::path file;
    };
    auto result = std::make_shared<Result>();
    result->file = file;
    auto* keep = new std::shared_ptr<Result>(result);
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Result>> r(static_cast<std::shared_ptr<Result>*>(data));
          GErrorPtr err;
          cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, err.out());
          (*r)->done = true;
          if (!s) {
            (*r)->error = err.message();
            return;
          }
          const auto st = cairo_surface_write_to_png(s, (*r)->file.c_str());
          (*r)->error = st == CAIRO_STATUS_SUCCESS ? "" : cairo_status_to_string(st);
          cairo_surface_destroy(s);
        },
        keep);
    shell_.self->spin_until([&] { return result->done; }, timeout);
    if (!result->error.empty()) return std::unexpected(result->error);
    return {};
  }

  // ---- View ----
  void apply_patch(const std::string& patch_json) override {
    if (!ready_) {
      queue_.push_back({true, patch_json});
      return;
    }
    send_patch(patch_json);
  }

  void run_script(const std::string& js) override {
    if (!ready_) {
      queue_.push_back({false, js});
      return;
    }
    webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  bool closed() const { return window_ == nullptr; }

 private:
  void send_patch(const std::string& patch_json) {
    // The patch travels as a function argument: data, never part of the script text.
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "patch", g_variant_new_string(patch_json.c_str()));
    static const char kBody[] = "window.__qor.apply(patch);";
    webkit_web_view_call_async_javascript_function(view_, kBody, -1, g_variant_dict_end(&args), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
    ++patches_applied_;
  }

  void on_message(WebKitJavascriptResult* r) {
    JSCValue* v = webkit_javascript_result_get_js_value(r);
    if (!jsc_value_is_string(v)) return;
    GCharPtr text(jsc_value_to_string(v));
    if (!text) return;
    std::string_view msg(text.get());
    if (msg == R"({"type":"ready"})") {
      if (ready_) return;
      ready_ = true;
      auto queued = std::move(queue_);
      queue_.clear();
      for (auto& q : queued) q.patch ? send_patch(q.text) : run_script(q.text);
      return;
    }
    if (root_) root_->dispatch_message(msg);
  }

  gboolean on_decide_policy(WebKitPolicyDecision* d, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && loading_page_ && uri == "about:blank") {
      // Our own page, loaded from a string.
      loading_page_ = false;
      webkit_policy_decision_use(d);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && may_open_externally(uri)) {
      shell_.external_opens.push_back(uri);
      if (shell_.open_externally) {
        GErrorPtr err;
        g_app_info_launch_default_for_uri(uri.c_str(), nullptr, err.out());
      }
    }
    webkit_policy_decision_ignore(d);
    return TRUE;
  }

  void on_destroyed() {
    window_ = nullptr;
    view_ = nullptr;
    ucm_ = nullptr;
    root_.reset();
    shell_.window_closed(this);
  }

  struct Queued {
    bool patch;
    std::string text;
  };
  Shell::Impl& shell_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  std::unique_ptr<Root> root_;
  bool ready_ = false;
  bool loading_page_ = false;
  std::vector<Queued> queue_;
  std::uint64_t patches_applied_ = 0;
};

}  // namespace

void Shell::Impl::window_closed(WindowImpl* w) {
  // Deleted on the next idle: we are inside the window's own signal handler.
  for (auto it = windows.begin(); it != windows.end(); ++it) {
    if (it->get() != w) continue;
    auto* owned = it->release();
    windows.erase(it);
    g_idle_add(+[](gpointer p) -> gboolean {
      delete static_cast<WindowImpl*>(p);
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
  auto w = std::make_unique<WindowImpl>(*impl_, config);
  WindowImpl& ref = *w;
  impl_->windows.push_back(std::move(w));
  ref.open(std::move(root));
}

bool Shell::copy_text(const std::string& text) {
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!cb) return false;
  gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
  gtk_clipboard_store(cb);
  return true;
}

std::optional<ColorScheme> Shell::color_scheme(std::chrono::milliseconds timeout) {
  // Without a session bus address GLib would try to autolaunch one; don't wait for that.
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return std::nullopt;
  GErrorPtr err;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
  if (!bus) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(timeout.count()), nullptr, err.out());
  if (!reply) return std::nullopt;
  // The answer is (v); older portals wrap the value in one more variant.
  GVariant* v = g_variant_get_child_value(reply, 0);
  while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<ColorScheme> out;
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
    switch (g_variant_get_uint32(v)) {
      case 0: out = ColorScheme::NoPreference; break;
      case 1: out = ColorScheme::PreferDark; break;
      case 2: out = ColorScheme::PreferLight; break;
      default: break;
    }
  }
  if (v) g_variant_unref(v);
  g_variant_unref(reply);
  return out;
}

int launch(const WindowConfig& config, Element root) {
  auto shell = Shell::create();
  if (!shell) {
    std::fprintf(stderr, "qor-analytics: %s\n", shell.error().c_str());
    return 1;
  }
  (*shell)->open_window(config, std::move(root));
  return (*shell)->run();
}

}  // namespace qor::ui::shell
