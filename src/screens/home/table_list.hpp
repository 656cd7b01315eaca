#pragma once
// The scanned tables, one collapsible row each with its columns, marking where the chosen key
// lives.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/discover/keys.hpp"
#include "services/schema/schema.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

using Tables = ui::Shared<std::vector<schema::TableSchema>>;

struct TableListProps {
  Tables tables;
  std::optional<discover::KeyCandidate> key;
  bool operator==(const TableListProps&) const = default;
};
ui::Element TableList(ui::Scope& scope, const TableListProps& props);

struct TableRowProps {
  ui::Shared<schema::TableSchema> table;
  std::optional<discover::KeyCandidate> key;
  bool open = false;
  ui::Callback<std::string> on_toggle;
  bool operator==(const TableRowProps&) const = default;
};
ui::Element TableRow(ui::Scope& scope, const TableRowProps& props);

}  // namespace qor::screens
