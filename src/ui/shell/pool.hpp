#pragma once
// The blocking pool: a few worker threads that run jobs off the UI thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace qor::ui::shell::detail {

// Its state is shared with the threads, which are detached: a job still running when the
// program ends does not hold the exit up, and its completion, posted to a loop that no longer
// runs, is simply never delivered. A job that throws is logged and the worker goes on.
class Pool {
 public:
  explicit Pool(int threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void run(std::function<void()> job);

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    bool stop = false;
  };
  static void work(State& s);
  std::shared_ptr<State> state_;
};

}  // namespace qor::ui::shell::detail
