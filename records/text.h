// Small text helpers shared by the core: sentences built from fragments
// (<format> is not in this toolchain) and strict UTF-8 decoding.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace orvel {

namespace text_detail {
inline void append(std::string& out, std::string_view fragment) { out += fragment; }
template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>)
void append(std::string& out, T n) {
  out += std::to_string(n);
}
}  // namespace text_detail

// Concatenates texts and integers (in decimal).
template <typename... Fragments>
std::string str_cat(const Fragments&... fragments) {
  std::string out;
  (text_detail::append(out, fragments), ...);
  return out;
}

// Decodes the character at `pos` and advances `pos` past it. Returns false,
// leaving `pos` alone, for a malformed, overlong, surrogate or truncated
// sequence; callers refuse such text rather than repair it.
bool decode_utf8(std::string_view text, std::size_t& pos, char32_t& out);

}  // namespace orvel
