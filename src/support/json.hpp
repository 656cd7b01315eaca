#pragma once
// Strict JSON reading (a repeated member is an error) and the writers of stored documents.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qor::support {

using Json = nlohmann::json;              // objects keep keys in byte order, as rows need
using OrderedJson = nlohmann::ordered_json;  // objects keep insertion order, for stored files

// Parses one JSON document (surrounding white space allowed). Fails with a readable message
// on syntax errors, trailing garbage and objects that repeat a member name.
std::expected<Json, std::string> parse_strict(std::string_view text);
std::expected<OrderedJson, std::string> parse_strict_ordered(std::string_view text);

// Lenient parse (repeated members: the last wins); for service answers where that is harmless.
std::expected<Json, std::string> parse(std::string_view text);

// Compact text ({"a":1,"b":[2]}); invalid UTF-8 in strings is replaced, never thrown on.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);
// Two-space pretty form, `"key": value`, empty containers as [] and {}, no trailing newline.
std::string dump_pretty(const Json& value);
std::string dump_pretty(const OrderedJson& value);

// The JSON text of a number exactly as our writer prints it: integers in decimal,
// fractions in the shortest form that reads back to the same double.
std::string number_text(const Json& number);

}  // namespace qor::support
