/*
 * Turns a page row back into a checked draft, and picks and remembers the list that entries go to.
 * The memory lives in entry_preferences. remember_entry puts the list just used at the front of
 * the recent ids and entry_list_id reads them from there, so the latest list that is still visible
 * wins.
 */
#include <algorithm>

#include "engine/engine.h"
#include "base/fail.h"

namespace orvel::workspace {

Result<Draft> as_draft(const TaskView& row) {
  if (row.due < 0 || row.due >= kEndMillis) return fail(kDateRange);
  Draft draft;
  draft.title = row.title;
  draft.description = row.description;
  draft.timezone = row.timezone;
  draft.due_at = row.due / 1000;
  draft.alarm = row.alarm;
  draft.repeat = row.repeat;
  if (auto ok = draft.validate(); !ok) return pass(std::move(ok));
  return draft;
}

std::string entry_list_id(const Workspace& w) {
  const auto& recent = w.entry_preferences.recent_list_ids;
  for (const auto& id : recent)
    if (const List* l = w.list(id); l && l->visible) return id;
  // No recent list is visible: any visible one comes next, then a hidden recent one, then the
  // first; with no lists the answer is empty.
  for (const auto& l : w.lists)
    if (l.visible) return l.id;
  for (const auto& id : recent)
    if (w.list(id)) return id;
  return w.lists.empty() ? std::string() : w.lists.front().id;
}

std::string entry_target(const Workspace& w, const Command::Entry& entry) {
  return entry.list_id ? *entry.list_id : entry_list_id(w);
}

void remember_entry(Workspace& w, std::string_view list_id, AlarmMode alarm, std::optional<Repeat> picked_repeat) {
  auto& recent = w.entry_preferences.recent_list_ids;
  // Dropping the id first keeps it from standing twice.
  std::erase_if(recent, [&](const std::string& id) { return id == list_id || !w.list(id); });
  recent.insert(recent.begin(), std::string(list_id));
  w.entry_preferences.alarm = alarm;
  if (picked_repeat) w.entry_preferences.repeat = *picked_repeat;
}

}  // namespace orvel::workspace
