/*
 * Declares the runtime's internal records: the mounted virtual tree (VNode), the observers for
 * effects (Reaction) and for components (Instance), the per-mount RootState and the runtime-wide
 * RuntimeImpl. Reactions and instances are Observers, so a cell they read can mark them dirty.
 * RuntimeImpl queues dirty memos, components and reactions as weak pointers, so a queued entry
 * never keeps its object alive. Each RootState owns its tree under `top`, maps page ids to nodes,
 * and gathers ops and an ack for the next patch.
 */
#pragma once
// Internals shared by the runtime's source files. Not for screens.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "ui/detail/failure.hpp"
#include "ui/detail/task_context.hpp"
#include "ui/element.hpp"
#include "ui/platform.hpp"
#include "ui/reactive.hpp"
#include "ui/runtime.hpp"

namespace qor::ui::detail {

// MemoBase::mark_dirty calls this only when the memo turns from clean to dirty, so a memo is
// queued at most once until its dirty flag is cleared.
void schedule_memo(Runtime* rt, std::weak_ptr<MemoBase> memo);

struct RootState;

// Host and Text nodes carry the id the page knows them by; Fragment and Comp nodes have no page
// node of their own.
struct VNode {
  enum class Kind : std::uint8_t { Host, Text, Fragment, Comp };
  Kind kind = Kind::Fragment;
  std::uint64_t id = 0;  // Host and Text
  std::string name;      // tag or text
  std::string key;
  bool keyed = false;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<std::pair<std::string, std::string>> props;      // as rendered
  std::vector<std::pair<std::string, std::string>> dom_props;  // changed by the user since
  std::vector<Listener> listeners;
  std::vector<std::unique_ptr<VNode>> children;  // Comp: exactly one, its output
  VNode* parent = nullptr;
  std::shared_ptr<Instance> inst;  // Comp
};

class Reaction final : public Observer, public std::enable_shared_from_this<Reaction> {
 public:
  Reaction(Runtime* rt, std::function<void()> fn, bool tracked, std::string_view owner,
           bool before_patch = false)
      : rt_(rt), fn_(std::move(fn)), tracked_(tracked), before_patch_(before_patch), owner_(owner) {}
  bool before_patch() const { return before_patch_; }
  void mark_dirty() override;
  void run();
  void replace(std::function<void()> fn) { fn_ = std::move(fn); }
  bool pending() const { return pending_; }
  void set_idle() { pending_ = false; }
  // Unlinks from every source it read, so no later write to those cells reaches mark_dirty.
  void kill() {
    alive_ = false;
    clear_sources();
  }

 private:
  Runtime* rt_;
  std::function<void()> fn_;
  bool tracked_;
  bool before_patch_;
  // A view: the name it refers to must outlive the reaction.
  std::string_view owner_;  // the component's name, for the log
  bool pending_ = true;
  bool alive_ = true;
};

class Instance final : public Observer, public std::enable_shared_from_this<Instance> {
 public:
  // Members initialize in declaration order, so scope, declared after them, is built once rt,
  // root, desc and depth are set.
  Instance(Runtime* rt, RootState* root, std::shared_ptr<const ComponentDesc> desc, int depth)
      : rt(rt), root(root), desc(std::move(desc)), depth(depth), scope(*this) {}
  ~Instance() override;
  void mark_dirty() override;
  Element render();
  void unmount();

  Runtime* rt;
  RootState* root;
  std::shared_ptr<const ComponentDesc> desc;
  int depth;
  VNode* vnode = nullptr;
  bool dirty = false;
  bool mounted = true;
  Scope scope;

  std::vector<std::shared_ptr<CellBase>> cells;
  std::vector<std::shared_ptr<Reaction>> reactions;  // in creation order
  std::vector<std::shared_ptr<TaskContext>> tasks;
  std::vector<TimerId> timers;
  std::vector<std::shared_ptr<std::function<void()>>> cleanups;
};

struct RootState {
  View* view = nullptr;
  VNode top;  // a fragment under the mount point (node 0)
  // Non-owning pointers into the tree under top, looked up by page id.
  std::unordered_map<std::uint64_t, VNode*> nodes;
  // Starts at 1 because 0 is the mount point that top stands for.
  std::uint64_t next_id = 1;
  std::string ops;  // the pending ops, comma separated
  std::uint64_t ack = 0;
  std::vector<std::uint64_t> restore;  // nodes whose value the user changed in this event
  std::vector<std::pair<std::string, std::string>> page_scripts;  // slot -> script, in first-run order
  bool alive = true;
};

struct RuntimeImpl {
  Runtime* self = nullptr;
  Platform* platform = nullptr;
  std::vector<std::weak_ptr<MemoBase>> dirty_memos;
  std::vector<std::weak_ptr<Instance>> dirty_components;
  std::vector<std::weak_ptr<Reaction>> dirty_reactions;
  std::vector<RootState*> roots;
  std::vector<std::shared_ptr<TaskContext>> tasks;  // bound to no component
  bool flushing = false;
  bool flush_posted = false;
  int cycles_cut = 0;
  int failures = 0;
#ifdef NDEBUG
  bool strict_hooks = false;
#else
  bool strict_hooks = true;
#endif
  // Held through a shared_ptr, so a copy can outlive RuntimeImpl and still be read.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  void request_flush();
  bool has_work() const;
};

}  // namespace qor::ui::detail
