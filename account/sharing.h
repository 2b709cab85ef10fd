// Identifiers, capability tokens and the choice of account server.
//
// Every id the account server issues (lists, accounts, devices, shares,
// assistant grants, connection requests) must be a canonical lowercase
// hyphenated non-nil UUID; every secret it hands out is exactly 43
// characters of unpadded URL-safe Base64 carrying 32 bytes, with one
// accepted spelling per value. All of this is pure.
#ifndef ORVEL_ACCOUNT_SHARING_H_
#define ORVEL_ACCOUNT_SHARING_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"
#include "base/fail.h"

namespace orvel {

// The account server a workspace talks to.
enum class Environment : std::uint8_t { production, local };

namespace sharing {

// The origin of the local development server.
inline constexpr std::string_view kLocalOrigin = "http://127.0.0.1:8787";
// Characters of a capability, and the bytes it carries.
inline constexpr std::size_t kCapabilityChars = 43;
inline constexpr std::size_t kCapabilityBytes = 32;

// "production" or "local".
std::string_view environment_name(Environment environment);
// Matched exactly; anything else gets a JSON reader error that callers
// replace with their own sentence.
Result<Environment> read_environment(const json::Value& value);
// Scheme, host and port, without a trailing slash: the build's production
// origin, or kLocalOrigin.
std::string_view origin_text(Environment environment);

// Success, "The list identity is invalid." for text that is no UUID in any
// usual spelling, or "Use a canonical non-nil list UUID." for a UUID that is
// nil or not spelt in canonical lowercase hyphenated form.
Result<void> validate_list_id(std::string_view text);

// The bytes of `byte_count` encoded as unpadded Base64url with zero
// left-over bits; the length is checked in bytes first.
Result<std::vector<std::uint8_t>> decode_fixed(std::string_view text,
                                                                   std::size_t byte_count);
// A 43-character capability carrying 32 bytes; the sentences of decode_fixed.
Result<void> validate_capability(std::string_view text);

}  // namespace sharing
}  // namespace orvel

#endif  // ORVEL_ACCOUNT_SHARING_H_
