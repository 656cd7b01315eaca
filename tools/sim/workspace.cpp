/*
 * Converts simulated workspaces between JSON (Dyn) and the structs in workspace.hpp, and parses
 * faults from the command-line spec form. Both fault forms go through set_fault_key, so a key
 * means the same thing whether it arrives as text or as JSON. workspace_from_json reads the
 * workspace faults first. It then reads each table through read_table and read_row, which can
 * append table-scoped faults to the same vector, and finally stamps every fault with the workspace
 * id. Parsers return the first problem as an error string, with context such as the table name and
 * row index. load_workspace and save_workspace add file I/O on top, and save writes one row per
 * line.
 */
#include "sim/workspace.hpp"

#include <charconv>

#include "support/files.hpp"

namespace qor::sim {

namespace {

struct KindName {
  FaultKind kind;
  std::string_view name;
};
// A single table serves both directions: kind_from_name searches it by name and fault_kind_name by
// kind. A kind added here therefore becomes parseable and printable at once, and names must stay
// unique for the lookup to be unambiguous.
constexpr KindName kKinds[] = {
    {FaultKind::Latency, "latency"},     {FaultKind::Forbidden, "forbidden"},
    {FaultKind::Throttle, "throttle"},   {FaultKind::ServerError, "error"},
    {FaultKind::GatewayTimeout, "timeout"}, {FaultKind::Malformed, "malformed"},
    {FaultKind::Truncated, "truncated"}, {FaultKind::Stall, "stall"},
};

std::optional<FaultKind> kind_from_name(std::string_view name) {
  for (const auto& k : kKinds)
    if (k.name == name) return k.kind;
  return std::nullopt;
}

std::optional<Endpoint> endpoint_from_name(std::string_view name) {
  if (name == "any") return Endpoint::Any;
  if (name == "query") return Endpoint::Query;
  if (name == "metadata") return Endpoint::Metadata;
  return std::nullopt;
}

std::string_view endpoint_name(Endpoint e) {
  switch (e) {
    case Endpoint::Query: return "query";
    case Endpoint::Metadata: return "metadata";
    case Endpoint::Any: break;
  }
  return "any";
}

// Accepts only a full run of decimal digits that fits an int, so "30" gives 30. The inputs "", "
// 30", "+3", "12x" and values beyond int range fail in from_chars or the end check. "-1" parses
// but fails the sign test.
std::optional<int> non_negative(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Applies one key of a fault, whichever form it came in.
std::expected<void, std::string> set_fault_key(Fault& f, std::string_view key, std::string_view value,
                                               bool& has_kind) {
  // has_kind lets callers require a kind once all keys are applied. A repeated key simply
  // overwrites the earlier value, so "kind=error,kind=stall" yields Stall.
  if (key == "kind") {
    auto k = kind_from_name(value);
    if (!k) return std::unexpected("unknown fault kind '" + std::string(value) + "'");
    f.kind = *k;
    has_kind = true;
  } else if (key == "workspace") {
    // workspace and table are taken verbatim, so an empty value leaves the fault unscoped,
    // matching the header's empty-means-every rule.
    f.workspace = value;
  } else if (key == "table") {
    f.table = value;
  } else if (key == "endpoint") {
    auto e = endpoint_from_name(value);
    if (!e) return std::unexpected("unknown fault endpoint '" + std::string(value) + "'");
    f.endpoint = *e;
  } else if (key == "ms" || key == "retry_after" || key == "count") {
    // The three numeric keys share one parse, and then only the branch matching the key assigns;
    // for example, ms=250 becomes a 250 ms delay.
    auto n = non_negative(value);
    if (!n) return std::unexpected("fault " + std::string(key) + " must be a whole number, not '" +
                                   std::string(value) + "'");
    if (key == "ms") f.delay = std::chrono::milliseconds(*n);
    if (key == "retry_after") f.retry_after = *n;
    if (key == "count") f.count = *n;
  } else {
    return std::unexpected("unknown fault key '" + std::string(key) + "'");
  }
  return {};
}

// On success the row holds exactly one value per column, in column order. workspace_to_json
// depends on this invariant when it indexes r[i].
std::expected<Row, std::string> read_row(const Dyn& j, const std::vector<Column>& columns) {
  Row row;
  row.reserve(columns.size());
  auto cell = [&](const Column& c, const Dyn& value) -> std::expected<void, std::string> {
    auto v = from_json(value, c.type);
    if (!v) return std::unexpected("column '" + c.name + "' expects " + std::string(type_name(c.type)) +
                                   ", not " + value.dump());
    row.push_back(std::move(*v));
    return {};
  };
  if (j.is_array()) {
    // Fewer cells are allowed: the rest are padded with a null Dyn, which from_json converts for
    // that column. More cells than columns is an error, for example two cells for one column.
    if (j.size() > columns.size())
      return std::unexpected("has " + std::to_string(j.size()) + " cells for " +
                             std::to_string(columns.size()) + " columns");
    for (std::size_t i = 0; i < columns.size(); ++i) {
      auto ok = cell(columns[i], i < j.size() ? j[i] : Dyn());
      if (!ok) return std::unexpected(ok.error());
    }
  } else if (j.is_object()) {
    // Unknown names are checked first, in a separate pass, so a misspelt column is reported even
    // when every declared column converts fine.
    for (auto it = j.begin(); it != j.end(); ++it) {
      bool known = false;
      for (const auto& c : columns) known = known || c.name == it.key();
      if (!known) return std::unexpected("names an unknown column '" + it.key() + "'");
    }
    for (const auto& c : columns) {
      auto found = j.find(c.name);
      // Object rows are read in column order, not key order, so the result matches the array form.
      auto ok = cell(c, found == j.end() ? Dyn() : *found);
      if (!ok) return std::unexpected(ok.error());
    }
  } else {
    return std::unexpected("is neither an array nor an object");
  }
  return row;
}

// Table-level faults go into the caller's faults vector rather than the Table. Their table field
// is forced to this table's name, overriding any "table" key they carried.
std::expected<Table, std::string> read_table(const Dyn& j, std::vector<Fault>& faults) {
  Table t;
  if (!j.is_object() || !j.contains("name") || !j["name"].is_string())
    return std::unexpected("a table needs a string \"name\"");
  t.name = j["name"].get<std::string>();
  const std::string where = "table '" + t.name + "'";
  // "columns", "rows" and "faults" are each optional. A table with no columns accepts only empty
  // rows ([] or {}).
  if (auto cols = j.find("columns"); cols != j.end()) {
    if (!cols->is_array()) return std::unexpected(where + ": \"columns\" must be an array");
    for (const auto& c : *cols) {
      if (!c.is_object() || !c.contains("name") || !c["name"].is_string())
        return std::unexpected(where + ": a column needs a string \"name\"");
      // A column without "type" keeps Column's default, Type::String.
      Column column{.name = c["name"].get<std::string>()};
      if (auto type = c.find("type"); type != c.end()) {
        auto parsed = type->is_string() ? type_from_name(type->get<std::string>()) : std::nullopt;
        if (!parsed) return std::unexpected(where + ": column '" + column.name + "' has an unknown type " + type->dump());
        column.type = *parsed;
      }
      // The check runs against the columns already pushed, so the second of two same-named columns
      // is the one reported.
      if (t.column_index(column.name) >= 0)
        return std::unexpected(where + ": column '" + column.name + "' is declared twice");
      t.columns.push_back(std::move(column));
    }
  }
  // Rows are read after all columns whatever the key order in the JSON, because read_row needs the
  // complete column list.
  if (auto rows = j.find("rows"); rows != j.end()) {
    if (!rows->is_array()) return std::unexpected(where + ": \"rows\" must be an array");
    t.rows.reserve(rows->size());
    std::size_t n = 0;
    for (const auto& r : *rows) {
      auto row = read_row(r, t.columns);
      // n is zero-based, so the second row is reported as row 1.
      if (!row) return std::unexpected(where + ", row " + std::to_string(n) + ": " + row.error());
      t.rows.push_back(std::move(*row));
      ++n;
    }
  }
  if (auto fs = j.find("faults"); fs != j.end()) {
    if (!fs->is_array()) return std::unexpected(where + ": \"faults\" must be an array");
    for (const auto& f : *fs) {
      auto fault = fault_from_json(f);
      if (!fault) return std::unexpected(where + ": " + fault.error());
      fault->table = t.name;
      faults.push_back(std::move(*fault));
    }
  }
  return t;
}

}  // namespace

// A linear search by exact name; read_table also uses it to detect duplicate columns.
int Table::column_index(std::string_view column) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name == column) return static_cast<int>(i);
  return -1;
}

// Returns a pointer into tables, which stays valid only until tables is resized.
const Table* Workspace::find(std::string_view table) const {
  for (const auto& t : tables)
    if (t.name == table) return &t;
  return nullptr;
}

// Falls back to "error" for a value absent from kKinds.
std::string_view fault_kind_name(FaultKind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k.name;
  return "error";
}

std::expected<Fault, std::string> parse_fault(std::string_view spec) {
  Fault f;
  bool has_kind = false;
  // Items are split on commas and empty items are skipped, so leading, trailing or doubled commas
  // are harmless. An empty spec falls through to the missing-kind error.
  while (!spec.empty()) {
    const auto comma = spec.find(',');
    const std::string_view item = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A bare word is the kind: "--fault throttle".
      auto ok = set_fault_key(f, "kind", item, has_kind);
      if (!ok) return std::unexpected(ok.error());
      continue;
    }
    // Only the first '=' splits the item, so the value keeps any later '='.
    auto ok = set_fault_key(f, item.substr(0, eq), item.substr(eq + 1), has_kind);
    if (!ok) return std::unexpected(ok.error());
  }
  if (!has_kind) return std::unexpected("a fault needs a kind");
  return f;
}

// Strings and integers are both turned into text so that set_fault_key applies one set of rules.
// An integer -1 becomes "-1" and is refused by non_negative, while floats, booleans, null and
// nested values fail here.
std::expected<Fault, std::string> fault_from_json(const Dyn& j) {
  if (!j.is_object()) return std::unexpected("a fault must be an object");
  Fault f;
  bool has_kind = false;
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string value;
    if (it->is_string()) {
      value = it->get<std::string>();
    } else if (it->is_number_integer()) {
      value = std::to_string(it->get<std::int64_t>());
    } else {
      return std::unexpected("fault member \"" + it.key() + "\" must be a string or a whole number");
    }
    auto ok = set_fault_key(f, it.key(), value, has_kind);
    if (!ok) return std::unexpected(ok.error());
  }
  if (!has_kind) return std::unexpected("a fault needs a \"kind\"");
  return f;
}

// Always writes kind, and writes other members only when they differ from Fault's defaults, so
// fault_from_json rebuilds an equal Fault. retry_after and count are written whenever they are
// set, even as 0.
Dyn fault_to_json(const Fault& f) {
  Dyn j = {{"kind", fault_kind_name(f.kind)}};
  if (!f.workspace.empty()) j["workspace"] = f.workspace;
  if (!f.table.empty()) j["table"] = f.table;
  if (f.endpoint != Endpoint::Any) j["endpoint"] = endpoint_name(f.endpoint);
  if (f.delay.count() != 0) j["ms"] = f.delay.count();
  if (f.retry_after) j["retry_after"] = *f.retry_after;
  if (f.count) j["count"] = *f.count;
  return j;
}

// Workspace faults are read before tables, so table faults, appended by read_table, follow them in
// ws.faults.
std::expected<Workspace, std::string> workspace_from_json(const Dyn& j) {
  if (!j.is_object()) return std::unexpected("a workspace must be a JSON object");
  Workspace ws;
  if (!j.contains("id") || !j["id"].is_string() || j["id"].get<std::string>().empty())
    return std::unexpected("a workspace needs a non-empty string \"id\"");
  ws.id = j["id"].get<std::string>();
  // A name that is not a string is ignored rather than refused.
  if (auto name = j.find("name"); name != j.end() && name->is_string()) ws.name = name->get<std::string>();
  if (auto fs = j.find("faults"); fs != j.end()) {
    if (!fs->is_array()) return std::unexpected("\"faults\" must be an array");
    for (const auto& f : *fs) {
      auto fault = fault_from_json(f);
      if (!fault) return std::unexpected(fault.error());
      ws.faults.push_back(std::move(*fault));
    }
  }
  if (auto ts = j.find("tables"); ts != j.end()) {
    if (!ts->is_array()) return std::unexpected("\"tables\" must be an array");
    for (const auto& t : *ts) {
      auto table = read_table(t, ws.faults);
      if (!table) return std::unexpected(table.error());
      // Compares against the tables already kept, so the second occurrence of a name is the one
      // reported.
      if (ws.find(table->name)) return std::unexpected("table '" + table->name + "' appears twice");
      ws.tables.push_back(std::move(*table));
    }
  }
  // Every fault, including table faults and any that named another workspace, is pinned to this
  // workspace's id.
  for (auto& f : ws.faults) f.workspace = ws.id;
  return ws;
}

// Produces the form workspace_from_json reads. All faults sit at workspace level, table faults
// keep their "table" key, and every row is written as an array in column order, whatever form it
// was read in.
Dyn workspace_to_json(const Workspace& ws) {
  Dyn j = {{"id", ws.id}, {"name", ws.name}};
  Dyn faults = Dyn::array();
  for (const auto& f : ws.faults) {
    Dyn fj = fault_to_json(f);
    // workspace is dropped because loading restores it from id.
    fj.erase("workspace");
    faults.push_back(std::move(fj));
  }
  j["faults"] = std::move(faults);
  Dyn tables = Dyn::array();
  for (const auto& t : ws.tables) {
    Dyn columns = Dyn::array();
    for (const auto& c : t.columns) columns.push_back({{"name", c.name}, {"type", type_name(c.type)}});
    Dyn rows = Dyn::array();
    for (const auto& r : t.rows) {
      Dyn row = Dyn::array();
      // to_stored converts each cell by its column's type. r[i] relies on read_row's
      // one-value-per-column invariant.
      for (std::size_t i = 0; i < t.columns.size(); ++i) row.push_back(to_stored(r[i], t.columns[i].type));
      rows.push_back(std::move(row));
    }
    tables.push_back({{"name", t.name}, {"columns", std::move(columns)}, {"rows", std::move(rows)}});
  }
  j["tables"] = std::move(tables);
  return j;
}

// A read failure, a conversion error and an exception caught during parsing all come back as
// errors prefixed with the path.
std::expected<Workspace, std::string> load_workspace(const std::filesystem::path& path) {
  auto text = support::read_file(path);
  if (!text) return std::unexpected(path.string() + ": " + text.error());
  try {
    auto ws = workspace_from_json(Dyn::parse(*text));
    if (!ws) return std::unexpected(path.string() + ": " + ws.error());
    return ws;
  } catch (const std::exception& e) {
    return std::unexpected(path.string() + ": not valid JSON (" + e.what() + ")");
  }
}

std::expected<void, std::string> save_workspace(const Workspace& ws, const std::filesystem::path& path) {
  // One row per line keeps a generated file readable with grep and less.
  const Dyn j = workspace_to_json(ws);
  // A compact dump (-1 indent) using the replace handler, so invalid UTF-8 in strings is
  // substituted instead of throwing during the dump.
  auto dump = [](const Dyn& v) { return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace); };
  // The text is assembled by hand from compact pieces so that each table and each row starts on
  // its own line. The JSON stays equivalent to workspace_to_json's output.
  std::string out = "{\"id\":" + dump(j["id"]) + ",\"name\":" + dump(j["name"]) +
                    ",\"faults\":" + dump(j["faults"]) + ",\"tables\":[";
  bool first_table = true;
  for (const auto& t : j["tables"]) {
    // The first element gets only a newline; later ones get a comma and a newline.
    out += first_table ? "\n" : ",\n";
    first_table = false;
    out += "{\"name\":" + dump(t["name"]) + ",\"columns\":" + dump(t["columns"]) + ",\"rows\":[";
    bool first_row = true;
    for (const auto& r : t["rows"]) {
      out += first_row ? "\n" : ",\n";
      first_row = false;
      out += dump(r);
    }
    out += "]}";
  }
  out += "]}\n";
  // The write's result is returned unchanged.
  return support::write_atomic(path, out);
}

}  // namespace qor::sim
