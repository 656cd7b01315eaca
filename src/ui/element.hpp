#pragma once
// The element tree a component returns: throwaway values describing what the page shows.
//
//   div().cls("top-bar").add(
//       button().cls("back").on_click([=] { on_back(); }).add("‹ Back"),
//       span().cls("title").add(name),
//       for_each(rows, [](const Row& r) { return li().key(r.id).add(r.text); }))
//
// Builders chain on temporaries (each returns the element itself), children are moved in,
// never copied. A default-constructed Element is "nothing" and renders no node, so
// `cond ? span().add("x") : Element{}` is the way to show something conditionally.
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qor::ui {

class Scope;
class Element;

// What the page reports for one DOM event. `value` is the target's value for input, change
// and key events on form fields (for a checkbox "true"/"false"); `key` is KeyboardEvent.key;
// `mods` the modifier keys held and whether the event's target is a text field.
struct Event {
  std::string type;
  std::string value;
  std::string key;
  unsigned mods = 0;
  static constexpr unsigned kCtrl = 1, kShift = 2, kAlt = 4, kMeta = 8, kInField = 16;
  bool has(unsigned m) const { return (mods & m) != 0; }
  bool operator==(const Event&) const = default;
};

using Handler = std::function<void(const Event&)>;

struct ListenOptions {
  bool prevent_default = false;  // the page calls preventDefault() before posting the event
  // keydown only: the page prevents the default of the arrow keys, Home, End, Page Up/Down and
  // Space (scrolling, a click) outside text fields, and of no other key (Tab still moves focus).
  bool prevent_nav_keys = false;
  bool operator==(const ListenOptions&) const = default;
};

struct Listener {
  std::string type;  // DOM event type: "click", "input", "change", "keydown", ...
  ListenOptions options;
  Handler handler;
};

// A callback passed down as a prop. Two callbacks compare equal only when they are the same
// callback (copies of one another). A fresh `Callback(lambda)` each render therefore makes the
// child re-render whenever its parent does; `Scope::callback(fn)` gives one stable identity per
// component and always calls the latest `fn`, so children whose other props are equal are
// skipped.
template <class... Args>
class Callback {
 public:
  Callback() = default;
  template <class F>
    requires std::invocable<F&, Args...> && (!std::same_as<std::remove_cvref_t<F>, Callback>)
  Callback(F&& fn)  // NOLINT: implicit on purpose, so a lambda can be passed where a Callback is wanted
      : slot_(std::make_shared<std::function<void(Args...)>>(std::forward<F>(fn))) {}

  void operator()(Args... args) const {
    if (slot_ && *slot_) (*slot_)(std::forward<Args>(args)...);
  }
  explicit operator bool() const { return slot_ && *slot_; }
  bool operator==(const Callback& other) const { return slot_ == other.slot_; }

 private:
  friend class Scope;
  explicit Callback(std::shared_ptr<std::function<void(Args...)>> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<std::function<void(Args...)>> slot_;
};

// The type-erased description of a component use: its render function and its props.
class ComponentDesc {
 public:
  virtual ~ComponentDesc() = default;
  // Identifies the component (its render function); a different identity remounts.
  virtual const void* identity() const = 0;
  virtual bool same_props(const ComponentDesc& other) const = 0;
  virtual Element render(Scope& scope) const = 0;
  virtual std::string_view name() const = 0;
};

class Element {
 public:
  enum class Kind : std::uint8_t { Empty, Text, Tag, Fragment, Component };

  Element() = default;
  // A text node.
  Element(std::string text);       // NOLINT: implicit, so strings can be children
  Element(std::string_view text);  // NOLINT
  Element(const char* text);       // NOLINT

  static Element tag(std::string name);
  static Element fragment(std::vector<Element> children);
  static Element component(std::shared_ptr<const ComponentDesc> desc);

  Kind kind() const { return kind_; }

  // ---- builders (elements only; text may be set on a text node with `text`) ----
#define QOR_UI_BUILDER(decl, body)            \
  Element& decl& { body; return *this; }      \
  Element&& decl&& { body; return std::move(*this); }

  QOR_UI_BUILDER(cls(std::string_view c), set_attr("class", c))
  QOR_UI_BUILDER(id(std::string_view v), set_attr("id", v))
  QOR_UI_BUILDER(style(std::string_view v), set_attr("style", v))
  QOR_UI_BUILDER(attr(std::string_view name, std::string_view value), set_attr(name, value))
  // A boolean attribute ("disabled", "selected", "hidden"...): present when on, absent when off.
  QOR_UI_BUILDER(flag(std::string_view name, bool on), if (on) set_attr(name, ""); else remove_attr(name))
  QOR_UI_BUILDER(disabled(bool on), if (on) set_attr("disabled", ""); else remove_attr("disabled"))
  // Properties of the DOM node (not attributes). `value` makes a controlled input, textarea
  // or select: the page keeps it equal to the rendered value without moving the caret.
  QOR_UI_BUILDER(value(std::string_view v), set_prop("value", std::string(v)))
  QOR_UI_BUILDER(checked(bool on), set_prop("checked", on ? "true" : "false"))
  // Identity among siblings: keyed children keep their nodes and state when the list moves.
  QOR_UI_BUILDER(key(std::string_view k), key_ = std::string(k))
  QOR_UI_BUILDER(text(std::string_view t), set_text(t))

  QOR_UI_BUILDER(on(std::string_view type, Handler h, ListenOptions o = {}), add_listener(type, std::move(h), o))
  QOR_UI_BUILDER(on_click(std::function<void()> f), add_listener("click", [f = std::move(f)](const Event&) { f(); }, {}))
  // input: every keystroke; change: committed value (selects, checkboxes). The value comes along.
  QOR_UI_BUILDER(on_input(std::function<void(const std::string&)> f),
                 add_listener("input", [f = std::move(f)](const Event& e) { f(e.value); }, {}))
  QOR_UI_BUILDER(on_change(std::function<void(const std::string&)> f),
                 add_listener("change", [f = std::move(f)](const Event& e) { f(e.value); }, {}))
  QOR_UI_BUILDER(on_keydown(std::function<void(const Event&)> f), add_listener("keydown", std::move(f), {}))
  // keydown filtered to the Enter key.
  QOR_UI_BUILDER(on_enter(std::function<void()> f),
                 add_listener("keydown", [f = std::move(f)](const Event& e) { if (e.key == "Enter") f(); }, {}))
#undef QOR_UI_BUILDER

  // Appends children: Elements, strings (text nodes), vectors of Elements, optionals.
  template <class... Kids>
  Element& add(Kids&&... kids) & {
    (append(std::forward<Kids>(kids)), ...);
    return *this;
  }
  template <class... Kids>
  Element&& add(Kids&&... kids) && {
    (append(std::forward<Kids>(kids)), ...);
    return std::move(*this);
  }

  // ---- read access (the runtime and tests) ----
  const std::string& tag_name() const { return name_; }   // Tag
  const std::string& text_value() const { return name_; }  // Text
  const std::string& key_value() const { return key_; }
  const std::vector<std::pair<std::string, std::string>>& attrs() const { return attrs_; }
  const std::vector<std::pair<std::string, std::string>>& props() const { return props_; }
  const std::vector<Listener>& listeners() const { return listeners_; }
  const std::vector<Element>& children() const { return children_; }
  // Mutable access for the runtime, which moves the parts out of a rendered tree.
  std::vector<Element>& children() { return children_; }
  std::vector<std::pair<std::string, std::string>>& attrs() { return attrs_; }
  std::vector<std::pair<std::string, std::string>>& props() { return props_; }
  std::vector<Listener>& listeners() { return listeners_; }
  const std::shared_ptr<const ComponentDesc>& desc() const { return desc_; }

 private:
  void set_attr(std::string_view name, std::string_view value);
  void remove_attr(std::string_view name);
  void set_prop(std::string_view name, std::string value);
  void set_text(std::string_view t);
  void add_listener(std::string_view type, Handler h, ListenOptions o);
  void append(Element e);
  void append(std::vector<Element> list);
  void append(std::optional<Element> e);
  void append(std::string s) { append(Element(std::move(s))); }
  void append(std::string_view s) { append(Element(s)); }
  void append(const char* s) { append(Element(s)); }

  Kind kind_ = Kind::Empty;
  std::string name_;  // tag name or text
  std::string key_;
  std::vector<std::pair<std::string, std::string>> attrs_;  // in the order first set
  std::vector<std::pair<std::string, std::string>> props_;
  std::vector<Listener> listeners_;
  std::vector<Element> children_;
  std::shared_ptr<const ComponentDesc> desc_;
};

// ---- tags ----
inline Element el(std::string name) { return Element::tag(std::move(name)); }
#define QOR_UI_TAG(n) \
  inline Element n() { return Element::tag(#n); }
QOR_UI_TAG(div) QOR_UI_TAG(span) QOR_UI_TAG(p) QOR_UI_TAG(a) QOR_UI_TAG(button)
QOR_UI_TAG(input) QOR_UI_TAG(select) QOR_UI_TAG(option) QOR_UI_TAG(textarea) QOR_UI_TAG(label)
QOR_UI_TAG(h1) QOR_UI_TAG(h2) QOR_UI_TAG(h3) QOR_UI_TAG(h4) QOR_UI_TAG(strong) QOR_UI_TAG(em)
QOR_UI_TAG(small) QOR_UI_TAG(code) QOR_UI_TAG(pre) QOR_UI_TAG(ul) QOR_UI_TAG(ol) QOR_UI_TAG(li)
QOR_UI_TAG(table) QOR_UI_TAG(thead) QOR_UI_TAG(tbody) QOR_UI_TAG(tr) QOR_UI_TAG(th) QOR_UI_TAG(td)
QOR_UI_TAG(section) QOR_UI_TAG(header) QOR_UI_TAG(footer) QOR_UI_TAG(nav) QOR_UI_TAG(main)
QOR_UI_TAG(aside) QOR_UI_TAG(b) QOR_UI_TAG(i) QOR_UI_TAG(br) QOR_UI_TAG(hr) QOR_UI_TAG(img)
#undef QOR_UI_TAG

inline Element text(std::string t) { return Element(std::move(t)); }
// Several siblings where one element is expected (renders no node of its own).
template <class... Kids>
Element fragment(Kids&&... kids) {
  std::vector<Element> v;
  v.reserve(sizeof...(Kids));
  (v.push_back(Element(std::forward<Kids>(kids))), ...);
  return Element::fragment(std::move(v));
}

// Maps a range to a list of children: `for_each(rows, [](const Row& r) { return li()...; })`.
template <class Range, class F>
std::vector<Element> for_each(const Range& range, F&& f) {
  std::vector<Element> out;
  for (const auto& item : range) out.push_back(f(item));
  return out;
}

// ---- components ----
namespace detail {
template <class Props>
class ComponentOf final : public ComponentDesc {
 public:
  using Fn = Element (*)(Scope&, const Props&);
  ComponentOf(Fn fn, Props props, std::string_view name)
      : fn_(fn), props_(std::move(props)), name_(name) {}
  const void* identity() const override { return reinterpret_cast<const void*>(fn_); }
  bool same_props(const ComponentDesc& other) const override {
    return props_ == static_cast<const ComponentOf&>(other).props_;
  }
  Element render(Scope& scope) const override { return fn_(scope, props_); }
  std::string_view name() const override { return name_; }

 private:
  Fn fn_;
  Props props_;
  std::string_view name_;
};

struct NoProps {
  bool operator==(const NoProps&) const = default;
};
}  // namespace detail

// A use of component `fn` with `props`. Props must be equality-comparable: a child whose props
// compare equal to those of its last render is not rendered again (unless a cell it read
// changed). `name` only serves diagnostics.
template <class Props>
Element component(Element (*fn)(Scope&, const Props&), Props props, std::string_view name = "component") {
  return Element::component(std::make_shared<detail::ComponentOf<Props>>(fn, std::move(props), name));
}
// A component without props: `Element Clock(Scope&, const NoProps&)` or use this helper.
using NoProps = detail::NoProps;
inline Element component(Element (*fn)(Scope&, const NoProps&), std::string_view name = "component") {
  return component(fn, NoProps{}, name);
}

}  // namespace qor::ui
