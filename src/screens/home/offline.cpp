/*
 * Builds the window that shows a trace loaded from an exported file. The bundle supplies the
 * trace, its rules, lane field, selected card and workspace name, and the screen keeps local cells
 * for the lane, the selected card, a note, the find bar, the time zone and the redacted fields.
 * The trace is rebuilt once as the file holds it, and a memo re-lanes it whenever the lane choice
 * changes, while the share panel always gets the trace as built. Lane field options come from
 * walking the bundle's rows for scalar fields, and their keys double as the redaction options.
 */
#include "screens/home/offline.hpp"

#include <map>
#include <optional>
#include <utility>

#include "screens/home/doc_panel.hpp"
#include "screens/home/trace_share.hpp"
#include "screens/home/trace_view.hpp"
#include "services/history/history.hpp"
#include "services/loganalytics/time_range.hpp"
#include "support/files.hpp"
#include "support/settings.hpp"
#include "support/utf8.hpp"

namespace qor::screens {

using namespace qor::ui;

namespace {

// Collects each string, number or boolean member as its lowercased dotted path mapped to the path
// as written, recursing into objects for depth 0 to 4 and stopping once `limit` paths are held;
// arrays and nulls are skipped. E.g. {"Props":{"Id":1}} gives "props.id" → "Props.Id". emplace
// keeps the first spelling when two differ only in case.
void collect_fields(const support::Json& value, const std::string& path, const std::string& shown,
                    std::map<std::string, std::string>& out, std::size_t limit, int depth) {
  if (!value.is_object() || depth > 4) return;
  for (const auto& [key, member] : value.items()) {
    if (out.size() >= limit) return;
    const std::string lower = (path.empty() ? "" : path + ".") + support::utf8::lower(key);
    const std::string name = (shown.empty() ? "" : shown + ".") + key;
    if (member.is_string() || member.is_number() || member.is_boolean()) {
      out.emplace(lower, name);
    } else if (member.is_object()) {
      collect_fields(member, lower, name, out, limit, depth + 1);
    }
  }
}

// Searches every lane's blocks for the id; no selection, or an id not in the trace, gives nullptr,
// and then no doc panel is shown.
const trace::Block* find_block(const trace::Trace& t, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  for (const auto& lane : t.lanes)
    for (const auto& block : lane.blocks)
      if (block.id == *id) return &block;
  return nullptr;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> lane_fields_of(const exporting::Bundle& bundle, std::size_t limit) {
  // One map is shared by every row of every table, so the result is sorted by lowercased path,
  // holds no duplicates, and `limit` bounds the total across all rows.
  std::map<std::string, std::string> found;
  for (const auto& [table, rows] : bundle.rows) {
    for (const auto& row : rows.rows) collect_fields(row, "", "", found, limit, 0);
  }
  std::vector<std::pair<std::string, std::string>> out(found.begin(), found.end());
  return out;
}

namespace {

// The find over the file's trace, as in the workspace's window (Ctrl+F or /).
struct OfflineFind {
  FindState state;
  ui::Callback<Event> on_key;  // the window's keys that open it
};

OfflineFind offline_find(Scope& s) {
  auto open = s.signal(false);
  auto text = s.signal(std::string{});
  auto only = s.signal(false);
  auto focus = s.signal(0u);
  OfflineFind out;
  out.state = FindState{.open = open.get(),
                        .text = text.get(),
                        .only = only.get(),
                        .focus = focus.get(),
                        .on_text = s.callback<std::string>([text](std::string v) { text.set(std::move(v)); }),
                        .on_close = s.callback<>([open, text, only] {
                          open.set(false);
                          text.set(std::string{});
                          only.set(false);
                        }),
                        .on_only = s.callback<bool>([only](bool on) { only.set(on); })};
  // Each key that opens the find also bumps `focus`, so a repeated Ctrl+F or / moves focus to the
  // field even when the find is already open.
  out.on_key = s.callback<Event>([open, focus](Event e) {
    const bool ctrl_f = e.has(Event::kCtrl) && (e.key == "f" || e.key == "F");
    // A slash typed inside a field, or pressed with a modifier, does not open the find.
    const bool slash = e.key == "/" && !e.has(Event::kInField | Event::kCtrl | Event::kAlt | Event::kMeta);
    if (!ctrl_f && !slash) return;
    open.set(true);
    focus.set(focus.peek() + 1);
  });
  return out;
}

// The offline window's top bar: the file's workspace, the window it was queried for, the theme.
Element offline_top_bar(const exporting::Bundle& b, const Signal<bool>& light_cell) {
  const bool light = light_cell.get();
  Element window_chip;
  // The chip appears only when the file's spec records a window.
  if (b.spec.window) {
    window_chip = span().cls("chip muted").attr("title", "The window the trace was queried for")
                      .add(loganalytics::iso_interval(*b.spec.window));
  }
  return div().cls("topbar").add(
      h1().add("qor-analytics"),
      span().cls("account-tag").add((b.workspace_name.empty() ? std::string("trace") : b.workspace_name) +
                                    "  (trace file)"),
      div().cls("spacer"), std::move(window_chip),
      button()
          .cls("btn-theme")
          .attr("title", light ? "Switch to dark mode" : "Switch to light mode")
          .attr("aria-label", light ? "Switch to dark mode" : "Switch to light mode")
          .on_click([cell = light_cell] { cell.set(!cell.peek()); })
          .add(light ? "🌙" : "☀️"));
}


// The rules that painted the file's cards red, as chips.
Element offline_rules(const exporting::Bundle& b) {
  if (b.rules.empty()) return {};
  return div().cls("offline-rules").add(span().cls("recent-label").add("red when:"),
                                           for_each(b.rules, [](const trace::ErrorRule& r) {
                                             return span().cls("chip bad").add(r.label());
                                           }));
}

}  // namespace

Element OfflineHome(Scope& s, const OfflineHomeProps& props) {
  const exporting::Bundle& b = *props.bundle;
  auto lane = s.signal(b.lane_field);
  // An empty card in the file means nothing is selected at open.
  auto selected = s.signal(b.card.empty() ? std::optional<std::string>{} : std::optional(b.card));
  auto note = s.signal(std::string{});
  // The trace as the file holds it (before any re-laning), made once.
  auto& fetched = s.ref_with<Shared<trace::Trace>>([&] {
    exporting::Bundle plain = b;
    // The lane field is cleared on a copy, so trace_of builds the lanes as stored and re-laning is
    // left to the memo below.
    plain.lane_field.clear();
    return Shared<trace::Trace>(exporting::trace_of(plain));
  });
  auto& options = s.ref_with<std::vector<std::pair<std::string, std::string>>>([&] { return lane_fields_of(b); });
  // An empty lane field shows the trace as built; any other field re-lanes that same trace by it.
  auto shown = s.memo([lane, raw = fetched] {
    const std::string& field = lane.get();
    if (field.empty()) return raw;
    return Shared<trace::Trace>(trace::relane(*raw, field, {}));
  });
  auto on_lane = s.callback<std::string>([lane](std::string v) { lane.set(std::move(v)); });
  auto on_select = s.callback<std::string>([selected](std::string id) {
    // Clicking the selected card again deselects it.
    const bool was = selected.peek() == id;
    selected.set(was ? std::nullopt : std::optional<std::string>(std::move(id)));
  });
  auto on_close = s.callback<>([selected] { selected.set(std::nullopt); });
  auto on_note = s.callback<std::string>([note](std::string text) { note.set(std::move(text)); });
  auto on_copy_query = s.callback<std::string>([&s, note](std::string text) {
    note.set(s.copy_text(text) ? kLaneQueryCopied : kNoClipboard);
  });
  // Picking a value in the view does nothing in this window.
  auto nothing = s.callback<std::string>([](std::string) {});
  const OfflineFind find = offline_find(s);
  auto zone = s.signal_with([] { return remembered_time_zone(support::config_dir()); });
  // The fields an export of the file redacts: offered from its rows, remembered for its
  // workspace as in the workspace's own window.
  auto redacted = s.signal_with([&] {
    auto store = history::read();
    auto it = store.redacted_fields.find(b.workspace_id);
    return it == store.redacted_fields.end() ? std::vector<std::string>{} : it->second;
  });
  auto on_redacted = s.callback<std::vector<std::string>>([redacted, id = b.workspace_id](std::vector<std::string> f) {
    // With no workspace id the choice lives only in this cell; otherwise it is saved in history
    // under the id and the cell takes what save_redacted returns.
    redacted.set(id.empty() ? std::move(f) : history::save_redacted(id, std::move(f)));
  });
  auto& redact_options = s.ref_with<std::vector<std::string>>([&] {
    std::vector<std::string> keys;
    for (const auto& [key, name] : options) keys.push_back(key);
    return keys;
  });

  // The file carries only a name and customer id, so the resource group and subscription stay
  // empty.
  az::Workspace ws{.name = b.workspace_name, .resource_group = {}, .customer_id = b.workspace_id, .subscription_id = {}};
  Element share = component(TraceShare,
                            TraceShareProps{.fetched = fetched,
                                            .spec = b.spec,
                                            .workspace = ws,
                                            .tables = b.tables,
                                            .lane_field = lane.get(),
                                            .rules = b.rules,
                                            .selected = selected.get(),
                                            .note = note.get(),
                                            .on_note = on_note,
                                            .redact_options = redact_options,
                                            .redacted = redacted.get(),
                                            .on_redacted = on_redacted,
                                            .offline = true},
                            "TraceShare");
  Element view = component(TraceView,
                           TraceViewProps{.trace = shown.get(),
                                          .rules = b.rules,
                                          .lane_id = lane.get(),
                                          .lane_options = options,
                                          .on_lane = on_lane,
                                          .selected = selected.get(),
                                          .on_select = on_select,
                                          .on_pick_value = nothing,
                                          .find = find.state,
                                          .zone = zone.get(),
                                          .on_copy_query = on_copy_query},
                           "TraceView");
  Element doc;
  // The selected id is looked up in the trace as the file holds it, not in the re-laned one.
  if (const trace::Block* block = find_block(*fetched, selected.get())) {
    doc = component(DocPanel,
                    DocPanelProps{.source = block->table, .block = *block, .on_close = on_close,
                                  .on_follow_value = {}, .on_find = {}, .zone = zone.get()},
                    "DocPanel");
  }
  return div()
      .cls("app-shell offline")
      .attr("tabindex", "-1")
      .on("keydown", [on = find.on_key](const Event& e) { on(e); })
      .add(
      offline_top_bar(b, props.light),
      div().cls("screen-split").add(
          div().cls("main-screen").add(p().cls("az-hint offline-note").add(kOfflineNote), offline_rules(b),
                                       std::move(share), std::move(view)),
          std::move(doc)));
}

}  // namespace qor::screens
