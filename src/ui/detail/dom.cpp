// The mounted tree as plain nodes (what tests and the harness read) and their HTML form.
#include "ui/dom.hpp"

#include <algorithm>

#include "ui/detail/runtime_internal.hpp"

namespace qor::ui {

namespace detail {

// Text nodes become text DomNodes and host nodes become elements. Any other kind adds no node of
// its own and flattens its children straight into `out`, so components and fragments leave no
// trace in the plain tree.
void to_dom(const VNode& v, std::vector<DomNode>& out) {
  switch (v.kind) {
    case VNode::Kind::Text: {
      DomNode d;
      d.id = v.id;
      d.is_text = true;
      d.text = v.name;
      out.push_back(std::move(d));
      break;
    }
    case VNode::Kind::Host: {
      DomNode d;
      d.id = v.id;
      d.tag = v.name;
      d.attrs = v.attrs;
      d.props = v.props;
      // A dom_props value overrides a prop of the same name. A dom_props entry with no matching
      // prop is dropped.
      for (const auto& [n, val] : v.dom_props) {
        auto it = std::find_if(d.props.begin(), d.props.end(), [&](const auto& p) { return p.first == n; });
        if (it != d.props.end()) it->second = val;
      }
      for (const auto& l : v.listeners) d.listens.push_back(l.type);
      for (const auto& c : v.children) to_dom(*c, d.children);
      out.push_back(std::move(d));
      break;
    }
    default:
      for (const auto& c : v.children) to_dom(*c, out);
  }
}

}  // namespace detail

namespace {

// &, < and > are always escaped. A double quote is escaped only inside attribute values. Every
// other byte, including ', passes through as it is.
void escape_html(std::string& out, std::string_view s, bool attr) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attr) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default: out += c;
    }
  }
}

bool is_void_tag(std::string_view t) {
  return t == "input" || t == "br" || t == "hr" || t == "img" || t == "meta" || t == "link";
}

}  // namespace

void write_html(const DomNode& d, std::string& out) {
  if (d.is_text) {
    escape_html(out, d.text, false);
    return;
  }
  out += '<';
  out += d.tag;
  // An empty attribute value is written as a bare name, for example ` disabled`.
  auto attr = [&](const std::string& n, const std::string& v) {
    out += ' ';
    out += n;
    if (!v.empty()) {
      out += "=\"";
      escape_html(out, v, true);
      out += '"';
    }
  };
  for (const auto& [n, v] : d.attrs) attr(n, v);
  for (const auto& [n, v] : d.props) {
    // The checked prop appears as a bare attribute only when it is "true". Every other prop is
    // written as name="value", even when empty.
    if (n == "checked") {
      if (v == "true") attr(n, "");
    } else {
      out += ' ';
      out += n;
      out += "=\"";
      escape_html(out, v, true);
      out += '"';
    }
  }
  out += '>';
  // Void tags get neither children nor a closing tag.
  if (is_void_tag(d.tag)) return;
  for (const auto& c : d.children) write_html(c, out);
  out += "</";
  out += d.tag;
  out += '>';
}


const std::string* DomNode::attr(std::string_view name) const {
  for (const auto& [n, v] : attrs)
    if (n == name) return &v;
  return nullptr;
}

const std::string* DomNode::prop(std::string_view name) const {
  for (const auto& [n, v] : props)
    if (n == name) return &v;
  return nullptr;
}

bool DomNode::has_class(std::string_view cls) const {
  const std::string* c = attr("class");
  if (!c) return false;
  std::string_view s = *c;
  // The value is split on single spaces. For "a  b" the tokens are "a", "" and "b", and the empty
  // token never matches a non-empty class.
  while (!s.empty()) {
    auto sp = s.find(' ');
    if (s.substr(0, sp) == cls) return true;
    if (sp == std::string_view::npos) break;
    s.remove_prefix(sp + 1);
  }
  return false;
}

std::string DomNode::text_content() const {
  if (is_text) return text;
  std::string out;
  // Text is gathered depth-first from all descendant text nodes.
  for (const auto& c : children) out += c.text_content();
  return out;
}

std::string DomNode::html() const {
  std::string out;
  write_html(*this, out);
  return out;
}

}  // namespace qor::ui
