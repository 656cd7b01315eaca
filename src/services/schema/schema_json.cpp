/*
 * Converts a TableSchema to and from JSON. The writer builds an ordered object one member at a
 * time. The reader checks that each member is present and has the right type, using small helpers
 * that throw ReadError at the first problem. table_schema_from_json is the only place that catches
 * ReadError and turns its message into the unexpected value, so a caller gets either a whole
 * TableSchema or one message naming the member at fault.
 */
#include "services/schema/schema_json.hpp"

#include <limits>

namespace qor::schema {

namespace {

using support::Json;
using support::OrderedJson;

// Thrown by the readers below and caught in table_schema_from_json; never leaves this file.
struct ReadError {
  std::string message;
};

// The message puts the quoted member name first: fail("table", "is missing") gives "table"
// followed by is missing.
[[noreturn]] void fail(const char* name, const char* what) {
  throw ReadError{std::string("\"") + name + "\" " + what};
}

const Json& required(const Json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end()) fail(name, "is missing");
  return *it;
}

std::string text(const Json& v, const char* name) {
  if (!v.is_string()) fail(name, "must be a string");
  return v.get<std::string>();
}

template <typename U>
U count(const Json& v, const char* name) {
  // Only JSON unsigned integers pass, so -1 (held as signed) and 2.0 (held as a float) fail;
  // 4294967296 fails for std::uint32_t because it is one past the maximum.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<U>::max()) {
    fail(name, "must be a non-negative integer");
  }
  return static_cast<U>(v.get<std::uint64_t>());
}

template <typename Out>
Out texts(const Json& v, const char* name) {
  if (!v.is_array()) fail(name, "must be an array");
  Out out;
  for (const auto& e : v) out.insert(out.end(), text(e, name));
  return out;
}

FieldInfo field_from_json(const Json& j) {
  if (!j.is_object()) fail("fields", "must hold objects");
  FieldInfo f;
  f.name = text(required(j, "name"), "name");
  // kind may be left out, but when it is present it must be a string, so a null kind fails like
  // any other non-string.
  if (auto kind = j.find("kind"); kind != j.end()) f.kind = text(*kind, "kind");
  f.types = texts<std::vector<std::string>>(required(j, "types"), "types");
  f.seen_in = count<std::uint32_t>(required(j, "seen_in"), "seen_in");
  f.distinct = count<std::uint32_t>(required(j, "distinct"), "distinct");
  // Read whole first, so that the set is built once at its size.
  const auto values = texts<std::vector<std::string>>(required(j, "values"), "values");
  // The set holds views into `values` while it builds, and `values` stays alive until the set has
  // copied them into its block.
  f.values = TextSet(values.begin(), values.end());
  return f;
}

}  // namespace

OrderedJson table_schema_to_json(const TableSchema& table) {
  OrderedJson fields = OrderedJson::array();
  for (const auto& f : table.fields) {
    OrderedJson field = OrderedJson::object();
    field["name"] = f.name;
    // kind is always written, even when empty, so a nested path's field carries "" instead of
    // leaving the member out.
    field["kind"] = f.kind;
    field["types"] = f.types;
    field["seen_in"] = f.seen_in;
    field["distinct"] = f.distinct;
    OrderedJson values = OrderedJson::array();
    for (const auto v : f.values) values.push_back(std::string(v));
    field["values"] = std::move(values);
    fields.push_back(std::move(field));
  }
  OrderedJson out = OrderedJson::object();
  out["table"] = table.table;
  out["sampled_rows"] = table.sampled_rows;
  out["rows_in_range"] = table.rows_in_range;
  out["fields"] = std::move(fields);
  return out;
}

std::expected<TableSchema, std::string> table_schema_from_json(const Json& j) {
  try {
    if (!j.is_object()) fail("schemas", "must hold objects");
    TableSchema t;
    t.table = text(required(j, "table"), "table");
    t.sampled_rows = count<std::uint32_t>(required(j, "sampled_rows"), "sampled_rows");
    if (auto rows = j.find("rows_in_range"); rows != j.end()) {
      t.rows_in_range = count<std::uint64_t>(*rows, "rows_in_range");
    }
    const Json& fields = required(j, "fields");
    if (!fields.is_array()) fail("fields", "must be an array");
    for (const auto& f : fields) t.fields.push_back(field_from_json(f));
    return t;
  } catch (const ReadError& e) {
    return std::unexpected(e.message);
  }
}

}  // namespace qor::schema
