#pragma once
// A progress line on standard error while a long operation runs: a spinner, what is being
// done and the seconds so far, redrawn in place and erased at the end. Drawn only when
// standard error is a terminal; otherwise it writes nothing at all.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace qor::cli {

class Progress {
 public:
  Progress(std::ostream& err, bool enabled, std::string text);
  ~Progress();  // same as done()
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Stops drawing and erases the line. Idempotent.
  void done();

 private:
  void draw(std::size_t frame);

  std::ostream& err_;
  bool enabled_;
  std::string text_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qor::cli
