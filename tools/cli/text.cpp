/*
 * Turns workspace scans, key discovery, traces and exception groups into terminal text. Each
 * workspace value passes through clean before it is printed or measured. Most lists go through
 * TextTable, which sizes each column to its widest cell in characters and prints rows painted by
 * Style. Style::paint adds ANSI codes only when color is set, so the same render functions serve a
 * terminal and a pipe.
 */
#include "cli/text.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>

#include "cli/json_forms.hpp"
#include "services/az/cli.hpp"
#include "services/cache/cache.hpp"
#include "services/trace/rules.hpp"
#include "services/trace/timing.hpp"
#include "support/utf8.hpp"

namespace qor::cli {

namespace utf8 = support::utf8;

// With color off, or Paint::None, the text comes back unchanged; otherwise it is wrapped in an SGR
// code and a reset, e.g. Red on "x" gives \x1b[31mx\x1b[0m.
std::string Style::paint(Paint p, std::string_view text) const {
  if (!color || p == Paint::None) return std::string(text);
  const char* code = "";
  switch (p) {
    case Paint::None: break;
    case Paint::Bold: code = "1"; break;
    case Paint::Dim: code = "2"; break;
    case Paint::Red: code = "31"; break;
    case Paint::Yellow: code = "33"; break;
    case Paint::Green: code = "32"; break;
  }
  return "\x1b[" + std::string(code) + "m" + std::string(text) + "\x1b[0m";
}

// Works code point by code point on the sanitized copy, so two-byte C1 controls such as U+009B are
// caught as characters, not bytes. Example: ESC followed by "[2J" comes out as the text \x1b[2J
// and no longer clears the screen.
std::string clean(std::string_view text) {
  const std::string valid = utf8::sanitize(text);
  std::string out;
  out.reserve(valid.size());
  std::size_t i = 0;
  while (i < valid.size()) {
    const char32_t c = utf8::decode(valid, i);
    if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    } else {
      utf8::append(out, c);
    }
  }
  return out;
}

// right_ is padded with false to one flag per column, so columns missing from the alignment list
// are left-aligned and print may index any column.
TextTable::TextTable(std::vector<std::string> head, std::vector<bool> right)
    : head_(std::move(head)), right_(std::move(right)) {
  right_.resize(head_.size(), false);
}

// Cells are cut or padded with empty strings to the column count, which print relies on when
// indexing width and right_.
void TextTable::add(std::vector<std::string> cells, Paint paint) {
  cells.resize(head_.size());
  rows_.push_back({std::move(cells), paint});
}

// Two passes: the widest cell per column in characters, then each line padded to those widths.
// When every heading is empty, no heading row prints and headings do not count toward widths.
void TextTable::print(std::ostream& out, const Style& style, std::string_view indent) const {
  const bool has_head =
      std::any_of(head_.begin(), head_.end(), [](const std::string& h) { return !h.empty(); });
  std::vector<std::size_t> width(head_.size(), 0);
  const auto measure = [&](const std::vector<std::string>& cells) {
    for (std::size_t c = 0; c < cells.size(); ++c)
      width[c] = std::max(width[c], utf8::count(cells[c]));
  };
  if (has_head) measure(head_);
  for (const Row& r : rows_) measure(r.cells);

  const auto line = [&](const std::vector<std::string>& cells, Paint paint) {
    std::string text;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      // Never negative, since width[c] is at least this cell's count. Example: widths {5, 3} and
      // cell "ab" in a left column gives "ab" plus 3 spaces, unless it is the last column, which
      // is never padded.
      const std::size_t pad = width[c] - utf8::count(cells[c]);
      const bool last = c + 1 == cells.size();
      if (c > 0) text += "  ";
      if (right_[c]) {
        text += std::string(pad, ' ') + cells[c];
      } else {
        text += cells[c];
        if (!last) text += std::string(pad, ' ');
      }
    }
    while (text.ends_with(' ')) text.pop_back();
    out << indent << style.paint(paint, text) << "\n";
  };
  if (has_head) line(head_, Paint::Bold);
  for (const Row& r : rows_) line(r.cells, r.paint);
}

namespace {

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// One candidate: a bold ranked heading with score and coverage (bound in 3 of 5 tables gives "3/5
// tables"), then the table.field names it reads as, tables it was not sampled in, and its
// evidence, positive in green with "+", the rest in yellow with "!".
void render_key(std::ostream& out, const Style& style, std::size_t rank,
                const discover::KeyCandidate& k, std::size_t all_tables) {
  std::string note = std::to_string(k.bindings.size()) + "/" + std::to_string(all_tables) +
                     " tables";
  if (k.shared != 0) note += ", values match";
  out << style.paint(Paint::Bold, std::to_string(rank) + ". " + clean(k.label)) << "  score "
      << float_text(k.score) << "  " << note << "\n";
  std::vector<std::string> reads;
  for (const discover::Binding& b : k.bindings) reads.push_back(clean(b.table + "." + b.field));
  out << "   reads as: " << join(reads, ", ") << "\n";
  if (!k.missing.empty()) {
    std::vector<std::string> missing;
    for (const std::string& t : k.missing) missing.push_back(clean(t));
    out << "   not sampled in: " << join(missing, ", ") << "\n";
  }
  for (const discover::Evidence& e : k.evidence) {
    out << "   " << (e.positive ? style.paint(Paint::Green, "+ " + clean(e.text))
                                : style.paint(Paint::Yellow, "! " + clean(e.text)))
        << "\n";
  }
}

// An empty list prints "none" under the title instead of an empty table.
void render_role_table(std::ostream& out, const Style& style, std::string_view title,
                       const std::vector<discover::RoleCandidate>& roles) {
  out << style.paint(Paint::Bold, std::string(title)) << "\n";
  if (roles.empty()) {
    out << "  none\n";
    return;
  }
  TextTable table({"FIELD", "SCORE", "REASON", "TABLES"}, {false, true, false, false});
  for (const discover::RoleCandidate& r : roles) {
    std::vector<std::string> tables;
    for (const std::string& t : r.tables) tables.push_back(clean(t));
    table.add({clean(r.field), float_text(r.score), clean(r.reason), join(tables, ", ")});
  }
  table.print(out, style, "  ");
}

// Smallest time among the lane's blocks, skipping blocks without one; empty when none has a time.
std::optional<std::int64_t> earliest(const trace::Lane& lane) {
  std::optional<std::int64_t> out;
  for (const trace::Block& b : lane.blocks)
    if (b.time && (!out || *b.time < *out)) out = b.time;
  return out;
}

}  // namespace

// Three outcomes for the listing: a workspace table; with none and no failures, a statement that
// none exist; with none and some failures, a red warning that the answer is incomplete. Failures
// are then tabled, with the kExpiredRescan notice shown once if any failure is marked expired.
void render_workspaces(std::ostream& out, const Style& style, const az::AzAccount& account,
                       const az::WorkspaceScan& scan) {
  out << "Connected: " << clean(account.name) << "\n";
  if (!scan.workspaces.empty()) {
    TextTable table({"NAME", "RESOURCE GROUP", "CUSTOMER ID", "SUBSCRIPTION"});
    for (const az::Workspace& w : scan.workspaces)
      table.add({clean(w.name), clean(w.resource_group), clean(w.customer_id),
                 clean(w.subscription_id)});
    table.print(out, style);
  } else if (scan.failed.empty()) {
    out << "No Log Analytics workspaces in any of your " << scan.subscription_count
        << " subscriptions.\n";
  } else {
    out << style.paint(Paint::Red, "Could not read " + std::to_string(scan.failed.size()) +
                                       " of " + std::to_string(scan.subscription_count) +
                                       " subscriptions, so this is not an answer about whether "
                                       "you have workspaces.")
        << "\n";
  }
  if (scan.failed.empty()) return;
  out << "\n" << style.paint(Paint::Bold, "Subscriptions that could not be read") << "\n";
  const bool expired = std::any_of(scan.failed.begin(), scan.failed.end(),
                                   [](const az::SubscriptionError& e) { return e.expired; });
  if (expired) {
    out << style.paint(Paint::Red, std::string(az::kExpiredRescan))
        << "\n";
  }
  TextTable table({"SUBSCRIPTION", "ID", "WHY"});
  for (const az::SubscriptionError& e : scan.failed)
    table.add({clean(e.subscription), clean(e.subscription_id), clean(e.message)}, Paint::None);
  table.print(out, style);
}

// The summary line prints even for zero tables; the table follows only when there are schemas,
// dimming tables with no rows in the range.
void render_scan(std::ostream& out, const Style& style,
                 const std::vector<schema::TableSchema>& schemas, loganalytics::TimeRange range,
                 std::int64_t scanned_at, bool cached) {
  out << plural(schemas.size(), "table", "tables") << " · " << loganalytics::label(range)
      << " · sampled " << cache::age(scanned_at) << (cached ? " (cached)" : "") << "\n";
  if (schemas.empty()) return;
  TextTable table({"TABLE", "ROWS IN RANGE", "SAMPLED", "FIELDS"}, {false, true, true, true});
  for (const schema::TableSchema& t : schemas) {
    table.add({clean(t.table), std::to_string(t.rows_in_range), std::to_string(t.sampled_rows),
               std::to_string(t.fields.size())},
              t.rows_in_range == 0 ? Paint::Dim : Paint::None);
  }
  table.print(out, style);
}

// Printed in the order of insights.keys, numbered from 1, each after a blank line.
void render_keys(std::ostream& out, const Style& style, const discover::Insights& insights) {
  if (insights.keys.empty()) {
    out << "No key candidates: nothing in the sample can link tables.\n";
    return;
  }
  out << plural(insights.keys.size(), "key candidate", "key candidates") << " over "
      << plural(insights.tables.size(), "table", "tables") << ", best first\n";
  for (std::size_t i = 0; i < insights.keys.size(); ++i) {
    out << "\n";
    render_key(out, style, i + 1, insights.keys[i], insights.tables.size());
  }
}

void render_roles(std::ostream& out, const Style& style, const discover::Insights& insights) {
  render_role_table(out, style, "Time candidates — order by", insights.times);
  out << "\n";
  render_role_table(out, style, "Label candidates — step label", insights.labels);
}

void render_insights(std::ostream& out, const Style& style, const discover::Insights& insights) {
  out << plural(insights.tables.size(), "table", "tables") << " sampled\n\n";
  render_keys(out, style, insights);
  out << "\n";
  render_roles(out, style, insights);
}

// Output order: title and status counts, overall timing and silent gaps, a no-match or
// ambiguous-match notice, one section per lane on the path, then footnotes for ingestion times and
// off-path lanes.
void render_trace(std::ostream& out, const Style& style, const trace::Trace& t,
                  std::span<const trace::ErrorRule> rules, const support::TimeZone& zone,
                  const std::map<std::string, std::string>& cut) {
  // Off-path lanes are not counted but collected by name for the closing note; errored counts
  // blocks matching an error rule in every lane.
  std::size_t reached = 0, awaiting = 0, failed = 0, errored = 0;
  std::vector<std::string> off_path;
  for (const trace::Lane& lane : t.lanes) {
    switch (lane.status) {
      case trace::LaneStatus::Reached: ++reached; break;
      case trace::LaneStatus::Awaiting: ++awaiting; break;
      case trace::LaneStatus::Failed: ++failed; break;
      case trace::LaneStatus::OffPath: off_path.push_back(clean(lane.name)); break;
    }
    for (const trace::Block& b : lane.blocks)
      if (trace::is_error(b.row, rules)) ++errored;
  }
  // When a fragment matched exactly one value, the title shows that full value and the next line
  // names the fragment.
  const std::string title_value =
      t.partial && t.matches.size() == 1 ? t.matches.front().text : t.value;
  out << style.paint(Paint::Bold, clean(t.key_label) + " = " + clean(title_value)) << "\n";
  if (t.partial)
    out << style.paint(Paint::Yellow, "matched “" + clean(t.value) + "” as a fragment") << "\n";
  std::vector<std::string> counts = {std::to_string(reached) + " reached"};
  if (awaiting > 0) counts.push_back(std::to_string(awaiting) + " awaiting");
  if (failed > 0) counts.push_back(style.paint(Paint::Red, std::to_string(failed) + " failed"));
  if (errored > 0)
    counts.push_back(style.paint(Paint::Red, std::to_string(errored) + " errored"));
  counts.push_back(plural(t.rows, "row", "rows"));
  out << join(counts, " · ") << "\n";

  // Where the time went: the trace's ends and length, then its longest silences.
  const trace::TraceTiming timing = trace::trace_timing(t);
  if (timing.first) {
    out << support::format_zoned_time(*timing.first, zone) << " → "
        << support::format_zoned_time(*timing.last, zone) << " · "
        << support::format_duration(timing.duration) << "\n";
  }
  if (const auto gaps = trace::longest_gaps(timing); !gaps.empty()) {
    out << "\n" << style.paint(Paint::Bold, "Silent gaps") << "\n";
    for (const trace::Gap& g : gaps) out << "  " << clean(trace::gap_text(g)) << "\n";
  }
  bool marked = false;  // a card timed by its ingestion time was shown

  // Zero rows prints an explanation; two or more matches list each value with its row count. Lane
  // sections print in both cases.
  if (t.rows == 0) {
    out << "\nNo row anywhere carries this value, in full or in part. Check the value, or the "
           "key.\n";
  } else if (t.matches.size() >= 2) {
    out << "\n“" << clean(t.value) << "” matches " << t.matches.size() << " different "
        << clean(t.key_label) << " values. Pick the one to follow.\n";
    TextTable table({"", ""}, {false, true});
    for (const trace::Match& m : t.matches)
      table.add({clean(m.text), plural(m.count, "row", "rows")});
    table.print(out, style, "  ");
  }

  // The trace's start, when it has one; lanes show their first card's distance from it.
  const bool has_start = t.span.has_value();
  const std::int64_t start = has_start ? t.span->first : 0;
  for (std::size_t at = 0; at < t.lanes.size(); ++at) {
    const trace::Lane& lane = t.lanes[at];
    if (lane.status == trace::LaneStatus::OffPath) continue;
    out << "\n";
    std::string head = style.paint(Paint::Bold, clean(lane.name));
    if (lane.detail) head += "  " + style.paint(Paint::Dim, clean(*lane.detail));
    // The offset shows only when the lane's first time is after the trace start. Example: start
    // 1000, first 4000 gives format_gap(3000).
    if (const auto first = earliest(lane); has_start && first && *first > start)
      head += "  " + trace::format_gap(*first - start);
    if (const auto part = cut.find(lane.name); part != cut.end())
      head += "  " + style.paint(Paint::Yellow, part->second);
    out << head << "\n";
    // timing.lanes is indexed by lane position, so it needs one entry per lane in t.lanes order,
    // off-path lanes included. Equal first and last times print as a single "at" time.
    if (const trace::LaneTiming& lt = timing.lanes[at]; lt.first) {
      const std::string figures =
          *lt.first == *lt.last
              ? "at " + support::format_zoned_time(*lt.first, zone)
              : "first " + support::format_zoned_time(*lt.first, zone) + " · last " +
                    support::format_zoned_time(*lt.last, zone) + " · elapsed " +
                    support::format_duration(lt.elapsed);
      out << "  " << style.paint(Paint::Dim, figures) << "\n";
    }
    if (lane.status == trace::LaneStatus::Awaiting) {
      out << "  " << style.paint(Paint::Dim, "awaiting — no row with this value") << "\n";
      continue;
    }
    if (lane.status == trace::LaneStatus::Failed) {
      out << "  " << style.paint(Paint::Red, "query failed: " + clean(lane.error.value_or("")))
          << "\n";
      continue;
    }
    // Columns: error mark, time, label, facts. Rows matching an error rule get ✖ and red; others
    // keep a space so times stay aligned.
    TextTable cards({"", "", "", ""});
    for (const trace::Block& b : lane.blocks) {
      const bool bad = trace::is_error(b.row, rules);
      std::vector<std::string> facts;
      for (const trace::Fact& f : b.facts) facts.push_back(clean(f.name) + "=" + clean(f.text));
      std::string time = b.time ? support::format_zoned_time(*b.time, zone) : "";
      // An ingestion-timed card gets "*" after its time, or "*" alone when it has none, and sets
      // marked so the footnote prints once after all lanes.
      if (b.ingestion_time) {
        time += "*";
        marked = true;
      }
      cards.add({bad ? "✖" : " ", time, clean(b.label), join(facts, "  ")},
                bad ? Paint::Red : Paint::None);
    }
    cards.print(out, style);
  }
  if (marked) {
    out << "\n"
        << style.paint(Paint::Dim,
                       "* ingestion time — the row has no time in the chosen time field")
        << "\n";
  }
  if (!off_path.empty()) {
    out << "\n"
        << style.paint(Paint::Dim, "Not on this key's path — " + clean(t.key_label) +
                                       " does not exist in: " + join(off_path, ", "))
        << "\n";
  }
}

// Prints a header with the group count and how many recur on a fixed interval, then one block per
// group in the given order. workspaces pairs with groups by index and may be shorter or empty;
// those groups then name no workspaces.
void render_groups(std::ostream& out, const Style& style,
                   const std::vector<exceptions::Group>& groups,
                   const std::vector<std::vector<std::string>>& workspaces) {
  const auto regular = static_cast<std::size_t>(
      std::count_if(groups.begin(), groups.end(),
                    [](const exceptions::Group& g) { return g.cadence && g.cadence->regular; }));
  out << style.paint(Paint::Bold, "Recurring exceptions") << " — "
      << plural(groups.size(), "group", "groups");
  if (regular > 0) out << ", " << style.paint(Paint::Red, std::to_string(regular) + " on a fixed interval");
  out << "\n";
  if (groups.empty()) {
    out << "Nothing repeated in this window. One-off exceptions are filtered out — widen the "
           "range if you are looking for something rarer.\n";
    return;
  }
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const exceptions::Group& g = groups[i];
    const bool is_regular = g.cadence && g.cadence->regular;
    out << "\n";
    std::string head = style.paint(Paint::Bold, std::to_string(g.count) + "×  " +
                                                    clean(g.exception_type));
    if (is_regular)
      head += "  " + style.paint(Paint::Red, "every ~" + exceptions::human_gap(g.cadence->gap));
    out << head << "\n";
    out << "  " << clean(g.message) << "\n";
    for (const exceptions::Hint& h : g.hints) {
      const Paint p = h.kind == exceptions::HintKind::Cause ? Paint::Red : Paint::Yellow;
      out << "  " << style.paint(p, "» " + clean(h.text)) << "\n";
    }
    // Uses trace::format_time rather than a chosen zone, and prints only when both ends are known.
    if (g.first && g.last)
      out << "  " << trace::format_time(*g.first) << " → " << trace::format_time(*g.last) << "\n";
    // Example: count 40 with events 10 prints "40 occurrences behind 10 stored rows".
    if (g.events < g.count) {
      out << "  " << g.count << " occurrences behind " << g.events
          << " stored rows — Application Insights sampling is on for this app.\n";
    }
    const auto cleaned = [](const std::vector<std::string>& items) {
      std::vector<std::string> out;
      for (const std::string& s : items) out.push_back(clean(s));
      return out;
    };
    if (i < workspaces.size() && !workspaces[i].empty())
      out << "  workspaces: " << join(cleaned(workspaces[i]), ", ") << "\n";
    if (!g.roles.empty()) out << "  apps: " << join(cleaned(g.roles), ", ") << "\n";
    if (!g.operations.empty())
      out << "  operations: " << join(cleaned(g.operations), ", ") << "\n";
    // Each group ends either with its correlation ids or with a note that none were recorded.
    if (!g.correlations.empty()) {
      out << "  trace one: " << join(cleaned(g.correlations), ", ") << "\n";
    } else {
      out << "  No correlation id recorded on these rows.\n";
    }
  }
}

}  // namespace qor::cli
