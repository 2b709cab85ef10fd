// The command engine: applies one page command to a workspace held in
// memory and answers a full snapshot, a patch since the page's cursor, or
// one sentence.
//
// The engine owns no file, clock, thread or lock. It changes the workspace
// in place and stops at the first failure without undoing earlier steps, so
// the caller runs it on a working copy and keeps the copy only on success;
// it saves only when the revision moved. Every answer object has its keys
// in ascending byte order.
#ifndef ORVEL_ENGINE_ENGINE_H_
#define ORVEL_ENGINE_ENGINE_H_

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/messages.h"
#include "records/json.h"
#include "records/records.h"
#include "engine/command.h"
#include "workspace/records.h"
#include "workspace/task_view.h"
#include "workspace/workspace.h"
#include "base/fail.h"

namespace orvel::workspace {

// Sentences of the engine.
using engine::messages::kRevisionLimit;
using engine::messages::kListGone;
using engine::messages::kProtectedLimit;
using engine::messages::kDeletionNotLatest;
using engine::messages::kNoIdentity;

// The largest revision a workspace may reach, 2^53 - 1.
inline constexpr std::uint64_t kLastRevision = kMaxRevision - 1;
// The last second the engine accepts, 2199-12-31T23:59:59Z.
inline constexpr std::int64_t kLastSecond = 7258118399;
// A document with more heads than this is never diffed.
inline constexpr std::size_t kMaxCursorHeads = 128;

// ---- The frame ----

// Applies `command` at `now` (Unix seconds) and answers the snapshot since
// `cursor` (or the op's own answer), or the first failure's sentence.
Result<json::Value> apply_since(Workspace& workspace, Command command, std::int64_t now,
                                                    const SnapshotCursor* cursor);
// The revision step that ends every changing command.
Result<void> changed(Workspace& workspace);

// ---- Snapshots and patches ----

Result<json::Value> snapshot_since(const Workspace& workspace, std::int64_t now,
                                                       const SnapshotCursor* cursor);
Result<json::Value> snapshot(const Workspace& workspace, std::int64_t now);
Result<json::Value> snapshot_metadata(const Workspace& workspace,
                                                          const SnapshotCursor& current);

// ---- Lists ----

// Takes a list out and answers what brings it back. When it was the last
// list, `replacement` is turned into a list, or a new "My list" is made and
// its saved form stored there.
Result<RemovedList> remove_list(Workspace& workspace, std::string_view list_id,
                                                    std::optional<SavedList>& replacement);
// Brings back the list of a deletion entry and empties its `removed`.
Result<void> restore_list(Workspace& workspace, ListHistory& entry,
                                              std::span<const std::string> protected_list_ids);

// ---- Undo and redo ----

// (list id, task id) → task, in byte order.
using TaskMap = std::map<std::pair<std::string, std::string>, Task>;
using ListIdSet = std::set<std::string>;

// Records the changes since `before` as one undo entry, when there are any.
Result<void> remember(Workspace& workspace, TaskMap before, const ListIdSet& list_ids);
void remember_history(Workspace& workspace, History entry);
Result<void> restore_history(Workspace& workspace, History& entry, bool backward,
                                                 std::span<const std::string> protected_list_ids);

// ---- Batch targets and change capture ----

// Every task (later occurrences included) of the lists in `list_ids`.
Result<TaskMap> task_index(const std::vector<List>& lists, const ListIdSet& list_ids);
// Checks a batch's targets; answers their lists and all those lists' tasks.
Result<std::pair<ListIdSet, TaskMap>> targets(const std::vector<List>& lists,
                                                                  std::span<const Target> targets);
// What changed since `before`: changed or vanished tasks, then new ones.
Result<std::vector<TaskChange>> task_changes(const std::vector<List>& lists, TaskMap before,
                                                                 const ListIdSet& list_ids);
Result<void> move_task(std::vector<List>& lists, std::string_view source,
                                           std::string_view destination, const Task& task);

// ---- Drafts ----

// The page's draft as task fields, read in the workspace `zone`: the first
// title line of a new task goes through the quick-entry parser, with the
// draft's repeat as the default its words may replace; an edit of
// `existing` keeps its due time while the page shows it unchanged.
Result<Draft> task_draft(std::string_view zone, const SharedDraft& shared,
                                             const Draft* existing, std::int64_t now);
// Three-way merge of one draft field: `o` acknowledged, `c` stored, `p`
// edited (and the result).
Result<void> merge_draft_field(std::string_view label, const std::string& o,
                                                   const std::string& c, std::string& p);
Result<void> merge_draft_field(std::string_view label, Repeat o, Repeat c, Repeat& p);
Result<void> merge_draft_field(std::string_view label, AlarmMode o, AlarmMode c, AlarmMode& p);
Result<void> merge_draft_field(std::string_view label, bool o, bool c, bool& p);
// The parser's draft as a shared draft: its due, description and alarm
// flagged to stand as they are, its repeat as read, not picked by hand.
Result<SharedDraft> parsed_draft(const Draft& draft, std::string_view zone,
                                                     std::string_view list_id, std::string_view draft_id);

// ---- Task rows and entries ----

// The editable fields of a row the page sends back, checked as a draft.
Result<Draft> as_draft(const TaskView& row);
// The list a new entry goes to when it names none.
std::string entry_list_id(const Workspace& workspace);
// The list an entry goes to: the one it names, else entry_list_id's.
std::string entry_target(const Workspace& workspace, const Command::Entry& entry);
// Remembers the list and alarm of the task just entered, and its repeat
// only when picked by hand: a repeat read out of one task's words ("every
// sunday") must not carry into the tasks typed after it.
void remember_entry(Workspace& workspace, std::string_view list_id, AlarmMode alarm,
                    std::optional<Repeat> picked_repeat);

}  // namespace orvel::workspace

#endif  // ORVEL_ENGINE_ENGINE_H_
