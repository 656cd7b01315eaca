/*
 * Wraps ICU's time-zone database to choose a zone by name, to turn UTC instants into local
 * wall-clock fields and labels, and to lay out axis ticks at round local times. A TimeZone holds
 * the user's choice, a display name and a shared ICU zone; without an ICU zone offset_ms gives 0,
 * so UTC names and an undetected host zone are kept without one. from_choice takes the UTC or
 * local keyword, or a database name in any letter case. to_zoned adds the offset and splits the
 * local milliseconds into a date and a clock, which the formatters then print. time_ticks picks a
 * step and walks from the first instant to the last, consulting offset_ms and next_change so that
 * each tick lands on a round local time even across clock changes.
 */
#include "support/time_zone.hpp"

#include <unicode/basictz.h>
#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

namespace qor::support {

namespace {

// All durations here are in milliseconds.
constexpr std::int64_t kSecond = 1000, kMinute = 60 * kSecond, kHour = 60 * kMinute,
                       kDay = 24 * kHour;

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Only A to Z are folded; every other byte stays as it is, so non-ASCII text compares byte for
// byte.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// zone_ is stored type-erased, and this cast back requires that it only ever holds an
// icu::TimeZone, as both assignments in this file ensure.
const icu::TimeZone* icu_zone(const std::shared_ptr<const void>& zone) {
  return static_cast<const icu::TimeZone*>(zone.get());
}

// The database's zone of exactly this name, or none: ICU hands back "Etc/Unknown" for a
// name it does not know, and reads "GMT+5"-like texts as zones of their own; only the
// database's own names count here.
std::unique_ptr<icu::TimeZone> system_zone(std::string_view name) {
  const icu::UnicodeString id = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
  UErrorCode status = U_ZERO_ERROR;
  UBool is_system = false;
  icu::UnicodeString canonical;
  // is_system is set only for IDs in the database, so createTimeZone below is reached only for a
  // known name and never yields the unknown-zone fallback.
  icu::TimeZone::getCanonicalID(id, canonical, is_system, status);
  if (U_FAILURE(status) || !is_system) return nullptr;
  return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(id));
}

// The database's spelling of a name given in any letter case, or none.
std::optional<std::string> spelled_name(std::string_view name) {
  // Scans every zone ID on each call and returns the first case-insensitive match; from_choice
  // calls it only after an exact lookup has failed.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::StringEnumeration> all(icu::TimeZone::createEnumeration(status));
  if (U_FAILURE(status) || !all) return std::nullopt;
  const std::string wanted = ascii_lower(name);
  while (const icu::UnicodeString* id = all->snext(status)) {
    if (U_FAILURE(status)) break;
    std::string text = utf8(*id);
    if (ascii_lower(text) == wanted) return text;
  }
  return std::nullopt;
}

// Compared in lower case; from_choice and local() keep zones with these names without an ICU zone,
// so their offset comes from offset_ms's zero path.
bool is_utc_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return lower == "utc" || lower == "etc/utc" || lower == "etc/uct" || lower == "uct" ||
         lower == "zulu" || lower == "etc/zulu" || lower == "universal" ||
         lower == "etc/universal";
}

// Floor division and the matching remainder, for instants before 1970 too.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // C++ division truncates toward zero, so a negative quotient with a remainder is moved down by
  // one: floor_div(-1, kDay) is -1, not 0, putting -1 ms on 1969-12-31.
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Keeps only the last two decimal digits: 7 becomes "07" and 123 becomes "23".
std::string two(unsigned v) {
  std::string out(2, '0');
  out[0] = static_cast<char>('0' + v / 10 % 10);
  out[1] = static_cast<char>('0' + v % 10);
  return out;
}

// Three digits, zero-padded: 5 becomes "005".
std::string three(unsigned v) { return two(v / 10) + static_cast<char>('0' + v % 10); }

std::string month_day(const ZonedTime& z) { return two(z.date.month) + "-" + two(z.date.day); }

std::string clock(const ZonedTime& z) {
  return two(z.hour) + ":" + two(z.minute) + ":" + two(z.second) + "." + three(z.milli);
}

// For example, -19800000 ms gives 330 minutes, which prints as "-05:30"; any seconds in the offset
// are dropped.
std::string offset_label(std::int64_t offset_ms) {
  const char sign = offset_ms < 0 ? '-' : '+';
  const std::int64_t minutes = (offset_ms < 0 ? -offset_ms : offset_ms) / kMinute;
  return sign + two(static_cast<unsigned>(minutes / 60)) + ":" +
         two(static_cast<unsigned>(minutes % 60));
}

}  // namespace

// The default is UTC, with no ICU zone, so offset_ms returns 0.
TimeZone::TimeZone() : choice_(kUtcChoice), name_("UTC") {}

// The choice is remembered as local even when detection fails, yields Etc/Unknown or names UTC; in
// those cases the zone keeps the default UTC name and has no ICU zone.
TimeZone TimeZone::local() {
  TimeZone z;
  z.choice_ = std::string(kLocalChoice);
  std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
  if (!host) return z;
  icu::UnicodeString id;
  host->getID(id);
  const std::string name = utf8(id);
  if (name.empty() || name == "Etc/Unknown" || is_utc_name(name)) return z;
  z.name_ = name;
  z.zone_ = std::shared_ptr<const icu::TimeZone>(std::move(host));
  return z;
}

// The steps run in order: the keywords in any case, then the character filter, then an exact
// lookup, then a case-insensitive respelling looked up again. For example, "europe/berlin" fails
// the exact lookup, is respelled "Europe/Berlin", and that spelling becomes both the choice and
// the name.
std::expected<TimeZone, std::string> TimeZone::from_choice(std::string_view choice) {
  const std::string lower = ascii_lower(choice);
  if (lower == kUtcChoice) return TimeZone();
  if (lower == kLocalChoice) return local();
  // Every refusal gives the same message, quoting the text as given.
  const auto refused = [&] {
    return std::unexpected("unknown time zone \u201c" + std::string(choice) +
                           "\u201d \u2014 use utc, local or a zone name such as Europe/Berlin");
  };
  // Names are short ASCII paths; anything else is not looked up at all.
  if (choice.empty() || choice.size() > 64 ||
      !std::all_of(choice.begin(), choice.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '/' || c == '_' || c == '-' || c == '+';
      }))
    return refused();
  std::string name(choice);
  std::unique_ptr<icu::TimeZone> zone = system_zone(name);
  if (!zone) {
    auto spelled = spelled_name(name);
    if (!spelled) return refused();
    name = std::move(*spelled);
    zone = system_zone(name);
    if (!zone) return refused();
  }
  TimeZone z;
  z.choice_ = name;
  z.name_ = name;
  // UTC-like names keep their name but drop the ICU zone, so they behave like the default UTC
  // zone.
  if (!is_utc_name(name)) z.zone_ = std::shared_ptr<const icu::TimeZone>(std::move(zone));
  return z;
}

// Only names starting with an area prefix are kept, so bare names and Etc/ names are left out; the
// sort is by byte, which puts uppercase before lowercase.
std::vector<std::string> zone_names() {
  // The database's names under the areas of the world, old spellings ("Asia/Calcutta")
  // beside the new ("Asia/Kolkata"): a user may know either.
  static constexpr std::string_view kAreas[] = {"Africa/",  "America/", "Antarctica/",
                                                "Arctic/",  "Asia/",    "Atlantic/",
                                                "Australia/", "Europe/", "Indian/", "Pacific/"};
  std::vector<std::string> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::StringEnumeration> all(icu::TimeZone::createEnumeration(status));
  if (U_FAILURE(status) || !all) return out;
  while (const icu::UnicodeString* id = all->snext(status)) {
    if (U_FAILURE(status)) break;
    std::string name = utf8(*id);
    if (std::any_of(std::begin(kAreas), std::end(kAreas),
                    [&](std::string_view area) { return name.starts_with(area); }))
      out.push_back(std::move(name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// With local set to false, ICU reads the instant as UTC; the standard and daylight parts are
// summed, and an ICU failure yields 0, the same as UTC.
std::int64_t TimeZone::offset_ms(std::int64_t utc_ms) const {
  const icu::TimeZone* zone = icu_zone(zone_);
  if (!zone) return 0;
  std::int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  zone->getOffset(static_cast<UDate>(utc_ms), false, raw, dst, status);
  if (U_FAILURE(status)) return 0;
  return static_cast<std::int64_t>(raw) + dst;
}

// Transitions come only from BasicTimeZone subclasses; any other zone, and the absence of an ICU
// zone, reports no change.
std::optional<std::int64_t> TimeZone::next_change(std::int64_t utc_ms) const {
  const auto* zone = dynamic_cast<const icu::BasicTimeZone*>(icu_zone(zone_));
  if (!zone) return std::nullopt;
  icu::TimeZoneTransition transition;
  if (!zone->getNextTransition(static_cast<UDate>(utc_ms), false, transition))
    return std::nullopt;
  const UDate at = transition.getTime();
  // A transition must lie strictly after the given instant, and one beyond 9e15 ms (about 285,000
  // years) is dropped, which keeps the cast well inside the int64 range.
  if (!(at > static_cast<UDate>(utc_ms)) || at > 9.0e15) return std::nullopt;
  return static_cast<std::int64_t>(at);
}

// For example, utc_ms -1 with offset 0 gives days -1 and rest 86399999, which is 23:59:59.999 on
// 1969-12-31.
ZonedTime to_zoned(std::int64_t utc_ms, const TimeZone& zone) {
  ZonedTime z;
  z.offset_ms = zone.offset_ms(utc_ms);
  const std::int64_t local = utc_ms + z.offset_ms;
  const std::int64_t days = floor_div(local, kDay);
  const std::int64_t rest = local - days * kDay;
  z.date = civil_from_days(days);
  z.hour = static_cast<unsigned>(rest / kHour);
  z.minute = static_cast<unsigned>(rest / kMinute % 60);
  z.second = static_cast<unsigned>(rest / kSecond % 60);
  z.milli = static_cast<unsigned>(rest % kSecond);
  return z;
}

std::string zone_label(std::int64_t utc_ms, const TimeZone& zone) {
  if (zone.is_utc()) return "UTC";
  return offset_label(zone.offset_ms(utc_ms));
}

// Prints no year, for example "05-01 10:00:00.000 +02:00"; the label is taken from the same offset
// that was used for the fields.
std::string format_zoned_time(std::int64_t utc_ms, const TimeZone& zone) {
  const ZonedTime z = to_zoned(utc_ms, zone);
  return month_day(z) + " " + clock(z) + " " +
         (zone.is_utc() ? std::string("UTC") : offset_label(z.offset_ms));
}

std::string format_zoned_datetime(std::int64_t utc_ms, const TimeZone& zone) {
  const ZonedTime z = to_zoned(utc_ms, zone);
  char year[24];
  // The year is padded to at least four digits, and the buffer has room for any long long,
  // including its sign.
  std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(z.date.year));
  return std::string(year) + "-" + month_day(z) + " " + clock(z) + " " +
         (zone.is_utc() ? std::string("UTC") : offset_label(z.offset_ms));
}

// The UTC time always comes first, and the chosen zone's time and name are added after it only
// when they differ.
std::string format_hover_time(std::int64_t utc_ms, const TimeZone& zone) {
  const std::string utc = format_zoned_time(utc_ms, TimeZone::utc());
  if (zone.is_utc()) return utc;
  return utc + " \u00b7 " + format_zoned_time(utc_ms, zone) + " " + zone.name();
}

// Joins the date, text and zone with single spaces, skipping empty parts and text equal to the
// date, which is how day steps carry their date.
std::string tick_label(const TimeTick& tick) {
  std::string out = tick.date;
  if (!tick.text.empty() && tick.text != tick.date) {
    if (!out.empty()) out += ' ';
    out += tick.text;
  }
  if (!tick.zone.empty()) {
    if (!out.empty()) out += ' ';
    out += tick.zone;
  }
  return out;
}

// Returns no ticks when first is after last; when they are equal, it returns one tick with the
// full clock, date and zone.
std::vector<TimeTick> time_ticks(std::int64_t first, std::int64_t last, const TimeZone& zone,
                                 std::size_t most) {
  std::vector<TimeTick> ticks;
  if (first > last) return ticks;
  // At least two ticks are allowed, which also keeps the later division by most - 1 away from
  // zero.
  most = std::max<std::size_t>(most, 2);
  if (first == last) {
    const ZonedTime z = to_zoned(first, zone);
    ticks.push_back({first, clock(z), month_day(z), zone_label(first, zone)});
    return ticks;
  }
  // The steps rise in size, and the first step whose tick count fits within most is chosen. For
  // example, a 10-minute span with most set to 6 gives 11 ticks at 1 min and 6 at 2 min, so the
  // step is 2 min.
  static constexpr std::array<std::int64_t, 32> kSteps = {
      1,           2,           5,           10,          20,          50,
      100,         200,         500,         kSecond,     2 * kSecond, 5 * kSecond,
      10 * kSecond, 15 * kSecond, 30 * kSecond, kMinute,   2 * kMinute, 5 * kMinute,
      10 * kMinute, 15 * kMinute, 30 * kMinute, kHour,     2 * kHour,   3 * kHour,
      6 * kHour,   12 * kHour,  kDay,        2 * kDay,    7 * kDay,    14 * kDay,
      30 * kDay,   365 * kDay};
  // The span in an unsigned count: the ends may lie far apart.
  const std::uint64_t span = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
  std::int64_t step = kSteps.back();
  for (std::int64_t s : kSteps) {
    if (span / static_cast<std::uint64_t>(s) + 1 <= most) {
      step = s;
      break;
    }
  }
  // Even 365 days gives too many ticks, so the step becomes a whole number of days large enough
  // that at most most ticks fit.
  if (span / static_cast<std::uint64_t>(step) + 1 > most) {
    // Wider than the widest step allows: years apart, in whole multiples of it.
    const std::uint64_t days = span / (most - 1) / static_cast<std::uint64_t>(kDay) + 1;
    step = static_cast<std::int64_t>(days) * kDay;
  }

  // The next round local time at or after u, in the offset u has; where the offset changes
  // before it, the search goes on from the change in the new offset.
  std::int64_t u = first;
  std::optional<std::int64_t> last_offset;
  std::string last_date;
  // Bounds on the work: ticks, and clock changes passed between two ticks (twice a year in
  // most zones, so a tick decades from the last passes many).
  std::size_t changes = 0;
  // guard caps the number of ticks made; a jump to a clock change undoes its increment and counts
  // against changes instead, which is capped at 8192.
  for (std::size_t guard = 0; guard < 4 * most + 64 && u <= last; ++guard) {
    const std::int64_t offset = zone.offset_ms(u);
    const std::int64_t local = u + offset;
    // Round up to the step; day steps count whole local days from 1970-01-01.
    const std::int64_t round = (floor_div(local - 1, step) + 1) * step;
    const std::int64_t at = round - offset;
    // If the round time would fall at or after a clock change that lies within the span, the
    // search restarts at the change so that the rounding uses the new offset.
    if (const auto change = zone.next_change(u);
        change && at >= *change && *change <= last && ++changes < 8192) {
      u = *change;
      --guard;
      continue;
    }
    if (at > last) break;
    const ZonedTime z = to_zoned(at, zone);
    TimeTick tick;
    tick.ms = at;
    const std::string date = month_day(z);
    // The label's detail follows the step: a date for day steps, hh:mm for minute steps, seconds
    // for second steps, and milliseconds below that.
    if (step >= kDay) {
      tick.text = date;
    } else if (step >= kMinute) {
      tick.text = two(z.hour) + ":" + two(z.minute);
    } else if (step >= kSecond) {
      tick.text = two(z.hour) + ":" + two(z.minute) + ":" + two(z.second);
    } else {
      tick.text = clock(z);
    }
    // The date is shown only on the first tick of each local day, and the zone only on the first
    // tick and wherever the offset changes.
    if (date != last_date) tick.date = date;
    if (!last_offset || *last_offset != z.offset_ms) tick.zone = zone_label(at, zone);
    last_date = date;
    last_offset = z.offset_ms;
    ticks.push_back(std::move(tick));
    // Stops before at + 1 would overflow at the largest instant.
    if (at == std::numeric_limits<std::int64_t>::max()) break;
    u = at + 1;
  }
  return ticks;
}

}  // namespace qor::support
