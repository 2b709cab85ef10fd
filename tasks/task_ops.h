// Everything a person does to a task of a list document: reading tasks,
// editing, completing and cancelling (with the next occurrence of a
// repeating task), reminder receipts, pins, deletion, moving between lists
// and restoring from undo history.
//
// Each change is one all-or-nothing change of the document (the list
// document's change protocol): on any failure the document is exactly as it
// was. Optimistic operations take what the caller last saw and do nothing,
// or refuse with a sentence, when the stored task has moved on since.
#ifndef ORVEL_TASKS_TASK_OPS_H_
#define ORVEL_TASKS_TASK_OPS_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "list/document_schema.h"
#include "list/document_tasks.h"
#include "list/list_document.h"
#include "records/records.h"
#include "tasks/messages.h"
#include "base/fail.h"

namespace orvel::document {

// ---- Queries ----

// A live task or occurrence (blocked ones included), or nothing.
Result<std::optional<Task>> task(const Document& doc, std::string_view id);

struct Current {
  Task task;
  Location location;
};
// The live, unblocked task whose due time is exactly `expected_due`.
Result<std::optional<Current>> current(const Document& doc, std::string_view id,
                                                           std::int64_t expected_due);

// The order of `tasks`: open ones by due time first, then finished ones,
// most recently finished first; ties by completion order, then id bytes.
bool listed_before(const Task& a, const Task& b);

// Every live task, open ones by due time first, then finished ones, most
// recently finished first; ties by completion order, then id bytes.
Result<std::vector<Task>> tasks(const Document& doc);
// As tasks, for the one series of `base_id`, in the order of the series
// object's keys.
Result<std::vector<Task>> series_tasks(const Document& doc, std::string_view base_id);
// As tasks, with occurrences that wait for an earlier one.
Result<std::vector<Task>> task_history(const Document& doc);
// As task_history, for the one series of `base_id` (none when the root holds
// no such series), in the order of the series object's keys.
Result<std::vector<Task>> series_history(const Document& doc, std::string_view base_id);
// The occurrences that task_history has and tasks has not: those that wait
// for an earlier one, in tasks' order; by series as series_history.
Result<std::vector<Task>> waiting_tasks(const Document& doc);
Result<std::vector<Task>> series_waiting_tasks(const Document& doc, std::string_view base_id);

// ---- Changes ----

// Runs the step in one change and answers the task `id` as it then reads.
template <typename Step>
Result<std::optional<Task>> mutate(Document& doc, std::string_view id, Step&& step) {
  auto done = doc.transact(std::forward<Step>(step));
  if (!done) return pass(std::move(done));
  return task(doc, id);
}

// Writes the receipt under "{kind}:{due}" at the location ("d" delivered,
// "x" dismissed).
Result<std::optional<Task>> record(Document& doc, std::string_view id, const Location& at,
                                                       std::string_view kind, std::int64_t due,
                                                       const Receipt& receipt);

// Records a planned reminder as shown, when it matches a saved grant, is due
// and is the next one the task expects.
Result<void> deliver_planned(Document& doc, const Reminder& reminder, std::int64_t now,
                                                 std::span<const Reminder> grants);

// Leaves a "deleted:" (or, for a move, "moved:") tombstone holding the
// task's fingerprint. Always answers nothing.
Result<std::optional<Task>> delete_task(Document& doc, std::string_view id, bool moved);

// Opens, completes or cancels a task; finishing cancels open subtasks in
// its notes and completing a repeating task writes its next occurrence.
Result<std::optional<Task>> set_status(Document& doc, std::string_view id,
                                                           TaskStatus status, std::int64_t now);

// ---- Operations ----

namespace op {
// A new task under a fresh random id of 32 lowercase hexadecimal digits.
struct Create {
  Draft draft;
};
struct Update {
  std::string id;
  Draft base;
  Draft draft;
};
struct SetReminder {
  std::string id;
  std::int64_t expected_due = 0;
  std::int64_t due = 0;
};
struct CompleteFromReminder {
  std::string id;
  std::int64_t expected_due = 0;
  std::uint32_t sequence = 0;
};
struct SetStatus {
  std::string id;
  TaskStatus status = TaskStatus::open;
};
struct SetPinned {
  std::string id;
  bool pinned = false;
};
struct Delete {
  std::string id;
};
struct Dismiss {
  std::string id;
  std::int64_t expected_due = 0;
  std::uint32_t sequence = 0;
};
}  // namespace op

using TaskOperation = std::variant<op::Create, op::Update, op::SetReminder, op::CompleteFromReminder, op::SetStatus,
                                   op::SetPinned, op::Delete, op::Dismiss>;

// The task as it reads afterwards, nothing when there was nothing to do, or
// a sentence.
Result<std::optional<Task>> apply(Document& doc, const TaskOperation& operation,
                                                      std::int64_t now);

// A field both sides changed, to different values.
bool conflicting(std::string_view base, std::string_view edited, std::string_view current);

// ---- Restoring and history ----

// Brings a task from `current` (nothing: absent or deleted) to `target`
// (nothing: deleted).
Result<void> restore_task(Document& doc, const std::optional<Task>& current,
                                              const std::optional<Task>& target);
// As restore_task; `moving` revives a moved-out copy for a task coming back.
Result<void> restore_task_inner(Document& doc, const std::optional<Task>& current,
                                                    const std::optional<Task>& target, bool moving);

// Every open tombstone of the location still holds the task's fingerprint
// (or the fingerprint of its older stored form).
Result<bool> matches_deleted_snapshot(State state, const Location& at, const Task& task);

// The id names a task or occurrence this list holds or once held.
Result<bool> has_task_history(const Document& doc, std::string_view id);

struct TaskTransfer {
  std::string id;
  std::int64_t created_at = 0;
  bool moved_out = false;

  bool operator==(const TaskTransfer&) const = default;
};
// Tasks that arrived by a move (live) and tasks moved out of this list.
Result<std::vector<TaskTransfer>> task_transfers(const Document& doc);

// ---- Moving ----

// Moves `task` (as the caller last saw it) from `source` to `destination`.
// The destination is changed first; a failure before that changes neither.
Result<void> move_task_to(Document& source, const Task& task, Document& destination);

}  // namespace orvel::document

#endif  // ORVEL_TASKS_TASK_OPS_H_
