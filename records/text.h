// Sentences built from fragments (<format> is not in this toolchain).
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

}  // namespace orvel
