/*
 * Converts the simulator's typed cell values to and from their text and JSON forms: type names
 * with their aliases, tick-based datetimes and timespans, real-number text, tostring-style text,
 * dynamic members, response cells and workspace file cells. to_dyn handles the scalar types and
 * falls back on to_text for strings, guids, datetimes and timespans. to_cell and to_stored build
 * on to_dyn. from_json reads back what to_stored writes: datetimes as parsed text, timespans as
 * integer ticks.
 */
#include "sim/value.hpp"

#include <cmath>
#include <cstdio>

#include "support/time.hpp"

namespace qor::sim {

namespace {

// 86,400 seconds × 10,000,000 ticks = 864,000,000,000 ticks per day.
constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;

// Rounds toward negative infinity, where C++ division truncates: floor_div(-1, kTicksPerDay) is
// -1, not 0. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // The quotient is corrected only when there is a remainder and the signs differ, the one case
  // where truncation rounds up.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::string_view type_name(Type t) {
  switch (t) {
    case Type::Bool: return "bool";
    case Type::Int: return "int";
    case Type::Long: return "long";
    case Type::Real: return "real";
    case Type::Decimal: return "decimal";
    case Type::String: return "string";
    case Type::DateTime: return "datetime";
    case Type::TimeSpan: return "timespan";
    case Type::Guid: return "guid";
    case Type::Dynamic: return "dynamic";
  }
  return "string";
}

// Canonical names are tried first, then the alias names. Matching is case-sensitive, so "Bool"
// gives nullopt.
std::optional<Type> type_from_name(std::string_view name) {
  for (Type t : {Type::Bool, Type::Int, Type::Long, Type::Real, Type::Decimal, Type::String,
                 Type::DateTime, Type::TimeSpan, Type::Guid, Type::Dynamic}) {
    if (type_name(t) == name) return t;
  }
  if (name == "boolean") return Type::Bool;
  if (name == "double") return Type::Real;
  if (name == "date") return Type::DateTime;
  if (name == "time") return Type::TimeSpan;
  if (name == "uniqueid") return Type::Guid;
  return std::nullopt;
}

bool is_numeric(Type t) {
  return t == Type::Int || t == Type::Long || t == Type::Real || t == Type::Decimal;
}

Value empty_of(Type t) { return t == Type::String ? Value::text("") : Value::null(); }

// Floor division keeps rest in [0, one day), so an instant before the epoch gets the previous date
// and a positive time of day. Example: a rest of 5,000,000 ticks past midnight prints 00:00:00
// with ".5000000", the fraction padded to seven digits.
std::string format_datetime(std::int64_t ticks) {
  const std::int64_t days = floor_div(ticks, kTicksPerDay);
  const std::int64_t rest = ticks - days * kTicksPerDay;
  const support::CivilDate date = support::civil_from_days(days);
  const std::int64_t seconds = rest / kTicksPerSecond;
  const std::int64_t fraction = rest % kTicksPerSecond;
  char buffer[80];
  if (fraction == 0) {
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%07lldZ",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60), static_cast<long long>(fraction));
  }
  return buffer;
}

// Sign first, then the magnitude. The days part appears only when nonzero: minus one day and 90 s
// gives "-1.00:01:30".
std::string format_timespan(std::int64_t ticks) {
  std::string out;
  if (ticks < 0) out.push_back('-');
  // The magnitude in unsigned arithmetic, so the most negative span has one too.
  const std::uint64_t magnitude =
      ticks < 0 ? 0 - static_cast<std::uint64_t>(ticks) : static_cast<std::uint64_t>(ticks);
  const std::uint64_t days = magnitude / kTicksPerDay;
  const std::uint64_t rest = magnitude % kTicksPerDay;
  const std::uint64_t seconds = rest / kTicksPerSecond;
  const std::uint64_t fraction = rest % kTicksPerSecond;
  char buffer[64];
  if (days > 0) {
    std::snprintf(buffer, sizeof buffer, "%lld.", static_cast<long long>(days));
    out += buffer;
  }
  // Hours never reach 24 here, because rest is the remainder of a day.
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  out += buffer;
  if (fraction != 0) {
    std::snprintf(buffer, sizeof buffer, ".%07lld", static_cast<long long>(fraction));
    out += buffer;
  }
  return out;
}

std::optional<std::int64_t> parse_datetime(std::string_view s) {
  return support::parse_datetime_ticks(s);
}

// NaN and the infinities get words, since JSON cannot hold them. Otherwise the library's shortest
// round-trip text is used, with a trailing ".0" removed: 3.0 prints "3", 2.5 stays "2.5".
std::string real_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  std::string text = nlohmann::json(d).dump();
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

// A null cell is "" whatever the type. Otherwise the variant must hold the alternative that
// value.hpp lists for t, or std::get throws.
std::string to_text(const Value& v, Type t) {
  if (v.is_null()) return "";
  switch (t) {
    case Type::Bool:
      return std::get<bool>(v.data) ? "true" : "false";
    case Type::Int:
    case Type::Long:
      return std::to_string(std::get<std::int64_t>(v.data));
    case Type::Real:
    case Type::Decimal:
      return real_text(std::get<double>(v.data));
    case Type::String:
    case Type::Guid:
      return std::get<std::string>(v.data);
    case Type::DateTime:
      return format_datetime(std::get<std::int64_t>(v.data));
    case Type::TimeSpan:
      return format_timespan(std::get<std::int64_t>(v.data));
    case Type::Dynamic: {
      const Dyn& d = std::get<Dyn>(v.data);
      if (d.is_null()) return "";
      if (d.is_string()) return d.get<std::string>();
      // Compact output with non-ASCII kept as is. The replace handler substitutes invalid UTF-8
      // rather than throwing.
      return d.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    }
  }
  return "";
}

// Non-finite reals become their text because a JSON number cannot carry them. Strings, guids,
// datetimes and timespans become their to_text form, so a datetime member reads as formatted text.
Dyn to_dyn(const Value& v, Type t) {
  if (v.is_null()) return nullptr;
  switch (t) {
    case Type::Bool: return std::get<bool>(v.data);
    case Type::Int:
    case Type::Long: return std::get<std::int64_t>(v.data);
    case Type::Real:
    case Type::Decimal: {
      const double d = std::get<double>(v.data);
      if (!std::isfinite(d)) return real_text(d);
      return d;
    }
    case Type::Dynamic: return std::get<Dyn>(v.data);
    default: return to_text(v, t);
  }
}

nlohmann::json to_cell(const Value& v, Type t) {
  // A cell is the value's JSON form, except that a dynamic value travels as its JSON text.
  if (t == Type::Dynamic && !v.is_null()) {
    if (std::get<Dyn>(v.data).is_null()) return nullptr;
    return to_text(v, t);
  }
  return nlohmann::json(to_dyn(v, t));  // scalars only here: a cheap conversion
}

// JSON null becomes the column's empty value: "" in a string column, null elsewhere. Int and long
// reject 7.0, while real and decimal accept 7 as 7.0.
std::optional<Value> from_json(const Dyn& j, Type t) {
  if (j.is_null()) return empty_of(t);
  switch (t) {
    case Type::Bool:
      if (j.is_boolean()) return Value::boolean(j.get<bool>());
      return std::nullopt;
    case Type::Int:
    case Type::Long:
      if (j.is_number_integer()) return Value::integer(j.get<std::int64_t>());
      return std::nullopt;
    case Type::Real:
    case Type::Decimal:
      if (j.is_number()) return Value::real(j.get<double>());
      return std::nullopt;
    case Type::String:
    case Type::Guid:
      if (j.is_string()) return Value::text(j.get<std::string>());
      return std::nullopt;
    case Type::DateTime:
      if (j.is_string()) {
        if (auto ticks = parse_datetime(j.get_ref<const std::string&>())) return Value::integer(*ticks);
      }
      return std::nullopt;
    case Type::TimeSpan:
      // Stored as whole ticks; the files this program writes never hold timespans as text.
      if (j.is_number_integer()) return Value::integer(j.get<std::int64_t>());
      return std::nullopt;
    case Type::Dynamic:
      return Value::dynamic(j);
  }
  return std::nullopt;
}

// Timespans are written as integer ticks, the only form from_json reads back for them. Everything
// else follows to_dyn, which writes datetimes as formatted text.
Dyn to_stored(const Value& v, Type t) {
  if (v.is_null()) return nullptr;
  if (t == Type::TimeSpan) return std::get<std::int64_t>(v.data);
  return to_dyn(v, t);
}

}  // namespace qor::sim
