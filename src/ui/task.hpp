#pragma once
// Tasks: coroutines that run on the UI thread and suspend on the blocking pool or a timer.
//
//   Task check_login(Signal<AzLoginState> login, Signal<bool> checking) {  // parameters by value
//     auto job = [settings] { return az::check_login(settings); };
//     auto r = co_await blocking(std::move(job));
//     login.set(r ? *r : AzLoginState::NotLoggedIn);   // r: std::expected<R, std::string>
//     checking.set(false);
//   }
//   scope.spawn(check_login(login, checking));
//
// A task does nothing until spawned. Spawned from a Scope it is bound to that component: when
// the component unmounts the coroutine is destroyed where it waits and never resumes, so a
// left screen's cells are never written. A blocking job that is already running finishes on
// the pool and its result is dropped. `co_await other_task()` runs a Task<T> inside the same
// binding and yields its value. An exception escaping a task ends it and is logged and counted
// like any failure the runtime contains (Runtime::failures()); it is not rethrown into the loop.
//
// Name a capturing lambda before awaiting it, as above: g++ 12 destroys a closure that is
// written as a temporary inside the co_await expression twice, which frees its captured
// strings twice. Capture-less closures are safe either way.
#include <chrono>
#include <coroutine>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "ui/detail/failure.hpp"

namespace qor::ui {

namespace detail {

// Shared by every frame of one spawned task (ui/detail/task_context.hpp).
struct TaskContext;

struct PromiseBase {
  std::shared_ptr<TaskContext> ctx;
  std::coroutine_handle<> continuation;  // the awaiting task, if any
  std::exception_ptr error;

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      auto& p = h.promise();
      if (p.continuation) return p.continuation;
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() { error = std::current_exception(); }
};

// What a task's body returns, kept for the task awaiting it: the one part where Task<T> and
// Task<void> differ.
template <class T>
struct ResultPromise : PromiseBase {
  std::optional<T> value;
  template <class U>
  void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
  T take() { return std::move(*value); }
};
template <>
struct ResultPromise<void> : PromiseBase {
  void return_void() {}
  void take() {}
};

void start_timer_for(const std::shared_ptr<TaskContext>& ctx, std::coroutine_handle<> h,
                     std::chrono::milliseconds delay);
void start_blocking_for(const std::shared_ptr<TaskContext>& ctx, std::coroutine_handle<> h,
                        std::function<void()> job);

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::ResultPromise<T> {
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
  };

  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Task() {
    if (h_) h_.destroy();
  }

  // Awaiting a task from another task: runs it in the same binding, yields its value.
  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
    h_.promise().ctx = parent.promise().ctx;
    h_.promise().continuation = parent;
    return h_;
  }
  T await_resume() {
    if (h_.promise().error) std::rethrow_exception(h_.promise().error);
    return h_.promise().take();
  }

  std::coroutine_handle<promise_type> release() { return std::exchange(h_, {}); }

 private:
  explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
  std::coroutine_handle<promise_type> h_;
};

// ---- awaitables (only inside a Task) ----

// Suspends the task for `delay` (on the runtime's clock: the GLib loop, or the test's manual one).
struct SleepAwaiter {
  std::chrono::milliseconds delay;
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    detail::start_timer_for(h.promise().ctx, h, delay);
  }
  void await_resume() const noexcept {}
};
inline SleepAwaiter sleep(std::chrono::milliseconds delay) { return {delay}; }

// Runs `fn` on the blocking pool and resumes the task on the UI thread with
// std::expected<R, std::string>: the value, or the text of the exception `fn` threw.
// `fn` runs on another thread: it must not touch cells, scopes or anything of the UI.
template <class F>
class BlockingAwaiter {
 public:
  using R = std::invoke_result_t<F&>;
  using Result = std::expected<R, std::string>;

  explicit BlockingAwaiter(F fn) : state_(std::make_shared<State>(std::move(fn))) {}
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    // The job owns the state, so a cancelled task can go away while the job still runs.
    detail::start_blocking_for(h.promise().ctx, h, [s = state_] {
      try {
        if constexpr (std::is_void_v<R>) {
          s->fn();
          s->result.emplace();
        } else {
          s->result.emplace(s->fn());
        }
      } catch (...) {
        s->result.emplace(std::unexpected(detail::exception_text(std::current_exception())));
      }
    });
  }
  Result await_resume() { return std::move(*state_->result); }

 private:
  struct State {
    explicit State(F f) : fn(std::move(f)) {}
    F fn;
    std::optional<Result> result;
  };
  std::shared_ptr<State> state_;
};

template <class F>
BlockingAwaiter<std::decay_t<F>> blocking(F&& fn) {
  return BlockingAwaiter<std::decay_t<F>>(std::forward<F>(fn));
}

}  // namespace qor::ui
