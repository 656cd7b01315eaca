#include "ui/task.hpp"

#include <algorithm>

#include "ui/detail/failure.hpp"
#include "ui/detail/task_context.hpp"
#include "ui/platform.hpp"
#include "ui/reactive.hpp"

namespace qor::ui::detail {

namespace {

// Resumes `h` if its task is still alive, then reaps the task's root frame when it is done.
void resume_task(const std::shared_ptr<TaskContext>& ctx, std::coroutine_handle<> h) {
  if (!ctx || !ctx->alive || ctx->running) return;
  Turn turn;
  // Keep the context while the task runs: it may be dropped by whoever owns it.
  std::shared_ptr<TaskContext> keep = ctx;
  keep->running = true;
  h.resume();
  keep->running = false;
  if (!keep->alive) {
    // Cancelled while it ran (its component unmounted in this step): its frames go now.
    if (keep->root) keep->root.destroy();
    keep->root = {};
    return;
  }
  if (keep->root.done()) {
    keep->alive = false;
    if (keep->root.promise().error)
      report_failure(keep->runtime, "a task", keep->owner, keep->root.promise().error);
    keep->root.destroy();
    keep->root = {};
  }
}

}  // namespace

void spawn_task(Task<> task, Runtime* rt, Platform* platform, std::string_view owner,
                std::vector<std::shared_ptr<TaskContext>>& tasks) {
  auto ctx = std::make_shared<TaskContext>();
  ctx->runtime = rt;
  ctx->platform = platform;
  ctx->owner = owner;
  ctx->root = task.release();
  ctx->root.promise().ctx = ctx;
  std::erase_if(tasks, [](const auto& t) { return !t->alive; });
  tasks.push_back(ctx);
  resume_task(ctx, ctx->root);
}

void cancel_task(TaskContext& ctx) {
  if (!ctx.alive) return;
  ctx.alive = false;
  // A running task is destroyed by the step that runs it, when the step returns.
  if (!ctx.running && ctx.root) {
    ctx.root.destroy();
    ctx.root = {};
  }
}

void start_timer_for(const std::shared_ptr<TaskContext>& ctx, std::coroutine_handle<> h,
                     std::chrono::milliseconds delay) {
  ctx->platform->start_timer(delay, [ctx, h] { resume_task(ctx, h); });
}

void start_blocking_for(const std::shared_ptr<TaskContext>& ctx, std::coroutine_handle<> h,
                        std::function<void()> job) {
  Platform* platform = ctx->platform;
  platform->run_blocking([platform, ctx, h, job = std::move(job)]() mutable {
    job();
    job = nullptr;
    platform->post([ctx, h] { resume_task(ctx, h); });
  });
}

}  // namespace qor::ui::detail
