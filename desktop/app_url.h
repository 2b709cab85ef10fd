// Reading the addresses of the application's own origins.
//
// The asset server and the bridge only ever accept two origins,
// "orvel-app://localhost" and "https://orvel-app.localhost". This reader
// follows the browser's URL rules for exactly the parts those checks look
// at (scheme and host case, default port, dot segments, characters the path
// must escape), so an address reads here as the web view itself sees it.
// Anything with another scheme reads as "foreign": no decision is made on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel::app_url {

struct Url {
  std::string scheme;        // lower case: "orvel-app" or "https"
  bool credentials = false;  // a non-empty user name or password was given
  std::string host;          // opaque for "orvel-app", lower case for "https"
  bool port = false;         // a port other than the scheme's default
  std::string path;          // with dot segments resolved; escaped as the parser escapes
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// The parts of an "orvel-app:" or "https:" address; none when the text does
// not parse or has another scheme.
std::optional<Url> parse(std::string_view text);

}  // namespace orvel::app_url
