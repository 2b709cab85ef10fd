/*
 * Records changes as history entries and plays them backward or forward. remember compares the
 * lists with an earlier task index and stores the differences; remember_history pushes an entry
 * and drops the redo stack. restore_history picks the routine for the entry's shape. Task and move
 * entries hold both sides and are read in the direction asked, while order and archive entries
 * swap their contents with the workspace, and a deletion entry gives up its list or takes it in
 * again.
 */
#include <charconv>

#include "base/fail.h"
#include "engine/messages.h"
#include "tasks/task_ops.h"
#include "engine/engine.h"

namespace orvel::workspace {
namespace {


// The id of the occurrence before the one `id` names, when `id` names a
// later occurrence ("base_rN", N ≥ 1).
std::optional<std::string> previous_occurrence(std::string_view id) {
  // The last "_r" counts, so "a_r2_r3" has the base "a_r2" and the answer "a_r2_r2".
  auto cut = id.rfind("_r");
  if (cut == std::string_view::npos) return std::nullopt;
  std::string_view base = id.substr(0, cut);
  std::string_view suffix = id.substr(cut + 2);
  // std::from_chars takes no plus sign, so one is removed here: "x_r+3" gives "x_r2".
  if (!suffix.empty() && suffix.front() == '+') suffix.remove_prefix(1);
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(suffix.data(), suffix.data() + suffix.size(), n);
  // Refuses an empty suffix, trailing characters, a number beyond 32 bits and zero; such an id
  // counts as no later occurrence.
  if (ec != std::errc() || end != suffix.data() + suffix.size() || suffix.empty() || n == 0) return std::nullopt;
  // The first later occurrence follows the base itself: "x_r1" gives "x", not "x_r0".
  if (n == 1) return std::string(base);
  return std::string(base) + "_r" + std::to_string(n - 1);
}

// A created occurrence that the entry's own completion of the previous
// occurrence accounts for: restoring that completion brings it or removes it.
bool accounted_for(const std::vector<TaskChange>& changes, const TaskChange& change) {
  if (change.before || !change.after) return false;
  auto previous = previous_occurrence(change.after->id);
  if (!previous) return false;
  for (const auto& other : changes) {
    // The match is a completion in the same list that advanced the repeat. If one entry completes
    // "x" and creates "x_r1", the change for "x_r1" is skipped and the one for "x" does the work
    // for both.
    if (other.list_id == change.list_id && other.before && other.before->id == *previous &&
        !other.before->completed && other.after && other.after->completed && other.after->repeat_advanced) {
      return true;
    }
  }
  return false;
}

Result<void> restore_tasks(Workspace& w, std::vector<TaskChange>& changes, bool backward) {
  auto apply = [&](const TaskChange& change) -> Result<void> {
    if (accounted_for(changes, change)) return {};
    List* list = w.list(change.list_id);
    if (!list) return fail(kListGone);
    std::optional<Task> before = change.before;
    std::optional<Task> after = change.after;
    return list->on_document([&](document::Document& d) {
      // The first state is the one being left, the second the one to reach, so undo passes them
      // the other way round.
      return backward ? document::restore_task(d, after, before) : document::restore_task(d, before, after);
    });
  };
  // Undo runs from the last change to the first, so later changes are taken back before those they
  // followed.
  if (backward) {
    for (auto it = changes.rbegin(); it != changes.rend(); ++it)
      if (auto ok = apply(*it); !ok) return ok;
  } else {
    for (const auto& change : changes)
      if (auto ok = apply(change); !ok) return ok;
  }
  // Comes after the loop, when the lists already hold the restored tasks.
  return w.update_task_order(changes, backward);
}

Result<void> restore_move(Workspace& w, const History::Move& move, bool backward) {
  if (!move.targets.empty() && move.changes.empty()) return fail(engine::messages::kMoveHistory);
  for (const auto& target : move.targets) {
    // A move from A to B is redone by leaving A for B and undone by leaving B for A. Each target
    // keeps its own source list, so one undo can send tasks back to several lists.
    const std::string& left = backward ? move.destination_list_id : target.list_id;
    const std::string& entered = backward ? target.list_id : move.destination_list_id;
    const Task* state = nullptr;
    for (const auto& change : move.changes) {
      // The task is taken as recorded in the list it now leaves: the after side for undo, the
      // before side for redo. Without such a record the move fails.
      const auto& side = backward ? change.after : change.before;
      if (change.list_id == left && side && side->id == target.task_id) {
        state = &*side;
        break;
      }
    }
    if (!state) return fail(engine::messages::kMoveHistory);
    if (auto ok = move_task(w.lists, left, entered, *state); !ok) return ok;
  }
  return w.move_local_task_state(move.targets, move.destination_list_id, backward);
}

Result<void> restore_order(Workspace& w, History::Order& order) {
  // The swap leaves the replaced order in the entry, so the same call serves undo and redo and
  // needs no direction.
  std::swap(w.task_sort, order.task_sort);
  std::swap(w.custom_task_order, order.custom_task_order);
  std::set<std::string> ids;
  // Both orders are searched, since a list whose tasks stand in just one of them has changed its
  // order too.
  for (const auto* side : {&w.custom_task_order, &order.custom_task_order})
    for (const auto& t : *side) ids.insert(t.list_id);
  if (auto ok = w.share_task_order(ids); !ok) return ok;
  return w.reconcile_task_state();
}

Result<void> restore_archive(Workspace& w, History::Archive& archive) {
  std::swap(w.archived_tasks, archive.archived_tasks);
  // A list may have gone since the entry was recorded; its archived tasks must not come back
  // without it.
  std::erase_if(w.archived_tasks, [&](const ArchivedTask& a) { return !w.list(a.list_id); });
  return w.reconcile_task_state();
}

Result<void> restore_deletion(Workspace& w, ListHistory& entry, bool backward,
                                                  std::span<const std::string> protected_ids) {
  // Undoing a deletion brings the list back; redoing it removes the list again and refills
  // `removed`, which the next undo needs.
  if (backward) return restore_list(w, entry, protected_ids);
  if (entry.removed) return fail(engine::messages::kAlreadyRemoved);
  auto removed = remove_list(w, entry.list_id, entry.replacement);
  if (!removed) return pass(std::move(removed));
  entry.removed = std::move(*removed);
  return {};
}

}  // namespace

void remember_history(Workspace& w, History entry) {
  w.undo.push_back(std::move(entry));
  // One entry is added per call, so dropping the oldest one is enough to keep the limit.
  if (w.undo.size() > kMaxHistory) w.undo.erase(w.undo.begin());
  w.redo.clear();
}

Result<void> remember(Workspace& w, TaskMap before, const ListIdSet& list_ids) {
  auto changes = task_changes(w.lists, std::move(before), list_ids);
  if (!changes) return pass(std::move(changes));
  // A command that changed no task adds no entry and leaves the redo stack as it was.
  if (changes->empty()) return {};
  // Must come before the next step, which moves the changes into the entry.
  if (auto ok = w.update_task_order(*changes, false); !ok) return ok;
  remember_history(w, History{History::Tasks{std::move(*changes)}});
  return {};
}

Result<void> restore_history(Workspace& w, History& entry, bool backward,
                                                 std::span<const std::string> protected_ids) {
  return std::visit(
      [&](auto& shape) -> Result<void> {
        using Shape = std::decay_t<decltype(shape)>;
        if constexpr (std::is_same_v<Shape, History::Tasks>) return restore_tasks(w, shape.changes, backward);
        else if constexpr (std::is_same_v<Shape, History::Move>) return restore_move(w, shape, backward);
        else if constexpr (std::is_same_v<Shape, History::Order>) return restore_order(w, shape);
        else if constexpr (std::is_same_v<Shape, History::Archive>) return restore_archive(w, shape);
        else return restore_deletion(w, *shape.entry, backward, protected_ids);
      },
      entry.shape);
}

}  // namespace orvel::workspace
