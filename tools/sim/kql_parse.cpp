// Lexer and recursive-descent parser of the query subset.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "sim/kql_ast.hpp"
#include "support/utf8.hpp"

namespace qor::sim {

namespace {

// One lexed token. `kind` decides which payload holds the value: `i` for Int, Span and DateTime,
// `d` for Real, `text` for a Str. Every kind keeps `at` so errors can point back into the source.
struct Token {
  enum class Kind { Ident, Str, Int, Real, Span, DateTime, Punct, End };
  Kind kind = Kind::End;
  std::string text;  // the source text (for errors), or the decoded string of a Str
  std::int64_t i = 0;  // Int, Span (ticks), DateTime (ticks)
  double d = 0;        // Real
  Where at;
};

// Thrown by both the lexer and the parser to unwind straight out of any depth of recursion.
// `parse_query` is the only place that catches it and turns it into an error result.
struct Failure {
  QueryError error;
};

[[noreturn]] void fail_at(const Token& t) {
  QueryError e;
  e.kind = QueryError::Kind::Syntax;
  e.line = t.at.line;
  e.pos = t.at.pos;
  e.token = t.kind == Token::Kind::End ? "<EOF>" : t.text;
  e.message = "Query could not be parsed at '" + e.token + "' on line [" + std::to_string(e.line) + "," +
              std::to_string(e.pos) + "]";
  throw Failure{std::move(e)};
}

// Identifiers are ASCII only, so any other byte falls through to `punct` and is rejected there.
bool ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Maps a timespan suffix to ticks per unit, or nullopt when the suffix is unknown. Matching is
// case-sensitive, so `5H` is rejected while `5h` gives 5 × 3,600 × kTicksPerSecond.
std::optional<std::int64_t> span_unit(std::string_view unit) {
  if (unit == "d" || unit == "day" || unit == "days") return 86'400 * kTicksPerSecond;
  if (unit == "h" || unit == "hr" || unit == "hrs" || unit == "hour" || unit == "hours") return 3'600 * kTicksPerSecond;
  if (unit == "m" || unit == "min" || unit == "minute" || unit == "minutes") return 60 * kTicksPerSecond;
  if (unit == "s" || unit == "sec" || unit == "second" || unit == "seconds") return kTicksPerSecond;
  if (unit == "ms" || unit == "milli" || unit == "millis" || unit == "millisecond" || unit == "milliseconds")
    return kTicksPerMs;
  if (unit == "tick" || unit == "ticks") return 1;
  return std::nullopt;
}

// Turns the whole query text into a token vector in one pass before any parsing starts. `line_`
// and `line_start_` follow newlines so each token records a line and a column.
class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  // Always ends the vector with exactly one End token. The parser depends on this: `peek` clamps
  // to the last element and never reads past it.
  std::vector<Token> run() {
    std::vector<Token> out;
    for (;;) {
      skip_blank();
      Token t;
      // The position is taken after blanks and comments are skipped, so it names the token's first
      // character.
      t.at = {line_, static_cast<int>(i_ - line_start_)};
      if (i_ >= src_.size()) {
        t.kind = Token::Kind::End;
        out.push_back(std::move(t));
        return out;
      }
      const char c = src_[i_];
      if (ident_start(c)) {
        const std::size_t start = i_;
        while (i_ < src_.size() && ident_char(src_[i_])) ++i_;
        t.kind = Token::Kind::Ident;
        t.text = std::string(src_.substr(start, i_ - start));
        // `datetime(` counts as a literal only when the parenthesis follows with no space.
        // Otherwise `datetime` stays a plain identifier.
        if (t.text == "datetime" && i_ < src_.size() && src_[i_] == '(') {
          datetime_literal(t);
        } else if ((t.text == "h" || t.text == "H") && i_ < src_.size() && (src_[i_] == '"' || src_[i_] == '\'')) {
          string_literal(t);  // h"..." hides a literal from logs; the value is the same
        }
      } else if (c == '@' && i_ + 1 < src_.size() && (src_[i_ + 1] == '"' || src_[i_ + 1] == '\'')) {
        ++i_;
        verbatim_literal(t);
      } else if (c == '"' || c == '\'') {
        string_literal(t);
      } else if (digit(c) || (c == '.' && i_ + 1 < src_.size() && digit(src_[i_ + 1]))) {
        number(t);
      } else {
        punct(t);
      }
      out.push_back(std::move(t));
    }
  }

 private:
  // A `//` comment runs up to, but not over, its newline. The next loop turn then counts that
  // newline, keeping the line numbers right.
  void skip_blank() {
    while (i_ < src_.size()) {
      const char c = src_[i_];
      if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '/' && i_ + 1 < src_.size() && src_[i_ + 1] == '/') {
        while (i_ < src_.size() && src_[i_] != '\n') ++i_;
      } else {
        return;
      }
    }
  }

  // Reports everything consumed since `start`, or at least one character. The kind is set to Punct
  // so `fail_at` prints this text rather than `<EOF>`, while `at` still points at the token's
  // start.
  [[noreturn]] void bad(Token& t, std::size_t start) {
    t.kind = Token::Kind::Punct;
    t.text = std::string(src_.substr(start, std::max<std::size_t>(1, i_ - start)));
    fail_at(t);
  }

  // Decodes a quoted string with backslash escapes. Either quote character may open it, and only
  // the same character closes it. A line end, end of input or an unknown escape is a syntax error.
  void string_literal(Token& t) {
    const std::size_t start = i_;
    const char quote = src_[i_++];
    std::string value;
    for (;;) {
      if (i_ >= src_.size() || src_[i_] == '\n') bad(t, start);
      const char c = src_[i_++];
      if (c == quote) break;
      if (c != '\\') {
        value += c;
        continue;
      }
      if (i_ >= src_.size()) bad(t, start);
      const char e = src_[i_++];
      switch (e) {
        case '\\': value += '\\'; break;
        case '"': value += '"'; break;
        case '\'': value += '\''; break;
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case 'r': value += '\r'; break;
        case '0': value += '\0'; break;
        case 'u': {
          unsigned code = 0;
          if (i_ + 4 > src_.size()) bad(t, start);
          auto [end, ec] = std::from_chars(src_.data() + i_, src_.data() + i_ + 4, code, 16);
          if (ec != std::errc{} || end != src_.data() + i_ + 4) bad(t, start);
          i_ += 4;
          // The code point is stored as UTF-8, so a single escape can add up to several bytes to
          // `value`.
          support::utf8::append(value, static_cast<char32_t>(code));
          break;
        }
        default: bad(t, start);
      }
    }
    t.kind = Token::Kind::Str;
    t.text = std::move(value);
  }

  // Verbatim strings have no escapes: backslashes are kept as they are, and only a doubled quote
  // produces a quote. `start` is moved back one so errors show the `@`.
  void verbatim_literal(Token& t) {
    const std::size_t start = i_ - 1;
    const char quote = src_[i_++];
    std::string value;
    for (;;) {
      if (i_ >= src_.size() || src_[i_] == '\n') bad(t, start);
      const char c = src_[i_++];
      if (c == quote) {
        if (i_ < src_.size() && src_[i_] == quote) {  // a doubled quote stands for itself
          value += quote;
          ++i_;
          continue;
        }
        break;
      }
      value += c;
    }
    t.kind = Token::Kind::Str;
    t.text = std::move(value);
  }

  // Scans digits, then an optional fraction and exponent. A fraction is taken only if a digit
  // follows the dot, and an exponent only if a digit, or a sign and a digit, follows the `e`.
  // Either part makes the number Real.
  void number(Token& t) {
    const std::size_t start = i_;
    bool real = false;
    while (i_ < src_.size() && digit(src_[i_])) ++i_;
    if (i_ < src_.size() && src_[i_] == '.' && i_ + 1 < src_.size() && digit(src_[i_ + 1])) {
      real = true;
      ++i_;
      while (i_ < src_.size() && digit(src_[i_])) ++i_;
    }
    if (i_ < src_.size() && (src_[i_] == 'e' || src_[i_] == 'E') && i_ + 1 < src_.size() &&
        (digit(src_[i_ + 1]) || ((src_[i_ + 1] == '-' || src_[i_ + 1] == '+') && i_ + 2 < src_.size() &&
                                 digit(src_[i_ + 2])))) {
      real = true;
      i_ += 2;
      while (i_ < src_.size() && digit(src_[i_])) ++i_;
    }
    // Letters right after the number make it a timespan. `250ms` gives 250 × kTicksPerMs, and
    // `1.5h` gives llround(1.5 × 3,600 × kTicksPerSecond). An unknown suffix such as `10x` fails
    // rather than splitting into 10 and `x`.
    const std::string_view digits_text = src_.substr(start, i_ - start);
    // A unit right after the digits makes a timespan: 5m, 1d, 250ms.
    if (i_ < src_.size() && ident_start(src_[i_])) {
      const std::size_t unit_start = i_;
      while (i_ < src_.size() && ident_char(src_[i_])) ++i_;
      auto unit = span_unit(src_.substr(unit_start, i_ - unit_start));
      if (!unit) bad(t, start);
      double amount = 0;
      std::from_chars(digits_text.data(), digits_text.data() + digits_text.size(), amount);
      t.kind = Token::Kind::Span;
      t.i = static_cast<std::int64_t>(std::llround(amount * static_cast<double>(*unit)));
      t.text = std::string(src_.substr(start, i_ - start));
      return;
    }
    // Without a unit, `text` keeps the digits for error messages.
    t.text = std::string(digits_text);
    if (real) {
      t.kind = Token::Kind::Real;
      std::from_chars(digits_text.data(), digits_text.data() + digits_text.size(), t.d);
    } else {
      t.kind = Token::Kind::Int;
      // An integer too large for int64 makes `from_chars` report an error, which becomes a syntax
      // error at the number.
      auto [end, ec] = std::from_chars(digits_text.data(), digits_text.data() + digits_text.size(), t.i);
      if (ec != std::errc{}) bad(t, start);
    }
  }

  // Takes everything up to the next `)` on the same line, trims it, and strips one pair of
  // matching quotes. It then asks `parse_datetime` for ticks, and `text` keeps the whole
  // `datetime(...)` span. Content that itself contains `)` cannot be written here.
  void datetime_literal(Token& t) {
    const std::size_t start = i_ - t.text.size();
    ++i_;  // (
    const std::size_t open = i_;
    while (i_ < src_.size() && src_[i_] != ')' && src_[i_] != '\n') ++i_;
    if (i_ >= src_.size() || src_[i_] != ')') bad(t, start);
    std::string_view inner = support::utf8::trim(src_.substr(open, i_ - open));
    ++i_;
    if (inner.size() >= 2 && (inner.front() == '"' || inner.front() == '\'') && inner.back() == inner.front())
      inner = inner.substr(1, inner.size() - 2);
    auto ticks = parse_datetime(inner);
    if (!ticks) bad(t, start);
    t.kind = Token::Kind::DateTime;
    t.i = *ticks;
    t.text = std::string(src_.substr(start, i_ - start));
  }

  // Two-character operators are tried first so `==`, `<=` or `<>` are not split into single
  // characters. Any character not in either list ends lexing with an error.
  void punct(Token& t) {
    static constexpr std::string_view kTwo[] = {"==", "!=", "<=", ">=", "=~", "!~", "<>"};
    static constexpr std::string_view kOne = "|,()[]=<>;.-+*/!:{}";
    t.kind = Token::Kind::Punct;
    for (auto two : kTwo) {
      if (src_.substr(i_, 2) == two) {
        t.text = std::string(two);
        i_ += 2;
        return;
      }
    }
    if (kOne.find(src_[i_]) != std::string_view::npos) {
      t.text = std::string(1, src_[i_]);
      ++i_;
      return;
    }
    // Anything else stops the parse here; show the whole UTF-8 character.
    std::size_t end = i_;
    // `decode` moves `end` past one encoded character, so the error shows a whole multibyte
    // character rather than a lone byte.
    support::utf8::decode(src_, end);
    t.text = support::utf8::sanitize(src_.substr(i_, end - i_));
    fail_at(t);
  }

  std::string_view src_;
  std::size_t i_ = 0;
  int line_ = 1;
  std::size_t line_start_ = 0;
};

// The word-form string comparisons that `compare` accepts. Each may also be negated with a leading
// `!` token, as in `!contains`.
const std::set<std::string, std::less<>> kStringOps = {
    "contains", "contains_cs", "startswith", "startswith_cs", "endswith", "endswith_cs", "has", "has_cs",
};

// Recursive-descent parser with one method per grammar rule. `i_` indexes `t_` and never moves
// past the final End token, so lookahead at the end of input always sees End.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  // Parses zero or more `let name = expr;` bindings, then exactly one pipeline, then any trailing
  // semicolons. Anything left before End fails at that token.
  Query query() {
    Query q;
    while (is_ident("let")) {
      Let let;
      let.at = peek().at;
      next();
      let.name = name();
      expect("=");
      let.expr = expr();
      expect(";");
      q.lets.push_back(std::move(let));
    }
    q.body = pipeline();
    while (is_punct(";")) next();
    if (peek().kind != Token::Kind::End) fail_at(peek());
    return q;
  }

 private:
  // Clamping to the last index means lookahead past the end returns End. This needs `t_` to be
  // non-empty, which `Lexer::run` ensures.
  const Token& peek(std::size_t ahead = 0) const {
    return t_[std::min(i_ + ahead, t_.size() - 1)];
  }
  // Returns the current token and advances, but stays on End once reached. The returned reference
  // stays valid because `t_` is never modified after construction.
  const Token& next() {
    const Token& t = t_[i_];
    if (i_ + 1 < t_.size()) ++i_;
    return t;
  }
  bool is_punct(std::string_view p, std::size_t ahead = 0) const {
    return peek(ahead).kind == Token::Kind::Punct && peek(ahead).text == p;
  }
  bool is_ident(std::string_view word, std::size_t ahead = 0) const {
    return peek(ahead).kind == Token::Kind::Ident && peek(ahead).text == word;
  }
  void expect(std::string_view p) {
    if (!is_punct(p)) fail_at(peek());
    next();
  }
  void expect_ident(std::string_view word) {
    if (!is_ident(word)) fail_at(peek());
    next();
  }

  // A plain identifier or a bracketed ['name'] / ["name"].
  bool at_name() const {
    return peek().kind == Token::Kind::Ident ||
           (is_punct("[") && peek(1).kind == Token::Kind::Str && is_punct("]", 2));
  }
  // Both the plain and the bracketed form give just the name string; the brackets are dropped.
  // `fail_at` does not return, so no value is needed after it.
  std::string name() {
    if (peek().kind == Token::Kind::Ident) return next().text;
    if (is_punct("[") && peek(1).kind == Token::Kind::Str && is_punct("]", 2)) {
      next();
      std::string n = next().text;
      next();
      return n;
    }
    fail_at(peek());
  }

  // Accepts only an Int token. A negative count like `-5` is two tokens and fails at the `-`.
  std::int64_t whole_number() {
    if (peek().kind != Token::Kind::Int) fail_at(peek());
    return next().i;
  }

  // A leg is either a parenthesised sub-pipeline, owned through `sub`, or a table name.
  Leg leg() {
    Leg l;
    l.at = peek().at;
    if (is_punct("(")) {
      next();
      l.sub = std::make_unique<Pipeline>(pipeline());
      expect(")");
      return l;
    }
    if (!at_name()) fail_at(peek());
    l.table = name();
    return l;
  }

  // Parameters come before the legs, in any order. A repeated one overwrites the earlier value.
  // Each is recognised only when followed by `=`, so a table called `kind` is still read as a leg.
  // At least one leg is required.
  UnionSpec union_spec() {
    UnionSpec u;
    for (;;) {
      if ((is_ident("withsource") || is_ident("isfuzzy") || is_ident("kind")) && is_punct("=", 1)) {
        const std::string param = next().text;
        next();
        if (param == "withsource") {
          u.withsource = name();
        } else if (param == "isfuzzy") {
          if (is_ident("true")) {
            u.fuzzy = true;
          } else if (!is_ident("false")) {
            fail_at(peek());
          }
          next();
        } else {
          if (!is_ident("outer")) fail_at(peek());  // inner unions are not simulated
          next();
        }
        continue;
      }
      break;
    }
    u.legs.push_back(leg());
    while (is_punct(",")) {
      next();
      u.legs.push_back(leg());
    }
    return u;
  }

  // The source is either a `union` or a single leg, followed by any number of `| op` stages.
  Pipeline pipeline() {
    Pipeline p;
    if (is_ident("union")) {
      next();
      p.uni = union_spec();
    } else {
      p.source = leg();
    }
    while (is_punct("|")) {
      next();
      p.ops.push_back(op());
    }
    return p;
  }

  // The tokens that may legally follow an operator: another stage, the end of a sub-pipeline or
  // statement, or the end of input.
  bool at_op_end() const {
    return is_punct("|") || is_punct(")") || is_punct(";") || peek().kind == Token::Kind::End;
  }

  // The `name =` prefix is optional, and `a.name` stays empty without it. `x == 1` is not taken as
  // an assignment because `==` is lexed as one token, not as `=`.
  Assign assign() {
    Assign a;
    if (peek().kind == Token::Kind::Ident && is_punct("=", 1)) {
      a.name = next().text;
      next();
    } else if (is_punct("[") && peek(1).kind == Token::Kind::Str && is_punct("]", 2) && is_punct("=", 3)) {
      a.name = name();
      next();
    }
    a.expr = expr();
    return a;
  }

  // With `stop_at_by`, a `by` right after `summarize` gives an empty aggregate list, so `summarize
  // by x` parses.
  std::vector<Assign> assign_list(bool stop_at_by) {
    std::vector<Assign> items;
    if (at_op_end() || (stop_at_by && is_ident("by"))) return items;
    items.push_back(assign());
    while (is_punct(",")) {
      next();
      items.push_back(assign());
    }
    return items;
  }

  // `asc` sets `desc` to false, while `desc` leaves the value as constructed. `nulls first|last`
  // sets `nulls_first` only when written.
  SortKey sort_key() {
    SortKey k;
    k.expr = expr();
    if (is_ident("asc")) {
      k.desc = false;
      next();
    } else if (is_ident("desc")) {
      next();
    }
    if (is_ident("nulls")) {
      next();
      if (is_ident("first")) {
        k.nulls_first = true;
      } else if (is_ident("last")) {
        k.nulls_first = false;
      } else {
        fail_at(peek());
      }
      next();
    }
    return k;
  }

  // Dispatches on the leading keyword. Every branch must stop at an operator end, so extra tokens
  // such as `take 5 x` fail at `x`.
  Op op() {
    Op o;
    o.at = peek().at;
    if (peek().kind != Token::Kind::Ident) fail_at(peek());
    const std::string word = next().text;
    if (word == "where" || word == "filter") {
      o.kind = Op::Kind::Where;
      o.predicate = expr();
    } else if (word == "extend") {
      o.kind = Op::Kind::Extend;
      o.items = assign_list(false);
      if (o.items.empty()) fail_at(peek());
    } else if (word == "project") {
      o.kind = Op::Kind::Project;
      o.items = assign_list(false);
      if (o.items.empty()) fail_at(peek());
    } else if (word == "summarize") {
      o.kind = Op::Kind::Summarize;
      o.items = assign_list(true);
      if (is_ident("by")) {
        next();
        o.by = assign_list(false);
        if (o.by.empty()) fail_at(peek());
      }
      // `summarize` needs at least one aggregate or one grouping key.
      if (o.items.empty() && o.by.empty()) fail_at(peek());
    } else if (word == "distinct") {
      o.kind = Op::Kind::Distinct;
      if (is_punct("*")) {
        next();
        o.all_columns = true;
      } else {
        o.columns.push_back(name());
        while (is_punct(",")) {
          next();
          o.columns.push_back(name());
        }
      }
    } else if (word == "order" || word == "sort") {
      o.kind = Op::Kind::Sort;
      expect_ident("by");
      o.keys.push_back(sort_key());
      while (is_punct(",")) {
        next();
        o.keys.push_back(sort_key());
      }
    } else if (word == "take" || word == "limit") {
      o.kind = Op::Kind::Take;
      o.limit = whole_number();
    } else if (word == "top") {
      o.kind = Op::Kind::Top;
      o.limit = whole_number();
      expect_ident("by");
      o.keys.push_back(sort_key());
      while (is_punct(",")) {
        next();
        o.keys.push_back(sort_key());
      }
    } else if (word == "count") {
      o.kind = Op::Kind::Count;
    } else if (word == "union") {
      o.kind = Op::Kind::Union;
      o.uni = union_spec();
    } else {
      // Steps back onto the unknown keyword so the error names it instead of the token after it.
      --i_;
      fail_at(peek());
    }
    if (!at_op_end()) fail_at(peek());
    return o;
  }

  // Expressions, loosest binding first.
  ExprPtr expr() { return or_expr(); }

  ExprPtr binary(std::string op, ExprPtr l, ExprPtr r, Where at) {
    auto e = std::make_unique<Expr>();
    e->kind = Expr::Kind::Binary;
    e->name = std::move(op);
    e->at = at;
    e->args.push_back(std::move(l));
    e->args.push_back(std::move(r));
    return e;
  }

  // Precedence climbs from `or` through `and` to comparisons, so `a or b and c` parses as `a or (b
  // and c)`. Both `or` and `and` associate to the left.
  ExprPtr or_expr() {
    ExprPtr l = and_expr();
    while (is_ident("or")) {
      const Where at = next().at;
      l = binary("or", std::move(l), and_expr(), at);
    }
    return l;
  }

  ExprPtr and_expr() {
    ExprPtr l = compare();
    while (is_ident("and")) {
      const Where at = next().at;
      l = binary("and", std::move(l), compare(), at);
    }
    return l;
  }

  // Takes at most one comparison, with postfix operands on both sides. A second operator in `a ==
  // b == c` is left unconsumed for the caller to reject. `<>` is stored as `!=`.
  ExprPtr compare() {
    ExprPtr l = postfix();
    const Token& t = peek();
    std::string op;
    if (t.kind == Token::Kind::Punct &&
        (t.text == "==" || t.text == "!=" || t.text == "<>" || t.text == "<" || t.text == "<=" ||
         t.text == ">" || t.text == ">=" || t.text == "=~" || t.text == "!~")) {
      op = t.text == "<>" ? "!=" : t.text;
      next();
    } else if (t.kind == Token::Kind::Ident && kStringOps.contains(t.text)) {
      op = t.text;
      next();
    } else if (is_punct("!") && peek(1).kind == Token::Kind::Ident && kStringOps.contains(peek(1).text)) {
      next();
      op = "!" + next().text;
    } else if (is_ident("between") || (is_punct("!") && peek(1).kind == Token::Kind::Ident &&
                                       peek(1).text == "between")) {
      return between(std::move(l));
    } else {
      return l;
    }
    // `t` still refers to the operator token, so the node is placed at the operator rather than
    // the left operand.
    return binary(op, std::move(l), postfix(), t.at);
  }

  // x between (lo .. hi), x !between (lo .. hi): a Binary "between" or "!between" of
  // three operands.
  ExprPtr between(ExprPtr l) {
    const Where at = peek().at;
    std::string op = "between";
    if (is_punct("!")) {
      next();
      op = "!between";
    }
    // Skips the `between` word.
    next();
    expect("(");
    ExprPtr lo = postfix();
    expect(".");
    expect(".");
    ExprPtr hi = postfix();
    expect(")");
    ExprPtr e = binary(op, std::move(l), std::move(lo), at);
    e->args.push_back(std::move(hi));
    return e;
  }

  // Applies `[index]` and `.member` left to right, so `a.b[0]` is Index(Member(a, b), 0). A dot
  // not followed by an identifier is left alone, so the `..` of `between` still works.
  ExprPtr postfix() {
    ExprPtr e = primary();
    for (;;) {
      if (is_punct("[")) {
        auto index = std::make_unique<Expr>();
        index->kind = Expr::Kind::Index;
        index->at = next().at;
        index->args.push_back(std::move(e));
        index->args.push_back(expr());
        expect("]");
        e = std::move(index);
      } else if (is_punct(".") && peek(1).kind == Token::Kind::Ident) {
        auto member = std::make_unique<Expr>();
        member->kind = Expr::Kind::Member;
        member->at = next().at;
        member->name = next().text;
        member->args.push_back(std::move(e));
        e = std::move(member);
      } else {
        return e;
      }
    }
  }

  ExprPtr literal(Value v, Type type, Where at) {
    auto e = std::make_unique<Expr>();
    e->kind = Expr::Kind::Literal;
    e->value = std::move(v);
    e->type = type;
    e->at = at;
    return e;
  }

  ExprPtr primary() {
    const Token& t = peek();
    switch (t.kind) {
      case Token::Kind::Str: next(); return literal(Value::text(t.text), Type::String, t.at);
      case Token::Kind::Int: next(); return literal(Value::integer(t.i), Type::Long, t.at);
      case Token::Kind::Real: next(); return literal(Value::real(t.d), Type::Real, t.at);
      case Token::Kind::Span: next(); return literal(Value::integer(t.i), Type::TimeSpan, t.at);
      case Token::Kind::DateTime: next(); return literal(Value::integer(t.i), Type::DateTime, t.at);
      case Token::Kind::End: fail_at(t);
      default: break;
    }
    // A minus is folded into the literal only for a number or timespan directly after it: `-2h`
    // becomes a negative TimeSpan literal. A minus before anything else fails below.
    if (is_punct("-") && (peek(1).kind == Token::Kind::Int || peek(1).kind == Token::Kind::Real ||
                          peek(1).kind == Token::Kind::Span)) {
      next();
      const Token& n = next();
      if (n.kind == Token::Kind::Real) return literal(Value::real(-n.d), Type::Real, t.at);
      return literal(Value::integer(-n.i), n.kind == Token::Kind::Span ? Type::TimeSpan : Type::Long, t.at);
    }
    if (is_punct("(")) {
      next();
      ExprPtr e = expr();
      expect(")");
      return e;
    }
    if (is_punct("[")) {
      if (!(peek(1).kind == Token::Kind::Str && is_punct("]", 2))) fail_at(peek(1));
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Kind::Name;
      e->at = t.at;
      e->name = name();
      return e;
    }
    if (t.kind != Token::Kind::Ident) fail_at(t);
    // `true` and `false` are keywords here, so they can never be column names unless bracketed.
    if (t.text == "true" || t.text == "false") {
      next();
      return literal(Value::boolean(t.text == "true"), Type::Bool, t.at);
    }
    auto e = std::make_unique<Expr>();
    e->at = t.at;
    e->name = next().text;
    // A name followed by `(` is a call with zero or more comma-separated arguments; otherwise it
    // is a column or variable reference.
    if (is_punct("(")) {
      next();
      e->kind = Expr::Kind::Call;
      if (!is_punct(")")) {
        e->args.push_back(expr());
        while (is_punct(",")) {
          next();
          e->args.push_back(expr());
        }
      }
      expect(")");
    } else {
      e->kind = Expr::Kind::Name;
    }
    return e;
  }

  std::vector<Token> t_;
  std::size_t i_ = 0;
};

void collect_tables(const Pipeline& p, std::vector<std::string>& out);

// Recurses into a sub-pipeline, or records a table name the first time it is seen. A linear search
// keeps first-seen order without duplicates.
void collect_leg(const Leg& l, std::vector<std::string>& out) {
  if (l.sub) {
    collect_tables(*l.sub, out);
  } else if (std::find(out.begin(), out.end(), l.table) == out.end()) {
    out.push_back(l.table);
  }
}

// Walks the source or union legs first, then the legs of each operator's union spec.
void collect_tables(const Pipeline& p, std::vector<std::string>& out) {
  if (p.uni) {
    for (const auto& l : p.uni->legs) collect_leg(l, out);
  } else {
    collect_leg(p.source, out);
  }
  for (const auto& op : p.ops)
    for (const auto& l : op.uni.legs) collect_leg(l, out);
}

}  // namespace

void QueryDeleter::operator()(Query* q) const { delete q; }

// Runs the lexer and parser. Any Failure thrown by either becomes the unexpected value; other
// exceptions pass through. The parsed Query is allocated here and handed to `ParsedQuery` as a raw
// pointer.
std::expected<ParsedQuery, QueryError> parse_query(std::string_view text) {
  try {
    Parser parser(Lexer(text).run());
    return ParsedQuery(new Query(parser.query()));
  } catch (Failure& f) {
    return std::unexpected(std::move(f.error));
  }
}

// Reads only the pipeline body. Tables named only inside `let` expressions are not collected.
std::vector<std::string> table_names(const Query& query) {
  std::vector<std::string> out;
  collect_tables(query.body, out);
  return out;
}

}  // namespace qor::sim
