/*
 * Validates, repairs, decodes and encodes UTF-8, and counts, cuts, lower-cases, trims and shortens
 * text by code points. The base of it all is scan, which measures the longest valid prefix at a
 * byte. is_valid, sanitize and decode share scan's byte ranges, so they agree on what is valid.
 * count, cut, trim and shorten walk the text through decode, so a stray byte counts as one
 * character. lower passes non-ASCII text to ICU only after sanitize.
 */
#include "support/utf8.hpp"

#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace qor::support::utf8 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the longest valid prefix of a UTF-8 sequence starting at s[i] (Unicode table 3-7)
// and whether that prefix is a whole code point. A lone invalid byte gives {1, false}.
struct Scan {
  // The bytes consumed: the whole sequence when it is complete, otherwise the bytes up to the
  // first one out of range (at least one).
  std::size_t length;
  bool complete;
  // The decoded code point when the sequence is complete, otherwise U+FFFD.
  char32_t value;
};

// Needs i < s.size(). Worked example, E2 82 followed by x: E2 needs two continuation bytes and
// starts value at 2. 82 is in range, then x is not, so scan gives {2, false} and sanitize writes
// one U+FFFD for both bytes.
Scan scan(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {1, true, b0};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value;
  // The lead byte narrows the first continuation byte's range: E0 rules out overlong forms, ED
  // rules out surrogates, F0 rules out overlong forms and F4 rules out values above U+10FFFF. C0,
  // C1 and F5..FF fall through as lone invalid bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false, kReplacement};
  }
  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    // Running out of text also ends the prefix, keeping the bytes read so far.
    if (i + len >= s.size()) return {len, false, kReplacement};
    const auto b = static_cast<unsigned char>(s[i + len]);
    if (b < lo || b > hi) return {len, false, kReplacement};
    value = (value << 6) | (b & 0x3F);
    ++len;
    // Only the first continuation byte has a narrowed range; every later one is 80..BF.
    lo = 0x80;
    hi = 0xBF;
  }
  return {len, true, value};
}

bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

// The ASCII shortcut skips scan for plain bytes, and any incomplete sequence makes the whole text
// invalid.
bool is_valid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Scan r = scan(s, i);
    if (!r.complete) return false;
    i += r.length;
  }
  return true;
}

std::string sanitize(std::string_view s) {
  // Valid text is copied unchanged. Otherwise each incomplete prefix becomes one U+FFFD; for
  // example, F4 90 80 80 gives four, because F4 stops at 90 and each following byte is a lone
  // invalid byte.
  if (is_valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    Scan r = scan(s, i);
    if (r.complete)
      out.append(s.substr(i, r.length));
    else
      append(out, kReplacement);
    i += r.length;
  }
  return out;
}

// Unlike sanitize, an incomplete prefix moves i on by one byte only, so E2 82 x decodes as U+FFFD,
// U+FFFD, x.
char32_t decode(std::string_view s, std::size_t& i) {
  Scan r = scan(s, i);
  if (!r.complete) {
    ++i;
    return kReplacement;
  }
  i += r.length;
  return r.value;
}

void append(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF are written as U+FFFD, so append emits only valid
  // sequences.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Counts decode steps, so each stray byte in broken text counts as one.
std::size_t count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) decode(s, i);
  return n;
}

// Stops after n decode steps or at the end of the text, so a valid sequence is never split.
std::string_view cut(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) decode(s, i);
  return s.substr(0, i);
}

std::string lower(std::string_view s) {
  // Plain ASCII (nearly every field path) lower-cases the same way without ICU.
  if (all_ascii(s)) return lower_ascii(s);
  const std::string valid = sanitize(s);
  // fromUTF8 receives the bytes as they are, which is why the text was sanitized first.
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Each step decodes one code point and continues only while it is White_Space; a stray byte
// decodes as U+FFFD and ends the trim.
std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    if (!is_white_space(decode(s, next))) break;
    i = next;
  }
  return s.substr(i);
}

// A code point counts only if decoding from its start ends exactly at end. For a trailing lone A0
// the step back reaches a, decoding ends early, and the trim stops rather than reading A0 as a
// no-break space.
std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last code point (at most three continuation bytes).
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    char32_t c = decode(s, next);
    if (next != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string shorten(std::string_view text, std::size_t max, std::size_t head, std::size_t tail) {
  // Byte offsets of the characters, as the decoder walks the text.
  std::vector<std::size_t> starts;
  // One entry per character, so starts[head] is where the head ends and starts[size - tail] is
  // where the tail begins. Example: with 10 characters, max 8, head 3 and tail 2, characters 0..2
  // are kept, then the ellipsis, then characters 8..9.
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    decode(text, i);
  }
  if (starts.size() <= max) return std::string(text);
  std::string out(text.substr(0, starts[head]));
  out += "…";
  out += text.substr(starts[starts.size() - tail]);
  return out;
}

}  // namespace qor::support::utf8
