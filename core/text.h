// Building sentences from pieces without <format> (not in this toolchain).
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace orvel {

namespace text_detail {
inline void append(std::string& out, std::string_view piece) { out += piece; }
template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>)
void append(std::string& out, T n) {
  out += std::to_string(n);
}
}  // namespace text_detail

// Concatenates texts and integers (in decimal).
template <typename... Pieces>
std::string str_cat(const Pieces&... pieces) {
  std::string out;
  (text_detail::append(out, pieces), ...);
  return out;
}

}  // namespace orvel
