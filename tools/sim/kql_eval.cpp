// Evaluation of parsed queries over a workspace, with the service's typing rules: string
// cells are never null, a union's columns are the union of its legs' columns (renamed with
// a type suffix where two legs disagree on a type), comparisons of unrelated types are
// semantic errors.
#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "sim/kql_ast.hpp"
#include "support/utf8.hpp"

namespace qor::sim {

namespace {

// The exception every semantic error in this file throws. evaluate catches it and returns its
// error; eval_union reads unresolved_table to tell a missing table apart from every other failure.
struct Failure {
  QueryError error;
  bool unresolved_table = false;  // a fuzzy union drops such a leg instead of failing
};

// Wraps the message in a Semantic-kind QueryError and throws it, so it never returns. bind_call,
// bind and the table lookup can therefore end a branch that has no value to return with this call.
[[noreturn]] void semantic(std::string message, bool unresolved_table = false) {
  QueryError e;
  e.kind = QueryError::Kind::Semantic;
  e.message = std::move(message);
  throw Failure{std::move(e), unresolved_table};
}

// Rows point either into the workspace or into storage the frame keeps alive.
struct Frame {
  std::vector<Column> columns;
  // Pointers rather than copies, so where, sort and take can drop or reorder rows without touching
  // their cells.
  std::vector<const Row*> rows;
  // Each storage deque made by fresh_storage lives as long as this frame does. A deque is used
  // because push_back never moves the elements already in it, so pointers taken after earlier
  // pushes stay valid.
  std::vector<std::shared_ptr<const std::deque<Row>>> keep;

  // Linear search that returns the first column with the name, or -1 when there is none. distinct
  // uses it to resolve its column list.
  int index(std::string_view name) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i].name == name) return static_cast<int>(i);
    return -1;
  }
};

// A let-bound value stored with its static type, so that later references to the name can bind as
// typed constants.
struct Typed {
  Value value;
  Type type = Type::String;
};

// Shared by the whole evaluation. evaluate fills lets in query order before the body runs, so each
// let and the body see only the lets bound before them; std::less<> makes the map's lookups
// transparent.
struct Env {
  const Workspace& ws;
  const QueryContext& ctx;
  std::map<std::string, Typed, std::less<>> lets;
};

// ---- bound scalar expressions -------------------------------------------------------------

struct Bound {
  // Every kind of node a bound scalar expression can have. bind builds a tree of these once per
  // operator, and eval walks it once per row.
  enum class Op {
    Const, Column, Not, And, Or, Compare, StrOp, ToString, ToLong, ToReal, ToDateTime,
    IsEmpty, IsNotEmpty, IsNull, IsNotNull, Ago, PackAll, Index, Strlen, ToLower, ToUpper, Hash,
  };
  Op op = Op::Const;
  Type type = Type::String;
  Value constant;
  // Index into the Scope's columns at bind time. eval reads row[column], so the row it is given
  // must have the same layout as the columns the node was bound against.
  int column = -1;
  std::string name;  // the operator of Compare and StrOp
  bool flag = false;  // pack_all(true)
  // A copy of the scope's columns taken at bind time. eval pairs them with row cells by position,
  // so the row must keep that order.
  std::vector<Column> columns;  // pack_all: the columns it packs
  std::vector<Bound> kids;
};

Bound make(Bound::Op op, Type type) {
  Bound b;
  b.op = op;
  b.type = type;
  return b;
}

Bound constant(Type type, Value value) {
  Bound b = make(Bound::Op::Const, type);
  b.constant = std::move(value);
  return b;
}

// What names may resolve to while an operator binds: the columns in view, then the let values in
// env. It holds references, so the columns vector must outlive every bind call made with it.
struct Scope {
  const std::vector<Column>& columns;
  const Env& env;
  std::string_view op;  // "where", "extend", ... for messages
};

// Names accepted only inside summarize. Outside it, bind_call reports them as misplaced rather
// than unknown; "any" is accepted as another name for take_any.
constexpr std::string_view kAggregates[] = {"count", "countif", "sum", "min", "max", "avg",
                                            "make_list", "make_set", "dcount", "take_any", "any"};

bool is_aggregate(std::string_view name) {
  return std::find(std::begin(kAggregates), std::end(kAggregates), name) != std::end(kAggregates);
}

// Dynamic matches anything because its runtime kind decides. All numeric types match each other,
// and string matches guid; otherwise the types must be equal, so long against real passes while
// datetime against timespan or string against long fails.
bool comparable(Type a, Type b) {
  if (a == Type::Dynamic || b == Type::Dynamic) return true;
  if (is_numeric(a) && is_numeric(b)) return true;
  auto textual = [](Type t) { return t == Type::String || t == Type::Guid; };
  if (textual(a) && textual(b)) return true;
  return a == b;
}

// Builds the message prefix for an operator, e.g. "'where' operator: ".
std::string quoted(std::string_view op) { return "'" + std::string(op) + "' operator: "; }

Bound bind(const Expr& e, const Scope& s);

// Checks for exactly one argument, then binds it. The result type comes from the caller and not
// from the argument, so tolong over a string column is still typed Long and only fails, to null,
// per row.
Bound one_arg(const Expr& e, const Scope& s, Bound::Op op, Type type) {
  if (e.args.size() != 1)
    semantic(quoted(s.op) + "function '" + e.name + "' expects 1 argument, got " + std::to_string(e.args.size()));
  Bound b = make(op, type);
  b.kids.push_back(bind(*e.args[0], s));
  return b;
}

// Dispatch by function name. Most conversions accept any argument type and settle it per row;
// not() and ago() check their argument's type after binding it, and a name that matches nothing
// ends in a semantic error.
Bound bind_call(const Expr& e, const Scope& s) {
  const std::string& f = e.name;
  if (f == "tostring") return one_arg(e, s, Bound::Op::ToString, Type::String);
  if (f == "tolong") return one_arg(e, s, Bound::Op::ToLong, Type::Long);
  if (f == "toint") return one_arg(e, s, Bound::Op::ToLong, Type::Int);
  if (f == "todouble" || f == "toreal") return one_arg(e, s, Bound::Op::ToReal, Type::Real);
  if (f == "todatetime") return one_arg(e, s, Bound::Op::ToDateTime, Type::DateTime);
  if (f == "isempty") return one_arg(e, s, Bound::Op::IsEmpty, Type::Bool);
  if (f == "isnotempty") return one_arg(e, s, Bound::Op::IsNotEmpty, Type::Bool);
  if (f == "isnull") return one_arg(e, s, Bound::Op::IsNull, Type::Bool);
  if (f == "isnotnull") return one_arg(e, s, Bound::Op::IsNotNull, Type::Bool);
  if (f == "strlen") return one_arg(e, s, Bound::Op::Strlen, Type::Long);
  if (f == "tolower") return one_arg(e, s, Bound::Op::ToLower, Type::String);
  if (f == "toupper") return one_arg(e, s, Bound::Op::ToUpper, Type::String);
  if (f == "hash") return one_arg(e, s, Bound::Op::Hash, Type::Long);
  if (f == "not") {
    Bound b = one_arg(e, s, Bound::Op::Not, Type::Bool);
    if (b.kids[0].type != Type::Bool) semantic(quoted(s.op) + "not() expects a bool argument");
    return b;
  }
  if (f == "now") {
    if (!e.args.empty()) semantic(quoted(s.op) + "function 'now' expects no arguments");
    // Folded into a constant at bind time, so every row and every operator in the query sees the
    // same instant.
    return constant(Type::DateTime, Value::integer(s.env.ctx.now));
  }
  if (f == "ago") {
    Bound b = one_arg(e, s, Bound::Op::Ago, Type::DateTime);
    if (b.kids[0].type != Type::TimeSpan) semantic(quoted(s.op) + "ago() expects a timespan argument");
    return b;
  }
  if (f == "pack_all") {
    Bound b = make(Bound::Op::PackAll, Type::Dynamic);
    // Takes the columns in view at this point, not those of a later operator.
    b.columns = s.columns;
    if (e.args.size() > 1) semantic(quoted(s.op) + "function 'pack_all' expects at most 1 argument");
    if (e.args.size() == 1) {
      const Expr& a = *e.args[0];
      // The flag is read here at bind time, so only a literal bool is accepted, not an expression
      // that yields one.
      if (a.kind != Expr::Kind::Literal || a.type != Type::Bool)
        semantic(quoted(s.op) + "pack_all() expects a bool constant");
      b.flag = std::get<bool>(a.value.data);
    }
    return b;
  }
  // An aggregate used outside summarize gets its own message instead of "Unknown function".
  if (is_aggregate(f)) semantic("Function '" + f + "' cannot be invoked in current context");
  semantic("Unknown function: '" + f + "'.");
}

// Resolves names to column slots or let constants, fixes the static type of each node and rejects
// ill-typed operands. The resulting tree is what eval runs for every row.
Bound bind(const Expr& e, const Scope& s) {
  switch (e.kind) {
    case Expr::Kind::Literal:
      return constant(e.type, e.value);
    case Expr::Kind::Name: {
      // Columns are searched before lets, so a column shadows a let with the same name.
      for (std::size_t i = 0; i < s.columns.size(); ++i) {
        if (s.columns[i].name == e.name) {
          Bound b = make(Bound::Op::Column, s.columns[i].type);
          b.column = static_cast<int>(i);
          return b;
        }
      }
      // A let reference becomes a constant holding the value evaluate computed once for it.
      if (auto let = s.env.lets.find(e.name); let != s.env.lets.end())
        return constant(let->second.type, let->second.value);
      semantic(quoted(s.op) + "Failed to resolve scalar expression named '" + e.name + "'");
    }
    case Expr::Kind::Call:
      return bind_call(e, s);
    case Expr::Kind::Index:
    // Member access is bound as Index with a constant string key, so a.b and a["b"] evaluate the
    // same way.
    case Expr::Kind::Member: {
      Bound b = make(Bound::Op::Index, Type::Dynamic);
      b.kids.push_back(bind(*e.args[0], s));
      if (b.kids[0].type != Type::Dynamic)
        semantic(quoted(s.op) + "the expression indexed with [] or . must be of type dynamic, not " +
                 std::string(type_name(b.kids[0].type)));
      if (e.kind == Expr::Kind::Member) {
        b.kids.push_back(constant(Type::String, Value::text(e.name)));
      } else {
        b.kids.push_back(bind(*e.args[1], s));
        const Type t = b.kids[1].type;
        // An object key has to be a string and an array index a whole number; dynamic is allowed
        // because its kind is only known per row.
        if (t != Type::String && t != Type::Int && t != Type::Long && t != Type::Dynamic)
          semantic(quoted(s.op) + "an index must be a string or a whole number");
      }
      return b;
    }
    case Expr::Kind::Binary: {
      if (e.name == "between" || e.name == "!between") {
        // lo <= x <= hi, inclusive at both ends.
        Bound x = bind(*e.args[0], s);
        Bound both = make(Bound::Op::And, Type::Bool);
        // Turns x between (1 .. 5) into x >= 1 and x <= 5. The bound x is copied into both
        // comparisons, so it is evaluated twice per row.
        for (auto [op, bound] : {std::pair{">=", e.args[1].get()}, std::pair{"<=", e.args[2].get()}}) {
          Bound limit = bind(*bound, s);
          if (!comparable(x.type, limit.type))
            semantic("Cannot compare values of types " + std::string(type_name(x.type)) + " and " +
                     std::string(type_name(limit.type)) + ". Try adding explicit casts");
          Bound c = make(Bound::Op::Compare, Type::Bool);
          c.name = op;
          c.kids.push_back(x);
          c.kids.push_back(std::move(limit));
          both.kids.push_back(std::move(c));
        }
        if (e.name == "between") return both;
        // !between wraps the whole And in Not.
        Bound negated = make(Bound::Op::Not, Type::Bool);
        negated.kids.push_back(std::move(both));
        return negated;
      }
      Bound l = bind(*e.args[0], s);
      Bound r = bind(*e.args[1], s);
      const std::string& op = e.name;
      // Starts out as Compare with the operator kept in name; the branches below change op for
      // and/or and for the string operators.
      Bound b = make(Bound::Op::Compare, Type::Bool);
      b.name = op;
      if (op == "and" || op == "or") {
        if (l.type != Type::Bool || r.type != Type::Bool)
          semantic(quoted(s.op) + "the operands of '" + op + "' must be of type bool");
        b.op = op == "and" ? Bound::Op::And : Bound::Op::Or;
      } else if (op == "==" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">=") {
        if (!comparable(l.type, r.type))
          semantic("Cannot compare values of types " + std::string(type_name(l.type)) + " and " +
                   std::string(type_name(r.type)) + ". Try adding explicit casts");
        b.op = Bound::Op::Compare;
      } else {
        b.op = Bound::Op::StrOp;
      }
      b.kids.push_back(std::move(l));
      b.kids.push_back(std::move(r));
      return b;
    }
  }
  // Reached only for an Expr kind outside the enumeration.
  semantic("unsupported expression");
}

// ---- evaluation ---------------------------------------------------------------------------

// A value reduced to one of the domains comparisons work in.
struct Comparable {
  // Int holds int and long, Real holds real and decimal, Text holds string and guid, and Ticks
  // holds datetime and timespan.
  enum class Domain { Null, Bool, Int, Real, Text, Ticks } domain = Domain::Null;
  bool b = false;
  std::int64_t i = 0;
  double d = 0;
  std::string s;
};

// Maps a value to its comparison domain by static type; a null Value, or a dynamic holding JSON
// null, stays in Null. A dynamic takes its domain from its JSON kind, and strings, arrays and
// objects all become Text through to_text.
Comparable reduce(const Value& v, Type t) {
  using D = Comparable::Domain;
  Comparable c;
  if (v.is_null()) return c;
  switch (t) {
    case Type::Bool: c.domain = D::Bool; c.b = std::get<bool>(v.data); break;
    case Type::Int:
    case Type::Long: c.domain = D::Int; c.i = std::get<std::int64_t>(v.data); break;
    case Type::Real:
    case Type::Decimal: c.domain = D::Real; c.d = std::get<double>(v.data); break;
    case Type::String:
    case Type::Guid: c.domain = D::Text; c.s = std::get<std::string>(v.data); break;
    case Type::DateTime:
    case Type::TimeSpan: c.domain = D::Ticks; c.i = std::get<std::int64_t>(v.data); break;
    case Type::Dynamic: {
      const Dyn& d = std::get<Dyn>(v.data);
      if (d.is_null()) return c;
      if (d.is_boolean()) {
        c.domain = D::Bool;
        c.b = d.get<bool>();
      } else if (d.is_number_integer()) {
        c.domain = D::Int;
        c.i = d.get<std::int64_t>();
      } else if (d.is_number()) {
        c.domain = D::Real;
        c.d = d.get<double>();
      } else {
        c.domain = D::Text;
        c.s = to_text(v, t);
      }
      break;
    }
  }
  return c;
}

// Three-way comparison giving -1, 0 or 1, or nullopt when either side is null or the domains
// cannot meet. Int against Real compares as doubles, so 2 against 2.5 gives -1, while a dynamic
// string against a long gives nullopt. Compare turns nullopt into a null result, which where then
// drops.
std::optional<int> compare(const Value& a, Type ta, const Value& b, Type tb) {
  using D = Comparable::Domain;
  const Comparable x = reduce(a, ta);
  const Comparable y = reduce(b, tb);
  if (x.domain == D::Null || y.domain == D::Null) return std::nullopt;
  auto sign = [](auto p, auto q) { return p < q ? -1 : (q < p ? 1 : 0); };
  const bool xn = x.domain == D::Int || x.domain == D::Real;
  const bool yn = y.domain == D::Int || y.domain == D::Real;
  if (xn && yn) {
    if (x.domain == D::Int && y.domain == D::Int) return sign(x.i, y.i);
    const double p = x.domain == D::Int ? static_cast<double>(x.i) : x.d;
    const double q = y.domain == D::Int ? static_cast<double>(y.i) : y.d;
    return sign(p, q);
  }
  if (x.domain != y.domain) return std::nullopt;
  switch (x.domain) {
    case D::Bool: return sign(x.b, y.b);
    // std::string::compare may return any magnitude; sign folds it to -1, 0 or 1.
    case D::Text: return sign(x.s.compare(y.s), 0);
    case D::Ticks: return sign(x.i, y.i);
    default: return std::nullopt;
  }
}

// ASCII letters and digits count as word characters, and so does every byte of 0x80 or above,
// which keeps a multi-byte UTF-8 character inside a term. Underscore and punctuation are
// boundaries.
bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         static_cast<unsigned char>(c) >= 0x80;
}

// `has`: the needle occurs as a whole term, bounded by non-alphanumeric characters.
bool has_term(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  // Searching resumes one byte past each hit, so a later occurrence can still qualify. With hay
  // "xab ab" and needle "ab", the hit at 1 fails on its left side and the hit at 4 matches.
  for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) {
    const bool left = at == 0 || !word_char(hay[at - 1]);
    const std::size_t end = at + needle.size();
    const bool right = end == hay.size() || !word_char(hay[end]);
    if (left && right) return true;
  }
  return false;
}

// A leading "!" is stripped and the final result inverted. A "_cs" suffix selects byte-exact
// matching; otherwise both sides are lowered with utf8::lower first. A name that matches no branch
// leaves the result false before inversion. For example, "!has_cs" becomes a case-sensitive has
// whose result is inverted.
bool string_op(std::string_view op, const std::string& a, const std::string& b) {
  const bool negated = op.starts_with("!");
  if (negated) op.remove_prefix(1);
  bool result = false;
  if (op == "=~" || op == "!~") {
    result = support::utf8::lower(a) == support::utf8::lower(b);
    if (op == "!~") result = !result;
  } else if (op.ends_with("_cs")) {
    op.remove_suffix(3);
    if (op == "contains") result = a.find(b) != std::string::npos;
    if (op == "startswith") result = a.starts_with(b);
    if (op == "endswith") result = a.ends_with(b);
    if (op == "has") result = has_term(a, b);
  } else {
    const std::string x = support::utf8::lower(a);
    const std::string y = support::utf8::lower(b);
    if (op == "contains") result = x.find(y) != std::string::npos;
    if (op == "startswith") result = x.starts_with(y);
    if (op == "endswith") result = x.ends_with(y);
    if (op == "has") result = has_term(x, y);
  }
  return negated ? !result : result;
}

// Only a bool true counts. A null or any non-bool is false, so where drops rows whose predicate is
// null.
bool truthy(const Value& v) { return std::holds_alternative<bool>(v.data) && std::get<bool>(v.data); }

Value eval(const Bound& b, const Row& row, const Env& env);

// A bool gives 1 or 0, and datetime and timespan give their ticks. A real is truncated toward
// zero, so 2.9 becomes 2 and -2.9 becomes -2.
Value to_long(const Value& v, Type t) {
  if (v.is_null()) return Value::null();
  switch (t) {
    case Type::Bool: return Value::integer(std::get<bool>(v.data) ? 1 : 0);
    case Type::Int:
    case Type::Long:
    case Type::DateTime:
    case Type::TimeSpan: return Value::integer(std::get<std::int64_t>(v.data));
    case Type::Real:
    case Type::Decimal: return Value::integer(static_cast<std::int64_t>(std::get<double>(v.data)));
    default: break;
  }
  // Strings, guids and dynamics: a dynamic number is used directly, and anything else is trimmed
  // and parsed as a whole. "12" gives 12, while "12x", "" and out-of-range text give null;
  // from_chars also rejects a leading "+".
  const Comparable c = reduce(v, t);
  if (c.domain == Comparable::Domain::Int) return Value::integer(c.i);
  if (c.domain == Comparable::Domain::Real) return Value::integer(static_cast<std::int64_t>(c.d));
  const std::string text(support::utf8::trim(to_text(v, t)));
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return Value::null();
  return Value::integer(out);
}

// Numbers and bools, dynamic ones included, convert directly, with a bool giving 1 or 0. Text is
// trimmed and must parse completely, so " 1.5 " gives 1.5 and "1.5kg" gives null.
Value to_real(const Value& v, Type t) {
  if (v.is_null()) return Value::null();
  const Comparable c = reduce(v, t);
  if (c.domain == Comparable::Domain::Int) return Value::real(static_cast<double>(c.i));
  if (c.domain == Comparable::Domain::Real) return Value::real(c.d);
  if (c.domain == Comparable::Domain::Bool) return Value::real(c.b ? 1 : 0);
  const std::string text(support::utf8::trim(to_text(v, t)));
  double out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return Value::null();
  return Value::real(out);
}

// A null is empty, and so is an empty string or guid, or a dynamic holding JSON null or an empty
// string. A non-null value of any other type is never empty, so isempty(0) is false.
bool empty_value(const Value& v, Type t) {
  if (v.is_null()) return true;
  if (t == Type::String || t == Type::Guid) return std::get<std::string>(v.data).empty();
  if (t == Type::Dynamic) {
    const Dyn& d = std::get<Dyn>(v.data);
    return d.is_null() || (d.is_string() && d.get_ref<const std::string&>().empty());
  }
  return false;
}

// Evaluates a bound tree against one row, recursing into kids. The row must match the layout of
// the columns the tree was bound against.
Value eval(const Bound& b, const Row& row, const Env& env) {
  using Op = Bound::Op;
  switch (b.op) {
    case Op::Const: return b.constant;
    case Op::Column: return row[static_cast<std::size_t>(b.column)];
    case Op::Not: {
      const Value v = eval(b.kids[0], row, env);
      // Null stays null, so not() of an incomparable comparison is still null and where still
      // drops the row.
      if (v.is_null()) return v;
      return Value::boolean(!std::get<bool>(v.data));
    }
    // The right side is evaluated only when the left is truthy, and the result is always a plain
    // bool, never null.
    case Op::And: return Value::boolean(truthy(eval(b.kids[0], row, env)) && truthy(eval(b.kids[1], row, env)));
    case Op::Or: return Value::boolean(truthy(eval(b.kids[0], row, env)) || truthy(eval(b.kids[1], row, env)));
    case Op::Compare: {
      const auto c = compare(eval(b.kids[0], row, env), b.kids[0].type, eval(b.kids[1], row, env), b.kids[1].type);
      // Null or incomparable operands give null rather than false.
      if (!c) return Value::null();
      const std::string& op = b.name;
      if (op == "==") return Value::boolean(*c == 0);
      if (op == "!=") return Value::boolean(*c != 0);
      if (op == "<") return Value::boolean(*c < 0);
      if (op == "<=") return Value::boolean(*c <= 0);
      if (op == ">") return Value::boolean(*c > 0);
      // bind makes Compare nodes only for the six comparison operators, so whatever reaches this
      // point is ">=".
      return Value::boolean(*c >= 0);
    }
    case Op::StrOp:
      // Both operands go through to_text whatever their static type, so a long can be tested with
      // contains.
      return Value::boolean(string_op(b.name, to_text(eval(b.kids[0], row, env), b.kids[0].type),
                                      to_text(eval(b.kids[1], row, env), b.kids[1].type)));
    case Op::ToString: return Value::text(to_text(eval(b.kids[0], row, env), b.kids[0].type));
    case Op::ToLong: return to_long(eval(b.kids[0], row, env), b.kids[0].type);
    case Op::ToReal: return to_real(eval(b.kids[0], row, env), b.kids[0].type);
    case Op::ToDateTime: {
      const Value v = eval(b.kids[0], row, env);
      // A datetime passes through unchanged. Anything else is turned into trimmed text and parsed,
      // and text that doesn't parse gives null.
      if (b.kids[0].type == Type::DateTime) return v;
      if (auto ticks = parse_datetime(support::utf8::trim(to_text(v, b.kids[0].type)))) return Value::integer(*ticks);
      return Value::null();
    }
    case Op::IsEmpty: return Value::boolean(empty_value(eval(b.kids[0], row, env), b.kids[0].type));
    case Op::IsNotEmpty: return Value::boolean(!empty_value(eval(b.kids[0], row, env), b.kids[0].type));
    case Op::IsNull: return Value::boolean(eval(b.kids[0], row, env).is_null());
    case Op::IsNotNull: return Value::boolean(!eval(b.kids[0], row, env).is_null());
    case Op::Strlen: return Value::integer(static_cast<std::int64_t>(
        support::utf8::count(to_text(eval(b.kids[0], row, env), b.kids[0].type))));
    case Op::ToLower: return Value::text(support::utf8::lower(to_text(eval(b.kids[0], row, env), b.kids[0].type)));
    case Op::Hash: {
      // The service's hash is its own; any fixed 64-bit hash of the value's text serves here.
      const Value v = eval(b.kids[0], row, env);
      if (v.is_null()) return v;
      // Folds each byte of the value's text in with an xor followed by a multiply that wraps
      // modulo 2^64. The result is reinterpreted as signed and may be negative; a null argument
      // stays null.
      std::uint64_t h = 1469598103934665603ULL;
      for (const char c : to_text(v, b.kids[0].type)) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
      }
      return Value::integer(static_cast<std::int64_t>(h));
    }
    case Op::ToUpper: {
      std::string s = to_text(eval(b.kids[0], row, env), b.kids[0].type);
      // Only ASCII a to z are raised; every other byte, including those of multi-byte characters,
      // is left as it is.
      for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      return Value::text(std::move(s));
    }
    case Op::Ago: {
      const Value v = eval(b.kids[0], row, env);
      if (v.is_null()) return v;
      // ctx.now minus the timespan's ticks, so ago() uses the same instant as now().
      return Value::integer(env.ctx.now - std::get<std::int64_t>(v.data));
    }
    case Op::PackAll: {
      Dyn bag = Dyn::object();
      // Cell i is paired with the i-th captured column and keyed by that column's name. With
      // pack_all(true), empty cells by empty_value's rule are left out of the bag.
      for (std::size_t i = 0; i < b.columns.size(); ++i) {
        const Value& v = row[i];
        if (b.flag && empty_value(v, b.columns[i].type)) continue;
        bag[b.columns[i].name] = to_dyn(v, b.columns[i].type);
      }
      return Value::dynamic(std::move(bag));
    }
    case Op::Index: {
      const Value base = eval(b.kids[0], row, env);
      // A null base gives a dynamic null, not a Value null, so the result keeps its dynamic type.
      if (base.is_null()) return Value::dynamic(nullptr);
      const Dyn& d = std::get<Dyn>(base.data);
      const Value key = eval(b.kids[1], row, env);
      const Comparable k = reduce(key, b.kids[1].type);
      if (d.is_object() && k.domain == Comparable::Domain::Text) {
        auto it = d.find(k.s);
        return Value::dynamic(it == d.end() ? Dyn() : *it);
      }
      if (d.is_array() && k.domain == Comparable::Domain::Int) {
        // A negative index counts from the end: on a 3-element array, -1 reads element 2 and -4
        // falls out of range. Any key that doesn't fit the container, such as a number on an
        // object, gives dynamic null.
        std::int64_t i = k.i < 0 ? static_cast<std::int64_t>(d.size()) + k.i : k.i;
        if (i >= 0 && i < static_cast<std::int64_t>(d.size())) return Value::dynamic(d[static_cast<std::size_t>(i)]);
      }
      return Value::dynamic(nullptr);
    }
  }
  // Reached only for an op outside the enumeration.
  return Value::null();
}

// ---- naming -------------------------------------------------------------------------------

// The column name the service gives an unnamed expression: a column keeps its name, a member
// path joins its parts with "_" (Properties_orderId), anything else is Column1, Column2, ...
std::string derived_name(const Expr& e, int& counter) {
  // Walks from the outermost access down to its base, collecting keys in reverse, then joins them
  // in source order. a.b["c"] collects c and b and yields a_b_c, and a literal index 0 adds "_0".
  // A non-literal index stops the walk, and the name then falls back to ColumnN.
  if (e.kind == Expr::Kind::Name) return e.name;
  if (e.kind == Expr::Kind::Member || e.kind == Expr::Kind::Index) {
    std::vector<std::string> parts;
    const Expr* x = &e;
    for (;;) {
      if (x->kind == Expr::Kind::Member) {
        parts.push_back(x->name);
      } else if (x->kind == Expr::Kind::Index && x->args[1]->kind == Expr::Kind::Literal) {
        parts.push_back(to_text(x->args[1]->value, x->args[1]->type));
      } else {
        break;
      }
      x = x->args[0].get();
    }
    if (x->kind == Expr::Kind::Name) {
      std::string name = x->name;
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) name += "_" + *it;
      return name;
    }
  }
  // counter is local to one operator and is bumped only here, so the unnamed non-column
  // expressions in one extend are numbered Column1, Column2 and so on.
  return "Column" + std::to_string(++counter);
}

// ---- operators ----------------------------------------------------------------------------

Frame eval_pipeline(const Pipeline& p, Env& env);

// Registers a new deque with the frame and returns it. Rows the operator appends there stay alive
// for as long as the frame keeps its keep list.
std::shared_ptr<std::deque<Row>> fresh_storage(Frame& f) {
  auto storage = std::make_shared<std::deque<Row>>();
  f.keep.push_back(storage);
  return storage;
}

// Points straight at the workspace's rows, so the workspace must outlive the frame.
Frame table_frame(const Table& t, const Env& env) {
  Frame f;
  f.columns = t.columns;
  f.rows.reserve(t.rows.size());
  const int time = t.column_index("TimeGenerated");
  // The time window applies only when the context sets one and the table has a TimeGenerated
  // column of type datetime. Rows with a null time are skipped, and both bounds are inclusive, so
  // a window from 100 to 200 keeps ticks of exactly 100 and 200.
  const bool windowed = env.ctx.window && time >= 0 && t.columns[static_cast<std::size_t>(time)].type == Type::DateTime;
  for (const Row& r : t.rows) {
    if (windowed) {
      const Value& v = r[static_cast<std::size_t>(time)];
      if (v.is_null()) continue;
      const std::int64_t ticks = std::get<std::int64_t>(v.data);
      if (ticks < env.ctx.window->from || ticks > env.ctx.window->to) continue;
    }
    f.rows.push_back(&r);
  }
  return f;
}

Frame eval_leg(const Leg& leg, Env& env, bool in_union) {
  // A parenthesised sub-query runs with the same env, so it sees the query's lets.
  if (leg.sub) return eval_pipeline(*leg.sub, env);
  const Table* t = env.ws.find(leg.table);
  // The true flag marks the failure as a missing table, which lets a fuzzy union drop this leg.
  if (!t) {
    semantic(in_union ? "'union' operator: Failed to resolve table expression named '" + leg.table + "'"
                      : "Failed to resolve table or column expression named '" + leg.table + "'",
             true);
  }
  return table_frame(*t, env);
}

Frame eval_union(const UnionSpec& u, std::optional<Frame> piped, Env& env) {
  struct Part {
    Frame frame;
    std::string source;
  };
  std::vector<Part> parts;
  // Counts every leg, the piped input included, so sources follow position. T | union U, (V) names
  // its parts union_arg0, U and union_arg2.
  int arg = 0;
  if (piped) parts.push_back({std::move(*piped), "union_arg" + std::to_string(arg++)});
  std::optional<Failure> first_failure;
  for (const Leg& leg : u.legs) {
    const std::string source = leg.sub ? "union_arg" + std::to_string(arg) : leg.table;
    ++arg;
    try {
      parts.push_back({eval_leg(leg, env, true), source});
    } catch (Failure& f) {
      // A fuzzy union drops the legs whose tables don't exist; every other error stands.
      if (!u.fuzzy || !f.unresolved_table) throw;
      if (!first_failure) first_failure = std::move(f);
    }
  }
  // Every leg was dropped as missing, so the union fails with the first missing-table error.
  if (parts.empty()) throw *first_failure;

  // (name, type) pairs in order of first appearance; a name seen with two types is split.
  std::vector<Column> seen;
  std::map<std::string, std::set<Type>, std::less<>> types;
  for (const Part& p : parts) {
    for (const Column& c : p.frame.columns) {
      // A column merges with an earlier one only when both name and type match. The same name with
      // a new type becomes a separate entry, and types records every type seen for each name.
      if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
      types[c.name].insert(c.type);
    }
  }
  Frame out;
  // withsource adds a string column that comes before every other column.
  if (u.withsource) out.columns.push_back({*u.withsource, Type::String});
  for (const Column& c : seen) {
    const bool split = types[c.name].size() > 1;
    // A name seen with more than one type gets "_" plus its type_name on each of its variants. Two
    // legs with x as long and as string therefore yield two columns, neither called plain x.
    out.columns.push_back({split ? c.name + "_" + std::string(type_name(c.type)) : c.name, c.type});
  }
  const std::size_t offset = u.withsource ? 1 : 0;
  auto storage = fresh_storage(out);
  Row blank;
  // Cells that a leg's columns don't cover keep empty_of their column type.
  for (const Column& c : out.columns) blank.push_back(empty_of(c.type));
  for (const Part& p : parts) {
    std::vector<std::size_t> target;
    for (const Column& c : p.frame.columns)
      target.push_back(offset + static_cast<std::size_t>(std::find(seen.begin(), seen.end(), c) - seen.begin()));
    for (const Row* r : p.frame.rows) {
      Row row = blank;
      if (u.withsource) row[0] = Value::text(p.source);
      for (std::size_t i = 0; i < target.size(); ++i) row[target[i]] = (*r)[i];
      storage->push_back(std::move(row));
      out.rows.push_back(&storage->back());
    }
  }
  return out;
}

void op_where(Frame& f, const Op& op, Env& env) {
  // Bound against the columns as they stand after the preceding operators.
  const Bound pred = bind(*op.predicate, Scope{f.columns, env, "where"});
  if (pred.type != Type::Bool) semantic("'where' operator: the predicate must be of type bool");
  std::vector<const Row*> kept;
  for (const Row* r : f.rows)
    if (truthy(eval(pred, *r, env))) kept.push_back(r);
  f.rows = std::move(kept);
}

void op_extend(Frame& f, const Op& op, Env& env) {
  // The item scope refers to this growing copy, so a later item can name a column added by an
  // earlier one, for example extend a = 1, b = tostring(a).
  std::vector<Column> columns = f.columns;
  std::vector<std::pair<std::size_t, Bound>> items;
  int counter = 0;
  for (const Assign& a : op.items) {
    Bound b = bind(*a.expr, Scope{columns, env, "extend"});
    const std::string name = a.name.empty() ? derived_name(*a.expr, counter) : a.name;
    std::size_t at = columns.size();
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (columns[i].name == name) at = i;
    // An item that reuses an existing name overwrites that column in place and takes on the item's
    // type.
    if (at == columns.size()) {
      columns.push_back({name, b.type});
    } else {
      columns[at].type = b.type;
    }
    items.emplace_back(at, std::move(b));
  }
  auto storage = fresh_storage(f);
  std::vector<const Row*> rows;
  rows.reserve(f.rows.size());
  for (const Row* r : f.rows) {
    Row row = *r;
    row.resize(columns.size());
    // Items are evaluated against the row being built, so each one sees the values written by the
    // items before it.
    for (const auto& [at, b] : items) row[at] = eval(b, row, env);
    storage->push_back(std::move(row));
    rows.push_back(&storage->back());
  }
  f.columns = std::move(columns);
  f.rows = std::move(rows);
}

void op_project(Frame& f, const Op& op, Env& env) {
  std::vector<Column> columns;
  std::vector<Bound> items;
  int counter = 0;
  for (const Assign& a : op.items) {
    // Every item binds against the input columns only, so one projected item cannot refer to
    // another.
    Bound b = bind(*a.expr, Scope{f.columns, env, "project"});
    const std::string name = a.name.empty() ? derived_name(*a.expr, counter) : a.name;
    for (const Column& c : columns)
      if (c.name == name) semantic("'project' operator: a column named '" + name + "' is projected twice");
    columns.push_back({name, b.type});
    items.push_back(std::move(b));
  }
  auto storage = fresh_storage(f);
  std::vector<const Row*> rows;
  rows.reserve(f.rows.size());
  for (const Row* r : f.rows) {
    Row row;
    row.reserve(items.size());
    for (const Bound& b : items) row.push_back(eval(b, *r, env));
    storage->push_back(std::move(row));
    rows.push_back(&storage->back());
  }
  f.columns = std::move(columns);
  f.rows = std::move(rows);
}

// A text that tells values of a group key apart (null differs from "").
std::string key_text(const Row& values, const std::vector<Type>& types) {
  std::string key;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].is_null()) {
      key += "\x01N";
    } else {
      const std::string text = to_text(values[i], types[i]);
      // The length prefix keeps keys apart whatever the texts hold: ("ab", "") and ("a", "b") give
      // different keys. Values whose text is the same fall into one group.
      key += "\x01V" + std::to_string(text.size()) + ":" + text;
    }
  }
  return key;
}

struct Aggregate {
  std::string fn;
  std::optional<Bound> arg;
  // The default cap on the number of entries make_list and make_set collect, replaced by their
  // optional second argument.
  std::size_t limit = 1'048'576;
  // Set by bind_aggregate from the function and its argument's type.
  Type type = Type::Long;  // of the result
};

// Running state for one aggregate in one group; each function uses only some of the fields.
struct Acc {
  std::int64_t n = 0;
  std::int64_t isum = 0;
  // Integers are added to both isum and dsum, so sum can give a Long from isum or a Real from
  // dsum, and avg divides dsum.
  double dsum = 0;
  bool any = false;
  Value best;
  Dyn list = Dyn::array();
  std::unordered_set<std::string> seen;
};

// The expression must be a direct call to an aggregate, and "any" is stored as take_any. make_list
// and make_set accept a second argument, which must be a non-negative long literal. Each function
// also checks its argument type and fixes the result type.
Aggregate bind_aggregate(const Expr& e, const Scope& s) {
  if (e.kind != Expr::Kind::Call || !is_aggregate(e.name))
    semantic("'summarize' operator: the expression must be an aggregate function such as count() or make_list()");
  Aggregate a;
  a.fn = e.name == "any" ? "take_any" : e.name;
  const std::size_t n = e.args.size();
  auto arity = [&](std::size_t lo, std::size_t hi) {
    if (n < lo || n > hi)
      semantic("'summarize' operator: function '" + e.name + "' got " + std::to_string(n) + " arguments");
  };
  if (a.fn == "count") {
    arity(0, 0);
    return a;
  }
  if (a.fn == "make_list" || a.fn == "make_set") {
    arity(1, 2);
    if (n == 2) {
      const Expr& l = *e.args[1];
      if (l.kind != Expr::Kind::Literal || l.type != Type::Long || std::get<std::int64_t>(l.value.data) < 0)
        semantic("'summarize' operator: the size limit of " + e.name + "() must be a whole number constant");
      a.limit = static_cast<std::size_t>(std::get<std::int64_t>(l.value.data));
    }
  } else {
    arity(1, 1);
  }
  a.arg = bind(*e.args[0], s);
  const Type t = a.arg->type;
  if (a.fn == "countif") {
    if (t != Type::Bool) semantic("'summarize' operator: countif() expects a bool predicate");
    a.type = Type::Long;
  } else if (a.fn == "sum") {
    if (!is_numeric(t)) semantic("'summarize' operator: sum() expects a numeric argument, not " + std::string(type_name(t)));
    // Summing int or long gives Long; summing any other numeric type gives Real.
    a.type = (t == Type::Int || t == Type::Long) ? Type::Long : Type::Real;
  } else if (a.fn == "avg") {
    if (!is_numeric(t)) semantic("'summarize' operator: avg() expects a numeric argument, not " + std::string(type_name(t)));
    a.type = Type::Real;
  } else if (a.fn == "min" || a.fn == "max") {
    if (t == Type::Dynamic) semantic("'summarize' operator: " + a.fn + "() can't order dynamic values");
    a.type = t;
  } else if (a.fn == "make_list" || a.fn == "make_set") {
    a.type = Type::Dynamic;
  } else if (a.fn == "dcount") {
    a.type = Type::Long;
  } else {  // take_any
    a.type = t;
  }
  return a;
}

void accumulate(const Aggregate& a, Acc& acc, const Row& row, const Env& env) {
  if (a.fn == "count") {
    ++acc.n;
    return;
  }
  // Once a list reaches its cap, later rows are skipped before their argument is even evaluated.
  // For make_set the cap counts distinct entries.
  if ((a.fn == "make_list" || a.fn == "make_set") && acc.list.size() >= a.limit) return;
  const Value v = eval(*a.arg, row, env);
  const Type t = a.arg->type;
  if (a.fn == "countif") {
    if (truthy(v)) ++acc.n;
    return;
  }
  // Nulls, including dynamic JSON nulls, are ignored by every aggregate handled below.
  if (v.is_null() || (t == Type::Dynamic && std::get<Dyn>(v.data).is_null())) return;
  if (a.fn == "sum" || a.fn == "avg") {
    acc.any = true;
    ++acc.n;
    if (std::holds_alternative<std::int64_t>(v.data)) {
      acc.isum += std::get<std::int64_t>(v.data);
      acc.dsum += static_cast<double>(std::get<std::int64_t>(v.data));
    } else {
      acc.dsum += std::get<double>(v.data);
    }
  } else if (a.fn == "min" || a.fn == "max") {
    if (!acc.any) {
      acc.best = v;
      acc.any = true;
    } else if (auto c = compare(v, t, acc.best, t); c && ((a.fn == "min" && *c < 0) || (a.fn == "max" && *c > 0))) {
      acc.best = v;
    }
  } else if (a.fn == "make_list") {
    acc.list.push_back(to_dyn(v, t));
  } else if (a.fn == "make_set") {
    Dyn d = to_dyn(v, t);
    // Duplicates are detected by the JSON dump text, and the set keeps first-seen order.
    if (acc.seen.insert(d.dump()).second) acc.list.push_back(std::move(d));
  } else if (a.fn == "dcount") {
    // Distinct values are counted by their text form.
    acc.seen.insert(to_text(v, t));
  } else if (!acc.any) {  // take_any
    acc.best = v;
    acc.any = true;
  }
}

Value result_of(const Aggregate& a, const Acc& acc) {
  if (a.fn == "count" || a.fn == "countif") return Value::integer(acc.n);
  if (a.fn == "dcount") return Value::integer(static_cast<std::int64_t>(acc.seen.size()));
  if (a.fn == "make_list" || a.fn == "make_set") return Value::dynamic(acc.list);
  // A group whose aggregate saw no non-null value gives empty_of the result type instead of 0.
  if (!acc.any) return empty_of(a.type);
  if (a.fn == "sum") return a.type == Type::Long ? Value::integer(acc.isum) : Value::real(acc.dsum);
  // n is at least 1 here because any is set, so avg over 1 and 2 gives 1.5.
  if (a.fn == "avg") return Value::real(acc.dsum / static_cast<double>(acc.n));
  return acc.best;
}

std::string aggregate_name(const Expr& e) {
  static const std::map<std::string, std::string, std::less<>> kPrefix = {
      {"count", "count_"}, {"countif", "countif_"}, {"sum", "sum_"}, {"min", "min_"},
      {"max", "max_"}, {"avg", "avg_"}, {"make_list", "list_"}, {"make_set", "set_"},
      {"dcount", "dcount_"}, {"take_any", "any_"}, {"any", "any_"}};
  // op_summarize calls bind_aggregate first, so e.name is known to be an aggregate and at() finds
  // it. sum(Bytes) gives sum_Bytes, make_list(Name) gives list_Name, and count() gives count_.
  std::string name = kPrefix.at(e.name);
  if (e.name != "count" && e.name != "countif" && !e.args.empty() && e.args[0]->kind == Expr::Kind::Name)
    name += e.args[0]->name;
  return name;
}

void op_summarize(Frame& f, const Op& op, Env& env) {
  const Scope scope{f.columns, env, "summarize"};
  std::vector<Column> columns;
  // by columns and aggregate columns share one namespace, so a duplicate across the two is also an
  // error.
  auto add_column = [&](const std::string& name, Type type) {
    for (const Column& c : columns)
      if (c.name == name) semantic("'summarize' operator: a column named '" + name + "' appears twice");
    columns.push_back({name, type});
  };
  std::vector<Bound> keys;
  std::vector<Type> key_types;
  int counter = 0;
  for (const Assign& a : op.by) {
    Bound b = bind(*a.expr, scope);
    add_column(a.name.empty() ? derived_name(*a.expr, counter) : a.name, b.type);
    key_types.push_back(b.type);
    keys.push_back(std::move(b));
  }
  std::vector<Aggregate> aggs;
  for (const Assign& a : op.items) {
    aggs.push_back(bind_aggregate(*a.expr, scope));
    add_column(a.name.empty() ? aggregate_name(*a.expr) : a.name, aggs.back().type);
  }

  struct Group {
    Row key;
    std::vector<Acc> accs;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> index;
  // Without by keys, exactly one row is produced, so count() over zero rows yields a single 0.
  // With keys, zero input rows yield zero rows.
  if (keys.empty()) groups.push_back({{}, std::vector<Acc>(aggs.size())});  // one row, even for no input
  for (const Row* r : f.rows) {
    std::size_t g = 0;
    if (!keys.empty()) {
      Row key;
      key.reserve(keys.size());
      for (const Bound& b : keys) key.push_back(eval(b, *r, env));
      // Groups keep the order in which their keys first appear in the input.
      auto [it, inserted] = index.try_emplace(key_text(key, key_types), groups.size());
      if (inserted) groups.push_back({std::move(key), std::vector<Acc>(aggs.size())});
      g = it->second;
    }
    for (std::size_t i = 0; i < aggs.size(); ++i) accumulate(aggs[i], groups[g].accs[i], *r, env);
  }
  Frame out;
  out.columns = std::move(columns);
  auto storage = fresh_storage(out);
  for (const Group& g : groups) {
    // An output row holds the key values followed by one result per aggregate, in the order of
    // columns.
    Row row = g.key;
    for (std::size_t i = 0; i < aggs.size(); ++i) row.push_back(result_of(aggs[i], g.accs[i]));
    storage->push_back(std::move(row));
    out.rows.push_back(&storage->back());
  }
  f = std::move(out);
}

void op_distinct(Frame& f, const Op& op) {
  std::vector<std::size_t> picked;
  // "distinct *" picks every column; otherwise only plain column names are accepted.
  if (op.all_columns) {
    for (std::size_t i = 0; i < f.columns.size(); ++i) picked.push_back(i);
  } else {
    for (const std::string& name : op.columns) {
      const int i = f.index(name);
      if (i < 0) semantic("'distinct' operator: Failed to resolve scalar expression named '" + name + "'");
      picked.push_back(static_cast<std::size_t>(i));
    }
  }
  Frame out;
  std::vector<Type> types;
  for (std::size_t i : picked) {
    out.columns.push_back(f.columns[i]);
    types.push_back(f.columns[i].type);
  }
  auto storage = fresh_storage(out);
  std::unordered_set<std::string> seen;
  for (const Row* r : f.rows) {
    Row row;
    for (std::size_t i : picked) row.push_back((*r)[i]);
    // The first row with a given key is kept, so output follows input order.
    if (!seen.insert(key_text(row, types)).second) continue;
    storage->push_back(std::move(row));
    out.rows.push_back(&storage->back());
  }
  f = std::move(out);
}

void op_sort(Frame& f, const std::vector<SortKey>& keys, Env& env, std::string_view name) {
  std::vector<Bound> bound;
  // Each key is evaluated once per row up front, so the comparator doesn't re-run expressions.
  for (const SortKey& k : keys) bound.push_back(bind(*k.expr, Scope{f.columns, env, name}));
  std::vector<std::pair<const Row*, Row>> rows;
  rows.reserve(f.rows.size());
  for (const Row* r : f.rows) {
    Row values;
    for (const Bound& b : bound) values.push_back(eval(b, *r, env));
    rows.emplace_back(r, std::move(values));
  }
  // A stable sort, so rows that tie on every key keep their input order.
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& x, const auto& y) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const Value& a = x.second[i];
      const Value& b = y.second[i];
      const Type t = bound[i].type;
      const bool an = a.is_null() || (t == Type::Dynamic && std::get<Dyn>(a.data).is_null());
      const bool bn = b.is_null() || (t == Type::Dynamic && std::get<Dyn>(b.data).is_null());
      // By default nulls come first when ascending and last when descending; an explicit
      // nulls_first overrides this. A dynamic holding JSON null counts as null.
      const bool nulls_first = keys[i].nulls_first.value_or(!keys[i].desc);
      // When exactly one side is null, the null one goes first if nulls come first.
      if (an != bn) return nulls_first ? an : bn;
      if (an) continue;
      const auto c = compare(a, t, b, t).value_or(0);
      if (c != 0) return keys[i].desc ? c > 0 : c < 0;
    }
    return false;
  });
  f.rows.clear();
  for (const auto& [r, values] : rows) f.rows.push_back(r);
}

void op_take(Frame& f, std::int64_t limit) {
  // Keeps the first limit rows and does nothing when there are fewer.
  if (static_cast<std::int64_t>(f.rows.size()) > limit) f.rows.resize(static_cast<std::size_t>(limit));
}

// Replaces the frame with one Long column called Count, holding the row count.
void op_count(Frame& f) {
  Frame out;
  out.columns = {{"Count", Type::Long}};
  auto storage = fresh_storage(out);
  storage->push_back(Row{Value::integer(static_cast<std::int64_t>(f.rows.size()))});
  out.rows.push_back(&storage->back());
  f = std::move(out);
}

// Takes the source from a leading union or a single leg, then applies the operators in order, each
// one rewriting the frame in place. top is a sort followed by a take.
Frame eval_pipeline(const Pipeline& p, Env& env) {
  Frame f = p.uni ? eval_union(*p.uni, std::nullopt, env) : eval_leg(p.source, env, false);
  for (const Op& op : p.ops) {
    switch (op.kind) {
      case Op::Kind::Where: op_where(f, op, env); break;
      case Op::Kind::Extend: op_extend(f, op, env); break;
      case Op::Kind::Project: op_project(f, op, env); break;
      case Op::Kind::Summarize: op_summarize(f, op, env); break;
      case Op::Kind::Distinct: op_distinct(f, op); break;
      case Op::Kind::Sort: op_sort(f, op.keys, env, "sort"); break;
      case Op::Kind::Take: op_take(f, op.limit); break;
      case Op::Kind::Top:
        op_sort(f, op.keys, env, "top");
        op_take(f, op.limit);
        break;
      case Op::Kind::Count: op_count(f); break;
      case Op::Kind::Union: f = eval_union(op.uni, std::move(f), env); break;
    }
  }
  return f;
}

bool digit_char(char c) { return c >= '0' && c <= '9'; }

std::optional<std::int64_t> iso_duration(std::string_view s) {
  // P[nW][nD][T[nH][nM][n[.f]S]]; years and months have no fixed length and are refused.
  if (s.size() < 2 || (s[0] != 'P' && s[0] != 'p')) return std::nullopt;
  // in_time becomes true after 'T' and selects the hour, minute and second units; w and d are
  // accepted only before it.
  std::size_t i = 1;
  bool in_time = false;
  bool any = false;
  double total = 0;
  while (i < s.size()) {
    if (s[i] == 'T' || s[i] == 't') {
      if (in_time) return std::nullopt;
      in_time = true;
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < s.size() && (digit_char(s[i]) || s[i] == '.')) ++i;
    // A unit letter must follow every number, so "P5" fails, and "PT" with no amount leaves any
    // false.
    if (i == start || i == s.size()) return std::nullopt;
    double amount = 0;
    auto [end, ec] = std::from_chars(s.data() + start, s.data() + i, amount);
    // The whole digit run must parse, so "1.2.3" fails at the second dot.
    if (ec != std::errc{} || end != s.data() + i) return std::nullopt;
    // Setting bit 0x20 lowers an ASCII letter, so units may be either case.
    const char unit = static_cast<char>(s[i] | 0x20);
    ++i;
    double seconds = 0;
    if (!in_time && unit == 'w') seconds = 7 * 86'400.0;
    else if (!in_time && unit == 'd') seconds = 86'400.0;
    else if (in_time && unit == 'h') seconds = 3'600.0;
    else if (in_time && unit == 'm') seconds = 60.0;
    else if (in_time && unit == 's') seconds = 1.0;
    else return std::nullopt;
    total += amount * seconds;
    any = true;
  }
  if (!any) return std::nullopt;
  // "PT1H30M" totals 3600 + 1800 = 5400 seconds, which is scaled to ticks and truncated.
  return static_cast<std::int64_t>(total * static_cast<double>(kTicksPerSecond));
}

}  // namespace

std::expected<ResultTable, QueryError> evaluate(const Query& query, const Workspace& ws,
                                                const QueryContext& context) {
  Env env{ws, context, {}};
  try {
    // Lets bind against no columns, so they can use only literals, earlier lets and functions such
    // as now(); each is evaluated once against an empty row.
    static const std::vector<Column> kNoColumns;
    for (const Let& let : query.lets) {
      const Bound b = bind(*let.expr, Scope{kNoColumns, env, "let"});
      // A later let with the same name replaces the earlier value.
      env.lets[let.name] = Typed{eval(b, Row{}, env), b.type};
    }
    Frame f = eval_pipeline(query.body, env);
    ResultTable out;
    out.columns = f.columns;
    out.rows.reserve(f.rows.size());
    // Rows are copied out because the frame's storage is released when the frame is destroyed at
    // return.
    for (const Row* r : f.rows) out.rows.push_back(*r);
    return out;
  } catch (Failure& failure) {
    return std::unexpected(std::move(failure.error));
  }
}

// Parse errors are returned as they are; only a successful parse reaches evaluate.
std::expected<ResultTable, QueryError> run_query(std::string_view text, const Workspace& ws,
                                                 const QueryContext& context) {
  auto parsed = parse_query(text);
  if (!parsed) return std::unexpected(parsed.error());
  return evaluate(**parsed, ws, context);
}

// With no slash, a duration ends at now, so "PT1H" gives the hour before now. With a slash, each
// side may be a datetime or a duration: a datetime and a datetime, a datetime and a duration after
// it, or a duration before a datetime end. Two datetimes are tried first.
std::expected<Window, std::string> parse_timespan(std::string_view text, std::int64_t now) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) {
    auto span = iso_duration(text);
    if (!span) return std::unexpected("Invalid timespan '" + std::string(text) + "'");
    return Window{now - *span, now};
  }
  const std::string_view a = text.substr(0, slash);
  const std::string_view b = text.substr(slash + 1);
  const auto da = parse_datetime(a);
  const auto db = parse_datetime(b);
  const auto sa = iso_duration(a);
  const auto sb = iso_duration(b);
  if (da && db) return Window{*da, *db};
  if (da && sb) return Window{*da, *da + *sb};
  if (sa && db) return Window{*db - *sa, *db};
  return std::unexpected("Invalid timespan '" + std::string(text) + "'");
}

nlohmann::json response_json(const ResultTable& result) {
  nlohmann::json columns = nlohmann::json::array();
  // Each column reports its name and type_name.
  for (const Column& c : result.columns) columns.push_back({{"name", c.name}, {"type", type_name(c.type)}});
  nlohmann::json rows = nlohmann::json::array();
  for (const Row& r : result.rows) {
    nlohmann::json row = nlohmann::json::array();
    // Cells are rendered by to_cell according to their column's type.
    for (std::size_t i = 0; i < result.columns.size(); ++i) row.push_back(to_cell(r[i], result.columns[i].type));
    rows.push_back(std::move(row));
  }
  // The result is always a single table called PrimaryResult.
  nlohmann::json table = {{"name", "PrimaryResult"}, {"columns", std::move(columns)}, {"rows", std::move(rows)}};
  return {{"tables", nlohmann::json::array({std::move(table)})}};
}

nlohmann::json error_json(const QueryError& error) {
  nlohmann::json inner;
  // Syntax errors expose line, pos and token in the innermost object; semantic errors carry only
  // the message. Both are nested under a BadArgumentError with fixed outer codes and messages.
  if (error.kind == QueryError::Kind::Syntax) {
    nlohmann::json detail = {{"code", "SYN0002"}, {"message", error.message}, {"line", error.line},
                             {"pos", error.pos}, {"token", error.token}};
    inner = {{"code", "SyntaxError"}, {"message", "A recognition error occurred in the query."},
             {"innererror", std::move(detail)}};
  } else {
    nlohmann::json detail = {{"code", "SEM0100"}, {"message", error.message}};
    inner = {{"code", "SemanticError"}, {"message", "A semantic error occurred."},
             {"innererror", std::move(detail)}};
  }
  return {{"error",
           {{"message", "The request had some invalid properties"},
            {"code", "BadArgumentError"},
            {"innererror", std::move(inner)}}}};
}

}  // namespace qor::sim
