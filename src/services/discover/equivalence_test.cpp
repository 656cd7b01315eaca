// `analyze` against a plain, unoptimised rendering of the same rules (ordered maps and sets,
// one step at a time), compared field by field with every float by its bits: the fast paths
// (interned values, flat arrays, shortcuts for single-table candidates) must not change a bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "services/discover/insights.hpp"
#include "services/discover/sample_workspace.hpp"
#include "services/discover/schema_builders.hpp"
#include "support/utf8.hpp"

namespace qor::discover {
namespace {

using schema::FieldInfo;
using schema::TableSchema;

// ---- the reference -----------------------------------------------------------------------

bool ref_system(const std::string& name) {
  // Both sides are lower-cased by ASCII rules, so a name matches only when it equals one of the
  // twelve ignoring ASCII case; non-ASCII letters must match byte for byte.
  static const char* kNames[] = {"TenantId",      "SourceSystem",    "MG",
                                 "ManagementGroupName", "Type",      "_ResourceId",
                                 "_SubscriptionId", "_ItemId",       "_BilledSize",
                                 "_IsBillable",   "_TimeReceived",   "_Internal_WorkspaceResourceId"};
  for (const char* s : kNames) {
    if (support::utf8::lower_ascii(name) == support::utf8::lower_ascii(s)) return true;
  }
  return false;
}

// A text is id-shaped when it has a digit and is either all ASCII letters and digits with 12 bytes
// or more, or all hex digits and hyphens with 16 bytes or more. For example, "abcdef012345" (12
// bytes, alphanumeric, with a digit) passes, while "2024-05-01" fails both branches.
bool ref_id_shaped(const std::string& t) {
  if (t.size() < 8) return false;
  // The two all-of flags start true and the any-of flag starts false; each byte can only clear
  // alnum or hex, or set digit.
  bool digit = false, alnum = true, hex = true;
  for (unsigned char c : t) {
    const bool d = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool hexletter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    digit = digit || d;
    alnum = alnum && (d || letter);
    // A hyphen keeps hex but clears alnum, so "1234-5678-9abc-d" (16 bytes) passes only through
    // the hex branch.
    hex = hex && (d || hexletter || c == '-');
  }
  return digit && ((alnum && t.size() >= 12) || (hex && t.size() >= 16));
}

// Takes the text after the last dot (the whole text if there is none) and strips one trailing "_g"
// or "_s". For example, "properties.traceid_s" becomes "traceid", which is in the set, and "_s"
// becomes "", which is not.
bool ref_standard(const std::string& lower) {
  std::string last = lower.substr(lower.rfind('.') == std::string::npos ? 0 : lower.rfind('.') + 1);
  if (last.size() >= 2 && (last.ends_with("_g") || last.ends_with("_s"))) last.resize(last.size() - 2);
  static const std::set<std::string> kNames = {"traceid",       "parentid",     "operationid",
                                               "operation_id",  "correlationid", "operation_parentid"};
  return kNames.contains(last);
}

// Two forms are accepted. One is a text of at least 10 bytes whose first eight read "DDDD-DD-".
// The other is a run of decimal digits whose value lies in [1e9, 4e9] or [1e12, 4e12]. For
// example, "1700000005" passes and "-1700000005" fails.
bool ref_timestamp(const std::string& t) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (t.size() >= 10 && digit(t[0]) && digit(t[1]) && digit(t[2]) && digit(t[3]) && t[4] == '-' &&
      digit(t[5]) && digit(t[6]) && t[7] == '-') {
    return true;
  }
  std::string_view s = t;
  bool negative = false;
  // A '-' is only remembered, and the text is rejected after parsing; a '+' is simply dropped.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), digit)) return false;
  std::int64_t n = 0;
  // A digit run too large for int64 gives an out-of-range error from from_chars, so the text is
  // rejected instead of wrapping.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || negative) return false;
  return (n >= 1'000'000'000 && n <= 4'000'000'000) ||
         (n >= 1'000'000'000'000 && n <= 4'000'000'000'000);
}

// The type name must match exactly, case included.
bool has(const FieldInfo& f, const char* type) {
  return std::find(f.types.begin(), f.types.end(), type) != f.types.end();
}

// The value texts as owned strings, for the plain reference code below.
std::vector<std::string> texts(const schema::TextSet& values) { return {values.begin(), values.end()}; }

// Holds the same data as Node, but owns every string and keeps values in a std::set, so iteration
// runs in byte order and duplicates collapse.
struct RefNode {
  std::string table, lower, field, kind;
  std::size_t table_index = 0;
  std::uint32_t seen_in = 0, sampled_rows = 0, distinct = 0;
  std::set<std::string> values;
  float fill = 0, distinctness = 0;
  bool id_like = false, standard = false, timestamp_like = false;
};

// One node per field that is not a system field and has "string" or "number" among its types, in
// table order and then field order. Index order matters below: union roots and stable-sort ties
// depend on it.
std::vector<RefNode> ref_nodes(const std::vector<TableSchema>& schemas) {
  std::vector<RefNode> out;
  for (std::size_t t = 0; t < schemas.size(); ++t) {
    for (const auto& f : schemas[t].fields) {
      if (ref_system(f.name) || (!has(f, "string") && !has(f, "number"))) continue;
      RefNode n;
      n.table = schemas[t].table;
      n.lower = support::utf8::lower(f.name);
      n.field = f.name;
      n.kind = f.kind;
      n.table_index = t;
      n.seen_in = f.seen_in;
      n.sampled_rows = schemas[t].sampled_rows;
      n.distinct = f.distinct;
      std::size_t shaped = 0, timestamps = 0;
      // Only texts of 8 bytes or more are kept as linkable values, but the id-shape and timestamp
      // counts cover every text. For example, {"abc", "12345678", "0123456789abcdef"} keeps two
      // values and has one shaped text out of three.
      for (const std::string& v : texts(f.values)) {
        if (v.size() >= 8) n.values.insert(v);
        if (ref_id_shaped(v)) ++shaped;
        if (ref_timestamp(v)) ++timestamps;
      }
      // With no sampled values, only a declared datetime kind makes the node timestamp-like.
      n.timestamp_like = f.kind == "datetime" || (!f.values.empty() && timestamps == f.values.size());
      // Zero denominators give 0 instead of dividing. For example, seen_in 10 with 20 sampled rows
      // gives 0.5f.
      n.fill = n.sampled_rows == 0 ? 0.0f : float(n.seen_in) / float(n.sampled_rows);
      n.distinctness = n.seen_in == 0 ? 0.0f : float(n.distinct) / float(n.seen_in);
      // This is a strict majority: 2 shaped of 3 gives 4 > 3, true; 1 of 2 gives 2 > 2, false.
      n.id_like = !f.values.empty() && 2 * shaped > f.values.size();
      n.standard = ref_standard(n.lower);
      out.push_back(std::move(n));
    }
  }
  return out;
}

std::string ref_percent(float ratio) {
  // Rounds in the current rounding mode, which is to nearest-even by default. For example, 0.125f
  // becomes 12.5, then "12".
  return std::to_string(static_cast<long long>(std::nearbyint(ratio * 100.0f)));
}

// Builds one KeyCandidate from a group of linked nodes. Per table name it keeps the node with the
// highest distinct count, then the higher seen_in; on a full tie it keeps the earlier node. Schema
// entries that share a table name therefore collapse into one. Because picked is a map keyed by
// table name, the bindings, sums and evidence all follow table-name byte order.
KeyCandidate ref_candidate(const std::vector<RefNode>& nodes, const std::vector<std::size_t>& group,
                           const std::vector<std::string>& tables) {
  std::map<std::string, std::size_t> picked;
  for (std::size_t p : group) {
    auto [it, fresh] = picked.try_emplace(nodes[p].table, p);
    if (fresh) continue;
    const RefNode& kept = nodes[it->second];
    if (nodes[p].distinct > kept.distinct ||
        (nodes[p].distinct == kept.distinct && nodes[p].seen_in > kept.seen_in)) {
      it->second = p;
    }
  }
  const std::size_t n = picked.size();
  KeyCandidate c;
  std::map<std::string, int> holders;
  for (const auto& [table, p] : picked) {
    // Each node's values form a set, so a value counts at most once per picked table; shared is
    // the number of values held by two or more tables.
    for (const auto& v : nodes[p].values) ++holders[v];
  }
  for (const auto& [v, k] : holders) c.shared += k >= 2 ? 1 : 0;
  std::set<std::string> names;
  std::map<std::string, std::size_t> uses;
  float fill = 0, distinctness = 0;
  std::size_t id_like = 0;
  bool hint = false;
  // Starts true only if some table was picked, and is then ANDed over every picked node.
  c.timestamps = n > 0;
  for (const auto& [table, p] : picked) {
    const RefNode& node = nodes[p];
    c.timestamps = c.timestamps && node.timestamp_like;
    c.bindings.push_back(Binding{node.table, node.field, node.kind, node.seen_in, node.sampled_rows,
                                 node.distinct});
    names.insert(node.field);
    ++uses[node.field];
    fill += node.fill;
    distinctness += node.distinctness;
    id_like += node.id_like ? 1 : 0;
    c.standard = c.standard || node.standard;
    for (const char* w : {"correlation", "trace", "requestid", "conversation", "session", "flowid",
                          "operation"}) {
      hint = hint || node.lower.find(w) != std::string::npos;
    }
    // The byte-smallest "table\x01field" over the picked nodes, so the id does not depend on group
    // order.
    const std::string id = node.table + '\x01' + node.field;
    if (c.id.empty() || id < c.id) c.id = id;
  }
  c.aliased = names.size() >= 2;
  // A group from ref_keys always holds at least one node, so n is at least 1; the guard keeps the
  // ratios at 0 otherwise.
  const float divisor = n == 0 ? 1.0f : float(n);
  c.fill = fill / divisor;
  c.distinctness = distinctness / divisor;
  c.id_like = 2 * id_like > n;
  // The label is the field name used by the most picked tables. On a tie the shorter name wins,
  // and at equal length the later name in byte order wins, because of the <=. For example, {"A":
  // 1, "B": 1} gives "B".
  for (const auto& [path, count] : uses) {
    if (c.label.empty() || count > uses[c.label] ||
        (count == uses[c.label] && path.size() <= c.label.size())) {
      c.label = path;
    }
  }
  std::vector<std::string> missing;
  for (const auto& t : tables) {
    if (!picked.contains(t)) missing.push_back(t);
  }
  c.missing = MissingTables(std::move(missing));
  auto add = [&](std::string text, bool positive) { c.evidence.push_back({std::move(text), positive}); };
  // Each table after the first adds 3 points, counting at most 6 tables: 3 tables give 6, and 10
  // tables give 15.
  float score = 3.0f * float(std::min<std::size_t>(n, 6) - 1);
  if (n > 1) add("present in " + std::to_string(n) + " tables", true);
  if (n > 1 && c.shared == 0) add("no shared values in the sample — the link is unproven", false);
  if (n <= 1) add("only in one table — nothing to trace across", false);
  if (c.shared > 0) {
    add(std::to_string(c.shared) + " values seen in more than one table", true);
    // Shared values add 4 plus 0.3 each, counting at most 10: 3 shared values give 4.9, and 25
    // give 7.
    score += 4.0f + 0.3f * float(std::min<std::uint32_t>(c.shared, 10));
  }
  if (c.aliased) {
    std::string joined;
    // names is a std::set, so the list comes out in byte order without repeats.
    for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
    add("same values under different names: " + joined, true);
  }
  if (c.standard) {
    add("a standard Azure Monitor correlation column", true);
    score += 2.5f;
  }
  if (c.id_like) {
    add("values look like identifiers", true);
    score += 1.5f;
  }
  if (c.distinctness < 0.15f) {
    // For example, a distinctness of 0.1f reads "only 10% distinct values" and costs 5 points.
    add("only " + ref_percent(c.distinctness) + "% distinct values — looks like a status, not an id", false);
    score -= 5.0f;
  }
  if (c.fill < 0.5f) add("set on only " + ref_percent(c.fill) + "% of sampled rows", false);
  // Fill always adds up to 2 points, even when it is below 0.5 and drew a warning above.
  score += 2.0f * c.fill;
  // The naming hint scores only when the candidate is not already standard, so a standard column
  // is not credited twice.
  if (!c.standard && hint) {
    add("name follows a common id convention", true);
    score += 1.0f;
  }
  // Timestamps only add evidence here; they move the candidate to the back in the sort in
  // ref_keys.
  if (c.timestamps) add("timestamps — a shared time is rarely a link", false);
  c.score = score;
  return c;
}

// Groups nodes with union-find and scores each group. Nodes in different tables are joined when
// they share a lower-cased path, or when a pair of them shares at least two values.
std::vector<KeyCandidate> ref_keys(const std::vector<RefNode>& nodes,
                                   const std::vector<std::string>& tables) {
  std::vector<std::size_t> parent(nodes.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  // Path halving points each visited node at its grandparent, which shortens later lookups without
  // changing any root.
  auto find = [&](std::size_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  auto unite = [&](std::size_t a, std::size_t b) {
    const std::size_t ra = find(a), rb = find(b);
    // b's root goes under a's root, so the earlier argument's root stays a root.
    if (ra != rb) parent[rb] = ra;
  };
  std::map<std::string, std::vector<std::size_t>> by_name;
  std::map<std::string, std::vector<std::size_t>> by_value;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    by_name[nodes[i].lower].push_back(i);
    for (const auto& v : nodes[i].values) by_value[v].push_back(i);
  }
  // Only neighbours in the name's list are joined, and only when their table indexes differ. Given
  // A.x (node 0), A.x (node 1) and B.x (node 2), the pair 0–1 is skipped, 1–2 is joined, and 0
  // stays alone. Two entries named "Events" have different indexes, so they do link.
  for (const auto& [name, at] : by_name) {
    for (std::size_t k = 1; k < at.size(); ++k) {
      if (nodes[at[k - 1]].table_index != nodes[at[k]].table_index) unite(at[k - 1], at[k]);
    }
  }
  std::map<std::pair<std::size_t, std::size_t>, int> pairs;
  for (const auto& [value, at] : by_value) {
    // A value held by one node cannot pair, and one held by more than 32 nodes is skipped as too
    // common.
    if (at.size() < 2 || at.size() > 32) continue;
    for (std::size_t i = 0; i < at.size(); ++i) {
      for (std::size_t j = i + 1; j < at.size(); ++j) {
        // by_value lists are filled in node order, so each pair is keyed (lower index, higher
        // index), and its count is the number of values the pair shares.
        if (nodes[at[i]].table_index != nodes[at[j]].table_index) ++pairs[{at[i], at[j]}];
      }
    }
  }
  for (const auto& [pair, count] : pairs) {
    // A single shared value is not enough to join two nodes.
    if (count >= 2) unite(pair.first, pair.second);
  }
  std::map<std::size_t, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < nodes.size(); ++i) groups[find(i)].push_back(i);
  std::vector<KeyCandidate> out;
  for (const auto& [root, group] : groups) out.push_back(ref_candidate(nodes, group, tables));
  // Non-timestamp candidates come first, then higher scores, then labels in byte order. The sort
  // is stable, so full ties keep root order. Returning b.timestamps when the flags differ is true
  // only when a is the non-timestamp one.
  std::stable_sort(out.begin(), out.end(), [](const KeyCandidate& a, const KeyCandidate& b) {
    if (a.timestamps != b.timestamps) return b.timestamps;
    if (a.score > b.score) return true;
    if (b.score > a.score) return false;
    return a.label < b.label;
  });
  return out;
}

// One role per lower-cased name. It keeps the spelling first seen, every table it qualified in
// (with repeats), whether any field was declared, and the largest distinct count.
struct RefRole {
  std::string key, field;
  std::vector<std::string> tables;
  bool declared = false;
  std::uint32_t max_distinct = 0;
};

template <typename Qualifies>
std::vector<RefRole> ref_gather(const std::vector<TableSchema>& schemas, Qualifies qualifies) {
  std::vector<RefRole> out;
  std::map<std::string, std::size_t> at;
  for (const auto& t : schemas) {
    for (const auto& f : t.fields) {
      bool declared = false;
      if (!qualifies(t, f, declared)) continue;
      const std::string key = support::utf8::lower(f.name);
      auto [it, fresh] = at.try_emplace(key, out.size());
      if (fresh) out.push_back(RefRole{key, f.name, {}, false, 0});
      RefRole& r = out[it->second];
      // A table is listed once per qualifying field, so two fields of one table under one
      // lower-cased name list it twice, and n counts it twice.
      r.tables.push_back(t.table);
      r.declared = r.declared || declared;
      r.max_distinct = std::max(r.max_distinct, f.distinct);
    }
  }
  return out;
}

void ref_sort(std::vector<RoleCandidate>& roles) {
  // Higher score first, then field name in byte order; equal entries keep first-seen order.
  std::stable_sort(roles.begin(), roles.end(), [](const RoleCandidate& a, const RoleCandidate& b) {
    if (a.score > b.score) return true;
    if (b.score > a.score) return false;
    return a.field < b.field;
  });
}

Insights ref_analyze(const std::vector<TableSchema>& schemas) {
  Insights in;
  for (const auto& t : schemas) in.tables.push_back(t.table);
  in.keys = ref_keys(ref_nodes(schemas), in.tables);
  // A time role needs a declared datetime kind, or at least 60% of its texts timestamp-shaped: 3
  // of 5 gives 15 >= 15. System fields and types are not checked here.
  auto times = ref_gather(schemas, [](const TableSchema&, const FieldInfo& f, bool& declared) {
    declared = f.kind == "datetime";
    if (declared) return true;
    std::size_t shaped = 0;
    for (const std::string& v : texts(f.values)) shaped += ref_timestamp(v) ? 1 : 0;
    return !f.values.empty() && 5 * shaped >= 3 * f.values.size();
  });
  for (auto& r : times) {
    const std::size_t n = r.tables.size();
    // The fixed 0.5 score places "timegenerated" below every other time role, since those score at
    // least 1.
    if (r.key == "timegenerated") {
      in.times.push_back({r.key, r.field, r.tables,
                          "ingestion time — always present, but not your domain timestamp", 0.5f});
    } else {
      in.times.push_back({r.key, r.field, r.tables,
                          (r.declared ? "declared datetime, in " : "timestamp-shaped, in ") +
                              std::to_string(n) + " table(s)",
                          float(n)});
    }
  }
  ref_sort(in.times);
  // A label must be non-system, not datetime, and string-typed, with fill of at least 0.5 and 2 to
  // 25 distinct values. Its distinctness must be at most 0.8 once it is seen in 8 rows or more. No
  // text may be 61 bytes or longer, and at most half may be id-shaped. For example, seen_in 10
  // with 9 distinct values fails, while seen_in 7 skips the ratio test.
  auto labels = ref_gather(schemas, [](const TableSchema& t, const FieldInfo& f, bool&) {
    if (ref_system(f.name) || f.kind == "datetime" || !has(f, "string")) return false;
    if (t.sampled_rows == 0 || !(float(f.seen_in) / float(t.sampled_rows) >= 0.5f)) return false;
    if (f.distinct < 2 || f.distinct > 25) return false;
    if (f.seen_in >= 8 && !(float(f.distinct) / float(f.seen_in) <= 0.8f)) return false;
    std::size_t shaped = 0;
    for (const std::string& v : texts(f.values)) {
      if (v.size() >= 61) return false;
      shaped += ref_id_shaped(v) ? 1 : 0;
    }
    return 2 * shaped <= f.values.size();
  });
  for (auto& r : labels) {
    const std::size_t n = r.tables.size();
    in.labels.push_back({r.key, r.field, r.tables,
                         std::to_string(r.max_distinct) + " distinct values, in " +
                             std::to_string(n) + " table(s)",
                         float(n)});
  }
  ref_sort(in.labels);
  return in;
}

// ---- comparison --------------------------------------------------------------------------

std::string bits(float f) {
  char buf[16];
  // Printing the raw 32-bit pattern makes floats compare exactly, so 0 and -0, or two nearly equal
  // scores, still differ.
  std::snprintf(buf, sizeof buf, "%08x", std::bit_cast<std::uint32_t>(f));
  return buf;
}

std::string join(const auto& list) {
  std::string out;
  // Each item is followed by "|", so [] gives "" and [""] gives "|".
  for (const auto& s : list) out += std::string(s) + "|";
  return out;
}

// One line per candidate, every field spelled out, floats by their bits.
std::vector<std::string> dump(const Insights& in) {
  std::vector<std::string> out{"tables " + join(in.tables)};
  for (const auto& k : in.keys) {
    std::string line = "key " + k.id + " label=" + k.label + " shared=" + std::to_string(k.shared) +
                       " fill=" + bits(k.fill) + " distinctness=" + bits(k.distinctness) +
                       " score=" + bits(k.score) + " aliased=" + std::to_string(k.aliased) +
                       " id_like=" + std::to_string(k.id_like) +
                       " standard=" + std::to_string(k.standard) +
                       " timestamps=" + std::to_string(k.timestamps) + " bindings=";
    for (const auto& b : k.bindings) {
      line += b.table + "/" + b.field + "/" + b.kind + "/" + std::to_string(b.seen_in) + "/" +
              std::to_string(b.sampled_rows) + "/" + std::to_string(b.distinct) + ";";
    }
    line += " missing=" + join(k.missing.to_vector()) + " evidence=";
    for (const auto& e : k.evidence) line += (e.positive ? "+" : "-") + e.text.str() + ";";
    out.push_back(std::move(line));
  }
  // A "--" after each list means a role that moved between times and labels still changes the
  // dump.
  for (const auto* roles : {&in.times, &in.labels}) {
    for (const auto& r : *roles) {
      out.push_back("role " + r.key + " field=" + r.field + " tables=" + join(r.tables) +
                    " reason=" + r.reason + " score=" + bits(r.score));
    }
    out.push_back("--");
  }
  return out;
}

// A hash under which every text meets every other: values must still be told apart by text.
std::uint64_t one_hash(std::string_view) { return 0x8000000000000001ull; }

// Compares analyze, the piecewise route through build_nodes and the candidate functions, and, on
// request, detail::analyze with a hash under which every text collides. ASSERT stops at the first
// differing line count or line.
void expect_same(const std::vector<TableSchema>& schemas, bool colliding_hash = false) {
  const auto want = dump(ref_analyze(schemas));
  // Straight from the scan, and through the nodes of `build_nodes`.
  Insights via_nodes;
  via_nodes.tables = analyze(schemas).tables;
  via_nodes.keys = key_candidates(build_nodes(schemas), via_nodes.tables);
  via_nodes.times = time_candidates(schemas);
  via_nodes.labels = label_candidates(schemas);
  std::vector<Insights> results = {analyze(schemas), via_nodes};
  if (colliding_hash) results.push_back(detail::analyze(schemas, one_hash));
  for (const Insights& in : results) {
    const auto got = dump(in);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "line " << i;
  }
}

// ---- workspaces --------------------------------------------------------------------------

// Small random workspaces full of the awkward cases: repeated table names, one path in several
// letter cases (and non-ASCII ones), several fields of one table under one name, values shared
// by a few or by more than 32 fields, empty samples, zero counts, mixed shapes.
std::vector<TableSchema> random_workspace(std::uint32_t seed) {
  // Each workspace comes from its own seed, so a failing seed reproduces exactly.
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  static const char* kNames[] = {"OperationId",  "operationid", "OPERATIONID", "CorrelationId",
                                 "Properties.traceId_s", "RequestId", "ÄrendeId", "ärendeid",
                                 "Level",        "level",       "Status",      "SessionKey",
                                 "TimeGenerated", "Timestamp",  "_ItemId",     "TenantId",
                                 "Payload",      "Code",        "Region",      "FlowIdent"};
  static const char* kTables[] = {"AppRequests", "AppTraces", "Custom_CL", "Events", "Events",
                                  "Zeta_CL",     "Alpha",     "Ω_CL"};
  // k is drawn from a small pool, so fields of one workspace often repeat texts, and that drives
  // the shared-value links; the text's shape is drawn separately.
  auto value = [&](std::size_t pool) -> std::string {
    const std::size_t k = pick(pool);
    switch (pick(9)) {
      case 0: return testing::guid(static_cast<std::uint32_t>(k));
      case 1: return std::to_string(1'700'000'000 + k);
      case 2: return "2024-05-0" + std::to_string(k % 9 + 1) + "T10:00:00Z";
      case 3: return std::vector<const char*>{"Info", "Warning", "Error", "Critical"}[k % 4];
      case 4: return "abcdef" + std::to_string(k) + "0123456";
      case 5: return std::to_string(k);
      case 6: return "shared-value-" + std::to_string(k % 3);  // held by many fields
      // The spaces keep these texts from ever being id-shaped.
      case 7: return "free text number " + std::to_string(k) + std::string(k % 70, 'x');
      default: return testing::guid(static_cast<std::uint32_t>(k), "00000000").substr(0, 8 + k % 30);
    }
  };
  std::vector<TableSchema> out;
  // The table list holds "Events" twice, so repeated table names are frequent among the 1 to 12
  // tables.
  const std::size_t tables = 1 + pick(12);
  for (std::size_t t = 0; t < tables; ++t) {
    TableSchema ts;
    ts.table = kTables[pick(std::size(kTables))];
    // About one table in four has no sampled rows, which exercises the zero-denominator fill.
    ts.sampled_rows = static_cast<std::uint32_t>(pick(4) == 0 ? 0 : 1 + pick(30));
    const std::size_t fields = pick(14);
    for (std::size_t f = 0; f < fields; ++f) {
      FieldInfo fi;
      fi.name = kNames[pick(std::size(kNames))];
      static const char* kTypes[] = {"string", "number", "object", "bool"};
      fi.types = {kTypes[pick(4)]};
      // A second "string" type is added one time in three, so "object" and "bool" fields sometimes
      // become eligible.
      if (pick(3) == 0) fi.types.push_back("string");
      fi.kind = std::vector<const char*>{"", "string", "datetime", "long"}[pick(4)];
      const std::size_t pool = 1 + pick(40);
      const std::size_t count = pick(4) == 0 ? 0 : pick(26);
      for (std::size_t v = 0; v < count; ++v) fi.values.insert(value(pool));
      fi.seen_in = static_cast<std::uint32_t>(pick(4) == 0 ? 0 : pick(40));
      // One time in five, distinct is unrelated to the texts and may exceed seen_in, which gives a
      // distinctness above 1.
      fi.distinct = pick(5) == 0 ? static_cast<std::uint32_t>(pick(30))
                                 : static_cast<std::uint32_t>(fi.values.size());
      ts.fields.push_back(std::move(fi));
    }
    out.push_back(std::move(ts));
  }
  return out;
}

TEST(AnalyzeEquivalence, SampleWorkspaceMatchesThePlainRendering) {
  for (int tables : {1, 7, 40}) {
    SCOPED_TRACE(tables);
    expect_same(testing::sample_workspace(tables));
  }
}

TEST(AnalyzeEquivalence, RandomWorkspacesMatchThePlainRendering) {
  // Every seed also runs through the colliding hash.
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(seed);
    expect_same(random_workspace(seed), /*colliding_hash=*/true);
  }
}

}  // namespace
}  // namespace qor::discover
