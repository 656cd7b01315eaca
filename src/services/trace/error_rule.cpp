/*
 * Parses, serialises and labels error rules: error_rule_from_json reads the string members
 * "field", "value" and optionally "display", and returns the first problem as a message.
 * error_rule_to_json always writes all three members, including an empty display. label builds the
 * rule's caption from the display name, or the path's last segment when no display name is set.
 */
#include "services/trace/error_rule.hpp"

namespace qor::trace {

std::string ErrorRule::label() const {
  std::string name = display;
  if (name.empty()) {
    // With no display name, only the text after the last dot is used. For example, field
    // "properties.status" with value "500" gives "status = 500", and a field without a dot is used
    // whole.
    auto dot = field.rfind('.');
    name = dot == std::string::npos ? field : field.substr(dot + 1);
  }
  return name + " = " + value;
}

std::expected<ErrorRule, std::string> error_rule_from_json(const support::Json& j) {
  if (!j.is_object()) return std::unexpected("an error rule must be an object");
  auto text = [&](const char* key) -> const support::Json* {
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  };
  ErrorRule rule;
  // Each member goes through the same check, and the first failure returns at once. A missing
  // optional "display" leaves it empty.
  for (auto [key, out, required] : {std::tuple{"field", &rule.field, true},
                                    std::tuple{"display", &rule.display, false},
                                    std::tuple{"value", &rule.value, true}}) {
    const support::Json* v = text(key);
    if (!v) {
      if (required) return std::unexpected(std::string("an error rule lacks \"") + key + "\"");
      continue;
    }
    if (!v->is_string()) return std::unexpected(std::string("an error rule's \"") + key + "\" is not a string");
    *out = v->get<std::string>();
  }
  return rule;
}

support::OrderedJson error_rule_to_json(const ErrorRule& rule) {
  support::OrderedJson j = support::OrderedJson::object();
  j["field"] = rule.field;
  j["display"] = rule.display;
  j["value"] = rule.value;
  return j;
}

}  // namespace qor::trace
