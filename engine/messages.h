// The sentences of the engine layer.
#ifndef ORVEL_ENGINE_MESSAGES_H_
#define ORVEL_ENGINE_MESSAGES_H_

#include <string_view>

#include "workspace/messages.h"

#include "tasks/messages.h"

#include "base/messages.h"

namespace orvel::engine::messages {

// These views point at literals that last for the whole process, so a sentence can be passed on
// without copying its text.
inline constexpr std::string_view kBatchLimit = "Choose at least one task within the batch limit.";
inline constexpr std::string_view kTwice = "A task appears twice in this operation.";
// The promise that nothing changed holds for a command run through execute(), which drops its copy
// of the workspace on failure. Editing the held workspace directly would make this and the similar
// promises below untrue.
inline constexpr std::string_view kTaskGone = "A selected task no longer exists. No tasks were changed.";
inline constexpr std::string_view kRequestTooLarge = "The request is too large.";
// validate_request_id() gives this when sharing::validate_list_id() refuses, so the wording must
// follow that check's rule. An absent ID is no error: the entry then gets one from new_id().
inline constexpr std::string_view kRequestIdInvalid =
    "The entry's request ID is invalid. Use a canonical lowercase non-nil UUID.";
using base::messages::kInvalidCommand;
using document::kDictationPending;
inline constexpr std::string_view kDictationPendingDiscard =
    "Insert or dismiss the captured dictation before discarding this draft.";
// A well-formed time can still be missing: where clocks jump from 02:00 to 03:00, 02:30 never
// occurs that day.
inline constexpr std::string_view kClocksChange =
    "This local time does not exist because the clocks change. Choose another time.";
inline constexpr std::string_view kInvalidDay = "Choose a valid date.";
inline constexpr std::string_view kInvalidLocal = "Choose a valid local date and time.";
inline constexpr std::string_view kTranscriptTaken = "This transcript was already accepted for a different entry.";
inline constexpr std::string_view kReviewOriginal = "Supply the draft shown during the conflict review.";
inline constexpr std::string_view kReviewAlternatives = "Supply the alternatives shown during the conflict review.";
inline constexpr std::string_view kReviewExplicitly =
    "Use the explicit conflict review to resolve draft alternatives.";
inline constexpr std::string_view kDraftElsewhere =
    "This draft was published, moved or removed elsewhere. Your unsaved entry has not replaced it.";
inline constexpr std::string_view kDraftIds =
    "Keep the same draft ID when editing, and choose a new ID when moving it to another list.";
inline constexpr std::string_view kDestinationHasDraft = "The destination already contains this draft ID.";
inline constexpr std::string_view kDraftExists = "This draft already exists. Save against its acknowledged original.";
inline constexpr std::string_view kRevisionLimit = "This workspace has reached its revision limit.";
using workspace::messages::kListGone;
// The 32 is typed into the text here and in kRestoreLimit, so both must change with the limit they
// describe.
inline constexpr std::string_view kProtectedLimit = "The protected lists exceed this device's 32-list limit.";
inline constexpr std::string_view kDeletionNotLatest =
    "That list deletion is no longer the latest change. Use Undo in order instead.";
inline constexpr std::string_view kNoIdentity = "This list has no identity.";
inline constexpr std::string_view kWeekStart = "Choose a valid week start day.";
inline constexpr std::string_view kThereNothingUndo = "There is nothing to undo.";
inline constexpr std::string_view kThereNothingRedo = "There is nothing to redo.";
inline constexpr std::string_view kListOrderHasChangedTry =
    "The list order has changed. Try again with the current lists.";
// An alias rather than a second literal, so both layers show the same text and an edit is made
// once.
inline constexpr std::string_view kMoveHistory = workspace::messages::kMoveHistoryInvalid;
inline constexpr std::string_view kAlreadyRemoved = "This list has already been removed.";
inline constexpr std::string_view kAlreadyRestored = "This list has already been restored.";
inline constexpr std::string_view kAlreadyHere = "This list is already on this device. It was not replaced.";
inline constexpr std::string_view kRestoreLimit =
    "Restoring this list would exceed this device's 32-list limit. No lists were changed.";
inline constexpr std::string_view kReceiptConflict =
    "This list's dictation receipts conflict with newer entries. No lists were changed.";
// search() counts bytes, not letters, so text in two-byte letters reaches the limit at half as
// many. Whitespace controls such as tab, line feed and U+0085 pass. The figure is typed in, apart
// from kMaxQueryBytes.
inline constexpr std::string_view kBadQuery = "Use a search query of at most 1,024 bytes without control characters.";
// An exception in search() marks the shared cache broken and nothing there clears the mark, so
// later searches get this until the process restarts. An exception in prepare() leaves the mark
// unset, and a search can still succeed.
inline constexpr std::string_view kUnavailable = "The search index is unavailable. Restart the app.";
// Row numbers are not reused, so add() counts tasks ever added to the index, not those present. A
// search that fails with this discards the index, and the next one numbers from 1 again.
inline constexpr std::string_view kRowLimit = "The search index has reached its identity limit.";
inline constexpr std::string_view kOtherEditor = "The editor belongs to another task or list.";
inline constexpr std::string_view kReminderTime = "Choose a valid reminder time.";
inline constexpr std::string_view kSameDestination =
    "Two selected tasks have the same destination identity. No tasks were moved.";
inline constexpr std::string_view kKeepOneTask = "Choose at least one task to keep a custom order.";
inline constexpr std::string_view kNoLongerFinished =
    "A selected task is no longer finished. No tasks were archived.";
inline constexpr std::string_view kArchiveFull = "A list's task archive has reached its identity limit.";

}  // namespace orvel::engine::messages

#endif  // ORVEL_ENGINE_MESSAGES_H_
