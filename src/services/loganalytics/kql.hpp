#pragma once
// Quoting of the pieces that come from users and workspaces. Total: any input yields a
// fragment that stands for exactly that input. Invalid UTF-8 is first replaced by U+FFFD
// (one per maximal invalid subpart), so every fragment is valid UTF-8 text.
#include <string>
#include <string_view>

namespace qor::loganalytics {

// "…" with \\ \" \t \n \r; the other control characters below U+0020 are dropped.
std::string kql_string(std::string_view text);
// ['…'] with \\ and \'; tab, line feed and carriage return as \t \n \r (a KQL literal may
// not hold a raw line break).
std::string table_ref(std::string_view name);
// ['a']['b'] for "a.b": one bracket pair per segment, each quoted as table_ref does.
std::string column_ref(std::string_view path);

}  // namespace qor::loganalytics
