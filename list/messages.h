// The sentences of the list document that more than one place gives, or
// that the layers above give as well.
#ifndef ORVEL_LIST_MESSAGES_H_
#define ORVEL_LIST_MESSAGES_H_

#include <string_view>

namespace orvel::document {

inline constexpr std::string_view kHistoryLimit = "This document exceeds its history limit.";
inline constexpr std::string_view kStorageLimit = "This document exceeds its storage limit.";
inline constexpr std::string_view kTaskLimit = "This document exceeds its task limit.";
inline constexpr std::string_view kListUuid = "Choose a canonical UUID for the list.";
inline constexpr std::string_view kTaskOrderMismatch = "The task order contains a duplicate or missing task.";
inline constexpr std::string_view kMergeRemovesHistory = "A merge cannot remove task history.";
inline constexpr std::string_view kSequenceLimit = "This task has reached its notification sequence limit.";
inline constexpr std::string_view kUnexpectedTaskField = "Unexpected task field.";
inline constexpr std::string_view kInvalidPin = "Invalid task pin.";
inline constexpr std::string_view kInvalidOccurrenceKey = "Invalid occurrence key.";
inline constexpr std::string_view kInvalidOccurrenceField = "Invalid occurrence field.";
inline constexpr std::string_view kInvalidDraftText = "Invalid draft text field.";
inline constexpr std::string_view kDraftWithoutList = "A draft must belong to a list.";

inline constexpr const char* kEnterListName = "Enter a list name.";
inline constexpr const char* kChooseSixDigitCSSList = "Choose a six-digit CSS list colour.";
inline constexpr const char* kListMetadataHasTooMany = "List metadata has too many concurrent edits.";
inline constexpr const char* kListMetadataMissingIdentity = "List metadata is missing its identity.";
inline constexpr const char* kInvalidListIdentity = "Invalid list identity.";
inline constexpr const char* kConflictingListIdentities = "Conflicting list identities.";
inline constexpr const char* kInvalidListName = "Invalid list name.";
inline constexpr const char* kInvalidListColour = "Invalid list colour.";
inline constexpr const char* kTaskOrderExceedsListLimit = "The task order exceeds the list limit.";
inline constexpr const char* kExpectedTextFieldTaskDocument = "Expected a text field in the task document.";
inline constexpr const char* kTaskFieldExceedsSizeLimit = "A task field exceeds its size limit.";
inline constexpr const char* kMissingTaskObject = "Missing task object.";
inline constexpr const char* kInvalidCompletionOperation = "Invalid completion operation.";
inline constexpr const char* kInvalidTaskCreationTime = "Invalid task creation time.";
inline constexpr const char* kInvalidTaskTitle = "Invalid task title.";
inline constexpr const char* kInvalidTaskDescription = "Invalid task description.";
inline constexpr const char* kInvalidRepeatAdvancement = "Invalid repeat advancement.";
inline constexpr const char* kInvalidStatusOperation = "Invalid status operation.";
inline constexpr const char* kImplicitRecurringTaskHistoryNot =
    "Implicit recurring task history is not supported. Use an explicit next occurrence.";
inline constexpr const char* kInvalidDraftAlarmMode = "Invalid draft alarm mode.";
inline constexpr const char* kInvalidDraftRecurrence = "Invalid draft recurrence.";
inline constexpr const char* kInvalidDraftDate = "Invalid draft date.";
inline constexpr const char* kInvalidDraftDateTime = "Invalid draft date and time.";
inline constexpr const char* kTaskHasTooManyConcurrent = "A task has too many concurrent field edits.";
inline constexpr const char* kMissingOccurrenceIdentity = "Missing occurrence identity.";
inline constexpr const char* kMissingDraftIdentity = "Missing draft identity.";
inline constexpr const char* kInvalidDraftDateField = "Invalid draft date field.";
inline constexpr const char* kUnexpectedInvalidDraftField = "Unexpected or invalid draft field.";
inline constexpr const char* kPublishedDraftMustRetainDraft = "A published draft must retain its draft history.";
inline constexpr const char* kPublishedDraftMustRetainTask = "A published draft must retain its task.";
inline constexpr const char* kDiscardedDraftMustRetainDraft = "A discarded draft must retain its draft history.";
inline constexpr const char* kInvalidTaskTextField = "Invalid task text field.";
inline constexpr const char* kOpenTaskCannotHaveCompletion = "An open task cannot have a completion time.";
inline constexpr const char* kInvalidCreationTimeType = "Invalid creation time type.";
inline constexpr const char* kInvalidNotificationGeneration = "Invalid notification generation.";
inline constexpr const char* kInvalidHistoricalReminderSchedule = "Invalid historical reminder schedule.";
inline constexpr const char* kInvalidDeletionSnapshot = "Invalid deletion snapshot.";
inline constexpr const char* kInvalidDeletionHistory = "Invalid deletion history.";
inline constexpr const char* kInvalidRestorationHistory = "Invalid restoration history.";
inline constexpr const char* kRepeatMustMoveForwardsSupported =
    "A repeat must move forwards by a supported interval.";
inline constexpr const char* kCompletedTaskCannotHaveNext = "A completed task cannot have a next repeat.";
inline constexpr const char* kMissingTaskDraft = "Missing task or draft.";
inline constexpr const char* kDocumentExceedsFieldLimit = "This document exceeds its field limit.";
inline constexpr const char* kRecurringOccurrenceMissingParent = "A recurring occurrence is missing its parent.";
inline constexpr const char* kDismissalHasNoMatchingDelivery = "A dismissal has no matching delivery.";
inline constexpr const char* kDocumentAlreadyBelongsAnotherList = "This document already belongs to another list.";
inline constexpr const char* kInitialiseListBeforeRenaming = "Initialise this list before renaming it.";
inline constexpr const char* kInitialiseListBeforeChangingColour = "Initialise this list before changing its colour.";
inline constexpr const char* kInitialiseListBeforeOrderingTasks = "Initialise this list before ordering its tasks.";
inline constexpr const char* kSharedTaskOrderExceedsRevision = "The shared task order exceeds its revision limit.";
inline constexpr const char* kMergeCannotReplaceTaskHistory = "A merge cannot replace task history.";
inline constexpr const char* kMergeCannotRewindNotificationGenerations =
    "A merge cannot rewind notification generations.";
inline constexpr const char* kMissingNotificationReceipt = "Missing notification receipt.";
inline constexpr const char* kMergeCannotRemoveNotificationHistory = "A merge cannot remove notification history.";
inline constexpr const char* kMergeCannotRewindNotificationHistory = "A merge cannot rewind notification history.";
inline constexpr const char* kMergeCannotReplaceListIdentity = "A merge cannot replace a list's identity.";
inline constexpr const char* kMergeCannotRemoveListName = "A merge cannot remove the list name.";
inline constexpr const char* kMergeCannotRemoveListColour = "A merge cannot remove the list colour.";
inline constexpr const char* kMergeCannotReplaceTaskIdentity = "A merge cannot replace a task's identity.";
inline constexpr const char* kCannotMergeDocumentsDifferentLists = "Cannot merge documents from different lists.";
inline constexpr std::string_view kNeedsVersion2 = "Legacy escalation requires a version 2 workspace import.";
inline constexpr std::string_view kIncompleteChoices =
    "Incomplete legacy draft choices need recovery before upgrading.";
inline constexpr const char* kLegacyDraftChoicesMissingTheir =
    "Legacy draft choices are missing their escalation field.";
inline constexpr const char* kConflictingLegacyReminderChoicesNeed =
    "Conflicting legacy reminder choices need recovery before upgrading.";
inline constexpr const char* kMissingConflictingLegacyDraftDeadlines =
    "Missing or conflicting legacy draft deadlines need recovery before upgrading.";
inline constexpr const char* kInvalidLegacyDraftDeadline = "Invalid legacy draft deadline.";
inline constexpr const char* kInvalidLegacyDeadline = "Invalid legacy deadline.";
inline constexpr const char* kConflictingLegacyTaskSchedulesNeed =
    "Conflicting legacy task schedules need recovery before upgrading.";
inline constexpr const char* kMixedAlarmEscalationFieldsNeed =
    "Mixed alarm and escalation fields need recovery before upgrading.";
inline constexpr const char* kConflictingLegacyEscalationChoicesNeed =
    "Conflicting legacy escalation choices need recovery before upgrading.";
inline constexpr const char* kInvalidLegacyEscalationChoice = "Invalid legacy escalation choice.";
inline constexpr const char* kMixedLegacyEscalationCurrentAlarm =
    "Mixed legacy escalation and current alarm fields need recovery before upgrading.";
inline constexpr const char* kPreflightStorageLimit = "This document exceeds the storage limit.";
inline constexpr const char* kInvalid = "Invalid or unsupported Automerge document.";
inline constexpr const char* kNotDocument = "Send a complete, uncompressed Automerge document.";
inline constexpr const char* kCompressedColumns =
    "Compressed Automerge columns are not accepted. Save without compression.";

}  // namespace orvel::document

#endif  // ORVEL_LIST_MESSAGES_H_
