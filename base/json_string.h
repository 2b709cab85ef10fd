// JSON strings written with the minimal escaping: `"` and `\` escaped,
// control characters as their short escape or \u00XX, every other byte as
// it is. The records layer writes every JSON text with it, and the private
// files name paths in their sentences with it.
#ifndef ORVEL_BASE_JSON_STRING_H_
#define ORVEL_BASE_JSON_STRING_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace orvel::json_string {

// The end of the run from `i` of bytes a JSON string holds as they are: no
// control character, quote or backslash, and with `ascii` no byte above
// 0x7F either. Eight bytes at a time: saved documents are long Base64 texts.
// Inline, since the reader's string loop is hot.
inline std::size_t plain_run(std::string_view text, std::size_t i, bool ascii) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  auto zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  while (i + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    std::uint64_t special = ((word - kOnes * 0x20) & ~word & kHigh) | zero_byte(word ^ (kOnes * '"')) |
                            zero_byte(word ^ (kOnes * '\\'));
    if (ascii) special |= word & kHigh;
    if (special != 0) break;
    i += 8;
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\' || (ascii && c >= 0x80)) break;
  }
  return i;
}

// Appends `text` quoted.
void append(std::string& out, std::string_view text);
std::string quote(std::string_view text);

}  // namespace orvel::json_string

#endif  // ORVEL_BASE_JSON_STRING_H_
