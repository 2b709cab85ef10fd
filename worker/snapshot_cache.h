// The worker's copy of what the runtime last answered: the workspace
// snapshot the page reads and the native state (sync, the reminder plan).
// The records the worker itself acts on are kept typed beside them, read
// once when an answer arrives: the lists, the voice settings, the entry
// list, the accepted transcripts and the reminder plan. The snapshot's
// tasks are kept as rows (what reminders are checked against, and the
// row's text for the page), not as a tree: at 32 lists of 1,000 a tree of
// them is tens of MiB. Patches, from commands and the change listener
// alike, are merged into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"
#include "records/records.h"
#include "records/voice.h"
#include "worker/messages.h"
#include "base/fail.h"

namespace orvel::worker {

class Reach;

// One reminder of the runtime's plan, due from `not_before`.
struct PlannedReminder {
  std::string list_id;
  std::int64_t not_before = 0;
  Reminder reminder;
};

// One task of the snapshot: its address, what a reminder needs of it, and
// its row as the page reads it.
struct TaskRow {
  std::string list_id;
  std::string id;
  std::optional<std::int64_t> due_ms;
  std::optional<std::uint64_t> sequence_base;
  bool remindable = false;  // alarm on, neither cancelled nor completed
  bool unfinished = false;  // not completed, as the page counts a list's tasks
  std::string text;

  static TaskRow of(const json::Value& view);
  // Its task is due then, with its alarm on, neither cancelled nor
  // completed, and the reminder's sequence not below its base.
  bool backs(const Reminder& r) const;
};

// The cursor of the cached snapshot, shared with the change listener,
// which asks the runtime for the changes since it.
class SharedCursor {
 public:
  void set(json::Value cursor);
  json::Value get() const;

 private:
  mutable std::mutex mutex_;
  json::Value cursor_;
};

class SnapshotCache {
 public:
  // Replaces the snapshot, its tasks in the runtime's own order.
  void store(json::Value snapshot);

  // What a native state brings: nothing when it is older than the cache,
  // else maybe a newer snapshot, taken out of `state`.
  struct Arrival {
    bool stale = false;
    std::optional<json::Value> snapshot;
  };
  Result<Arrival> open_native(json::Value& state) const;
  // Keeps what the native state holds besides the snapshot (its revision,
  // sync entries and reminder plan); answers whether the sync entries changed.
  bool keep_native(json::Value state);
  // The plan is spent once a command's answer may have changed it.
  void forget_reminders();

  // Takes in an answer that carries a snapshot (whole or a patch) when it
  // is newer than the cache; true when the cache moved. A patch on another
  // base than the cached cursor is replaced by the runtime's patch since
  // the cached cursor (a whole snapshot only when that cannot be had).
  Result<bool> merge(json::Value answer, const Reach& reach);

  // The page's "snapshot" request, answered from the cache when the
  // runtime's patch since it is empty. An answer of more than `whole_up_to`
  // tasks carries the visible list's alone, marked "tasksFollow" and
  // without a cursor: the page draws them first and asks again for the
  // whole once it is ready.
  Result<json::Value> page_snapshot(const json::Value& command, Reach& reach,
                                    std::size_t whole_up_to = SIZE_MAX);

  // The snapshot without its tasks.
  const json::Value& snapshot() const { return snapshot_; }
  // The tasks as rows, in the cached order.
  const std::vector<TaskRow>& rows() const { return rows_; }
  // Whether the cached snapshot still backs the reminder.
  bool backs(std::string_view list_id, const Reminder& r) const;
  // The same once `incoming` (a snapshot, whole or a patch) is taken in.
  bool backs_after(const json::Value& incoming, std::string_view list_id, const Reminder& r) const;
  const std::shared_ptr<SharedCursor>& shared_cursor() const { return cursor_; }
  // The native state's "runtimeRevision"; 0 before the first.
  std::uint64_t revision() const { return revision_.value_or(0); }
  bool has_revision() const { return revision_.has_value(); }

  const std::vector<std::string>& lists() const { return lists_; }
  bool has_list(std::string_view id) const;
  // The snapshot's voice settings, or why they cannot be read.
  const Result<VoiceSettings>& voice() const { return voice_; }
  const std::optional<std::string>& entry_list() const { return entry_list_; }
  bool accepted(std::string_view transcript_id) const;
  const std::vector<PlannedReminder>& plan() const { return plan_; }

  // The "orvel:snapshot" and "orvel:sync" details; none without sync entries.
  json::Value snapshot_detail() const;
  std::optional<json::Value> sync_detail() const;

 private:
  const TaskRow* task(std::string_view list_id, std::string_view id) const;
  // `members` with the cached tasks as their written text, or only the
  // visible list's when there are more than `whole_up_to`.
  json::Value with_cached_tasks(json::Value members, std::size_t whole_up_to = SIZE_MAX) const;
  // The metadata of a newer snapshot, the rows staying.
  void keep_metadata(json::Value snapshot);
  // A patch on the cached cursor: the rows it names replaced by its changed
  // ones, at the end.
  void apply(json::Value patch);

  json::Value snapshot_;
  std::vector<TaskRow> rows_;
  std::shared_ptr<SharedCursor> cursor_ = std::make_shared<SharedCursor>();
  // Whether rows_ stand in the runtime's own order: a merged patch appends
  // the tasks it changed.
  bool in_order_ = false;
  // The native state's sync entries, as the runtime wrote them.
  json::Value sync_;
  std::optional<std::uint64_t> revision_;
  std::vector<std::string> lists_;
  Result<VoiceSettings> voice_ = std::unexpected(std::string(messages::voice_invalid));
  std::optional<std::string> entry_list_;
  std::vector<std::string> accepted_;
  std::vector<PlannedReminder> plan_;
};

}  // namespace orvel::worker
