/*
 * Makes random secrets with libsodium and turns a secret's text into the digest the store keeps.
 */
#include "assistant/secret.h"

#include <sodium.h>

#include <array>

#include "account/sharing.h"
#include "assistant/messages.h"
#include "base/fail.h"

namespace orvel::assistant {

Result<std::string> new_secret() {
  // libsodium answers 1 when it is already set up, so only a negative value is a failure.
  if (sodium_init() < 0) return fail(messages::kNoRandom);
  std::array<unsigned char, sharing::kCapabilityBytes> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // One char more for the terminating NUL, which the returned string leaves out.
  std::array<char, sharing::kCapabilityChars + 1> text{};
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(bytes.data(), bytes.size());
  return std::string(text.data(), sharing::kCapabilityChars);
}

Digest digest(std::string_view secret) {
  Digest out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                     nullptr, 0);
  return out;
}

}  // namespace orvel::assistant
