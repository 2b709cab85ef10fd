// The native state: what the desktop needs besides the page snapshot — the
// revision it can wait on, the reminders this device may present and each
// list's sync status — and the reminder grants it records on the way.
//
// A grant is the identity of a reminder handed to this device (its task,
// due time, sequence and time; title and body empty). It is what later lets
// the device record the delivery of exactly that reminder, and it keeps a
// reminder at the time it was first granted instead of drifting later.
#ifndef ORVEL_RUNTIME_NATIVE_STATE_H_
#define ORVEL_RUNTIME_NATIVE_STATE_H_

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"
#include "records/records.h"
#include "workspace/workspace.h"
#include "base/fail.h"

namespace orvel::runtime {

inline constexpr std::size_t kMaxPlanned = 64;

// A reminder the desktop is showing already; its task stays out of the plan.
struct NotificationExclusion {
  std::string list_id;
  Reminder reminder;

  bool operator==(const NotificationExclusion&) const = default;
};

// One reminder the device may present, not before `not_before`.
struct PlannedReminder {
  std::string list_id;
  Reminder reminder;
  std::int64_t not_before = 0;

  json::Value to_value() const;
  bool operator==(const PlannedReminder&) const = default;
};

enum class NotificationAction { delivered, dismiss, complete };

// The reminders of every list at `now`, sorted by not_before, list, task
// and sequence, at most 64.
Result<std::vector<PlannedReminder>> plan_reminders(
    const workspace::Workspace& w, std::int64_t now, std::span<const NotificationExclusion> exclusions);

// Adds the planned reminders of the list as grants, keeping at most the
// last 256 in order; true when the grants changed.
bool record_grants(workspace::List& list, std::span<const PlannedReminder> planned);

// {"reminders", "runtimeRevision", "snapshot", "sync"} at `now`, built in one
// transaction that saves only when it granted something new (or the load
// asked for a save). With the cursor of the snapshot the caller holds,
// "snapshot" is the patch since it (or the whole snapshot when the cursor
// cannot be followed), so a change costs what it touched.
Result<json::Value> native_state(const std::filesystem::path& path, std::int64_t now,
                                                     std::span<const NotificationExclusion> exclusions,
                                                     const workspace::SnapshotCursor* since = nullptr);

// What happened to a presented reminder, applied to its list document: the
// step of a transaction.
Result<void> apply_notification(workspace::Workspace& w, std::string_view list_id,
                                                    const Reminder& reminder, std::int64_t now,
                                                    NotificationAction action);

}  // namespace orvel::runtime

#endif  // ORVEL_RUNTIME_NATIVE_STATE_H_
