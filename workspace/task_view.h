// One task as the page shows it in a snapshot row.
#ifndef ORVEL_WORKSPACE_TASK_VIEW_H_
#define ORVEL_WORKSPACE_TASK_VIEW_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/json.h"
#include "records/records.h"
#include "base/fail.h"

namespace orvel {

struct TaskView {
  std::string id;
  std::string listId;
  std::string title;
  std::string description;
  std::int64_t due = 0;  // milliseconds
  Repeat repeat = Repeat::none;
  AlarmMode alarm = AlarmMode::on;
  std::uint32_t notificationSequenceBase = 0;
  bool pinned = false;
  bool cancelled = false;
  std::optional<std::int64_t> completedAt;  // milliseconds
  std::uint64_t order = 0;
  std::string timezone;

  // The row of a task in the given list. Times must show as milliseconds
  // from 1970 to the end of 2199, else "Choose a date between 1970 and 2199.".
  static Result<TaskView> from_task(std::string_view list_id, Task task);

  // All thirteen keys; "completedAt" is null when absent.
  json::Value to_value() const;
  // The row the page sends back: strict about keys and types;
  // "notificationSequenceBase", "pinned" and "completedAt" may be absent.
  static Result<TaskView> from_value(const json::Value& value);

  bool operator==(const TaskView&) const = default;
};

}  // namespace orvel

#endif  // ORVEL_WORKSPACE_TASK_VIEW_H_
