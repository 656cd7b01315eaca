/*
 * Builds the bar of actions that hand a trace on: a link or the queries copied to the clipboard,
 * the portal opened on the queries, and an export to a file the user picks, with a list of fields
 * to redact. TraceShare renders the buttons, and each click handler captures the scope and a copy
 * of the props, then calls copy_link, open_portal or start_export. Each action reports its outcome
 * only through props.on_note, and the note comes back in props.note to be shown in the status
 * span. An export runs in two steps: the file chooser's callback checks the file's ending, then
 * spawns export_task, which writes the file on the blocking pool. The redaction list keeps no
 * state of its own: each change hands a whole new list to props.on_redacted.
 */
#include "screens/home/trace_share.hpp"

#include <algorithm>
#include <expected>
#include <filesystem>
#include <utility>

#include "services/export/export.hpp"
#include "services/link/link.hpp"
#include "services/link/portal.hpp"
#include "services/link/trace_link.hpp"
#include "services/trace/fetch.hpp"
#include "support/time.hpp"

namespace qor::screens {

using namespace qor::ui;

namespace {

// The window the trace's queries asked for.
std::optional<loganalytics::TimeWindow> window_of(const TraceShareProps& p) {
  // The spec's own window comes first, then the fetched trace's window pair; with neither,
  // open_portal says there is no query to open.
  if (p.spec.window) return p.spec.window;
  if (p.fetched->window) return loganalytics::TimeWindow{p.fetched->window->first, p.fetched->window->second};
  return std::nullopt;
}

void copy_link(Scope& s, const TraceShareProps& p) {
  // A trace over several workspaces names every one of them, in the order they were opened.
  std::vector<link::LinkWorkspace> open;
  for (const az::Workspace& w : p.together) open.push_back({.id = w.customer_id, .name = w.name});
  // With more than one workspace together, the link lists all of them; otherwise it names only
  // p.workspace. With no selected card, the link gets an empty card id.
  auto made = p.together.size() > 1
                  ? link::link_for(p.spec, *p.fetched, std::move(open), p.lane_field, p.rules, p.selected.value_or(""))
                  : link::link_for(p.spec, *p.fetched, p.workspace.customer_id, p.workspace.name, p.lane_field,
                                   p.rules, p.selected.value_or(""));
  // On failure, link_for's error text is added to the note and nothing is copied.
  if (!made) {
    p.on_note("This trace has no link: " + made.error());
    return;
  }
  p.on_note(s.copy_text(link::build(*made)) ? kLinkCopied : kNoClipboard);
}

void open_portal(Scope& s, const TraceShareProps& p) {
  const auto window = window_of(p);
  const std::string query = trace::queries_text(*p.fetched);
  if (!window || query.empty()) {
    p.on_note("This trace has no query to open.");
    return;
  }
  // The resource id is built from p.workspace alone; TraceShare hides this button when the trace
  // is offline or spans several workspaces.
  const std::string id =
      link::workspace_resource_id(p.workspace.subscription_id, p.workspace.resource_group, p.workspace.name);
  // Only a failed open writes a note; after a successful open the previous note stays.
  if (!s.open_uri(link::portal_query_url(id, query, *window))) p.on_note("The browser could not be opened.");
}

// Writes the chosen file on the blocking pool; the outcome goes to the note.
Task<> export_task(TraceShareProps p, std::filesystem::path path) {
  // The props are a by-value parameter, so the coroutine frame holds its own copy across the
  // co_await below.
  std::string name = p.workspace.name;
  std::string id = p.workspace.customer_id;
  // Several workspaces together: the bundle carries their joined names and ids instead of the
  // first one's.
  if (p.together.size() > 1) {
    name = az::joined_names(p.together);
    id = az::joined_ids(p.together);
  }
  exporting::Bundle bundle =
      exporting::bundle_of(*p.fetched, p.spec, p.tables, std::move(name), std::move(id), p.lane_field, p.rules);
  bundle.card = p.selected.value_or("");
  const exporting::Redaction fields(p.redacted.begin(), p.redacted.end());
  // The job captures the path, the bundle and the fields by value, and it reads the export time
  // only when it runs on the pool.
  auto job = [path, bundle = std::move(bundle), fields] {
    return exporting::export_to(path, bundle, fields, support::now_ms());
  };
  auto written = co_await blocking(std::move(job));
  // There are two levels of failure: no result at all from the blocking job, or a result holding
  // export_to's error, whose text is added to the note.
  if (!written) {
    p.on_note("The trace could not be exported.");
  } else if (!*written) {
    p.on_note("The trace could not be exported: " + written->error());
  } else {
    p.on_note("Exported to " + path.string() + ".");
  }
}

void start_export(Scope& s, const TraceShareProps& p) {
  // No filter: the extension the user types picks the format, and a filter would hide the
  // files of the other two.
  const FileRequest request{.action = FileRequest::Action::Save,
                            .title = "Export the trace",
                            .suggested_name = export_file_name(p.spec.value),
                            .filters = {}};
  // The scope is captured by reference and the props by copy, for use when the chooser answers.
  s.choose_file(request, [&s, p](std::optional<std::filesystem::path> path) {
    // A cancelled chooser gives no path. Nothing is written and the note is left as it was.
    if (!path) return;
    // The format comes from the path's ending, and an unknown ending is refused before any file is
    // written.
    if (!exporting::format_for(*path)) {
      p.on_note("Export to a file ending in .qortrace.json, .html or .csv.");
      return;
    }
    // "Exporting…" stays until export_task replaces it with its outcome.
    p.on_note("Exporting…");
    s.spawn(export_task(p, *path));
  });
}

// The fields an export redacts: a button that shows their list, a check box per scalar field.
Element redaction(const TraceShareProps& p, const Signal<bool>& open) {
  // With no fields on offer, neither the button nor the list is drawn.
  if (p.redact_options.empty()) return {};
  const auto marked = [&](const std::string& f) {
    return std::find(p.redacted.begin(), p.redacted.end(), f) != p.redacted.end();
  };
  // The count is of marked fields, so two marked fields give "Redact (2)…".
  const std::string summary =
      p.redacted.empty() ? "Redact…" : "Redact (" + std::to_string(p.redacted.size()) + ")…";
  Element toggle = button()
                       .cls(open.get() ? "btn btn-small share-redact-toggle active" : "btn btn-small share-redact-toggle")
                       .attr("title", "The fields an export replaces by ‹redacted›, remembered for this workspace")
                       .attr("aria-expanded", open.get() ? "true" : "false")
                       .on_click([open] { open.set(!open.peek()); })
                       .add(summary);
  if (!open.get()) return toggle;
  return fragment(
      std::move(toggle),
      div().cls("share-redact-list").attr("role", "group").attr("aria-label", "Fields to redact").add(
          for_each(p.redact_options, [&](const std::string& f) {
            // The handler toggles by this rendered state and ignores the event's value: a marked
            // field is erased from a copy of the list, an unmarked one is appended to it.
            const bool on = marked(f);
            return label().cls("share-redact-field").key(f).add(
                input()
                    .attr("type", "checkbox")
                    .attr("aria-label", "Redact " + f)
                    .checked(on)
                    .on_change([on_redacted = p.on_redacted, list = p.redacted, f, on](const std::string&) {
                      auto next = list;
                      if (on) {
                        std::erase(next, f);
                      } else {
                        next.push_back(f);
                      }
                      on_redacted(std::move(next));
                    }),
                code().add(f));
          })));
}

}  // namespace

std::string export_file_name(const std::string& value) {
  std::string cleaned;
  for (char c : value) {
    // The cap counts output bytes, and one byte in becomes one byte out. A multi-byte character
    // therefore becomes several underscores.
    if (cleaned.size() >= 40) break;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.';
    cleaned += plain ? c : '_';
  }
  // An empty value, or one that starts with '.', gets a leading '_'. For example, ".env" becomes
  // "trace-_.env" plus the extension.
  if (cleaned.empty() || cleaned.front() == '.') cleaned.insert(cleaned.begin(), '_');
  return "trace-" + cleaned + std::string(exporting::kBundleExtension);
}

Element TraceShare(Scope& s, const TraceShareProps& props) {
  auto redact_open = s.signal(false);
  // With no queries in the fetched trace, "Copy query" and "Open in Log Analytics" are disabled.
  const bool has_query = !props.fetched->queries.empty();
  return div().cls("trace-share").attr("role", "toolbar").attr("aria-label", "Hand the trace on").add(
      props.offline ? Element{}
                    : button()
                          .cls("btn btn-small")
                          .attr("title", "A qor-analytics: link that opens this trace again, under the same window")
                          .on_click([&s, props] { copy_link(s, props); })
                          .add("Copy link"),
      button()
          .cls("btn btn-small")
          .attr("title", "Every query this trace sent, in order, with its time window written in")
          .disabled(!has_query)
          .on_click([&s, props] {
            props.on_note(s.copy_text(trace::queries_text(*props.fetched)) ? kQueryCopied : kNoClipboard);
          })
          .add("Copy query"),
      props.offline || props.together.size() > 1
          ? Element{}
          : button()
                          .cls("btn btn-small")
                          .attr("title", "Open the query in the portal, in the browser")
                          .disabled(!has_query)
                          .on_click([&s, props] { open_portal(s, props); })
                          .add("Open in Log Analytics"),
      button()
          .cls("btn btn-small")
          .attr("title", "Save the trace as a trace file (.qortrace.json), an HTML page (.html) or CSV (.csv)")
          .on_click([&s, props] { start_export(s, props); })
          .add("Export…"),
      redaction(props, redact_open), props.note.empty() ? Element{} : span().cls("share-note").attr("role", "status").add(props.note));
}

}  // namespace qor::screens
