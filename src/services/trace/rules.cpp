/*
 * Checks the rules in order and returns true at the first rule whose field is found in the row
 * with scalar text equal to the rule's value, ignoring ASCII case.
 */
#include "services/trace/rules.hpp"

#include "services/trace/blocks.hpp"
#include "support/utf8.hpp"

namespace qor::trace {

bool is_error(const support::Json& row, std::span<const ErrorRule> rules) {
  for (const ErrorRule& rule : rules) {
    const auto found = lookup_entry(row, rule.field);
    if (!found) continue;
    const auto text = scalar_text(*found->value);
    if (text && support::utf8::iequals_ascii(*text, rule.value)) return true;
  }
  return false;
}

}  // namespace qor::trace
