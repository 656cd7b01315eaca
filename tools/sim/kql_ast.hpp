#pragma once
// The parsed form of a query. Internal to the simulator's parser and evaluator.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/kql.hpp"

namespace qor::sim {

struct Where {
  int line = 0;
  int pos = 0;
};

struct Expr {
  enum class Kind {
    Literal,  // value + type
    Name,     // a column or a let-bound name
    Call,     // name(args)
    Binary,   // args[0] name args[1]; name is the operator ("==", "contains", "and", ...)
    Index,    // args[0][args[1]]
    Member,   // args[0].name
  };
  Kind kind = Kind::Literal;
  Where at;
  Value value;
  Type type = Type::String;
  std::string name;
  std::vector<std::unique_ptr<Expr>> args;
};
using ExprPtr = std::unique_ptr<Expr>;

struct Assign {
  std::string name;  // empty: named after the expression
  ExprPtr expr;
};

struct SortKey {
  ExprPtr expr;
  bool desc = true;
  std::optional<bool> nulls_first;  // unset: nulls last when descending, first when ascending
};

struct Pipeline;

// A union leg or a pipeline source: a table name or a parenthesised sub-query.
struct Leg {
  std::string table;
  std::unique_ptr<Pipeline> sub;
  Where at;
};

struct UnionSpec {
  std::optional<std::string> withsource;
  bool fuzzy = false;
  std::vector<Leg> legs;
};

struct Op {
  enum class Kind { Where, Extend, Project, Summarize, Distinct, Sort, Take, Top, Count, Union };
  Kind kind = Kind::Where;
  Where at;
  ExprPtr predicate;              // where
  std::vector<Assign> items;      // extend, project, summarize (aggregates)
  std::vector<Assign> by;         // summarize
  std::vector<std::string> columns;  // distinct; empty with all_columns for "distinct *"
  bool all_columns = false;
  std::vector<SortKey> keys;      // sort, top
  std::int64_t limit = 0;         // take, top
  UnionSpec uni;                  // union: the legs after the piped input
};

struct Pipeline {
  std::optional<UnionSpec> uni;  // a pipeline that starts with "union"
  Leg source;                    // otherwise its source
  std::vector<Op> ops;
};

struct Let {
  std::string name;
  ExprPtr expr;
  Where at;
};

struct Query {
  std::vector<Let> lets;
  Pipeline body;
};

}  // namespace qor::sim
