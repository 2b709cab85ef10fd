/*
 * Makes random UUIDs and brings written ones into a single lower-case hyphenated form, so
 * different spellings of one id compare equal as strings. random_v4 draws its bytes from
 * libsodium, which it starts on the first call. parse strips a wrapper by its exact length and
 * then checks every character by position; it does not look at version or variant.
 */
#include "desktop/uuid.h"

#include <array>
#include <cstdint>
#include <cstdlib>

#include <sodium.h>

namespace orvel::uuid {
namespace {

constexpr char digits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hyphen_at(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::string random_v4() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();  // no random source: no id can be made safely
  std::array<std::uint8_t, 16> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  // Byte 6 gets the version in its high nibble and byte 8 the variant in its top two bits: 0xFF
  // becomes 0x4F and 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::optional<std::string> parse(std::string_view text) {
  // 38 is 36 plus two braces and 45 is 36 plus the prefix, so plain 32-digit text is accepted only
  // without a wrapper.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  else if (text.size() == 45 && text.starts_with("urn:uuid:")) text.remove_prefix(9);
  std::string out;
  if (text.size() == 32) {
    for (std::size_t i = 0; i < 32; ++i) {
      if (hex_value(text[i]) < 0) return std::nullopt;
      if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
      out += digits[hex_value(text[i])];
    }
    return out;
  }
  if (text.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < 36; ++i) {
    if (hyphen_at(i)) {
      if (text[i] != '-') return std::nullopt;
      out += '-';
    } else {
      if (hex_value(text[i]) < 0) return std::nullopt;
      out += digits[hex_value(text[i])];
    }
  }
  return out;
}

}  // namespace orvel::uuid
