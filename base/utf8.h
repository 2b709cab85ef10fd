// Strict UTF-8: every layer refuses malformed text rather than repair it,
// from the binary format's string columns up to the command line.
#ifndef ORVEL_BASE_UTF8_H_
#define ORVEL_BASE_UTF8_H_

#include <cstddef>
#include <string_view>

namespace orvel::crdt {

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

// True when `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);

}  // namespace orvel::crdt

#endif  // ORVEL_BASE_UTF8_H_
