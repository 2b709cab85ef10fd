// Shared values of the account tests.
#pragma once

#include <string>

#include "account/identity.h"
#include "account/sharing.h"
#include "core/text.h"

namespace orvel::account::testing {

inline const std::string kAccount = "0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01";
inline const std::string kOther = "7e2d9b40-1c3a-4f5e-9d68-0a1b2c3d4e5f";
// Tests also use this as an attempt id and as a generation that has changed, so it must differ
// from kGeneration.
inline const std::string kDevice = "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f";
inline const std::string kGeneration = "9f8e7d6c-5b4a-4938-8271-605f4e3d2c1b";
inline const std::string kListA = "11111111-2222-4333-8444-555555555555";
inline const std::string kListB = "66666666-7777-4888-9999-aaaaaaaaaaaa";
// Base64url of the bytes 0 to 31, and of 32 zero bytes.
inline const std::string kToken = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
// 32 bytes are 256 bits, which take 43 characters of six bits without padding, the same length as
// kToken.
inline const std::string kZeroToken(43, 'A');

// The values are given by position, so they must follow the field order of AccountIdentity.
inline AccountIdentity identity(Environment environment = Environment::production) {
  return {kAccount, "person@example.com", kDevice, kToken, environment, kGeneration};
}

}  // namespace orvel::account::testing
