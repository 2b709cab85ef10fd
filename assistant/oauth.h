// The authorisation of assistant programs (OAuth 2.1 for public clients):
// dynamic registration, the authorisation request with PKCE S256 that the
// person answers in the app, the code exchange, short-lived access tokens
// with rotating refresh tokens for one account and "lists:manage", and
// revocation. Pure steps over `Store`; the server's HTTP layer parses the
// forms and query strings into maps and sends what these answer.
#ifndef ORVEL_ASSISTANT_OAUTH_H_
#define ORVEL_ASSISTANT_OAUTH_H_

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "account/assistant.h"
#include "assistant/store.h"
#include "records/json.h"
#include "base/fail.h"

namespace orvel::assistant::oauth {

inline constexpr std::string_view kScope = "lists:manage";
// The device refuses a request that lapses more than 660 s ahead.
inline constexpr std::int64_t kApprovalSeconds = 600;
inline constexpr std::int64_t kCodeSeconds = 60;
inline constexpr std::int64_t kAccessSeconds = 900;
inline constexpr std::int64_t kRefreshSeconds = 30 * 86400;
inline constexpr std::size_t kMaxRedirectUris = 8;
inline constexpr std::size_t kMaxRedirectUriBytes = 2048;
inline constexpr std::size_t kMaxStateBytes = 1024;

// Where the server answers, from its public origin ("https://host", no
// trailing slash).
struct Endpoints {
  std::string issuer;

  std::string resource() const { return issuer + "/mcp"; }
  std::string resource_metadata() const { return issuer + "/.well-known/oauth-protected-resource"; }
};

// RFC 8414 and RFC 9728 documents.
json::Value authorization_server_metadata(const Endpoints& at);
json::Value protected_resource_metadata(const Endpoints& at);
// The WWW-Authenticate value of a 401 from the endpoint; `invalid` when a
// token was sent but is not good.
std::string bearer_challenge(const Endpoints& at, bool invalid);

// A JSON answer and its HTTP status (200, 201, 400 or 401).
struct Reply {
  int status = 200;
  json::Value body;
};

// Form fields and query parameters, decoded.
using Params = std::map<std::string, std::string, std::less<>>;

// POST /register: client metadata (RFC 7591) as parsed JSON.
Result<Reply> register_client(Store& store, const json::Value& metadata, std::int64_t now);

// GET /authorize. A request that names no registered client or redirect URI
// is shown to the person (`Refused`); any other fault goes back to the
// assistant as an error redirect; a good one becomes a pending approval,
// whose code the server puts in the deep link to the consent dialog.
struct Refused {
  std::string sentence;
};
struct Redirect {
  std::string location;
};
struct Pending {
  std::string code;  // 43 characters, handed out once
  std::int64_t expires_at = 0;
};
using Authorize = std::variant<Refused, Redirect, Pending>;
Result<Authorize> authorize(Store& store, const Endpoints& at, const Params& query,
                                                std::int64_t now);
// "orvel://authorise#code=" and the approval code.
std::string deep_link(std::string_view code);

// A refused step of the device, the website or the account page: the HTTP
// status to answer (404 unknown, 410 lapsed, 409 already answered or not
// yet, 403 another account's, 500 the store failed) and its sentence.
struct Failed {
  int status = 500;
  std::string sentence;

  bool operator==(const Failed&) const = default;
};

// The device's side of an approval: POST /api/mcp/inspect, approve, deny.
// The server answers an approval {"approved": true} and a denial
// {"denied": true}, and a preview in its page form
// (`account::assistant_preview_value`).
std::expected<account::AssistantPreview, Failed> inspect(Store& store, std::string_view code, std::int64_t now);
std::expected<void, Failed> approve(Store& store, std::string_view code, std::string_view account_id,
                                    std::int64_t now);
std::expected<void, Failed> deny(Store& store, std::string_view code, std::int64_t now);

// The account website, once the person is signed in as `account_id`, sends
// the browser back to the assistant: with an authorisation code when that
// account approved, with "access_denied" when the person refused or the
// request lapsed. A request that is unknown, still pending, already
// finished or approved by another account is refused on the page.
std::expected<Redirect, Failed> finish(Store& store, const Endpoints& at, std::string_view code,
                                       std::string_view account_id, std::int64_t now);

// POST /token: the authorisation-code and refresh-token grants. Refusals are
// OAuth error objects; nothing is issued by a refused exchange, and a code
// or refresh token presented twice ends its whole grant.
Result<Reply> token(Store& store, const Params& form, std::int64_t now);

// The bearer token of an endpoint call, for one account and grant; none when
// it is unknown, lapsed, not an access token or its grant was revoked.
struct Caller {
  std::string account_id;
  std::string grant_id;
  std::string client_id;

  bool operator==(const Caller&) const = default;
};
Result<std::optional<Caller>> verify(Store& store, std::string_view bearer, std::int64_t now);

// GET /api/account/integrations: {"clients": [...]} in the page's form.
Result<json::Value> integrations(Store& store, std::string_view account_id);
// DELETE /api/account/integrations/{id}: ends the grant and its tokens at
// once. Another account's grant is no different from an unknown one.
std::expected<void, Failed> revoke(Store& store, std::string_view account_id, std::string_view grant_id);

}  // namespace orvel::assistant::oauth

#endif  // ORVEL_ASSISTANT_OAUTH_H_
