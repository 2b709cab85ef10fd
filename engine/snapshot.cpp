/*
 * Builds the JSON value that describes a workspace, either complete or as the difference from a
 * cursor that a page already holds. snapshot_since checks the page's cursor, asks each list whose
 * heads moved for a task delta, and falls back to snapshot when no difference can be given. Both
 * paths take the fields outside the tasks from snapshot_metadata, so a field added there reaches
 * both answers. The workspace is only read, and an error from a list is passed up in place of a
 * partial answer.
 */
#include <algorithm>

#include "base/fail.h"
#include "base/side_by_side.h"
#include "tasks/drafts.h"
#include "tasks/task_ops.h"
#include "engine/engine.h"

namespace orvel::workspace {
namespace {

using json::Value;

inline constexpr std::size_t kMaxCursorText = 64;
inline constexpr std::size_t kHeadDigits = 64;

// Exactly kMaxCursorHeads heads in a list is still allowed. One list above that is enough to make
// the whole cursor count as too large.
bool too_many_heads(const SnapshotCursor& cursor) {
  return std::any_of(cursor.heads.begin(), cursor.heads.end(),
                     [](const auto& entry) { return entry.second.size() > kMaxCursorHeads; });
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The limits a page cursor must keep before any document is diffed.
bool well_formed(const SnapshotCursor& cursor) {
  if (cursor.revision >= kMaxRevision) return false;
  // A cursor with no lists is refused here, and one with a list that has no heads is refused in
  // the loop below. snapshot_since answers both with a full snapshot, not an error.
  if (cursor.heads.empty() || cursor.heads.size() > kMaxLists) return false;
  if (cursor.account && cursor.account->size() > kMaxCursorText) return false;
  if (cursor.device && cursor.device->size() > kMaxCursorText) return false;
  for (const auto& [list_id, heads] : cursor.heads) {
    if (list_id.size() > kMaxCursorText || heads.empty() || heads.size() > kMaxCursorHeads) return false;
    for (std::size_t i = 0; i < heads.size(); ++i) {
      if (heads[i].size() != kHeadDigits || !std::all_of(heads[i].begin(), heads[i].end(), hex_digit)) return false;
      // Heads must be strictly ascending, so a repeat fails as well as a wrong order: {a, b}
      // passes, {b, a} and {a, a} do not.
      if (i > 0 && !(heads[i - 1] < heads[i])) return false;
    }
  }
  return true;
}

// The page's cursor describes another workspace, account, device or set of lists.
bool foreign(const SnapshotCursor& page, const SnapshotCursor& current) {
  if (page.environment != current.environment || page.account != current.account ||
      page.device != current.device || page.heads.size() != current.heads.size()) {
    return true;
  }
  // The sizes are already known to be equal, so finding each current id in the page proves the two
  // sets are the same. With current {a, b} and page {a, c} the sizes match, but b is missing and
  // the page is foreign.
  for (const auto& [list_id, heads] : current.heads)
    if (!page.heads.contains(list_id)) return true;
  return too_many_heads(current);
}

// The snapshot's "account": the bound account, or null.
Value account_value(const Workspace& w) {
  const auto& a = w.account;
  if (!a.identity) return nullptr;
  bool pending = a.pendingStatistics.has_value();
  // The preference reads as true only when a profile is held, no change is pending and the profile
  // says so. The known and pending flags let a reader tell a real false from an unsettled one.
  return Value{{"id", a.identity->accountId},
               {"email", a.identity->email},
               {"deviceId", a.identity->deviceId},
               {"anonymousStatsKnown", a.profile.has_value()},
               {"anonymousStatsPending", pending},
               {"anonymousStats", a.profile && !pending && a.profile->anonymousStats}};
}

// Rows keep the list's own task order. The first task that cannot be turned into a view fails the
// whole list.
Result<std::vector<Value>> list_rows(const List& list) {
  auto all = list.tasks();
  if (!all) return pass(std::move(all));
  std::vector<Value> rows;
  rows.reserve((*all)->size());
  for (const Task& task : **all) {
    auto row = TaskView::from_task(list.id, task);
    if (!row) return pass(std::move(row));
    rows.push_back(row->to_value());
  }
  return rows;
}

// The returned function holds list_id by reference, so the string must outlive it. snapshot_since
// passes the id of the list it is looping over, which does.
auto row_builder(const std::string& list_id) {
  return [&list_id](Task task) { return TaskView::from_task(list_id, std::move(task)); };
}

}  // namespace

Result<Value> snapshot_metadata(const Workspace& w, const SnapshotCursor& current) {
  Value lists = Value::array();
  std::vector<SharedDraft> drafts;
  std::vector<DraftConflict> conflicts;
  for (const auto& list : w.lists) {
    auto meta = list.metadata();
    if (!meta) return pass(std::move(meta));
    if (!*meta) return fail(kNoIdentity);
    lists.push_back(Value{{"id", list.id},
                          {"name", (*meta)->name},
                          {"colour", (*meta)->colour},
                          {"visible", list.visible},
                          {"environment", std::string(sharing::environment_name(list.environment))},
                          {"sharing", w.list_sharing(list.id)}});
    auto held = list.drafts();
    if (!held) return pass(std::move(held));
    drafts.insert(drafts.end(), (*held)->open.begin(), (*held)->open.end());
    // Drafts are gathered from hidden lists too, but conflicts only from visible ones. A failed
    // conflict read in a hidden list therefore does not fail the snapshot.
    if (list.visible) {
      const auto& found = (*held)->conflicts;
      if (!found) return pass(found);
      conflicts.insert(conflicts.end(), found->begin(), found->end());
    }
  }
  auto by_list_and_id = [](const auto& a, const auto& b) {
    return std::tie(a.listId, a.id) < std::tie(b.listId, b.id);
  };
  // Sorting by list id and then draft id makes the output independent of the order of w.lists, and
  // it decides which draft is first for the fallback below.
  std::stable_sort(drafts.begin(), drafts.end(), by_list_and_id);
  std::stable_sort(conflicts.begin(), conflicts.end(), by_list_and_id);

  Value selected = nullptr;
  if (w.selected_draft) {
    for (const auto& d : drafts)
      if (d.listId == w.selected_draft->first && d.id == w.selected_draft->second) {
        selected = d.to_value();
        break;
      }
  }
  // With no selection, or one whose draft is no longer open, the first draft in sorted order is
  // used. The value stays null only when there are no drafts.
  if (selected.is_null() && !drafts.empty()) selected = drafts.front().to_value();

  Value undo_list_id = nullptr;
  if (!w.undo.empty()) {
    // Only the newest undo entry counts. A list deletion with a later edit on top of it gives a
    // null undoListId, while canUndo is still true.
    if (const auto* l = std::get_if<History::List>(&w.undo.back().shape); l && l->entry->removed) {
      undo_list_id = l->entry->list_id;
    }
  }
  Value transcripts = Value::array();
  for (const auto& r : w.accepted_transcripts) transcripts.push_back(r.session_id);
  Value order = Value::array();
  for (const auto& t : w.custom_task_order) order.push_back(t.to_value());
  Value archive = Value::array();
  for (const auto& a : w.archived_tasks) archive.push_back(a.to_value());

  Value out = Value::object();
  out["version"] = 1;
  out["revision"] = w.revision;
  // A null cursor leaves the reader nothing to send back for a delta. foreign makes the matching
  // choice and forces a full snapshot while a list has this many heads.
  out["cursor"] = too_many_heads(current) ? Value(nullptr) : current.to_value();
  out["account"] = account_value(w);
  out["lists"] = std::move(lists);
  out["environment"] = std::string(sharing::environment_name(w.environment));
  out["statistics"] = w.statistics_preference();
  out["canUndo"] = !w.undo.empty();
  out["undoListId"] = std::move(undo_list_id);
  out["draft"] = std::move(selected);
  out["drafts"] = to_value(drafts);
  out["draftConflicts"] = to_value(conflicts);
  out["acceptedTranscripts"] = std::move(transcripts);
  out["voice"] = w.voice.to_json();
  out["weekStart"] = w.week_start;
  out["timezone"] = w.timezone;
  out["activeListId"] = w.active_list_id;
  out["entryDefaults"] = Value{{"listId", entry_list_id(w)},
                               {"alarm", std::string(name(w.entry_preferences.alarm))},
                               {"repeat", std::string(name(w.entry_preferences.repeat))}};
  out["taskSort"] = std::string(name(w.task_sort));
  out["customTaskOrder"] = std::move(order);
  out["archivedTasks"] = std::move(archive);
  out["singleKeyShortcuts"] = w.single_key_shortcuts;
  out["shakeUndo"] = w.shake_undo;
  out["completionSounds"] = w.completion_sounds;
  out["development"] = false;
  return out;
}

Result<Value> snapshot(const Workspace& w, std::int64_t /*now*/) {
  auto cursor = w.snapshot_cursor();
  if (!cursor) return pass(std::move(cursor));
  auto out = snapshot_metadata(w, *cursor);
  if (!out) return out;
  // Each list's rows are its own to build, so the lists are built side by
  // side; the first list in order that fails decides, as one at a time.
  std::vector<Result<std::vector<Value>>> rows(w.lists.size());
  // The vector has its full size before the work starts, so each call writes to its own slot and
  // no slot moves. Errors wait there until the loop below reads them in list order.
  side_by_side(w.lists.size(), [&](std::size_t i) { rows[i] = list_rows(w.lists[i]); });
  Value tasks = Value::array();
  for (auto& list : rows) {
    if (!list) return pass(std::move(list));
    for (Value& row : *list) tasks.push_back(std::move(row));
  }
  (*out)["tasks"] = std::move(tasks);
  return out;
}

Result<Value> snapshot_since(const Workspace& w, std::int64_t now,
                                                 const SnapshotCursor* page) {
  if (!page) return snapshot(w, now);
  auto read = w.snapshot_cursor();
  if (!read) return pass(std::move(read));
  const SnapshotCursor& current = *read;
  if (!well_formed(*page)) return snapshot(w, now);
  // The page is ahead of this workspace, for example at revision 9 when the workspace is at 7, so
  // no delta leads from one to the other. The full answer echoes the page's cursor as resetFrom.
  // This test comes before foreign, so a page that is both still gets resetFrom.
  if (page->revision > w.revision) {
    auto out = snapshot(w, now);
    if (out) (*out)["resetFrom"] = page->to_value();
    return out;
  }
  if (foreign(*page, current)) return snapshot(w, now);

  Value changed_rows = Value::array();
  Value removed_rows = Value::array();
  for (const auto& list : w.lists) {
    const auto& heads = page->heads.at(list.id);
    // foreign has shown that both cursors hold the same list ids, so the page lookup finds what
    // the current cursor has. Equal heads mean the list has nothing to report.
    if (heads == current.heads.at(list.id)) continue;
    auto delta = (*list.document())->task_delta(heads, row_builder(list.id));
    if (!delta) return pass(std::move(delta));
    // One list without a delta is enough to drop the rows gathered so far and send everything,
    // since a reader could not apply half a difference.
    if (!*delta) return snapshot(w, now);
    for (const auto& row : (*delta)->changed) changed_rows.push_back(row.to_value());
    for (const auto& id : (*delta)->removed) removed_rows.push_back(Value{{"id", id}, {"listId", list.id}});
  }
  // Metadata is sent in full even with a delta; only the tasks are reduced to changes. baseCursor
  // names the state those changes must be applied to.
  auto out = snapshot_metadata(w, current);
  if (!out) return out;
  (*out)["baseCursor"] = page->to_value();
  (*out)["changedTasks"] = std::move(changed_rows);
  (*out)["removedTasks"] = std::move(removed_rows);
  return out;
}

}  // namespace orvel::workspace
