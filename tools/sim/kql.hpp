#pragma once
// A parser and evaluator for the part of the query language the program sends: let,
// union (withsource=, isfuzzy=, bracketed and plain names, parenthesised sub-queries),
// where, extend, project, summarize ... by, distinct, order/sort by, take/limit, top, count,
// scalar comparisons and string operators, tostring() and friends, pack_all(), and member
// access into dynamic values. Anything else is a syntax error, as the service would say.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/workspace.hpp"

namespace qor::sim {

struct QueryError {
  enum class Kind { Syntax, Semantic } kind = Kind::Syntax;
  std::string message;  // the innermost, most precise text
  int line = 0;         // 1-based, where the parser stopped (syntax errors)
  int pos = 0;          // 0-based column within that line
  std::string token;
  bool operator==(const QueryError&) const = default;
};

struct ResultTable {
  std::vector<Column> columns;
  std::vector<Row> rows;
};

// The query's time window, inclusive, in ticks since the epoch; applied to TimeGenerated.
struct Window {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

struct QueryContext {
  std::int64_t now = 0;  // ticks; now() and ago() read it
  std::optional<Window> window;
};

struct Query;  // the parsed form
struct QueryDeleter {
  void operator()(Query* q) const;
};
using ParsedQuery = std::unique_ptr<Query, QueryDeleter>;

std::expected<ParsedQuery, QueryError> parse_query(std::string_view text);
// Every table name the query refers to, in order of appearance, each once.
std::vector<std::string> table_names(const Query& query);
std::expected<ResultTable, QueryError> evaluate(const Query& query, const Workspace& ws,
                                                const QueryContext& context);
// parse_query + evaluate.
std::expected<ResultTable, QueryError> run_query(std::string_view text, const Workspace& ws,
                                                 const QueryContext& context);

// An ISO 8601 duration ("PT1H", "P1D", "P2W", "P1DT12H") counted back from now, or an
// interval "start/end", "start/duration" or "duration/end".
std::expected<Window, std::string> parse_timespan(std::string_view text, std::int64_t now);

// {"tables":[{"name":"PrimaryResult","columns":[{"name","type"}],"rows":[[...]]}]}
nlohmann::json response_json(const ResultTable& result);
// The service's 400 body, with the precise text in the innermost "innererror".
nlohmann::json error_json(const QueryError& error);

}  // namespace qor::sim
