// Every sentence the account commands and flows give to their callers.
#ifndef ORVEL_FLOWS_MESSAGES_H_
#define ORVEL_FLOWS_MESSAGES_H_

#include <string_view>

#include "workspace/messages.h"

namespace orvel::flows::msg {

// Preparing account requests.
inline constexpr std::string_view kRequestTooLarge = "The account request is too large.";
inline constexpr std::string_view kInvalidCommand = "The app sent an invalid account command.";
inline constexpr std::string_view kOtherServer = "The pairing link is for a different account server.";
inline constexpr std::string_view kDisconnectFirst = "Disconnect this device before connecting another account.";
inline constexpr std::string_view kFinishConnection = "Finish or stop the current connection request first.";
inline constexpr std::string_view kDeviceName100 = "Choose a device name of 1 to 100 characters.";
// Device names have two limits, 100 above and 80 here. A caller must give the sentence that fits
// the bound it checks.
inline constexpr std::string_view kDeviceName80 = "Choose a device name of 1 to 80 characters.";
inline constexpr std::string_view kStartConnection = "Start a device connection first.";
inline constexpr std::string_view kConnectionExpired = "The connection request expired. Start a new connection.";
inline constexpr std::string_view kShareOwnedList = "Sync an owned list before sharing it.";
inline constexpr std::string_view kReconnectRemovedList =
    "Only a list of yours that left the account can be connected to it again.";
inline constexpr std::string_view kEmailInvalid = "Enter one valid email address.";
inline constexpr std::string_view kAssistantCodeInvalid = "The assistant approval code is invalid.";

// Applying account answers.
inline constexpr std::string_view kResponseTooLarge = "The account response is too large.";
// Also the answer to a body that is not JSON, such as a lone opening brace.
inline constexpr std::string_view kResponseInvalid = "The account response is invalid.";
inline constexpr std::string_view kClientsInvalid = "The assistant connections response is invalid.";
// A date of -1 is refused with this, while a null `lastSeen` is accepted.
inline constexpr std::string_view kClientDatesInvalid = "The assistant connection dates are invalid.";
inline constexpr std::string_view kAssistantResponseInvalid = "The assistant approval response is invalid.";
// One sentence for several causes: an inspection with the scope `lists:read` gets it even while
// its expiry is still ahead.
inline constexpr std::string_view kAssistantRequestInvalid = "The assistant approval request is invalid or has expired.";
inline constexpr std::string_view kConnectionResponseInvalid = "The connection response is invalid.";
// Given for an expiry that is 661 past the current time.
inline constexpr std::string_view kConnectionExpiry = "The connection request has an invalid expiry.";
// Also given when a claim arrives while another connection is still current, or when its secret
// only repeats the code that was sent.
inline constexpr std::string_view kPairingNotCurrent = "The device pairing response is invalid or no longer current.";
// Applies once a match code is present; an unclaimed pairing may have an empty name.
inline constexpr std::string_view kPairedNameInvalid = "The paired device name is invalid.";
// Covers an unknown status and a foreign key in an approved answer. A pending answer with an extra
// key still passes.
inline constexpr std::string_view kApprovalInvalid = "The connection approval response is invalid.";
inline constexpr std::string_view kNoRequestIdentity = "The request has no account identity.";
inline constexpr std::string_view kShareNoLink = "The share response has no invitation link.";
inline constexpr std::string_view kShareNoIdentity = "The share response has no identity.";
// The code may be empty, but not longer than 262144 characters.
inline constexpr std::string_view kShareNoQr = "The share response has no valid QR code.";
// An answer that leaves the preference out counts as unconfirmed too.
inline constexpr std::string_view kPreferenceUnconfirmed = "The account did not confirm the statistics preference.";

// Profile and directory refresh.
inline constexpr std::string_view kProfileInvalid = "The account profile is invalid.";
// The directory is compared with the stored profile, so the profile has to be read first.
inline constexpr std::string_view kProfileFirst = "Read the account profile before its directory.";
// Given when the directory lacks a list the profile names. Nothing is stored then, so both can be
// read again.
inline constexpr std::string_view kListsChanged =
    "The account lists changed during refresh. Retry to read the current directory.";

// List sync.
inline constexpr std::string_view kListRequestNoIdentity = "The list request has no identity.";
inline constexpr std::string_view kDisconnected = "The device is disconnected.";
// One sentence for a changed connection, a renewed access generation and an action whose
// conditions no longer hold.
inline constexpr std::string_view kListAccessChanged = "The account or list access changed. The old response was ignored.";
inline constexpr std::string_view kNoBinding = "The list has no account binding.";
inline constexpr std::string_view kInvalidListOperation = "The list response has an invalid operation.";
// `accept_list_response` picks this one for a registration and the next for a removal.
inline constexpr std::string_view kNewListNoBinding = "The new list has no account binding.";
inline constexpr std::string_view kRemovedListNoBinding = "The removed list has no account binding.";
// The number is written out in the text, so it has to change together with `workspace::kMaxLists`.
inline constexpr std::string_view kDownloadListLimit =
    "This device has reached its 32-list limit. The incoming list has not replaced local data.";
inline constexpr std::string_view kDownloadNoIdentity = "The downloaded document has no list identity.";
inline constexpr std::string_view kDownloadOtherList = "The downloaded document belongs to another list.";
inline constexpr std::string_view kNoLongerInAccount = "The incoming list is no longer in this account.";
// The last sentence holds because the id is compared before the merge starts.
inline constexpr std::string_view kRemoteOtherList = "The remote document belongs to another list. No local tasks were merged.";
using workspace::messages::kListGone;
// The list id and the merge's own sentence follow.
inline constexpr std::string_view kCannotMerge = "Cannot merge remote changes for list ";

}  // namespace orvel::flows::msg

#endif  // ORVEL_FLOWS_MESSAGES_H_
