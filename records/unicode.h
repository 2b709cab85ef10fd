// Character properties of UTF-8 text, from ICU.
//
// Bytes that do not decode as UTF-8 count as ordinary, non-space,
// non-alphanumeric characters, so malformed input never matches a word list.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::unicode {

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Alphabetic or Numeric (any numeric type).
bool is_alphanumeric(char32_t c);

// Whether any character of the text is alphabetic or numeric.
bool has_alphanumeric(std::string_view text);

// Removes White_Space characters from both ends.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Whether any character is a control character (general category Cc:
// U+0000 to U+001F and U+007F to U+009F).
bool has_control(std::string_view text);

// The default full lower-case mapping (root locale; one character may
// become several).
std::string to_lower(std::string_view text);

// The longest query a search takes.
inline constexpr std::size_t kMaxSearchBytes = 1024;

// The form search compares texts in: NFKC, then each code point's own
// lower-case mapping (no context rules).
std::string search_form(std::string_view text);
// The words of a text: runs of characters between White_Space.
std::vector<std::string> search_words(std::string_view text);

// Decodes the character at `pos` and advances `pos` past it. A malformed
// sequence yields U+FFFD and advances by the bytes it spans.
char32_t next(std::string_view text, std::size_t& pos);

}  // namespace orvel::unicode
