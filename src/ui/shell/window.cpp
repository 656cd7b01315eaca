/*
 * Hosts a GTK top-level window holding a WebKit view whose page is loaded from a string and talks
 * back through a "qor" script message handler set up by an injected bridge script. Patches and
 * scripts from the mounted tree are queued while the page is not ready and flushed in order when
 * it posts its ready message. The navigation policy lets through only the page's own load, hands
 * permitted new-window links to the desktop, and refuses everything else; pop-up views and the
 * context menu are also refused. If the web process dies, the page is reloaded and the whole tree
 * replayed. evaluate and snapshot_png block by spinning the shell's loop until their callback runs
 * or the timeout passes.
 */
#include "ui/shell/window.hpp"

#include <spdlog/spdlog.h>

#include <string_view>

#include "ui/assets.hpp"

namespace qor::ui::shell {

// Any entry whose name starts with renderD counts: a directory holding card0 and renderD128 yields
// true. A directory that cannot be opened or read yields false, which turns hardware acceleration
// off in open.
bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace qor::ui::shell

namespace qor::ui::shell::detail {

namespace fs = std::filesystem;

WindowImpl::WindowImpl(Shell::Impl& shell, WindowConfig config) : shell_(shell), config_(std::move(config)) {}

// Handlers are disconnected before the widget is destroyed, so the destroy signal no longer
// reaches on_destroyed and no callback runs on this half-destroyed object.
WindowImpl::~WindowImpl() {
  root_.reset();
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (ucm_) g_signal_handlers_disconnect_by_data(ucm_, this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

void WindowImpl::open(Element root) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
  gtk_window_set_keep_above(GTK_WINDOW(window_), config_.always_on_top);
  gtk_window_set_keep_below(GTK_WINDOW(window_), FALSE);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<WindowImpl*>(self)->on_destroyed();
                   }),
                   this);

  // The handler must be connected and registered before the view exists, so the bridge can post
  // messages from its first load on.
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
  // When no render node is found, WebKit is told never to use hardware acceleration.
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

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
  // No default context menu: its entries (open or download a linked file, reload, inspect)
  // would act on the page outside the navigation policy.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<WindowImpl*>(self)->on_web_process_terminated(reason);
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // The tree is mounted before the page loads, so patches produced while mounting wait in queue_
  // until the page reports ready.
  root_ = shell_.runtime->mount(std::move(root), *this);
  load_page();
  gtk_widget_show_all(window_);
}

// With no base URI the load shows up in on_decide_policy as about:blank, and this flag lets
// exactly that one navigation through.
void WindowImpl::load_page() {
  loading_page_ = true;
  webkit_web_view_load_html(view_, page_html().c_str(), nullptr);
}

void WindowImpl::close() {
  if (window_) gtk_widget_destroy(window_);
}

std::expected<std::string, std::string> WindowImpl::evaluate(const std::string& js,
                                                             std::chrono::milliseconds timeout) {
  // Result lives on the heap and the callback holds its own reference, so a callback arriving
  // after the timeout still writes to a live object. Its default value is what the caller receives
  // when the wait expires.
  struct Result {
    bool done = false;
    std::expected<std::string, std::string> value = std::unexpected(std::string("timed out"));
  };
  if (!view_) return std::unexpected(std::string("the window is closed"));
  auto result = std::make_shared<Result>();
  auto* keep = new std::shared_ptr<Result>(result);
  // js is run as a function body, so it needs a return statement to produce a value.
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
        // undefined becomes the text null, and so does a value that cannot be turned into JSON;
        // anything else comes back as its JSON text.
        GCharPtr json(jsc_value_is_undefined(v) ? g_strdup("null") : jsc_value_to_json(v, 0));
        (*r)->value = std::string(json ? json.get() : "null");
        g_object_unref(v);
      },
      keep);
  // spin_until may return before done is set; result->value then still holds the timed out error.
  shell_.self->spin_until([&] { return result->done; }, timeout);
  return result->value;
}

std::expected<void, std::string> WindowImpl::snapshot_png(const fs::path& file,
                                                          std::chrono::milliseconds timeout) {
  struct Result {
    bool done = false;
    std::string error = "timed out";
    fs::path file;
  };
  if (!view_) return std::unexpected(std::string("the window is closed"));
  auto result = std::make_shared<Result>();
  // The path is copied into Result so the callback can still write the file after this method has
  // returned on timeout.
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
        // An empty error string means success, which is how the check after spin_until tells the
        // cases apart.
        const auto st = cairo_surface_write_to_png(s, (*r)->file.c_str());
        (*r)->error = st == CAIRO_STATUS_SUCCESS ? "" : cairo_status_to_string(st);
        cairo_surface_destroy(s);
      },
      keep);
  shell_.self->spin_until([&] { return result->done; }, timeout);
  if (!result->error.empty()) return std::unexpected(result->error);
  return {};
}

// Patches and scripts share one queue, with a flag for the kind, so their relative order is kept
// when the queue is flushed.
void WindowImpl::apply_patch(const std::string& patch_json) {
  if (!ready_) {
    queue_.push_back({true, patch_json});
    return;
  }
  send_patch(patch_json);
}

void WindowImpl::run_script(const std::string& js) {
  if (!ready_) {
    queue_.push_back({false, js});
    return;
  }
  webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WindowImpl::send_patch(const std::string& patch_json) {
  // The patch travels as a function argument: data, never part of the script text.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // The key becomes the name of the argument the body refers to; renaming one without the other
  // breaks every patch.
  g_variant_dict_insert_value(&args, "patch", g_variant_new_string(patch_json.c_str()));
  static const char kBody[] = "window.__qor.apply(patch);";
  webkit_web_view_call_async_javascript_function(view_, kBody, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

void WindowImpl::on_message(WebKitJavascriptResult* r) {
  JSCValue* v = webkit_javascript_result_get_js_value(r);
  if (!jsc_value_is_string(v)) return;
  GCharPtr text(jsc_value_to_string(v));
  if (!text) return;
  std::string_view msg(text.get());
  // Only this exact text counts as ready. A repeated ready is ignored, so the queue is never
  // flushed twice.
  if (msg == R"({"type":"ready"})") {
    if (ready_) return;
    ready_ = true;
    if (replay_pending_) {
      // The new page is empty: what was queued for the lost one is covered by the rebuild.
      replay_pending_ = false;
      queue_.clear();
      if (root_) root_->replay();
      return;
    }
    // The queue is moved out and emptied before it is sent; since ready_ is already true,
    // run_script now evaluates at once instead of queueing again.
    auto queued = std::move(queue_);
    queue_.clear();
    for (auto& q : queued) q.patch ? send_patch(q.text) : run_script(q.text);
    return;
  }
  // Every other string message goes to the mounted tree.
  if (root_) root_->dispatch_message(msg);
}

gboolean WindowImpl::on_decide_policy(WebKitPolicyDecision* d, WebKitPolicyDecisionType type) {
  // Responses get WebKit's default handling; only navigation and new-window requests are decided
  // here.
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
  // An allowed link is always recorded in external_opens, but it is launched only when
  // open_externally is set; either way the view itself does not follow it.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && may_open_externally(uri)) {
    shell_.external_opens.push_back(uri);
    if (shell_.open_externally) {
      GErrorPtr err;
      if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, err.out()))
        spdlog::warn("could not open {} in the browser: {}", uri, err.message());
    }
  }
  // Every navigation not accepted above, including a link opened externally, is refused inside the
  // view.
  webkit_policy_decision_ignore(d);
  return TRUE;
}

void WindowImpl::on_web_process_terminated(WebKitWebProcessTerminationReason reason) {
  // After the window is destroyed there is no view to reload.
  if (!view_) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "was terminated";
  spdlog::warn("the web process of window \"{}\" {}; reloading the page", config_.title, why);
  // Until the new page reports ready, patches and scripts wait; then the whole tree goes again.
  ready_ = false;
  replay_pending_ = true;
  queue_.clear();
  load_page();
}

// GTK has already destroyed the widgets, so the pointers are cleared; the destructor's checks then
// skip disconnecting and destroying them again.
void WindowImpl::on_destroyed() {
  window_ = nullptr;
  view_ = nullptr;
  ucm_ = nullptr;
  root_.reset();
  shell_.window_closed(this);
}

}  // namespace qor::ui::shell::detail
