/*
 * Renders the scanned tables as a panel of collapsible rows. TableList keeps the set of open table
 * names in a signal and counts the tables with rows in range. It builds one TableRow per table,
 * passing a shared handle, the chosen key and whether that row is open. Each TableRow finds the
 * key's field for its own table and shows a chip and a summary line; when open, it lists the
 * columns with the key's column marked. Clicking a row head calls back into TableList, which flips
 * that name in the open set, and the head button either opens every name or clears the set.
 */
#include "screens/home/table_list.hpp"

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qor::screens {

using namespace qor::ui;

namespace {

// The key field of `table`, when the key is bound there.
const std::string* key_field(const std::optional<discover::KeyCandidate>& key, const std::string& table) {
  // No key and a key not bound in this table both give null; TableRow tells the two apart by
  // checking props.key itself.
  if (!key) return nullptr;
  for (const auto& b : key->bindings) {
    // The first binding for the table wins, and the pointer refers into `key`, so it is valid only
    // while the caller's props are.
    if (b.table == table) return &b.field;
  }
  return nullptr;
}

std::string type_text(const schema::FieldInfo& f) {
  // A non-empty kind is shown alone; otherwise the seen types are joined, e.g. {"string",
  // "number"} gives "string, number".
  if (!f.kind.empty()) return f.kind;
  std::string out;
  for (const auto& t : f.types) {
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

Element columns(const schema::TableSchema& t, const std::string* key) {
  return table().cls("schema-table").add(
      thead().add(tr().add(th().add("column"), th().add("type"), th().add("seen in"), th().add("distinct"))),
      tbody().add(for_each(t.fields, [&](const schema::FieldInfo& f) {
        // A null key (none chosen, or not bound in this table) marks no row.
        const bool is_key = key && f.name == *key;
        return tr().cls(is_key ? "key-row" : "").add(
            td().add(f.name), td().add(type_text(f)),
            td().add(std::to_string(f.seen_in) + "/" + std::to_string(t.sampled_rows)),
            td().add(std::to_string(f.distinct)));
      })));
}

}  // namespace

Element TableRow(Scope&, const TableRowProps& props) {
  const schema::TableSchema& t = *props.table;
  const std::string* key = key_field(props.key, t.table);

  Element chip;
  // No chip at all while no key is chosen; "no key" when the chosen key is bound only in other
  // tables.
  if (props.key) chip = key ? span().cls("chip ok").add("key: " + *key) : span().cls("chip muted").add("no key");

  const std::string cols = std::to_string(t.fields.size()) + " columns · ";
  // A table with zero rows in range shows no row or sample counts, only "no rows in range".
  std::string meta = t.rows_in_range != 0 ? cols + std::to_string(t.rows_in_range) + " rows · " +
                                                std::to_string(t.sampled_rows) + " sampled"
                                          : cols + "no rows in range";

  // The callback is captured with this table's name, so each head reports its own table.
  auto toggle = props.on_toggle;
  return div()
      .cls(props.open ? "container-row open" : "container-row")
      .add(div()
               .cls("container-head")
               .on_click([toggle, name = t.table] { toggle(name); })
               .add(span().cls("caret").add(props.open ? "▾" : "▸"), span().cls("container-name").add(t.table),
                    std::move(chip), div().cls("spacer"), span().cls("container-meta").add(std::move(meta))),
           props.open ? columns(t, key) : Element{});
}

Element TableList(Scope& s, const TableListProps& props) {
  // The set holds names, not indices, so an open table stays open across a rescan that reorders or
  // drops tables, and opens again if it comes back.
  auto open = s.signal(std::set<std::string>{});
  auto on_toggle = s.callback<std::string>([open](std::string name) {
    open.update([&](std::set<std::string>& names) {
      // erase returns 0 when the name was absent, so one click opens a closed row and the next
      // closes it.
      if (!names.erase(name)) names.insert(std::move(name));
    });
  });

  // One handle per table, made again only when the list is another one: rows of an unchanged
  // list compare equal at once.
  const auto& handles = s.derived(props.tables, [](const Tables& list) {
    std::vector<Shared<schema::TableSchema>> out;
    out.reserve(list->size());
    for (const auto& t : *list) out.emplace_back(t);
    return out;
  });

  const std::vector<schema::TableSchema>& tables = *props.tables;
  if (tables.empty()) return div().cls("panel").add("No tables found in this workspace.");

  const std::set<std::string>& names = open.get();
  std::size_t with_data = 0;
  bool all_open = true;
  for (const auto& t : tables) {
    with_data += t.rows_in_range != 0 ? 1 : 0;
    // all_open stays true only when every table's name is in the set, which turns the head button
    // into "Collapse all".
    all_open = all_open && names.contains(t.table);
  }

  // all_open is captured at render time, so the button does what its current label says.
  auto toggle_all = [open, all_open, props_tables = props.tables] {
    if (all_open) {
      open.set({});
      return;
    }
    std::set<std::string> all;
    // Expand reads the names through the captured handle rather than `tables`, which refers into
    // props.
    for (const auto& t : *props_tables) all.insert(t.table);
    open.set(std::move(all));
  };

  std::vector<Element> rows;
  rows.reserve(tables.size());
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const std::string& name = tables[i].table;
    // Names are unique in a scan; a repeated one still gets a key of its own.
    std::string key = seen.insert(name).second ? name : name + "#" + std::to_string(i);
    // handles is derived from the same props.tables, so handles[i] is the handle of tables[i].
    rows.push_back(component(TableRow,
                             TableRowProps{.table = handles[i],
                                           .key = props.key,
                                           .open = names.contains(name),
                                           .on_toggle = on_toggle},
                             "TableRow")
                       .key(key));
  }

  return div().cls("panel").add(
      div().cls("panel-head").add(
          h3().add("Tables"),
          span().cls("chip muted").add(std::to_string(with_data) + " of " + std::to_string(tables.size()) +
                                       " with data in range"),
          div().cls("spacer"),
          button().cls("btn").on_click(std::move(toggle_all)).add(all_open ? "Collapse all" : "Expand all")),
      div().cls("container-list").add(std::move(rows)));
}

}  // namespace qor::screens
