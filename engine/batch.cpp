/*
 * Works out which tasks a batch request touches and what a change did to them. An index of the
 * lists' tasks is taken before the change, by targets or task_index; the caller then changes the
 * documents, for instance with move_task, and hands that index and the list ids to task_changes,
 * which compares it with what the lists hold now. Both readings go through kept_tasks, so a
 * missing list or an unreadable history fails them alike.
 */
#include <algorithm>
#include <iterator>
#include <memory>

#include "base/fail.h"
#include "engine/messages.h"
#include "tasks/task_ops.h"
#include "engine/engine.h"

namespace orvel::workspace {
namespace {

inline constexpr std::size_t kMaxTargets = 4096;

std::string key_list(const std::pair<std::string_view, std::string_view>& key) { return std::string(key.first); }

const List* find(const std::vector<List>& lists, std::string_view id) {
  for (const auto& l : lists)
    if (l.id == id) return &l;
  return nullptr;
}

// Shows `visit` (list id, task) every task of the lists, later occurrences
// included, from each list's kept history; answers the histories, which
// keep those tasks alive.
template <typename Visit>
Result<std::vector<std::shared_ptr<const List::TaskHistory>>> kept_tasks(
    const std::vector<List>& lists, const ListIdSet& list_ids, Visit&& visit) {
  std::vector<std::shared_ptr<const List::TaskHistory>> kept;
  for (const auto& id : list_ids) {
    const List* list = find(lists, id);
    // One missing list fails the whole read, though visit may already have seen tasks of earlier
    // lists, so a caller must drop what it gathered on failure.
    if (!list) return fail(kListGone);
    auto history = list->task_history();
    if (!history) return pass(std::move(history));
    (*history)->for_each([&](const Task& task) { visit(id, task); });
    kept.push_back(std::move(*history));
  }
  return kept;
}

}  // namespace

Result<TaskMap> task_index(const std::vector<List>& lists, const ListIdSet& list_ids) {
  TaskMap map;
  auto read = kept_tasks(lists, list_ids, [&](const std::string& id, const Task& task) {
    map.insert_or_assign(std::pair{id, task.id}, task);
  });
  if (!read) return pass(std::move(read));
  return map;
}

Result<std::pair<ListIdSet, TaskMap>> targets(const std::vector<List>& lists,
                                                                  std::span<const Target> wanted) {
  if (wanted.empty() || wanted.size() > kMaxTargets) return fail(engine::messages::kBatchLimit);
  // The views in seen point into wanted, which outlives the set.
  std::set<std::pair<std::string_view, std::string_view>> seen;
  ListIdSet list_ids;
  for (const auto& t : wanted) {
    if (!seen.emplace(t.list_id, t.task_id).second) return fail(engine::messages::kTwice);
    list_ids.insert(t.list_id);
  }
  auto map = task_index(lists, list_ids);
  if (!map) return pass(std::move(map));
  for (const auto& t : wanted)
    if (!map->contains(std::pair{t.list_id, t.task_id})) return fail(engine::messages::kTaskGone);
  return std::pair{std::move(list_ids), std::move(*map)};
}

Result<std::vector<TaskChange>> task_changes(const std::vector<List>& lists, TaskMap before,
                                                                 const ListIdSet& list_ids) {
  // The tasks after the change are read from each list's kept history, not
  // copied: only the changed ones become part of the answer.
  using Key = std::pair<std::string_view, std::string_view>;
  // The keys are views and the pointers lead into the histories, so kept has to stay in scope
  // until the last change is copied out.
  std::vector<std::pair<Key, const Task*>> after;
  auto kept = kept_tasks(lists, list_ids, [&](const std::string& id, const Task& task) {
    after.emplace_back(Key{id, task.id}, &task);
  });
  if (!kept) return pass(std::move(kept));
  // The sort must be stable: equal keys stay in read order, so the last one read stands last in
  // its group.
  std::stable_sort(after.begin(), after.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // A task id read twice counts once, the last read, as in task_index.
  auto last = std::unique(after.rbegin(), after.rend(), [](const auto& a, const auto& b) { return a.first == b.first; });
  // Unique ran from the back, so the survivors sit at the end: of A1, A2, B it keeps A2 and B, and
  // last.base() points at A2.
  after.erase(after.begin(), last.base());

  std::vector<TaskChange> changes;
  std::vector<TaskChange> fresh;
  // Both sides are walked once in step, which relies on before iterating in the key order that
  // after was sorted by. With a, b, d before and b, c, d now, a is a removal, c goes to fresh, and
  // b and d count only if their content differs.
  auto next = after.begin();
  for (auto& [key, task] : before) {
    const Key wanted{key.first, key.second};
    for (; next != after.end() && next->first < wanted; ++next)
      fresh.push_back(TaskChange{key_list(next->first), std::nullopt, *next->second, std::nullopt});
    const bool kept_task = next != after.end() && next->first == wanted;
    if (kept_task && Task::same_content(task, *next->second)) {
      ++next;
      continue;
    }
    // A task that is gone leaves change.after empty. Its old value can be moved out because before
    // was taken by value.
    TaskChange change{key.first, std::move(task), std::nullopt, std::nullopt};
    if (kept_task) change.after = *(next++)->second;
    changes.push_back(std::move(change));
  }
  for (; next != after.end(); ++next)
    fresh.push_back(TaskChange{key_list(next->first), std::nullopt, *next->second, std::nullopt});
  // New tasks follow the changed and removed ones, each group in key order.
  std::move(fresh.begin(), fresh.end(), std::back_inserter(changes));
  return changes;
}

Result<void> move_task(std::vector<List>& lists, std::string_view source,
                                           std::string_view destination, const Task& task) {
  // The vector itself is not const here, so the const that find adds may be cast away.
  auto* from = const_cast<List*>(find(lists, source));
  auto* to = const_cast<List*>(find(lists, destination));
  if (!from || !to) return fail(kListGone);
  if (from == to) return {};
  auto source_doc = from->document();
  if (!source_doc) return pass(std::move(source_doc));
  auto destination_doc = to->document();
  if (!destination_doc) return pass(std::move(destination_doc));
  return document::move_task_to(**source_doc, task, **destination_doc);
}

}  // namespace orvel::workspace
