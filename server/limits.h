// How long codes live and how large requests may be; README.md gives the
// reasons.
#ifndef ORVEL_SERVER_LIMITS_H_
#define ORVEL_SERVER_LIMITS_H_

#include <cstddef>
#include <cstdint>

namespace orvel::server {

// Inside the client's pairing window of 660 seconds.
inline constexpr std::int64_t kConnectionSeconds = 600;
inline constexpr std::int64_t kPairingSeconds = 600;
inline constexpr std::int64_t kInvitationSeconds = 7 * 24 * 3600;
inline constexpr std::int64_t kSessionSeconds = 30 * 24 * 3600;

// Bodies: list documents as the list pre-check allows them, JSON commands
// far above anything the client sends, feedback as the client caps it.
inline constexpr std::size_t kMaxDocumentBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxJsonBytes = 65536;
inline constexpr std::size_t kMaxFeedbackBytes = 262144;
inline constexpr std::size_t kMaxFormBytes = 16384;

inline constexpr std::size_t kMaxDeviceNameBytes = 256;
inline constexpr std::size_t kMaxEmailBytes = 254;
inline constexpr std::size_t kMinPasswordBytes = 10;
// A website password longer than this is refused before it is hashed.
inline constexpr std::size_t kMaxPasswordBytes = 1024;

// Sign-in: this many failed attempts per address in the window.
inline constexpr int kSignInAttempts = 5;
inline constexpr std::int64_t kSignInWindowSeconds = 15 * 60;

}  // namespace orvel::server

#endif  // ORVEL_SERVER_LIMITS_H_
