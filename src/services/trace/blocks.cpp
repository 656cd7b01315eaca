#include "services/trace/blocks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>

#include "services/discover/fields.hpp"
#include "support/time.hpp"
#include "support/utf8.hpp"

namespace qor::trace {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the key, lower-cased, is exactly `lower`. Lower-casing maps an ASCII letter to
// one ASCII letter whatever follows it, so an ASCII prefix is compared in place and the
// first difference there decides; only a key that reaches a non-ASCII character before
// any difference goes through full Unicode lower-casing.
bool lower_equals(std::string_view key, std::string_view lower) {
  std::size_t i = 0;
  // Eight ASCII bytes at a time: capitals gain the 0x20 bit, nothing carries between bytes.
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x80 * kOnes;
  for (; i + 8 <= key.size() && i + 8 <= lower.size(); i += 8) {
    std::uint64_t k, l;
    std::memcpy(&k, key.data() + i, 8);
    std::memcpy(&l, lower.data() + i, 8);
    if (k & kHigh) break;  // a non-ASCII byte: the bytewise loop decides
    const std::uint64_t from_a = k + (0x80 - 'A') * kOnes;      // high bit: c >= 'A'
    const std::uint64_t past_z = k + (0x80 - 'Z' - 1) * kOnes;  // high bit: c > 'Z'
    const std::uint64_t capitals = from_a & ~past_z & kHigh;
    if ((k | (capitals >> 2)) != l) return false;
  }
  for (; i < key.size(); ++i) {
    const char c = key[i];
    if (static_cast<unsigned char>(c) >= 0x80) return support::utf8::lower(key) == lower;
    if (i >= lower.size() || ascii_lower(c) != lower[i]) return false;
  }
  return key.size() == lower.size();
}

// The first member, in key order, whose lower-cased key is `segment`. Only keys that begin
// with a byte that lower-cases to the segment's first byte, or with a non-ASCII byte, can
// match; those ranges are visited in key order and the rest of the object is skipped.
const support::Json::object_t::value_type* find_lower(const support::Json::object_t& object,
                                                      std::string_view segment) {
  if (segment.empty()) {
    const auto it = object.find(std::string_view());
    return it == object.end() ? nullptr : &*it;
  }
  auto scan_from = [&](std::string_view start,
                       auto in_range) -> const support::Json::object_t::value_type* {
    for (auto it = object.lower_bound(start); it != object.end() && in_range(it->first); ++it)
      if (lower_equals(it->first, segment)) return &*it;
    return nullptr;
  };
  const char first = segment[0];
  if (static_cast<unsigned char>(first) < 0x80) {
    char starts[2];
    std::size_t n = 0;
    if (first >= 'a' && first <= 'z') starts[n++] = static_cast<char>(first - 'a' + 'A');
    if (first < 'A' || first > 'Z') starts[n++] = first;  // no key lower-cases to a capital
    for (std::size_t i = 0; i < n; ++i) {
      const char c = starts[i];
      if (auto hit = scan_from(std::string_view(&c, 1),
                               [c](const std::string& k) { return k[0] == c; }))
        return hit;
    }
  }
  return scan_from("\x80", [](const std::string&) { return true; });
}

std::string_view last_segment(std::string_view path) {
  const auto dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

constexpr std::int64_t kDayMs = 86'400'000;

// Card order within a lane: by time; untimed cards after all timed ones.
bool earlier(const Block& a, const Block& b) {
  if (!a.time) return false;
  if (!b.time) return true;
  return *a.time < *b.time;
}

// Stable by time. Rows mostly arrive in time order, and then nothing moves; otherwise the
// positions are sorted and each card is moved once.
void sort_by_time(std::vector<Block>& blocks) {
  if (std::is_sorted(blocks.begin(), blocks.end(), earlier)) return;
  std::vector<std::size_t> order(blocks.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return earlier(blocks[a], blocks[b]); });
  std::vector<Block> sorted;
  sorted.reserve(blocks.size());
  for (std::size_t i : order) sorted.push_back(std::move(blocks[i]));
  blocks = std::move(sorted);
}

std::optional<std::int64_t> earliest_time(const Lane& lane) {
  std::optional<std::int64_t> earliest;
  for (const Block& b : lane.blocks)
    if (b.time && (!earliest || *b.time < *earliest)) earliest = b.time;
  return earliest;
}

// What every card of one lane reads its roles from; the key's lower-cased path is worked
// out once per lane, not once per card.
struct CardFields {
  std::string_view table;
  std::string key_lower;
  CardRoles roles;
};

Block make_block(support::Json row, const CardFields& f, std::string id);

}  // namespace

SharedRow::SharedRow() {
  static const auto null = std::make_shared<const support::Json>();
  value_ = null;
}

int rank(LaneStatus status) {
  switch (status) {
    case LaneStatus::Reached: return 0;
    case LaneStatus::Awaiting: return 1;
    case LaneStatus::Failed: return 2;
    case LaneStatus::OffPath: return 3;
  }
  return 3;
}

std::string_view status_class(LaneStatus status) {
  switch (status) {
    case LaneStatus::Reached: return "lane reached";
    case LaneStatus::Awaiting: return "lane awaiting";
    case LaneStatus::Failed: return "lane failed";
    case LaneStatus::OffPath: return "lane off-path";
  }
  return "lane off-path";
}

std::optional<Entry> lookup_entry(const support::Json& value, std::string_view path) {
  if (path.empty()) return std::nullopt;
  const support::Json* current = &value;
  std::string_view key;
  for (;;) {
    const auto dot = path.find('.');
    const std::string_view segment = path.substr(0, dot);
    if (!current->is_object()) return std::nullopt;
    const auto found = find_lower(current->get_ref<const support::Json::object_t&>(), segment);
    if (!found) return std::nullopt;
    key = found->first;
    current = &found->second;
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return Entry{key, current};
}

std::optional<std::string> scalar_text(const support::Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // The JSON writer's text, so an unsigned value past the signed range reads as written.
  if (value.is_number()) return support::number_text(value);
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (!s.empty()) return s;
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_time(const support::Json& value) {
  return support::parse_time(value);
}

// Every 64-bit millisecond count has a proleptic Gregorian date, so the text is never empty.
std::string format_time(std::int64_t ms) {
  std::int64_t days = ms / kDayMs;
  std::int64_t rest = ms % kDayMs;
  if (rest < 0) {
    rest += kDayMs;
    --days;
  }
  const support::CivilDate date = support::civil_from_days(days);
  // "MM-DD HH:MM:SS.mmm", written digit by digit: every card of a trace has one.
  std::string out = "00-00 00:00:00.000";
  auto put = [&](std::size_t at, unsigned v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) out[at + i] = static_cast<char>('0' + v % 10);
  };
  put(0, date.month, 2);
  put(3, date.day, 2);
  put(6, static_cast<unsigned>(rest / 3'600'000), 2);
  put(9, static_cast<unsigned>(rest / 60'000 % 60), 2);
  put(12, static_cast<unsigned>(rest / 1000 % 60), 2);
  put(15, static_cast<unsigned>(rest % 1000), 3);
  return out;
}

std::string format_gap(std::int64_t ms) {
  char buffer[64];
  if (ms < 1000) {
    std::snprintf(buffer, sizeof buffer, "+%lldms", static_cast<long long>(ms));
    return buffer;
  }
  const double s = static_cast<double>(ms) / 1000.0;
  if (s < 60)
    std::snprintf(buffer, sizeof buffer, "+%.1fs", s);
  else if (s < 3600)
    std::snprintf(buffer, sizeof buffer, "+%.1fmin", s / 60);
  else if (s < 86400)
    std::snprintf(buffer, sizeof buffer, "+%.1fh", s / 3600);
  else
    std::snprintf(buffer, sizeof buffer, "+%.1fd", s / 86400);
  return buffer;
}

namespace {

Block make_block(support::Json row, const CardFields& f, std::string id) {
  Block block;
  block.id = std::move(id);
  block.table = std::string(f.table);

  if (!f.roles.time_field.empty())
    if (auto found = lookup_entry(row, f.roles.time_field)) block.time = parse_time(*found->value);

  std::optional<std::string> label;
  if (auto found = lookup_entry(row, f.roles.label_field)) label = scalar_text(*found->value);
  block.label = label ? std::move(*label) : std::string(f.table);

  // The key, time, label and lane names, then one path per named fact: never more than 7.
  std::array<std::string_view, 4 + kMaxFacts> used_names = {f.key_lower, f.roles.time_field,
                                                            f.roles.label_field, kLaneColumn};
  const auto used_begin = used_names.begin();
  auto used_end = used_begin + 4;
  auto is_used = [&](std::string_view name) {
    return std::find(used_begin, used_end, name) != used_end;
  };

  block.facts.reserve(kMaxFacts);
  // Facts of the chosen detail fields first, cut to fit the card.
  constexpr std::size_t kFactChars = 28;
  for (const std::string& path : f.roles.detail_fields) {
    if (block.facts.size() >= kMaxFacts) break;
    if (is_used(path)) continue;
    auto found = lookup_entry(row, path);
    if (!found) continue;
    auto text = scalar_text(*found->value);
    if (!text) continue;
    // A text has no more characters than bytes: only a long one needs counting.
    if (text->size() > kFactChars && support::utf8::count(*text) > kFactChars)
      *text = std::string(support::utf8::cut(*text, kFactChars - 1)) + "\u2026";
    block.facts.push_back({std::string(found->key), std::move(*text)});
    *used_end++ = path;
  }

  // Then short columns of the row itself, shown whole.
  constexpr std::size_t kFillingBytes = 29;
  if (block.facts.size() < kMaxFacts && row.is_object()) {
    for (const auto& [key, value] : row.items()) {
      if (block.facts.size() >= kMaxFacts) break;
      if (value.is_string() && value.get_ref<const std::string&>().size() >= kFillingBytes) continue;
      if (key == kLaneColumn || discover::is_system(key)) continue;
      if (std::any_of(used_begin, used_end, [&](std::string_view u) { return lower_equals(key, u); }))
        continue;
      auto text = scalar_text(value);
      if (!text || text->size() >= kFillingBytes) continue;
      block.facts.push_back({key, std::move(*text)});
    }
  }

  if (auto found = lookup_entry(row, f.key_lower))
    if (auto text = scalar_text(*found->value)) block.key_value = std::move(*text);

  if (block.time) block.time_text = format_time(*block.time);
  block.row = SharedRow(std::move(row));
  return block;
}

}  // namespace

Block build_block(support::Json row, const CardSource& source, std::string id,
                  const CardRoles& roles) {
  const CardFields fields{source.table, support::utf8::lower(source.key_field), roles};
  return make_block(std::move(row), fields, std::move(id));
}

Lane build_lane(const CardSource& source, std::vector<support::Json> rows, const CardRoles& roles) {
  const std::string_view table = source.table;
  const CardFields fields{table, support::utf8::lower(source.key_field), roles};
  Lane lane;
  lane.name = std::string(table);
  const std::size_t n = std::min(rows.size(), kMaxCardsPerLane);
  lane.blocks.reserve(n);
  std::string id(table);
  id += '#';
  for (std::size_t i = 0; i < n; ++i) {
    id.resize(table.size() + 1);
    id += std::to_string(i);
    lane.blocks.push_back(make_block(std::move(rows[i]), fields, id));
  }
  sort_by_time(lane.blocks);
  lane.detail = std::string(source.key_field);
  lane.status = lane.blocks.empty() ? LaneStatus::Awaiting : LaneStatus::Reached;
  return lane;
}

std::vector<Lane> sort_lanes(std::vector<Lane> lanes) {
  struct Keyed {
    int rank;
    std::optional<std::int64_t> earliest;
    std::size_t index;
  };
  std::vector<Keyed> keys;
  keys.reserve(lanes.size());
  for (std::size_t i = 0; i < lanes.size(); ++i)
    keys.push_back({rank(lanes[i].status), earliest_time(lanes[i]), i});
  std::stable_sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.earliest != b.earliest) {
      if (!a.earliest) return false;
      if (!b.earliest) return true;
      return *a.earliest < *b.earliest;
    }
    return lanes[a.index].name < lanes[b.index].name;
  });
  std::vector<Lane> sorted;
  sorted.reserve(lanes.size());
  for (const Keyed& k : keys) sorted.push_back(std::move(lanes[k.index]));
  return sorted;
}

Trace assemble_trace(std::vector<Lane> lanes, std::string value, std::string key_label,
                     bool partial) {
  Trace trace;
  trace.value = std::move(value);
  trace.key_label = std::move(key_label);
  trace.partial = partial;
  trace.lanes = sort_lanes(std::move(lanes));

  std::map<std::string, std::size_t> counts;
  for (const Lane& lane : trace.lanes) {
    for (const Block& b : lane.blocks) {
      ++trace.rows;
      if (b.time) {
        if (!trace.span)
          trace.span = Span{*b.time, *b.time};
        else
          trace.span = Span{std::min(trace.span->first, *b.time), std::max(trace.span->second, *b.time)};
      }
      if (!b.key_value.empty()) ++counts[b.key_value];
    }
  }
  for (auto& [text, count] : counts) trace.matches.push_back({text, count});
  // The map gave text order; a stable sort by count keeps it among equal counts.
  std::stable_sort(trace.matches.begin(), trace.matches.end(),
                   [](const Match& a, const Match& b) { return a.count > b.count; });
  return trace;
}

Trace relane(const Trace& trace, std::string_view field, std::span<const std::string> known) {
  if (field.empty()) return trace;
  const std::string missing = "(no " + std::string(last_segment(field)) + ")";

  // Cards are grouped by address and copied once, into their lane.
  std::map<std::string, std::vector<const Block*>, std::less<>> groups;
  std::vector<const Lane*> failed;
  for (const Lane& lane : trace.lanes) {
    if (lane.status == LaneStatus::Failed) {
      failed.push_back(&lane);
      continue;
    }
    for (const Block& block : lane.blocks) {
      std::string_view name = missing;
      std::optional<std::string> text;
      if (auto found = lookup_entry(*block.row, field)) {
        const support::Json& value = *found->value;
        if (value.is_string() && !value.get_ref<const std::string&>().empty())
          name = value.get_ref<const std::string&>();
        else if ((text = scalar_text(value)))
          name = *text;
      }
      auto group = groups.find(name);
      if (group == groups.end()) group = groups.emplace(std::string(name), std::vector<const Block*>()).first;
      group->second.push_back(&block);
    }
  }
  for (const std::string& value : known) groups.try_emplace(value);

  std::vector<Lane> lanes;
  lanes.reserve(groups.size() + failed.size());
  for (auto& [value, members] : groups) {
    Lane lane;
    lane.name = value;
    if (!members.empty()) {
      std::stable_sort(members.begin(), members.end(),
                       [](const Block* a, const Block* b) { return earlier(*a, *b); });
      lane.blocks.reserve(members.size());
      std::vector<std::string_view> tables;
      for (const Block* b : members) {
        lane.blocks.push_back(*b);
        if (tables.empty() || tables.back() != b->table) tables.push_back(b->table);
      }
      std::sort(tables.begin(), tables.end());
      tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
      std::string detail;
      for (std::string_view t : tables) {
        if (!detail.empty()) detail += ", ";
        detail += t;
      }
      lane.detail = std::move(detail);
      lane.status = LaneStatus::Reached;
    } else {
      lane.status = LaneStatus::Awaiting;
    }
    lanes.push_back(std::move(lane));
  }
  for (const Lane* lane : failed) lanes.push_back(*lane);

  Trace out;
  out.value = trace.value;
  out.key_label = trace.key_label;
  out.lanes = sort_lanes(std::move(lanes));
  out.span = trace.span;
  out.rows = trace.rows;
  out.matches = trace.matches;
  out.partial = trace.partial;
  return out;
}

}  // namespace qor::trace
