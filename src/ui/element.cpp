/*
 * Implements Element's constructors, factories and private setters: each factory sets the kind and
 * the one part that kind uses, and the setters keep attributes, properties and listeners unique by
 * name or type, updating an existing entry in place so first-set order is kept.
 */
#include "ui/element.hpp"

#include <algorithm>

namespace qor::ui {

Element::Element(std::string text) : kind_(Kind::Text), name_(std::move(text)) {}
Element::Element(std::string_view text) : kind_(Kind::Text), name_(text) {}
// A null pointer becomes empty text, since std::string cannot be built from null.
Element::Element(const char* text) : kind_(Kind::Text), name_(text ? text : "") {}

Element Element::tag(std::string name) {
  Element e;
  e.kind_ = Kind::Tag;
  e.name_ = std::move(name);
  return e;
}

Element Element::fragment(std::vector<Element> children) {
  Element e;
  e.kind_ = Kind::Fragment;
  e.children_ = std::move(children);
  return e;
}

Element Element::component(std::shared_ptr<const ComponentDesc> desc) {
  Element e;
  e.kind_ = Kind::Component;
  e.desc_ = std::move(desc);
  return e;
}

void Element::set_attr(std::string_view name, std::string_view value) {
  for (auto& [n, v] : attrs_)
    if (n == name) {
      v = value;
      return;
    }
  attrs_.emplace_back(std::string(name), std::string(value));
}

void Element::remove_attr(std::string_view name) {
  // set_attr keeps at most one entry per name, so this removes one entry or none.
  std::erase_if(attrs_, [&](const auto& a) { return a.first == name; });
}

void Element::set_prop(std::string_view name, std::string value) {
  for (auto& [n, v] : props_)
    if (n == name) {
      v = std::move(value);
      return;
    }
  props_.emplace_back(std::string(name), std::move(value));
}

// On a tag, text is appended as a new child rather than replacing earlier text:
// span().text("a").text("b") ends with two text children.
void Element::set_text(std::string_view t) {
  if (kind_ == Kind::Text) {
    name_ = t;
  } else {
    append(Element(t));
  }
}

void Element::add_listener(std::string_view type, Handler h, ListenOptions o) {
  // One listener per type: a second one for the same type replaces the first.
  for (auto& l : listeners_)
    if (l.type == type) {
      l.handler = std::move(h);
      l.options = o;
      return;
    }
  listeners_.push_back(Listener{std::string(type), o, std::move(h)});
}

void Element::append(Element e) { children_.push_back(std::move(e)); }

void Element::append(std::vector<Element> list) {
  // A list is one child (a fragment), so the siblings after it keep their positions when
  // the list grows or shrinks.
  children_.push_back(Element::fragment(std::move(list)));
}

void Element::append(std::optional<Element> e) {
  // An empty optional still takes a child slot as an Empty element that renders nothing, so later
  // siblings keep their positions whether or not it is set.
  children_.push_back(e ? std::move(*e) : Element{});
}

}  // namespace qor::ui
