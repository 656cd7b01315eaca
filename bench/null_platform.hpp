#pragma once
// The runtime's surroundings for benchmarks: posted work runs when `drain` is called, blocking
// jobs run at once, timers never fire, and patches are only measured.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "ui/ui.hpp"

namespace qor::bench {

class NullPlatform final : public ui::Platform, public ui::View {
 public:
  void post(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
  ui::TimerId start_timer(std::chrono::milliseconds, std::function<void()>) override { return 0; }
  void cancel_timer(ui::TimerId) override {}
  void run_blocking(std::function<void()> job) override { job(); }
  void open_window(const ui::WindowConfig&, ui::Element) override {}
  bool copy_text(const std::string&) override { return true; }
  std::optional<ui::ColorScheme> color_scheme(std::chrono::milliseconds) override { return std::nullopt; }
  void apply_patch(const std::string& patch) override {
    last_patch_bytes = patch.size();
    if (keep_patches) last_patch = patch;
    ++patches;
  }
  void run_script(const std::string&) override {}
  void drain() {
    while (!posted.empty()) {
      auto fn = std::move(posted.front());
      posted.pop_front();
      fn();
    }
  }
  std::deque<std::function<void()>> posted;
  std::size_t last_patch_bytes = 0;
  std::size_t patches = 0;
  bool keep_patches = false;  // keeps the last patch's text in `last_patch`
  std::string last_patch;
};

}  // namespace qor::bench
