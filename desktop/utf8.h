// Whole-text UTF-8 check shared by the desktop program's readers of outside
// text (arguments, links, environment values, saved files).
#pragma once

#include <string_view>

#include "crdt/encoding.h"

namespace orvel::desktop {

// Strictly valid UTF-8: no overlong forms, surrogates or truncated sequences.
inline bool valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  char32_t c;
  while (pos < text.size())
    if (!crdt::decode_utf8(text, pos, c)) return false;
  return true;
}

}  // namespace orvel::desktop
