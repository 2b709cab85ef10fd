/*
 * Makes random UUIDs and brings UUIDs from outside into one spelling. Reading goes through the 16
 * bytes: uuid_bytes strips the wrapping and decodes, then canonical writes the bytes afresh, so
 * different spellings of one UUID compare equal as strings. Neither the version nor the variant is
 * checked on the way in.
 */
#include "base/id.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "base/messages.h"
#include "base/fail.h"

namespace orvel::workspace {

Result<std::string> new_id() {
  std::uint8_t b[16];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from got. A return of 0 counts as failure, which keeps it from spinning.
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return fail(base::messages::kNoIdentity);
    }
    got += static_cast<std::size_t>(n);
  }
  // The high half of byte 6 becomes version 4 and the top two bits of byte 8 become 10, so 0xff
  // turns into 0x4f and 0xbf.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return std::string(out, 36);
}

}  // namespace orvel::workspace

namespace orvel::sharing {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16 bytes of a UUID in any accepted spelling, or false.
bool uuid_bytes(std::string_view text, std::array<std::uint8_t, 16>& out) {
  if (text.starts_with(kUrnPrefix)) {
    text.remove_prefix(kUrnPrefix.size());
    if (text.size() != 36) return false;
  } else if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return false;
    text = text.substr(1, 36);
  } else if (text.size() != 32 && text.size() != 36) {
    return false;
  }
  bool hyphenated = text.size() == 36;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Pairs start at even offsets within each group, so none straddles a hyphen: 0, 2, 4, 6, then
    // the hyphen at 8.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    int high = hex_digit(text[i]);
    int low = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
    if (high < 0 || low < 0) return false;
    out[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return byte == 16;
}

std::string canonical(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace

std::optional<std::string> parse_uuid(std::string_view text) {
  std::array<std::uint8_t, 16> bytes{};
  if (!uuid_bytes(text, bytes)) return std::nullopt;
  return canonical(bytes);
}

}  // namespace orvel::sharing
