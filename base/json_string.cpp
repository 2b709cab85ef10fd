/*
 * Writes text as a quoted JSON string in one pass. plain_run finds the next byte that needs an
 * escape, and the bytes before it are copied whole; UTF-8 passes through unchanged.
 */
#include "base/json_string.h"

namespace orvel::json_string {

void append(std::string& out, std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  // Runs that need no escape go in whole.
  std::size_t run = 0;
  for (std::size_t i = plain_run(text, 0, false); i < text.size(); i = plain_run(text, i + 1, false)) {
    const auto c = static_cast<unsigned char>(text[i]);
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(text, run);
  out += '"';
}

std::string quote(std::string_view text) {
  std::string out;
  append(out, text);
  return out;
}

}  // namespace orvel::json_string
