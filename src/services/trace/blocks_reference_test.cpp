// Whole traces built by blocks.cpp against a plain reading of the card, lane, trace and
// re-laning rules written here without any of its shortcuts: every member is visited and
// lower-cased, every time goes through the support readers, every card is sorted and copied.
// The inputs are request-like rows, hand-made hostile rows and seeded random
// rows whose columns, spellings and value types change from row to row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "services/discover/fields.hpp"
#include "services/trace/blocks.hpp"
#include "support/time.hpp"
#include "support/utf8.hpp"

namespace qor::trace {
namespace {

using support::Json;

// ---- The rules, read plainly ----------------------------------------------------------

namespace plain {

// Walks a dotted path one segment at a time and matches each segment against the lower-cased
// member names, so the path must already be lower-case to match anything. Given
// {"Properties":{"Region":"eu"}}, the path "properties.region" yields the key "Region", as the row
// spells it, and a pointer to "eu". An empty path, a missing segment or a non-object anywhere
// along the way gives none. The returned key and value point into `value`, which must outlive the
// entry.
std::optional<Entry> lookup(const Json& value, std::string_view path) {
  if (path.empty()) return std::nullopt;
  const Json* current = &value;
  std::string_view key;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = path.find('.', start);
    const std::string_view segment =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The check is inside the loop, so the root and every level below it must be an object, not
    // only the last one.
    if (!current->is_object()) return std::nullopt;
    const Json* next = nullptr;
    // When several members lower-case alike, such as "LEVEL", "Level" and "level", the first one
    // in the object's own iteration order wins. The hostile rows rely on this rule.
    for (const auto& [k, v] : current->get_ref<const Json::object_t&>()) {
      if (support::utf8::lower(k) == segment) {
        key = k;
        next = &v;
        break;
      }
    }
    if (!next) return std::nullopt;
    current = next;
    if (dot == std::string_view::npos) return Entry{key, current};
    start = dot + 1;
  }
}

// Booleans become "true" or "false" and numbers go through support::number_text. Only non-empty
// strings are returned as they are. Null, arrays, objects and the empty string give none, so a
// label falls back to the table name and a re-laned card falls into its "(no …)" lane.
std::optional<std::string> text_of(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return support::number_text(value);
  if (value.is_string() && !value.get<std::string>().empty()) return value.get<std::string>();
  return std::nullopt;
}

// "MM-DD hh:mm:ss.mmm" cut from the end of the RFC 3339 text, whatever the year's width.
std::string time_text(std::int64_t ms) {
  // Counts from the end, so a year of any width is handled. For example,
  // "2024-05-01T08:00:00.000Z" has 24 characters, and substr(5, 18) gives "05-01T08:00:00.000".
  // Overwriting index 5 then turns the "T" into a space.
  std::string full = support::format_rfc3339_ms(ms);  // ...MM-DDThh:mm:ss.mmmZ
  std::string out = full.substr(full.size() - 19, 18);
  out[5] = ' ';
  return out;
}

// Timed cards come before untimed ones, and timed cards are ordered by ascending time. Two untimed
// cards, or two with equal times, compare equal, so a stable sort keeps them in row order.
bool before(const Block& a, const Block& b) {
  if (a.time.has_value() != b.time.has_value()) return a.time.has_value();
  return a.time && *a.time < *b.time;
}

// The row is taken by value and moved into the card only at the end. Every lookup before that
// points into it.
Block card(Json row, std::string_view table, std::string_view key_field, std::string id,
           const CardRoles& roles) {
  // The key field is lower-cased because both lookup and the `used` list compare against
  // lower-cased names.
  const std::string key_lower = support::utf8::lower(key_field);
  Block b;
  b.id = std::move(id);
  b.table = std::string(table);
  if (auto e = lookup(row, roles.time_field)) b.time = support::parse_time(*e->value);
  // Untimed by its time field, a row is timed by its ingestion time.
  if (!b.time && !roles.time_field.empty()) {
    if (auto e = lookup(row, "timegenerated")) b.time = support::parse_time(*e->value);
    // The flag is set only when the fallback produced a time and the time field was not
    // "timegenerated" itself. A failed "timegenerated" lookup simply repeats and leaves the flag
    // false.
    b.ingestion_time = b.time.has_value() && roles.time_field != "timegenerated";
  }
  b.label = std::string(table);
  if (auto e = lookup(row, roles.label_field))
    if (auto t = text_of(*e->value)) b.label = *t;

  // Role paths are stored exactly as given. A member pass compares a lower-cased name against
  // them, so a dotted path only excludes a member whose name literally contains that dot.
  std::vector<std::string> used = {key_lower, std::string(roles.time_field),
                                   std::string(roles.label_field), std::string(kLaneColumn)};
  for (const std::string& path : roles.detail_fields) {
    // The cap is checked before each detail field, so facts never exceed kMaxFacts.
    if (b.facts.size() == kMaxFacts) break;
    // A detail path that is already a role, or already used by an earlier detail, is skipped. The
    // duplicated "timegenerated" and "level" in the hostile role sets yield one fact at most.
    if (std::find(used.begin(), used.end(), path) != used.end()) continue;
    auto e = lookup(row, path);
    if (!e) continue;
    auto t = text_of(*e->value);
    if (!t) continue;
    // Anything over 28 characters is cut to 27 characters plus "…", so a 40-character text becomes
    // exactly 28 characters. Counting is in characters, not bytes.
    if (support::utf8::count(*t) > 28) t = std::string(support::utf8::cut(*t, 27)) + "\u2026";
    // The fact is named by the row's spelling of the last segment, for example "Region" for
    // "properties.region".
    b.facts.push_back({std::string(e->key), *t});
    used.push_back(path);
  }
  // Only object rows get member facts; null, array, string and number rows keep at most the detail
  // facts, which they never find.
  if (row.is_object()) {
    for (const auto& [k, v] : row.get_ref<const Json::object_t&>()) {
      if (b.facts.size() == kMaxFacts) break;
      // This limit is in bytes, not characters: 14 "é" (28 bytes) are kept, while 15 "é" (30
      // bytes) are skipped even though they are only 15 characters. Member facts are never cut,
      // unlike detail facts.
      if (v.is_string() && v.get<std::string>().size() >= 29) continue;
      // The lane column and any name that discover::is_system reports are compared by exact
      // spelling before lower-casing.
      if (k == kLaneColumn || discover::is_system(k)) continue;
      const std::string lower = support::utf8::lower(k);
      // Member names are not added to `used`. For that reason "Level" and "level" in one row can
      // both become facts unless a role already covers "level".
      if (std::find(used.begin(), used.end(), lower) != used.end()) continue;
      auto t = text_of(v);
      // This second limit also drops numbers and booleans whose text is 29 bytes or longer.
      if (!t || t->size() >= 29) continue;
      b.facts.push_back({k, *t});
    }
  }
  // An empty key field, or a key with no text, leaves key_value empty, and trace() then leaves it
  // out of the matches.
  if (auto e = lookup(row, key_lower))
    if (auto t = text_of(*e->value)) b.key_value = *t;
  if (b.time) b.time_text = time_text(*b.time);
  // The move comes last so the key views and value pointers taken above stay valid while the facts
  // are built.
  b.row = SharedRow(std::move(row));
  return b;
}

// Ids use the row's position in the input before sorting. With reversed input, "T#0" is still the
// first row given, wherever its time puts it.
Lane lane(std::string_view table, std::string_view key_field, std::vector<Json> rows,
          const CardRoles& roles) {
  Lane l;
  l.name = std::string(table);
  // The cap takes the first rows in input order, not the earliest in time.
  for (std::size_t i = 0; i < rows.size() && i < kMaxCardsPerLane; ++i)
    l.blocks.push_back(card(rows[i], table, key_field, std::string(table) + "#" + std::to_string(i),
                            roles));
  // Untimed cards end up last in the lane.
  std::stable_sort(l.blocks.begin(), l.blocks.end(), before);
  l.detail = std::string(key_field);
  // A lane with no rows is awaiting; any card makes it reached.
  l.status = l.blocks.empty() ? LaneStatus::Awaiting : LaneStatus::Reached;
  return l;
}

// Lanes are ordered by the rank of their status first. Within a rank, lanes with a timed card come
// before lanes without one, ordered by their earliest card time, and remaining ties are broken by
// name.
std::vector<Lane> sorted(std::vector<Lane> lanes) {
  auto earliest = [](const Lane& l) {
    std::optional<std::int64_t> e;
    for (const Block& b : l.blocks)
      if (b.time && (!e || *b.time < *e)) e = b.time;
    return e;
  };
  std::stable_sort(lanes.begin(), lanes.end(), [&](const Lane& a, const Lane& b) {
    if (rank(a.status) != rank(b.status)) return rank(a.status) < rank(b.status);
    const auto ea = earliest(a), eb = earliest(b);
    if (ea.has_value() != eb.has_value()) return ea.has_value();
    if (ea && *ea != *eb) return *ea < *eb;
    return a.name < b.name;
  });
  return lanes;
}

// rows counts every card in every lane, including a failed lane's cards. span is the smallest and
// largest card time.
Trace trace(std::vector<Lane> lanes, std::string value, std::string key_label, bool partial) {
  Trace t;
  t.value = std::move(value);
  t.key_label = std::move(key_label);
  t.partial = partial;
  t.lanes = sorted(std::move(lanes));
  std::map<std::string, std::size_t> counts;
  for (const Lane& l : t.lanes) {
    for (const Block& b : l.blocks) {
      ++t.rows;
      if (b.time)
        t.span = t.span ? Span{std::min(t.span->first, *b.time), std::max(t.span->second, *b.time)}
                        : Span{*b.time, *b.time};
      if (!b.key_value.empty()) ++counts[b.key_value];
    }
  }
  // Matches hold each distinct non-empty key value with its count. They are sorted by count
  // descending, then by text: op-1×3, op-0×3, op-2×1 gives op-0, op-1, op-2.
  for (const auto& [text, n] : counts) t.matches.push_back({text, n});
  std::sort(t.matches.begin(), t.matches.end(), [](const Match& a, const Match& b) {
    return a.count != b.count ? a.count > b.count : a.text < b.text;
  });
  return t;
}

// An empty field returns the trace unchanged. Otherwise failed lanes stay whole and every other
// card is regrouped by the text of `field` in its row. A lane with no cards, such as the off-path
// one, disappears.
Trace relaned(const Trace& t, std::string_view field, std::span<const std::string> known) {
  if (field.empty()) return t;
  const std::size_t dot = field.rfind('.');
  const std::string missing =
      "(no " + std::string(dot == std::string_view::npos ? field : field.substr(dot + 1)) + ")";
  std::map<std::string, std::vector<Block>> groups;
  std::vector<Lane> lanes;
  std::vector<Lane> failed;
  for (const Lane& l : t.lanes) {
    if (l.status == LaneStatus::Failed) {
      failed.push_back(l);
      continue;
    }
    for (const Block& b : l.blocks) {
      std::string name = missing;
      if (auto e = lookup(*b.row, field))
        if (auto text = text_of(*e->value)) name = *text;
      groups[name].push_back(b);
    }
  }
  // Indexing with a known name creates an empty group only when no card produced that name. A
  // known name that matches real cards stays reached.
  for (const std::string& k : known) groups[k];
  for (auto& [name, blocks] : groups) {
    Lane l;
    l.name = name;
    // Known names without cards become awaiting lanes with no detail.
    l.status = blocks.empty() ? LaneStatus::Awaiting : LaneStatus::Reached;
    if (!blocks.empty()) {
      std::stable_sort(blocks.begin(), blocks.end(), before);
      std::set<std::string> tables;
      for (const Block& b : blocks) tables.insert(b.table);
      std::string detail;
      // The detail lists the distinct source tables of the lane's cards, sorted and comma-joined,
      // for example "Table1, Table3".
      for (const std::string& table : tables) detail += (detail.empty() ? "" : ", ") + table;
      l.detail = detail;
    }
    l.blocks = std::move(blocks);
    lanes.push_back(std::move(l));
  }
  for (Lane& l : failed) lanes.push_back(std::move(l));
  // The copy keeps value, key label, partial, rows, span and matches from the original trace. Only
  // the lanes are rebuilt.
  Trace out = t;
  out.lanes = sorted(std::move(lanes));
  return out;
}

}  // namespace plain

// ---- Comparing ------------------------------------------------------------------------

std::string show(const std::optional<std::int64_t>& t) { return t ? std::to_string(*t) : "none"; }

// JSON equality that counts NaN equal to itself, so a row holding one still matches its copy.
bool same(const Json& a, const Json& b) {
  // NaN is checked before the type and size test, because plain == would report a NaN row unequal
  // to itself.
  if (a.is_number_float() && b.is_number_float() && std::isnan(a.get<double>()) &&
      std::isnan(b.get<double>()))
    return true;
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    // Object members are compared pairwise in iteration order; the sizes were already checked to
    // be equal.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (i.key() != j.key() || !same(*i, *j)) return false;
    return true;
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// The first difference between two cards, or "".
std::string card_difference(const Block& a, const Block& b) {
  // Fields are checked in a fixed order, and the first mismatch is reported with both values. An
  // empty string means the cards agree, which lets callers assert against "".
  if (a.id != b.id) return "id " + a.id + " / " + b.id;
  if (a.label != b.label) return a.id + " label " + a.label + " / " + b.label;
  if (a.time != b.time) return a.id + " time " + show(a.time) + " / " + show(b.time);
  if (a.time_text != b.time_text) return a.id + " time text " + a.time_text + " / " + b.time_text;
  if (a.ingestion_time != b.ingestion_time)
    return a.id + " ingestion time " + std::to_string(a.ingestion_time) + " / " +
           std::to_string(b.ingestion_time);
  if (a.table != b.table) return a.id + " table " + a.table + " / " + b.table;
  if (a.key_value != b.key_value) return a.id + " key " + a.key_value + " / " + b.key_value;
  if (a.facts.size() != b.facts.size())
    return a.id + " facts " + std::to_string(a.facts.size()) + " / " + std::to_string(b.facts.size());
  for (std::size_t i = 0; i < a.facts.size(); ++i)
    if (a.facts[i] != b.facts[i])
      return a.id + " fact " + std::to_string(i) + " " + a.facts[i].name + "=" + a.facts[i].text +
             " / " + b.facts[i].name + "=" + b.facts[i].text;
  // The row is compared last and dumped in full, because a row mismatch is the costliest message
  // to read.
  if (!same(*a.row, *b.row)) return a.id + " row " + a.row->dump() + " / " + b.row->dump();
  return "";
}

std::string lane_difference(const Lane& a, const Lane& b) {
  const std::string at = "lane " + a.name + ": ";
  // A name mismatch is reported bare, since the lanes are then likely out of order rather than
  // different.
  if (a.name != b.name) return "lane " + a.name + " / " + b.name;
  if (a.status != b.status) return at + "status";
  if (a.detail != b.detail) return at + "detail " + a.detail.value_or("-") + " / " + b.detail.value_or("-");
  if (a.error != b.error) return at + "error";
  // Cards are compared pair by pair before the counts. A missing or extra card therefore shows
  // first as a mismatch of ids at the first position where they part.
  for (std::size_t i = 0; i < std::min(a.blocks.size(), b.blocks.size()); ++i)
    if (auto d = card_difference(a.blocks[i], b.blocks[i]); !d.empty()) return at + d;
  if (a.blocks.size() != b.blocks.size())
    return at + std::to_string(a.blocks.size()) + " cards / " + std::to_string(b.blocks.size());
  return "";
}

std::string trace_difference(const Trace& a, const Trace& b) {
  // Lanes are compared before the totals, so a wrong card is named rather than hidden behind a row
  // count or span mismatch.
  for (std::size_t i = 0; i < std::min(a.lanes.size(), b.lanes.size()); ++i)
    if (auto d = lane_difference(a.lanes[i], b.lanes[i]); !d.empty()) return d;
  if (a.lanes.size() != b.lanes.size()) return "lane count";
  if (a.span != b.span) return "span";
  if (a.rows != b.rows) return "rows";
  if (a.matches != b.matches) return "matches";
  if (a.value != b.value || a.key_label != b.key_label || a.partial != b.partial) return "header";
  return "";
}

// ---- Inputs ---------------------------------------------------------------------------

struct TableInput {
  std::string name;
  std::string key_field;
  std::vector<Json> rows;
};

// Owns the role strings. view() builds the CardRoles that both builders take from them.
struct Roles {
  std::string time, label;
  std::vector<std::string> details;
  CardRoles view() const { return {time, label, details}; }
};

// Builds the trace both ways, compares it, then compares it re-laned by each field.
void check(const std::vector<TableInput>& tables, const Roles& roles,
           const std::vector<std::string>& relane_fields, bool extra_lanes = true) {
  // `fast` comes from blocks.cpp and `slow` from the plain reading. Each lane is compared as soon
  // as it is built, so a failure names its table.
  std::vector<Lane> fast, slow;
  for (const TableInput& t : tables) {
    fast.push_back(build_lane({t.name, t.key_field}, t.rows, roles.view()));
    slow.push_back(plain::lane(t.name, t.key_field, t.rows, roles.view()));
    ASSERT_EQ(lane_difference(fast.back(), slow.back()), "") << "built lane " << t.name;
  }
  if (extra_lanes) {
    // A failed lane that still has a card, an off-path lane and an awaiting one.
    Lane failed;
    failed.name = "Broken";
    failed.status = LaneStatus::Failed;
    failed.error = "the query timed out";
    failed.detail = "OperationId";
    // The failed lane borrows one card from the plain reading. That card counts toward rows and
    // must survive re-laning inside the failed lane.
    failed.blocks = plain::lane("Broken", "OperationId", {Json{{"x", "y"}}}, roles.view()).blocks;
    Lane off;
    off.name = "Elsewhere";
    off.status = LaneStatus::OffPath;
    // Both sides receive identical copies, so only assembly and re-laning can make them differ.
    for (auto* lanes : {&fast, &slow}) {
      lanes->push_back(failed);
      lanes->push_back(off);
    }
  }
  const Trace a = assemble_trace(std::move(fast), "the-value", "OperationId", true);
  const Trace b = plain::trace(std::move(slow), "the-value", "OperationId", true);
  ASSERT_EQ(trace_difference(a, b), "");

  // "(no region)" equals the missing-value name for "properties.region", and "" is a name that
  // text_of never yields. These check how known names merge with real groups.
  const std::vector<std::string> known = {"region-3", "region-99", "Error", "(no region)", ""};
  for (const std::string& field : relane_fields) {
    SCOPED_TRACE("re-laned by " + field);
    EXPECT_EQ(trace_difference(relane(a, field, known), plain::relaned(b, field, known)), "");
  }
}

// Request-like rows as the benchmark builds them (the key takes four values here).
std::string guid(int a, int b) {
  char buf[40];
  // Arithmetic on the two numbers gives repeatable text that looks like a GUID. Equal arguments
  // always give equal text.
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-8%03x-%012x", a * 7919 + b, a & 0xffff,
                b & 0xfff, (a + b) & 0xfff, a * 104729 + b * 31);
  return buf;
}

Json request_row(int table, int n) {
  static const char* kLevels[] = {"Information", "Warning", "Error"};
  static const int kCodes[] = {200, 201, 204, 400, 404, 500, 503};
  // This spreads times across rows and tables. For table 1 and row 2, i = 27, which gives
  // "2024-05-01T08:00:27.999Z".
  const int i = table * 13 + n * 7;
  char time[40];
  std::snprintf(time, sizeof time, "2024-05-01T%02d:%02d:%02d.%03dZ", 8 + i / 3600 % 10,
                i / 60 % 60, i % 60, i * 37 % 1000);
  // Message and Url are 29 bytes or longer, so they never become member facts. Name is 27 bytes
  // and can become one.
  return {
      {"TimeGenerated", time},
      {"OperationId", guid(1, 1 + n % 4)},
      {"Id", guid(table, n)},
      {"ParentId", guid(table + 100, n)},
      {"Level", kLevels[n % 3]},
      {"ResultCode", std::to_string(kCodes[(n + table) % 7])},
      {"DurationMs", 12.5 + n},
      {"Success", n % 5 != 0},
      {"Name", "POST /api/orders/{id}/items"},
      {"Url", "https://shop.example.net/api/orders/" + std::to_string(n) + "/items?expand=all"},
      {"Message", "Processed order line " + std::to_string(n) + " after validation and pricing"},
      {"AppRoleName", "orders-api"},
      {"TenantId", guid(9, 9)},
      {"SourceSystem", "Azure"},
      {"Type", "AppRequests"},
      {"_ResourceId", "/subscriptions/x/resourcegroups/rg/providers/microsoft.insights/components/app"},
      {"Properties",
       {{"Region", "region-" + std::to_string((table + n) % 20)}, {"Client", "web"}, {"Attempt", n % 3}}},
  };
}

TEST(BlocksReference, RequestRows) {
  std::vector<TableInput> tables;
  for (int t = 0; t < 10; ++t) {
    // Odd tables use "OperationId"; even ones use "operation_Id", whose lower case "operation_id"
    // matches no member. Even tables therefore have empty key values, and only odd tables feed the
    // matches.
    TableInput in{"Table" + std::to_string(t), t % 2 ? "OperationId" : "operation_Id", {}};
    // Table 3 is longer than the others.
    for (int n = 0; n < (t == 3 ? 230 : 200); ++n) in.rows.push_back(request_row(t, n));
    // The ids follow the reversed input positions, while the sort must still restore time order.
    if (t == 5) std::reverse(in.rows.begin(), in.rows.end());  // arrives out of time order
    tables.push_back(std::move(in));
  }
  tables.push_back({"Empty", "OperationId", {}});
  // "properties" holds an object and "nope" is absent, so both put every card in a "(no …)" lane.
  // The empty field returns the trace unchanged.
  const std::vector<std::string> fields = {"properties.region", "level", "success", "durationms",
                                           "properties", "properties.attempt", "nope", ""};
  // The third role set names no time field, so no card is timed, not even through ingestion time.
  // The fourth reads GUID text as a time and leaves the rest to parse_time and its fallback.
  const Roles kRoleSets[] = {
      {"timegenerated", "level", {"level", "resultcode", "name", "success", "approlename", "properties.client"}},
      {"timegenerated", "", {"properties.client", "properties.attempt", "durationms"}},
      {"", "name", {}},
      {"id", "operationid", {"operationid", "timegenerated", "nope", "message", "url"}},
  };
  for (const Roles& roles : kRoleSets) {
    SCOPED_TRACE("time " + roles.time + ", label " + roles.label);
    check(tables, roles, fields);
  }
}

TEST(BlocksReference, HostileRows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Both sides read times through the same support parser. These forms therefore test that
  // blocks.cpp agrees with that parser, not which forms it accepts.
  const std::vector<Json> times = {
      "2024-05-01T08:00:00Z", "2024-05-01T08:00:00.5Z", "2024-05-01T08:00:00.123456789Z",
      "2024-05-01t08:00:00z", "2024-05-01 08:00:00Z", "2024-05-01 08:00:00", "2024-05-01T08:00:00",
      "2024-05-01t08:00:00", "2024-05-01", "2024-05-01T08:00:00+02:00", "2024-05-01T08:00:00-00:30",
      "2024-05-01T08:00:60Z", "2024-05-01T08:00:00.Z", "2024-05-01T24:00:00Z", "2024-02-29T12:00:00Z",
      "2023-02-29T12:00:00Z", "0000-01-01T00:00:00Z", "9999-12-31T23:59:59.999Z", "2024-05-01T08:00Z",
      " 2024-05-01T08:00:00Z", "2024-05-01T08:00:00ZZ", "2024-5-01T08:00:00Z", "1714521600",
      "1714521600000", "-5", "+1714521600", "", "yesterday", 1714521600, 1714521600000, 1714521600.9,
      -1714521600, 0, nan, inf, 1e300, std::numeric_limits<std::uint64_t>::max(),
      std::numeric_limits<std::int64_t>::min(), true, nullptr, Json::array({"2024-05-01T08:00:00Z"}),
      Json::object({{"t", 1}})};
  // These values sit on the 28/29-byte fact limit, compare 28 bytes of "é" with 30, and include a
  // 32-character Japanese text that a detail fact must cut.
  const std::vector<Json> values = {
      "", "x", "Error", std::string(28, 'a'), std::string(29, 'b'), std::string(40, 'c'),
      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",  // 28 bytes
      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
      "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u304c\u3053\u3053\u306b\u3042\u308a\u307e\u3059"
      "\u3002\u3068\u3066\u3082\u9577\u3044\u6587\u7ae0\u3067\u3059\u306d\u3002\u7d42\u308f\u308a",
      0, -1, 1.5, -0.0, 1e308, nan, inf, std::numeric_limits<std::uint64_t>::max(),
      std::numeric_limits<std::int64_t>::min(), true, false, nullptr, Json::array({1, 2}),
      Json::object({{"Region", "eu"}}), Json::object()};

  std::vector<Json> rows;
  // Every time form, in a row of one shape.
  for (std::size_t i = 0; i < times.size(); ++i)
    rows.push_back({{"TimeGenerated", times[i]}, {"Level", values[i % values.size()]},
                    {"OperationId", "op-" + std::to_string(i % 3)}, {"Code", static_cast<int>(i)}});
  // Every value in every role.
  for (const Json& v : values)
    rows.push_back({{"TimeGenerated", v}, {"Level", v}, {"OperationId", v}, {"Code", v}, {"Extra", v}});
  // Columns missing, doubled by case, non-ASCII, system and lane columns, not objects at all.
  const std::vector<Json> odd = {
      Json::object(),
      Json{{"Level", "a"}},
      Json{{"LEVEL", "upper"}, {"Level", "title"}, {"level", "lower"}, {"TimeGenerated", times[0]}},
      Json{{"level", "lower"}, {"TimeGenerated", times[1]}},
      Json{{"\u00c4rende", "sv"}, {"\u00e4rende", "sv2"}, {"\u212Aey", "kelvin"}, {"key", "plain"}},
      Json{{"", "empty name"}, {"__qor_lane", "lane"}, {"TenantId", "t"}, {"tenantid", "t2"},
           {"Type", "x"}, {"_ItemId", "i"}, {"MG", "m"}},
      Json{{"operationid", "lower key"}, {"OperationID", "other"}, {"OperationId", "op-1"}},
      Json{{"Properties", {{"Region", "eu"}, {"region", "eu2"}, {"Client", 7}}}, {"properties", "flat"}},
      Json{{"Properties", "not an object"}},
      Json{{"Properties", {{"Client", {{"Deep", 1}}}}}},
      Json{{"properties.region", "dotted name"}},
      Json(nullptr),
      Json::array({1, 2, 3}),
      Json("a string row"),
      Json(42),
  };
  rows.insert(rows.end(), odd.begin(), odd.end());
  // The request shape with one column's spelling changed now and then.
  for (int n = 0; n < 20; ++n) {
    Json row = request_row(1, n);
    // A second member that lower-cases to "level" competes with "Level" for the label.
    if (n % 4 == 1) row["LEVEL"] = "Shouting";
    if (n % 4 == 2) row.erase("Level");
    if (n % 4 == 3) row["AAA"] = "first";
    rows.push_back(std::move(row));
  }

  // "Reversed" swaps the input order, "Ärenden" has a key field that must be lower-cased beyond
  // ASCII, "EmptyKey" never finds a key value, and "Nothing" is awaiting.
  std::vector<TableInput> tables = {
      {"Hostile", "OperationId", rows},
      {"Reversed", "Key", std::vector<Json>(rows.rbegin(), rows.rend())},
      {"\u00c4renden", "\u00c4rende", rows},
      {"EmptyKey", "", rows},
      {"Nothing", "OperationId", {}},
  };
  const std::vector<std::string> fields = {"level",       "properties.region", "properties",
                                           "operationid", "timegenerated",     "\u00e4rende",
                                           "key",         "",                  "code",
                                           "properties.client.deep", "extra"};
  // These role sets swap time and label, leave every role empty, repeat detail paths, and use
  // nested paths as time and label. Each one exercises a different branch of card().
  const Roles kRoleSets[] = {
      {"timegenerated", "level", {"level", "code", "extra", "properties.region"}},
      {"timegenerated", "level", {"properties.region", "properties.client", "properties", "key"}},
      {"level", "timegenerated", {"timegenerated", "timegenerated", "\u00e4rende", "operationid"}},
      {"", "", {"", "__qor_lane", "tenantid", "level", "level"}},
      {"code", "extra", {"extra", "code", "level", "timegenerated", "nope", "key"}},
      {"properties.region", "properties.client", {"properties.client.deep", "properties"}},
  };
  for (std::size_t i = 0; i < std::size(kRoleSets); ++i) {
    SCOPED_TRACE("role set " + std::to_string(i));
    check(tables, kRoleSets[i], fields);
  }
}

// Random rows over a small vocabulary of spellings and values: rows of one table mostly share
// their columns, but now and then one gains, loses or re-spells a column, or is no object.
class RowMaker {
 public:
  explicit RowMaker(std::uint64_t seed) : rng_(seed) {}

  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  template <typename T>
  const T& pick(const std::vector<T>& from) { return from[below(from.size())]; }

  // One call in six, above depth 2, gives a nested object of zero to three members. The other
  // calls give values that mix time-like texts, numbers, empty strings, null and an empty array.
  Json value(int depth = 0) {
    static const std::vector<Json> kValues = {
        "", "Error", "info", "region-1", "region-2", std::string(28, 'z'), std::string(29, 'y'),
        "\u00c5ngstr\u00f6m", "2024-05-01T08:00:00Z", "2024-05-01T08:00:01.250Z",
        "2024-05-01 07:59:59", "2024-05-01T10:00:00+02:00", "2024-02-30T00:00:00Z", "1714521600",
        0, 7, -3, 2.5, 1714521601, 1714521602000.0, true, false, nullptr, Json::array()};
    if (depth < 2 && below(6) == 0) {
      Json nested = Json::object();
      for (std::size_t i = below(4); i > 0; --i) nested[pick(keys())] = value(depth + 1);
      return nested;
    }
    return pick(kValues);
  }

  static const std::vector<std::string>& keys() {
    // Several names lower-case alike, and the list also includes the lane column, a system-like
    // name, a dotted name and the empty name.
    static const std::vector<std::string> kKeys = {
        "Time", "time", "TIME", "Level", "level", "Key", "key", "KEY", "\u212Aey", "Region",
        "region", "Client", "Props", "props", "Code", "", "__qor_lane", "Type", "_IsBillable",
        "\u00c4", "\u00e4", "Zz", "a.b", "TimeGenerated", "timegenerated"};
    return kKeys;
  }

  std::vector<Json> rows(std::size_t n) {
    std::vector<std::string> shape;
    // A shape may repeat a key; a repeated key just overwrites the same member.
    for (std::size_t i = 2 + below(8); i > 0; --i) shape.push_back(pick(keys()));
    std::vector<Json> out;
    for (std::size_t r = 0; r < n; ++r) {
      // One row in ten changes the shape for every row after it, not just itself.
      if (below(10) == 0) {  // the table changes its columns from here on
        if (below(2) && !shape.empty())
          shape.erase(shape.begin() + static_cast<std::ptrdiff_t>(below(shape.size())));
        else
          shape.push_back(pick(keys()));
      }
      // One row in forty is null or an array.
      if (below(40) == 0) {
        out.push_back(below(2) ? Json(nullptr) : Json::array({1}));
        continue;
      }
      Json row = Json::object();
      for (const std::string& k : shape) row[k] = value();
      if (below(8) == 0) row[pick(keys())] = value();  // one row with one more column
      out.push_back(std::move(row));
    }
    return out;
  }

  std::string path() {
    // The paths are already lower-case, as role paths must be to match.
    static const std::vector<std::string> kPaths = {
        "time", "level", "key", "region", "props", "props.region", "props.time", "props.props.key",
        "code", "", "__qor_lane", "\u00e4", "zz", "nope", "type"};
    return pick(kPaths);
  }

 private:
  std::mt19937_64 rng_;
};

TEST(BlocksReference, SeededRandomRows) {
  for (std::uint64_t seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RowMaker make(seed);
    Roles roles{make.path(), make.path(), {}};
    for (std::size_t i = make.below(7); i > 0; --i) roles.details.push_back(make.path());
    std::vector<TableInput> tables;
    // Table names count down (T3, T2, T1). The key field uses a raw spelling that the builders
    // lower-case.
    for (std::size_t t = 1 + make.below(4); t > 0; --t)
      tables.push_back({"T" + std::to_string(t), make.pick(RowMaker::keys()),
                        make.rows(make.below(5) == 0 ? 210 : make.below(40))});
    // Extra lanes are added only for even seeds, so odd seeds check traces made solely of built
    // lanes.
    check(tables, roles, {make.path(), make.path(), "props.region"}, seed % 2 == 0);
    // This stops at the first seed whose check hit an ASSERT, so the log shows that seed only.
    if (HasFatalFailure()) return;
  }
}

TEST(BlocksReference, SingleCardsMatchThePlainReading) {
  RowMaker make(7);
  for (int i = 0; i < 300; ++i) {
    const Roles roles{make.path(), make.path(), {make.path(), make.path(), make.path(), make.path()}};
    // A single generated row may still be null or an array, which tests card() on non-object rows.
    const Json row = make.rows(1).front();
    const std::string key = make.pick(RowMaker::keys());
    const Block fast = build_block(row, {"T", key}, "T#" + std::to_string(i), roles.view());
    const Block slow = plain::card(row, "T", key, "T#" + std::to_string(i), roles.view());
    ASSERT_EQ(card_difference(fast, slow), "") << row.dump();
  }
}

}  // namespace
}  // namespace qor::trace
