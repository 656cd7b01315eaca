// The desktop's colour-scheme preference, read from the settings portal on the session bus.
//
// The whole look-up (connecting to the bus, the handshake and the call) runs asynchronously on
// a main context of its own, iterated here until the answer comes or the time is up; a bus
// that accepts the connection and then says nothing cannot hold the caller past `timeout`.
#include <gio/gio.h>

#include <memory>

#include "ui/shell/glib_ptr.hpp"
#include "ui/shell/shell.hpp"

namespace qor::ui::shell {

namespace {

// Shared with the callbacks, which may still arrive (into a context nobody iterates) after the
// caller gave up; whichever side lets go last frees it.
struct Lookup {
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  GVariant* reply = nullptr;
  bool failed = false;
  ~Lookup() {
    if (reply) g_variant_unref(reply);
    if (bus) g_object_unref(bus);
    g_object_unref(cancellable);
  }
  bool done() const { return failed || reply; }
};
using LookupRef = std::shared_ptr<Lookup>;

void on_reply(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<LookupRef> ref(static_cast<LookupRef*>(data));
  detail::GErrorPtr err;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, err.out());
  if (reply) {
    (*ref)->reply = reply;
  } else {
    (*ref)->failed = true;
  }
}

void on_connected(GObject*, GAsyncResult* res, gpointer data) {
  std::unique_ptr<LookupRef> ref(static_cast<LookupRef*>(data));
  Lookup& l = **ref;
  detail::GErrorPtr err;
  l.bus = g_dbus_connection_new_for_address_finish(res, err.out());
  if (!l.bus || g_cancellable_is_cancelled(l.cancellable)) {
    l.failed = true;
    return;
  }
  // The call's own time-out is only a backstop; the caller's deadline cancels it first.
  g_dbus_connection_call(l.bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                         "org.freedesktop.portal.Settings", "Read",
                         g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, l.cancellable, on_reply,
                         new LookupRef(std::move(*ref)));
}

std::optional<ColorScheme> scheme_of(GVariant* reply) {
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
  return out;
}

}  // namespace

std::optional<ColorScheme> desktop_color_scheme(std::chrono::milliseconds timeout) {
  // Without a session bus address GLib would try to autolaunch one; don't wait for that.
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address || timeout.count() <= 0) return std::nullopt;

  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  auto lookup = std::make_shared<Lookup>();
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, lookup->cancellable, on_connected, new LookupRef(lookup));

  bool expired = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
  g_source_set_callback(
      timer,
      +[](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timer, context);
  while (!lookup->done() && !expired) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  if (!lookup->done()) g_cancellable_cancel(lookup->cancellable);
  // What the cancellation still has to deliver is delivered now if it is already queued.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return lookup->reply ? scheme_of(lookup->reply) : std::nullopt;
}

std::optional<ColorScheme> Shell::color_scheme(std::chrono::milliseconds timeout) {
  return desktop_color_scheme(timeout);
}

}  // namespace qor::ui::shell
