#include "crdt/types.h"

namespace orvel::crdt {

std::string ChangeHash::hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(64, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return out;
}

std::expected<ChangeHash, std::string> ChangeHash::from_hex(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (text.size() != 64) return std::unexpected("A change hash is 64 lowercase hexadecimal digits.");
  ChangeHash hash;
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = digit(text[2 * i]);
    int lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected("A change hash is 64 lowercase hexadecimal digits.");
    hash.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return hash;
}

}  // namespace orvel::crdt
