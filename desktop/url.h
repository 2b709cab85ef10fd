// Browser-style URL parsing (the WHATWG URL standard) for links handed to the
// desktop program: deep links, invitations and links opened outside it.
//
// Only absolute URLs are read; there is no base URL. Hosts of the special
// schemes (http, https, ws, wss, ftp, file) are lower-cased, mapped through
// IDNA and read as IPv4 or IPv6 addresses where they are ones; hosts of other
// schemes are kept as written (opaque). Text that is not valid UTF-8 does not
// parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::url {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded, empty when none
  std::string password;  // percent-encoded, empty when none
  std::optional<std::string> host;    // serialised; none for "mailto:x" forms
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::string path;                   // serialised, percent-encoded
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // The URL written back in its normal form.
  std::string href() const;
};

// The parsed URL, or none when the text is not a valid absolute URL.
std::optional<Url> parse(std::string_view text);

// Decodes every "%" followed by two hexadecimal digits; other bytes, a lone
// "%" included, are kept.
std::string percent_decode(std::string_view text);

}  // namespace orvel::url
