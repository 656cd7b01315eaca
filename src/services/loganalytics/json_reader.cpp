/*
 * Parses JSON text into support::Json with a recursive-descent Reader that walks a pointer over
 * the input. Reader tracks where each value sits in a query answer's layout, and every string
 * found at tables[i].rows[j][k] is handed to the CellReader instead of becoming a Json string.
 * document() reads one value and then requires nothing but whitespace to the end. Every parsing
 * method returns false at the first thing it cannot read, leaving the position where it stopped,
 * and read_json_fast turns that into std::nullopt.
 */
#include "services/loganalytics/json_reader.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

namespace qor::loganalytics {

namespace {

using support::Json;

// Containers are entered at depth 0 upward, and one opened at depth 256 or deeper is refused.
constexpr int kMaxDepth = 256;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point no higher than U+10FFFF, which escape() guarantees. For example, U+00E9
// gives 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Where a value sits in a query answer {"tables":[{"rows":[[cell, ...], ...]}, ...]}.
enum class At { Elsewhere, Answer, Tables, Table, Rows, Row, Cell };

class Reader {
 public:
  Reader(std::string_view text, CellReader cell)
      : p_(text.data()), end_(text.data() + text.size()), cell_(cell) {}

  bool document(Json& out) {
    skip_space();
    // Without a CellReader the answer layout is never tracked, so no value is ever treated as a
    // cell.
    if (!value(out, 0, cell_ != nullptr ? At::Answer : At::Elsewhere)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool value(Json& out, int depth, At at) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(out, depth, at);
      case '[': return array(out, depth, at);
      case '"': {
        if (at == At::Cell) {
          // The cell's text goes through a reused buffer: most are read on as JSON.
          scratch_.clear();
          // The callback may move the text out of scratch_, so it is cleared before each reuse
          // rather than relying on its contents.
          if (!string(scratch_)) return false;
          cell_(scratch_, out);
          return true;
        }
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': return literal("true", Json(true), out);
      case 'f': return literal("false", Json(false), out);
      case 'n': return literal("null", Json(nullptr), out);
      default: return number(out);
    }
  }

  // Matches the exact bytes only. Trailing letters as in "trueX" are left for the caller, which
  // then finds no ',' or end where it expects one.
  bool literal(std::string_view word, Json v, Json& out) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    out = std::move(v);
    return true;
  }

  bool object(Json& out, int depth, At at) {
    if (depth >= kMaxDepth) return false;
    ++p_;
    out = Json::object();
    // The members are filled in place through this reference, so no temporary object is copied in.
    auto& members = out.get_ref<Json::object_t&>();
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::string key;
    for (;;) {
      if (p_ == end_ || *p_ != '"' || !string(key)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      // A repeated member is read into the same slot: the last one wins.
      auto slot = members.try_emplace(members.end(), std::move(key));
      key.clear();
      At inner = At::Elsewhere;
      // Only "tables" directly in the answer and "rows" directly in a table move the layout state
      // on; every other member is read as ordinary JSON.
      if (at == At::Answer && slot->first == "tables") inner = At::Tables;
      if (at == At::Table && slot->first == "rows") inner = At::Rows;
      if (!value(slot->second, depth + 1, inner)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
  }

  bool array(Json& out, int depth, At at) {
    if (depth >= kMaxDepth) return false;
    ++p_;
    out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    // The nesting steps Tables→Table, Rows→Row and Row→Cell, so only the elements of a row's array
    // count as cells.
    const At inner = at == At::Tables ? At::Table
                     : at == At::Rows ? At::Row
                     : at == At::Row  ? At::Cell
                                      : At::Elsewhere;
    // Rows of an answer all have the same length: one allocation per row, not six.
    if (at == At::Row) items.reserve(row_size_);
    for (;;) {
      // The element is appended first and then parsed in place, so a failure leaves a partial
      // array that the caller discards.
      items.emplace_back();
      if (!value(items.back(), depth + 1, inner)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        if (at == At::Row) row_size_ = items.size();
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
    }
  }

  // Reads a string literal at p_ (its opening quote) into `out`, which must be empty.
  bool string(std::string& out) {
    // run marks the start of the bytes not yet copied; it is reset after each escape or multi-byte
    // sequence.
    ++p_;
    const char* run = p_;
    for (;;) {
      // The common case: a run of printable ASCII, copied in one piece.
      while (p_ < end_) {
        const auto c = static_cast<unsigned char>(*p_);
        // Stops at the closing quote, a backslash, a raw control byte, or any byte of 0x80 and up,
        // which utf8_sequence() must validate.
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      out.append(run, p_);
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      // A raw byte below 0x20 is not allowed inside a JSON string and must be written as an
      // escape.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (!utf8_sequence(out)) {
        return false;
      }
      run = p_;
    }
  }

  bool escape(std::string& out) {
    ++p_;
    if (p_ == end_) return false;
    const char c = *p_++;
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    auto cp = hex4();
    // A low surrogate cannot start a pair, so a lone one is refused.
    if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      const auto low = hex4();
      // A bad hex4() returns -1, which this range check also refuses.
      if (low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, static_cast<char32_t>(cp));
    return true;
  }

  // Advances past the four digits only on success; -1 reports too few characters or a non-hex one.
  long hex4() {
    if (end_ - p_ < 4) return -1;
    long v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(p_[i]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    p_ += 4;
    return v;
  }

  // One well-formed multi-byte UTF-8 sequence (no overlongs, surrogates or values past
  // U+10FFFF), copied as it is.
  bool utf8_sequence(std::string& out) {
    const auto b0 = static_cast<unsigned char>(p_[0]);
    int n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // Lead bytes 0xC0, 0xC1 and 0xF5 and above, and stray continuation bytes, fall to the final
    // branch and are refused. The lo and hi bounds on the second byte rule out overlong forms
    // (0xE0, 0xF0), surrogates (0xED) and values past U+10FFFF (0xF4).
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      n = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      n = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (end_ - p_ < n) return false;
    const auto b1 = static_cast<unsigned char>(p_[1]);
    if (b1 < lo || b1 > hi) return false;
    for (int i = 2; i < n; ++i) {
      const auto b = static_cast<unsigned char>(p_[i]);
      if (b < 0x80 || b > 0xBF) return false;
    }
    out.append(p_, static_cast<std::size_t>(n));
    p_ += n;
    return true;
  }

  // Follows the JSON number grammar: an optional '-', a single 0 or a digit run without a leading
  // zero, then an optional fraction and exponent. In "01" only "0" is read, and the caller then
  // fails on the '1'.
  bool number(Json& out) {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    } else {
      return false;
    }
    bool integral = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      integral = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ < end_ && is_digit(*p_)) ++p_;
      integral = false;
    }
    if (integral) {
      // Integers that fit stay integers; larger ones become floating point, as the
      // general parser does.
      if (*start == '-') {
        std::int64_t v = 0;
        if (auto r = std::from_chars(start, p_, v); r.ec == std::errc{} && r.ptr == p_) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (auto r = std::from_chars(start, p_, v); r.ec == std::errc{} && r.ptr == p_) {
          out = v;
          return true;
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(start, p_, d);
    // from_chars reports out of range for 1e400; giving up lets the general parser decide.
    if (r.ec != std::errc{} || r.ptr != p_) return false;  // out of range: not ours to judge
    out = d;
    return true;
  }

  const char* p_;
  const char* end_;
  CellReader cell_;
  std::string scratch_;
  // Carries over from one row to the next, across every table of the document, for the reserve in
  // array().
  std::size_t row_size_ = 0;
};

}  // namespace

std::optional<support::Json> read_json_fast(std::string_view text, CellReader cell) {
  Json out;
  Reader reader(text, cell);
  if (!reader.document(out)) return std::nullopt;
  return out;
}

}  // namespace qor::loganalytics
