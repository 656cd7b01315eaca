#pragma once
// The human-readable forms of `qor`: aligned columns, colour only on a terminal, and every
// text from a workspace shown with its control characters escaped, so a logged value can
// neither break the columns nor send commands to the terminal.
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/az/cli.hpp"
#include "services/az/discovery.hpp"
#include "services/discover/insights.hpp"
#include "services/exceptions/exceptions.hpp"
#include "services/loganalytics/time_range.hpp"
#include "services/schema/schema.hpp"
#include "services/trace/blocks.hpp"
#include "services/trace/error_rule.hpp"
#include "support/time_zone.hpp"

namespace qor::cli {

enum class Paint { None, Bold, Dim, Red, Yellow, Green };

struct Style {
  bool color = false;
  std::string paint(Paint p, std::string_view text) const;
};

// Valid UTF-8 without control characters: line breaks and tabs as \n \r \t, the other C0
// and C1 controls and DEL as \x1b-style escapes, invalid bytes as U+FFFD.
std::string clean(std::string_view text);

// Columns separated by two spaces, widths in characters; the last column is not padded.
class TextTable {
 public:
  explicit TextTable(std::vector<std::string> head, std::vector<bool> right = {});
  void add(std::vector<std::string> cells, Paint paint = Paint::None);
  void print(std::ostream& out, const Style& style, std::string_view indent = "") const;
  bool empty() const { return rows_.empty(); }

 private:
  struct Row {
    std::vector<std::string> cells;
    Paint paint = Paint::None;
  };
  std::vector<std::string> head_;
  std::vector<bool> right_;
  std::vector<Row> rows_;
};

void render_workspaces(std::ostream& out, const Style& style, const az::AzAccount& account,
                       const az::WorkspaceScan& scan);
void render_scan(std::ostream& out, const Style& style,
                 const std::vector<schema::TableSchema>& schemas, loganalytics::TimeRange range,
                 std::int64_t scanned_at, bool cached);
void render_keys(std::ostream& out, const Style& style, const discover::Insights& insights);
void render_roles(std::ostream& out, const Style& style, const discover::Insights& insights);
void render_insights(std::ostream& out, const Style& style, const discover::Insights& insights);
// Times in `zone`, each with its zone; a card timed by its ingestion time is marked "*".
// `cut`: lane name → "200 of 4,812", shown in the head of a lane that holds only part of its
// table's rows.
void render_trace(std::ostream& out, const Style& style, const trace::Trace& trace,
                  std::span<const trace::ErrorRule> rules, const support::TimeZone& zone = {},
                  const std::map<std::string, std::string>& cut = {});
// With `workspaces` (one list per group), each group also names the workspaces it was seen in.
void render_groups(std::ostream& out, const Style& style,
                   const std::vector<exceptions::Group>& groups,
                   const std::vector<std::vector<std::string>>& workspaces = {});

}  // namespace qor::cli
