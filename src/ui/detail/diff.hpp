#pragma once
// The keyed diff: brings the mounted tree (VNodes) up to date with a freshly rendered element
// tree and writes the edit ops that make the page follow. Internal to the runtime.
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/detail/protocol.hpp"
#include "ui/detail/runtime_internal.hpp"

namespace qor::ui::detail {

// The first page node after `v`'s nodes inside the same page parent (0: the end).
std::uint64_t next_host_after(const VNode* v);

class Differ {
 public:
  Differ(Runtime& rt, RootState& root) : rt_(rt), root_(root), ops_(root.ops) {}
  void set_quiet() { ops_.quiet = true; }

  std::unique_ptr<VNode> create(Element& e, VNode* parent, int depth);
  // Brings `v` (compatible with `e`) up to date. `anchor`: the page node after v's nodes.
  void update(VNode& v, Element& e, int depth, std::uint64_t anchor);
  void rerender(Instance& inst, std::uint64_t anchor);
  void reconcile(VNode& parent, std::vector<Element>& kids, int depth, std::uint64_t end_anchor);
  // Detaches v's page nodes and unmounts everything below it.
  void remove(VNode& v);
  // Writes the ops that create `v`'s page nodes as they are now and insert them into
  // `host_parent` before `before` (0: at the end): one "tree" op per top-level page node.
  void emit_new(const VNode& v, std::uint64_t host_parent, std::uint64_t before);

 private:
  void place(const VNode* v, std::uint64_t host_parent, std::uint64_t before);
  void forget(VNode& v);
  void update_attrs(VNode& v, std::vector<std::pair<std::string, std::string>>& next);
  void update_listeners(VNode& v, std::vector<Listener>& next);
  void update_props(VNode& v, std::vector<std::pair<std::string, std::string>>& next);

  Runtime& rt_;
  RootState& root_;
  protocol::OpWriter ops_;
  std::vector<std::uint64_t> hosts_;
};

}  // namespace qor::ui::detail
