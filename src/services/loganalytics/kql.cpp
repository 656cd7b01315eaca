#include "services/loganalytics/kql.hpp"

#include "support/utf8.hpp"

namespace qor::loganalytics {

namespace {

// Line feed and carriage return may not stand raw inside a KQL literal, so they (and tab,
// for symmetry) are always written as escapes.
bool append_escape(std::string& out, char c) {
  switch (c) {
    case '\t': out += "\\t"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    default: return false;
  }
}

// Single-quoted text for a bracketed reference: backslash and quote escaped.
void append_quoted_name(std::string& out, std::string_view valid) {
  out += "['";
  for (char c : valid) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "\\'";
    } else if (!append_escape(out, c)) {
      out += c;
    }
  }
  out += "']";
}

}  // namespace

// Invalid UTF-8 becomes U+FFFD first: the service reads the query as UTF-8 text, and a
// stray byte must not change what the literal around it means.
std::string kql_string(std::string_view text) {
  const std::string valid = support::utf8::sanitize(text);
  std::string out;
  out.reserve(valid.size() + 2);
  out += '"';
  for (char c : valid) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (!append_escape(out, c) && static_cast<unsigned char>(c) >= 0x20) {
      out += c;  // the remaining control characters are dropped
    }
  }
  out += '"';
  return out;
}

std::string table_ref(std::string_view name) {
  const std::string valid = support::utf8::sanitize(name);
  std::string out;
  out.reserve(valid.size() + 4);
  append_quoted_name(out, valid);
  return out;
}

std::string column_ref(std::string_view path) {
  const std::string valid = support::utf8::sanitize(path);
  std::string out;
  out.reserve(valid.size() + 4);
  std::string_view rest = valid;
  for (;;) {
    const auto dot = rest.find('.');
    append_quoted_name(out, rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace qor::loganalytics
