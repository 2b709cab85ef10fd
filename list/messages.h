// The sentences of the list document that more than one place gives, or
// that the layers above give as well.
#ifndef ORVEL_LIST_MESSAGES_H_
#define ORVEL_LIST_MESSAGES_H_

#include <string_view>

namespace orvel::document {

// Each constant is inline, so all source files that include the header share one object, and its
// view points at a literal that lives as long as the program. A caller may keep the view without
// owning the text. The tests repeat many of these sentences as literals, so a change of wording
// here must be made there too.
inline constexpr std::string_view kHistoryLimit = "This document exceeds its history limit.";
// Differs from kPreflightStorageLimit by one word, "its" against "the", so code that compares the
// text must match the right one of the two.
inline constexpr std::string_view kStorageLimit = "This document exceeds its storage limit.";
// Given once series and occurrences together pass 4096: a document with 4096 root maps is listed,
// but adding r1/created_at to one of them makes 4097 and gives this. Listing the series of a root
// with 4101 entries gives it too.
inline constexpr std::string_view kTaskLimit = "This document exceeds its task limit.";
// The metadata reader gives this for an identity that is text but not in canonical form, such as
// one with upper-case hex digits. The all-zero UUID is accepted, and an identity that is not text
// gives kInvalidListIdentity instead.
inline constexpr std::string_view kListUuid = "Choose a canonical UUID for the list.";
// Missing here means an ID in the order that names no task in the document. Tasks left out of the
// order are no error: an empty order passes even when the document has tasks.
inline constexpr std::string_view kTaskOrderMismatch = "The task order contains a duplicate or missing task.";
inline constexpr std::string_view kMergeRemovesHistory = "A merge cannot remove task history.";
inline constexpr std::string_view kSequenceLimit = "This task has reached its notification sequence limit.";
inline constexpr std::string_view kUnexpectedTaskField = "Unexpected task field.";
inline constexpr std::string_view kInvalidPin = "Invalid task pin.";
inline constexpr std::string_view kInvalidOccurrenceKey = "Invalid occurrence key.";
// Refuses a key whose part before the first slash is not r with a number from 1 to 4095, written
// without a sign or leading zero: r07/title, r4096/title and notes/x all give it. One such key
// makes listing the tasks fail as a whole.
inline constexpr std::string_view kInvalidOccurrenceField = "Invalid occurrence field.";
inline constexpr std::string_view kInvalidDraftText = "Invalid draft text field.";
inline constexpr std::string_view kDraftWithoutList = "A draft must belong to a list.";

// A name of nothing but spaces gives this, even when it is only one of several concurrent names
// and another is usable.
inline constexpr std::string_view kEnterListName = "Enter a list name.";
// For a colour that is text of the wrong form, such as red or #12345g; a colour of another type
// gives kInvalidListColour. Upper-case digits are accepted and kept as written.
inline constexpr std::string_view kChooseSixDigitCSSList = "Choose a six-digit CSS list colour.";
// The reader accepts 32 concurrent values of the list name and gives this at 33.
inline constexpr std::string_view kListMetadataHasTooMany = "List metadata has too many concurrent edits.";
// Given when a name or colour is present without _list:id. A root with none of the three is no
// error and reads as having no metadata.
inline constexpr std::string_view kListMetadataMissingIdentity = "List metadata is missing its identity.";
inline constexpr std::string_view kInvalidListIdentity = "Invalid list identity.";
// Only differing identities conflict; the same UUID written by two devices reads as one.
inline constexpr std::string_view kConflictingListIdentities = "Conflicting list identities.";
// The stored value is not text, for example false. Text that is too long or holds a control
// character gives a different sentence.
inline constexpr std::string_view kInvalidListName = "Invalid list name.";
inline constexpr std::string_view kInvalidListColour = "Invalid list colour.";
// Given for 4097 IDs before the IDs themselves are judged, so an order that is both too long and
// full of duplicates gives this and not kTaskOrderMismatch.
inline constexpr std::string_view kTaskOrderExceedsListLimit = "The task order exceeds the list limit.";
// Covers numbers and nested objects alike, since the record decoders read JSON held in a text
// value.
inline constexpr std::string_view kExpectedTextFieldTaskDocument = "Expected a text field in the task document.";
// The cap depends on the record: 128 bytes for a Receipt, 256 for a Status and 512 for a
// LegacySchedule. Length is tested before parsing, and trailing spaces count towards it.
inline constexpr std::string_view kTaskFieldExceedsSizeLimit = "A task field exceeds its size limit.";
inline constexpr std::string_view kMissingTaskObject = "Missing task object.";
inline constexpr std::string_view kInvalidCompletionOperation = "Invalid completion operation.";
inline constexpr std::string_view kInvalidTaskCreationTime = "Invalid task creation time.";
inline constexpr std::string_view kInvalidTaskTitle = "Invalid task title.";
inline constexpr std::string_view kInvalidTaskDescription = "Invalid task description.";
inline constexpr std::string_view kInvalidRepeatAdvancement = "Invalid repeat advancement.";
inline constexpr std::string_view kInvalidStatusOperation = "Invalid status operation.";
inline constexpr std::string_view kImplicitRecurringTaskHistoryNot =
    "Implicit recurring task history is not supported. Use an explicit next occurrence.";
inline constexpr std::string_view kInvalidDraftAlarmMode = "Invalid draft alarm mode.";
inline constexpr std::string_view kInvalidDraftRecurrence = "Invalid draft recurrence.";
inline constexpr std::string_view kInvalidDraftDate = "Invalid draft date.";
inline constexpr std::string_view kInvalidDraftDateTime = "Invalid draft date and time.";
inline constexpr std::string_view kTaskHasTooManyConcurrent = "A task has too many concurrent field edits.";
inline constexpr std::string_view kMissingOccurrenceIdentity = "Missing occurrence identity.";
inline constexpr std::string_view kMissingDraftIdentity = "Missing draft identity.";
inline constexpr std::string_view kInvalidDraftDateField = "Invalid draft date field.";
inline constexpr std::string_view kUnexpectedInvalidDraftField = "Unexpected or invalid draft field.";
inline constexpr std::string_view kPublishedDraftMustRetainDraft = "A published draft must retain its draft history.";
inline constexpr std::string_view kPublishedDraftMustRetainTask = "A published draft must retain its task.";
inline constexpr std::string_view kDiscardedDraftMustRetainDraft = "A discarded draft must retain its draft history.";
inline constexpr std::string_view kInvalidTaskTextField = "Invalid task text field.";
inline constexpr std::string_view kOpenTaskCannotHaveCompletion = "An open task cannot have a completion time.";
inline constexpr std::string_view kInvalidCreationTimeType = "Invalid creation time type.";
inline constexpr std::string_view kInvalidNotificationGeneration = "Invalid notification generation.";
inline constexpr std::string_view kInvalidHistoricalReminderSchedule = "Invalid historical reminder schedule.";
inline constexpr std::string_view kInvalidDeletionSnapshot = "Invalid deletion snapshot.";
inline constexpr std::string_view kInvalidDeletionHistory = "Invalid deletion history.";
inline constexpr std::string_view kInvalidRestorationHistory = "Invalid restoration history.";
inline constexpr std::string_view kRepeatMustMoveForwardsSupported =
    "A repeat must move forwards by a supported interval.";
inline constexpr std::string_view kCompletedTaskCannotHaveNext = "A completed task cannot have a next repeat.";
inline constexpr std::string_view kMissingTaskDraft = "Missing task or draft.";
inline constexpr std::string_view kDocumentExceedsFieldLimit = "This document exceeds its field limit.";
inline constexpr std::string_view kRecurringOccurrenceMissingParent = "A recurring occurrence is missing its parent.";
inline constexpr std::string_view kDismissalHasNoMatchingDelivery = "A dismissal has no matching delivery.";
inline constexpr std::string_view kDocumentAlreadyBelongsAnotherList = "This document already belongs to another list.";
inline constexpr std::string_view kInitialiseListBeforeRenaming = "Initialise this list before renaming it.";
inline constexpr std::string_view kInitialiseListBeforeChangingColour = "Initialise this list before changing its colour.";
inline constexpr std::string_view kInitialiseListBeforeOrderingTasks = "Initialise this list before ordering its tasks.";
inline constexpr std::string_view kSharedTaskOrderExceedsRevision = "The shared task order exceeds its revision limit.";
inline constexpr std::string_view kMergeCannotReplaceTaskHistory = "A merge cannot replace task history.";
inline constexpr std::string_view kMergeCannotRewindNotificationGenerations =
    "A merge cannot rewind notification generations.";
inline constexpr std::string_view kMissingNotificationReceipt = "Missing notification receipt.";
inline constexpr std::string_view kMergeCannotRemoveNotificationHistory = "A merge cannot remove notification history.";
inline constexpr std::string_view kMergeCannotRewindNotificationHistory = "A merge cannot rewind notification history.";
inline constexpr std::string_view kMergeCannotReplaceListIdentity = "A merge cannot replace a list's identity.";
inline constexpr std::string_view kMergeCannotRemoveListName = "A merge cannot remove the list name.";
inline constexpr std::string_view kMergeCannotRemoveListColour = "A merge cannot remove the list colour.";
inline constexpr std::string_view kMergeCannotReplaceTaskIdentity = "A merge cannot replace a task's identity.";
inline constexpr std::string_view kCannotMergeDocumentsDifferentLists = "Cannot merge documents from different lists.";
inline constexpr std::string_view kNeedsVersion2 = "Legacy escalation requires a version 2 workspace import.";
inline constexpr std::string_view kIncompleteChoices =
    "Incomplete legacy draft choices need recovery before upgrading.";
inline constexpr std::string_view kLegacyDraftChoicesMissingTheir =
    "Legacy draft choices are missing their escalation field.";
inline constexpr std::string_view kConflictingLegacyReminderChoicesNeed =
    "Conflicting legacy reminder choices need recovery before upgrading.";
inline constexpr std::string_view kMissingConflictingLegacyDraftDeadlines =
    "Missing or conflicting legacy draft deadlines need recovery before upgrading.";
inline constexpr std::string_view kInvalidLegacyDraftDeadline = "Invalid legacy draft deadline.";
inline constexpr std::string_view kInvalidLegacyDeadline = "Invalid legacy deadline.";
inline constexpr std::string_view kConflictingLegacyTaskSchedulesNeed =
    "Conflicting legacy task schedules need recovery before upgrading.";
inline constexpr std::string_view kMixedAlarmEscalationFieldsNeed =
    "Mixed alarm and escalation fields need recovery before upgrading.";
inline constexpr std::string_view kConflictingLegacyEscalationChoicesNeed =
    "Conflicting legacy escalation choices need recovery before upgrading.";
inline constexpr std::string_view kInvalidLegacyEscalationChoice = "Invalid legacy escalation choice.";
inline constexpr std::string_view kMixedLegacyEscalationCurrentAlarm =
    "Mixed legacy escalation and current alarm fields need recovery before upgrading.";
inline constexpr std::string_view kPreflightStorageLimit = "This document exceeds the storage limit.";
inline constexpr std::string_view kInvalid = "Invalid or unsupported Automerge document.";
inline constexpr std::string_view kNotDocument = "Send a complete, uncompressed Automerge document.";
inline constexpr std::string_view kCompressedColumns =
    "Compressed Automerge columns are not accepted. Save without compression.";

}  // namespace orvel::document

#endif  // ORVEL_LIST_MESSAGES_H_
