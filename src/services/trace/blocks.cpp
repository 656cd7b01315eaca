#include "services/trace/blocks.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <unordered_map>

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
  // Eight ASCII bytes at a time: capitals gain the 0x20 bit, nothing carries between bytes.
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x80 * kOnes;
  auto lowered = [](std::uint64_t k) {
    const std::uint64_t from_a = k + (0x80 - 'A') * kOnes;      // high bit: c >= 'A'
    const std::uint64_t past_z = k + (0x80 - 'Z' - 1) * kOnes;  // high bit: c > 'Z'
    return k | ((from_a & ~past_z & kHigh) >> 2);
  };
  auto word = [](std::string_view s, std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + at, 8);
    return w;
  };
  const std::size_t n = key.size();
  if (n == lower.size() && n >= 8) {
    // Texts of one length: whole words, the last one overlapping the one before it.
    for (std::size_t i = 0;; i += 8) {
      const std::size_t at = std::min(i, n - 8);
      const std::uint64_t k = word(key, at);
      if (k & kHigh) break;  // a non-ASCII byte: the loops below decide
      if (lowered(k) != word(lower, at)) return false;
      if (at == n - 8) return true;
    }
  }
  std::size_t i = 0;
  for (; i + 8 <= n && i + 8 <= lower.size(); i += 8) {
    const std::uint64_t k = word(key, i);
    if (k & kHigh) break;
    if (lowered(k) != word(lower, i)) return false;
  }
  for (; i < n; ++i) {
    const char c = key[i];
    if (static_cast<unsigned char>(c) >= 0x80) return support::utf8::lower(key) == lower;
    if (i >= lower.size() || ascii_lower(c) != lower[i]) return false;
  }
  return n == lower.size();
}

// Orders a member name against the names that begin with one byte, or a later one: the
// lower bound for the names of one first byte without comparing whole strings.
struct FirstByte {
  unsigned char byte;
};
bool operator<(const std::string& name, FirstByte first) {
  return name.empty() || static_cast<unsigned char>(name[0]) < first.byte;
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
  auto scan_from = [&](unsigned char start,
                       auto in_range) -> const support::Json::object_t::value_type* {
    for (auto it = object.lower_bound(FirstByte{start}); it != object.end() && in_range(it->first);
         ++it)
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
      if (auto hit = scan_from(static_cast<unsigned char>(c),
                               [c](const std::string& k) { return k[0] == c; }))
        return hit;
    }
  }
  return scan_from(0x80, [](const std::string&) { return true; });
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

// Whether two texts hold the same bytes. Short ones, as column names mostly are, are
// compared in a few word loads rather than through a call.
[[gnu::always_inline]] inline bool same_bytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8 && n <= 16) {
    std::uint64_t p0, p1, q0, q1;
    std::memcpy(&p0, p, 8);
    std::memcpy(&q0, q, 8);
    std::memcpy(&p1, p + n - 8, 8);
    std::memcpy(&q1, q + n - 8, 8);
    return ((p0 ^ q0) | (p1 ^ q1)) == 0;
  }
  if (n >= 4 && n < 8) {
    std::uint32_t p0, p1, q0, q1;
    std::memcpy(&p0, p, 4);
    std::memcpy(&q0, q, 4);
    std::memcpy(&p1, p + n - 4, 4);
    std::memcpy(&q1, q + n - 4, 4);
    return ((p0 ^ q0) | (p1 ^ q1)) == 0;
  }
  return std::memcmp(p, q, n) == 0;
}

// A string value's text and an object value's members, or null: unlike get_ref, nothing
// here throws, so it stays small enough to inline.
const std::string* string_of(const support::Json& value) {
  return value.get_ptr<const std::string*>();
}
const support::Json::object_t* object_of(const support::Json& value) {
  return value.get_ptr<const support::Json::object_t*>();
}

// Follows the segments of `path` from `value`, each segment matched by `find_lower`; unlike
// `lookup_entry` an empty path is one empty segment.
std::optional<Entry> follow(const support::Json& value, std::string_view path) {
  const support::Json* current = &value;
  std::string_view key;
  for (;;) {
    const auto dot = path.find('.');
    const std::string_view segment = path.substr(0, dot);
    const auto* object = object_of(*current);
    if (!object) return std::nullopt;
    const auto found = find_lower(*object, segment);
    if (!found) return std::nullopt;
    key = found->first;
    current = &found->second;
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return Entry{key, current};
}

// Writes the text `scalar_text` gives into `out`, without a copy in between; false, and
// `out` untouched, when the value has none.
bool put_scalar_text(const support::Json& value, std::string& out) {
  switch (value.type()) {
    case support::Json::value_t::string: {
      const std::string& s = *string_of(value);
      if (s.empty()) return false;
      out.assign(s);
      return true;
    }
    case support::Json::value_t::boolean:
      out.assign(value.get<bool>() ? "true" : "false");
      return true;
    case support::Json::value_t::number_integer:
    case support::Json::value_t::number_unsigned:
    case support::Json::value_t::number_float:
      out = support::number_text(value);
      return true;
    default:
      return false;
  }
}

bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

bool is_leap_year(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The days since the epoch of the date a "YYYY-MM-DD" text names, if it names one.
// The dashes are the caller's to check.
std::optional<std::int64_t> read_date(const char* p) {
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!is_digit(p[i])) return std::nullopt;
  auto two = [p](int i) { return static_cast<unsigned>((p[i] - '0') * 10 + (p[i + 1] - '0')); };
  const unsigned year = two(0) * 100 + two(2), month = two(5), day = two(8);
  static constexpr unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month - 1 > 11 || day == 0 || day > kMonthDays[month - 1] + (month == 2 && is_leap_year(year)))
    return std::nullopt;
  return support::days_from_civil(year, month, day);
}

// The date a reader read last: the rows of a lane nearly all fall on one or two days.
struct LastDate {
  char text[10] = {};  // matches no text that has its "-"
  std::int64_t days = 0;
};

// "YYYY-MM-DDThh:mm:ss[.f]Z" ("T", "t" or a space between date and clock, "Z" or "z"): the
// form nearly every row writes its time in, read in one pass. A text of any other form, or
// of this form with a field out of range or a leap second, gives nothing here and goes to
// the general reader, so this reader never disagrees with it.
std::optional<std::int64_t> read_utc_time(std::string_view s, LastDate& last) {
  const std::size_t n = s.size();
  if (n < 20 || (s[n - 1] != 'Z' && s[n - 1] != 'z')) return std::nullopt;
  const char* p = s.data();
  if (p[4] != '-' || p[7] != '-' || p[13] != ':' || p[16] != ':' ||
      (p[10] != 'T' && p[10] != 't' && p[10] != ' '))
    return std::nullopt;
  if (std::memcmp(p, last.text, 10) != 0) {
    const auto days = read_date(p);
    if (!days) return std::nullopt;
    std::memcpy(last.text, p, 10);
    last.days = *days;
  }
  // A digit's value; any other byte gives more than 9.
  auto digit = [p](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(p[i]) - '0');
  };
  const unsigned h1 = digit(11), h2 = digit(12), m1 = digit(14), m2 = digit(15), s1 = digit(17),
                 s2 = digit(18);
  if (std::max({h1, h2, m1, m2, s1, s2}) > 9) return std::nullopt;
  const unsigned hour = h1 * 10 + h2, minute = m1 * 10 + m2, second = s1 * 10 + s2;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  unsigned ms = 0;
  if (n > 20) {  // ".", at least one digit, "Z"; digits past the third add nothing
    if (p[19] != '.' || n == 21) return std::nullopt;
    bool digits = true;
    for (std::size_t i = 20; i + 1 < n; ++i) digits &= digit(i) <= 9;
    if (!digits) return std::nullopt;
    ms = digit(20) * 100 + (n > 22 ? digit(21) * 10 : 0) + (n > 23 ? digit(22) : 0);
  }
  return last.days * kDayMs + ((hour * 60 + minute) * 60 + second) * std::int64_t{1000} + ms;
}

// `format_time` of the time `read_utc_time` read from `s`: its date and clock fields as
// written, and the first three digits of the fraction.
void put_utc_time_text(std::string_view s, std::string& out) {
  out.resize_and_overwrite(18, [s](char* o, std::size_t) {
    std::memcpy(o, s.data() + 5, 5);        // MM-DD
    o[5] = ' ';
    std::memcpy(o + 6, s.data() + 11, 8);   // hh:mm:ss
    o[14] = '.';
    for (std::size_t i = 0; i < 3; ++i) {
      const std::size_t at = 20 + i;
      o[15 + i] = at + 1 < s.size() ? s[at] : '0';
    }
    return std::size_t{18};
  });
}

// Reads the cards of one lane. Rows of one table nearly always have the same columns in the
// same order, so the role paths are matched against the columns of the row before (its
// "shape") and only matched again when a row's columns differ: a row is then read in one
// walk over its members. Rows are taken a few at a time and their walks go side by side,
// so that the memory of one row's members is fetched while another's is compared.
class CardReader {
 public:
  static constexpr std::size_t kBatch = 8;

  CardReader(std::string_view table, std::string_view key_lower, const CardRoles& roles);

  // Walks up to kBatch rows, to be read next by their position in `rows`.
  void gather(std::span<const support::Json> rows);
  // Label, time, facts and key of the card of the gathered row at `slot`; `block` holds its
  // defaults (no time, no facts, empty texts).
  void read(std::size_t slot, const support::Json& row, Block& block);

 private:
  using Object = support::Json::object_t;
  using Member = Object::value_type;

  // A role path, and the index of the row column its first segment names (or none).
  struct Role {
    std::string_view path;
    std::string_view column;
    std::optional<std::string_view> inner;  // after the first dot
    std::ptrdiff_t at = -1;
  };

  // Whether the row has the shape's columns, its members then noted at `slot`.
  bool collect(const Object& row, std::size_t slot);
  void reshape(const Object& row);
  std::optional<Entry> find(const Role& role, const Member* const* members) const;
  // The card's time and time text from a time value, when it holds a readable time.
  void read_time(const support::Json& value, Block& block);

  std::string_view table_;
  std::string_view key_lower_, time_field_, label_field_;
  // key, time, label, the ingestion time (only when a time field is chosen), then the detail
  // paths that can give a fact: not a role's path nor a repeat of an earlier detail path
  // (those could only give a fact already shown, or none).
  std::vector<Role> roles_;
  static constexpr std::size_t kKey = 0, kTime = 1, kLabel = 2, kIngestion = 3, kDetails = 4;

  // The shape: column names in key order; per column whether it can fill a card, and per
  // column and detail path whether the name lower-cases to the path.
  std::vector<std::string> columns_;
  std::vector<bool> can_fill_;
  std::vector<bool> names_detail_;  // column * details + detail
  // The gathered rows' members, by slot and column, and whether a slot's row has the shape.
  std::vector<const Member*> members_;
  std::array<bool, kBatch> gathered_{};
  LastDate last_date_;
};

}  // namespace

const support::Json& SharedRow::null() {
  static const support::Json value;
  return value;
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
  return follow(value, path);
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
  if (value.is_string()) {
    LastDate none;
    if (auto t = read_utc_time(value.get_ref<const std::string&>(), none)) return t;
  }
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

CardReader::CardReader(std::string_view table, std::string_view key_lower, const CardRoles& roles)
    : table_(table),
      key_lower_(key_lower),
      time_field_(roles.time_field),
      label_field_(roles.label_field) {
  auto role = [](std::string_view path) {
    Role r{path, path, std::nullopt, -1};
    if (const auto dot = path.find('.'); dot != std::string_view::npos) {
      r.column = path.substr(0, dot);
      r.inner = path.substr(dot + 1);
    }
    return r;
  };
  roles_ = {role(key_lower), role(time_field_), role(label_field_),
            role(time_field_.empty() || time_field_ == kIngestionTimeField ? std::string_view()
                                                                          : kIngestionTimeField)};
  const std::string_view fixed[] = {key_lower, time_field_, label_field_, kLaneColumn};
  for (const std::string& path : roles.detail_fields) {
    if (path.empty() || std::find(std::begin(fixed), std::end(fixed), path) != std::end(fixed) ||
        std::any_of(roles_.begin() + kDetails, roles_.end(),
                    [&](const Role& r) { return r.path == path; }))
      continue;
    roles_.push_back(role(path));
  }
}

bool CardReader::collect(const Object& row, std::size_t slot) {
  if (row.size() != columns_.size()) return false;
  const Member** members = members_.data() + slot * columns_.size();
  std::size_t i = 0;
  for (const Member& member : row) {
    if (!same_bytes(member.first, columns_[i])) return false;
    members[i++] = &member;
  }
  return true;
}

void CardReader::gather(std::span<const support::Json> rows) {
  const std::size_t n = std::min(rows.size(), kBatch);
  const std::size_t columns = columns_.size();
  std::array<Object::const_iterator, kBatch> at;
  for (std::size_t k = 0; k < n; ++k) {
    const Object* row = object_of(rows[k]);
    gathered_[k] = row && row->size() == columns;
    if (gathered_[k]) at[k] = row->begin();
  }
  // Column by column across the rows: each row's walk waits on its own memory only.
  for (std::size_t c = 0; c < columns; ++c) {
    for (std::size_t k = 0; k < n; ++k) {
      if (!gathered_[k]) continue;
      const Member& member = *at[k];
      if (!same_bytes(member.first, columns_[c])) {
        gathered_[k] = false;
        continue;
      }
      members_[k * columns + c] = &member;
      ++at[k];
    }
  }
  // The texts the cards read live apart from their members: ask for all of them at once.
  for (std::size_t k = 0; k < n; ++k) {
    if (!gathered_[k]) continue;
    for (std::size_t i = 0; i < roles_.size(); ++i) {
      const Role& r = roles_[i];
      // The ingestion time is read only for the few rows the time field leaves untimed.
      if (r.at < 0 || i == kIngestion) continue;
      const support::Json& value = members_[k * columns + static_cast<std::size_t>(r.at)]->second;
      if (const std::string* text = string_of(value)) __builtin_prefetch(text->data());
    }
  }
}

void CardReader::reshape(const support::Json::object_t& row) {
  columns_.clear();
  for (const Member& member : row) columns_.push_back(member.first);
  members_.assign(kBatch * columns_.size(), nullptr);
  gathered_.fill(false);  // rows gathered against the shape before are walked again
  for (Role& r : roles_) {
    r.at = -1;
    if (r.path.empty()) continue;
    const Member* found = find_lower(row, r.column);
    if (!found) continue;
    std::ptrdiff_t i = 0;
    for (auto it = row.begin(); &*it != found; ++it) ++i;
    r.at = i;
  }
  const std::size_t details = roles_.size() - kDetails;
  can_fill_.assign(columns_.size(), false);
  names_detail_.assign(columns_.size() * details, false);
  const std::string_view fixed[] = {key_lower_, time_field_, label_field_, kLaneColumn};
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const std::string& name = columns_[c];
    can_fill_[c] = name != kLaneColumn && !discover::is_system(name) &&
                   std::none_of(std::begin(fixed), std::end(fixed),
                                [&](std::string_view u) { return lower_equals(name, u); });
    for (std::size_t d = 0; d < details; ++d)
      names_detail_[c * details + d] = lower_equals(name, roles_[kDetails + d].path);
  }
}

std::optional<Entry> CardReader::find(const Role& role, const Member* const* members) const {
  if (role.at < 0) return std::nullopt;
  const Member& member = *members[role.at];
  if (!role.inner) return Entry{member.first, &member.second};
  return follow(member.second, *role.inner);
}

void CardReader::read_time(const support::Json& value, Block& block) {
  const std::string* text = string_of(value);
  std::optional<std::int64_t> utc;
  if (text) utc = read_utc_time(*text, last_date_);
  if (utc) {
    block.time = utc;
    put_utc_time_text(*text, block.time_text);
  } else if ((block.time = support::parse_time(value))) {
    block.time_text = format_time(*block.time);
  }
}

void CardReader::read(std::size_t slot, const support::Json& row, Block& block) {
  const Object* object = object_of(row);
  if (!object) {
    block.label.assign(table_);
    return;
  }
  if (!gathered_[slot] && !collect(*object, slot)) {
    reshape(*object);
    collect(*object, slot);
  }
  const Member* const* members = members_.data() + slot * columns_.size();

  if (auto found = find(roles_[kTime], members)) read_time(*found->value, block);
  if (!block.time) {
    if (auto found = find(roles_[kIngestion], members)) {
      read_time(*found->value, block);
      block.ingestion_time = block.time.has_value();
    }
  }

  const auto label = find(roles_[kLabel], members);
  if (!label || !put_scalar_text(*label->value, block.label)) block.label.assign(table_);

  // Facts of the detail paths first, cut to fit the card.
  constexpr std::size_t kFactChars = 28;
  std::size_t used[kMaxFacts];  // the details that gave a fact
  std::size_t used_count = 0;
  block.facts.reserve(kMaxFacts);
  for (std::size_t r = kDetails; r < roles_.size() && block.facts.size() < kMaxFacts; ++r) {
    const auto found = find(roles_[r], members);
    if (!found) continue;
    const support::Json& value = *found->value;
    if (const std::string* string = string_of(value)) {
      const std::string& text = *string;
      if (text.empty()) continue;
      Fact& fact = block.facts.emplace_back();
      fact.name.assign(found->key);
      // A text has no more characters than bytes: only a long one needs counting.
      if (text.size() > kFactChars && support::utf8::count(text) > kFactChars) {
        const std::string_view head = support::utf8::cut(text, kFactChars - 1);
        fact.text.reserve(head.size() + 3);
        fact.text.assign(head);
        fact.text += "\u2026";
      } else {
        fact.text.assign(text);
      }
    } else {
      std::string text;
      if (!put_scalar_text(value, text)) continue;
      if (text.size() > kFactChars && support::utf8::count(text) > kFactChars)
        text = std::string(support::utf8::cut(text, kFactChars - 1)) + "\u2026";
      block.facts.push_back({std::string(found->key), std::move(text)});
    }
    used[used_count++] = r - kDetails;
  }

  // Then short columns of the row itself, shown whole.
  constexpr std::size_t kFillingBytes = 29;
  const std::size_t details = roles_.size() - kDetails;
  for (std::size_t c = 0; c < columns_.size() && block.facts.size() < kMaxFacts; ++c) {
    if (!can_fill_[c]) continue;
    if (std::any_of(used, used + used_count,
                    [&](std::size_t d) { return names_detail_[c * details + d]; }))
      continue;
    const support::Json& value = members[c]->second;
    if (const std::string* text = string_of(value); text && text->size() >= kFillingBytes) continue;
    std::string text;
    if (!put_scalar_text(value, text) || text.size() >= kFillingBytes) continue;
    block.facts.push_back({columns_[c], std::move(text)});
  }

  if (auto found = find(roles_[kKey], members)) put_scalar_text(*found->value, block.key_value);
}

}  // namespace

Block build_block(support::Json row, const CardSource& source, std::string id,
                  const CardRoles& roles) {
  const std::string key_lower = support::utf8::lower(source.key_field);
  CardReader reader(source.table, key_lower, roles);
  Block block;
  block.id = std::move(id);
  block.table = std::string(source.table);
  reader.read(0, row, block);
  block.row = SharedRow(std::move(row));
  return block;
}

Lane build_lane(const CardSource& source, std::vector<support::Json> rows, const CardRoles& roles,
                std::size_t max_cards) {
  const std::string_view table = source.table;
  const std::string key_lower = support::utf8::lower(source.key_field);
  CardReader reader(table, key_lower, roles);
  Lane lane;
  lane.name = std::string(table);
  const std::size_t n = std::min(rows.size(), max_cards);
  rows.resize(n);
  const auto shared = std::make_shared<const std::vector<support::Json>>(std::move(rows));
  const std::vector<support::Json>& kept = *shared;
  lane.blocks.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t slot = i % CardReader::kBatch;
    if (slot == 0) reader.gather(std::span(kept).subspan(i, std::min(n - i, CardReader::kBatch)));
    Block& block = lane.blocks.emplace_back();
    // "{table}#{i}"
    char number[24];
    const auto end = std::to_chars(number, number + sizeof number, i).ptr;
    const std::size_t digits = static_cast<std::size_t>(end - number);
    // The callback gives back the length it wrote: the room it is handed may be larger (the
    // grown capacity, with this standard library), and what lies past the id is not written.
    const std::size_t length = table.size() + 1 + digits;
    block.id.resize_and_overwrite(length, [&](char* out, std::size_t) {
      std::memcpy(out, table.data(), table.size());
      out[table.size()] = '#';
      std::memcpy(out + table.size() + 1, number, digits);
      return length;
    });
    block.table.assign(table);
    reader.read(slot, kept[i], block);
    block.row = SharedRow(shared, i);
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

  // Cards in a row mostly share their key's text: a run is counted without a look-up.
  std::map<std::string, std::size_t> counts;
  const std::string* run_text = nullptr;
  std::size_t* run_count = nullptr;
  for (const Lane& lane : trace.lanes) {
    for (const Block& b : lane.blocks) {
      ++trace.rows;
      if (b.time) {
        if (!trace.span)
          trace.span = Span{*b.time, *b.time};
        else
          trace.span = Span{std::min(trace.span->first, *b.time), std::max(trace.span->second, *b.time)};
      }
      if (b.key_value.empty()) continue;
      if (!run_text || *run_text != b.key_value) {
        run_text = &b.key_value;
        run_count = &counts[b.key_value];
      }
      ++*run_count;
    }
  }
  for (auto& [text, count] : counts) trace.matches.push_back({text, count});
  // The map gave text order; a stable sort by count keeps it among equal counts.
  std::stable_sort(trace.matches.begin(), trace.matches.end(),
                   [](const Match& a, const Match& b) { return a.count > b.count; });
  return trace;
}

namespace {

// Looks one path up in many rows. Rows of one table have the same columns, so each level of
// the path remembers the member names of the last object it searched, up to and with the
// member it found there: an object whose names begin the same has its member at the same
// place, and is walked to it rather than searched. Rows are taken a batch at a time and
// walked side by side, so that the memory of one is fetched while another's is compared.
class PathFinder {
 public:
  static constexpr std::size_t kBatch = 16;

  explicit PathFinder(std::string_view path) {
    for (;;) {
      const auto dot = path.find('.');
      levels_.push_back({path.substr(0, dot), {}, false, false});
      if (dot == std::string_view::npos) break;
      path.remove_prefix(dot + 1);
    }
  }

  // The value the path names in each of up to kBatch rows, or null where it names none.
  void find(std::span<const support::Json* const> rows, std::span<const support::Json*> values);

 private:
  using Object = support::Json::object_t;
  using Member = Object::value_type;

  struct Level {
    std::string_view segment;
    // The last searched object's names up to and with the member found, or all of them.
    std::vector<std::string> names;
    bool found = false;  // whether the last of `names` is a member found
    bool known = false;  // whether `names` has been learnt yet
  };

  static void learn(Level& level, const Object& object, const Member* found);

  std::vector<Level> levels_;
};

void PathFinder::learn(Level& level, const Object& object, const Member* found) {
  std::size_t n = 0;
  for (const Member& member : object) {
    if (n < level.names.size())
      level.names[n].assign(member.first);
    else
      level.names.push_back(member.first);
    ++n;
    if (&member == found) break;
  }
  level.names.resize(n);
  level.found = found != nullptr;
  level.known = true;
}

void PathFinder::find(std::span<const support::Json* const> rows,
                      std::span<const support::Json*> values) {
  const std::size_t n = std::min(rows.size(), kBatch);
  std::array<const support::Json*, kBatch> at;  // where each row's search has got to
  std::copy_n(rows.begin(), n, at.begin());
  std::array<bool, kBatch> searching;
  searching.fill(true);
  for (Level& level : levels_) {
    // Which objects can be walked: their names must run as the remembered ones do; when
    // nothing was found, all of them.
    std::array<Object::const_iterator, kBatch> it;
    std::array<bool, kBatch> walking{};
    for (std::size_t k = 0; k < n; ++k) {
      const Object* object = searching[k] ? object_of(*at[k]) : nullptr;
      if (!object) {
        searching[k] = false;
        continue;
      }
      walking[k] = level.known && (level.found ? object->size() >= level.names.size()
                                               : object->size() == level.names.size());
      it[k] = object->begin();
    }
    const std::size_t names = level.names.size();
    for (std::size_t c = 0; c < names; ++c) {
      for (std::size_t k = 0; k < n; ++k) {
        if (!walking[k]) continue;
        if (!same_bytes(it[k]->first, level.names[c])) {
          walking[k] = false;
          continue;
        }
        if (c + 1 < names) ++it[k];  // the found member is the last one compared
      }
    }
    const bool found = level.found;  // what the walked objects hold, before any learning
    for (std::size_t k = 0; k < n; ++k) {
      if (!searching[k]) continue;
      const Member* member;
      if (walking[k]) {
        member = found ? &*it[k] : nullptr;
      } else {
        const Object& object = *object_of(*at[k]);
        member = find_lower(object, level.segment);
        learn(level, object, member);
      }
      if (member)
        at[k] = &member->second;
      else
        searching[k] = false;
    }
  }
  for (std::size_t k = 0; k < n; ++k) values[k] = searching[k] ? at[k] : nullptr;
}

// Hashes std::string keys and looks them up by std::string_view without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

// A card on its way into a re-laned lane: its sort key beside it, so that sorting never
// reaches into the card.
struct Placed {
  bool untimed;
  std::int64_t time;
  std::uint32_t card;   // its place in the trace's order
  std::uint32_t table;  // index among the trace's distinct table names
};

}  // namespace

Trace relane(const Trace& trace, std::string_view field, std::span<const std::string> known) {
  if (field.empty()) return trace;
  const std::string missing = "(no " + std::string(last_segment(field)) + ")";

  // The groups in order of first appearance, and where each name's group is.
  struct Group {
    std::string name;
    std::vector<Placed> cards;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> group_of;
  auto group = [&](std::string_view name) -> Group& {
    auto found = group_of.find(name);
    if (found == group_of.end()) {
      found = group_of.emplace(std::string(name), groups.size()).first;
      groups.push_back({std::string(name), {}});
    }
    return groups[found->second];
  };

  // Table names get numbers as they come; a lane's cards nearly always share their table.
  std::vector<std::string_view> tables;
  std::unordered_map<std::string_view, std::uint32_t> table_of;
  std::string_view last_table;
  std::uint32_t last_table_number = 0;

  std::vector<const Lane*> failed;
  std::vector<const Block*> cards;  // every card of the lanes re-laned, in the trace's order
  cards.reserve(trace.rows);
  PathFinder finder(field);
  std::array<const support::Json*, PathFinder::kBatch> rows, values;
  std::string text;
  for (const Lane& lane : trace.lanes) {
    if (lane.status == LaneStatus::Failed) {
      failed.push_back(&lane);
      continue;
    }
    for (std::size_t i = 0; i < lane.blocks.size(); ++i) {
      const Block& block = lane.blocks[i];
      const std::size_t slot = i % PathFinder::kBatch;
      if (slot == 0) {
        const std::size_t n = std::min(lane.blocks.size() - i, PathFinder::kBatch);
        for (std::size_t k = 0; k < n; ++k) rows[k] = &lane.blocks[i + k].row.get();
        finder.find(std::span(rows).first(n), values);
      }
      std::string_view name = missing;
      if (const support::Json* value = values[slot]) {
        const std::string* string = string_of(*value);
        if (string && !string->empty())
          name = *string;
        else if (put_scalar_text(*value, text))
          name = text;
      }
      if (block.table != last_table || tables.empty()) {
        const auto [at, added] =
            table_of.try_emplace(block.table, static_cast<std::uint32_t>(tables.size()));
        if (added) tables.push_back(block.table);
        last_table = block.table;
        last_table_number = at->second;
      }
      group(name).cards.push_back({!block.time, block.time.value_or(0),
                                   static_cast<std::uint32_t>(cards.size()), last_table_number});
      cards.push_back(&block);
    }
  }
  for (const std::string& value : known) group(value);

  // Each table's place in name order, for the lanes' details.
  std::vector<std::uint32_t> by_name(tables.size());
  std::iota(by_name.begin(), by_name.end(), std::uint32_t{0});
  std::sort(by_name.begin(), by_name.end(),
            [&](std::uint32_t a, std::uint32_t b) { return tables[a] < tables[b]; });
  std::vector<std::uint32_t> table_rank(tables.size());
  for (std::uint32_t r = 0; r < by_name.size(); ++r) table_rank[by_name[r]] = r;

  std::vector<Lane> lanes;  // one per group, in the groups' order
  lanes.reserve(groups.size() + failed.size());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> places(cards.size());  // lane, position
  std::vector<std::uint32_t> ranks;
  for (Group& g : groups) {
    Lane lane;
    lane.name = std::move(g.name);
    if (g.cards.empty()) {
      lane.status = LaneStatus::Awaiting;
      lanes.push_back(std::move(lane));
      continue;
    }
    // By time, untimed cards last, otherwise in the order the trace had them.
    std::stable_sort(g.cards.begin(), g.cards.end(), [](const Placed& a, const Placed& b) {
      return a.untimed != b.untimed ? b.untimed : a.time < b.time;
    });
    lane.blocks.resize(g.cards.size());
    ranks.clear();
    for (std::uint32_t position = 0; position < g.cards.size(); ++position) {
      const Placed& p = g.cards[position];
      places[p.card] = {static_cast<std::uint32_t>(lanes.size()), position};
      if (ranks.empty() || ranks.back() != table_rank[p.table]) ranks.push_back(table_rank[p.table]);
    }
    std::sort(ranks.begin(), ranks.end());
    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
    std::string detail;
    for (std::uint32_t r : ranks) {
      if (!detail.empty()) detail += ", ";
      detail += tables[by_name[r]];
    }
    lane.detail = std::move(detail);
    lane.status = LaneStatus::Reached;
    lanes.push_back(std::move(lane));
  }
  // The cards are copied in the trace's order, which is the order their texts lie in memory.
  for (std::size_t c = 0; c < cards.size(); ++c)
    lanes[places[c].first].blocks[places[c].second] = *cards[c];
  for (const Lane* lane : failed) lanes.push_back(*lane);

  Trace out;
  out.value = trace.value;
  out.key_label = trace.key_label;
  out.lanes = sort_lanes(std::move(lanes));
  out.span = trace.span;
  out.rows = trace.rows;
  out.matches = trace.matches;
  out.partial = trace.partial;
  out.queries = trace.queries;
  out.window = trace.window;
  return out;
}

}  // namespace qor::trace
