#pragma once
// Handing a trace on, beside the trace's header: "Copy link", "Copy query", "Open in Log
// Analytics" and "Export…" with the fields the export redacts. A component of its props; what
// it copies and writes is made from the trace as fetched (before re-laning).
#include <optional>
#include <string>
#include <vector>

#include "services/az/workspace.hpp"
#include "services/trace/blocks.hpp"
#include "services/trace/error_rule.hpp"
#include "services/trace/trace_spec.hpp"
#include "ui/ui.hpp"

namespace qor::screens {

struct TraceShareProps {
  ui::Shared<trace::Trace> fetched;  // the trace as the fetch (or the trace file) gave it
  trace::TraceSpec spec;             // what it followed
  az::Workspace workspace;
  // With several workspaces open, all of them (the first is `workspace`): the export names them
  // all, and there is no one workspace's portal to open the queries in.
  std::vector<az::Workspace> together = {};
  std::vector<std::string> tables;  // followed, in lane order
  std::string lane_field;
  std::vector<trace::ErrorRule> rules;
  std::optional<std::string> selected;  // the selected card's id
  std::string note;                     // what the last action said
  ui::Callback<std::string> on_note;
  // The fields an export may redact (the scanned tables' scalar fields) and those it does.
  std::vector<std::string> redact_options;
  std::vector<std::string> redacted;
  ui::Callback<std::vector<std::string>> on_redacted;
  bool offline = false;  // a trace file: no link and no portal (nothing to query again)
  bool operator==(const TraceShareProps&) const = default;
};
ui::Element TraceShare(ui::Scope& scope, const TraceShareProps& props);

// The name the export's file chooser proposes: "trace-{value}.qortrace.json", the value cut
// to 40 bytes of letters, digits, '-', '_' and '.' (anything else becomes '_').
std::string export_file_name(const std::string& value);

// The texts the bar shows after an action.
inline constexpr const char* kLinkCopied = "The link is on the clipboard.";
inline constexpr const char* kQueryCopied = "The query is on the clipboard.";
inline constexpr const char* kLaneQueryCopied = "The lane’s query is on the clipboard.";
inline constexpr const char* kNoClipboard = "The clipboard could not be reached.";

}  // namespace qor::screens
