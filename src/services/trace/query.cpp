#include "services/trace/query.hpp"

#include "services/loganalytics/kql.hpp"
#include "services/trace/blocks.hpp"

namespace qor::trace {

using loganalytics::column_ref;
using loganalytics::kql_string;
using loganalytics::table_ref;

namespace {

constexpr std::string_view kIndent = "    ";
constexpr std::string_view kLegJoin = ",\n";

std::string head(std::string_view value) {
  return "let v = " + kql_string(value) + ";\nunion isfuzzy=true\n";
}

}  // namespace

std::string predicate(std::string_view field, std::string_view kind, bool partial) {
  const std::string column = column_ref(field);
  std::string expr = kind == "string" ? column : "tostring(" + column + ")";
  return expr + (partial ? " contains v" : " == v");
}

std::string trace_query(std::span<const discover::Binding> batch, std::string_view value,
                        bool partial) {
  std::string q = head(value);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const discover::Binding& b = batch[i];
    if (i > 0) q += kLegJoin;
    q += kIndent;
    q += "(" + table_ref(b.table) + " | where " + predicate(b.field, b.kind, partial) +
         " | project " + std::string(kRowColumn) + " = pack_all(true), " +
         std::string(kLaneColumn) + " = " + kql_string(b.table) + ")";
  }
  q += "\n| take " + std::to_string(kRowsPerTable * batch.size());
  return q;
}

std::string suggest_query(std::span<const discover::Binding> batch, std::string_view fragment) {
  std::string q = head(fragment);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const discover::Binding& b = batch[i];
    const std::string text = "tostring(" + column_ref(b.field) + ")";
    if (i > 0) q += kLegJoin;
    q += kIndent;
    q += "(" + table_ref(b.table) + " | where " + text + " contains v | project Value = " + text +
         ")";
  }
  q += "\n| distinct Value\n| take " + std::to_string(kMaxSuggestions);
  return q;
}

}  // namespace qor::trace
