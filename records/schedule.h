// Reminder timing and planning.
//
// A task reminds while it is open and its alarm is on: first at its due
// time, then, after each dismissal, after a wait that starts at 15 minutes
// and doubles up to one day. The planner picks a list's next reminders: at
// most one per task, earliest first, at least 60 seconds apart, within the
// next seven days. Nothing here fails or changes a task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <functional>
#include <vector>

#include "records/messages.h"
#include "records/records.h"

namespace orvel::schedule {

inline constexpr std::size_t max_tasks = 4096;
inline constexpr std::size_t max_reminders = 1024;
inline constexpr std::int64_t spacing_seconds = 60;
inline constexpr std::int64_t horizon_seconds = 604800;
using messages::reminder_body;

// Minutes to wait after the dismissal of repetition k (0 = first reminder).
std::int64_t repetition_wait_minutes(std::uint32_t k);

// When the reminder after `notification` is due for `task`, ignoring its
// status and alarm.
std::optional<std::int64_t> ordinary_next(const Task& task, const NotificationState& notification);

// Receipts and last send time are in range and consistent with the base.
bool valid_state(const NotificationState& notification);

// Whether a task takes part in planning at all.
bool valid_task(const Task& task);

// A chosen reminder before it becomes a record.
struct Pending {
  const Task* task = nullptr;
  std::int64_t at = 0;
  std::uint32_t sequence = 0;

  Reminder reminder() const;
};

// What planning reads of a list, in one pass: the tasks that can remind
// (valid, neither completed nor cancelled nor held back), in input order,
// and the latest last send time of every valid task. A completed task is
// never planned but its last send still holds the next reminder back.
class Remindable {
 public:
  // Nothing to plan.
  Remindable() = default;
  // What planning reads of a list's tasks (at most max_tasks of them).
  explicit Remindable(std::span<const Task> tasks);

  // Takes the tasks `held_back` holds out of the plan, as if completed.
  void hold_back(const std::function<bool(const Task&)>& held_back);

  // The same plan and floor as over all of the list's tasks.
  std::vector<Reminder> plan(std::int64_t now, std::size_t limit) const;
  // The plan before its reminders are written out, appended to `plan`: for
  // a caller that keeps only some of them.
  void pick(std::int64_t now, std::size_t limit, std::vector<Pending>& plan) const;
  std::optional<std::int64_t> presentation_floor() const;

 private:
  std::vector<const Task*> tasks_;
  std::optional<std::int64_t> latest_sent_;
  // What does not depend on the time, worked out once so that planning the
  // same tasks again later compares no strings and scans no task per pick:
  // each task's rank, which orders the tasks as their ids do (equal ids
  // share one), its next reminder before the time and the spacing apply
  // (none when it has none), and the tasks with one, earliest first, then
  // by rank, then input order.
  struct Next {
    std::int64_t at;
    std::uint32_t sequence;
  };
  std::vector<std::size_t> rank_;
  std::vector<std::optional<Next>> next_;
  std::vector<std::size_t> order_;
};

// The next reminders of one list, in planned order (non-decreasing `at`).
std::vector<Reminder> reminder_plan(std::span<const Task> tasks, std::int64_t now,
                                    std::size_t limit);

// The earliest instant at which the list's next reminder may be shown.
std::optional<std::int64_t> reminder_presentation_floor(std::span<const Task> tasks);

}  // namespace orvel::schedule
