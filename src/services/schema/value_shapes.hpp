#pragma once
// The shapes of a sampled value that key discovery weighs: the scan notes them once for each
// distinct value it keeps (see TextSet), so that an analysis counts, not re-reads, the values.
#include <cstddef>
#include <string_view>

namespace qor::schema {

// Value texts shorter than this never link tables (status codes, booleans, small numbers).
inline constexpr std::size_t kMinLinkBytes = 8;

// Looks like an identifier: a GUID, a long hex or alphanumeric token with a digit.
bool id_shaped(std::string_view text);

// A value text that reads as a date (yyyy-mm-...) or as Unix seconds or milliseconds.
bool timestamp_shaped(std::string_view text);

}  // namespace qor::schema
