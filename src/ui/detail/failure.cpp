/*
 * Turns a caught exception into its message and logs the failure with spdlog, adding to the
 * runtime's failure count when a runtime is given. guarded() routes every throw through
 * report_failure.
 */
#include "ui/detail/failure.hpp"

#include <spdlog/spdlog.h>

#include "ui/detail/runtime_internal.hpp"

namespace qor::ui::detail {

std::string exception_text(std::exception_ptr e) {
  try {
    // Rethrowing is the only way to recover the exception's type. Anything not derived from
    // std::exception gets the fixed text.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

void report_failure(Runtime* rt, std::string_view what, std::string_view where, std::exception_ptr e) {
  // With a null runtime the failure is logged but not counted.
  if (rt) ++impl_of(*rt).failures;
  const std::string why = exception_text(e);
  if (where.empty()) {
    spdlog::error("{} failed: {}", what, why);
  } else {
    spdlog::error("{} of component {} failed: {}", what, where, why);
  }
}

}  // namespace qor::ui::detail
