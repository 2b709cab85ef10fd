/*
 * Moves a repeating task on by one period in its own time zone: the date steps from the current
 * occurrence, while the anchor supplies the time of day and, for months and years, the day; hourly
 * steps ignore the anchor.
 */
#include "records/recurrence.h"

#include <chrono>

#include "records/calendar.h"
#include "records/messages.h"
#include "base/fail.h"

namespace orvel::calendar {

Result<std::int64_t> next_occurrence(const Task& task,
                                                         const Schedule& schedule) {
  auto zone = timezone(task.draft.timezone);
  if (!zone) return pass(std::move(zone));

  // When both are set and differ, the series steps from the recurrence due time, not from the
  // draft's due time.
  std::int64_t base = schedule.recurrence_due.value_or(task.draft.due_at);
  if (auto t = timestamp(base); !t) return pass(std::move(t));
  date::local_days base_date = date::floor<date::days>(zone->to_local(base));

  if (auto t = timestamp(schedule.anchor_due); !t) return pass(std::move(t));
  date::local_seconds anchor = zone->to_local(schedule.anchor_due);
  date::local_days anchor_date = date::floor<date::days>(anchor);
  std::chrono::seconds anchor_time = anchor - anchor_date;
  unsigned anchor_day = unsigned(date::year_month_day{anchor_date}.day());

  date::local_days next_date;
  switch (task.draft.repeat) {
    case Repeat::hourly: {
      // Plain seconds, so the spacing holds through clock changes.
      std::int64_t next = base + 3600;
      if (auto t = timestamp(next); !t) return pass(std::move(t));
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
      // The day wanted is the anchor's, not the base date's: from 28 February with an anchor on
      // the 31st, March is asked for day 31.
      auto d = add_months(date::year_month_day{base_date},
                          task.draft.repeat == Repeat::monthly ? 1 : 12, anchor_day);
      if (!d) return pass(std::move(d));
      next_date = date::local_days{*d};
      break;
    }
    default:
      return fail(messages::kInvalidCalendarRepeat);
  }
  // Wall-clock time is kept, so a daily 09:00 stays 09:00 even where a clock change makes the step
  // 23 or 25 hours.
  return local_time(next_date + anchor_time, *zone, true);
}

}  // namespace orvel::calendar
