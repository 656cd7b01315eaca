#pragma once
// The scalar values of a card's row, each a target: a small menu follows the value (under the
// key that binds its field, when there is one), finds it in the trace, or copies it.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "services/trace/blocks.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

// The row's scalar values as (dotted path, text), members in byte order, through nested objects
// (not into arrays), at most `limit` of them.
std::vector<std::pair<std::string, std::string>> scalar_values(const support::Json& row, std::size_t limit);

// A `field=value` term of the find language; quoted when the value holds a space, "=" or ":".
std::string find_term(const std::string& field, const std::string& value);

struct DocValuesProps {
  trace::SharedRow row;
  ui::Callback<std::string, std::string> on_follow;  // field path, value
  ui::Callback<std::string> on_find;                 // a term of the find language
  bool operator==(const DocValuesProps&) const = default;
};
ui::Element DocValues(ui::Scope& scope, const DocValuesProps& props);

}  // namespace qor::screens
