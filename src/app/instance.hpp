#pragma once
// One program instance: `qor-analytics URI` or `qor-analytics FILE` while the program runs
// hands the link or trace file to the running instance (over the session bus, as
// GApplication does) and exits; the first instance receives it like its own command line.
// Whoever shows links and trace files sets the open handler; until then what arrives waits.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qor::app {

// What the command line, the desktop entry or a second start asks the program to open.
struct OpenRequest {
  enum class Kind { Link, TraceFile };
  Kind kind = Kind::Link;
  // Link: the URI exactly as given (untrusted; read it with link::parse). TraceFile: an
  // absolute path.
  std::string text;
  bool operator==(const OpenRequest&) const = default;
};

// The request of one operand: a qor-analytics: link (any case), or else a file: URI or a
// path (relative ones resolved against `cwd`); another URI scheme is a Link the link reader
// refuses.
OpenRequest classify_operand(std::string_view operand, std::string_view cwd);

// Sets who receives the requests; the ones that arrived before are handed over at once, in
// order. An empty handler keeps the requests waiting again.
using OpenHandler = std::function<void(const OpenRequest&)>;
void set_open_handler(OpenHandler handler);
// Hands a request to the handler, or keeps it until there is one. Runs on the main thread.
void deliver(OpenRequest request);
// The requests still waiting (for the tests).
std::vector<OpenRequest> waiting_requests();

// Registers `app_id` on the session bus. When another instance holds it and there is
// something to open, forwards `requests` to it and returns true: this process is done.
// Otherwise (no bus, the first instance, or a second start with nothing to open, which
// opens a window of its own as always) returns false; the first instance then takes the
// requests that later starts forward.
bool forward_to_running_instance(const char* app_id, const std::vector<OpenRequest>& requests);

}  // namespace qor::app
