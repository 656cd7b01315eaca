#pragma once
// What reaches the program from outside its windows — a qor-analytics: link, a trace file —
// and where it goes. A link goes to the Welcome screen that is open (the newest), which shows
// why it cannot be opened or opens the workspace's Home in a new window once it knows the
// workspace; without one, a Welcome window opens for it. A trace file opens read-only in a
// window of its own, or its reason goes to Welcome the same way.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "services/export/export.hpp"
#include "support/settings.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

// One thing for a Welcome screen: a link to open, or a sentence to show.
struct Inbound {
  std::string link;    // untrusted, as given
  std::string notice;  // shown as it is
  bool empty() const { return link.empty() && notice.empty(); }
  bool operator==(const Inbound&) const = default;
};

// What Welcome says before the reason a trace file could not be read.
inline constexpr std::string_view kTraceFileRefusedPrefix = "This trace file could not be opened: ";

// A trace file from disk: larger files than a bundle may be are refused before reading.
std::expected<exporting::Bundle, std::string> read_trace_file(const std::filesystem::path& path);

// The Welcome screens listening, newest last. Welcome registers while it is mounted.
using InboundHandler = std::function<void(const Inbound&)>;
std::size_t listen_inbound(InboundHandler handler);
void stop_listening_inbound(std::size_t id);
bool inbound_listener();

// The routes. `platform` opens the windows (the shell, or a test harness).
void route_link(ui::Platform& platform, const Settings& settings, std::string text);
void route_trace_file(ui::Platform& platform, const Settings& settings, const std::filesystem::path& path);

}  // namespace qor::screens
