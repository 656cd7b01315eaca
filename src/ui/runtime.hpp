#pragma once
// The component runtime: mounts element trees into views, keeps component state, re-renders
// what changed and sends one edit list per window per flush.
//
// Components are functions `Element Name(Scope&, const NameProps&)`, used in a tree through
// `component(Name, NameProps{...})`. State lives in hooks that a component asks its Scope for
// on every render, IN THE SAME ORDER every time (no hook inside an `if` or a loop):
//
//   Element Counter(Scope& s, const CounterProps& props) {
//     auto n = s.signal(0);                                   // created on the first render
//     auto doubled = s.memo([=] { return n.get() * 2; });
//     s.effect([=, &s] { s.run_script("document.title='" + std::to_string(n.get()) + "'"); });
//     auto bump = s.callback([=] { n.update([](int& v) { ++v; }); });
//     return button().on_click([=] { bump(); }).add(std::to_string(doubled.get()));
//   }
//
// Flush order: dirty memos, then dirty components (parents first; a child is rendered again
// only when its props differ from last time or a cell it read changed), then one patch per
// window, then reactions (effects) whose cells changed, and again while reactions keep
// writing, up to a limit that stops update cycles.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "ui/dom.hpp"
#include "ui/element.hpp"
#include "ui/platform.hpp"
#include "ui/reactive.hpp"
#include "ui/task.hpp"

namespace qor::ui {

class Runtime;

namespace detail {
class Instance;
struct RuntimeImpl;
RuntimeImpl& impl_of(Runtime& rt);
}  // namespace detail

class Scope {
 public:
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  // ---- hooks: one per call site, in call order ----
  template <class T>
  Signal<T> signal(T initial) {
    auto& slot = hook<Signal<T>>([&] { return Signal<T>(std::move(initial)); });
    return slot;
  }
  // The initial value is computed only on the first render.
  template <class F>
  auto signal_with(F&& init) -> Signal<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    auto& slot = hook<Signal<T>>([&] { return Signal<T>(init()); });
    return slot;
  }
  // A derived value. The closure given by each render replaces the previous one, but the value
  // is recomputed only when a cell it read changed.
  template <class F>
  auto memo(F fn) -> Memo<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    bool fresh = false;
    auto& slot = hook<Memo<T>>([&] {
      fresh = true;
      return Memo<T>(runtime(), std::function<T()>(fn));
    });
    if (!fresh) slot.replace_fn(std::function<T()>(std::move(fn)));
    return slot;
  }
  // A value computed from `deps` (props, or anything compared with ==), computed again only
  // when they differ from last render's: a memo of props, where `memo` is one of cells. A
  // result equal to the last one (for types with ==) keeps the last one, so handles inside it
  // (`Shared` lists) keep their identity and children given them are not rendered again.
  // `fn(deps)` runs during the render; what it reads from cells is read as by the render.
  // The reference stays valid for the rest of the turn even when a later render replaces it.
  template <class D, class F>
  const std::invoke_result_t<F&, const D&>& derived(const D& deps, F fn) {
    using R = std::invoke_result_t<F&, const D&>;
    struct Slot {
      std::optional<D> deps;
      std::shared_ptr<const R> value;
    };
    auto& slot = hook<Slot>([] { return Slot{}; });
    if (slot.value && *slot.deps == deps) {
      // Equal inputs in a new handle: keep the newest, so the next comparison is by identity.
      *slot.deps = deps;
      return *slot.value;
    }
    R next = fn(deps);
    slot.deps.emplace(deps);
    bool same = false;
    if constexpr (std::equality_comparable<R>) same = slot.value && *slot.value == next;
    if (!same) detail::retire(std::exchange(slot.value, std::make_shared<const R>(std::move(next))));
    return *slot.value;
  }
  // A reaction: runs after the first render (after the patch is sent), then again after any
  // flush in which a cell it read changed. Each render hands in the latest closure.
  void effect(std::function<void()> fn);
  // A reaction that keeps state consistent (it writes cells from what it reads): it runs
  // before the patch of the flush in which its cells changed, and the components it made dirty
  // render into the same patch, so the page never shows the state it was about to correct.
  // Don't touch the page from it (no scripts): its nodes may not exist yet.
  void sync_effect(std::function<void()> fn);
  // Runs once, after the first render; reads are not tracked.
  void on_mount(std::function<void()> fn);
  // Runs when the component unmounts, before its tasks and timers are dropped.
  void on_cleanup(std::function<void()> fn);
  // A callback with one identity for the component's whole life that always calls the closure
  // of the latest render: pass it down as a prop without making children re-render.
  template <class... Args, class F>
  Callback<Args...> callback(F fn) {
    using Slot = std::shared_ptr<std::function<void(Args...)>>;
    auto& slot = hook<Slot>([] { return std::make_shared<std::function<void(Args...)>>(); });
    *slot = std::function<void(Args...)>(std::move(fn));
    return Callback<Args...>(slot);
  }
  // Plain per-component storage that does not re-render anything when changed.
  template <class T, class F>
  T& ref_with(F&& init) {
    return hook<T>(std::forward<F>(init));
  }
  template <class T>
  T& ref(T initial = T{}) {
    return hook<T>([&] { return std::move(initial); });
  }

  // ---- tasks and timers bound to this component ----
  // A task bound to this component: destroyed where it waits when the component unmounts.
  // For "only the newest outcome writes", give the task a ticket (ui/latest.hpp).
  void spawn(Task<> task);
  // Runs `fn` after `delay` unless the component unmounted or the timer was cancelled first.
  // An exception thrown by `fn` is logged and goes no further.
  TimerId after(std::chrono::milliseconds delay, std::function<void()> fn);
  void cancel(TimerId id);

  // ---- the window and the desktop ----
  void run_script(const std::string& js);
  // A script that sets up the page (a stylesheet, the theme class): runs now, and again after
  // the page had to be reloaded. A later call with the same `slot` replaces the earlier script.
  void page_script(std::string_view slot, const std::string& js);
  void open_window(const WindowConfig& config, Element root);
  // Puts plain text on the clipboard; false when the clipboard could not be had or refused it.
  bool copy_text(const std::string& text);
  std::optional<ColorScheme> color_scheme(std::chrono::milliseconds timeout);
  // Opens a link with the desktop (the browser for https); false when that failed.
  bool open_uri(const std::string& uri);
  // The desktop's file chooser; `done` runs with the answer unless this component is gone by
  // then (an exception it throws is logged and goes no further).
  void choose_file(const FileRequest& request, std::function<void(std::optional<std::filesystem::path>)> done);
  // The wall clock in whole Unix seconds (the harness's manual clock in tests).
  std::int64_t now_seconds();

  Runtime& runtime();
  bool mounted() const;

 private:
  friend class detail::Instance;
  explicit Scope(detail::Instance& owner) : owner_(owner) {}

  template <class T, class F>
  T& hook(F&& make) {
    if (next_hook_ < hooks_.size()) {
      Hook& h = hooks_[next_hook_++];
      check_hook(h, typeid(T));
      return *static_cast<T*>(h.ptr.get());
    }
    check_new_hook();
    auto ptr = std::make_shared<T>(std::forward<F>(make)());
    T& ref = *ptr;
    hooks_.push_back(Hook{&typeid(T), std::move(ptr)});
    ++next_hook_;
    if constexpr (requires { ref.cell_base(); }) own_cell(ref.cell_base());
    return ref;
  }
  struct Hook {
    const std::type_info* type;
    std::shared_ptr<void> ptr;
  };
  void check_hook(const Hook& h, const std::type_info& wanted) const;
  void check_new_hook() const;
  void own_cell(std::shared_ptr<detail::CellBase> cell);
  void add_reaction(std::function<void()> fn, bool before_patch);

  detail::Instance& owner_;
  std::vector<Hook> hooks_;
  std::size_t next_hook_ = 0;
  bool rendered_once_ = false;
};

// One mounted tree in one view (a window's page). Destroying it unmounts every component.
class Root {
 public:
  ~Root();
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  // A DOM event from the page: runs the node's handler, then flushes (one event, one pass).
  // `seq` is the page's event counter; the patch that follows carries it back as "ack".
  void dispatch(std::uint64_t node, const Event& event, std::uint64_t seq = 0);
  // The page's message text: {"node":..,"type":..,"value":..,"key":..,"seq":..}. Bad messages
  // are ignored (the page is ours, but a message is still outside input).
  void dispatch_message(std::string_view json_text);

  // Sends one patch that builds the whole current tree from nothing and re-runs the page
  // scripts: for a page that was reloaded after its web process was lost.
  void replay();

  // The rendered content (children of the mount point, i.e. the page body).
  std::vector<DomNode> dom() const;
  std::string html() const;

 private:
  friend class Runtime;
  struct Impl;
  explicit Root(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Runtime {
 public:
  explicit Runtime(Platform& platform);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Platform& platform();

  // Renders `root` into `view` at once and sends the first patch; reactions of the first
  // render run before this returns.
  std::unique_ptr<Root> mount(Element root, View& view);

  // Renders whatever is dirty now. The loop calls this on idle after a write; the harness
  // calls it by hand.
  void flush();
  bool dirty() const;

  // A task bound to no component (it lives until it ends or the runtime goes).
  void spawn(Task<> task);

  // Flush passes allowed before an update cycle is declared (reactions writing the cells
  // that re-trigger them). On overflow the pending work is dropped and logged.
  static constexpr int kMaxPasses = 100;
  // Counts cycles that were cut (for tests).
  int cycles_cut() const;
  // Counts failures the runtime caught and logged: renders, memos, reactions, timers, handlers,
  // clean-ups and tasks.
  int failures() const;

  // A hook used in another order or number than on the first render is a programming error.
  // Strict (tests, debug builds): the process aborts at once. Otherwise the component is
  // logged and renders nothing, and the window lives on.
  void set_strict_hooks(bool strict);

 private:
  friend detail::RuntimeImpl& detail::impl_of(Runtime& rt);
  std::unique_ptr<detail::RuntimeImpl> impl_;
};

}  // namespace qor::ui
