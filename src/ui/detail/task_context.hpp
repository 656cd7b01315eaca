#pragma once
// How the runtime starts, runs and stops spawned tasks. Internal to the runtime.
#include <coroutine>
#include <memory>
#include <string_view>
#include <vector>

#include "ui/task.hpp"

namespace qor::ui {
class Platform;
}  // namespace qor::ui

namespace qor::ui::detail {

// Shared by every frame of one spawned task; `alive` drops when the task is cancelled.
struct TaskContext {
  Runtime* runtime = nullptr;    // counts the task's failure
  Platform* platform = nullptr;  // its timers and blocking jobs
  std::string_view owner;        // the component it is bound to, for the log (none: a root task)
  bool alive = true;
  bool running = false;  // a step of it is on the stack
  std::coroutine_handle<Task<>::promise_type> root;
};

// Starts `task` for `owner` (a component's name; empty for a task bound to no component): its
// context joins `tasks`, the owner's list, from which ended tasks are dropped, and its first
// step runs now.
void spawn_task(Task<> task, Runtime* rt, Platform* platform, std::string_view owner,
                std::vector<std::shared_ptr<TaskContext>>& tasks);

// Stops a task where it waits; one that is running stops when its step returns.
void cancel_task(TaskContext& ctx);

}  // namespace qor::ui::detail
