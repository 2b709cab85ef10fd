// Calendar arithmetic in IANA time zones over the instants 1970-01-01T00:00:00Z
// to 2199-12-31T23:59:59Z.
//
// Pure: no clock is read; zone names and instants are arguments. The zone
// table is the system tz database. Failures are finished sentences.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <date/date.h>
#include <date/tz.h>

#include "base/system_zone.h"
#include "base/fail.h"

namespace orvel::calendar {

inline constexpr std::int64_t min_instant = 0;
inline constexpr std::int64_t max_instant = 7258118399;  // 2199-12-31T23:59:59Z

// A zone or link of the tz database. Cheap to copy; the table outlives it.
class Zone {
 public:
  std::string_view name() const;
  // The wall-clock reading at `instant` (which must be in range).
  date::local_seconds to_local(std::int64_t instant) const;
  // Offset from UTC in force at `instant`, in seconds.
  std::int64_t offset_at(std::int64_t instant) const;

  const date::time_zone* tz() const { return tz_; }

 private:
  friend Result<Zone> timezone(std::string_view name);
  explicit Zone(const date::time_zone* tz) : tz_(tz) {}
  const date::time_zone* tz_;
};

// Exact, case-sensitive zone or link name of at most 64 bytes (find_zone).
Result<Zone> timezone(std::string_view name);

// The UTC date-time of an instant; refuses instants outside the range.
Result<date::sys_seconds> timestamp(std::int64_t seconds);

// `date`'s year and month moved by `months`, on min(`day`, length of that
// month). The input's own day plays no part.
Result<date::year_month_day> add_months(date::year_month_day date,
                                                            std::int64_t months, std::uint32_t day);

// The instant a wall-clock reading stands for in `zone`. A repeated reading
// takes the earlier instant; a skipped one is refused, or moved forward by
// the length of the gap when `move_forward` is set.
Result<std::int64_t> local_time(date::local_seconds reading, const Zone& zone,
                                                    bool move_forward);

}  // namespace orvel::calendar
