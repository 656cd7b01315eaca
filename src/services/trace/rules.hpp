#pragma once
// Whether a row is a failure by the workspace's error rules.
#include <span>

#include "services/trace/error_rule.hpp"
#include "support/json.hpp"

namespace qor::trace {

// True when some rule's field holds, in this row, a scalar whose text equals the rule's
// value ignoring ASCII case (whole text: 500 matches 500, not 5000).
bool is_error(const support::Json& row, std::span<const ErrorRule> rules);

}  // namespace qor::trace
