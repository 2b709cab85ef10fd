// The capability decoder must answer every text, and accept exactly one
// spelling per 32-byte value: what it accepts encodes back to the same text.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "account/sharing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bytes = orvel::sharing::decode_fixed(text, 32);
  if (bytes.has_value() != orvel::sharing::validate_capability(text).has_value()) __builtin_trap();
  if (!bytes) return 0;
  if (bytes->size() != 32) __builtin_trap();
  char encoded[64];
  sodium_bin2base64(encoded, sizeof encoded, bytes->data(), bytes->size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  if (text != encoded) __builtin_trap();
  return 0;
}
