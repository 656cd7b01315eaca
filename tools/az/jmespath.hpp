#pragma once
// The part of JMESPath that --query arguments use: fields, "@", "[]" projections, "[n]"
// indexes, sub-expressions with "." and multi-select hashes ({id:id,name:name}).
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qor::azstandin {

using Json = nlohmann::ordered_json;

std::expected<Json, std::string> jmespath(std::string_view expression, const Json& data);

}  // namespace qor::azstandin
