#include "base/fail.h"
#include "engine/messages.h"
#include "tasks/task_ops.h"
#include "engine/engine.h"

namespace orvel::workspace {
namespace {

inline constexpr std::size_t kMaxTargets = 4096;

const List* find(const std::vector<List>& lists, std::string_view id) {
  for (const auto& l : lists)
    if (l.id == id) return &l;
  return nullptr;
}

}  // namespace

std::expected<TaskMap, std::string> task_index(const std::vector<List>& lists, const ListIdSet& list_ids) {
  TaskMap map;
  for (const auto& id : list_ids) {
    const List* list = find(lists, id);
    if (!list) return fail(kListGone);
    auto history = list->task_history();
    if (!history) return std::unexpected(std::move(history.error()));
    for (const auto& [base, tasks] : (*history)->series)
      for (const auto& task : *tasks) map.insert_or_assign(std::pair{id, task.id}, task);
  }
  return map;
}

std::expected<std::pair<ListIdSet, TaskMap>, std::string> targets(const std::vector<List>& lists,
                                                                  std::span<const Target> wanted) {
  if (wanted.empty() || wanted.size() > kMaxTargets) return fail(engine::messages::kBatchLimit);
  std::set<std::pair<std::string_view, std::string_view>> seen;
  ListIdSet list_ids;
  for (const auto& t : wanted) {
    if (!seen.emplace(t.list_id, t.task_id).second) return fail(engine::messages::kTwice);
    list_ids.insert(t.list_id);
  }
  auto map = task_index(lists, list_ids);
  if (!map) return std::unexpected(std::move(map.error()));
  for (const auto& t : wanted)
    if (!map->contains(std::pair{t.list_id, t.task_id})) return fail(engine::messages::kTaskGone);
  return std::pair{std::move(list_ids), std::move(*map)};
}

std::expected<std::vector<TaskChange>, std::string> task_changes(const std::vector<List>& lists, TaskMap before,
                                                                 const ListIdSet& list_ids) {
  auto after = task_index(lists, list_ids);
  if (!after) return std::unexpected(std::move(after.error()));
  std::vector<TaskChange> changes;
  for (auto& [key, task] : before) {
    auto now = after->extract(key);
    if (now && Task::same_content(task, now.mapped())) continue;
    TaskChange change{key.first, std::move(task), std::nullopt, std::nullopt};
    if (now) change.after = std::move(now.mapped());
    changes.push_back(std::move(change));
  }
  for (auto& [key, task] : *after) changes.push_back(TaskChange{key.first, std::nullopt, std::move(task), std::nullopt});
  return changes;
}

std::expected<void, std::string> move_task(std::vector<List>& lists, std::string_view source,
                                           std::string_view destination, const Task& task) {
  auto* from = const_cast<List*>(find(lists, source));
  auto* to = const_cast<List*>(find(lists, destination));
  if (!from || !to) return fail(kListGone);
  if (from == to) return {};
  auto source_doc = from->document();
  if (!source_doc) return std::unexpected(std::move(source_doc.error()));
  auto destination_doc = to->document();
  if (!destination_doc) return std::unexpected(std::move(destination_doc.error()));
  return document::move_task_to(**source_doc, task, **destination_doc);
}

}  // namespace orvel::workspace
