/*
 * Encodes the page protocol. OpWriter appends each op to its buffer as a JSON array [kind, id,
 * args…], separated by commas. patch() wraps such a list with an ack number as
 * {"ack":N,"ops":[…]}, and decode_event reads an event coming back from the page. Each writer
 * method calls start, then str/num for its arguments, then end. Once quiet is set every one of
 * these helpers, and tree(), returns at once, so nothing is written.
 */
#include "ui/detail/protocol.hpp"

#include "support/json.hpp"
#include "support/utf8.hpp"

namespace qor::ui::protocol {

void append_json_string(std::string& out, std::string_view s) {
  std::string clean;
  // Invalid UTF-8 is sanitized into a local copy first, so the output is always valid JSON. `s`
  // then views that copy, which lives until the function returns.
  if (!support::utf8::is_valid(s)) {
    clean = support::utf8::sanitize(s);
    s = clean;
  }
  out += '"';
  // Runs of characters that need no escape go in whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes of 0x80 and up are copied as they are. Only control bytes, the quote and the backslash
    // are escaped.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // The pending run of plain bytes is flushed before the escape is written.
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static const char* hex = "0123456789abcdef";
        out += "\\u00";
        out += hex[(c >> 4) & 0xf];
        out += hex[c & 0xf];
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void OpWriter::set_text(std::uint64_t id, std::string_view t) { start("set_text", id); str(t); end(); }
void OpWriter::set_attr(std::uint64_t id, std::string_view n, std::string_view v) {
  start("set_attr", id); str(n); str(v); end();
}
void OpWriter::remove_attr(std::uint64_t id, std::string_view n) { start("remove_attr", id); str(n); end(); }
void OpWriter::set_prop(std::uint64_t id, std::string_view n, std::string_view v) {
  if (quiet) return;
  start("set_prop", id);
  str(n);
  // checked is sent as a JSON boolean: "true" gives true and any other value gives false.
  if (n == "checked") {
    out_ += ',';
    out_ += v == "true" ? "true" : "false";
  } else {
    str(v);
  }
  end();
}
void OpWriter::insert(std::uint64_t parent, std::uint64_t id, std::uint64_t before) {
  start("insert", parent); num(id); num(before); end();
}
void OpWriter::remove(std::uint64_t id) { start("remove", id); end(); }
void OpWriter::listen(std::uint64_t id, std::string_view type, const ListenOptions& o) {
  start("listen", id); str(type); num(listen_flags(o)); end();
}
void OpWriter::unlisten(std::uint64_t id, std::string_view type) { start("unlisten", id); str(type); end(); }

void OpWriter::tree(std::uint64_t parent, std::uint64_t before,
                    const std::function<void(std::string&)>& node) {
  if (quiet) return;
  start("tree", parent);
  num(before);
  out_ += ',';
  // The callback writes the node's JSON straight into the buffer, right after the comma.
  node(out_);
  end();
}

void OpWriter::start(const char* op, std::uint64_t id) {
  if (quiet) return;
  // A comma is written before every op except the first, which is detected by the buffer being
  // empty.
  if (!out_.empty()) out_ += ',';
  out_ += "[\"";
  out_ += op;
  out_ += "\",";
  out_ += std::to_string(id);
}
void OpWriter::str(std::string_view s) {
  if (quiet) return;
  out_ += ',';
  append_json_string(out_, s);
}
void OpWriter::num(std::uint64_t n) {
  if (quiet) return;
  out_ += ',';
  out_ += std::to_string(n);
}
void OpWriter::end() {
  if (quiet) return;
  out_ += ']';
}

std::string patch(std::uint64_t ack, std::string_view ops) {
  std::string out;
  out.reserve(ops.size() + 32);
  out += "{\"ack\":";
  out += std::to_string(ack);
  out += ",\"ops\":[";
  // The ops are inserted verbatim. Empty ops give "ops":[].
  out += ops;
  out += "]}";
  return out;
}

std::optional<PageEvent> decode_event(std::string_view json_text) {
  auto parsed = support::parse(json_text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& m = *parsed;
  auto str = [&](const char* k) -> std::string {
    auto it = m.find(k);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto num = [&](const char* k) -> std::uint64_t {
    auto it = m.find(k);
    // A missing field, or one that is not an unsigned number, reads as 0. Missing strings read as
    // "".
    return it != m.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
  };
  // Only the low five bits of mods are kept.
  PageEvent e{num("node"), Event{str("type"), str("value"), str("key"), static_cast<unsigned>(num("mods") & 31)},
              num("seq")};
  // An event without a type is rejected, as is any text that does not parse as a JSON object.
  if (e.event.type.empty()) return std::nullopt;
  return e;
}

}  // namespace qor::ui::protocol
