// The scheduler: what is dirty, in which order it is brought up to date, and one patch per
// window per flush. Also the mounted roots and their page events.
#include "ui/runtime.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "ui/detail/diff.hpp"
#include "ui/detail/protocol.hpp"
#include "ui/detail/runtime_internal.hpp"

namespace qor::ui {

using detail::Differ;
using detail::Instance;
using detail::Reaction;
using detail::RootState;
using detail::RuntimeImpl;
using detail::VNode;

namespace detail {

RuntimeImpl& impl_of(Runtime& rt) { return *rt.impl_; }

void RuntimeImpl::request_flush() {
  if (flushing || flush_posted) return;
  flush_posted = true;
  platform->post([alive = alive, rt = self] {
    if (!*alive) return;
    impl_of(*rt).flush_posted = false;
    rt->flush();
  });
}

bool RuntimeImpl::has_work() const {
  if (!dirty_memos.empty() || !dirty_components.empty() || !dirty_reactions.empty()) return true;
  for (const RootState* r : roots)
    if (!r->ops.empty() || !r->restore.empty()) return true;
  return false;
}

void schedule_memo(Runtime* rt, std::weak_ptr<MemoBase> memo) {
  if (!rt) return;
  auto& m = impl_of(*rt);
  m.dirty_memos.push_back(std::move(memo));
  m.request_flush();
}

void Reaction::mark_dirty() {
  if (!alive_ || pending_) return;
  pending_ = true;
  auto& m = impl_of(*rt_);
  m.dirty_reactions.push_back(weak_from_this());
  m.request_flush();
}

void Reaction::run() {
  if (!alive_ || !pending_) return;
  pending_ = false;
  clear_sources();
  guarded(rt_, "a reaction", owner_, [&] {
    Tracking t(tracked_ ? this : nullptr);
    fn_();
  });
}

Instance::~Instance() = default;

void Instance::mark_dirty() {
  if (dirty || !mounted) return;
  dirty = true;
  auto& m = impl_of(*rt);
  m.dirty_components.push_back(weak_from_this());
  m.request_flush();
}

Element Instance::render() {
  dirty = false;
  clear_sources();
  const std::size_t hooks_before = scope.hooks_.size();
  const bool first = !scope.rendered_once_;
  scope.next_hook_ = 0;
  Element out;
  const bool ok = guarded(rt, "the render", desc->name(), [&] {
    Tracking t(this);
    out = desc->render(scope);
    // Fewer hooks than before: the ones not reached would be handed to the wrong call sites
    // next time.
    if (!first && scope.next_hook_ != hooks_before) scope.check_new_hook();
  });
  if (!ok) out = Element{};
  scope.rendered_once_ = true;
  return out;
}

void Instance::unmount() {
  if (!mounted) return;
  mounted = false;
  clear_sources();
  for (auto& c : cleanups)
    if (*c) guarded(rt, "a clean-up", desc->name(), *c);
  for (auto& r : reactions) r->kill();
  for (auto& t : tasks) detail::cancel_task(*t);
  tasks.clear();
  for (TimerId id : timers) rt->platform().cancel_timer(id);
  timers.clear();
  for (auto& c : cells) c->alive = false;
}

}  // namespace detail

// ---- Root ----

struct Root::Impl {
  Runtime* rt = nullptr;
  // Shared so that a handler running when the root is destroyed (it closed the window) still
  // finds its components' root state, marked dead, until the turn ends.
  std::shared_ptr<RootState> state;
};

Root::Root(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Root::~Root() {
  detail::Turn turn;
  RootState& st = *impl_->state;
  Differ d(*impl_->rt, st);
  d.set_quiet();
  for (auto& c : st.top.children)
    if (c) d.remove(*c);
  st.top.children.clear();
  st.alive = false;
  st.view = nullptr;
  std::erase(detail::impl_of(*impl_->rt).roots, &st);
  detail::retire(std::move(impl_->state));
}

void Root::dispatch(std::uint64_t node, const Event& event, std::uint64_t seq) {
  detail::Turn turn;
  // The handler may destroy this root (it closed the window) or the component it belongs to;
  // nothing of `this` is touched after it runs.
  const std::shared_ptr<RootState> keep = impl_->state;
  Runtime* const rt = impl_->rt;
  const std::shared_ptr<bool> rt_alive = detail::impl_of(*rt).alive;
  RootState& st = *keep;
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
  if (handler) detail::guarded(rt, "a " + event.type + " handler", "", [&] { handler(event); });
  if (*rt_alive) rt->flush();
}

void Root::dispatch_message(std::string_view json_text) {
  auto e = protocol::decode_event(json_text);
  if (!e) return;
  dispatch(e->node, e->event, e->seq);
}

void Root::replay() {
  RootState& st = *impl_->state;
  // Pending ops of the old page mean nothing to the new one; the rebuild includes their effect.
  st.ops.clear();
  st.restore.clear();
  {
    Differ d(*impl_->rt, st);
    for (const auto& c : st.top.children)
      if (c) d.emit_new(*c, 0, 0);
  }
  if (!st.view) return;
  std::string patch = protocol::patch(st.ack, st.ops);
  st.ops.clear();
  st.view->apply_patch(patch);
  for (const auto& [slot, js] : st.page_scripts) st.view->run_script(js);
}

std::vector<DomNode> Root::dom() const {
  std::vector<DomNode> out;
  detail::to_dom(impl_->state->top, out);
  return out;
}

std::string Root::html() const {
  std::string out;
  for (const auto& d : dom()) write_html(d, out);
  return out;
}

// ---- Runtime ----

Runtime::Runtime(Platform& platform) : impl_(std::make_unique<RuntimeImpl>()) {
  impl_->self = this;
  impl_->platform = &platform;
}

Runtime::~Runtime() {
  *impl_->alive = false;
  for (auto& t : impl_->tasks) detail::cancel_task(*t);
  // Values, components and roots let go in the last turn are released now.
  { detail::Turn last; }
}

Platform& Runtime::platform() { return *impl_->platform; }

std::unique_ptr<Root> Runtime::mount(Element root, View& view) {
  detail::Turn turn;
  auto impl = std::make_unique<Root::Impl>();
  impl->rt = this;
  impl->state = std::make_shared<RootState>();
  RootState& st = *impl->state;
  st.view = &view;
  st.top.kind = VNode::Kind::Fragment;
  impl_->roots.push_back(&st);
  std::vector<Element> one;
  one.push_back(std::move(root));
  Differ(*this, st).reconcile(st.top, one, 0, 0);
  flush();
  return std::unique_ptr<Root>(new Root(std::move(impl)));
}

namespace {

void drop_pending(RuntimeImpl& m) {
  for (auto& w : m.dirty_components)
    if (auto p = w.lock()) p->dirty = false;
  m.dirty_components.clear();
  m.dirty_memos.clear();
  for (auto& w : m.dirty_reactions)
    if (auto p = w.lock()) p->set_idle();
  m.dirty_reactions.clear();
}

// Brings memos and components up to date and runs the reactions that must settle before the
// page sees the frame; again while those keep writing. False when they never stop.
bool settle(Runtime& rt, RuntimeImpl& m) {
  for (int rounds = 0;; ++rounds) {
    if (rounds > Runtime::kMaxPasses) return false;
    // Derived values first, so renders read settled values.
    while (!m.dirty_memos.empty()) {
      auto batch = std::move(m.dirty_memos);
      m.dirty_memos.clear();
      for (auto& w : batch) {
        auto p = w.lock();
        if (!p) continue;
        try {
          p->refresh();
        } catch (...) {
          // Already logged by the memo; its readers meet the failure when they read it.
        }
      }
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
        Differ d(rt, *inst->root);
        d.rerender(*inst, detail::next_host_after(inst->vnode));
      }
    }
    // Reactions that keep state consistent run now, so what they write is in this frame: the
    // user never sees a state that one of them was about to correct.
    std::vector<std::shared_ptr<Reaction>> now;
    std::vector<std::weak_ptr<Reaction>> later;
    for (auto& w : m.dirty_reactions) {
      auto p = w.lock();
      if (!p) continue;
      if (p->before_patch()) {
        now.push_back(std::move(p));
      } else {
        later.push_back(std::move(w));
      }
    }
    m.dirty_reactions = std::move(later);
    if (now.empty()) return true;
    for (auto& r : now) r->run();
  }
}

void send_patches(RuntimeImpl& m) {
  for (RootState* r : m.roots) {
    if (!r->restore.empty()) {
      protocol::OpWriter ops(r->ops);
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
    std::string patch = protocol::patch(r->ack, r->ops);
    r->ops.clear();
    if (r->view) r->view->apply_patch(patch);
  }
}

}  // namespace

void Runtime::flush() {
  detail::Turn turn;
  RuntimeImpl& m = *impl_;
  if (m.flushing) return;
  m.flushing = true;
  // Whatever happens below, the runtime must be able to flush again.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{m.flushing};
  const bool ok = detail::guarded(this, "a flush", "", [&] {
    int passes = 0;
    while (m.has_work()) {
      if (++passes > kMaxPasses || !settle(*this, m)) {
        drop_pending(m);
        ++m.cycles_cut;
        spdlog::error(
            "update cycle stopped after {} passes (a reaction keeps writing what it reads)",
            kMaxPasses);
        break;
      }
      send_patches(m);
      // Reactions after the page has the new tree.
      auto reactions = std::move(m.dirty_reactions);
      m.dirty_reactions.clear();
      for (auto& w : reactions)
        if (auto p = w.lock()) p->run();
    }
  });
  if (!ok) drop_pending(m);
}

bool Runtime::dirty() const { return impl_->has_work(); }

void Runtime::spawn(Task<> task) {
  detail::spawn_task(std::move(task), this, impl_->platform, {}, impl_->tasks);
}

int Runtime::cycles_cut() const { return impl_->cycles_cut; }
int Runtime::failures() const { return impl_->failures; }
void Runtime::set_strict_hooks(bool strict) { impl_->strict_hooks = strict; }

}  // namespace qor::ui
