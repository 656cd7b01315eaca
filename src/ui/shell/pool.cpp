#include "ui/shell/pool.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <thread>

namespace qor::ui::shell::detail {

Pool::Pool(int threads) : state_(std::make_shared<State>()) {
  // The logger is made on first use; make it now, before any worker could be the first to log.
  spdlog::default_logger_raw();
  for (int i = 0; i < threads; ++i) std::thread([s = state_] { work(*s); }).detach();
}

Pool::~Pool() {
  std::lock_guard lock(state_->mu);
  state_->stop = true;
  state_->cv.notify_all();
}

void Pool::run(std::function<void()> job) {
  std::lock_guard lock(state_->mu);
  state_->jobs.push_back(std::move(job));
  state_->cv.notify_one();
}

void Pool::work(State& s) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(s.mu);
      s.cv.wait(lock, [&] { return s.stop || !s.jobs.empty(); });
      if (s.stop) return;
      job = std::move(s.jobs.front());
      s.jobs.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      spdlog::error("a blocking job failed: {}", e.what());
    } catch (...) {
      spdlog::error("a blocking job failed");
    }
  }
}

}  // namespace qor::ui::shell::detail
