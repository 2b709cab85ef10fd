// Absolute URLs parsed as browsers parse them (the WHATWG URL Standard),
// for the links, callback origins and page addresses that several layers check.
//
// Only absolute URLs are parsed (there is no base URL), and the input must
// be valid UTF-8. Fields hold their serialised form: the scheme in lower
// case, user name, password, path, query and fragment percent-encoded as
// the standard does, and the host as it would be written in the URL.
#ifndef ORVEL_BASE_URL_H_
#define ORVEL_BASE_URL_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::url {

enum class HostKind : std::uint8_t { domain, ipv4, ipv6, opaque, empty };

struct Host {
  HostKind kind = HostKind::empty;
  // Serialised: a domain, dotted IPv4, bracketed IPv6, an opaque host, or "".
  std::string text;
  std::uint32_t ipv4 = 0;
  std::array<std::uint16_t, 8> ipv6{};
};

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<Host> host;
  // Absent when the URL gives none or gives the scheme's default port.
  std::optional<std::uint16_t> port;
  // An opaque path ("mailto:x") or the segments of a hierarchical one.
  bool opaque_path = false;
  std::string opaque;
  std::vector<std::string> segments;
  // Absent and empty are different: "http://h/?" has an empty query.
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // http, https, ws, wss, ftp and file.
  bool special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // "/a/b", or the opaque path.
  std::string path() const;
  // "scheme://host[:port]" for http, https, ws, wss and ftp (and for a
  // blob URL whose path is an http or https URL); "null" otherwise.
  std::string origin() const;
  std::string href() const;
};

// The URL, or nothing when the text is not an absolute URL.
std::optional<Url> parse(std::string_view input);

// Decodes every "%" followed by two hexadecimal digits; other bytes, a lone
// "%" included, are kept.
std::string percent_decode(std::string_view text);
// The same for application/x-www-form-urlencoded text, where "+" is a
// space ("%2B" is a plus).
std::string form_decode(std::string_view text);
// Encodes every byte but ASCII letters, digits and "-._~", for a query's
// value or any other component.
std::string percent_encode(std::string_view text);

}  // namespace orvel::url

#endif  // ORVEL_BASE_URL_H_
