// The embedded asset server of the "orvel-app" scheme.
//
// The page's files are compiled into the program as one sorted table (see
// asset_pack.cpp); `serve` answers a web view's request from it without
// touching the disk. Every response carries the same confining headers.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

namespace orvel::assets {

struct Asset {
  std::string_view path;  // begins with "/"
  std::span<const unsigned char> bytes;
};

// The built-in table, sorted by path in byte order.
std::span<const Asset> table();

struct Response {
  int status = 200;
  std::string_view content_type;
  std::size_t content_length = 0;  // what a GET would carry, also for HEAD
  std::span<const unsigned char> body;  // borrowed from the table or a constant
  // Content-Type and Content-Length first, then the five fixed headers.
  std::array<std::pair<std::string_view, std::string_view>, 5> fixed_headers;
};

inline constexpr std::string_view content_security_policy =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self'; connect-src 'none'; worker-src 'none'; "
    "frame-src 'none'; child-src 'none'; frame-ancestors 'none'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'";

// The asset at an exact path of `assets`, or none.
const Asset* find(std::span<const Asset> assets, std::string_view path);

// The path a request URI names in the table's namespace, or none when the
// address is refused (another origin, credentials, a port, a query, a
// fragment, "%" or "\" in the path).
std::optional<std::string> request_path(std::string_view uri);

// One request of a web view; request headers and body are not looked at.
Response serve(std::string_view method, std::string_view uri,
               std::span<const Asset> assets = table());

// Content-Type by the text after the last "." of the path.
std::string_view content_type(std::string_view path);

}  // namespace orvel::assets
