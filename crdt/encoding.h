// The encodings every layer shares with the binary format: the chunk magic,
// strict UTF-8 decoding and SHA-256. Lowercase hexadecimal is `to_hex` in
// types.h; the change columns of a document chunk are `spec` in columns.h.
#ifndef ORVEL_CRDT_ENCODING_H_
#define ORVEL_CRDT_ENCODING_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvel::crdt {

// The four bytes every chunk begins with.
inline constexpr std::array<std::uint8_t, 4> kChunkMagic{0x85, 0x6f, 0x4a, 0x83};

// Decodes the character at `pos` and advances `pos` past it. Returns false,
// leaving `pos` alone, for a malformed, overlong, surrogate or truncated
// sequence; callers refuse such text rather than repair it. Inline: loading
// runs it over every string of a document.
inline bool decode_utf8(std::string_view text, std::size_t& pos, char32_t& out) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  unsigned char b0 = b(0);
  if (b0 < 0x80) {
    out = b0;
    pos += 1;
    return true;
  }
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  if (pos + n > text.size() || b(1) < lo || b(1) > hi) return false;
  char32_t cp = b0 & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    if (i > 1 && (b(i) < 0x80 || b(i) > 0xBF)) return false;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  out = cp;
  pos += n;
  return true;
}

using Sha256 = std::array<std::uint8_t, 32>;

// SHA-256 of `data`, with the same OpenSSL digest that hashes changes.
Sha256 sha256_digest(std::span<const std::uint8_t> data);

}  // namespace orvel::crdt

#endif  // ORVEL_CRDT_ENCODING_H_
