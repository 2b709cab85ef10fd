#include "records/calendar.h"

#include <chrono>

#include "records/records.h"

namespace orvel::calendar {
namespace {

using std::chrono::seconds;
using Error = std::unexpected<std::string>;

constexpr std::string_view outside_message = "Date is outside the supported range.";

// Readings this far outside the supported years cannot resolve inside it
// (no zone is a day away from UTC), and keep the zone table's arithmetic
// well inside its own limits.
constexpr date::local_seconds earliest_reading{date::local_days{date::year{1969} / 12 / 29}};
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

std::expected<Zone, std::string> timezone(std::string_view name) {
  // "localtime" is the system's own zone file, not a database name, and
  // would mean a different zone on every device.
  if (name.size() > max_zone_name || name.empty() || name == "localtime")
    return Error(std::string(zone_message));
  try {
    return Zone(date::locate_zone(name));
  } catch (const std::exception&) {
    return Error(std::string(zone_message));
  }
}

std::expected<date::sys_seconds, std::string> timestamp(std::int64_t value) {
  if (static_cast<std::uint64_t>(value) > static_cast<std::uint64_t>(max_instant))
    return Error(std::string(range_message));
  return date::sys_seconds{seconds{value}};
}

std::expected<date::year_month_day, std::string> add_months(date::year_month_day from,
                                                            std::int64_t months, std::uint32_t day) {
  std::int64_t index = std::int64_t{int(from.year())} * 12 + (unsigned(from.month()) - 1);
  if (__builtin_add_overflow(index, months, &index)) return Error(std::string(outside_message));
  std::int64_t year = index / 12;
  std::int64_t month = index % 12;
  if (month < 0) {
    month += 12;
    --year;
  }
  // The following month must be formable too, to find this one's length.
  if (year < int(date::year::min()) || year >= int(date::year::max()))
    return Error(std::string(outside_message));
  if (day == 0) return Error("Invalid calendar date.");
  date::year_month ym{date::year{int(year)}, date::month{unsigned(month + 1)}};
  unsigned last = unsigned((ym / date::last).day());
  return ym / date::day{std::min<unsigned>(day, last)};
}

std::expected<std::int64_t, std::string> local_time(date::local_seconds reading, const Zone& zone,
                                                    bool move_forward) {
  if (!formable(reading)) return Error(std::string(range_message));
  const date::time_zone& tz = *zone.tz();
  date::local_info info = tz.get_info(reading);
  seconds offset{};
  switch (info.result) {
    case date::local_info::unique:
      offset = info.first.offset;
      break;
    case date::local_info::ambiguous:
      // The reading under the offset in force before the change is the
      // earlier instant.
      offset = std::max(info.first.offset, info.second.offset);
      break;
    case date::local_info::nonexistent: {
      if (!move_forward) return Error(std::string(clocks_change_message));
      std::optional<seconds> before, after;
      for (seconds s{60}; s <= seconds{172800}; s += seconds{60}) {
        if (!before) before = first_offset(tz, reading - s);
        if (!after) after = first_offset(tz, reading + s);
        if (before && after) break;
      }
      if (!before || !after) return Error("Cannot resolve this local time.");
      date::local_seconds moved = reading + (*after - *before);
      if (!formable(moved)) return Error(std::string(outside_message));
      return local_time(moved, zone, false);
    }
  }
  std::int64_t instant = (reading.time_since_epoch() - offset).count();
  if (auto t = timestamp(instant); !t) return Error(std::move(t.error()));
  return instant;
}

std::expected<std::int64_t, std::string> next_occurrence(const Task& task,
                                                         const Schedule& schedule) {
  auto zone = timezone(task.draft.timezone);
  if (!zone) return Error(std::move(zone.error()));

  std::int64_t base = schedule.recurrence_due.value_or(task.draft.due_at);
  if (auto t = timestamp(base); !t) return Error(std::move(t.error()));
  date::local_days base_date = date::floor<date::days>(zone->to_local(base));

  if (auto t = timestamp(schedule.anchor_due); !t) return Error(std::move(t.error()));
  date::local_seconds anchor = zone->to_local(schedule.anchor_due);
  date::local_days anchor_date = date::floor<date::days>(anchor);
  seconds anchor_time = anchor - anchor_date;
  unsigned anchor_day = unsigned(date::year_month_day{anchor_date}.day());

  date::local_days next_date;
  switch (task.draft.repeat) {
    case Repeat::hourly: {
      // Plain seconds, so the spacing holds through clock changes.
      std::int64_t next = base + 3600;
      if (auto t = timestamp(next); !t) return Error(std::move(t.error()));
      return next;
    }
    case Repeat::daily:
      next_date = base_date + date::days{1};
      break;
    case Repeat::weekly:
      next_date = base_date + date::days{7};
      break;
    case Repeat::monthly:
    case Repeat::yearly: {
      auto d = add_months(date::year_month_day{base_date},
                          task.draft.repeat == Repeat::monthly ? 1 : 12, anchor_day);
      if (!d) return Error(std::move(d.error()));
      next_date = date::local_days{*d};
      break;
    }
    default:
      return Error("Invalid calendar repeat.");
  }
  return local_time(next_date + anchor_time, *zone, true);
}

}  // namespace orvel::calendar
