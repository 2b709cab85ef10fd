// Every sentence the account records give to their callers, in one place.
#ifndef ORVEL_ACCOUNT_MESSAGES_H_
#define ORVEL_ACCOUNT_MESSAGES_H_

namespace orvel::account::msg {

// Identifiers and capabilities.
inline constexpr const char* kListIdInvalid = "The list identity is invalid.";
inline constexpr const char* kListIdNotCanonical = "Use a canonical non-nil list UUID.";
inline constexpr const char* kCapabilityLength = "The encoded identity has an invalid length.";
inline constexpr const char* kCapabilityEncoding = "The encoded identity is not canonical base64url.";

// Saved account state.
inline constexpr const char* kLinksTooMany = "The saved account list history is too large.";
inline constexpr const char* kNoIdentityForDirectory = "The saved directory has no account identity.";
inline constexpr const char* kIdentityInvalid = "The saved account identity is invalid.";
inline constexpr const char* kSavedConnectionInvalid = "The saved connection request is invalid.";

// Pending connections.
inline constexpr const char* kConnectionRequestInvalid = "The connection request is invalid.";
inline constexpr const char* kMatchCodeInvalid = "The device matching code is invalid.";
inline constexpr const char* kPairingRequestInvalid = "The device pairing request is invalid.";

// Directory.
inline constexpr const char* kDirectoryTooLarge = "The account directory is too large.";
inline constexpr const char* kDirectoryBase64 = "The account directory is not valid base64.";
inline constexpr const char* kDirectoryStorage = "The account directory exceeds its storage limit.";
inline constexpr const char* kDirectoryOtherAccount = "The account directory belongs to a different account.";
inline constexpr const char* kDirectoryIncomplete = "The account directory is incomplete.";
inline constexpr const char* kDirectoryPreference = "The account directory contains an invalid preference.";
inline constexpr const char* kDirectoryConflict = "The account directory contains conflicting fields.";
inline constexpr const char* kDirectoryUnknown = "The account directory contains an unknown field.";

// Profile.
inline constexpr const char* kProfileIdentityOrLimits =
    "The account response belongs to another identity or exceeds its limits.";
inline constexpr const char* kProfileDuplicateList = "The account contains a duplicate list.";

// Pairing and connection links.
inline constexpr const char* kPairingCodeInvalid = "The device pairing code is invalid.";
inline constexpr const char* kPairingExpired = "The device pairing request is invalid or has expired.";
inline constexpr const char* kAccountEmailInvalid = "The account email is invalid.";
inline constexpr const char* kAccountLinkInvalid = "The account link is invalid.";
inline constexpr const char* kAccountLinkNoCode = "The account link has no approval code.";
inline constexpr const char* kAccountLinkAuthority = "The account link is outside the configured authority.";
inline constexpr const char* kPairingResponseInvalid = "The device pairing response is invalid.";
inline constexpr const char* kConnectFirst = "Connect this device to your account first.";
inline constexpr const char* kAccountChanged = "The account changed. Open your account and try again.";
inline constexpr const char* kPairingLinkAuthority =
    "The device pairing link is outside the configured authority.";

// Assistant clients.
inline constexpr const char* kAssistantOriginInvalid = "The assistant callback origin is invalid.";
inline constexpr const char* kAssistantDetailsInvalid = "The assistant connection details are invalid.";

// Requests, statistics and the environment.
inline constexpr const char* kConnectionChanged = "The account connection changed. The old response was ignored.";
inline constexpr const char* kStatisticsTooLarge = "The statistics request is too large.";
inline constexpr const char* kStatisticsInvalid = "The app sent an invalid statistics command.";
inline constexpr const char* kStatisticsChanged = "The statistics preference or account connection changed.";
inline constexpr const char* kDisconnectBeforeEnvironment =
    "Disconnect this device before changing the account server.";

}  // namespace orvel::account::msg

#endif  // ORVEL_ACCOUNT_MESSAGES_H_
