#pragma once
// A per-workspace rule: a row whose field holds the value is a failure.
#include <expected>
#include <string>

#include "support/json.hpp"

namespace qor::trace {

struct ErrorRule {
  std::string field;    // lower-case dotted path
  std::string display;  // may be empty
  std::string value;

  // "{name} = {value}": the display name, else the last segment of the path.
  std::string label() const;
  bool operator==(const ErrorRule&) const = default;
};

// "field" and "value" are required strings, "display" defaults to ""; other members ignored.
// (Repeated members are caught by the strict parser that read the document.)
std::expected<ErrorRule, std::string> error_rule_from_json(const support::Json& j);
support::OrderedJson error_rule_to_json(const ErrorRule& rule);

}  // namespace qor::trace
