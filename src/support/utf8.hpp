#pragma once
// UTF-8 helpers. Lengths are in bytes unless a function says code points.
#include <cstddef>
#include <string>
#include <string_view>

namespace qor::support::utf8 {

bool is_valid(std::string_view s);
// Replaces every invalid sequence by U+FFFD (one per maximal invalid subpart).
std::string sanitize(std::string_view s);

// Number of code points (Unicode scalar values) in valid UTF-8.
std::size_t count(std::string_view s);
// The first n code points (the whole text when it has fewer).
std::string_view cut(std::string_view s, std::size_t n);

// Full Unicode lower-casing (ICU, root locale): final sigma, multi-character mappings.
std::string lower(std::string_view s);

// ASCII-only case-insensitive equality / lower-casing.
bool iequals_ascii(std::string_view a, std::string_view b);
std::string lower_ascii(std::string_view s);

// Unicode White_Space trimming (the same set Rust's str::trim uses).
bool is_white_space(char32_t c);
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Decodes one code point at s[i], advancing i; invalid bytes yield U+FFFD and advance by one.
char32_t decode(std::string_view s, std::size_t& i);

// A text of more than `max` characters (scalar values; a stray byte of broken UTF-8 counts as
// one) as its first `head` characters, "…" and its last `tail`; a shorter one as it is.
// head + tail must not exceed max.
std::string shorten(std::string_view text, std::size_t max, std::size_t head, std::size_t tail);
void append(std::string& out, char32_t c);

}  // namespace qor::support::utf8
