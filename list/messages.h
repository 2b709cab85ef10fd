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

}  // namespace orvel::document

#endif  // ORVEL_LIST_MESSAGES_H_
