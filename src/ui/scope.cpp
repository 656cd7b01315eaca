// The hooks and services a component gets from its Scope.
#include <algorithm>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "ui/detail/runtime_internal.hpp"

namespace qor::ui {

using detail::Reaction;

namespace {

// Thrown (outside strict mode) into the render of a component whose hooks do not line up; the
// render's own guard logs it and the component shows nothing.
struct HookMismatch : std::logic_error {
  using std::logic_error::logic_error;
};

// Strict mode logs the message as critical and aborts; otherwise it throws HookMismatch into the
// render.
[[noreturn]] void hook_mismatch(detail::Instance& owner, const char* what) {
  const std::string message =
      std::string("hooks of component ") + std::string(owner.desc->name()) + " " + what;
  if (detail::impl_of(*owner.rt).strict_hooks) {
    spdlog::critical("{}", message);
    std::abort();
  }
  throw HookMismatch(message);
}

}  // namespace

void Scope::check_hook(const Hook& h, const std::type_info& wanted) const {
  // Each hook slot keeps the type it was made with. A different type in the same slot means the
  // calls came in another order.
  if (*h.type != wanted) hook_mismatch(owner_, "were called in another order than before");
}

void Scope::check_new_hook() const {
  // Only the first render may create hooks; later renders must call the same ones again.
  if (rendered_once_) hook_mismatch(owner_, "grew in number after the first render");
}

// The instance holds the cells its hooks make, which ties their life to the component.
void Scope::own_cell(std::shared_ptr<detail::CellBase> cell) { owner_.cells.push_back(std::move(cell)); }

void Scope::add_reaction(std::function<void()> fn, bool before_patch) {
  bool fresh = false;
  // The factory runs only when the hook is first made, which is what sets fresh.
  auto& r = hook<std::shared_ptr<Reaction>>([&] {
    fresh = true;
    return std::make_shared<Reaction>(owner_.rt, fn, true, owner_.desc->name(), before_patch);
  });
  // A new reaction is kept by the instance, queued on the runtime, and a flush is requested, so it
  // runs once after the first render.
  if (fresh) {
    owner_.reactions.push_back(r);
    auto& rt = detail::impl_of(*owner_.rt);
    rt.dirty_reactions.push_back(r);
    rt.request_flush();
  } else {
    // Later renders only swap in the new closure, so it sees this render's captures; it is not
    // queued again here.
    r->replace(std::move(fn));
  }
}

void Scope::effect(std::function<void()> fn) { add_reaction(std::move(fn), false); }

void Scope::sync_effect(std::function<void()> fn) { add_reaction(std::move(fn), true); }

void Scope::on_mount(std::function<void()> fn) {
  // Only the first render makes and queues the reaction. Later calls leave fn unused, so the first
  // closure is the one that runs.
  hook<std::shared_ptr<Reaction>>([&] {
    auto r = std::make_shared<Reaction>(owner_.rt, std::move(fn), false, owner_.desc->name());
    owner_.reactions.push_back(r);
    auto& rt = detail::impl_of(*owner_.rt);
    rt.dirty_reactions.push_back(r);
    rt.request_flush();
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
  // Listed only on the first render, so cleanups hold no duplicates.
  if (fresh) owner_.cleanups.push_back(slot);
}

void Scope::spawn(Task<> task) {
  // A task spawned after unmount is dropped without running.
  if (!owner_.mounted) return;
  detail::spawn_task(std::move(task), owner_.rt, &owner_.rt->platform(), owner_.desc->name(), owner_.tasks);
}

TimerId Scope::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  if (!owner_.mounted) return 0;
  // The timer holds only a weak pointer, so it keeps no unmounted instance alive.
  auto weak = owner_.weak_from_this();
  // The id is known only after start_timer returns, yet the callback needs it to drop itself from
  // timers; this shared cell lets both see it.
  auto id = std::make_shared<TimerId>(0);
  *id = owner_.rt->platform().start_timer(delay, [weak, id, fn = std::move(fn)] {
    detail::Turn turn;
    auto inst = weak.lock();
    // A timer that fires after its instance is gone or unmounted does nothing.
    if (!inst || !inst->mounted) return;
    std::erase(inst->timers, *id);
    // Removed from timers first, so a cancel after firing reaches no platform call. A throw is
    // caught by guarded and counted as a failure.
    detail::guarded(inst->rt, "a timer", inst->desc->name(), fn);
  });
  owner_.timers.push_back(*id);
  return *id;
}

void Scope::cancel(TimerId id) {
  // Only ids this instance still waits on reach the platform.
  if (std::erase(owner_.timers, id) > 0) owner_.rt->platform().cancel_timer(id);
}

void Scope::run_script(const std::string& js) {
  if (owner_.root && owner_.root->view && owner_.root->alive) owner_.root->view->run_script(js);
}

void Scope::page_script(std::string_view slot, const std::string& js) {
  // Each slot holds one script, and a new one for the same slot replaces the old.
  if (!owner_.root || !owner_.root->alive) return;
  auto& scripts = owner_.root->page_scripts;
  auto it = std::find_if(scripts.begin(), scripts.end(), [&](const auto& s) { return s.first == slot; });
  if (it == scripts.end()) {
    scripts.emplace_back(std::string(slot), js);
  } else {
    it->second = js;
  }
  // Also runs the script at once, subject to run_script's checks.
  run_script(js);
}

void Scope::open_window(const WindowConfig& config, Element root) {
  owner_.rt->platform().open_window(config, std::move(root));
}

bool Scope::copy_text(const std::string& text) { return owner_.rt->platform().copy_text(text); }

std::optional<ColorScheme> Scope::color_scheme(std::chrono::milliseconds timeout) {
  return owner_.rt->platform().color_scheme(timeout);
}

bool Scope::open_uri(const std::string& uri) { return owner_.rt->platform().open_uri(uri); }

void Scope::choose_file(const FileRequest& request, std::function<void(std::optional<std::filesystem::path>)> done) {
  if (!owner_.mounted) return;
  auto weak = owner_.weak_from_this();
  // Uses the same guard as after(): the chooser's answer is dropped if the instance has been
  // unmounted.
  owner_.rt->platform().choose_file(request, [weak, done = std::move(done)](std::optional<std::filesystem::path> path) {
    detail::Turn turn;
    auto inst = weak.lock();
    if (!inst || !inst->mounted) return;
    detail::guarded(inst->rt, "a file chooser", inst->desc->name(), [&] { done(std::move(path)); });
  });
}

std::int64_t Scope::now_seconds() { return owner_.rt->platform().now_seconds(); }

Runtime& Scope::runtime() { return *owner_.rt; }
bool Scope::mounted() const { return owner_.mounted; }

}  // namespace qor::ui
