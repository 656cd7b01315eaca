#include "sim/value.hpp"

#include <cmath>
#include <cstdio>

#include "support/time.hpp"

namespace qor::sim {

namespace {

constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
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
  int year = 0, month = 0, day = 0;
  if (!digits(s, 0, 4, year) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  std::int64_t ticks = support::days_from_civil(year, static_cast<unsigned>(month),
                                                static_cast<unsigned>(day)) *
                       kTicksPerDay;
  std::size_t i = 10;
  if (i == s.size()) return ticks;
  if (s[i] != 'T' && s[i] != 't' && s[i] != ' ') return std::nullopt;
  ++i;
  int hour = 0, minute = 0, second = 0;
  if (!digits(s, i, 2, hour) || i + 2 >= s.size() || s[i + 2] != ':' || !digits(s, i + 3, 2, minute))
    return std::nullopt;
  i += 5;
  if (i < s.size() && s[i] == ':') {
    if (!digits(s, i + 1, 2, second)) return std::nullopt;
    i += 3;
  }
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  ticks += (hour * 3600LL + minute * 60LL + second) * kTicksPerSecond;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::int64_t scale = kTicksPerSecond / 10;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ticks += (s[i] - '0') * scale;  // digits past the seventh add nothing
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  if (i == s.size()) return ticks;
  if ((s[i] == 'Z' || s[i] == 'z') && i + 1 == s.size()) return ticks;
  if ((s[i] == '+' || s[i] == '-') && i + 6 == s.size() && s[i + 3] == ':') {
    int oh = 0, om = 0;
    if (!digits(s, i + 1, 2, oh) || !digits(s, i + 4, 2, om)) return std::nullopt;
    const std::int64_t offset = (oh * 3600LL + om * 60LL) * kTicksPerSecond;
    return s[i] == '+' ? ticks - offset : ticks + offset;
  }
  return std::nullopt;
}

std::string real_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  std::string text = nlohmann::json(d).dump();
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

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
      return d.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    }
  }
  return "";
}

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

Dyn to_stored(const Value& v, Type t) {
  if (v.is_null()) return nullptr;
  if (t == Type::TimeSpan) return std::get<std::int64_t>(v.data);
  return to_dyn(v, t);
}

}  // namespace qor::sim
