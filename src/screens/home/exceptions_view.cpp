/*
 * Renders the Issues tab: a bar with the look-back window and a refresh button, then a body that
 * shows exactly one of a missing-table hint, a loading line, an error, or the group list with any
 * failure notes and Key Vault references above it. Each exception group becomes an ExceptionRow
 * keyed by its position. Clicking a row's head reports its group key through on_toggle; the parent
 * passes a key back as `expanded`, and every row whose key matches shows its detail. Correlation
 * chips show a shortened id but report the whole id through on_trace.
 */
#include "screens/home/exceptions_view.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "services/trace/blocks.hpp"
#include "support/utf8.hpp"

namespace qor::screens {

using namespace qor::ui;

// The \x01 between the parts keeps type "A" with message "BC" apart from "AB" with "C" as long as
// neither part holds \x01; "System.TimeoutException" and "boom" give
// "System.TimeoutException\x01boom".
std::string group_key(const exceptions::Group& group) {
  std::string key;
  key.reserve(group.exception_type.size() + 1 + group.message.size());
  key += group.exception_type;
  key += '\x01';
  key += group.message;
  return key;
}

// With these limits a 32-character id becomes its first 8, "…" and its last 6, 15 characters in
// all; ids of 18 or fewer are returned whole.
std::string shorten_id(std::string_view text) {
  constexpr std::size_t kMax = 18;
  constexpr std::size_t kHead = 8;
  constexpr std::size_t kTail = 6;
  return support::utf8::shorten(text, kMax, kHead, kTail);
}

namespace {

struct ExceptionRowProps {
  exceptions::Group group;
  std::vector<std::string> workspaces;  // several open: where the group was seen
  bool expanded = false;
  Callback<std::string> on_toggle;
  Callback<std::string> on_trace;
  bool operator==(const ExceptionRowProps&) const = default;
};

// Joins with ", " and adds no separator before the first item; an empty list gives an empty
// string.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// False when the group has no cadence at all, not only when its cadence is irregular.
bool regular(const exceptions::Group& g) { return g.cadence && g.cadence->regular; }

Element ExceptionRow(Scope&, const ExceptionRowProps& props) {
  const exceptions::Group& g = props.group;
  const bool recurring = regular(g);

  // The callback is copied into the click handler along with the key, so the handler holds its own
  // copies rather than pointing into `props`.
  auto toggle = props.on_toggle;
  Element head = div()
                     .cls("exc-head")
                     .on_click([toggle, key = group_key(g)] { toggle(key); })
                     .add(span().cls("caret").add(props.expanded ? "▾" : "▸"),
                          span().cls("exc-type").add(g.exception_type), div().cls("spacer"),
                          recurring ? span().cls("chip bad").add("every ~" + exceptions::human_gap(g.cadence->gap))
                                    : Element{},
                          props.workspaces.size() > 1
                              ? span().cls("chip muted exc-span").attr("title", "Seen in " + joined(props.workspaces))
                                    .add(std::to_string(props.workspaces.size()) + " workspaces")
                              : Element{},
                          span().cls("exc-count").add(std::to_string(g.count) + "×"));

  // Left empty, and so not rendered, when the group has no hints.
  Element hints;
  if (!g.hints.empty()) {
    hints = div().cls("exc-hints").add(for_each(g.hints, [](const exceptions::Hint& h) {
      return div().cls(exceptions::hint_class(h.kind)).add(h.text);
    }));
  }

  Element detail;
  if (props.expanded) {
    detail = div().cls("exc-detail");
    // A time range needs both ends; with only `first` known no line is shown.
    if (g.first && g.last) {
      detail.add(p().cls("meta").add(trace::format_time(*g.first) + " → " + trace::format_time(*g.last)));
    }
    // Fewer stored rows than occurrences means rows were sampled: a count of 40 behind 10 events
    // shows "40 occurrences behind 10 stored rows".
    if (g.events < g.count) {
      detail.add(p().cls("meta").add(
          std::to_string(g.count) + " occurrences behind " + std::to_string(g.events) + " stored rows — ",
          "Application Insights sampling is on for this app."));
    }
    if (!props.workspaces.empty()) detail.add(p().cls("meta").add("workspaces: " + joined(props.workspaces)));
    if (!g.roles.empty()) detail.add(p().cls("meta").add("apps: " + joined(g.roles)));
    if (!g.operations.empty()) detail.add(p().cls("meta").add("operations: " + joined(g.operations)));
    // One chip per correlation id; without any ids a fixed line takes the place of the chips.
    if (!g.correlations.empty()) {
      auto trace_id = props.on_trace;
      detail.add(div().cls("exc-trace").add(
          span().cls("meta").add("trace one:"), for_each(g.correlations, [&](const std::string& id) {
            return button()
                .cls("value-chip")
                .attr("title", "Follow " + id + " in the Trace view")
                .on_click([trace_id, id] { trace_id(id); })
                .add(shorten_id(id));
          })));
    } else {
      detail.add(p().cls("meta").add("No correlation id recorded on these rows."));
    }
  }

  return div()
      .cls(recurring ? "exc-row recurring" : "exc-row")
      .add(std::move(head), p().cls("exc-message").add(g.message), std::move(hints), std::move(detail));
}

// The red count chip shows how many references there are. A reference with empty details gets no
// detail span, so its row has three children instead of four.
Element vault_panel(const std::vector<az::KeyVaultRef>& refs) {
  return div().cls("panel kv-panel").add(
      div().cls("panel-head").add(h3().add("Unresolved Key Vault references"),
                                  span().cls("chip bad").add(std::to_string(refs.size()))),
      p().cls("meta").add("These settings are empty at runtime, not missing — the app starts, ",
                          "reads a blank value, and throws something that never mentions Key Vault."),
      div().cls("kv-list").add(for_each(refs, [](const az::KeyVaultRef& r) {
        return div().cls("kv-row").add(span().cls("kv-app").add(r.app), code().add(r.setting),
                                       span().cls("chip bad").add(r.status),
                                       r.details.empty() ? Element{} : span().cls("kv-detail").add(r.details));
      })));
}

}  // namespace

// One option per entry of kAllRanges, its value the range's ISO text (PT4H for the last four
// hours); only the one equal to `current` gets `selected`.
std::vector<Element> range_options(loganalytics::TimeRange current) {
  return for_each(loganalytics::kAllRanges, [current](loganalytics::TimeRange r) {
    return option().attr("value", loganalytics::iso(r)).flag("selected", r == current).add(std::string(loganalytics::label(r)));
  });
}

namespace {

// The select's new value is forwarded as the raw string it carries; the refresh button is disabled
// while a load is running.
Element issues_bar(const ExceptionsViewProps& props) {
  return div().cls("issues-bar").add(
      label().cls("rows-pick").add("window:", select()
                                                  .value(loganalytics::iso(props.window))
                                                  .on_change([on = props.on_window](const std::string& v) { on(v); })
                                                  .add(range_options(props.window))),
      div().cls("spacer"),
      button().cls("btn").disabled(props.loading).on_click([on = props.on_refresh] { on(); }).add("↻ Refresh"));
}

// The checks run in this order, so a missing table wins over loading and over an error, and
// loading wins over an error; `groups` is only dereferenced once all three have passed.
Element issues_body(const ExceptionsViewProps& props) {
  if (!props.has_table) {
    return div().cls("panel").add(
        div().cls("az-hint").add("This workspace has no AppExceptions table, so there is nothing to read. ",
                                 "That table arrives with a workspace-based Application Insights component."));
  }
  if (props.loading) return div().cls("panel").add("Looking for recurring exceptions...");
  if (props.error) return div().cls("panel").add(div().cls("az-error").add(*props.error));

  const std::vector<exceptions::Group>& groups = *props.groups;
  // Counts groups with a regular cadence; the red chip shows only when at least one is found.
  std::size_t on_interval = 0;
  for (const auto& g : groups) on_interval += regular(g) ? 1 : 0;

  Element head = div().cls("panel-head").add(
      h3().add("Recurring exceptions"), span().cls("chip muted").add(std::to_string(groups.size()) + " groups"),
      on_interval > 0 ? span().cls("chip bad").add(std::to_string(on_interval) + " on a fixed interval") : Element{},
      props.checking ? span().cls("scan-state").add(span().cls("dot pulse"), "checking config…") : Element{});

  Element empty_hint;
  if (groups.empty()) {
    empty_hint = div().cls("az-hint").add("Nothing repeated in this window. One-off exceptions are filtered out — ",
                                          "widen the range if you are looking for something rarer.");
  }

  // Two groups of one type and message share a key, so rows are told apart by position;
  // expansion still follows the group key.
  std::vector<Element> rows;
  rows.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // Two groups with one type and message share a key, so both expand together.
    const bool expanded = props.expanded && *props.expanded == group_key(groups[i]);
    // `spans` is matched to groups by index; a group past its end gets no workspaces, so no
    // workspace chip and no workspaces line.
    rows.push_back(component(ExceptionRow,
                             ExceptionRowProps{.group = groups[i],
                                               .workspaces = i < props.spans.size() ? props.spans[i]
                                                                                    : std::vector<std::string>{},
                                               .expanded = expanded,
                                               .on_toggle = props.on_toggle,
                                               .on_trace = props.on_trace},
                             "ExceptionRow")
                       .key(std::to_string(i)));
  }

  // Each failed workspace's message becomes its own error line, shown above everything else in the
  // body.
  Element notes;
  if (!props.notes.empty()) {
    notes = div().cls("panel scan-notes").attr("role", "status").add(for_each(props.notes, [](const std::string& n) {
      return div().cls("az-error").add(n);
    }));
  }
  return div().add(std::move(notes), props.vault_refs.empty() ? Element{} : vault_panel(props.vault_refs),
                   div().cls("panel").add(std::move(head), std::move(empty_hint),
                                          div().cls("exc-list").add(std::move(rows))));
}

}  // namespace

// The bar comes first and the body second; tests rely on the body being the second node.
Element ExceptionsView(Scope&, const ExceptionsViewProps& props) {
  return fragment(issues_bar(props), issues_body(props));
}

}  // namespace qor::screens
