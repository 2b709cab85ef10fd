/*
 * Converts between instants and wall-clock readings through the tz table, and moves dates by whole
 * months. A caller first gets a Zone from timezone(), which refuses unknown names, and passes it
 * to local_time(). There a reading is bounds-checked, matched to an offset and turned into an
 * instant, which timestamp() checks last. add_months() works on the calendar alone and needs no
 * zone.
 */
#include "records/calendar.h"

#include <chrono>
#include <optional>

#include "records/messages.h"
#include "base/fail.h"

namespace orvel::calendar {
namespace {

using std::chrono::seconds;
using Error = std::unexpected<std::string>;

// Readings this far outside the supported years cannot resolve inside it
// (no zone is a day away from UTC), and keep the zone table's arithmetic
// well inside its own limits.
constexpr date::local_seconds earliest_reading{date::local_days{date::year{1969} / 12 / 29}};
// Exclusive: the last reading accepted is 2200-01-02T23:59:59.
constexpr date::local_seconds latest_reading{date::local_days{date::year{2200} / 1 / 3}};

bool formable(date::local_seconds reading) {
  return reading >= earliest_reading && reading < latest_reading;
}

// Offset of the first resolution of a reading, or none when it is skipped.
std::optional<seconds> first_offset(const date::time_zone& tz, date::local_seconds reading) {
  if (!formable(reading)) return std::nullopt;
  date::local_info info = tz.get_info(reading);
  if (info.result == date::local_info::nonexistent) return std::nullopt;
  return info.first.offset;
}

}  // namespace

std::string_view Zone::name() const { return tz_->name(); }

date::local_seconds Zone::to_local(std::int64_t instant) const {
  return tz_->to_local(date::sys_seconds{seconds{instant}});
}

std::int64_t Zone::offset_at(std::int64_t instant) const {
  return tz_->get_info(date::sys_seconds{seconds{instant}}).offset.count();
}

Result<Zone> timezone(std::string_view name) {
  const date::time_zone* tz = find_zone(name);
  if (!tz) return Error(std::string(messages::kChooseZone));
  return Zone(tz);
}

Result<date::sys_seconds> timestamp(std::int64_t value) {
  // As unsigned, a negative value becomes huge (-1 is 2^64 - 1), so one comparison refuses both
  // ends of the range.
  if (static_cast<std::uint64_t>(value) > static_cast<std::uint64_t>(max_instant))
    return Error(std::string(messages::kDateRange));
  return date::sys_seconds{seconds{value}};
}

Result<date::year_month_day> add_months(date::year_month_day from,
                                                            std::int64_t months, std::uint32_t day) {
  std::int64_t index = std::int64_t{int(from.year())} * 12 + (unsigned(from.month()) - 1);
  if (__builtin_add_overflow(index, months, &index)) return Error(std::string(messages::kDateOutsideRange));
  std::int64_t year = index / 12;
  std::int64_t month = index % 12;
  // Division truncates toward zero, so a negative index leaves a negative remainder: index -1
  // gives year 0, month -1, corrected here to December of year -1.
  if (month < 0) {
    month += 12;
    --year;
  }
  // The following month must be formable too, to find this one's length.
  if (year < int(date::year::min()) || year >= int(date::year::max()))
    return Error(std::string(messages::kDateOutsideRange));
  // The clamp below only lowers a day, so zero would pass through it into an invalid date.
  if (day == 0) return Error(messages::kInvalidCalendarDate);
  date::year_month ym{date::year{int(year)}, date::month{unsigned(month + 1)}};
  unsigned last = unsigned((ym / date::last).day());
  return ym / date::day{std::min<unsigned>(day, last)};
}

Result<std::int64_t> local_time(date::local_seconds reading, const Zone& zone,
                                                    bool move_forward) {
  if (!formable(reading)) return Error(std::string(messages::kDateRange));
  const date::time_zone& tz = *zone.tz();
  date::local_info info = tz.get_info(reading);
  seconds offset{};
  switch (info.result) {
    case date::local_info::unique:
      offset = info.first.offset;
      break;
    // A larger offset subtracts more: 01:30 with offsets 3600 and 0 becomes 00:30 UTC, not 01:30.
    case date::local_info::ambiguous:
      // The reading under the offset in force before the change is the
      // earlier instant.
      offset = std::max(info.first.offset, info.second.offset);
      break;
    case date::local_info::nonexistent: {
      if (!move_forward) return Error(std::string(messages::kClocksChange));
      std::optional<seconds> before, after;
      // Steps outward a minute at a time, up to two days, keeping the nearest offset on each side.
      // For 02:30 in a gap from 02:00 to 03:00, 03:00 and 01:59 supply them; offsets 3600 and 7200
      // then move the reading to 03:30.
      for (seconds s{60}; s <= seconds{172800}; s += seconds{60}) {
        if (!before) before = first_offset(tz, reading - s);
        if (!after) after = first_offset(tz, reading + s);
        if (before && after) break;
      }
      if (!before || !after) return Error(messages::kCannotResolveLocalTime);
      date::local_seconds moved = reading + (*after - *before);
      if (!formable(moved)) return Error(std::string(messages::kDateOutsideRange));
      // Passing false limits the recursion to one level: a moved reading that is skipped too is
      // refused.
      return local_time(moved, zone, false);
    }
  }
  std::int64_t instant = (reading.time_since_epoch() - offset).count();
  // formable() leaves days of slack, so the instant needs its own check: 1970-01-01T00:30 at
  // offset 3600 gives -1800 and is refused.
  if (auto t = timestamp(instant); !t) return Error(std::move(t.error()));
  return instant;
}

}  // namespace orvel::calendar
