/*
 * Gathers the links and trace files the program is asked to open and hands them to one handler,
 * and lets a later start pass its requests to the first one through GApplication. A process-wide
 * inbox, guarded by a mutex, holds the handler and queues the requests that arrive before there is
 * one. set_open_handler drains that queue in order, and deliver either queues a request or calls
 * the handler. forward_to_running_instance registers the id once. In the first instance its "open"
 * signal turns each GFile back into a request through classify_operand and delivers it. The
 * handler is called only after the lock is released, so it may itself call deliver or
 * set_open_handler.
 */
#include "app/instance.hpp"

#include <gio/gio.h>

#include <deque>
#include <filesystem>
#include <mutex>

#include <spdlog/spdlog.h>

#include "support/utf8.hpp"

namespace qor::app {

namespace {

struct Inbox {
  std::mutex mutex;
  OpenHandler handler;
  std::deque<OpenRequest> waiting;
};

Inbox& inbox() {
  static Inbox* box = new Inbox;  // lives for the process; never destroyed during exit
  return *box;
}

// The file: URI's path, percent-escapes decoded by GIO; empty when it is not a local file.
std::string local_path_of_uri(std::string_view uri) {
  GFile* file = g_file_new_for_uri(std::string(uri).c_str());
  char* path = g_file_get_path(file);
  std::string out = path ? path : "";
  g_free(path);
  g_object_unref(file);
  return out;
}

// The request a GFile that came over the bus stands for: its URI, kept as it was given.
OpenRequest request_of_file(GFile* file) {
  char* uri = g_file_get_uri(file);
  std::string text = uri ? uri : "";
  g_free(uri);
  // With "/" as the working directory, a file: URI becomes its decoded local path and any other
  // scheme stays a Link with its text unchanged.
  return classify_operand(text, "/");
}

void on_open(GApplication*, GFile** files, gint n, const gchar*, gpointer) {
  for (gint i = 0; i < n; ++i) {
    OpenRequest request = request_of_file(files[i]);
    spdlog::info("open request from another start: {}",
                 request.kind == OpenRequest::Kind::Link ? "a link" : "a trace file");
    deliver(std::move(request));
  }
}

}  // namespace

OpenRequest classify_operand(std::string_view operand, std::string_view cwd) {
  const auto colon = operand.find(':');
  const std::string_view scheme = colon == std::string_view::npos ? "" : operand.substr(0, colon);
  const bool uri_like = !scheme.empty() && scheme.size() > 1 &&
                        scheme.find_first_of("/\\") == std::string_view::npos;
  if (uri_like && !support::utf8::iequals_ascii(scheme, "file"))
    return {OpenRequest::Kind::Link, std::string(operand)};
  // "file" is matched in any letter case. A URI that is not a local file yields an empty path
  // here.
  if (uri_like) return {OpenRequest::Kind::TraceFile, local_path_of_uri(operand)};
  std::filesystem::path path(operand);
  // Normalised only lexically, with no symlinks resolved: "../x/t.qortrace.json" with cwd
  // "/home/u" gives "/home/x/t.qortrace.json".
  if (path.is_relative()) path = std::filesystem::path(cwd) / path;
  return {OpenRequest::Kind::TraceFile, path.lexically_normal().string()};
}

void set_open_handler(OpenHandler handler) {
  std::deque<OpenRequest> waiting;
  OpenHandler current;
  {
    std::lock_guard lock(inbox().mutex);
    inbox().handler = std::move(handler);
    // An empty handler is stored and the queue is left alone, so later deliveries wait again.
    if (!inbox().handler) return;
    // The queue is taken out and the handler copied under the lock, so the handler runs unlocked.
    waiting.swap(inbox().waiting);
    current = inbox().handler;
  }
  for (const OpenRequest& r : waiting) current(r);
}

void deliver(OpenRequest request) {
  OpenHandler current;
  {
    std::lock_guard lock(inbox().mutex);
    if (!inbox().handler) {
      inbox().waiting.push_back(std::move(request));
      return;
    }
    current = inbox().handler;
  }
  current(request);
}

std::vector<OpenRequest> waiting_requests() {
  std::lock_guard lock(inbox().mutex);
  return {inbox().waiting.begin(), inbox().waiting.end()};
}

bool forward_to_running_instance(const char* app_id, const std::vector<OpenRequest>& requests) {
  if (!g_application_id_is_valid(app_id)) return false;
  // Kept for the life of the process: the first instance answers forwarded requests with it.
  static GApplication* app = nullptr;
  // The GApplication is static, so a second call returns false without registering again.
  if (app) return false;
  app = g_application_new(app_id, G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(app, "open", G_CALLBACK(on_open), nullptr);
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    spdlog::info("no single instance ({}); this start stands alone", error ? error->message : "?");
    g_clear_error(&error);
    return false;
  }
  // The first instance keeps the registered app so that it can answer "open" from later starts.
  if (!g_application_get_is_remote(app)) return false;
  if (requests.empty()) return false;

  std::vector<GFile*> files;
  for (const OpenRequest& r : requests) {
    files.push_back(r.kind == OpenRequest::Kind::TraceFile ? g_file_new_for_path(r.text.c_str())
                                                           : g_file_new_for_uri(r.text.c_str()));
  }
  g_application_open(app, files.data(), static_cast<gint>(files.size()), "");
  // Flushes the bus so the open call is sent before this process returns and exits.
  if (GDBusConnection* bus = g_application_get_dbus_connection(app))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  for (GFile* f : files) g_object_unref(f);
  return true;
}

}  // namespace qor::app
