/*
 * Converts bytes to lowercase hexadecimal text and back, and reads change hashes on top of that
 * with a stricter form. Failures come back as a Result built from a message constant.
 */
#include "crdt/types.h"

#include "crdt/messages.h"
#include "base/fail.h"

namespace orvel::crdt {
namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

// The even length is checked first, so reading text[i + 1] stays in range; empty text gives empty
// bytes.
Result<Bytes> bytes_from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return fail(messages::kHexOddLength);
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = digit_value(text[i]);
    int lo = digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return fail(messages::kHexNotLowercaseDigit);
    // The first digit is the high half: "a3" gives 10 << 4 | 3 = 163.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string ChangeHash::hex() const { return to_hex(bytes); }

Result<ChangeHash> ChangeHash::from_hex(std::string_view text) {
  if (text.size() != 64) return fail(messages::kChangeHashForm);
  // bytes_from_hex takes either case, so uppercase is refused here to keep one text form per hash.
  for (char c : text) {
    if (c >= 'A' && c <= 'F') return fail(messages::kChangeHashForm);
  }
  auto bytes = bytes_from_hex(text);
  if (!bytes) return fail(messages::kChangeHashForm);
  ChangeHash hash;
  std::copy(bytes->begin(), bytes->end(), hash.bytes.begin());
  return hash;
}

}  // namespace orvel::crdt
