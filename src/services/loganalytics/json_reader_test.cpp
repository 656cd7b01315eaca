/*
 * Checks that read_json_fast either declines a text or reads exactly what nlohmann's general
 * parser reads, down to the kind of each number. `same` compares two values structurally and type
 * by type. `agrees` wraps that comparison as a gtest assertion that passes whenever the fast
 * reader declines. The tests cover valid texts the fast reader must accept, invalid texts it must
 * decline or at least read alike, a nesting depth limit, and random documents with cut and
 * single-byte-mutated copies.
 */
#include "services/loganalytics/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace qor::loganalytics {
namespace {

using support::Json;

// Same value and the same kind of number all the way down (nlohmann's == calls 1 and 1.0
// equal).
bool same(const Json& a, const Json& b) {
  // type() tells number_integer, number_unsigned and number_float apart, so 1 and 1.0 fail here
  // even though == would accept them.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Walks both objects in step, which compares them key by key only because a plain Json keeps
    // its members sorted by key.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !same(*ia, *ib)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  }
  // Leaves reach == only after their types matched, so a mixed pair such as 1 and 1.0 never gets
  // this far.
  return a == b;
}

// The fast reader may decline, but what it accepts the general parser accepts alike.
::testing::AssertionResult agrees(std::string_view text) {
  const auto fast = read_json_fast(text);
  // With exceptions off, a rejected text yields a discarded value instead of throwing, which the
  // check below tests for.
  const Json general = Json::parse(text, nullptr, false);
  // A decline is always acceptable; only an acceptance has to match the general parser.
  if (!fast) return ::testing::AssertionSuccess();
  if (general.is_discarded()) {
    return ::testing::AssertionFailure() << "accepted what the general parser rejects: " << text;
  }
  if (!same(*fast, general)) {
    return ::testing::AssertionFailure() << "read " << fast->dump() << " instead of "
                                         << general.dump() << " from " << text;
  }
  return ::testing::AssertionSuccess();
}

TEST(FastJson, ReadsWhatTheGeneralParserReads) {
  // Covers the integer limits of 64-bit signed and unsigned values and one past each, exponents,
  // the extremes of double, escapes and surrogate pairs, raw multibyte text, white space around
  // tokens, and duplicate keys.
  static const char* kTexts[] = {
      "0", "-0", "1", "-1", "18446744073709551615", "18446744073709551616",
      "-9223372036854775808", "-9223372036854775809", "1.5", "-0.0", "1e3", "1E+3", "2.5e-3",
      "1.7976931348623157e308", "5e-324", "123456789012345678901234567890",
      "true", "false", "null", R"("")", R"("plain")",
      R"("esc \" \\ \/ \b \f \n \r \t")", R"("\u0041\u00e9\u20ac\ud83d\ude00")", R"("\u0000")",
      "\"Müller 注文 😀\"", "[]", "{}", " [ 1 , 2 ] ", "\t\r\n{\"a\" : [ ] }\n",
      R"({"b":1,"a":2,"c":{"d":[1,{"e":null}]}})", R"({"a":1,"a":2})", R"({"a":{"x":1},"a":[2]})",
      R"([[[[[[[[[[1]]]]]]]]]])", R"({"":""})",
  };
  for (const char* t : kTexts) {
    EXPECT_TRUE(read_json_fast(t).has_value()) << t;
    EXPECT_TRUE(agrees(t));
  }
  // With a duplicate key, the later member wins, as in the general parser.
  EXPECT_EQ(read_json_fast(R"({"a":1,"a":2})")->at("a"), 2);
}

TEST(FastJson, DeclinesWhatIsNotJson) {
  // Some of these, such as the text that opens with a byte order mark, are JSON to the general
  // parser, so the loop below checks only agreement.
  static const std::string_view kTexts[] = {
      "", " ", "01", "-", "+1", "1.", ".5", "1e", "1e+", "--1", "0x10", "NaN", "Infinity",
      "1e400", "-1e400", "tru", "nul", "truex", "[1,]", "[1 2]", "{\"a\":1,}", "{\"a\" 1}",
      "{a:1}", "{'a':1}", "[", "]", "{", "\"unterminated", "\"bad \\x escape\"",
      "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"tab\there\"",
      "\"\xff\"", "\"\xc0\xaf\"", "\"\xe0\x80\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
      "\"\xc3\"", "1 2", "[1] x", "{\"a\":1}}", std::string_view("\"nul\0\"", 6),
      "\xEF\xBB\xBF[1]",  // a byte order mark is left to the general parser
  };
  for (std::string_view t : kTexts) EXPECT_TRUE(agrees(t)) << t;
  // These five must be declined outright rather than merely read alike.
  for (std::string_view t : {"01", "[1,]", "\"\xff\"", "1e400", "\"\\ud800\""}) {
    EXPECT_FALSE(read_json_fast(t).has_value()) << t;
  }
}

// The fast reader's depth limit lies somewhere between 200 and 300 nested arrays.
TEST(FastJson, DeepNestingIsLeftToTheGeneralParser) {
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  EXPECT_FALSE(read_json_fast(deep).has_value());
  const std::string ok = std::string(200, '[') + std::string(200, ']');
  EXPECT_TRUE(read_json_fast(ok).has_value());
}

// Random documents, written plainly and with every non-ASCII character escaped, read back
// alike; cut or mutated copies are read alike or declined.
TEST(FastJson, RandomDocumentsAndMutations) {
  // A fixed seed makes every run generate the same documents.
  std::mt19937 rng(12345);
  // Returns a value in [0, n) by modulo.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // The atoms include a quote, a backslash, a line feed, a control byte and multibyte characters,
  // so every string needs escaping or UTF-8 handling.
  const std::vector<std::string> atoms = {"a", "é", "注", "😀", "\"", "\\", "\n", "\x01", " ", "{"};
  std::function<Json(int)> make = [&](int depth) -> Json {
    // Past depth 3 only cases 0 to 4, which are all scalars, can be chosen, so a document nests at
    // most four containers.
    switch (depth > 3 ? pick(5) : pick(7)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      // rng() yields 32-bit values, so subtracting 2^31 spreads integers over both signs.
      case 2: return static_cast<std::int64_t>(rng()) - (1LL << 31);
      // Scales a 32-bit integer by 2^-20 up to 2^19, giving both fractional and large doubles.
      case 3: return std::ldexp(static_cast<double>(rng()), pick(40) - 20);
      case 4: {
        std::string s;
        for (int i = pick(6); i > 0; --i) s += atoms[static_cast<std::size_t>(pick(10))];
        return s;
      }
      case 5: {
        Json a = Json::array();
        for (int i = pick(4); i > 0; --i) a.push_back(make(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        // A repeated atom key overwrites the earlier member, so an object can end up with fewer
        // members than there were iterations.
        for (int i = pick(4); i > 0; --i) o[atoms[static_cast<std::size_t>(pick(10))]] = make(depth + 1);
        return o;
      }
    }
  };
  for (int round = 0; round < 400; ++round) {
    const Json doc = make(0);
    for (const std::string& text : {doc.dump(), doc.dump(2, ' ', true)}) {
      const auto fast = read_json_fast(text);
      ASSERT_TRUE(fast.has_value()) << text;
      ASSERT_TRUE(same(*fast, Json::parse(text))) << text;
      // Uses == rather than `same`: the general parser reads non-negative integers as unsigned
      // while the generated document holds them as signed.
      ASSERT_EQ(*fast, doc) << text;
      // The cut length runs from 0 through the full size inclusive.
      std::string cut = text.substr(0, static_cast<std::size_t>(pick(static_cast<int>(text.size()) + 1)));
      ASSERT_TRUE(agrees(cut));
      std::string mutated = text;
      // Any byte value from 0 to 255 is written, possibly the same byte that was already there.
      mutated[static_cast<std::size_t>(pick(static_cast<int>(text.size())))] =
          static_cast<char>(pick(256));
      ASSERT_TRUE(agrees(mutated));
    }
  }
}

}  // namespace
}  // namespace qor::loganalytics
