// Random secrets and their stored form.
#ifndef ORVEL_ASSISTANT_SECRET_H_
#define ORVEL_ASSISTANT_SECRET_H_

#include <expected>
#include <string>
#include <string_view>

#include "assistant/store.h"
#include "base/fail.h"

namespace orvel::assistant {

// 32 random bytes as 43 characters of unpadded Base64url.
Result<std::string> new_secret();
// BLAKE2b-256 of the text: a secret of 256 random bits needs no slow hash.
Digest digest(std::string_view secret);

}  // namespace orvel::assistant

#endif  // ORVEL_ASSISTANT_SECRET_H_
