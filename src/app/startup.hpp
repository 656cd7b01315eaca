#pragma once
// What the program does before its first window opens.
#include <string_view>

namespace qor::app {

// The variable spdlog reads its levels from, and what it holds unless the user set it:
// info by default, warnings only from the HTTP client stack.
inline constexpr std::string_view kLogFilterVariable = "SPDLOG_LEVEL";
inline constexpr std::string_view kDefaultLogFilter = "info,http=warn,curl=warn";

// Gives the filter variable its default when it is unset or not valid UTF-8; a value the
// user set is left alone. Returns true when it wrote the default.
bool ensure_log_filter();

}  // namespace qor::app
