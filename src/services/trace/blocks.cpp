#include "services/trace/blocks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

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
  for (std::size_t i = 0; i < key.size(); ++i) {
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

// Reads exactly `width` ASCII digits at s[pos].
bool read_digits(std::string_view s, std::size_t pos, std::size_t width, int& out) {
  if (pos + width > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// "YYYY-MM-DD" at the start of s, as days since the epoch.
std::optional<std::int64_t> read_date(std::string_view s) {
  int y = 0, m = 0, d = 0;
  if (s.size() < 10 || !read_digits(s, 0, 4, y) || s[4] != '-' || !read_digits(s, 5, 2, m) ||
      s[7] != '-' || !read_digits(s, 8, 2, d))
    return std::nullopt;
  if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return std::nullopt;
  return support::days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

// "HH:MM:SS" and an optional fraction starting at s[pos]; advances pos past them. The
// fraction may have any number of digits and is cut to whole milliseconds. A second of 60
// (a leap second) runs on into the next minute.
std::optional<std::int64_t> read_clock(std::string_view s, std::size_t& pos) {
  int h = 0, mi = 0, sec = 0;
  if (!read_digits(s, pos, 2, h) || pos + 2 >= s.size() || s[pos + 2] != ':' ||
      !read_digits(s, pos + 3, 2, mi) || pos + 5 >= s.size() || s[pos + 5] != ':' ||
      !read_digits(s, pos + 6, 2, sec))
    return std::nullopt;
  if (h > 23 || mi > 59 || sec > 60) return std::nullopt;
  pos += 8;
  std::int64_t millis = 0;
  if (pos < s.size() && s[pos] == '.') {
    std::size_t digits = 0;
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (digits < 3) millis = millis * 10 + (s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (std::size_t k = digits; k < 3; ++k) millis *= 10;
  }
  return ((h * 60LL + mi) * 60 + sec) * 1000 + millis;
}

constexpr std::int64_t kDayMs = 86'400'000;

// RFC 3339: date, "T"/"t"/space, time, optional fraction, then "Z"/"z" or ±hh:mm.
std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  const auto days = read_date(s);
  if (!days || s.size() < 11 || (s[10] != 'T' && s[10] != 't' && s[10] != ' '))
    return std::nullopt;
  std::size_t pos = 11;
  const auto clock = read_clock(s, pos);
  if (!clock || pos >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh = 0, om = 0;
    if (!read_digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !read_digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (oh * 60LL + om) * 60'000 * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return *days * kDayMs + *clock - offset;
}

// The layouts without offset, read as UTC: date "T" or space, time, optional fraction; or
// a bare date (midnight). Fixed widths, nothing before or after.
std::optional<std::int64_t> parse_naive(std::string_view s) {
  const auto days = read_date(s);
  if (!days) return std::nullopt;
  if (s.size() == 10) return *days * kDayMs;
  if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
  std::size_t pos = 11;
  const auto clock = read_clock(s, pos);
  if (!clock || pos != s.size()) return std::nullopt;
  return *days * kDayMs + *clock;
}

// An optional sign and decimal digits only, within a signed 64-bit integer.
std::optional<std::int64_t> parse_integer(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate toward the negative side, which has room for the minimum.
  std::int64_t v = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (v < (kMin + digit) / 10) return std::nullopt;
    v = v * 10 - digit;
  }
  if (!negative) {
    if (v == kMin) return std::nullopt;
    v = -v;
  }
  return v;
}

// Toward zero; NaN gives 0, values beyond the range give its limit.
std::int64_t saturating_cast(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// Stable by time; untimed cards after all timed ones, in their given order.
void sort_by_time(std::vector<Block>& blocks) {
  std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) {
    if (!a.time) return false;
    if (!b.time) return true;
    return *a.time < *b.time;
  });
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
  std::string_view time_field;
  std::string_view label_field;
  std::span<const std::string> detail_fields;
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

std::optional<std::int64_t> epoch_time(std::int64_t n) {
  if (n >= 1'000'000'000 && n <= 4'000'000'000) return n * 1000;
  if (n >= 1'000'000'000'000 && n <= 4'000'000'000'000) return n;
  return std::nullopt;
}

std::optional<std::int64_t> parse_time_text(std::string_view text) {
  if (auto t = parse_rfc3339(text)) return t;
  if (auto t = parse_naive(text)) return t;
  if (auto n = parse_integer(text)) return epoch_time(*n);
  return std::nullopt;
}

std::optional<std::int64_t> parse_time(const support::Json& value) {
  if (value.is_string()) return parse_time_text(value.get_ref<const std::string&>());
  if (value.is_number()) return epoch_time(saturating_cast(value.get<double>()));
  return std::nullopt;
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

  if (!f.time_field.empty())
    if (auto found = lookup_entry(row, f.time_field)) block.time = parse_time(*found->value);

  std::optional<std::string> label;
  if (auto found = lookup_entry(row, f.label_field)) label = scalar_text(*found->value);
  block.label = label ? std::move(*label) : std::string(f.table);

  // The key, time, label and lane names, then one path per named fact: never more than 7.
  std::array<std::string_view, 4 + kMaxFacts> used_names = {f.key_lower, f.time_field,
                                                            f.label_field, kLaneColumn};
  const auto used_begin = used_names.begin();
  auto used_end = used_begin + 4;
  auto is_used = [&](std::string_view name) {
    return std::find(used_begin, used_end, name) != used_end;
  };

  block.facts.reserve(kMaxFacts);
  // Facts of the chosen detail fields first, cut to fit the card.
  constexpr std::size_t kFactChars = 28;
  for (const std::string& path : f.detail_fields) {
    if (block.facts.size() >= kMaxFacts) break;
    if (is_used(path)) continue;
    auto found = lookup_entry(row, path);
    if (!found) continue;
    auto text = scalar_text(*found->value);
    if (!text) continue;
    if (support::utf8::count(*text) > kFactChars)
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

Block build_block(support::Json row, std::string_view table, std::string_view key_field,
                  std::string id, std::string_view time_field, std::string_view label_field,
                  std::span<const std::string> detail_fields) {
  const CardFields fields{table, support::utf8::lower(key_field), time_field, label_field,
                          detail_fields};
  return make_block(std::move(row), fields, std::move(id));
}

Lane build_lane(std::string_view table, std::string_view key_field,
                std::vector<support::Json> rows, std::string_view time_field,
                std::string_view label_field, std::span<const std::string> detail_fields) {
  const CardFields fields{table, support::utf8::lower(key_field), time_field, label_field,
                          detail_fields};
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
  lane.detail = std::string(key_field);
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

  std::map<std::string, std::vector<Block>> groups;
  std::vector<Lane> failed;
  for (const Lane& lane : trace.lanes) {
    if (lane.status == LaneStatus::Failed) {
      failed.push_back(lane);
      continue;
    }
    for (const Block& block : lane.blocks) {
      std::optional<std::string> name;
      if (auto found = lookup_entry(*block.row, field)) name = scalar_text(*found->value);
      groups[name ? std::move(*name) : missing].push_back(block);
    }
  }
  for (const std::string& value : known) groups.try_emplace(value);

  std::vector<Lane> lanes;
  lanes.reserve(groups.size() + failed.size());
  for (auto& [value, blocks] : groups) {
    Lane lane;
    lane.name = value;
    sort_by_time(blocks);
    if (!blocks.empty()) {
      std::vector<std::string_view> tables;
      for (const Block& b : blocks) tables.push_back(b.table);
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
    lane.blocks = std::move(blocks);
    lanes.push_back(std::move(lane));
  }
  for (Lane& lane : failed) lanes.push_back(std::move(lane));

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
