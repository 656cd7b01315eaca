#include "ui/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "support/json.hpp"
#include "support/utf8.hpp"
#include "ui/runtime_internal.hpp"

namespace qor::ui {

using detail::Instance;
using detail::Reaction;
using detail::RootState;
using detail::VNode;

struct Runtime::Impl {
  Runtime* self = nullptr;
  Platform* platform = nullptr;
  std::vector<std::weak_ptr<detail::MemoBase>> dirty_memos;
  std::vector<std::weak_ptr<Instance>> dirty_components;
  std::vector<std::weak_ptr<Reaction>> dirty_reactions;
  std::vector<RootState*> roots;
  std::vector<std::shared_ptr<detail::TaskContext>> tasks;  // bound to no component
  bool flushing = false;
  bool flush_posted = false;
  int cycles_cut = 0;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  void request_flush() {
    if (flushing || flush_posted) return;
    flush_posted = true;
    platform->post([alive = alive, rt = self] {
      if (!*alive) return;
      rt->impl().flush_posted = false;
      rt->flush();
    });
  }
  bool has_work() const {
    if (!dirty_memos.empty() || !dirty_components.empty() || !dirty_reactions.empty()) return true;
    for (const RootState* r : roots)
      if (!r->ops.empty() || !r->restore.empty()) return true;
    return false;
  }
};

namespace detail {

void schedule_memo(Runtime* rt, std::weak_ptr<MemoBase> memo) {
  if (!rt) return;
  rt->impl().dirty_memos.push_back(std::move(memo));
  rt->impl().request_flush();
}

void Reaction::mark_dirty() {
  if (!alive_ || pending_) return;
  pending_ = true;
  rt_->impl().dirty_reactions.push_back(weak_from_this());
  rt_->impl().request_flush();
}

void Reaction::run() {
  if (!alive_ || !pending_) return;
  pending_ = false;
  clear_sources();
  try {
    Tracking t(tracked_ ? this : nullptr);
    fn_();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qor-analytics: a reaction failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "qor-analytics: a reaction failed\n");
  }
}

Instance::~Instance() = default;

void Instance::mark_dirty() {
  if (dirty || !mounted) return;
  dirty = true;
  rt->impl().dirty_components.push_back(weak_from_this());
  rt->impl().request_flush();
}

Element Instance::render() {
  dirty = false;
  clear_sources();
  const std::size_t hooks_before = scope.hooks_.size();
  scope.next_hook_ = 0;
  Element out;
  try {
    Tracking t(this);
    out = desc->render(scope);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qor-analytics: component %.*s failed to render: %s\n",
                 static_cast<int>(desc->name().size()), desc->name().data(), e.what());
    out = Element{};
  }
  if (hooks_before != 0 && scope.next_hook_ != hooks_before) {
    std::fprintf(stderr, "qor-analytics: component %.*s used %zu hooks, %zu before\n",
                 static_cast<int>(desc->name().size()), desc->name().data(), scope.next_hook_,
                 hooks_before);
  }
  return out;
}

void Instance::unmount() {
  if (!mounted) return;
  mounted = false;
  clear_sources();
  for (auto& c : cleanups) {
    try {
      if (*c) (*c)();
    } catch (...) {
    }
  }
  for (auto& r : reactions) r->kill();
  for (auto& t : tasks) {
    if (t->alive) {
      t->alive = false;
      t->root.destroy();
    }
  }
  tasks.clear();
  for (TimerId id : timers) rt->platform().cancel_timer(id);
  timers.clear();
  for (auto& c : cells) c->alive = false;
}

}  // namespace detail

namespace {

// ---- JSON text of the ops ----

void append_json_string(std::string& out, std::string_view s) {
  std::string clean;
  if (!support::utf8::is_valid(s)) {
    clean = support::utf8::sanitize(s);
    s = clean;
  }
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out += hex[(c >> 4) & 0xf];
          out += hex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

class Ops {
 public:
  explicit Ops(RootState& r) : r_(r) {}
  bool quiet = false;  // tearing down: nothing goes to the page

  void create(std::uint64_t id, std::string_view tag) { start("create", id); str(tag); end(); }
  void text(std::uint64_t id, std::string_view t) { start("text", id); str(t); end(); }
  void set_text(std::uint64_t id, std::string_view t) { start("set_text", id); str(t); end(); }
  void set_attr(std::uint64_t id, std::string_view n, std::string_view v) {
    start("set_attr", id); str(n); str(v); end();
  }
  void remove_attr(std::uint64_t id, std::string_view n) { start("remove_attr", id); str(n); end(); }
  void set_prop(std::uint64_t id, std::string_view n, std::string_view v) {
    start("set_prop", id);
    str(n);
    if (quiet) return;
    if (n == "checked") {
      r_.ops += ',';
      r_.ops += v == "true" ? "true" : "false";
    } else {
      str(v);
    }
    end();
  }
  void insert(std::uint64_t parent, std::uint64_t id, std::uint64_t before) {
    start("insert", parent); num(id); num(before); end();
  }
  void remove(std::uint64_t id) { start("remove", id); end(); }
  void listen(std::uint64_t id, std::string_view type, const ListenOptions& o) {
    start("listen", id); str(type); num(o.prevent_default ? 1 : 0); end();
  }
  void unlisten(std::uint64_t id, std::string_view type) { start("unlisten", id); str(type); end(); }

 private:
  void start(const char* op, std::uint64_t id) {
    if (quiet) return;
    if (!r_.ops.empty()) r_.ops += ',';
    r_.ops += "[\"";
    r_.ops += op;
    r_.ops += "\",";
    r_.ops += std::to_string(id);
  }
  void str(std::string_view s) {
    if (quiet) return;
    r_.ops += ',';
    append_json_string(r_.ops, s);
  }
  void num(std::uint64_t n) {
    if (quiet) return;
    r_.ops += ',';
    r_.ops += std::to_string(n);
  }
  void end() {
    if (quiet) return;
    r_.ops += ']';
  }
  RootState& r_;
};

// ---- the tree ----

std::uint64_t first_host(const VNode* v) {
  if (!v) return 0;
  if (v->kind == VNode::Kind::Host || v->kind == VNode::Kind::Text) return v->id;
  for (const auto& c : v->children)
    if (std::uint64_t h = first_host(c.get())) return h;
  return 0;
}

void collect_hosts(const VNode* v, std::vector<std::uint64_t>& out) {
  if (!v) return;
  if (v->kind == VNode::Kind::Host || v->kind == VNode::Kind::Text) {
    out.push_back(v->id);
    return;
  }
  for (const auto& c : v->children) collect_hosts(c.get(), out);
}

std::uint64_t host_parent_id(const VNode* v) {
  for (const VNode* p = v->parent; p; p = p->parent)
    if (p->kind == VNode::Kind::Host) return p->id;
  return 0;
}

// The first page node after `v`'s nodes inside the same page parent (0: the end).
std::uint64_t next_host_after(const VNode* v) {
  while (v->parent) {
    const VNode* p = v->parent;
    bool after = false;
    for (const auto& c : p->children) {
      if (after) {
        if (std::uint64_t h = first_host(c.get())) return h;
      } else if (c.get() == v) {
        after = true;
      }
    }
    if (p->kind == VNode::Kind::Host) return 0;
    v = p;
  }
  return 0;
}

bool compatible(const VNode& v, const Element& e) {
  switch (e.kind()) {
    case Element::Kind::Empty:
    case Element::Kind::Fragment:
      return v.kind == VNode::Kind::Fragment;
    case Element::Kind::Text:
      return v.kind == VNode::Kind::Text;
    case Element::Kind::Tag:
      return v.kind == VNode::Kind::Host && v.name == e.tag_name();
    case Element::Kind::Component:
      return v.kind == VNode::Kind::Comp && v.inst && v.inst->desc->identity() == e.desc()->identity();
  }
  return false;
}

// Positions (into `seq`) of a longest strictly increasing subsequence; -1 entries are skipped.
std::vector<bool> longest_increasing(const std::vector<long>& seq) {
  std::vector<bool> in(seq.size(), false);
  std::vector<std::size_t> tails;  // index into seq of the smallest tail of each length
  std::vector<long> prev(seq.size(), -1);
  for (std::size_t i = 0; i < seq.size(); ++i) {
    if (seq[i] < 0) continue;
    auto it = std::lower_bound(tails.begin(), tails.end(), seq[i],
                               [&](std::size_t t, long v) { return seq[t] < v; });
    if (it != tails.begin()) prev[i] = static_cast<long>(*(it - 1));
    if (it == tails.end()) {
      tails.push_back(i);
    } else {
      *it = i;
    }
  }
  if (tails.empty()) return in;
  for (long i = static_cast<long>(tails.back()); i >= 0; i = prev[i]) in[i] = true;
  return in;
}

class Differ {
 public:
  Differ(Runtime& rt, RootState& root) : rt_(rt), root_(root), ops_(root) {}
  void set_quiet() { ops_.quiet = true; }

  std::unique_ptr<VNode> create(Element& e, VNode* parent, int depth) {
    auto v = std::make_unique<VNode>();
    v->parent = parent;
    v->key = e.key_value();
    v->keyed = !v->key.empty();
    switch (e.kind()) {
      case Element::Kind::Empty:
        v->kind = VNode::Kind::Fragment;
        break;
      case Element::Kind::Text:
        v->kind = VNode::Kind::Text;
        v->id = root_.next_id++;
        v->name = e.text_value();
        root_.nodes.emplace(v->id, v.get());
        ops_.text(v->id, v->name);
        break;
      case Element::Kind::Tag: {
        v->kind = VNode::Kind::Host;
        v->id = root_.next_id++;
        v->name = e.tag_name();
        root_.nodes.emplace(v->id, v.get());
        ops_.create(v->id, v->name);
        v->attrs = std::move(e.attrs());
        for (const auto& [n, val] : v->attrs) ops_.set_attr(v->id, n, val);
        v->listeners = std::move(e.listeners());
        for (const auto& l : v->listeners) ops_.listen(v->id, l.type, l.options);
        auto& kids = e.children();
        v->children.reserve(kids.size());
        for (auto& k : kids) {
          auto c = create(k, v.get(), depth + 1);
          hosts_.clear();
          collect_hosts(c.get(), hosts_);
          for (std::uint64_t h : hosts_) ops_.insert(v->id, h, 0);
          v->children.push_back(std::move(c));
        }
        // After the children: a select's value needs its options.
        v->props = std::move(e.props());
        for (const auto& [n, val] : v->props) ops_.set_prop(v->id, n, val);
        break;
      }
      case Element::Kind::Fragment: {
        v->kind = VNode::Kind::Fragment;
        auto& kids = e.children();
        v->children.reserve(kids.size());
        for (auto& k : kids) v->children.push_back(create(k, v.get(), depth + 1));
        break;
      }
      case Element::Kind::Component: {
        v->kind = VNode::Kind::Comp;
        v->inst = std::make_shared<Instance>(&rt_, &root_, e.desc(), depth);
        v->inst->vnode = v.get();
        Element out = v->inst->render();
        v->children.push_back(create(out, v.get(), depth + 1));
        break;
      }
    }
    return v;
  }

  // Brings `v` (compatible with `e`) up to date. `anchor`: the page node after v's nodes.
  void update(VNode& v, Element& e, int depth, std::uint64_t anchor) {
    v.key = e.key_value();
    v.keyed = !v.key.empty();
    switch (v.kind) {
      case VNode::Kind::Text:
        if (v.name != e.text_value()) {
          v.name = e.text_value();
          ops_.set_text(v.id, v.name);
        }
        break;
      case VNode::Kind::Host:
        update_attrs(v, e.attrs());
        update_listeners(v, e.listeners());
        reconcile(v, e.children(), depth + 1, 0);
        update_props(v, e.props());
        break;
      case VNode::Kind::Fragment:
        if (e.kind() == Element::Kind::Empty) {
          std::vector<Element> none;
          reconcile(v, none, depth + 1, anchor);
        } else {
          reconcile(v, e.children(), depth + 1, anchor);
        }
        break;
      case VNode::Kind::Comp: {
        Instance& inst = *v.inst;
        const bool same = inst.desc->same_props(*e.desc());
        inst.desc = e.desc();
        if (!same || inst.dirty) rerender(inst, anchor);
        break;
      }
    }
  }

  void rerender(Instance& inst, std::uint64_t anchor) {
    Element out = inst.render();
    std::vector<Element> one;
    one.push_back(std::move(out));
    reconcile(*inst.vnode, one, inst.depth + 1, anchor);
  }

  void reconcile(VNode& parent, std::vector<Element>& kids, int depth, std::uint64_t end_anchor) {
    auto& old = parent.children;
    const std::size_t n = kids.size();
    std::vector<std::unique_ptr<VNode>> next(n);
    std::vector<long> old_index(n, -1);

    bool any_keyed = false;
    for (const auto& o : old) any_keyed |= o->keyed;
    std::unordered_map<std::string_view, std::size_t> by_key;
    if (any_keyed) {
      for (std::size_t j = 0; j < old.size(); ++j)
        if (old[j]->keyed) by_key.emplace(old[j]->key, j);
    }
    for (std::size_t i = 0; i < n; ++i) {
      Element& e = kids[i];
      long j = -1;
      if (!e.key_value().empty()) {
        if (any_keyed) {
          auto it = by_key.find(e.key_value());
          if (it != by_key.end() && old[it->second]) j = static_cast<long>(it->second);
        }
      } else if (i < old.size() && old[i] && !old[i]->keyed) {
        j = static_cast<long>(i);
      }
      if (j >= 0 && compatible(*old[j], e)) {
        next[i] = std::move(old[j]);
        old_index[i] = j;
      }
    }
    for (auto& o : old)
      if (o) remove(*o);

    const std::vector<bool> stay = longest_increasing(old_index);
    const std::uint64_t host_parent =
        parent.kind == VNode::Kind::Host ? parent.id : host_parent_id(&parent);
    parent.children = std::move(next);

    std::uint64_t anchor = end_anchor;
    for (std::size_t k = n; k-- > 0;) {
      auto& slot = parent.children[k];
      if (!slot) {
        slot = create(kids[k], &parent, depth);
        place(slot.get(), host_parent, anchor);
      } else {
        update(*slot, kids[k], depth, anchor);
        if (!stay[k]) place(slot.get(), host_parent, anchor);
      }
      if (std::uint64_t h = first_host(slot.get())) anchor = h;
    }
  }

  // Detaches v's page nodes and unmounts everything below it.
  void remove(VNode& v) {
    hosts_.clear();
    collect_hosts(&v, hosts_);
    for (std::uint64_t h : hosts_) ops_.remove(h);
    forget(v);
  }

 private:
  void place(const VNode* v, std::uint64_t host_parent, std::uint64_t before) {
    std::vector<std::uint64_t> hosts;
    collect_hosts(v, hosts);
    for (std::uint64_t h : hosts) ops_.insert(host_parent, h, before);
  }

  void forget(VNode& v) {
    if (v.kind == VNode::Kind::Comp && v.inst) v.inst->unmount();
    if (v.id) root_.nodes.erase(v.id);
    for (auto& c : v.children)
      if (c) forget(*c);
  }

  void update_attrs(VNode& v, std::vector<std::pair<std::string, std::string>>& next) {
    for (const auto& [n, val] : next) {
      auto it = std::find_if(v.attrs.begin(), v.attrs.end(), [&](const auto& a) { return a.first == n; });
      if (it == v.attrs.end() || it->second != val) ops_.set_attr(v.id, n, val);
    }
    for (const auto& [n, val] : v.attrs) {
      auto it = std::find_if(next.begin(), next.end(), [&](const auto& a) { return a.first == n; });
      if (it == next.end()) ops_.remove_attr(v.id, n);
    }
    v.attrs = std::move(next);
  }

  void update_listeners(VNode& v, std::vector<Listener>& next) {
    for (const auto& l : next) {
      auto it = std::find_if(v.listeners.begin(), v.listeners.end(),
                             [&](const Listener& o) { return o.type == l.type; });
      if (it == v.listeners.end() || !(it->options == l.options)) ops_.listen(v.id, l.type, l.options);
    }
    for (const auto& o : v.listeners) {
      auto it = std::find_if(next.begin(), next.end(), [&](const Listener& l) { return l.type == o.type; });
      if (it == next.end()) ops_.unlisten(v.id, o.type);
    }
    v.listeners = std::move(next);
  }

  void update_props(VNode& v, std::vector<std::pair<std::string, std::string>>& next) {
    for (const auto& [n, val] : next) {
      const std::string* current = nullptr;
      for (const auto& [dn, dv] : v.dom_props)
        if (dn == n) current = &dv;
      if (!current)
        for (const auto& [pn, pv] : v.props)
          if (pn == n) current = &pv;
      if (!current || *current != val) ops_.set_prop(v.id, n, val);
    }
    v.props = std::move(next);
    v.dom_props.clear();
  }

  Runtime& rt_;
  RootState& root_;
  Ops ops_;
  std::vector<std::uint64_t> hosts_;
};

void report_cycle() {
  std::fprintf(stderr,
               "qor-analytics: update cycle stopped after %d passes (a reaction keeps writing "
               "what it reads)\n",
               Runtime::kMaxPasses);
}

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

void write_html(const DomNode& d, std::string& out) {
  if (d.is_text) {
    escape_html(out, d.text, false);
    return;
  }
  out += '<';
  out += d.tag;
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
  if (is_void_tag(d.tag)) return;
  for (const auto& c : d.children) write_html(c, out);
  out += "</";
  out += d.tag;
  out += '>';
}

}  // namespace

// ---- DomNode ----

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
  for (const auto& c : children) out += c.text_content();
  return out;
}

std::string DomNode::html() const {
  std::string out;
  write_html(*this, out);
  return out;
}

// ---- Scope ----

void Scope::check_hook(const Hook& h, const std::type_info& wanted) const {
  if (*h.type != wanted) {
    std::fprintf(stderr, "qor-analytics: hooks of component %.*s were called in another order\n",
                 static_cast<int>(owner_.desc->name().size()), owner_.desc->name().data());
    std::abort();
  }
}

void Scope::check_new_hook() const {}

void Scope::own_cell(std::shared_ptr<detail::CellBase> cell) { owner_.cells.push_back(std::move(cell)); }

void Scope::effect(std::function<void()> fn) {
  bool fresh = false;
  auto& r = hook<std::shared_ptr<Reaction>>([&] {
    fresh = true;
    return std::make_shared<Reaction>(owner_.rt, fn, true);
  });
  if (fresh) {
    owner_.reactions.push_back(r);
    owner_.rt->impl().dirty_reactions.push_back(r);
    owner_.rt->impl().request_flush();
  } else {
    r->replace(std::move(fn));
  }
}

void Scope::on_mount(std::function<void()> fn) {
  hook<std::shared_ptr<Reaction>>([&] {
    auto r = std::make_shared<Reaction>(owner_.rt, std::move(fn), false);
    owner_.reactions.push_back(r);
    owner_.rt->impl().dirty_reactions.push_back(r);
    owner_.rt->impl().request_flush();
    return r;
  });
}

void Scope::on_cleanup(std::function<void()> fn) {
  bool fresh = false;
  auto& slot = hook<std::shared_ptr<std::function<void()>>>([&] {
    fresh = true;
    return std::make_shared<std::function<void()>>();
  });
  *slot = std::move(fn);
  if (fresh) owner_.cleanups.push_back(slot);
}

void Scope::spawn(Task<> task) {
  if (!owner_.mounted) return;
  auto h = task.release();
  auto ctx = std::make_shared<detail::TaskContext>();
  ctx->runtime = owner_.rt;
  ctx->root = h;
  h.promise().ctx = ctx;
  std::erase_if(owner_.tasks, [](const auto& t) { return !t->alive; });
  owner_.tasks.push_back(ctx);
  detail::resume_task(ctx, h);
}

TimerId Scope::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  if (!owner_.mounted) return 0;
  auto weak = owner_.weak_from_this();
  auto id = std::make_shared<TimerId>(0);
  *id = owner_.rt->platform().start_timer(delay, [weak, id, fn = std::move(fn)] {
    auto inst = weak.lock();
    if (!inst || !inst->mounted) return;
    std::erase(inst->timers, *id);
    fn();
  });
  owner_.timers.push_back(*id);
  return *id;
}

void Scope::cancel(TimerId id) {
  if (std::erase(owner_.timers, id) > 0) owner_.rt->platform().cancel_timer(id);
}

void Scope::run_script(const std::string& js) {
  if (owner_.root && owner_.root->view && owner_.root->alive) owner_.root->view->run_script(js);
}

void Scope::open_window(const WindowConfig& config, Element root) {
  owner_.rt->platform().open_window(config, std::move(root));
}

void Scope::copy_text(const std::string& text) { owner_.rt->platform().copy_text(text); }

std::optional<ColorScheme> Scope::color_scheme(std::chrono::milliseconds timeout) {
  return owner_.rt->platform().color_scheme(timeout);
}

Runtime& Scope::runtime() { return *owner_.rt; }
bool Scope::mounted() const { return owner_.mounted; }

// ---- Root ----

struct Root::Impl {
  Runtime* rt = nullptr;
  std::unique_ptr<RootState> state;
};

Root::Root(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Root::~Root() {
  RootState& st = *impl_->state;
  Differ d(*impl_->rt, st);
  d.set_quiet();
  for (auto& c : st.top.children)
    if (c) d.remove(*c);
  st.top.children.clear();
  st.alive = false;
  std::erase(impl_->rt->impl().roots, &st);
}

void Root::dispatch(std::uint64_t node, const Event& event, std::uint64_t seq) {
  RootState& st = *impl_->state;
  if (seq > st.ack) st.ack = seq;
  auto it = st.nodes.find(node);
  if (it == st.nodes.end()) return;
  VNode& v = *it->second;
  if (event.type == "input" || event.type == "change") {
    // The page's value moved ahead of the rendered one; the next diff compares against it,
    // and the send step puts the rendered value back if no render took the new one.
    for (const auto& [n, val] : v.props) {
      if (n == "value" || n == "checked") {
        auto dit = std::find_if(v.dom_props.begin(), v.dom_props.end(),
                                [&](const auto& p) { return p.first == n; });
        if (dit == v.dom_props.end()) {
          v.dom_props.emplace_back(n, event.value);
        } else {
          dit->second = event.value;
        }
        st.restore.push_back(v.id);
      }
    }
  }
  Handler handler;
  for (const auto& l : v.listeners)
    if (l.type == event.type) handler = l.handler;
  if (handler) {
    try {
      handler(event);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qor-analytics: a %s handler failed: %s\n", event.type.c_str(), e.what());
    }
  }
  impl_->rt->flush();
}

void Root::dispatch_message(std::string_view json_text) {
  auto parsed = support::parse(json_text);
  if (!parsed || !parsed->is_object()) return;
  const auto& m = *parsed;
  auto str = [&](const char* k) -> std::string {
    auto it = m.find(k);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto num = [&](const char* k) -> std::uint64_t {
    auto it = m.find(k);
    return it != m.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
  };
  Event e{str("type"), str("value"), str("key")};
  if (e.type.empty()) return;
  dispatch(num("node"), e, num("seq"));
}

std::vector<DomNode> Root::dom() const {
  std::vector<DomNode> out;
  to_dom(impl_->state->top, out);
  return out;
}

std::string Root::html() const {
  std::string out;
  for (const auto& d : dom()) write_html(d, out);
  return out;
}

View& Root::view() { return *impl_->state->view; }

// ---- Runtime ----

Runtime::Runtime(Platform& platform) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->platform = &platform;
}

Runtime::~Runtime() {
  *impl_->alive = false;
  for (auto& t : impl_->tasks) {
    if (t->alive) {
      t->alive = false;
      t->root.destroy();
    }
  }
}

Platform& Runtime::platform() { return *impl_->platform; }

std::unique_ptr<Root> Runtime::mount(Element root, View& view) {
  auto impl = std::make_unique<Root::Impl>();
  impl->rt = this;
  impl->state = std::make_unique<RootState>();
  RootState& st = *impl->state;
  st.rt = this;
  st.view = &view;
  st.top.kind = VNode::Kind::Fragment;
  impl_->roots.push_back(&st);
  std::vector<Element> one;
  one.push_back(std::move(root));
  Differ(*this, st).reconcile(st.top, one, 0, 0);
  flush();
  return std::unique_ptr<Root>(new Root(std::move(impl)));
}

void Runtime::flush() {
  Impl& m = *impl_;
  if (m.flushing) return;
  m.flushing = true;
  int passes = 0;
  while (m.has_work()) {
    if (++passes > kMaxPasses) {
      for (auto& w : m.dirty_components)
        if (auto p = w.lock()) p->dirty = false;
      m.dirty_components.clear();
      m.dirty_memos.clear();
      m.dirty_reactions.clear();
      ++m.cycles_cut;
      report_cycle();
      break;
    }
    // Derived values first, so renders read settled values.
    while (!m.dirty_memos.empty()) {
      auto batch = std::move(m.dirty_memos);
      m.dirty_memos.clear();
      for (auto& w : batch)
        if (auto p = w.lock()) p->refresh();
    }
    // Components, parents first.
    while (!m.dirty_components.empty()) {
      std::vector<std::shared_ptr<Instance>> batch;
      for (auto& w : m.dirty_components)
        if (auto p = w.lock()) batch.push_back(std::move(p));
      m.dirty_components.clear();
      std::stable_sort(batch.begin(), batch.end(),
                       [](const auto& a, const auto& b) { return a->depth < b->depth; });
      for (auto& inst : batch) {
        if (!inst->mounted || !inst->dirty) continue;
        Differ d(*this, *inst->root);
        d.rerender(*inst, next_host_after(inst->vnode));
      }
    }
    // One patch per window.
    for (RootState* r : m.roots) {
      if (!r->restore.empty()) {
        Ops ops(*r);
        for (std::uint64_t id : r->restore) {
          auto it = r->nodes.find(id);
          if (it == r->nodes.end()) continue;
          VNode& v = *it->second;
          for (const auto& [n, val] : v.dom_props) {
            for (const auto& [pn, pv] : v.props)
              if (pn == n && pv != val) ops.set_prop(v.id, n, pv);
          }
          v.dom_props.clear();
        }
        r->restore.clear();
      }
      if (r->ops.empty()) continue;
      std::string patch;
      patch.reserve(r->ops.size() + 32);
      patch += "{\"ack\":";
      patch += std::to_string(r->ack);
      patch += ",\"ops\":[";
      patch += r->ops;
      patch += "]}";
      r->ops.clear();
      if (r->view) r->view->apply_patch(patch);
    }
    // Reactions, after the page has the new tree.
    auto reactions = std::move(m.dirty_reactions);
    m.dirty_reactions.clear();
    for (auto& w : reactions)
      if (auto p = w.lock()) p->run();
  }
  m.flushing = false;
}

bool Runtime::dirty() const { return impl_->has_work(); }

void Runtime::spawn(Task<> task) {
  auto h = task.release();
  auto ctx = std::make_shared<detail::TaskContext>();
  ctx->runtime = this;
  ctx->root = h;
  h.promise().ctx = ctx;
  std::erase_if(impl_->tasks, [](const auto& t) { return !t->alive; });
  impl_->tasks.push_back(ctx);
  detail::resume_task(ctx, h);
}

int Runtime::cycles_cut() const { return impl_->cycles_cut; }

}  // namespace qor::ui
