/*
 * Shows a spinner line with the operation's text and elapsed seconds, redrawn in place every 100
 * ms by a background thread. The constructor draws once and starts the thread. Each draw runs
 * under mutex_. done() sets stopping_, wakes and joins the thread, then erases the line.
 */
#include "cli/progress.hpp"

#include <array>

namespace qor::cli {

namespace {
constexpr std::array<const char*, 10> kFrames = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                 "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr auto kTick = std::chrono::milliseconds(100);
}  // namespace

Progress::Progress(std::ostream& err, bool enabled, std::string text)
    : err_(err), enabled_(enabled), text_(std::move(text)),
      start_(std::chrono::steady_clock::now()) {
  if (!enabled_) return;
  draw(0);  // at once, so even a quick operation says what it did
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    // wait_for returns true once stopping_ is set, which ends the loop; a timeout returns false
    // and draws the next frame.
    for (std::size_t frame = 1; !stop_.wait_for(lock, kTick, [this] { return stopping_; });
         ++frame) {
      draw(frame);
    }
  });
}

Progress::~Progress() { done(); }

void Progress::done() {
  if (!enabled_) return;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  stop_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Erased only after the join, so no later draw can repaint the line.
  err_ << "\r\x1b[K" << std::flush;
}

void Progress::draw(std::size_t frame) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - start_)
                           .count();
  err_ << "\r\x1b[K" << kFrames[frame % kFrames.size()] << " " << text_;
  // Whole seconds only appear from the first full second on: 0.9 s shows none, 2.3 s shows "2s".
  if (seconds > 0) err_ << " " << seconds << "s";
  err_ << std::flush;
}

}  // namespace qor::cli
