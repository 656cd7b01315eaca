#include "ui/task.hpp"

#include <spdlog/spdlog.h>

#include "ui/platform.hpp"
#include "ui/runtime.hpp"

namespace qor::ui::detail {

std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "the task failed";
  }
}

void report_task_error(std::exception_ptr e) {
  spdlog::error("a task failed: {}", exception_text(e));
}

void resume_task(const std::shared_ptr<TaskContext>& ctx, std::coroutine_handle<> h) {
  if (!ctx || !ctx->alive || ctx->running) return;
  Turn turn;
  // Keep the context while the task runs: it may be dropped by whoever owns it.
  std::shared_ptr<TaskContext> keep = ctx;
  keep->running = true;
  h.resume();
  keep->running = false;
  auto root = std::coroutine_handle<Task<>::promise_type>::from_address(keep->root.address());
  if (!keep->alive) {
    // Cancelled while it ran (its component unmounted in this step): its frames go now.
    if (keep->root) root.destroy();
    keep->root = {};
    return;
  }
  if (keep->root.done()) {
    keep->alive = false;
    if (root.promise().error) report_task_error(root.promise().error);
    root.destroy();
    keep->root = {};
  }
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
  ctx->runtime->platform().start_timer(delay, [ctx, h] { resume_task(ctx, h); });
}

void start_blocking_for(const std::shared_ptr<TaskContext>& ctx, std::coroutine_handle<> h,
                        std::function<void()> job) {
  Platform* platform = &ctx->runtime->platform();
  platform->run_blocking([platform, ctx, h, job = std::move(job)]() mutable {
    job();
    job = nullptr;
    platform->post([ctx, h] { resume_task(ctx, h); });
  });
}

}  // namespace qor::ui::detail
