// Every sentence the account records give to their callers, in one place.
#ifndef ORVEL_ACCOUNT_MESSAGES_H_
#define ORVEL_ACCOUNT_MESSAGES_H_

#include <string_view>

namespace orvel::account::msg {

// Identifiers and capabilities.
inline constexpr std::string_view kListIdInvalid = "The list identity is invalid.";
inline constexpr std::string_view kListIdNotCanonical = "Use a canonical non-nil list UUID.";
inline constexpr std::string_view kCapabilityLength = "The encoded identity has an invalid length.";
inline constexpr std::string_view kCapabilityEncoding = "The encoded identity is not canonical base64url.";

// Saved account state.
inline constexpr std::string_view kLinksTooMany = "The saved account list history is too large.";
inline constexpr std::string_view kNoIdentityForDirectory = "The saved directory has no account identity.";
inline constexpr std::string_view kIdentityInvalid = "The saved account identity is invalid.";
inline constexpr std::string_view kSavedConnectionInvalid = "The saved connection request is invalid.";

// Pending connections.
inline constexpr std::string_view kConnectionRequestInvalid = "The connection request is invalid.";
// Covers a wrong length and a wrong character alike, so "12AB3" and "12ab34" both end here;
// lowercase hex is not folded.
inline constexpr std::string_view kMatchCodeInvalid = "The device matching code is invalid.";
// PairingClaim::validate gives this for a negative expiry only. A claim whose time has merely
// passed does not produce it.
inline constexpr std::string_view kPairingRequestInvalid = "The device pairing request is invalid.";

// Directory.
inline constexpr std::string_view kDirectoryTooLarge = "The account directory is too large.";
inline constexpr std::string_view kDirectoryBase64 = "The account directory is not valid base64.";
inline constexpr std::string_view kDirectoryStorage = "The account directory exceeds its storage limit.";
inline constexpr std::string_view kDirectoryOtherAccount = "The account directory belongs to a different account.";
inline constexpr std::string_view kDirectoryIncomplete = "The account directory is incomplete.";
inline constexpr std::string_view kDirectoryPreference = "The account directory contains an invalid preference.";
inline constexpr std::string_view kDirectoryConflict = "The account directory contains conflicting fields.";
inline constexpr std::string_view kDirectoryUnknown = "The account directory contains an unknown field.";

// Profile.
inline constexpr std::string_view kProfileIdentityOrLimits =
    "The account response belongs to another identity or exceeds its limits.";
// Two lists count as duplicates when their ids are equal. Lists that share a name or a colour do
// not trigger it.
inline constexpr std::string_view kProfileDuplicateList = "The account contains a duplicate list.";

// Pairing and connection links.
inline constexpr std::string_view kPairingCodeInvalid = "The device pairing code is invalid.";
// Also the answer for an expiry too far in the future, not just one that has passed, which is why
// the wording names both.
inline constexpr std::string_view kPairingExpired = "The device pairing request is invalid or has expired.";
// One sentence for every way an address can fail; the caller is not told whether the length, the
// local part or the domain was at fault.
inline constexpr std::string_view kAccountEmailInvalid = "The account email is invalid.";
// Means the text could not be parsed as a URL at all. Links that parse but break a later rule get
// one of the next two sentences or the capability check's own error.
inline constexpr std::string_view kAccountLinkInvalid = "The account link is invalid.";
// Given when the fragment is missing or does not start with the expected word and "=". A code that
// is there but malformed is reported differently.
inline constexpr std::string_view kAccountLinkNoCode = "The account link has no approval code.";
// Wider than a wrong host: a different path, any query, and a user name or password in the link
// all give this too.
inline constexpr std::string_view kAccountLinkAuthority = "The account link is outside the configured authority.";
// Used for an answer of the wrong shape, for a link code equal to the approval code, and for a QR
// image that is too large or not framed as SVG.
inline constexpr std::string_view kPairingResponseInvalid = "The device pairing response is invalid.";
// The request carried no identity, so there is no account to compare the answer with.
inline constexpr std::string_view kConnectFirst = "Connect this device to your account first.";
// The account id in the sent body or the email in the answer differs from the identity held by the
// request.
inline constexpr std::string_view kAccountChanged = "The account changed. Open your account and try again.";
// Unlike the account link, this one is matched as a text prefix, so a different path before the
// "#" is also reported here.
inline constexpr std::string_view kPairingLinkAuthority =
    "The device pairing link is outside the configured authority.";

// Assistant clients.
inline constexpr std::string_view kAssistantOriginInvalid = "The assistant callback origin is invalid.";
inline constexpr std::string_view kAssistantDetailsInvalid = "The assistant connection details are invalid.";

// Requests, statistics and the environment.
inline constexpr std::string_view kConnectionChanged = "The account connection changed. The old response was ignored.";
inline constexpr std::string_view kStatisticsTooLarge = "The statistics request is too large.";
inline constexpr std::string_view kStatisticsInvalid = "The app sent an invalid statistics command.";
inline constexpr std::string_view kStatisticsChanged = "The statistics preference or account connection changed.";
inline constexpr std::string_view kDisconnectBeforeEnvironment =
    "Disconnect this device before changing the account server.";

}  // namespace orvel::account::msg

#endif  // ORVEL_ACCOUNT_MESSAGES_H_
