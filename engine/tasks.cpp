/*
 * Carries out the commands that edit, move, reorder and archive tasks, and records what undo needs
 * for each. Most edits go through per_target, which finds the tasks, applies one document
 * operation per target and hands the earlier state to remember. UpdateTask, MoveTasks,
 * ReorderTasks and ArchiveTasks have their own steps, the last three with their own kind of
 * history entry. The earlier state must be taken before the first change, because the undo entry
 * is made from it. Ending::common reports a change, and Ending::unchanged leaves the history
 * alone.
 */
#include <algorithm>
#include <map>
#include <optional>

#include "base/fail.h"
#include "engine/messages.h"
#include "tasks/task_ops.h"
#include "engine/engine.h"
#include "engine/ops.h"

namespace orvel::workspace::ops {
namespace {


// A repeating task's new due time: 23:59:00 today in its own zone.
inline constexpr std::chrono::seconds kEndOfDay{86340};

using Operation = std::optional<document::TaskOperation>;

// The shared shape of the per-target edits: each target's operation (none
// skips it) is applied in order, then the changes become one undo entry.
template <typename Build>
Outcome per_target(Workspace& w, std::span<const Target> wanted, std::int64_t now, Build&& build) {
  auto resolved = targets(w.lists, wanted);
  if (!resolved) return pass(std::move(resolved));
  auto& [list_ids, before] = *resolved;
  for (const auto& target : wanted) {
    // The task comes from the index taken before the loop, so build sees it as it was before this
    // command. The reference points into before, which is why before is moved away only after the
    // loop.
    const Task& task = before.at(std::pair{target.list_id, target.task_id});
    Result<Operation> operation = build(task);
    if (!operation) return pass(std::move(operation));
    if (!*operation) continue;
    auto done = w.list(target.list_id)->on_document([&](document::Document& d) { return document::apply(d, **operation, now); });
    if (!done) return pass(std::move(done));
  }
  if (auto ok = remember(w, std::move(before), list_ids); !ok) return pass(ok);
  return Ending::common;
}

// The update carries the draft as it stood next to the edited one, so the document is given both
// sides of the change and not just the new values.
document::TaskOperation edit(const Task& task, Draft edited) {
  return document::op::Update{task.id, task.draft, std::move(edited)};
}

// The day is the one in the task's zone, not in UTC. At 22:30 UTC on 1 May a zone two hours ahead
// already reads 00:30 on 2 May, so the result is 23:59 on 2 May there, or 21:59 UTC.
Result<std::int64_t> end_of_today(std::string_view zone_name, std::int64_t now) {
  auto zone = timezone(zone_name);
  if (!zone) return pass(std::move(zone));
  const date::local_days today = date::floor<date::days>(zone->to_local(now));
  auto instant = calendar::local_time(today + kEndOfDay, *zone, false);
  if (!instant) return fail(engine::messages::kReminderTime);
  return *instant;
}

}  // namespace

Outcome run(Workspace& w, Command::SetTaskStatus& c, std::int64_t now, json::Value&) {
  return per_target(w, c.targets, now, [&](const Task& task) -> Result<Operation> {
    return document::op::SetStatus{task.id, c.status};
  });
}

Outcome run(Workspace& w, Command::SetPinned& c, std::int64_t now, json::Value&) {
  return per_target(w, c.targets, now, [&](const Task& task) -> Result<Operation> {
    return document::op::SetPinned{task.id, c.pinned};
  });
}

Outcome run(Workspace& w, Command::DeleteTasks& c, std::int64_t now, json::Value&) {
  return per_target(w, c.targets, now, [&](const Task& task) -> Result<Operation> {
    return document::op::Delete{task.id};
  });
}

Outcome run(Workspace& w, Command::SetReminder& c, std::int64_t now, json::Value&) {
  // This must come before the cast: -5 as an unsigned 64-bit number would be 18446744073709551611.
  // The parser accepts negative values, so the range is kept here.
  if (c.due < 0) return fail(kDateRange);
  auto due = seconds(static_cast<std::uint64_t>(c.due));
  if (!due) return pass(std::move(due));
  return per_target(w, c.targets, now, [&](const Task& task) -> Result<Operation> {
    return document::op::SetReminder{task.id, task.draft.due_at, *due};
  });
}

Outcome run(Workspace& w, Command::SetRecurrence& c, std::int64_t now, json::Value&) {
  return per_target(w, c.targets, now, [&](const Task& task) -> Result<Operation> {
    // A task that already repeats this way is skipped, so choosing the same value again does not
    // move its due time.
    if (task.draft.repeat == c.repeat) return std::nullopt;
    Draft edited = task.draft;
    edited.repeat = c.repeat;
    // Any real repeat replaces the due time with the end of today. Switching to none leaves the
    // due time as it was.
    if (c.repeat != Repeat::none) {
      auto due = end_of_today(task.draft.timezone, now);
      if (!due) return pass(std::move(due));
      edited.due_at = *due;
    }
    return edit(task, std::move(edited));
  });
}

Outcome run(Workspace& w, Command::SetAlarm& c, std::int64_t now, json::Value&) {
  return per_target(w, c.targets, now, [&](const Task& task) -> Result<Operation> {
    if (task.draft.alarm == c.alarm) return std::nullopt;
    Draft edited = task.draft;
    edited.alarm = c.alarm;
    return edit(task, std::move(edited));
  });
}

Outcome run(Workspace& w, Command::UpdateTask& c, std::int64_t now, json::Value&) {
  // Both the row the editor started from and the draft it sends must name the task in the command.
  // Otherwise text meant for one task could be written to another.
  if (c.original.listId != c.list_id || c.original.id != c.task_id || c.draft.listId != c.list_id ||
      c.draft.id != c.task_id) {
    return fail(engine::messages::kOtherEditor);
  }
  // The starting point is the row the caller edited, not the task as it is now. It serves both to
  // read the new draft and as the original side of the update.
  auto original = as_draft(c.original);
  if (!original) return pass(std::move(original));
  auto edited = task_draft(w.timezone, c.draft, &*original, now);
  if (!edited) return pass(std::move(edited));
  const ListIdSet list_ids{c.list_id};
  auto before = task_index(w.lists, list_ids);
  if (!before) return pass(std::move(before));
  document::TaskOperation update = document::op::Update{c.task_id, std::move(*original), std::move(*edited)};
  auto done = w.list(c.list_id)->on_document([&](document::Document& d) { return document::apply(d, update, now); });
  if (!done) return pass(std::move(done));
  if (auto ok = remember(w, std::move(*before), list_ids); !ok) return pass(ok);
  return Ending::common;
}

Outcome run(Workspace& w, Command::MoveTasks& c, std::int64_t, json::Value&) {
  auto resolved = targets(w.lists, c.targets);
  if (!resolved) return pass(std::move(resolved));
  auto& [list_ids, before] = *resolved;
  const std::string& destination = c.destination_list_id;
  if (!w.list(destination)) return fail(kListGone);
  std::vector<Target> moving;
  for (const auto& t : c.targets)
    if (t.list_id != destination) moving.push_back(t);
  if (moving.empty()) return Ending::unchanged;
  // Ids must be unique among the tasks being moved, because they end up in one list. Moving t1
  // from list a and t1 from list b to list c is refused before anything changes.
  std::set<std::string_view> task_ids;
  for (const auto& t : moving)
    if (!task_ids.insert(t.task_id).second) return fail(engine::messages::kSameDestination);
  // The insert succeeds only if no target named the destination list. Its tasks are then added to
  // before, so that task_changes can compare both ends of the move.
  if (list_ids.insert(destination).second) {
    auto arriving = task_index(w.lists, ListIdSet{destination});
    if (!arriving) return pass(std::move(arriving));
    before.merge(*arriving);
  }
  for (const auto& t : moving) {
    const Task& task = before.at(std::pair{t.list_id, t.task_id});
    if (auto ok = move_task(w.lists, t.list_id, destination, task); !ok) return pass(ok);
  }
  auto changes = task_changes(w.lists, std::move(before), list_ids);
  if (!changes) return pass(std::move(changes));
  // This step reads moving, so it must run before the history entry takes that vector over.
  if (auto ok = w.move_local_task_state(moving, destination, false); !ok) return pass(ok);
  remember_history(w, History{History::Move{std::move(*changes), std::move(moving), destination}});
  return Ending::common;
}

Outcome run(Workspace& w, Command::ReorderTasks& c, std::int64_t, json::Value&) {
  if (auto ok = w.validate_task_order(c.targets, true, false); !ok) return pass(ok);
  // An empty order is accepted only when no list holds a task.
  if (c.targets.empty()) {
    for (const auto& list : w.lists) {
      auto tasks = list.on_document([](const document::Document& d) { return document::tasks(d); });
      if (!tasks) return pass(std::move(tasks));
      if (!tasks->empty()) return fail(engine::messages::kKeepOneTask);
    }
  }
  // The given tasks take over, in their order, the slots that those of them
  // already placed held; the rest are appended.
  const std::set<Target> wanted(c.targets.begin(), c.targets.end());
  std::vector<Target> order = w.custom_task_order;
  std::set<Target> placed;
  std::size_t next = 0;
  // With a saved order of [A, B, C, D] and targets [E, A, D], the slots of A and D become E and A,
  // and D is appended: [E, B, C, A, D]. placed records what was written, not what stood there
  // before. The index stays in range as long as the saved order holds no target twice.
  for (auto& slot : order) {
    if (!wanted.contains(slot)) continue;
    slot = c.targets[next++];
    placed.insert(slot);
  }
  for (const auto& t : c.targets)
    if (!placed.contains(t)) order.push_back(t);
  // The same order under another sort still counts as a change, since it switches the sort to
  // custom.
  if (w.task_sort == TaskSort::custom && order == w.custom_task_order) return Ending::unchanged;

  History::Order previous{w.task_sort, std::move(w.custom_task_order)};
  w.custom_task_order = std::move(order);
  w.task_sort = TaskSort::custom;
  std::set<std::string> list_ids;
  for (const auto& t : w.custom_task_order) list_ids.insert(t.list_id);
  if (auto ok = w.share_task_order(list_ids); !ok) return pass(ok);
  remember_history(w, History{std::move(previous)});
  return Ending::common;
}

Outcome run(Workspace& w, Command::ArchiveTasks& c, std::int64_t, json::Value&) {
  auto resolved = targets(w.lists, c.targets);
  if (!resolved) return pass(std::move(resolved));
  const TaskMap& tasks = resolved->second;
  std::vector<ArchivedTask> fresh;
  for (const auto& t : c.targets) {
    const Task& task = tasks.at(std::pair{t.list_id, t.task_id});
    if (!task.completed) return fail(engine::messages::kNoLongerFinished);
    ArchivedTask entry{t.list_id, t.task_id, std::nullopt, task.completion_order.value_or(0)};
    if (task.completed_at) {
      auto at = millis(*task.completed_at);
      if (!at) return pass(std::move(at));
      entry.completed_at = *at;
    }
    // An equal entry is already archived and is skipped. An entry for the same task that differs,
    // say in its completion time, counts as fresh and replaces the old one.
    if (std::find(w.archived_tasks.begin(), w.archived_tasks.end(), entry) == w.archived_tasks.end()) {
      fresh.push_back(std::move(entry));
    }
  }
  if (fresh.empty()) return Ending::unchanged;

  std::set<std::pair<std::string_view, std::string_view>> replaced;
  for (const auto& e : fresh) replaced.emplace(e.list_id, e.task_id);
  auto is_replaced = [&](const ArchivedTask& e) { return replaced.contains(std::pair{e.list_id, e.task_id}); };
  // Entries about to be replaced are left out of the count. A full list with one entry replaced
  // counts kMaxTasksPerList - 1 kept and 1 fresh, which still fits. The check ends before the
  // archive is touched, so a refusal changes nothing.
  std::map<std::string_view, std::size_t> per_list;
  for (const auto& e : w.archived_tasks)
    if (!is_replaced(e)) ++per_list[e.list_id];
  for (const auto& e : fresh)
    if (++per_list[e.list_id] > kMaxTasksPerList) return fail(engine::messages::kArchiveFull);

  History::Archive previous{w.archived_tasks};
  // Old entries must go before the fresh ones are added, or the same test would remove both. The
  // views in replaced also point into fresh, whose strings are moved out on the next line.
  std::erase_if(w.archived_tasks, is_replaced);
  for (auto& e : fresh) w.archived_tasks.push_back(std::move(e));
  remember_history(w, History{std::move(previous)});
  return Ending::common;
}

}  // namespace orvel::workspace::ops
