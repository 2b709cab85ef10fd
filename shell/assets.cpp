/*
 * Answers a web view's request in memory: the method is checked first, then the URI is reduced to
 * a path, the path is looked up in the sorted table, and the extension of the entry found picks
 * the type. A refused address and an unknown path give the same 404. Bodies are views, so the
 * asset bytes must outlive the response.
 */
#include "shell/assets.h"

#include <algorithm>

#include "base/url.h"

namespace orvel::assets {
namespace {

constexpr std::string_view not_found = "Not found";
constexpr std::string_view not_allowed = "Method not allowed";
constexpr std::string_view plain_text = "text/plain; charset=utf-8";

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> headers{{
    {"X-Content-Type-Options", "nosniff"},
    {"Cache-Control", "no-store"},
    {"Referrer-Policy", "no-referrer"},
    {"Content-Security-Policy", content_security_policy},
    {"Permissions-Policy", "camera=(), microphone=(), geolocation=(), payment=(), usb=()"},
}};

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace

// Binary search, so an unsorted span can miss entries it holds. lower_bound yields the first path
// not less than the wanted one, hence the equality check.
const Asset* find(std::span<const Asset> assets, std::string_view path) {
  auto it = std::ranges::lower_bound(assets, path, {}, &Asset::path);
  return it != assets.end() && it->path == path ? &*it : nullptr;
}

std::optional<std::string> request_path(std::string_view uri) {
  auto url = url::parse(uri);
  // The host test here is what lets the next lines read url->host.
  if (!url || url->has_credentials() || url->port || url->query || url->fragment || !url->host) return std::nullopt;
  bool ours = (url->scheme == "orvel-app" && url->host->text == "localhost") ||
              (url->scheme == "https" && url->host->text == "orvel-app.localhost");
  if (!ours) return std::nullopt;
  // Nothing is percent-decoded, so the path is compared with the table as it is written.
  if (url->path().find_first_of("%\\") != std::string::npos) return std::nullopt;
  return url->path();
}

std::string_view content_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"webmanifest", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
  };
  // "/app.min.js" gives "js"; the match is case-sensitive, so "/a.PNG" falls through to the
  // octet-stream default.
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = path.substr(dot + 1);
    for (auto [e, type] : types)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

Response serve(std::string_view method, std::string_view uri, std::span<const Asset> assets) {
  Response r;
  r.fixed_headers = headers;
  bool head = method == "HEAD";
  if (!head && method != "GET") {
    r.status = 405;
    r.content_type = plain_text;
    r.body = bytes_of(not_allowed);
  } else if (auto path = request_path(uri); const Asset* asset = path ? find(assets, *path) : nullptr) {
    r.status = 200;
    r.content_type = content_type(asset->path);
    r.body = asset->bytes;
  } else {
    r.status = 404;
    r.content_type = plain_text;
    r.body = bytes_of(not_found);
  }
  // Length is taken before HEAD drops the body: HEAD on an unknown path reports 9, the size of
  // "Not found", with no bytes.
  r.content_length = r.body.size();
  if (head) r.body = {};
  return r;
}

}  // namespace orvel::assets
