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
  if (!ctx || !ctx->alive) return;
  // Keep the context while the task runs: it may be dropped by whoever owns it.
  std::shared_ptr<TaskContext> keep = ctx;
  h.resume();
  if (keep->alive && keep->root.done()) {
    auto root = std::coroutine_handle<Task<>::promise_type>::from_address(keep->root.address());
    keep->alive = false;
    if (root.promise().error) report_task_error(root.promise().error);
    root.destroy();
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
