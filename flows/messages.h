// Every sentence the account commands and flows give to their callers.
#ifndef ORVEL_FLOWS_MESSAGES_H_
#define ORVEL_FLOWS_MESSAGES_H_

#include "workspace/messages.h"

namespace orvel::flows::msg {

// Preparing account requests.
inline constexpr const char* kRequestTooLarge = "The account request is too large.";
inline constexpr const char* kInvalidCommand = "The app sent an invalid account command.";
inline constexpr const char* kOtherServer = "The pairing link is for a different account server.";
inline constexpr const char* kDisconnectFirst = "Disconnect this device before connecting another account.";
inline constexpr const char* kFinishConnection = "Finish or stop the current connection request first.";
inline constexpr const char* kDeviceName100 = "Choose a device name of 1 to 100 characters.";
inline constexpr const char* kDeviceName80 = "Choose a device name of 1 to 80 characters.";
inline constexpr const char* kStartConnection = "Start a device connection first.";
inline constexpr const char* kConnectionExpired = "The connection request expired. Start a new connection.";
inline constexpr const char* kShareOwnedList = "Sync an owned list before sharing it.";
inline constexpr const char* kReconnectRemovedList =
    "Only a list of yours that left the account can be connected to it again.";
inline constexpr const char* kEmailInvalid = "Enter one valid email address.";
inline constexpr const char* kAssistantCodeInvalid = "The assistant approval code is invalid.";

// Applying account answers.
inline constexpr const char* kResponseTooLarge = "The account response is too large.";
inline constexpr const char* kResponseInvalid = "The account response is invalid.";
inline constexpr const char* kClientsInvalid = "The assistant connections response is invalid.";
inline constexpr const char* kClientDatesInvalid = "The assistant connection dates are invalid.";
inline constexpr const char* kAssistantResponseInvalid = "The assistant approval response is invalid.";
inline constexpr const char* kAssistantRequestInvalid = "The assistant approval request is invalid or has expired.";
inline constexpr const char* kConnectionResponseInvalid = "The connection response is invalid.";
inline constexpr const char* kConnectionExpiry = "The connection request has an invalid expiry.";
inline constexpr const char* kPairingNotCurrent = "The device pairing response is invalid or no longer current.";
inline constexpr const char* kPairedNameInvalid = "The paired device name is invalid.";
inline constexpr const char* kApprovalInvalid = "The connection approval response is invalid.";
inline constexpr const char* kNoRequestIdentity = "The request has no account identity.";
inline constexpr const char* kShareNoLink = "The share response has no invitation link.";
inline constexpr const char* kShareNoIdentity = "The share response has no identity.";
inline constexpr const char* kShareNoQr = "The share response has no valid QR code.";
inline constexpr const char* kPreferenceUnconfirmed = "The account did not confirm the statistics preference.";

// Profile and directory refresh.
inline constexpr const char* kProfileInvalid = "The account profile is invalid.";
inline constexpr const char* kProfileFirst = "Read the account profile before its directory.";
inline constexpr const char* kListsChanged =
    "The account lists changed during refresh. Retry to read the current directory.";

// List sync.
inline constexpr const char* kListRequestNoIdentity = "The list request has no identity.";
inline constexpr const char* kDisconnected = "The device is disconnected.";
inline constexpr const char* kListAccessChanged = "The account or list access changed. The old response was ignored.";
inline constexpr const char* kNoBinding = "The list has no account binding.";
inline constexpr const char* kInvalidListOperation = "The list response has an invalid operation.";
inline constexpr const char* kNewListNoBinding = "The new list has no account binding.";
inline constexpr const char* kRemovedListNoBinding = "The removed list has no account binding.";
inline constexpr const char* kDownloadListLimit =
    "This device has reached its 32-list limit. The incoming list has not replaced local data.";
inline constexpr const char* kDownloadNoIdentity = "The downloaded document has no list identity.";
inline constexpr const char* kDownloadOtherList = "The downloaded document belongs to another list.";
inline constexpr const char* kNoLongerInAccount = "The incoming list is no longer in this account.";
inline constexpr const char* kRemoteOtherList = "The remote document belongs to another list. No local tasks were merged.";
using workspace::messages::kListGone;
// The list id and the merge's own sentence follow.
inline constexpr const char* kCannotMerge = "Cannot merge remote changes for list ";

}  // namespace orvel::flows::msg

#endif  // ORVEL_FLOWS_MESSAGES_H_
