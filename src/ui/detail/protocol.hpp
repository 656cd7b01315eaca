#pragma once
// The page protocol: the edit lists the runtime sends to assets/bridge.js and the event
// messages the page posts back. Both sides of the format are described in
// assets/PROTOCOL.md; this file and bridge.js are the only places that know it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/element.hpp"

namespace qor::ui::protocol {

// Appends `s` as a JSON string literal (invalid UTF-8 replaced by U+FFFD first, control
// characters escaped), so no value can break out of its place in the edit list.
void append_json_string(std::string& out, std::string_view s);

// Writes ops into a comma-separated list (the inside of the "ops" array). A quiet writer
// writes nothing (a tree being torn down sends nothing to the page).
class OpWriter {
 public:
  explicit OpWriter(std::string& out) : out_(out) {}
  bool quiet = false;

  void set_text(std::uint64_t id, std::string_view t);
  void set_attr(std::uint64_t id, std::string_view name, std::string_view value);
  void remove_attr(std::uint64_t id, std::string_view name);
  // "checked" travels as a JSON boolean, every other property as a string.
  void set_prop(std::uint64_t id, std::string_view name, std::string_view value);
  void insert(std::uint64_t parent, std::uint64_t id, std::uint64_t before);
  void remove(std::uint64_t id);
  void listen(std::uint64_t id, std::string_view type, const ListenOptions& options);
  void unlisten(std::uint64_t id, std::string_view type);
  // ["tree", parent, before, node]: a whole new subtree in one op; `node` writes the nested
  // node array (see PROTOCOL.md).
  void tree(std::uint64_t parent, std::uint64_t before, const std::function<void(std::string&)>& node);

 private:
  void start(const char* op, std::uint64_t id);
  void str(std::string_view s);
  void num(std::uint64_t n);
  void end();
  std::string& out_;
};

// {"ack":<ack>,"ops":[<ops>]}
std::string patch(std::uint64_t ack, std::string_view ops);

// A listen op's flags: 1 prevents every default, 2 those of the navigation keys.
inline unsigned listen_flags(const ListenOptions& o) {
  return (o.prevent_default ? 1u : 0u) | (o.prevent_nav_keys ? 2u : 0u);
}

// One event from the page.
struct PageEvent {
  std::uint64_t node = 0;
  Event event;
  std::uint64_t seq = 0;
};

// Reads {"node":..,"type":..,"value":..,"key":..,"seq":..}. Members of the wrong type count as
// absent; a message that is not an object, or has no type, is none.
std::optional<PageEvent> decode_event(std::string_view json_text);

}  // namespace qor::ui::protocol
