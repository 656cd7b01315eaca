/*
 * Saves a fetched trace outside the program and loads it back. bundle_of flattens a trace into a
 * Bundle that holds rows per table, ordered by each card's row position, along with the spec,
 * rules and queries. redacted blanks chosen fields in every row. export_to picks a writer from the
 * file name: a versioned JSON bundle, a self-contained HTML page or CSV. read_bundle checks a
 * bundle's size, depth, format, version and fields before building one, and trace_of rebuilds the
 * trace from a Bundle, which is what the HTML and CSV writers render.
 */
#include "services/export/export.hpp"

#include <algorithm>
#include <charconv>

#include "services/trace/rules.hpp"
#include "support/files.hpp"
#include "support/time.hpp"
#include "support/utf8.hpp"

namespace qor::exporting {

using support::Json;
using support::OrderedJson;

namespace {

namespace utf8 = support::utf8;

// The row position of a card id "{table}#{n}".
std::size_t row_index(const std::string& id) {
  // An id with no '#', or with no digits after it, gives 0. from_chars reads only leading digits,
  // so "requests#12" gives 12 and "t#3x" gives 3.
  std::size_t n = 0;
  const auto hash = id.rfind('#');
  if (hash != std::string::npos) std::from_chars(id.data() + hash + 1, id.data() + id.size(), n);
  return n;
}

// Keys and paths are lower-cased before the lookup. An entry such as "secret" blanks any key of
// that name at any depth, while "props.secret" blanks only the one under props. A matched member
// is replaced whole and not searched further. Array elements share their array's path, so a key
// inside items[0] has the path items.key.
void redact_in(Json& value, const Redaction& fields, const std::string& path) {
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      const std::string lower = utf8::lower(key);
      const std::string here = path.empty() ? lower : path + "." + lower;
      if (fields.contains(lower) || fields.contains(here)) {
        member = std::string(kRedacted);
      } else {
        redact_in(member, fields, here);
      }
    }
  } else if (value.is_array()) {
    for (Json& item : value) redact_in(item, fields, path);
  }
}

// ---- bundle JSON ----------------------------------------------------------------------------

OrderedJson row_json(const Json& row) { return OrderedJson::parse(support::dump_compact(row)); }

// The deepest nesting of arrays and objects in a JSON text, strings skipped; stops counting
// past `limit`.
std::size_t nesting(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // A backslash skips the character after it, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // Returns as soon as the limit is passed, so a deep document is turned away without scanning
      // the rest.
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closer with nothing open is ignored, so the depth never goes below zero.
      --depth;
    }
  }
  return deepest;
}

// Reading helpers: each names the place in the document for its message.
struct Reader {
  // Only the first failure is kept, so the message names the earliest bad field even when later
  // reads also fail.
  std::string error;

  // Returns false so that a reader can end with return fail(...).
  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }
  const Json* member(const Json& j, std::string_view name, std::string_view where) {
    const auto it = j.find(name);
    if (it == j.end()) {
      fail(std::string(where) + std::string(name) + " is missing");
      return nullptr;
    }
    return &*it;
  }
  // A missing optional member succeeds and leaves out unchanged; a member of the wrong type always
  // fails.
  bool text(const Json& j, std::string_view name, std::string_view where, std::string& out,
            bool required = true) {
    const auto it = j.find(name);
    if (it == j.end()) return required ? fail(std::string(where) + std::string(name) + " is missing") : true;
    if (!it->is_string()) return fail(std::string(where) + std::string(name) + " is not a text");
    out = it->get<std::string>();
    return true;
  }
  // Appends to out and does not replace it; a missing list is not an error.
  bool texts(const Json& j, std::string_view name, std::string_view where,
             std::vector<std::string>& out) {
    const auto it = j.find(name);
    if (it == j.end()) return true;
    if (!it->is_array()) return fail(std::string(where) + std::string(name) + " is not a list");
    for (const Json& item : *it) {
      if (!item.is_string())
        return fail(std::string(where) + std::string(name) + " holds something other than texts");
      out.push_back(item.get<std::string>());
    }
    return true;
  }
  // The prefix is fixed to "window.", where read_bundle uses it. A missing or non-text member
  // fails through text, and an unreadable time fails here.
  bool time(const Json& j, std::string_view name, std::int64_t& out) {
    std::string t;
    if (!text(j, name, "window.", t)) return false;
    const auto ms = support::parse_timestamp_ms(t);
    if (!ms) return fail("window." + std::string(name) + " is not a time");
    out = *ms;
    return true;
  }
};

std::string format_time_or_empty(const std::optional<std::int64_t>& ms) {
  return ms ? support::format_rfc3339_ms(*ms) : std::string();
}

// ---- HTML -----------------------------------------------------------------------------------

std::string esc(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The text goes through utf8::sanitize first, then the five characters that have meaning in HTML
  // text or quoted attributes are replaced by entities.
  for (const char c : utf8::sanitize(s)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The declarations of `body.light { … }` in the stylesheet: the print colours.
std::string_view light_declarations(std::string_view css) {
  // Takes the first "body.light {" block up to its first closing brace, so that block must not
  // nest braces. Without the block, the print rules get nothing.
  const auto at = css.find("body.light {");
  if (at == std::string_view::npos) return {};
  const auto open = css.find('{', at);
  const auto close = css.find('}', open);
  if (close == std::string_view::npos) return {};
  return css.substr(open + 1, close - open - 1);
}

// Cards in the page flow one after another rather than on the window's time axis.
constexpr std::string_view kPageStyle = R"(
body.export { margin: 0; padding: 16px 20px; background: var(--bg0); color: var(--text1);
  font-family: system-ui, sans-serif; overflow: auto; height: auto; }
.export-head h1 { font-size: 18px; margin: 0 0 6px; }
.export-head dl { display: grid; grid-template-columns: max-content 1fr; gap: 2px 12px;
  margin: 0 0 14px; font-size: 12px; }
.export-head dt { color: var(--text3); }
.export-head dd { margin: 0; color: var(--text2); word-break: break-all; }
.export .lanes { border: 1px solid var(--border); border-radius: 8px; background: var(--bg1); }
.export .lane-head { position: static; }
.export .lane-body { display: flex; flex-wrap: wrap; align-items: flex-start; gap: 6px; padding: 8px; }
.export .block { position: static; max-width: 360px; cursor: default; }
.export .block summary { cursor: pointer; list-style: none; display: flex; flex-direction: column; gap: 1px; }
.export .block summary::-webkit-details-marker { display: none; }
.export .block pre { margin: 6px 0 0; font-size: 10px; white-space: pre-wrap; word-break: break-all;
  color: var(--text2); max-height: 420px; overflow: auto; }
@media print {
  body.export { padding: 0; }
  .export .lane, .export .block { break-inside: avoid; }
  .export .block pre { max-height: none; overflow: visible; }
}
)";

// Each card is a details element: the summary shows the label, time and facts, and the collapsed
// part holds the whole row, pretty-printed. The block id is escaped like every other text before
// it goes into the id attribute.
void html_card(std::string& out, const trace::Block& b, bool errored, bool selected) {
  out += "<details class=\"block";
  if (errored) out += " errored";
  if (selected) out += " selected";
  out += "\" id=\"card-";
  out += esc(b.id);
  out += "\"><summary><div class=\"block-label\">";
  out += esc(b.label);
  out += "</div>";
  if (!b.time_text.empty()) {
    out += "<div class=\"block-time\">";
    out += esc(b.time_text);
    out += "</div>";
  }
  for (const trace::Fact& f : b.facts) {
    out += "<div class=\"block-fact\"><span class=\"fact-name\">";
    out += esc(f.name);
    out += "</span><span class=\"fact-value\">";
    out += esc(f.text);
    out += "</span></div>";
  }
  out += "</summary><pre>";
  out += esc(support::dump_pretty(b.row.get()));
  out += "</pre></details>";
}

// ---- CSV ------------------------------------------------------------------------------------

std::string csv_cell(std::string_view text) {
  // A cell starting with =, +, -, @, tab or carriage return gets a leading apostrophe so that
  // spreadsheets read it as text, not as a formula: "-5" becomes "'-5".
  std::string s = utf8::sanitize(text);
  if (!s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@' || s[0] == '\t' ||
                     s[0] == '\r'))
    s.insert(0, 1, '\'');
  // Quotes only when needed, and inner quotes are doubled, so a"b,c becomes "a""b,c".
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

// ---- building and redacting -----------------------------------------------------------------

Bundle bundle_of(const trace::Trace& fetched, const trace::TraceSpec& spec,
                 const std::vector<std::string>& tables, std::string workspace_name,
                 std::string workspace_id, std::string lane_field,
                 std::vector<trace::ErrorRule> rules) {
  Bundle b;
  b.workspace_name = std::move(workspace_name);
  b.workspace_id = std::move(workspace_id);
  b.spec = spec;
  // The window the fetch actually used replaces the one in the spec, so the bundle records the
  // span that was shown.
  if (fetched.window) b.spec.window = loganalytics::TimeWindow{fetched.window->first, fetched.window->second};
  b.tables = tables;
  b.partial = fetched.partial;
  b.lane_field = std::move(lane_field);
  b.rules = std::move(rules);
  b.queries = fetched.queries;

  std::map<std::string, std::vector<const trace::Block*>> cards;
  for (const trace::Lane& lane : fetched.lanes) {
    // A failed lane keeps only its error, stored under the lane's name, and contributes no rows.
    if (lane.status == trace::LaneStatus::Failed) {
      b.rows[lane.name].error = lane.error.value_or("");
      continue;
    }
    // Cards are gathered by the table of their row, not by lane; the pointers point into fetched,
    // which outlives this call.
    for (const trace::Block& block : lane.blocks) cards[block.table].push_back(&block);
  }
  for (auto& [table, list] : cards) {
    // A stable sort by the number after '#', so rows return to their table order whatever lane
    // they were shown in; equal numbers keep lane order.
    std::stable_sort(list.begin(), list.end(), [](const trace::Block* x, const trace::Block* y) {
      return row_index(x->id) < row_index(y->id);
    });
    auto& rows = b.rows[table].rows;
    for (const trace::Block* block : list) rows.push_back(block->row.get());
  }
  return b;
}

trace::Trace trace_of(const Bundle& bundle) {
  // The lanes are rebuilt from the stored rows, then regrouped by lane_field when one was saved.
  trace::Trace t = trace::trace_from_rows(bundle.spec, bundle.tables, bundle.rows, bundle.partial);
  if (!bundle.lane_field.empty()) t = trace::relane(t, bundle.lane_field, {});
  t.queries = bundle.queries;
  // A saved window overrides whatever window the rebuilt trace carries.
  if (bundle.spec.window) t.window = trace::Span{bundle.spec.window->start_ms, bundle.spec.window->end_ms};
  return t;
}

// Keys are lower-cased but fields are used as given, so only lower-case entries can match;
// redacted lowers its list first.
Json redact(const Json& row, const Redaction& fields) {
  Json out = row;
  if (!fields.empty()) redact_in(out, fields, "");
  return out;
}

Bundle redacted(Bundle bundle, const Redaction& fields) {
  // The bundle is taken by value, so the caller's bundle keeps its rows. The names are lowered
  // once here, not once per row.
  if (fields.empty()) return bundle;
  Redaction lower;
  for (const std::string& f : fields) lower.insert(utf8::lower(f));
  for (auto& [table, entry] : bundle.rows)
    for (Json& row : entry.rows) redact_in(row, lower, "");
  return bundle;
}

// ---- the bundle document --------------------------------------------------------------------

std::string write_bundle(const Bundle& b) {
  // OrderedJson keeps members in the order they are written, so every bundle lists its sections
  // the same way.
  OrderedJson j = OrderedJson::object();
  j["format"] = std::string(kBundleFormat);
  j["version"] = kBundleVersion;
  j["workspace"] = {{"name", b.workspace_name}, {"id", b.workspace_id}};
  OrderedJson bindings = OrderedJson::array();
  for (const discover::Binding& binding : b.spec.key.bindings)
    bindings.push_back({{"table", binding.table}, {"field", binding.field}, {"kind", binding.kind}});
  j["key"] = {{"id", b.spec.key.id}, {"label", b.spec.key.label}, {"bindings", std::move(bindings)}};
  j["value"] = b.spec.value;
  if (b.spec.window) {
    j["window"] = {{"start", support::format_rfc3339_ms(b.spec.window->start_ms)},
                   {"end", support::format_rfc3339_ms(b.spec.window->end_ms)}};
  }
  j["range"] = std::string(loganalytics::stored_name(b.spec.range));
  j["partial"] = b.partial;
  j["roles"] = {{"time", b.spec.time_field},
                {"label", b.spec.label_field},
                {"details", b.spec.detail_fields}};
  j["lane_field"] = b.lane_field;
  OrderedJson rules = OrderedJson::array();
  for (const trace::ErrorRule& r : b.rules) rules.push_back(trace::error_rule_to_json(r));
  j["rules"] = std::move(rules);
  j["card"] = b.card;
  OrderedJson tables = OrderedJson::array();
  for (const std::string& name : b.tables) {
    OrderedJson t = OrderedJson::object();
    t["name"] = name;
    // A table with an error writes only the error; a table with no rows entry at all writes just
    // its name.
    if (auto it = b.rows.find(name); it != b.rows.end()) {
      if (it->second.error) {
        t["error"] = *it->second.error;
      } else {
        OrderedJson rows = OrderedJson::array();
        for (const Json& row : it->second.rows) rows.push_back(row_json(row));
        t["rows"] = std::move(rows);
      }
    }
    tables.push_back(std::move(t));
  }
  j["tables"] = std::move(tables);
  OrderedJson queries = OrderedJson::array();
  for (const trace::BatchQuery& q : b.queries) queries.push_back({{"tables", q.tables}, {"text", q.text}});
  j["queries"] = std::move(queries);
  return support::dump_pretty(j) + "\n";
}

std::expected<Bundle, std::string> read_bundle(std::string_view text) {
  const auto fail = [](std::string why) { return std::unexpected("This trace file cannot be read: " + why + "."); };
  // The size and depth checks run before parsing, so an oversized or deeply nested file is turned
  // away before parse_strict sees it.
  if (text.size() > kMaxBundleBytes) return fail("it is larger than 512 MiB");
  if (nesting(text, kMaxBundleDepth) > kMaxBundleDepth)
    return fail("it is nested more than " + std::to_string(kMaxBundleDepth) + " levels deep");
  auto parsed = support::parse_strict(text);
  if (!parsed) return fail("it is not complete JSON (" + parsed.error() + ")");
  const Json& j = *parsed;
  if (!j.is_object()) return fail("it is not a trace bundle");
  if (auto f = j.find("format");
      f == j.end() || !f->is_string() || f->get<std::string>() != kBundleFormat)
    return fail("it is not a trace bundle");
  const auto version = j.find("version");
  if (version == j.end() || !version->is_number_integer()) return fail("it has no format version");
  // A newer version gets its own message, without the usual prefix, naming both versions; a
  // version of 0 or below is rejected after this check.
  if (version->get<std::int64_t>() > kBundleVersion)
    return std::unexpected("This trace file was written by a later version of the program (format " +
                           std::to_string(version->get<std::int64_t>()) +
                           "); this version reads format " + std::to_string(kBundleVersion) + ".");
  if (version->get<std::int64_t>() < 1) return fail("its format version is not one this program knows");

  Bundle b;
  Reader r;
  // done reports whichever error the Reader kept first.
  const auto done = [&]() { return fail(r.error); };
  // A missing workspace is recorded by member. The name is optional and the id required, and
  // failures are collected in r and returned by the check after the block.
  if (const Json* ws = r.member(j, "workspace", ""); ws) {
    if (!ws->is_object()) return fail("workspace is not an object");
    r.text(*ws, "name", "workspace.", b.workspace_name, false);
    r.text(*ws, "id", "workspace.", b.workspace_id);
  }
  if (!r.error.empty()) return done();
  const Json* key = r.member(j, "key", "");
  if (!key) return done();
  if (!key->is_object()) return fail("key is not an object");
  r.text(*key, "id", "key.", b.spec.key.id, false);
  r.text(*key, "label", "key.", b.spec.key.label);
  const Json* bindings = r.member(*key, "bindings", "key.");
  if (!bindings) return done();
  if (!bindings->is_array()) return fail("key.bindings is not a list");
  // Each binding stops the read at its first bad field and names its index, for example
  // "key.bindings[2].table is missing".
  for (std::size_t i = 0; i < bindings->size(); ++i) {
    const Json& item = (*bindings)[i];
    const std::string where = "key.bindings[" + std::to_string(i) + "].";
    // where ends in '.', which is cut off for this message about the whole item.
    if (!item.is_object()) return fail(where.substr(0, where.size() - 1) + " is not an object");
    discover::Binding binding;
    r.text(item, "table", where, binding.table);
    r.text(item, "field", where, binding.field);
    r.text(item, "kind", where, binding.kind, false);
    if (!r.error.empty()) return done();
    b.spec.key.bindings.push_back(std::move(binding));
  }
  // The traced value is required, unlike the optional sections that follow.
  r.text(j, "value", "", b.spec.value);
  if (!r.error.empty()) return done();
  if (const auto w = j.find("window"); w != j.end()) {
    if (!w->is_object()) return fail("window is not an object");
    loganalytics::TimeWindow window;
    // Both ends are needed once a window is given. Equal start and end are allowed; only an end
    // before the start fails.
    if (!r.time(*w, "start", window.start_ms) || !r.time(*w, "end", window.end_ms)) return done();
    if (window.start_ms > window.end_ms) return fail("its window ends before it starts");
    b.spec.window = window;
  }
  if (const auto range = j.find("range"); range != j.end()) {
    auto parsed_range = loganalytics::time_range_from_json(*range);
    if (!parsed_range) return fail("range: " + parsed_range.error());
    b.spec.range = *parsed_range;
  }
  if (const auto p = j.find("partial"); p != j.end()) {
    if (!p->is_boolean()) return fail("partial is not true or false");
    b.partial = p->get<bool>();
  }
  if (const auto roles = j.find("roles"); roles != j.end()) {
    if (!roles->is_object()) return fail("roles is not an object");
    r.text(*roles, "time", "roles.", b.spec.time_field, false);
    r.text(*roles, "label", "roles.", b.spec.label_field, false);
    // details is optional; when present it must be a list of texts.
    r.texts(*roles, "details", "roles.", b.spec.detail_fields);
  }
  r.text(j, "lane_field", "", b.lane_field, false);
  r.text(j, "card", "", b.card, false);
  if (!r.error.empty()) return done();
  // Each rule must parse, and the first bad one stops the read with its index.
  if (const auto rules = j.find("rules"); rules != j.end()) {
    if (!rules->is_array()) return fail("rules is not a list");
    for (std::size_t i = 0; i < rules->size(); ++i) {
      auto rule = trace::error_rule_from_json((*rules)[i]);
      if (!rule) return fail("rules[" + std::to_string(i) + "]: " + rule.error());
      b.rules.push_back(std::move(*rule));
    }
  }
  const Json* tables = r.member(j, "tables", "");
  if (!tables) return done();
  if (!tables->is_array()) return fail("tables is not a list");
  for (std::size_t i = 0; i < tables->size(); ++i) {
    const Json& t = (*tables)[i];
    const std::string where = "tables[" + std::to_string(i) + "]";
    if (!t.is_object()) return fail(where + " is not an object");
    std::string name;
    if (!r.text(t, "name", where + ".", name)) return done();
    // A table named a second time is refused, naming the index where it repeats.
    if (b.rows.contains(name) || std::ranges::find(b.tables, name) != b.tables.end())
      return fail(where + " names the table " + name + " a second time");
    b.tables.push_back(name);
    const auto error = t.find("error");
    const auto rows = t.find("rows");
    // error is checked before rows, so a table carrying both is read as failed and its rows are
    // ignored; a table with neither keeps only its name.
    if (error != t.end()) {
      if (!error->is_string()) return fail(where + ".error is not a text");
      b.rows[name].error = error->get<std::string>();
    } else if (rows != t.end()) {
      if (!rows->is_array()) return fail(where + ".rows is not a list");
      auto& kept = b.rows[name].rows;
      for (const Json& row : *rows) {
        // Every row must be an object, and a table's rows are kept in file order.
        if (!row.is_object()) return fail(where + ".rows holds something other than rows");
        kept.push_back(row);
      }
    }
  }
  if (const auto queries = j.find("queries"); queries != j.end()) {
    if (!queries->is_array()) return fail("queries is not a list");
    for (std::size_t i = 0; i < queries->size(); ++i) {
      const Json& q = (*queries)[i];
      const std::string where = "queries[" + std::to_string(i) + "].";
      if (!q.is_object()) return fail("queries[" + std::to_string(i) + "] is not an object");
      trace::BatchQuery batch;
      r.texts(q, "tables", where, batch.tables);
      r.text(q, "text", where, batch.text);
      if (!r.error.empty()) return done();
      b.queries.push_back(std::move(batch));
    }
  }
  if (!r.error.empty()) return done();
  return b;
}

// ---- HTML -----------------------------------------------------------------------------------

std::string write_html(const Bundle& bundle, std::int64_t exported_at_ms) {
  const trace::Trace t = trace_of(bundle);
  const std::string_view css = stylesheet();
  std::string out;
  // The Content-Security-Policy allows nothing but inline styles, so the page loads no outside
  // resource and runs no script.
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width\">\n<title>";
  out += esc(t.key_label + " " + t.value + " — qor-analytics trace");
  out += "</title>\n<style>\n";
  out += css;
  out += kPageStyle;
  // When printing, the light theme's declarations are copied onto body.export, so the page prints
  // in the light colours.
  out += "@media print {\n  body.export {";
  out += light_declarations(css);
  out += "}\n}\n</style>\n</head>\n<body class=\"export\">\n<header class=\"export-head\">\n<h1>";
  out += esc(t.key_label);
  out += " = ";
  out += esc(t.value);
  out += "</h1>\n<dl>\n";
  // A row with an empty value is left out, so a bundle with no rules or no lane field shows no
  // line for them.
  const auto row = [&](std::string_view name, std::string_view value) {
    if (value.empty()) return;
    out += "<dt>";
    out += esc(name);
    out += "</dt><dd>";
    out += esc(value);
    out += "</dd>\n";
  };
  // With no workspace name, only the id is shown.
  row("Workspace", bundle.workspace_name.empty()
                       ? bundle.workspace_id
                       : bundle.workspace_name + " (" + bundle.workspace_id + ")");
  if (bundle.spec.window)
    row("Window", support::format_rfc3339_ms(bundle.spec.window->start_ms) + " – " +
                      support::format_rfc3339_ms(bundle.spec.window->end_ms));
  row("Rows", std::to_string(t.rows) + (t.partial ? " (the value matched as a fragment)" : ""));
  if (!bundle.lane_field.empty()) row("Lanes by", bundle.lane_field);
  std::string rules;
  for (const trace::ErrorRule& r : bundle.rules) rules += (rules.empty() ? "" : "; ") + r.label();
  row("Error rules", rules);
  row("Exported", support::format_rfc3339_ms(exported_at_ms));
  out += "</dl>\n</header>\n<main class=\"lanes\">\n";
  for (const trace::Lane& lane : t.lanes) {
    out += "<section class=\"";
    out += trace::status_class(lane.status);
    out += "\"><div class=\"lane-head\"><span class=\"lane-name\">";
    out += esc(lane.name);
    out += "</span>";
    if (lane.detail) {
      out += "<span class=\"lane-field\">";
      out += esc(*lane.detail);
      out += "</span>";
    }
    out += "</div><div class=\"lane-body\">";
    if (lane.status == trace::LaneStatus::Failed) {
      out += "<div class=\"lane-note error\">";
      out += esc(lane.error.value_or("The query failed."));
      out += "</div>";
    } else if (lane.status == trace::LaneStatus::OffPath) {
      out += "<div class=\"lane-note\">Not on the key's path</div>";
    } else if (lane.blocks.empty()) {
      out += "<div class=\"lane-note\">No rows</div>";
    }
    for (const trace::Block& b : lane.blocks)
      html_card(out, b, trace::is_error(b.row, bundle.rules), b.id == bundle.card);
    out += "</div></section>\n";
  }
  out += "</main>\n</body>\n</html>\n";
  return out;
}

// ---- CSV ------------------------------------------------------------------------------------

std::string write_csv(const Bundle& bundle) {
  const trace::Trace t = trace_of(bundle);
  // Lines end in CRLF. Each card becomes one line, with its time as RFC 3339 text or empty and its
  // whole row as compact JSON in the last column.
  std::string out = "table,time,label,key value,row\r\n";
  for (const trace::Lane& lane : t.lanes) {
    for (const trace::Block& b : lane.blocks) {
      out += csv_cell(b.table);
      out += ',';
      out += csv_cell(format_time_or_empty(b.time));
      out += ',';
      out += csv_cell(b.label);
      out += ',';
      out += csv_cell(b.key_value);
      out += ',';
      out += csv_cell(support::dump_compact(b.row.get()));
      out += "\r\n";
    }
  }
  return out;
}

// ---- files ----------------------------------------------------------------------------------

std::optional<Format> format_for(const std::filesystem::path& path) {
  // Only the file name is checked, lower-cased, so Trace.HTML counts as HTML. Each extension needs
  // something before it, so a file named just .csv is refused.
  const std::string name = utf8::lower_ascii(path.filename().string());
  if (name.ends_with(kBundleExtension) && name.size() > kBundleExtension.size()) return Format::Bundle;
  if ((name.ends_with(".html") && name.size() > 5) || (name.ends_with(".htm") && name.size() > 4))
    return Format::Html;
  if (name.ends_with(".csv") && name.size() > 4) return Format::Csv;
  return std::nullopt;
}

std::expected<void, std::string> export_to(const std::filesystem::path& path, const Bundle& bundle,
                                           const Redaction& fields, std::int64_t now_ms) {
  const auto format = format_for(path);
  if (!format)
    return std::unexpected(path.string() +
                           ": the file name must end in .qortrace.json, .html or .csv");
  // Redaction applies to every format and works on a copy, so the bundle passed in is unchanged.
  const Bundle shown = redacted(bundle, fields);
  std::string text;
  switch (*format) {
    case Format::Bundle: text = write_bundle(shown); break;
    case Format::Html: text = write_html(shown, now_ms); break;
    case Format::Csv: text = write_csv(shown); break;
  }
  // write_atomic's error is returned unchanged.
  auto written = support::write_atomic(path, text);
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace qor::exporting
