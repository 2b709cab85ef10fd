// An assistant program's side of the authorisation against the server under
// test, as the protocol's clients run it: registration, the browser sent to
// /authorize, the website's finish step, the token exchange and endpoint
// calls.
#ifndef ORVEL_SERVER_TESTS_ASSISTANT_FLOW_H_
#define ORVEL_SERVER_TESTS_ASSISTANT_FLOW_H_

#include <sodium.h>

#include <string>
#include <vector>

#include "server/tests/browser.h"
#include "server/tests/client.h"

namespace orvel::loopback {

// Plays the assistant's half of an OAuth code flow with PKCE, then calls the protected endpoint. A
// client id from registration goes into the authorisation path, a browser opens that path, and the
// approval code is cut from the page it gets. Once a device has answered, the finish step yields
// the callback address, whose query holds the authorisation code for the token exchange. The
// access token then opens a session, and tool calls carry both. The default callback and verifier
// must be the same at the authorisation and at the exchange, so a test that overrides one has to
// do so in both places.
inline constexpr std::string_view kCallback = "http://127.0.0.1:5555/callback";
// PKCE allows 43 to 128 characters from letters, digits and "-._~"; this has 50, so form encoding
// leaves it unchanged.
inline constexpr std::string_view kVerifier = "a-verifier-of-the-assistant-0123456789-abcdefghijk";

// Only values are escaped; names go out as given, so they must be plain. A space becomes %20, not
// "+".
inline std::string form_encoded(const std::vector<std::pair<std::string, std::string>>& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const auto& [name, value] : fields) {
    out += (out.empty() ? "" : "&") + name + "=";
    // Unsigned, because a byte of 0x80 or more would be negative in a signed char, which is
    // invalid for isalnum and would index kHex below zero. "/" is 0x2F, so it gives kHex[2] and
    // kHex[15]: "%2F".
    for (unsigned char c : value) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
      else out += std::string{'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

// BASE64URL(SHA-256(verifier)).
inline std::string s256(std::string_view verifier) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  // 32 hash bytes become 43 characters without padding, plus the terminating null: 44 of the 64.
  char text[64];
  sodium_bin2base64(text, sizeof text, hash, sizeof hash, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return text;
}

// The decoded value of `key` in the query of `url`, or "".
inline std::string query_value(const std::string& url, const std::string& key) {
  std::size_t start = url.find('?');
  while (start != std::string::npos) {
    std::size_t end = url.find('&', start + 1);
    std::string pair = url.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    // The "=" belongs to the match, so "code" does not pick up "code_challenge". The first match
    // wins.
    if (pair.starts_with(key + "=")) {
      std::string raw = pair.substr(key.size() + 1), value;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        // Needs two characters after the "%"; a shorter tail is copied as it stands. In "%3A" they
        // give 0x3A, a colon, and i moves past them. Two characters that are not hex make stoi
        // throw.
        if (raw[i] == '%' && i + 2 < raw.size()) value += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)), i += 2;
        else value += raw[i] == '+' ? ' ' : raw[i];
      }
      return value;
    }
    // After the last pair `end` is npos, which ends the loop.
    start = end;
  }
  return {};
}

// A registered client's id.
inline std::string register_assistant(const net::Client& http, std::string_view name = "Test Assistant",
                                      std::string_view redirect = kCallback) {
  json::Value metadata{{"client_name", name},
                       {"redirect_uris", json::Value::array({redirect})},
                       {"grant_types", json::Value::array({"authorization_code", "refresh_token"})},
                       {"response_types", json::Value::array({"code"})},
                       {"token_endpoint_auth_method", "none"}};
  auto answer = send(http, json_post("/register", metadata));
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
  // After a refusal the caller gets an empty id.
  EXPECT_EQ(answer.status, 201) << answer.body.value_or("");
  auto body = json::parse(answer.body.value_or(""));
  return body && body->contains("client_id") ? (*body)["client_id"].get<std::string>() : std::string();
}

inline std::string authorize_path(const std::string& client, std::string_view redirect = kCallback,
                                  std::string_view verifier = kVerifier) {
  // Only the verifier's hash is sent here; the verifier itself first appears in exchange_code.
  return "/authorize?" + form_encoded({{"response_type", "code"},
                                       {"client_id", client},
                                       {"redirect_uri", std::string(redirect)},
                                       {"code_challenge", s256(verifier)},
                                       {"code_challenge_method", "S256"},
                                       {"scope", "lists:manage"},
                                       {"state", "xyz"},
                                       {"resource", std::string(kOrigin) + "/mcp"}});
}

// The approval code of the deep link the signed-in person is sent to, or
// "" when the page sends them nowhere.
inline std::string approval_code(const Page& page) {
  std::string marker = "orvel://authorise#code=";
  std::size_t at = page.body.find(marker);
  // Takes a fixed 43 characters and does not look for the closing quote, so a code of another
  // length needs a change here.
  return at == std::string::npos ? std::string() : page.body.substr(at + marker.size(), 43);
}

// The website's finish step, confirmed; where it sends the browser.
inline std::string finish(Browser& browser, const std::string& code) {
  // The first post is the unconfirmed step, and its answer is dropped; only the second carries the
  // consent and its Location counts.
  browser.post("/account/assistant", {{"code", code}});
  return header_of(browser.post("/account/assistant", {{"code", code}, {"confirm", "yes"}}), "Location");
}

inline Answer token(const net::Client& http, const std::vector<std::pair<std::string, std::string>>& fields) {
  return send(http, {"POST", url("/token"), {"Content-Type: application/x-www-form-urlencoded"}, form_encoded(fields), 5s});
}

inline Answer exchange_code(const net::Client& http, const std::string& client, const std::string& code,
                            std::string_view verifier = kVerifier, std::string_view redirect = kCallback) {
  // The client id travels in the form because the client registered with the auth method "none"
  // and has no secret to present.
  return token(http, {{"grant_type", "authorization_code"},
                      {"client_id", client},
                      {"code", code},
                      {"redirect_uri", std::string(redirect)},
                      {"code_verifier", std::string(verifier)}});
}

// One endpoint call; its status, body and session header.
struct Call {
  int status = 0;
  json::Value body;
  std::string session;
};

inline Call mcp(const std::string& bearer, const std::string& session, const json::Value& message) {
  std::string head = "Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                     "MCP-Protocol-Version: 2025-06-18\r\n";
  if (!bearer.empty()) head += "Authorization: Bearer " + bearer + "\r\n";
  if (!session.empty()) head += "Mcp-Session-Id: " + session + "\r\n";
  // A string message is sent raw, which lets a test send broken JSON; anything else is serialised.
  Page page = plain_exchange("POST", "/mcp", head, message.is_string() ? message.get<std::string>() : message.dump());
  Call call{page.status, nullptr, header_of(page, "Mcp-Session-Id")};
  if (auto parsed = json::parse(page.body)) call.body = *parsed;
  // An answer that names no session keeps the caller's, so the result can be used for the next
  // call.
  if (call.session.empty()) call.session = session;
  return call;
}

// An initialized session of `bearer`.
inline std::string open_session(const std::string& bearer) {
  Call opened = mcp(bearer, "", {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                                 {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::Value::object()},
                                             {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}});
  EXPECT_EQ(opened.status, 200) << opened.body.dump();
  // A notification has no id and expects no result, so its answer is not looked at.
  mcp(bearer, opened.session, {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  return opened.session;
}

inline Call call_tool(const std::string& bearer, const std::string& session, std::string_view tool,
                      const json::Value& arguments, int id = 2) {
  return mcp(bearer, session, {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                               {"params", {{"name", tool}, {"arguments", arguments}}}});
}

}  // namespace orvel::loopback

#endif  // ORVEL_SERVER_TESTS_ASSISTANT_FLOW_H_
