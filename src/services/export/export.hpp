#pragma once
// Handing a trace on: the trace bundle (`.qortrace.json`, which this program opens again
// offline), a self-contained HTML page and a CSV of the cards. Every format is written from
// a `Bundle`, after the redaction, so that no redacted value reaches any of them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/loganalytics/time_range.hpp"
#include "services/trace/blocks.hpp"
#include "services/trace/error_rule.hpp"
#include "services/trace/trace_spec.hpp"
#include "support/json.hpp"

namespace qor::exporting {

inline constexpr std::string_view kBundleExtension = ".qortrace.json";
inline constexpr std::string_view kBundleFormat = "qor-analytics trace";
inline constexpr int kBundleVersion = 1;
// What a redacted value becomes.
inline constexpr std::string_view kRedacted = "‹redacted›";

// Reading refuses bundles larger than this, or nested deeper than kMaxBundleDepth.
inline constexpr std::size_t kMaxBundleBytes = std::size_t{512} << 20;
inline constexpr std::size_t kMaxBundleDepth = 200;

// Everything a trace is made of, as a bundle keeps it.
struct Bundle {
  std::string workspace_name;
  std::string workspace_id;
  trace::TraceSpec spec;  // the key, value and role fields; spec.window is the trace's window
  std::vector<std::string> tables;  // followed, in lane order
  // Every returned row per table, exactly as received, or the table's query error.
  std::map<std::string, trace::TableRows> rows;
  bool partial = false;
  std::string lane_field;  // lower-case path; empty: one lane per table
  std::vector<trace::ErrorRule> rules;
  std::vector<trace::BatchQuery> queries;
  std::string card;  // the selected card's id; may be empty
  bool operator==(const Bundle&) const = default;
};

// The bundle of a fetched trace: `fetched` is the trace as the fetch returned it, before any
// re-laning (the lane field goes in as `lane_field`). Its rows come from its cards, per
// table in the order the query returned them; failed lanes keep their error.
Bundle bundle_of(const trace::Trace& fetched, const trace::TraceSpec& spec,
                 const std::vector<std::string>& tables, std::string workspace_name,
                 std::string workspace_id, std::string lane_field,
                 std::vector<trace::ErrorRule> rules);

// The trace a bundle shows: built from its rows as a fetch builds it, re-laned by its lane
// field, with its queries and window.
trace::Trace trace_of(const Bundle& bundle);

// Field names whose values are replaced by kRedacted: a name matches an object member of
// that lower-cased name at any depth of a row, or the lower-cased dotted path from the row.
using Redaction = std::set<std::string>;
support::Json redact(const support::Json& row, const Redaction& fields);
Bundle redacted(Bundle bundle, const Redaction& fields);

// The bundle document (pretty JSON with a final newline), and back. Reading gives one clear
// sentence for anything it cannot use: not JSON, cut short, nested too deep, another kind
// of file, a later format version, a member missing or of the wrong type.
std::string write_bundle(const Bundle& bundle);
std::expected<Bundle, std::string> read_bundle(std::string_view text);

// A page that shows the trace with the program's stylesheet, offline and without script
// (its content security policy allows no script and no outside resource): the lanes one
// under the other, each card with its document in a <details>, error-rule matches red,
// light colours when printed. `exported_at_ms` is shown as the export time.
std::string write_html(const Bundle& bundle, std::int64_t exported_at_ms);

// One line per card: table, time (RFC 3339 UTC, or empty), label, key value, the row as
// compact JSON; RFC 4180 quoting, CRLF line ends, and a cell a spreadsheet would read as a
// formula (= + - @, tab, CR first) starts with an apostrophe.
std::string write_csv(const Bundle& bundle);

// The format a file name asks for by its extension.
enum class Format { Bundle, Html, Csv };
std::optional<Format> format_for(const std::filesystem::path& path);

// Writes the bundle (redacted first) in the format of the file's extension.
std::expected<void, std::string> export_to(const std::filesystem::path& path, const Bundle& bundle,
                                           const Redaction& fields, std::int64_t now_ms);

// The embedded stylesheet (assets/style.css).
std::string_view stylesheet();

}  // namespace qor::exporting
