// Sentences of the client runtime.
#ifndef ORVEL_RUNTIME_MESSAGES_H_
#define ORVEL_RUNTIME_MESSAGES_H_

#include <string_view>

#include "flows/messages.h"

namespace orvel::runtime {

// The entry point.
inline constexpr std::string_view kFolderUnresolved = "The workspace folder could not be resolved.";
inline constexpr std::string_view kNotAFile = "Choose a workspace file, not a directory.";

// The hub.
inline constexpr std::string_view kWatcherFailed = "Cross-process workspace updates could not be watched.";
// hub() answers this for a path without a folder or without a file name, such as a bare
// "lists.json", whose parent path is empty.
inline constexpr std::string_view kPathInvalid = "The workspace path is invalid.";
inline constexpr std::string_view kFolderNotWatched = "The workspace folder could not be watched.";
// The promise holds because transact() returns on a failed load, before its step and its write.
inline constexpr std::string_view kWorkspaceUnavailable =
    "The saved workspace is unavailable. It has not been replaced.";
// Kept apart from the sentence above because the path does lead to something, only not to a file
// that load() will read.
inline constexpr std::string_view kWorkspaceNotRegular =
    "The saved workspace is not a regular file. It has not been opened or replaced.";
// Answered only under WhenMissing::refuse; with first_launch the same missing file leads to a new
// workspace.
inline constexpr std::string_view kWorkspaceMissing = "The saved workspace is gone. A new one has not been made.";
// wait_change() refuses 0 and 25,001 and accepts 1 and 25,000; the upper bound is kLongestWaitMs
// in hub.cpp.
inline constexpr std::string_view kWaitRange = "The update wait must be between 1 and 25,000 milliseconds.";

// Traffic with the account server.
// Refused statuses; a status is never shown as a number.
inline constexpr std::string_view kStatus400 = "Check the email address or device name, then try again.";
// Speaks of the whole device connection, while the 403 sentence speaks of one list, so the two
// cannot stand in for each other.
inline constexpr std::string_view kStatus401 =
    "This device connection was revoked. Connect it again to resume account access.";
inline constexpr std::string_view kStatus403 =
    "This account no longer has access to the list. Its local contents are safe.";
// Names both connection and list, since the status alone does not tell which of them is gone.
inline constexpr std::string_view kStatus404 =
    "This connection or list is no longer available. Keep the local copy or start a new connection.";
inline constexpr std::string_view kStatus409 =
    "This list or email belongs to a different account. No local content was overwritten.";
inline constexpr std::string_view kStatus413 = "The shared document is too large.";
inline constexpr std::string_view kStatus429 = "Too many requests. Wait a few minutes before trying again.";
// Gives no cause, so it can serve a status without a sentence of its own above, such as 500.
inline constexpr std::string_view kStatusOther = "The sharing authority could not complete the request.";

inline constexpr std::string_view kAccountRequestInvalid = "The account request is invalid.";
// Shares its text with flows/messages.h, as do the other flows::msg names below: an edit there
// changes the sentence here too.
inline constexpr std::string_view kNoIdentity = flows::msg::kNoRequestIdentity;
// Fits only where nothing local was changed before the failure, since it tells the user so.
inline constexpr std::string_view kServerUnavailable =
    "The account server is unavailable. Your local content is unchanged.";
inline constexpr std::string_view kAccountResponseInvalid = flows::msg::kResponseInvalid;

inline constexpr std::string_view kServerOffline = "The account server is offline. Local edits are safe.";
inline constexpr std::string_view kProfileInvalid = flows::msg::kProfileInvalid;
inline constexpr std::string_view kDirectoryUnavailable = "The account directory is unavailable. Local edits are safe.";
inline constexpr std::string_view kDisconnected = flows::msg::kDisconnected;
inline constexpr std::string_view kListRequestInvalid = "The list request is invalid.";
inline constexpr std::string_view kListOperationInvalid = "The list operation is invalid.";
inline constexpr std::string_view kSavedListInvalid = "The saved list is invalid.";
inline constexpr std::string_view kSharingInterrupted = "Sharing changes was interrupted. Local edits are safe.";
inline constexpr std::string_view kListDisconnected = "This list is no longer connected.";

inline constexpr std::string_view kFeedbackInvalid = "Check your message and reply email, then try again.";
inline constexpr std::string_view kFeedbackTooLarge =
    "The report is too large. Shorten your message or select fewer lists.";
// Says unconfirmed, not failed: the report may have arrived, and sending it again may deliver it
// twice.
inline constexpr std::string_view kFeedbackUnconfirmed =
    "Orvel could not confirm delivery. Keep your report and try again.";
inline constexpr std::string_view kFeedbackBusy = "Feedback is busy. Keep your report and try again shortly.";
inline constexpr std::string_view kFeedbackRateLimited = "Too many reports. Wait, then try again.";
inline constexpr std::string_view kFeedbackListsConsent = "Choose whether to include lists, then try again.";
inline constexpr std::string_view kFeedbackJsonRequired = "Orvel could not format this report. Copy it, then try again.";

// A prefix, not a whole sentence: the closing space lets a reason follow directly, as in "Sync did
// not finish: This list is no longer connected."
inline constexpr std::string_view kSyncUnfinished = "Sync did not finish: ";

}  // namespace orvel::runtime

#endif  // ORVEL_RUNTIME_MESSAGES_H_
