// The worker's copy of what the runtime last answered: the workspace
// snapshot the page reads and the native state (sync, the reminder plan).
// The records the worker itself acts on are kept typed beside them, read
// once when an answer arrives: the lists, the voice settings, the entry
// list, the accepted transcripts and the reminder plan.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"
#include "records/records.h"
#include "records/voice.h"
#include "worker/messages.h"
#include "worker/reach.h"
#include "base/fail.h"

namespace orvel::worker {

// One reminder of the runtime's plan, due from `not_before`.
struct PlannedReminder {
  std::string list_id;
  std::int64_t not_before = 0;
  Reminder reminder;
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

  // The full snapshot a command's answer stands for (a patch merged into
  // the cached one, or fetched anew), when it is newer than the cache. The
  // cached tasks are moved into it; adopt it next.
  struct Merged {
    json::Value snapshot;
    bool appended = false;  // changed tasks went to the end
  };
  Result<std::optional<Merged>> merge(const json::Value& answer, const Reach& reach);
  void mark_out_of_order() { in_order_ = false; }

  // The page's "snapshot" request, answered from the cache when the
  // runtime's patch since it is empty.
  Result<json::Value> page_snapshot(const json::Value& command, Reach& reach);

  const json::Value& snapshot() const { return snapshot_; }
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
  // `members` with the cached tasks as their written text.
  json::Value with_cached_tasks(json::Value members) const;

  json::Value snapshot_;
  // Whether snapshot_'s tasks stand in the runtime's own order: a merged
  // patch appends the tasks it changed.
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
