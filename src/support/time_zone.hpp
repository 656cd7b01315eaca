#pragma once
// Times shown in a chosen zone: UTC (the default), the machine's own zone, or any named zone
// of the zone database. The texts always say their zone, so that a reader never has to guess
// which clock a time was read on; the axis ticks fall on round times of that zone's clocks,
// also on the days its clocks are put forward or back.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/time.hpp"

namespace qor::support {

// What "utc" and "local" stand for in a zone choice; any other choice is a zone's name.
inline constexpr std::string_view kUtcChoice = "utc";
inline constexpr std::string_view kLocalChoice = "local";

class TimeZone {
 public:
  TimeZone();  // UTC
  static TimeZone utc() { return {}; }
  // The machine's own zone (TZ, else /etc/localtime); UTC when it cannot be told.
  static TimeZone local();
  // "utc", "local" (either in any letter case) or a zone name such as "Europe/Berlin"
  // (letter case ignored; "UTC" and links such as "US/Eastern" are names too). Anything
  // else is refused with a message that says what is accepted.
  static std::expected<TimeZone, std::string> from_choice(std::string_view choice);

  // The choice as it is remembered: "utc", "local" or the zone's name as the database
  // spells it.
  const std::string& choice() const { return choice_; }
  // The zone's name: "UTC", "Europe/Berlin" (for "local", the machine's zone).
  const std::string& name() const { return name_; }
  bool is_utc() const { return zone_ == nullptr; }

  // Local time minus UTC at the instant, in milliseconds.
  std::int64_t offset_ms(std::int64_t utc_ms) const;
  // The first instant after `utc_ms` at which the offset may change, if the zone has one.
  std::optional<std::int64_t> next_change(std::int64_t utc_ms) const;

  bool operator==(const TimeZone& other) const {
    return choice_ == other.choice_ && name_ == other.name_;
  }

 private:
  std::string choice_;
  std::string name_;
  std::shared_ptr<const void> zone_;  // the database's zone; none for UTC
};

// The names a user can choose from: the database's zones of a place ("Europe/Berlin",
// "America/New_York", ...), in byte order, without "US/Eastern"-like or "Etc/GMT+5"-like
// names.
std::vector<std::string> zone_names();

// An instant as the zone's clocks show it.
struct ZonedTime {
  CivilDate date{};
  unsigned hour = 0, minute = 0, second = 0, milli = 0;
  std::int64_t offset_ms = 0;  // local minus UTC
};
ZonedTime to_zoned(std::int64_t utc_ms, const TimeZone& zone);

// "UTC" for the UTC zone; else the offset at the instant: "+01:00", "-05:00", "+05:45".
std::string zone_label(std::int64_t utc_ms, const TimeZone& zone);
// "12-17 13:14:11.061 UTC", "12-17 14:14:11.061 +01:00": a card's time (format_time's form)
// with its zone.
std::string format_zoned_time(std::int64_t utc_ms, const TimeZone& zone);
// "2026-12-17 14:14:11.061 +01:00": the same with the year, for the document panel.
std::string format_zoned_datetime(std::int64_t utc_ms, const TimeZone& zone);
// A hovered time in UTC and in the chosen zone:
// "12-17 13:14:11.061 UTC · 12-17 14:14:11.061 +01:00 Europe/Berlin"; in UTC the first alone.
std::string format_hover_time(std::int64_t utc_ms, const TimeZone& zone);

// One mark of a time axis, at a round time of the zone's clocks.
struct TimeTick {
  std::int64_t ms = 0;  // the instant, UTC
  std::string text;     // "13:15", "13:14:30", "13:14:11.500"; "12-17" when ticks are days apart
  std::string date;     // "12-17" on the first tick and where the date changes; else empty
  std::string zone;     // zone_label on the first tick and where the offset changes; else empty
  bool operator==(const TimeTick&) const = default;
};
// The tick's whole text: date, time and zone, as far as it has them ("12-17 13:15 +01:00").
std::string tick_label(const TimeTick& tick);

// Ticks from `first` to `last` (both included) at the smallest round step (1, 2, 5 ms ... 1 s,
// 15 s ... 1 h, 3 h, 6 h, 12 h, 1 day ...) that gives at most about `most` of them. Where the
// clocks change, the ticks follow the new clock: hourly ticks over the night the clocks go
// back read 02:00 +02:00, 02:00 +01:00, 03:00 +01:00. An empty span gives one tick at its
// time, to the millisecond; a reversed one gives none.
std::vector<TimeTick> time_ticks(std::int64_t first, std::int64_t last, const TimeZone& zone,
                                 std::size_t most = 6);

}  // namespace qor::support
