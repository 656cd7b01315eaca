#pragma once
// Typed cell values of the simulated workspace, with the texts the query service prints
// for them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace qor::sim {

// The column types of the query language. Datetimes and timespans are 100-nanosecond ticks
// (datetimes counted from the Unix epoch), as the service keeps them.
enum class Type { Bool, Int, Long, Real, Decimal, String, DateTime, TimeSpan, Guid, Dynamic };

std::string_view type_name(Type t);  // "string", "datetime", ...
std::optional<Type> type_from_name(std::string_view name);
bool is_numeric(Type t);  // int, long, real, decimal

// Dynamic values keep the member order they were built with, so packed rows read in
// column order.
using Dyn = nlohmann::ordered_json;

inline constexpr std::int64_t kTicksPerMs = 10'000;
inline constexpr std::int64_t kTicksPerSecond = 10'000'000;

struct Value {
  // monostate: null. int64: int, long, datetime, timespan. double: real, decimal.
  // string: string, guid. Dyn: dynamic.
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Dyn> data;

  static Value null() { return {}; }
  static Value boolean(bool b) { return Value{b}; }
  static Value integer(std::int64_t i) { return Value{i}; }
  static Value real(double d) { return Value{d}; }
  static Value text(std::string s) { return Value{std::move(s)}; }
  static Value dynamic(Dyn d) { return Value{std::move(d)}; }

  bool is_null() const { return std::holds_alternative<std::monostate>(data); }
  bool operator==(const Value&) const = default;
};

// The empty value of a column type: "" for strings (the service has no null string), null
// for everything else.
Value empty_of(Type t);

// "2026-12-15T02:22:16.1230000Z"; the fraction is left out when it is zero.
std::string format_datetime(std::int64_t ticks);
// "1.02:03:04.5000000"-style: [-][d.]hh:mm:ss[.fffffff]
std::string format_timespan(std::int64_t ticks);
// RFC 3339 with "T", "t" or a space, an optional fraction of any length, and "Z", "z", an
// offset or nothing (UTC); a bare date is midnight UTC.
std::optional<std::int64_t> parse_datetime(std::string_view text);

// The text tostring() gives: "" for null, strings as they are, dynamic strings without
// quotes, other dynamic values as compact JSON.
std::string to_text(const Value& v, Type t);
// The value as a member of a dynamic value (pack_all, make_list).
Dyn to_dyn(const Value& v, Type t);
// A result cell of the query response: dynamic values as their JSON text.
nlohmann::json to_cell(const Value& v, Type t);
// Reads a cell of a workspace file into a column of type t; nullopt when it doesn't fit.
std::optional<Value> from_json(const Dyn& j, Type t);
// The JSON a workspace file stores for a value (datetimes as text, dynamic as JSON).
Dyn to_stored(const Value& v, Type t);

// A real number as the service prints it: shortest round trip, integral values without ".0".
std::string real_text(double d);

}  // namespace qor::sim
