#pragma once
// The one way the runtime contains a failure: run the code guarded, and a throw is logged and
// counted (Runtime::failures()) instead of reaching the main loop.
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace qor::ui {
class Runtime;
}  // namespace qor::ui

namespace qor::ui::detail {

// The message of a caught exception (its what()), or "unknown exception".
std::string exception_text(std::exception_ptr e);

// Logs that `what` failed (in component `where`, if any) because of `e`, and counts it in
// `rt`'s failures (when there is a runtime).
void report_failure(Runtime* rt, std::string_view what, std::string_view where, std::exception_ptr e);

// Runs `fn`; whatever it throws is reported as above. False when it threw.
template <class F>
bool guarded(Runtime* rt, std::string_view what, std::string_view where, F&& fn) {
  try {
    std::forward<F>(fn)();
    return true;
  } catch (...) {
    report_failure(rt, what, where, std::current_exception());
    return false;
  }
}

}  // namespace qor::ui::detail
