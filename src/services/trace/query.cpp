/*
 * Builds the query texts for finding a value across a batch of table and field bindings, and for
 * suggesting values, and collects the suggestion rows that come back. Both query builders start
 * with head, which binds the searched text to v once. They then add one parenthesised leg per
 * binding, joined by commas into a union. The two trace_query overloads share build_trace_query
 * and differ only in whether each leg gets a time-window filter. Rows from suggest_query are
 * merged by add_suggested_values into a set, which first_suggestions trims.
 */
#include "services/trace/query.hpp"

#include "services/loganalytics/kql.hpp"
#include "services/trace/blocks.hpp"
#include "support/time.hpp"

namespace qor::trace {

using loganalytics::column_ref;
using loganalytics::kql_string;
using loganalytics::table_ref;

namespace {

// Each leg starts on its own indented line, and legs are separated by a comma and a newline.
constexpr std::string_view kIndent = "    ";
constexpr std::string_view kLegJoin = ",\n";

// Built by appending: chains of + on strings set off a false -Wrestrict in g++ 12 at -O2.
std::string head(std::string_view value) {
  // The value is quoted once here, and every leg compares against v.
  std::string q = "let v = ";
  q += kql_string(value);
  q += ";\nunion isfuzzy=true\n";
  return q;
}

// The trace query, with the window filter in each leg when there is a window.
std::string build_trace_query(std::span<const discover::Binding> batch, std::string_view value,
                              bool partial, const loganalytics::TimeWindow* window);

}  // namespace

std::string predicate(std::string_view field, std::string_view kind, bool partial) {
  std::string expr;
  // Only a binding of kind string compares its column directly; every other kind is converted to
  // text with tostring first. partial chooses contains over equality.
  if (kind == "string") {
    expr = column_ref(field);
  } else {
    expr = "tostring(";
    expr += column_ref(field);
    expr += ')';
  }
  expr += partial ? " contains v" : " == v";
  return expr;
}

std::string window_filter(const loganalytics::TimeWindow& window) {
  std::string q = "| where TimeGenerated between (datetime(";
  q += support::format_rfc3339_ms(window.start_ms);
  q += ") .. datetime(";
  q += support::format_rfc3339_ms(window.end_ms);
  q += "))";
  return q;
}

std::string trace_query(std::span<const discover::Binding> batch, std::string_view value,
                        bool partial) {
  return build_trace_query(batch, value, partial, nullptr);
}

std::string trace_query(std::span<const discover::Binding> batch, std::string_view value,
                        bool partial, const loganalytics::TimeWindow& window) {
  return build_trace_query(batch, value, partial, &window);
}

namespace {

std::string build_trace_query(std::span<const discover::Binding> batch, std::string_view value,
                              bool partial, const loganalytics::TimeWindow* window) {
  // The filter text is built once and reused in every leg.
  const std::string filter = window ? window_filter(*window) : std::string();
  std::string q = head(value);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const discover::Binding& b = batch[i];
    if (i > 0) q += kLegJoin;
    q += kIndent;
    q += '(';
    q += table_ref(b.table);
    // The window filter comes before the value filter in each leg.
    if (window) {
      q += ' ';
      q += filter;
    }
    q += " | where ";
    q += predicate(b.field, b.kind, partial);
    // Each table gets its own share of rows: the union's take alone picks rows in no
    // particular order, so one busy table could crowd every other table's rows out.
    q += " | take ";
    q += std::to_string(kRowsPerTable);
    q += " | project ";
    q += kRowColumn;
    q += " = pack_all(true), ";
    q += kLaneColumn;
    q += " = ";
    q += kql_string(b.table);
    q += ')';
  }
  // The outer cap is the sum of the per-table caps, so it never drops rows that a leg kept.
  q += "\n| take ";
  q += std::to_string(kRowsPerTable * batch.size());
  return q;
}

}  // namespace

std::string suggest_query(std::span<const discover::Binding> batch, std::string_view fragment) {
  std::string q = head(fragment);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const discover::Binding& b = batch[i];
    // Suggestions compare and return the field as text whatever its kind, and match only by
    // contains.
    std::string text = "tostring(";
    text += column_ref(b.field);
    text += ')';
    if (i > 0) q += kLegJoin;
    q += kIndent;
    q += '(';
    q += table_ref(b.table);
    q += " | where ";
    q += text;
    q += " contains v | project Value = ";
    q += text;
    q += ')';
  }
  // distinct removes repeats across tables before the cap of kMaxSuggestions applies.
  q += "\n| distinct Value\n| take ";
  q += std::to_string(kMaxSuggestions);
  return q;
}

void add_suggested_values(const std::vector<support::Json>& rows, std::set<std::string>& values) {
  for (const support::Json& row : rows) {
    if (!row.is_object()) continue;
    // Rows that are not objects, or whose Value is missing or not a string, are skipped; the set
    // drops repeats.
    if (auto v = row.find("Value"); v != row.end() && v->is_string()) values.insert(v->get<std::string>());
  }
}

std::vector<std::string> first_suggestions(const std::set<std::string>& values) {
  std::vector<std::string> out;
  // A std::set iterates in sorted order, so these are the smallest kMaxSuggestions values.
  for (const std::string& v : values) {
    if (out.size() == kMaxSuggestions) break;
    out.push_back(v);
  }
  return out;
}

}  // namespace qor::trace
