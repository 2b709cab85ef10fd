// The next occurrence of a repeating task: calendar arithmetic over a task
// record, kept apart so that the calendar needs no records and records need
// only the calendar.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "records/records.h"
#include "base/fail.h"

namespace orvel::calendar {

// The due time of the occurrence after the task's current one, kept on the
// schedule's anchor time of day and day of the month.
Result<std::int64_t> next_occurrence(const Task& task,
                                                         const Schedule& schedule);

}  // namespace orvel::calendar
