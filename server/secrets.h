// Random capabilities and their stored form. A token, code or secret is
// handed out once and kept only as its hash, so a copy of the database opens
// no account.
#ifndef ORVEL_SERVER_SECRETS_H_
#define ORVEL_SERVER_SECRETS_H_

#include <string>
#include <string_view>

#include "server/storage.h"

namespace orvel::server {

// 32 random bytes as 43 characters of unpadded Base64url.
std::string new_capability();
// A random version-4 UUID.
std::string new_uuid();
// Six hexadecimal digits both devices show while pairing.
std::string new_match_code();
// The stored form of a capability: its BLAKE2b-256 hash. Capabilities are
// 256 random bits, so a fast hash is enough; passwords use `hash_password`.
Blob digest(std::string_view capability);

// Argon2id (libsodium's interactive limits); "" when hashing failed.
std::string hash_password(std::string_view password);
bool password_matches(const std::string& stored, std::string_view password);

// Constant-time comparison of two texts.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace orvel::server

#endif  // ORVEL_SERVER_SECRETS_H_
