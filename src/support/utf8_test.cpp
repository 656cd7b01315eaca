#include "support/utf8.hpp"

#include <gtest/gtest.h>

namespace qor::support::utf8 {
namespace {

TEST(Utf8, SanitizeReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case kCases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\uFFFD" "b"},
      // a truncated three-byte sequence is one subpart, so one replacement
      {"\xE2\x82" "x", "\uFFFD" "x"},
      // an overlong two-byte form: two separate invalid bytes
      {"\xC0\xAF", "\uFFFD\uFFFD"},
      // an encoded surrogate: E0..EF lead with a continuation out of range
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      // above U+10FFFF
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(sanitize(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid(c.in), c.in == c.out) << c.in;
    EXPECT_TRUE(is_valid(sanitize(c.in)));
  }
}

TEST(Utf8, CountAndCutByCodePoints) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(count(s), 5u);
  EXPECT_EQ(cut(s, 0), "");
  EXPECT_EQ(cut(s, 2), "a\xC3\xA9");
  EXPECT_EQ(cut(s, 4), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(cut(s, 99), s);
  EXPECT_EQ(count(""), 0u);
}

TEST(Utf8, LowerIsFullUnicodeLowerCasing) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case kCases[] = {
      {"Properties.OrderId", "properties.orderid"},
      {"\xC3\x84PFEL", "\xC3\xA4pfel"},                     // ÄPFEL
      {"\xC4\xB0", "i\xCC\x87"},                            // İ -> i + combining dot above
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας (final sigma)
      {"\xE1\xBA\x9E", "\xC3\x9F"},                         // ẞ -> ß
      {"K\xE2\x84\xAA", "kk"},                              // Kelvin sign
      {"a\xFF" "B", "a\uFFFD" "b"},                         // invalid input is sanitized first
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(lower(c.in), c.out) << c.in;
}

TEST(Utf8, AsciiHelpersLeaveOtherBytesAlone) {
  EXPECT_TRUE(iequals_ascii("Retry-After", "retry-after"));
  EXPECT_FALSE(iequals_ascii("Retry-After", "retry-afte"));
  EXPECT_FALSE(iequals_ascii("\xC3\x84", "\xC3\xA4"));
  EXPECT_EQ(lower_ascii("AbC\xC3\x84"), "abc\xC3\x84");
}

TEST(Utf8, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\n\r\v\f x y \xC2\xA0"), "x y");
  EXPECT_EQ(trim("\xE3\x80\x80value\xE2\x80\xA8\xC2\x85"), "value");  // ideographic space, LS, NEL
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
  EXPECT_EQ(trim("   "), "");
  // zero-width space and BOM are not White_Space
  EXPECT_EQ(trim("\xE2\x80\x8B" "a\xEF\xBB\xBF"), "\xE2\x80\x8B" "a\xEF\xBB\xBF");
  // a stray continuation byte at the end is not mistaken for a space
  EXPECT_EQ(trim_end("a\xA0"), "a\xA0");
  EXPECT_FALSE(is_white_space(0x180E));
  EXPECT_TRUE(is_white_space(0x205F));
}

TEST(Utf8, DecodeAndAppendRoundTrip) {
  std::string out;
  for (char32_t c : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}) append(out, c);
  std::size_t i = 0;
  EXPECT_EQ(decode(out, i), U'a');
  EXPECT_EQ(decode(out, i), U'\u00E9');
  EXPECT_EQ(decode(out, i), U'\u20AC');
  EXPECT_EQ(decode(out, i), U'\U0001F600');
  EXPECT_EQ(i, out.size());

  const std::string bad = "\xE2\x82x";
  i = 0;
  EXPECT_EQ(decode(bad, i), U'\uFFFD');
  EXPECT_EQ(i, 1u);
}

}  // namespace
}  // namespace qor::support::utf8
