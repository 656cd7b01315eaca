// Profiling of sample rows and the text of the sample query.
#include "services/schema/scan.hpp"

#include <algorithm>
#include <map>

#include "services/loganalytics/kql.hpp"

namespace qor::schema {

namespace {

using support::Json;
using loganalytics::TableMeta;

// Maps a JSON value to the coarse type name kept in FieldInfo::types. Signed, unsigned and float
// numbers all give "number", so 3 and 1.0e2 share one type. Every remaining value type, objects
// among them, gives "object".
std::string_view type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    default: return "object";
  }
}

// The JSON type a declared column would show, for columns the sample never held.
std::string_view type_of_kind(std::string_view kind) {
  // Only these four numeric kinds give "number". Any kind not listed, such as datetime, guid or an
  // empty kind, falls through to "string".
  if (kind == "decimal" || kind == "long" || kind == "real" || kind == "int") return "number";
  if (kind == "bool") return "bool";
  if (kind == "dynamic") return "object";
  return "string";
}

// Finds or creates the FieldInfo for a path and sets its name only when it is created, so the same
// path in many rows adds up in one entry.
FieldInfo& entry(std::map<std::string, FieldInfo, std::less<>>& fields, const std::string& path) {
  auto it = fields.find(path);
  if (it == fields.end()) {
    FieldInfo field;
    field.name = path;
    it = fields.emplace(path, std::move(field)).first;
  }
  return it->second;
}

// Keeps types in first-seen order without duplicates. For example, Name seen as "a" and then as
// null gives {"string", "null"}.
void add_type(FieldInfo& field, std::string_view type) {
  if (std::find(field.types.begin(), field.types.end(), type) == field.types.end()) {
    field.types.emplace_back(type);
  }
}

void add_value(FieldInfo& field, std::string_view text) {
  // Once kValueCap texts are held, later values are neither stored nor counted, so distinct never
  // passes the cap. Below the cap, distinct grows only when the text is new to the set.
  if (field.values.size() >= kValueCap) return;
  if (field.values.insert(text)) ++field.distinct;
}

}  // namespace

void flatten(const std::string& prefix, const Json& value, int depth,
             std::vector<FlatField>& out) {
  // A descended object is reported through a pointer to this static empty object, so that pointer
  // outlives the call. Every other pointer refers into `value`, which must stay alive while `out`
  // is used.
  static const Json kEmptyObject = Json::object();
  // Arrays, strings and other non-objects add nothing, so a sample row that is not an object adds
  // no fields.
  if (!value.is_object()) return;
  for (const auto& [key, child] : value.items()) {
    std::string path = prefix.empty() ? key : prefix + "." + key;
    // Objects at depth 0 and 1 are descended, and an object at depth 2 is kept whole. For example,
    // {"Properties":{"Order":{"Lines":{...}}}} yields Properties.Order.Lines with its object as
    // the value.
    if (depth < 2 && child.is_object()) {
      out.emplace_back(path, &kEmptyObject);
      flatten(path, child, depth + 1, out);
    } else {
      out.emplace_back(std::move(path), &child);
    }
  }
}

TableSchema summarise(const std::string& table, std::uint64_t rows_in_range,
                      const std::vector<Json>& sample, const TableMeta* meta) {
  std::map<std::string, FieldInfo, std::less<>> fields;
  // Longer samples are cut, so 25 rows profile only the first 20.
  const std::size_t profiled = std::min(sample.size(), kSampleSize);
  std::vector<FlatField> flat;
  for (std::size_t i = 0; i < profiled; ++i) {
    flat.clear();
    flatten("", sample[i], 0, flat);
    for (const auto& [path, value] : flat) {
      // This is the column sample_query adds to tell tables apart; it is not one of the table's
      // own fields.
      if (path == kSourceColumn) continue;
      FieldInfo& field = entry(fields, path);
      add_type(field, type_name(*value));
      ++field.seen_in;
      if (value->is_string()) {
        add_value(field, value->get_ref<const std::string&>());
      } else if (value->is_number()) {
        // A number is recorded by its text, so the number 3 and the string "3" count as one value.
        add_value(field, support::number_text(*value));
      }
    }
  }
  if (meta != nullptr) {
    for (const auto& column : meta->columns) {
      if (column.name == kSourceColumn) continue;
      FieldInfo& field = entry(fields, column.name);
      // A declared column adds its kind whether or not the sample showed it. A type derived from
      // the kind is added only when no sample value gave one, and seen_in stays 0 for columns
      // absent from the sample.
      field.kind = column.type_name;
      if (field.types.empty()) field.types.emplace_back(type_of_kind(column.type_name));
    }
  }
  TableSchema out{.table = table,
                  .fields = {},
                  .sampled_rows = static_cast<std::uint32_t>(profiled),
                  .rows_in_range = rows_in_range};
  out.fields.reserve(fields.size());
  for (auto& [_, field] : fields) {
    field.values.shrink_to_fit();
    out.fields.push_back(std::move(field));
  }
  // The map gave name order; a stable sort keeps it among equal counts.
  std::stable_sort(out.fields.begin(), out.fields.end(),
                   [](const FieldInfo& a, const FieldInfo& b) { return a.seen_in > b.seen_in; });
  return out;
}

std::string sample_query(const std::vector<std::string>& tables) {
  // KQL's isfuzzy=true lets the union run even when some leg's table cannot be resolved.
  std::string q = "union isfuzzy=true";
  // The first leg follows a newline and every later leg a comma and a newline, so no trailing
  // comma is left.
  const char* separator = "\n";
  for (const auto& t : tables) {
    q += separator;
    q += "    (";
    // The name goes in twice: once as a bracketed table reference and once as a string literal for
    // the source column, and each form is quoted by its own helper.
    q += loganalytics::table_ref(t);
    q += " | summarize Rows = count(), Sample = make_list(pack_all(), ";
    q += std::to_string(kSampleSize);
    q += ") | extend ";
    q += kSourceColumn;
    q += " = ";
    q += loganalytics::kql_string(t);
    q += ")";
    separator = ",\n";
  }
  return q;
}

}  // namespace qor::schema
