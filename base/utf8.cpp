#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace orvel::crdt {

bool valid_utf8(std::string_view text) {
  char32_t c;
  for (std::size_t pos = 0; pos < text.size();) {
    // Keys and short strings are mostly ASCII: eight bytes at a time
    // while no byte has its high bit set.
    std::uint64_t word;
    if (pos + sizeof word <= text.size()) {
      std::memcpy(&word, text.data() + pos, sizeof word);
      if ((word & 0x8080808080808080u) == 0) {
        pos += sizeof word;
        continue;
      }
    } else if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (!decode_utf8(text, pos, c)) return false;
  }
  return true;
}

}  // namespace orvel::crdt
