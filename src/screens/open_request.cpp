/*
 * Routes links and trace files that arrive from outside the windows. Each Welcome registers a
 * handler in a process-wide list, and `deliver` hands an item to the last one registered. With no
 * handler registered, it opens a new App window that carries the item. A trace file that reads
 * opens its own window; a failure becomes a notice that travels the same way as a link.
 * `listen_inbound` returns the id that `stop_listening_inbound` later needs.
 */
#include "screens/open_request.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include "screens/app_root.hpp"
#include "support/files.hpp"
#include "ui/reactive.hpp"

namespace qor::screens {

namespace {

struct Listener {
  std::size_t id;
  InboundHandler handler;
};
// Touched on the UI thread only.
std::vector<Listener>& listeners() {
  static std::vector<Listener> all;
  return all;
}

// To the newest Welcome, else to a Welcome window of its own.
void deliver(ui::Platform& platform, const Settings& settings, Inbound item) {
  if (!listeners().empty()) {
    auto handler = listeners().back().handler;  // a copy: the handler may stop listening
    ui::detail::Turn turn;
    handler(item);
    return;
  }
  platform.open_window(window_builder(app_title()), App(settings, std::move(item)));
}

}  // namespace

std::expected<exporting::Bundle, std::string> read_trace_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected("the file " + path.string() + " cannot be read (" + ec.message() + ").");
  // The size is checked before the file is read, so an oversized file is never loaded into memory.
  if (size > exporting::kMaxBundleBytes) return std::unexpected("the file is larger than a trace file may be.");
  auto text = support::read_file(path);
  if (!text) return std::unexpected("the file " + path.string() + " cannot be read.");
  return exporting::read_bundle(*text);
}

std::size_t listen_inbound(InboundHandler handler) {
  static std::size_t next = 1;
  listeners().push_back(Listener{next, std::move(handler)});
  // Ids start at 1 and go up with each registration, so none is reused. An id of 0 matches no
  // listener.
  return next++;
}

void stop_listening_inbound(std::size_t id) {
  // An id that is not present removes nothing, so stopping twice is harmless.
  std::erase_if(listeners(), [id](const Listener& l) { return l.id == id; });
}

bool inbound_listener() { return !listeners().empty(); }

void route_link(ui::Platform& platform, const Settings& settings, std::string text) {
  deliver(platform, settings, Inbound{.link = std::move(text), .notice = {}});
}

void route_trace_file(ui::Platform& platform, const Settings& settings, const std::filesystem::path& path) {
  auto bundle = read_trace_file(path);
  if (!bundle) {
    // Only a failure goes through `deliver`. A readable file skips the listeners and opens its
    // window directly.
    deliver(platform, settings, Inbound{.link = {}, .notice = std::string(kTraceFileRefusedPrefix) + bundle.error()});
    return;
  }
  open_trace_window(platform, settings, ui::Shared<exporting::Bundle>(std::move(*bundle)));
}

}  // namespace qor::screens
