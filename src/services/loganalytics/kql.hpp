#pragma once
// Quoting of the pieces that come from users and workspaces. Total: any input, valid UTF-8
// or not, yields a fragment that stands for exactly that input.
#include <string>
#include <string_view>

namespace qor::loganalytics {

std::string kql_string(std::string_view text);   // "…" with \\ \" \t \n \r
std::string table_ref(std::string_view name);    // ['…']
std::string column_ref(std::string_view path);   // ['a']['b'] for "a.b"

}  // namespace qor::loganalytics
