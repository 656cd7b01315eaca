/*
 * Sets the log filter variable to its default unless it already holds valid UTF-8.
 */
#include "app/startup.hpp"

#include <cstdlib>
#include <string>

#include "support/utf8.hpp"

namespace qor::app {

bool ensure_log_filter() {
  const std::string name(kLogFilterVariable);
  if (const char* value = std::getenv(name.c_str()); value && support::utf8::is_valid(value)) return false;
  // Overwrites any invalid value; false when setenv fails.
  return ::setenv(name.c_str(), std::string(kDefaultLogFilter).c_str(), 1) == 0;
}

}  // namespace qor::app
