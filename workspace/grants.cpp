/*
 * Drops reminder grants that a task change has made stale, by comparing the list's tasks before
 * and after the change.
 */
#include <algorithm>

#include "tasks/task_ops.h"
#include "workspace/workspace.h"
#include "base/fail.h"

namespace orvel::workspace {
namespace {

const Task* find(std::span<const Task> tasks, std::string_view id) {
  auto it = std::ranges::find(tasks, id, &Task::id);
  return it == tasks.end() ? nullptr : &*it;
}

// Title and description do not count, so renaming a task keeps its grants.
bool same_schedule(const Task& a, const Task& b) {
  return a.draft.due_at == b.draft.due_at && a.draft.repeat == b.draft.repeat &&
         a.draft.timezone == b.draft.timezone && a.draft.alarm == b.draft.alarm;
}

}  // namespace

// If the tasks cannot be read, the grants stay untouched.
Result<void> List::invalidate_grants(std::span<const Task> before) {
  if (native_grants.empty()) return {};
  auto now = tasks();
  if (!now) return pass(std::move(now));
  std::erase_if(native_grants, [&](const Reminder& grant) {
    const Task* current = find(**now, grant.task_id);
    const Task* earlier = find(before, grant.task_id);
    // A task reads as completed once finished either way; a cancelled one
    // keeps its grants.
    bool completed = current && current->completed && !current->cancelled;
    // A task missing from `before` has no schedule to compare, so its grant goes too.
    return !current || completed || !earlier || !same_schedule(*earlier, *current);
  });
  return {};
}

}  // namespace orvel::workspace
