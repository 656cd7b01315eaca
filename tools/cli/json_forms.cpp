/*
 * Converts the CLI's records to ordered JSON and reads the offline commands' input files back into
 * records. Writers build each OrderedJson object member by member, so output keeps the order
 * written here; nested lists go through array_json, which calls the matching to_json overload per
 * item. Trace writers compute trace::trace_timing once and hand each lane its own slice of that
 * result. Readers use small read_* helpers that return either the value or a message naming the
 * dotted path of the bad member, and every caller returns the first failure at once without
 * reading further.
 */
#include "cli/json_forms.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "services/az/workspace.hpp"
#include "services/cache/cache.hpp"
#include "services/loganalytics/client.hpp"
#include "services/loganalytics/time_range.hpp"
#include "services/schema/schema_json.hpp"
#include "support/utf8.hpp"

namespace qor::cli {

// std::to_chars with no format argument picks the shortest text that parses back to the same
// float, choosing fixed or scientific by length, so 1e-7f gives "1e-07" rather than "0.0000001".
// The text ends at r.ptr and no terminator is written.
std::string float_text(float value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// NaN and infinities become JSON null, since JSON has no such numbers. Widening 0.9f straight to
// double would dump as 0.8999999761581421; parsing "0.9" with strtod instead gives the double
// nearest 0.9.
OrderedJson float_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  // The double nearest to the float's shortest text prints as that same text.
  return std::strtod(float_text(value).c_str(), nullptr);
}

namespace {

// An empty optional becomes JSON null; otherwise the contained value is converted by the
// OrderedJson constructor.
template <typename T>
OrderedJson optional_json(const std::optional<T>& v) {
  if (!v) return nullptr;
  return OrderedJson(*v);
}

// Always yields an array, so an empty vector is written as [] rather than null.
OrderedJson strings_json(const std::vector<std::string>& items) {
  OrderedJson out = OrderedJson::array();
  for (const std::string& s : items) out.push_back(s);
  return out;
}

// Reading helpers: `where` names the place for the message ("spec: key.bindings[2]").
using Fail = std::unexpected<std::string>;

// Joins a path for error messages: at("key.bindings[0]", "field") gives "key.bindings[0].field".
// An empty `where` is used for top-level spec members, so their messages read "value is missing"
// with no leading dot.
std::string at(std::string_view where, std::string_view member) {
  if (where.empty()) return std::string(member);
  return std::string(where) + "." + std::string(member);
}

// An absent member and an explicit null are treated the same. A required one fails; an optional
// one yields an empty string. A value of the wrong type fails even when the member is optional.
std::expected<std::string, std::string> read_string(const Json& obj, std::string_view where,
                                                    const char* member, bool required) {
  const auto it = obj.find(member);
  if (it == obj.end() || it->is_null()) {
    if (required) return Fail(at(where, member) + " is missing");
    return std::string();
  }
  if (!it->is_string()) return Fail(at(where, member) + " is not a string");
  return it->get<std::string>();
}

// Absent or null gives an empty list. A single non-string element fails the whole read; no partial
// list is returned.
std::expected<std::vector<std::string>, std::string> read_strings(const Json& obj,
                                                                  std::string_view where,
                                                                  const char* member) {
  std::vector<std::string> out;
  const auto it = obj.find(member);
  if (it == obj.end() || it->is_null()) return out;
  if (!it->is_array()) return Fail(at(where, member) + " is not an array");
  for (const Json& s : *it) {
    if (!s.is_string()) return Fail(at(where, member) + " holds a value that is not a string");
    out.push_back(s.get<std::string>());
  }
  return out;
}

// Absent or null reads as 0. Only values the Json type reports as unsigned integers pass, so a
// float such as 2.5 or a negative number fails as "not a count". The value is read as 64 bits and
// then checked against U's range: 5000000000 for a uint32_t fails as "too large".
template <typename U>
std::expected<U, std::string> read_unsigned(const Json& obj, std::string_view where,
                                            const char* member) {
  const auto it = obj.find(member);
  if (it == obj.end() || it->is_null()) return U{0};
  if (!it->is_number_unsigned()) return Fail(at(where, member) + " is not a count");
  const auto v = it->get<std::uint64_t>();
  if (v > std::numeric_limits<U>::max()) return Fail(at(where, member) + " is too large");
  return static_cast<U>(v);
}

// Absent or null reads as false. Numbers and strings such as 1 or "true" are rejected.
std::expected<bool, std::string> read_bool(const Json& obj, std::string_view where,
                                           const char* member) {
  const auto it = obj.find(member);
  if (it == obj.end() || it->is_null()) return false;
  if (!it->is_boolean()) return Fail(at(where, member) + " is not true or false");
  return it->get<bool>();
}

// Absent or null reads as 0. Any JSON number is accepted, read as a double, then narrowed to the
// nearest float.
std::expected<float, std::string> read_float(const Json& obj, std::string_view where,
                                             const char* member) {
  const auto it = obj.find(member);
  if (it == obj.end() || it->is_null()) return 0.0f;
  if (!it->is_number()) return Fail(at(where, member) + " is not a number");
  return static_cast<float>(it->get<double>());
}

// "table" and "field" are required, "kind" defaults to empty, and the three counts default to 0.
// The Binding is filled only after every read has succeeded; `where` carries the list index into
// each message.
std::expected<discover::Binding, std::string> binding_from_json(const Json& j,
                                                                const std::string& where) {
  if (!j.is_object()) return Fail(where + " is not an object");
  discover::Binding b;
  auto table = read_string(j, where, "table", true);
  if (!table) return Fail(table.error());
  auto field = read_string(j, where, "field", true);
  if (!field) return Fail(field.error());
  auto kind = read_string(j, where, "kind", false);
  if (!kind) return Fail(kind.error());
  auto seen = read_unsigned<std::uint32_t>(j, where, "seen_in");
  if (!seen) return Fail(seen.error());
  auto sampled = read_unsigned<std::uint32_t>(j, where, "sampled_rows");
  if (!sampled) return Fail(sampled.error());
  auto distinct = read_unsigned<std::uint32_t>(j, where, "distinct");
  if (!distinct) return Fail(distinct.error());
  b.table = *table;
  b.field = *field;
  b.kind = *kind;
  b.seen_in = *seen;
  b.sampled_rows = *sampled;
  b.distinct = *distinct;
  return b;
}

// "label" is required and "id" defaults to empty. "bindings" must be present, and an explicit null
// fails as "not an array" because only absence is checked first; an empty array is accepted.
// "evidence" is optional, and each entry needs "text" while "positive" defaults to false.
std::expected<discover::KeyCandidate, std::string> key_from_json(const Json& j) {
  const std::string where = "key";
  if (!j.is_object()) return Fail("key is not an object");
  discover::KeyCandidate k;
  auto id = read_string(j, where, "id", false);
  if (!id) return Fail(id.error());
  auto label = read_string(j, where, "label", true);
  if (!label) return Fail(label.error());
  k.id = *id;
  k.label = *label;
  const auto bindings = j.find("bindings");
  if (bindings == j.end()) return Fail("key.bindings is missing");
  if (!bindings->is_array()) return Fail("key.bindings is not an array");
  // The index goes into the path, so the third binding's errors read "key.bindings[2]...".
  for (std::size_t i = 0; i < bindings->size(); ++i) {
    auto b = binding_from_json((*bindings)[i], "key.bindings[" + std::to_string(i) + "]");
    if (!b) return Fail(b.error());
    k.bindings.push_back(std::move(*b));
  }
  auto missing = read_strings(j, where, "missing");
  if (!missing) return Fail(missing.error());
  k.missing = discover::MissingTables(std::move(*missing));
  if (const auto ev = j.find("evidence"); ev != j.end() && !ev->is_null()) {
    if (!ev->is_array()) return Fail("key.evidence is not an array");
    for (std::size_t i = 0; i < ev->size(); ++i) {
      const std::string w = "key.evidence[" + std::to_string(i) + "]";
      const Json& e = (*ev)[i];
      if (!e.is_object()) return Fail(w + " is not an object");
      auto text = read_string(e, w, "text", true);
      if (!text) return Fail(text.error());
      auto positive = read_bool(e, w, "positive");
      if (!positive) return Fail(positive.error());
      k.evidence.push_back({*text, *positive});
    }
  }
  auto shared = read_unsigned<std::uint32_t>(j, where, "shared");
  if (!shared) return Fail(shared.error());
  k.shared = *shared;
  // Each pair ties a member name to the address of the KeyCandidate field it fills, so one
  // read-and-check serves all three floats. The first bad member stops the loop.
  for (auto [member, slot] : {std::pair{"fill", &k.fill}, std::pair{"distinctness", &k.distinctness},
                              std::pair{"score", &k.score}}) {
    auto v = read_float(j, where, member);
    if (!v) return Fail(v.error());
    *slot = *v;
  }
  // The same pattern for the three flags, each defaulting to false.
  for (auto [member, slot] : {std::pair{"aliased", &k.aliased}, std::pair{"id_like", &k.id_like},
                              std::pair{"standard", &k.standard}}) {
    auto v = read_bool(j, where, member);
    if (!v) return Fail(v.error());
    *slot = *v;
  }
  return k;
}

}  // namespace

// Gives the names written for a lane's "status". A value outside the listed enumerators falls
// through to an empty string.
std::string_view status_name(trace::LaneStatus status) {
  switch (status) {
    case trace::LaneStatus::Reached: return "reached";
    case trace::LaneStatus::Awaiting: return "awaiting";
    case trace::LaneStatus::Failed: return "failed";
    case trace::LaneStatus::OffPath: return "off-path";
  }
  return "";
}

// Gives the names written for a hint's "kind"; any other value yields an empty string.
std::string_view hint_kind_name(exceptions::HintKind kind) {
  switch (kind) {
    case exceptions::HintKind::Cause: return "cause";
    case exceptions::HintKind::Cadence: return "cadence";
    case exceptions::HintKind::Shared: return "shared";
  }
  return "";
}

OrderedJson to_json(const az::AzAccount& account) {
  OrderedJson j = OrderedJson::object();
  j["name"] = account.name;
  j["id"] = account.id;
  return j;
}

OrderedJson to_json(const az::SubscriptionError& failed) {
  OrderedJson j = OrderedJson::object();
  j["subscription"] = failed.subscription;
  j["subscription_id"] = failed.subscription_id;
  j["message"] = failed.message;
  j["expired"] = failed.expired;
  return j;
}

// Uses the same member names that binding_from_json reads, so a written binding reads back equal.
OrderedJson to_json(const discover::Binding& b) {
  OrderedJson j = OrderedJson::object();
  j["table"] = b.table;
  j["field"] = b.field;
  j["kind"] = b.kind;
  j["seen_in"] = b.seen_in;
  j["sampled_rows"] = b.sampled_rows;
  j["distinct"] = b.distinct;
  return j;
}

OrderedJson to_json(const discover::Evidence& e) {
  OrderedJson j = OrderedJson::object();
  j["text"] = e.text.str();
  j["positive"] = e.positive;
  return j;
}

// The floats go through float_json, so a non-finite score is written as null; key_from_json reads
// null as 0.
OrderedJson to_json(const discover::KeyCandidate& k) {
  OrderedJson j = OrderedJson::object();
  j["id"] = k.id;
  j["label"] = k.label;
  j["bindings"] = array_json(k.bindings);
  j["missing"] = strings_json(k.missing.to_vector());
  j["evidence"] = array_json(k.evidence);
  j["shared"] = k.shared;
  j["fill"] = float_json(k.fill);
  j["distinctness"] = float_json(k.distinctness);
  j["score"] = float_json(k.score);
  j["aliased"] = k.aliased;
  j["id_like"] = k.id_like;
  j["standard"] = k.standard;
  j["timestamps"] = k.timestamps;
  return j;
}

OrderedJson to_json(const discover::RoleCandidate& r) {
  OrderedJson j = OrderedJson::object();
  j["key"] = r.key;
  j["field"] = r.field;
  j["tables"] = strings_json(r.tables);
  j["reason"] = r.reason;
  j["score"] = float_json(r.score);
  return j;
}

OrderedJson to_json(const discover::Insights& in) {
  OrderedJson j = OrderedJson::object();
  j["tables"] = strings_json(in.tables);
  j["keys"] = array_json(in.keys);
  j["times"] = array_json(in.times);
  j["labels"] = array_json(in.labels);
  return j;
}

namespace {

// No time gives null; otherwise the milliseconds are formatted in `zone`.
OrderedJson time_json(const std::optional<std::int64_t>& ms, const support::TimeZone& zone) {
  if (!ms) return nullptr;
  return support::format_zoned_time(*ms, zone);
}

// Each bound is written twice, as raw milliseconds (null when absent) and as text in `zone`;
// elapsed is written as milliseconds and as a duration text.
OrderedJson lane_timing_json(const trace::LaneTiming& l, const support::TimeZone& zone) {
  OrderedJson j = OrderedJson::object();
  j["first"] = optional_json(l.first);
  j["last"] = optional_json(l.last);
  j["elapsed_ms"] = l.elapsed;
  j["first_text"] = time_json(l.first, zone);
  j["last_text"] = time_json(l.last, zone);
  j["elapsed_text"] = support::format_duration(l.elapsed);
  j["timed"] = l.timed;
  j["untimed"] = l.untimed;
  return j;
}

// A gap end always has a time, so both the raw and the zoned forms are always present.
OrderedJson gap_end_json(const trace::GapEnd& e, const support::TimeZone& zone) {
  OrderedJson j = OrderedJson::object();
  j["id"] = e.id;
  j["table"] = e.table;
  j["label"] = e.label;
  j["time"] = e.time;
  j["time_text"] = support::format_zoned_time(e.time, zone);
  return j;
}

// Each gap carries its length as milliseconds and text, a summary from trace::gap_text, and the
// block on either side.
OrderedJson gaps_json(const std::vector<trace::Gap>& gaps, const support::TimeZone& zone) {
  OrderedJson out = OrderedJson::array();
  for (const trace::Gap& g : gaps) {
    OrderedJson j = OrderedJson::object();
    j["duration_ms"] = g.duration();
    j["duration_text"] = support::format_duration(g.duration());
    j["text"] = trace::gap_text(g);
    j["before"] = gap_end_json(g.before, zone);
    j["after"] = gap_end_json(g.after, zone);
    out.push_back(std::move(j));
  }
  return out;
}

// The timing is passed in rather than computed here, because trace_timing works over a whole trace
// and the caller picks this lane's entry from that result.
OrderedJson lane_json(const trace::Lane& lane, const support::TimeZone& zone,
                      const trace::LaneTiming& timing) {
  OrderedJson j = OrderedJson::object();
  j["name"] = lane.name;
  OrderedJson blocks = OrderedJson::array();
  for (const trace::Block& b : lane.blocks) blocks.push_back(to_json(b, zone));
  j["blocks"] = std::move(blocks);
  j["detail"] = optional_json(lane.detail);
  j["error"] = optional_json(lane.error);
  j["status"] = status_name(lane.status);
  j["timing"] = lane_timing_json(timing, zone);
  return j;
}

}  // namespace

// The time appears three ways: raw milliseconds or null, the block's own time_text as stored, and
// a text in `zone` (null when there is no time).
OrderedJson to_json(const trace::Block& b, const support::TimeZone& zone) {
  OrderedJson j = OrderedJson::object();
  j["id"] = b.id;
  j["label"] = b.label;
  j["time"] = optional_json(b.time);
  j["time_text"] = b.time_text;
  j["zoned_time_text"] = time_json(b.time, zone);
  j["ingestion_time"] = b.ingestion_time;
  OrderedJson facts = OrderedJson::array();
  for (const trace::Fact& f : b.facts) {
    OrderedJson fact = OrderedJson::object();
    fact["name"] = f.name;
    fact["text"] = f.text;
    facts.push_back(std::move(fact));
  }
  j["facts"] = std::move(facts);
  j["table"] = b.table;
  j["key_value"] = b.key_value;
  j["row"] = OrderedJson(static_cast<const Json&>(b.row));  // keys stay in byte order
  return j;
}

// Copies the lane into a one-lane trace so trace_timing can be reused. The lane is therefore timed
// on its own, not alongside other lanes, and front() is the entry for this single lane.
OrderedJson to_json(const trace::Lane& lane, const support::TimeZone& zone) {
  trace::Trace alone;
  alone.lanes = {lane};
  return lane_json(lane, zone, trace::trace_timing(alone).lanes.front());
}

// The zone name is written so the texts can be read in the right zone. The full gap list and
// trace::longest_gaps are both written from the same timing.
OrderedJson to_json(const trace::TraceTiming& t, const support::TimeZone& zone) {
  OrderedJson j = OrderedJson::object();
  j["zone"] = zone.name();
  j["first"] = optional_json(t.first);
  j["last"] = optional_json(t.last);
  j["duration_ms"] = t.duration;
  j["first_text"] = time_json(t.first, zone);
  j["last_text"] = time_json(t.last, zone);
  j["duration_text"] = support::format_duration(t.duration);
  j["timed"] = t.timed;
  j["untimed"] = t.untimed;
  j["gaps"] = gaps_json(t.gaps, zone);
  j["longest_gaps"] = gaps_json(trace::longest_gaps(t), zone);
  return j;
}

OrderedJson to_json(const trace::Trace& t, const support::TimeZone& zone) {
  const trace::TraceTiming timing = trace::trace_timing(t);
  OrderedJson j = OrderedJson::object();
  j["value"] = t.value;
  j["key_label"] = t.key_label;
  OrderedJson lanes = OrderedJson::array();
  for (std::size_t i = 0; i < t.lanes.size(); ++i)
    lanes.push_back(lane_json(t.lanes[i], zone, timing.lanes[i]));
  j["lanes"] = std::move(lanes);
  // The optional span becomes an object with earliest and latest, or null.
  if (t.span) {
    OrderedJson span = OrderedJson::object();
    span["earliest"] = t.span->first;
    span["latest"] = t.span->second;
    j["span"] = std::move(span);
  } else {
    j["span"] = nullptr;
  }
  j["rows"] = t.rows;
  OrderedJson matches = OrderedJson::array();
  for (const trace::Match& m : t.matches) {
    OrderedJson match = OrderedJson::object();
    match["text"] = m.text;
    match["count"] = m.count;
    matches.push_back(std::move(match));
  }
  j["matches"] = std::move(matches);
  j["partial"] = t.partial;
  j["timing"] = to_json(timing, zone);
  return j;
}

// Hint kinds are written by name, and the optional cadence becomes an object or null.
OrderedJson to_json(const exceptions::Group& g) {
  OrderedJson j = OrderedJson::object();
  j["exception_type"] = g.exception_type;
  j["message"] = g.message;
  j["count"] = g.count;
  j["events"] = g.events;
  j["first"] = optional_json(g.first);
  j["last"] = optional_json(g.last);
  j["roles"] = strings_json(g.roles);
  j["operations"] = strings_json(g.operations);
  j["correlations"] = strings_json(g.correlations);
  OrderedJson hints = OrderedJson::array();
  for (const exceptions::Hint& h : g.hints) {
    OrderedJson hint = OrderedJson::object();
    hint["text"] = h.text;
    hint["kind"] = hint_kind_name(h.kind);
    hints.push_back(std::move(hint));
  }
  j["hints"] = std::move(hints);
  if (g.cadence) {
    OrderedJson c = OrderedJson::object();
    c["gap"] = g.cadence->gap;
    c["spread"] = g.cadence->spread;
    c["regular"] = g.cadence->regular;
    j["cadence"] = std::move(c);
  } else {
    j["cadence"] = nullptr;
  }
  return j;
}

// The key goes through the KeyCandidate writer, and the range goes through
// loganalytics::stored_name, so TimeRange::LastWeek is written as "LastWeek".
OrderedJson to_json(const SpecFile& file) {
  const trace::TraceSpec& s = file.spec;
  OrderedJson j = OrderedJson::object();
  j["key"] = to_json(s.key);
  j["value"] = s.value;
  j["time_field"] = s.time_field;
  j["label_field"] = s.label_field;
  j["detail_fields"] = strings_json(s.detail_fields);
  j["range"] = std::string(loganalytics::stored_name(s.range));
  j["tables"] = strings_json(file.tables);
  j["partial"] = file.partial;
  return j;
}

// "key" must be present; a null key fails inside key_from_json as "key is not an object".
// Top-level members use an empty path, so their messages name the member alone.
std::expected<SpecFile, std::string> spec_from_json(const Json& j) {
  if (!j.is_object()) return Fail("the trace spec is not an object");
  SpecFile out;
  const auto key = j.find("key");
  if (key == j.end()) return Fail("key is missing");
  auto k = key_from_json(*key);
  if (!k) return Fail(k.error());
  out.spec.key = std::move(*k);
  auto value = read_string(j, "", "value", true);
  if (!value) return Fail(value.error());
  out.spec.value = *value;
  // Both fields are optional and are lower-cased with support::utf8::lower, so "TimeGenerated" is
  // stored as "timegenerated".
  for (auto [member, slot] : {std::pair{"time_field", &out.spec.time_field},
                              std::pair{"label_field", &out.spec.label_field}}) {
    auto v = read_string(j, "", member, false);
    if (!v) return Fail(v.error());
    *slot = support::utf8::lower(*v);
  }
  auto details = read_strings(j, "", "detail_fields");
  if (!details) return Fail(details.error());
  for (const std::string& d : *details) out.spec.detail_fields.push_back(support::utf8::lower(d));
  // An absent or null range keeps the TraceSpec's default. A reader failure is prefixed with
  // "range: " so it can be told apart from the other messages.
  if (const auto r = j.find("range"); r != j.end() && !r->is_null()) {
    auto range = loganalytics::time_range_from_json(*r);
    if (!range) return Fail("range: " + range.error());
    out.spec.range = *range;
  }
  // contains is checked first, so the const lookup only ever sees a member that is present.
  if (j.contains("tables") && !j["tables"].is_null()) {
    auto tables = read_strings(j, "", "tables");
    if (!tables) return Fail(tables.error());
    out.tables = std::move(*tables);
  } else {
    // Without "tables", the key's bindings supply the table list in binding order: bindings on B
    // then A give ["B", "A"].
    for (const discover::Binding& b : out.spec.key.bindings) out.tables.push_back(b.table);
  }
  auto partial = read_bool(j, "", "partial");
  if (!partial) return Fail(partial.error());
  out.partial = *partial;
  return out;
}

// Every member must be either an array of row objects or an object whose only member is a string
// "error". An empty array is valid and means no rows and no error. The rows are copied into the
// result under their table name.
std::expected<std::map<std::string, TableRows>, std::string> rows_from_json(const Json& j) {
  if (!j.is_object())
    return Fail("the rows are not an object from table name to an array of rows");
  std::map<std::string, TableRows> out;
  for (const auto& [table, entry] : j.items()) {
    TableRows rows;
    if (entry.is_array()) {
      for (std::size_t i = 0; i < entry.size(); ++i) {
        if (!entry[i].is_object())
          return Fail(table + "[" + std::to_string(i) + "] is not a row object");
        rows.rows.push_back(entry[i]);
      }
    } else if (entry.is_object() && entry.size() == 1 && entry.contains("error") &&
               entry["error"].is_string()) {
      rows.error = entry["error"].get<std::string>();
    } else {
      return Fail(table + " is neither an array of rows nor {\"error\": \"…\"}");
    }
    out.emplace(table, std::move(rows));
  }
  return out;
}

// The text is parsed strictly once to choose its shape. An array is read element by element, with
// each error prefixed by the table index; an object is handed as text to cache::from_text, which
// parses it again. Any other top-level value fails.
std::expected<std::vector<schema::TableSchema>, std::string> scan_from_text(
    std::string_view text) {
  auto j = support::parse_strict(text);
  if (!j) return Fail(j.error());
  if (j->is_array()) {
    std::vector<schema::TableSchema> out;
    for (std::size_t i = 0; i < j->size(); ++i) {
      auto t = schema::table_schema_from_json((*j)[i]);
      if (!t) return Fail("table " + std::to_string(i) + ": " + t.error());
      out.push_back(std::move(*t));
    }
    return out;
  }
  if (j->is_object()) {
    auto cached = cache::from_text(text);
    if (!cached) return Fail(cached.error());
    return std::move(cached->schemas);
  }
  return Fail("expected the scan cache document or an array of tables");
}

// An object with "tables" is a whole query answer and is handed to loganalytics::rows_of. Any
// other object, and any non-array, fails; an array must hold only objects, which are copied.
std::expected<std::vector<Json>, std::string> exception_rows_from_json(const Json& j) {
  if (j.is_object() && j.contains("tables")) return loganalytics::rows_of(j);
  if (!j.is_array())
    return Fail("expected an array of result rows, or a query answer with \"tables\"");
  std::vector<Json> rows;
  for (std::size_t i = 0; i < j.size(); ++i) {
    if (!j[i].is_object()) return Fail("row " + std::to_string(i) + " is not an object");
    rows.push_back(j[i]);
  }
  return rows;
}

}  // namespace qor::cli
