/*
 * Reconciles a tree of VNodes against newly rendered Elements and records the page changes as
 * calls on ops_. reconcile matches new children to old ones by key or position and removes the
 * unmatched. It leaves in place the matched children whose old positions form a longest increasing
 * run, moves the rest, and creates nodes for the gaps, walking from the last child so each
 * insertion has an anchor. create gives ids, registered in root_.nodes, only to Host and Text
 * vnodes; Fragment and Comp vnodes are flattened when page nodes are collected. New subtrees go
 * out through TreeEncoder as one compact JSON tree per top page node.
 */
#include "ui/detail/diff.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_map>

namespace qor::ui::detail {

namespace {

// A depth-first search for the first Host or Text node at or below v. It returns 0 when there is
// none, as for an empty fragment.
std::uint64_t first_host(const VNode* v) {
  if (!v) return 0;
  if (v->kind == VNode::Kind::Host || v->kind == VNode::Kind::Text) return v->id;
  for (const auto& c : v->children)
    if (std::uint64_t h = first_host(c.get())) return h;
  return 0;
}

// Recursion stops at each Host or Text node, so only the topmost page nodes of the subtree are
// collected, in document order.
void collect_hosts(const VNode* v, std::vector<std::uint64_t>& out) {
  if (!v) return;
  if (v->kind == VNode::Kind::Host || v->kind == VNode::Kind::Text) {
    out.push_back(v->id);
    return;
  }
  for (const auto& c : v->children) collect_hosts(c.get(), out);
}

// Walks up past fragments and components to the nearest Host ancestor, and returns 0 when there is
// none.
std::uint64_t host_parent_id(const VNode* v) {
  for (const VNode* p = v->parent; p; p = p->parent)
    if (p->kind == VNode::Kind::Host) return p->id;
  return 0;
}

}  // namespace

// Looks for the first page node among v's later siblings, then among the parent's later siblings,
// and so on. At a Host parent it stops and returns 0, since anything after that parent lies
// outside its element.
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

namespace {

// An Empty or Fragment element can reuse only a Fragment vnode. A tag must match by name, and a
// component by its desc identity.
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
  // tails[len-1] holds the index of the smallest value that ends an increasing run of that length,
  // found by binary search, and prev links each entry to its predecessor. Example: {2, 0, 1, -1,
  // 3} marks positions 1, 2 and 4 (values 0, 1, 3).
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
  // prev uses -1 as its end marker, which stops the loop because i is signed.
  for (long i = static_cast<long>(tails.back()); i >= 0; i = prev[i]) in[i] = true;
  return in;
}

}  // namespace

// Attributes, listeners and props are moved out of e, and children are built recursively from its
// children. Text and Host nodes take the next id and register in root_.nodes. Nothing is sent to
// the page here; emit_new does that.
std::unique_ptr<VNode> Differ::create(Element& e, VNode* parent, int depth) {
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
      break;
    case Element::Kind::Tag: {
      v->kind = VNode::Kind::Host;
      v->id = root_.next_id++;
      v->name = e.tag_name();
      root_.nodes.emplace(v->id, v.get());
      v->attrs = std::move(e.attrs());
      v->listeners = std::move(e.listeners());
      auto& kids = e.children();
      v->children.reserve(kids.size());
      for (auto& k : kids) v->children.push_back(create(k, v.get(), depth + 1));
      v->props = std::move(e.props());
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
      // The instance renders at once, and its output becomes the vnode's only child.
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
void Differ::update(VNode& v, Element& e, int depth, std::uint64_t anchor) {
  v.key = e.key_value();
  v.keyed = !v.key.empty();
  switch (v.kind) {
    case VNode::Kind::Text:
      // Only a changed text produces a set_text operation.
      if (v.name != e.text_value()) {
        v.name = e.text_value();
        ops_.set_text(v.id, v.name);
      }
      break;
    case VNode::Kind::Host:
      update_attrs(v, e.attrs());
      update_listeners(v, e.listeners());
      // A Host's children live inside its own element, so no later sibling outside it bounds them
      // and the end anchor is 0.
      reconcile(v, e.children(), depth + 1, 0);
      update_props(v, e.props());
      break;
    case VNode::Kind::Fragment:
      // An Empty element keeps a Fragment vnode, and reconciling against no children removes all
      // of its children.
      if (e.kind() == Element::Kind::Empty) {
        std::vector<Element> none;
        reconcile(v, none, depth + 1, anchor);
      } else {
        reconcile(v, e.children(), depth + 1, anchor);
      }
      break;
    case VNode::Kind::Comp: {
      Instance& inst = *v.inst;
      // same_props compares with the old desc before it is replaced. The component re-renders only
      // when its props changed or it is dirty.
      const bool same = inst.desc->same_props(*e.desc());
      inst.desc = e.desc();
      if (!same || inst.dirty) rerender(inst, anchor);
      break;
    }
  }
}

// The output is wrapped in a one-element list, so the component's vnode reconciles it as its only
// child, with the usual matching and anchoring.
void Differ::rerender(Instance& inst, std::uint64_t anchor) {
  Element out = inst.render();
  std::vector<Element> one;
  one.push_back(std::move(out));
  reconcile(*inst.vnode, one, inst.depth + 1, anchor);
}

// First each reusable old child moves into next[i] and its old position goes into old_index. Then
// whatever is left in old is removed. Last, the new list is walked from the end: each child is
// created or updated, and any child outside the increasing run is moved before the anchor of the
// child after it.
void Differ::reconcile(VNode& parent, std::vector<Element>& kids, int depth, std::uint64_t end_anchor) {
  auto& old = parent.children;
  const std::size_t n = kids.size();
  std::vector<std::unique_ptr<VNode>> next(n);
  std::vector<long> old_index(n, -1);

  bool any_keyed = false;
  // The key map is built only when some old child has a key. Otherwise a keyed element finds no
  // match and is created fresh.
  for (const auto& o : old) any_keyed |= o->keyed;
  std::unordered_map<std::string_view, std::size_t> by_key;
  if (any_keyed) {
    // For a duplicate old key, emplace keeps the first child that has it.
    for (std::size_t j = 0; j < old.size(); ++j)
      if (old[j]->keyed) by_key.emplace(old[j]->key, j);
  }
  for (std::size_t i = 0; i < n; ++i) {
    Element& e = kids[i];
    long j = -1;
    if (!e.key_value().empty()) {
      if (any_keyed) {
        auto it = by_key.find(e.key_value());
        // The old[...] check skips a child already moved into next, so two new elements with the
        // same key cannot both take it.
        if (it != by_key.end() && old[it->second]) j = static_cast<long>(it->second);
      }
    } else if (i < old.size() && old[i] && !old[i]->keyed) {
      j = static_cast<long>(i);
    }
    // A match of another kind, such as a div where a span was, stays in old and is removed below,
    // and create fills its slot.
    if (j >= 0 && compatible(*old[j], e)) {
      next[i] = std::move(old[j]);
      old_index[i] = j;
    }
  }
  // Removal comes before any update, so removed nodes never serve as anchors; anchors come only
  // from kept or new children.
  for (auto& o : old)
    if (o) remove(*o);

  // Children whose old positions rise in the new order keep their page nodes where they are.
  // Example: old A B C becoming C A B gives old_index {2, 0, 1}, so A and B stay and only C is
  // inserted before A.
  const std::vector<bool> stay = longest_increasing(old_index);
  // Fragments and components have no page element, so their children are inserted into the nearest
  // Host ancestor.
  const std::uint64_t host_parent =
      parent.kind == VNode::Kind::Host ? parent.id : host_parent_id(&parent);
  parent.children = std::move(next);

  std::uint64_t anchor = end_anchor;
  // Walking backwards means the following sibling is already in its final place, so its first page
  // node is the anchor to insert before. The last child uses end_anchor.
  for (std::size_t k = n; k-- > 0;) {
    auto& slot = parent.children[k];
    if (!slot) {
      slot = create(kids[k], &parent, depth);
      emit_new(*slot, host_parent, anchor);
    } else {
      // update runs before place, so the page nodes that place moves are the child's current ones.
      update(*slot, kids[k], depth, anchor);
      if (!stay[k]) place(slot.get(), host_parent, anchor);
    }
    // A child with no page nodes, such as an empty fragment, leaves the anchor unchanged.
    if (std::uint64_t h = first_host(slot.get())) anchor = h;
  }
}

// Detaches v's page nodes and unmounts everything below it.
void Differ::remove(VNode& v) {
  // hosts_ is a member buffer reused across calls, so it is cleared first.
  hosts_.clear();
  collect_hosts(&v, hosts_);
  // Only the topmost page nodes get a remove operation. forget then drops every id in the subtree
  // from root_.nodes.
  for (std::uint64_t h : hosts_) ops_.remove(h);
  forget(v);
}

// Each top page node is inserted before the same `before`, one after another, so they keep their
// order.
void Differ::place(const VNode* v, std::uint64_t host_parent, std::uint64_t before) {
  std::vector<std::uint64_t> hosts;
  collect_hosts(v, hosts);
  for (std::uint64_t h : hosts) ops_.insert(host_parent, h, before);
}

void Differ::forget(VNode& v) {
  // Unmounting happens before the recursion, so a component is unmounted before the components
  // inside it.
  if (v.kind == VNode::Kind::Comp && v.inst) {
    v.inst->unmount();
    // A handler of this component may be running (it closed its own panel): its Scope stays
    // valid, unmounted, until the turn ends.
    retire(v.inst);
  }
  if (v.id) root_.nodes.erase(v.id);
  for (auto& c : v.children)
    if (c) forget(*c);
}

// set_attr goes out for new or changed names and remove_attr for names no longer present. An
// unchanged attribute sends nothing.
void Differ::update_attrs(VNode& v, std::vector<std::pair<std::string, std::string>>& next) {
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

// Listeners match by event type only. One is re-sent when its options differ, and unlisten is sent
// for types no longer present.
void Differ::update_listeners(VNode& v, std::vector<Listener>& next) {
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

// A prop is compared first with the value recorded in dom_props, then with the value last set. A
// prop missing from next sends nothing. dom_props is cleared, so the next update compares with
// props alone.
void Differ::update_props(VNode& v, std::vector<std::pair<std::string, std::string>>& next) {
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

namespace {

void collect_host_nodes(const VNode& v, std::vector<const VNode*>& out) {
  if (v.kind == VNode::Kind::Host || v.kind == VNode::Kind::Text) {
    out.push_back(&v);
    return;
  }
  for (const auto& c : v.children)
    if (c) collect_host_nodes(*c, out);
}

// 24 bytes fit any 64-bit value, which has at most 20 digits.
void append_number(std::string& out, std::uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Writes ",[" and then the pairs flattened as name, value, name, value. With props set, a
// "checked" value becomes a JSON boolean: exactly "true" gives true, and anything else gives
// false. Example: {{"id","a"}} gives ,["id","a"].
void append_pairs(std::string& out, const std::vector<std::pair<std::string, std::string>>& pairs,
                  bool props) {
  out += ",[";
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out += ',';
    first = false;
    protocol::append_json_string(out, name);
    out += ',';
    if (props && name == "checked") {
      out += value == "true" ? "true" : "false";
    } else {
      protocol::append_json_string(out, value);
    }
  }
  out += ']';
}

// Writes a new subtree in pre-order. A node whose id is one more than the node written before
// it leaves its id out (a fresh subtree's ids are consecutive, so most do): a text node is then
// just its text, an element starts with its tag. Otherwise the id comes first ([id, 0, text],
// [id, tag, ...]). An element's lists follow its tag: attributes, children, listeners,
// properties (after the children: a select's value needs its options); empty lists at the end
// are left out.
class TreeEncoder {
 public:
  explicit TreeEncoder(std::string& out) : out_(out) {}

  void node(const VNode& n) {
    // Example: a new div with id 7 holding text 8 encodes as [7,"div",[],["hello"]]. The root
    // names its id, and the text follows the div's id by one, so it is only its string.
    const bool implicit = !root_ && n.id == last_ + 1;
    root_ = false;
    last_ = n.id;
    if (n.kind == VNode::Kind::Text) {
      if (implicit) {
        protocol::append_json_string(out_, n.name);
        return;
      }
      out_ += '[';
      append_number(out_, n.id);
      out_ += ",0,";
      protocol::append_json_string(out_, n.name);
      out_ += ']';
      return;
    }
    out_ += '[';
    if (!implicit) {
      append_number(out_, n.id);
      out_ += ',';
    }
    protocol::append_json_string(out_, n.name);
    const bool kids = has_hosts(n);
    // lists counts how far to write, up to the last non-empty list. Empty lists before that one
    // are still written as [] to keep positions.
    const int lists = !n.props.empty() ? 4 : !n.listeners.empty() ? 3 : kids ? 2 : !n.attrs.empty() ? 1 : 0;
    if (lists >= 1) append_pairs(out_, n.attrs, false);
    if (lists >= 2) {
      out_ += ",[";
      // first_ controls the comma before each entry of the children list being written.
      first_ = true;
      children(n);
      out_ += ']';
    }
    if (lists >= 3) {
      out_ += ",[";
      bool first = true;
      for (const auto& l : n.listeners) {
        if (!first) out_ += ',';
        first = false;
        protocol::append_json_string(out_, l.type);
        out_ += ',';
        out_ += std::to_string(protocol::listen_flags(l.options));
      }
      out_ += ']';
    }
    if (lists >= 4) append_pairs(out_, n.props, true);
    out_ += ']';
  }

 private:
  static bool has_hosts(const VNode& n) {
    for (const auto& c : n.children) {
      if (!c) continue;
      // The search looks through fragments and components, so an element whose only child is an
      // empty fragment writes no children list.
      if (c->kind == VNode::Kind::Host || c->kind == VNode::Kind::Text) return true;
      if (has_hosts(*c)) return true;
    }
    return false;
  }
  // The page nodes below `n`, fragments and components flattened.
  void children(const VNode& n) {
    for (const auto& c : n.children) {
      if (!c) continue;
      if (c->kind == VNode::Kind::Host || c->kind == VNode::Kind::Text) {
        if (!first_) out_ += ',';
        first_ = false;
        // first_ is saved and restored around node(), because a nested element resets it for its
        // own children list.
        const bool saved = first_;
        node(*c);
        first_ = saved;
      } else {
        // A fragment or component adds no level here; its page nodes join the same list.
        children(*c);
      }
    }
  }

  std::string& out_;
  // The id of the node written last, shared across the whole pre-order walk.
  std::uint64_t last_ = 0;
  bool root_ = true;  // the first node of a tree always names its id
  bool first_ = true;
};

}  // namespace

// Each top page node of v is sent as its own tree before `before`, in document order. When
// ops_.quiet is set, nothing is encoded or sent.
void Differ::emit_new(const VNode& v, std::uint64_t host_parent, std::uint64_t before) {
  if (ops_.quiet) return;
  std::vector<const VNode*> tops;
  collect_host_nodes(v, tops);
  for (const VNode* h : tops)
    ops_.tree(host_parent, before, [&](std::string& out) { TreeEncoder(out).node(*h); });
}

}  // namespace qor::ui::detail
