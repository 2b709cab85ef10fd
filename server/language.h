// The website's language from a request's Accept-Language header.
#ifndef ORVEL_SERVER_LANGUAGE_H_
#define ORVEL_SERVER_LANGUAGE_H_

#include <cstddef>
#include <span>
#include <string_view>

namespace orvel::server {

// Longer headers, or ones with more ranges, are not read at all.
inline constexpr std::size_t kMaxAcceptLanguageBytes = 512;
inline constexpr std::size_t kMaxLanguageRanges = 32;

// The index in `offered` (primary language codes, the fallback first) of
// the language the header ranks highest: by weight, then by the order the
// header names them. A range is matched on its primary subtag ("de-CH"
// takes "de"; "no" takes "nb"); "*" stands for every language the header
// does not name; weight 0 refuses a language. A malformed range is skipped;
// with nothing acceptable, the fallback.
std::size_t pick_language(std::string_view header, std::span<const std::string_view> offered);

}  // namespace orvel::server

#endif  // ORVEL_SERVER_LANGUAGE_H_
