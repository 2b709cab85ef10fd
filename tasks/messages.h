// The sentences of task operations and shared drafts.
#ifndef ORVEL_TASKS_MESSAGES_H_
#define ORVEL_TASKS_MESSAGES_H_

#include <string_view>

#include "list/messages.h"

namespace orvel::document {

// Gives the operations on tasks and shared drafts their refusal texts as compile-time string
// views, so a failure carries a finished sentence instead of a code. Task operations hand them to
// `fail`, some copied into a `std::string` first. Several sentences answer more than one check, so
// rewording one changes the answer of each place that returns it. Being `inline`, each constant is
// one object however many sources include the header.
inline constexpr std::string_view kReopenDetails =
    "This task changed on another device. Reopen its details before saving.";
// Returned by `update` when a field was changed both in the edit and in the document, to two
// different values.
inline constexpr std::string_view kReviewFields =
    "This task changed on another device. Review the conflicting fields before saving.";
inline constexpr std::string_view kChooseReminderAgain =
    "This task changed on another device. Choose its reminder time again.";
inline constexpr std::string_view kUndoOverwrites =
    "This task changed on another device. Undo would overwrite those changes.";
// Covers three refusals in `restore_task_inner`: another creation time, a deleted copy that no
// longer matches its tombstones, and an open "moved:" tombstone outside a move.
inline constexpr std::string_view kRestoreUnsafe =
    "The deleted task changed on another device. It cannot be restored safely.";
inline constexpr std::string_view kMoveGone = "The task to move no longer exists.";
inline constexpr std::string_view kMoveOverwrites =
    "This task changed on another device. Moving it would overwrite those changes.";
inline constexpr std::string_view kMoveDraftIdentity =
    "The destination already contains this draft identity. No tasks were moved.";
// Returned when the destination holds the id without open tombstones, when one of them is not a
// move, or when the moved copy changed after it left.
inline constexpr std::string_view kMoveConflict =
    "The destination already contains this task identity or conflicting history. No tasks were moved.";
inline constexpr std::string_view kNextChanged =
    "The next occurrence changed on another device. It cannot be replaced.";
inline constexpr std::string_view kMissingTask = "Missing task.";
// Answers an empty grant list, one of more than 256 entries, and a reminder that matches no grant
// exactly.
inline constexpr std::string_view kNoGrant = "This notification has no saved native plan grant.";
inline constexpr std::string_view kNotDue = "This notification is not due yet.";

inline constexpr std::string_view kDraftOtherList = "This draft belongs to another list.";
inline constexpr std::string_view kDraftConflicts =
    "This draft has conflicting edits. Review every alternative before saving or publishing.";
inline constexpr std::string_view kDraftDiscarded = "This draft has been moved or discarded.";
inline constexpr std::string_view kDraftPublished = "This draft has already been published.";
inline constexpr std::string_view kDraftTaskId = "This draft ID already belongs to a task.";
inline constexpr std::string_view kDraftGone = "This draft no longer exists.";
inline constexpr std::string_view kDraftReviewedChanged =
    "This draft changed after the conflict review. Review its latest alternatives before saving.";

inline constexpr std::string_view kInvalidDraftListIdentity = "Invalid draft list identity.";
inline constexpr std::string_view kInvalidDraftTitle = "Invalid draft title.";
inline constexpr std::string_view kInvalidDraftReminderMode = "Invalid draft reminder mode.";
inline constexpr std::string_view kInvalidDraftConflictValue = "Invalid draft conflict value.";
inline constexpr std::string_view kReviewDraftConflictsBeforeSaving =
    "Review this draft's conflicts before saving a resolution.";
inline constexpr std::string_view kDraftPublishedMovedRemovedElsewhere =
    "This draft was published, moved or removed elsewhere.";
inline constexpr std::string_view kDraftChangedAnotherDeviceReview =
    "This draft changed on another device. Review it before publishing.";
inline constexpr std::string_view kDictationPending = "Insert or dismiss the captured dictation before submitting.";
inline constexpr std::string_view kDraftChangedAnotherDeviceReviewBefore =
    "This draft changed on another device. Review it before discarding it.";
// Also visible as `cancel_subtasks::kTooLong` through a using-declaration, and returned there when
// the rewritten notes would pass 8192 bytes.
inline constexpr std::string_view kTooLong =
    "Cancelling the remaining subtasks would exceed the description limit. Shorten the notes before "
    "finishing this task.";
inline constexpr std::string_view kDismissalTimeEarlierNotification =
    "The dismissal time is earlier than the notification.";
inline constexpr std::string_view kNotificationBelongsEarlierTaskSchedule =
    "This notification belongs to an earlier task schedule.";
// Answers both a number that is not the next one due and a reminder timed earlier than the
// schedule allows.
inline constexpr std::string_view kAwaitsAcknowledgement = "This notification must wait for acknowledgement of the previous reminder.";
inline constexpr std::string_view kInvalidTaskRestoration = "Invalid task restoration.";
inline constexpr std::string_view kTaskHasNoRestorableHistory = "This task has no restorable history.";

}  // namespace orvel::document

#endif  // ORVEL_TASKS_MESSAGES_H_
