#pragma once
// The rendered page as plain nodes: what the runtime last sent, as tests and the harness read
// it (`Root::dom()`), and its HTML form.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::ui {

struct DomNode {
  std::uint64_t id = 0;
  bool is_text = false;
  std::string tag;   // elements
  std::string text;  // text nodes
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<std::pair<std::string, std::string>> props;
  std::vector<std::string> listens;  // event types
  std::vector<DomNode> children;

  const std::string* attr(std::string_view name) const;
  const std::string* prop(std::string_view name) const;
  bool has_class(std::string_view cls) const;
  // All text below this node, concatenated in document order.
  std::string text_content() const;
  // The node as HTML (see write_html).
  std::string html() const;
  bool operator==(const DomNode&) const = default;
};

// Appends `node` as HTML: text and attribute values escaped, properties shown as attributes.
void write_html(const DomNode& node, std::string& out);

namespace detail {
struct VNode;
// Appends the page nodes of a mounted subtree (fragments and components flattened), with the
// values the user changed since the last render.
void to_dom(const VNode& v, std::vector<DomNode>& out);
}  // namespace detail

}  // namespace qor::ui
