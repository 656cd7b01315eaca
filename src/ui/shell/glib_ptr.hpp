#pragma once
// Owning handles for the GLib objects the shell creates, so an early return frees them.
#include <glib-object.h>

#include <memory>
#include <string>

namespace qor::ui::shell::detail {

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
  GErrorPtr() = default;
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() {
    if (e) g_error_free(e);
  }
  GError** out() { return &e; }
  std::string message() const { return e && e->message ? e->message : "unknown error"; }
};

}  // namespace qor::ui::shell::detail
