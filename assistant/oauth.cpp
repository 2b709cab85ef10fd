/*
 * Carries an assistant program from registration to an authorised call. register_client stores a
 * client, authorize turns its request into a pending approval, approve or deny records the answer,
 * finish trades the approval for a short-lived code, token trades the code for an access and a
 * refresh token, and verify maps an access token to its account. The steps share no state except
 * the Store passed in, and time comes in as `now`. Approval codes and tokens are stored and looked
 * up by digest, so their text exists here just once, in the answer that hands it out.
 */
#include "assistant/oauth.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "account/sharing.h"
#include "assistant/messages.h"
#include "assistant/secret.h"
#include "base/id.h"
#include "base/url.h"
#include "records/object_reader.h"
#include "base/fail.h"

namespace orvel::assistant::oauth {
namespace msg = assistant::messages;

namespace {

constexpr std::string_view kAuthorizationCode = "authorization_code";

constexpr std::array<std::string_view, 6> kMetadataKeys = {"redirect_uris", "client_name", "grant_types",
                                                           "response_types", "token_endpoint_auth_method", "scope"};
// Gives one fixed sentence whichever rule was broken. The parameters go unused; they are there
// because the callbacks in kRegistration need this signature.
std::string bad_registration(const json::ObjectRules&, std::string_view, const json::Value&) {
  return std::string(messages::kBadRegistration);
}
constexpr json::ObjectRules kRegistration = {
    .name = "client metadata",
    .keys = kMetadataKeys,
    .unknown = json::UnknownKeys::skip,
    .not_object = bad_registration,
    .missing = bad_registration,
    .foreign = bad_registration,
};
constexpr std::string_view kRefreshToken = "refresh_token";

// The view points into the map's own value, so it must not outlive the Params. A key sent with an
// empty value is present and gives an empty view, which differs from nullopt: scope_acceptable
// takes a missing scope but refuses an empty one.
std::optional<std::string_view> param(const Params& p, std::string_view key) {
  auto it = p.find(key);
  if (it == p.end()) return std::nullopt;
  return std::string_view(it->second);
}

// Callers return this as a successful Result, because a refusal is a normal answer to the client.
// The error side of a Result is kept for failures such as the store's.
Reply oauth_error(int status, std::string_view error, std::string_view description) {
  json::Value body = json::Value::object();
  body["error"] = std::string(error);
  body["error_description"] = std::string(description);
  return Reply{status, std::move(body)};
}

// Spelled out as ASCII ranges so that the result does not depend on the locale, as isalnum would.
bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The redirect URI with the answer's parameters added to its query.
std::string back_to(std::string_view redirect_uri, std::vector<std::pair<std::string_view, std::string_view>> fields) {
  std::string out(redirect_uri);
  // A registered URI may already have a query: one ending in /cb gains ?code=..., one ending in
  // /cb?x=1 gains &code=.... Appending at the very end is right because register_client refuses
  // URIs with a fragment.
  char sep = out.find('?') == std::string::npos ? '?' : '&';
  for (auto [key, value] : fields) {
    out += sep;
    out += key;
    out += '=';
    // Values such as the state or a description can hold spaces or &, which would otherwise split
    // the query. Keys are written as they are, so callers must pass plain names.
    out += url::percent_encode(value);
    sep = '&';
  }
  return out;
}

std::string error_redirect(const Endpoints& at, std::string_view redirect_uri, std::string_view state,
                           std::string_view error, std::string_view description) {
  std::vector<std::pair<std::string_view, std::string_view>> fields = {{"error", error},
                                                                       {"error_description", description}};
  // The client gets back the state it sent; when it sent none, the parameter is left out rather
  // than returned empty. The issuer goes on errors as well as successes, as the server metadata
  // promises.
  if (!state.empty()) fields.emplace_back("state", state);
  fields.emplace_back("iss", at.issuer);
  return back_to(redirect_uri, std::move(fields));
}

// BASE64URL(SHA-256(verifier)), compared in constant time.
bool pkce_matches(std::string_view verifier, std::string_view challenge) {
  // A verifier of 42 or 129 characters fails here before any hashing, as does one with a character
  // outside the unreserved set.
  if (verifier.size() < 43 || verifier.size() > 128 || !std::all_of(verifier.begin(), verifier.end(), unreserved))
    return false;
  // The comparison below reads exactly kCapabilityChars bytes from the challenge, so a shorter one
  // must be turned away first.
  if (challenge.size() != sharing::kCapabilityChars) return false;
  std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
  crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  // A SHA-256 hash is 32 bytes, which is 43 characters of unpadded base64url. The extra element
  // holds the terminating zero that sodium_bin2base64 writes.
  std::array<char, sharing::kCapabilityChars + 1> text{};
  sodium_bin2base64(text.data(), text.size(), hash.data(), hash.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return sodium_memcmp(text.data(), challenge.data(), sharing::kCapabilityChars) == 0;
}

// Splits on spaces and accepts only kScope, repeated or not. No scope at all is fine, since there
// is just one to grant. "lists:manage lists:manage" passes, "lists:manage other" fails at the
// second word, and an empty or all-space value fails because no word was found.
bool scope_acceptable(std::optional<std::string_view> scope) {
  if (!scope) return true;
  bool any = false;
  std::string_view rest = *scope;
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    if (!word.empty()) {
      if (word != kScope) return false;
      any = true;
    }
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  return any;
}

// A live approval of a well-formed code; none for anything else.
orvel::Result<std::optional<Approval>> find_approval(Store& store, std::string_view code) {
  // Malformed text never reaches the store and is answered like an unknown code, so callers need
  // no separate case for it.
  if (!sharing::validate_capability(code)) return std::optional<Approval>();
  return store.approval(digest(code));
}

std::unexpected<Failed> failed(int status, std::string_view sentence) {
  return std::unexpected(Failed{status, std::string(sentence)});
}
std::unexpected<Failed> store_failed(std::string sentence) { return std::unexpected(Failed{500, std::move(sentence)}); }

// A known approval that has not lapsed.
std::expected<Approval, Failed> live_approval(Store& store, std::string_view code, std::int64_t now) {
  auto found = find_approval(store, code);
  if (!found) return store_failed(std::move(found.error()));
  if (!*found) return failed(404, msg::kRequestGone);
  // The expiry second itself counts as lapsed: a request made at 1000 lapses at 1600, so it is
  // live at 1599 and answers 410 at 1600.
  if (now >= (*found)->expires_at) return failed(410, msg::kRequestGone);
  return std::move(**found);
}

std::expected<Approval, Failed> pending_approval(Store& store, std::string_view code, std::int64_t now) {
  auto approval = live_approval(store, code, now);
  if (!approval) return approval;
  // An answer is final. Once approved, denied or finished, a request cannot be answered again, so
  // approve and deny both start from here.
  if (approval->decision != Decision::pending || approval->finished) return failed(409, msg::kRequestDecided);
  return approval;
}

// Makes a fresh access and refresh token for an existing grant and answers with both. Each call
// starts both lifetimes anew: at 1000 the access token gets 1900 and the refresh token 2593000.
// The reply is built after both secrets are stored, so a client never receives a token that the
// store failed to take.
orvel::Result<Reply> issue(Store& store, const Grant& grant, std::int64_t now) {
  auto access = new_secret();
  if (!access) return pass(std::move(access));
  auto refresh = new_secret();
  if (!refresh) return pass(std::move(refresh));
  Secret a;
  a.digest = digest(*access);
  a.grant_id = grant.id;
  a.client_id = grant.client_id;
  a.expires_at = now + kAccessSeconds;
  // The copy carries over the grant and client; digest, kind and expiry must then be replaced. The
  // access secret keeps the default kind, which has to be SecretKind::access for verify to accept
  // it.
  Secret r = a;
  r.digest = digest(*refresh);
  r.kind = SecretKind::refresh;
  r.expires_at = now + kRefreshSeconds;
  if (auto ok = store.add_secret(a); !ok) return pass(std::move(ok));
  if (auto ok = store.add_secret(r); !ok) return pass(std::move(ok));
  json::Value body = json::Value::object();
  body["access_token"] = std::move(*access);
  body["token_type"] = "Bearer";
  body["expires_in"] = kAccessSeconds;
  body["refresh_token"] = std::move(*refresh);
  body["scope"] = std::string(kScope);
  return Reply{200, std::move(body)};
}

// Spends a code or refresh token of `kind` presented by `client_id`: the
// secret, or the refusal to answer. A second use ends the grant.
orvel::Result<std::variant<Reply, Secret>> redeem(Store& store, std::string_view text, SecretKind kind,
                                                               std::string_view client_id, std::int64_t now) {
  using Result = std::variant<Reply, Secret>;
  // The same answer serves for malformed, unknown, repeated, lapsed and wrong-client secrets, so
  // the client cannot tell which check failed.
  const Reply refused = oauth_error(400, "invalid_grant", msg::kBadGrant);
  if (!sharing::validate_capability(text)) return Result(refused);
  // The test of `spent` below relies on spend marking the secret as used while returning it as it
  // stood before: false on the first presentation, true on a later one.
  auto spent = store.spend(digest(text));
  if (!spent) return pass(std::move(spent));
  if (!*spent || (*spent)->kind != kind) return Result(refused);
  Secret s = std::move(**spent);
  // Tested ahead of expiry and client, so a repeat ends the grant even when it comes late or under
  // another client_id. Tokens issued under that grant stop working with it, because verify and
  // token both look the grant up.
  if (s.spent) {
    // Presented twice: whoever holds a copy must not keep the account.
    if (auto ok = store.remove_grant(s.grant_id); !ok) return pass(std::move(ok));
    return Result(refused);
  }
  if (now >= s.expires_at || s.client_id != client_id) return Result(refused);
  return Result(std::move(s));
}

}  // namespace

// These lists have to agree with what the other functions enforce: "code" and S256 in authorize,
// the two grant types in token, and "none" as the authentication method in register_client. A
// change to one needs the same change here, or clients will send requests that are refused.
json::Value authorization_server_metadata(const Endpoints& at) {
  json::Value v = json::Value::object();
  v["issuer"] = at.issuer;
  v["authorization_endpoint"] = at.issuer + "/authorize";
  v["token_endpoint"] = at.issuer + "/token";
  v["registration_endpoint"] = at.issuer + "/register";
  v["scopes_supported"] = json::Value::array({std::string(kScope)});
  v["response_types_supported"] = json::Value::array({"code"});
  v["grant_types_supported"] = json::Value::array({std::string(kAuthorizationCode), std::string(kRefreshToken)});
  v["token_endpoint_auth_methods_supported"] = json::Value::array({"none"});
  v["code_challenge_methods_supported"] = json::Value::array({"S256"});
  v["authorization_response_iss_parameter_supported"] = true;
  return v;
}

// The resource named here is the value authorize compares with the `resource` parameter, so both
// must come from Endpoints::resource.
json::Value protected_resource_metadata(const Endpoints& at) {
  json::Value v = json::Value::object();
  v["resource"] = at.resource();
  v["authorization_servers"] = json::Value::array({at.issuer});
  v["scopes_supported"] = json::Value::array({std::string(kScope)});
  v["bearer_methods_supported"] = json::Value::array({"header"});
  return v;
}

std::string bearer_challenge(const Endpoints& at, bool invalid) {
  std::string out = "Bearer resource_metadata=\"" + at.resource_metadata() + "\", scope=\"" + std::string(kScope) + "\"";
  if (invalid) out += ", error=\"invalid_token\"";
  return out;
}

// Checks all of the metadata before creating an id or storing anything, so a refused registration
// leaves no trace. Refusals are 400 replies; the error side is used when making the id or storing
// the client fails.
orvel::Result<Reply> register_client(Store& store, const json::Value& metadata, std::int64_t now) {
  auto refuse = [](std::string_view error, std::string_view sentence) {
    return oauth_error(400, error, sentence);
  };
  if (!metadata.is_object()) return refuse("invalid_client_metadata", msg::kBadRegistration);
  // Metadata this server does not use (logo_uri, contacts, …) is ignored.
  json::ObjectReader reader(metadata, kRegistration);
  auto text = [&](std::string_view key) { return reader.find(key); };
  const json::Value* uris = text("redirect_uris");
  // At least one URI is required, since authorize accepts only registered ones and the origin
  // shown to the person is taken from them.
  if (!uris || !uris->is_array() || uris->empty() || uris->size() > kMaxRedirectUris)
    return refuse("invalid_redirect_uri", msg::kBadRedirectUris);
  const json::Value* name = text("client_name");
  if (!name || !name->is_string()) return refuse("invalid_client_metadata", msg::kBadRegistration);

  Client client;
  client.name = name->get<std::string>();
  client.created_at = now;
  for (const auto& uri : *uris) {
    if (!uri.is_string()) return refuse("invalid_redirect_uri", msg::kBadRedirectUris);
    const std::string& href = uri.get_ref<const std::string&>();
    if (href.size() > kMaxRedirectUriBytes) return refuse("invalid_redirect_uri", msg::kBadRedirectUris);
    auto parsed = url::parse(href);
    if (!parsed || parsed->fragment || parsed->has_credentials() || !parsed->host)
      return refuse("invalid_redirect_uri", msg::kBadRedirectUris);
    const std::string origin = parsed->origin();
    // The first URI sets the origin and the others must share it, so the single origin shown to
    // the person holds for wherever the answer may be sent.
    if (client.origin.empty()) client.origin = origin;
    if (origin != client.origin) return refuse("invalid_redirect_uri", msg::kBadRedirectUris);
    // The text is kept exactly as sent, not in its parsed form, because authorize compares it byte
    // for byte.
    client.redirect_uris.push_back(href);
  }
  // The person is shown this name and origin; the device applies the same rule.
  if (auto ok = account::validate_assistant(client.name, client.origin); !ok)
    return refuse("invalid_client_metadata", ok.error());

  // Accepts a missing key or an array holding nothing but allowed strings. A client may ask for a
  // subset, such as just "authorization_code"; the reply still lists both grant types, which is
  // what it gets.
  auto only = [&](std::string_view key, std::initializer_list<std::string_view> allowed) {
    const json::Value* v = text(key);
    if (!v) return true;
    if (!v->is_array()) return false;
    return std::all_of(v->begin(), v->end(), [&](const json::Value& e) {
      return e.is_string() && std::find(allowed.begin(), allowed.end(), e.get<std::string>()) != allowed.end();
    });
  };
  if (!only("grant_types", {kAuthorizationCode, kRefreshToken}) || !only("response_types", {"code"}))
    return refuse("invalid_client_metadata", msg::kBadGrantTypes);
  if (const json::Value* method = text("token_endpoint_auth_method");
      method && (!method->is_string() || *method != "none"))
    return refuse("invalid_client_metadata", msg::kBadAuthMethod);
  if (const json::Value* scope = text("scope");
      scope && (!scope->is_string() || !scope_acceptable(scope->get<std::string>())))
    return refuse("invalid_client_metadata", msg::kBadScope);

  auto id = workspace::new_id();
  if (!id) return pass(std::move(id));
  client.id = std::move(*id);
  if (auto ok = store.add_client(client); !ok) return pass(std::move(ok));

  json::Value body = json::Value::object();
  body["client_id"] = client.id;
  body["client_id_issued_at"] = now;
  body["client_name"] = client.name;
  body["redirect_uris"] = client.redirect_uris;
  body["grant_types"] = json::Value::array({std::string(kAuthorizationCode), std::string(kRefreshToken)});
  body["response_types"] = json::Value::array({"code"});
  body["token_endpoint_auth_method"] = "none";
  body["scope"] = std::string(kScope);
  return Reply{201, std::move(body)};
}

orvel::Result<Authorize> authorize(Store& store, const Endpoints& at, const Params& query,
                                                std::int64_t now) {
  const auto client_id = param(query, "client_id");
  if (!client_id) return Authorize(Refused{std::string(msg::kUnknownClient)});
  auto client = store.client(*client_id);
  if (!client) return pass(std::move(client));
  if (!*client) return Authorize(Refused{std::string(msg::kUnknownClient)});
  // Matched byte for byte: until it is, nothing may be sent there.
  const auto redirect_uri = param(query, "redirect_uri");
  const auto& uris = (*client)->redirect_uris;
  if (!redirect_uri || std::find(uris.begin(), uris.end(), *redirect_uri) == uris.end())
    return Authorize(Refused{std::string(msg::kRedirectMismatch)});

  // The state is returned unchanged in each redirect from here on. From this point the redirect
  // URI is known to be registered, so faults go back to the client instead of to the page.
  const std::string_view state = param(query, "state").value_or("");
  auto back = [&](std::string_view error, std::string_view sentence) {
    return Authorize(Redirect{error_redirect(at, *redirect_uri, state, error, sentence)});
  };
  // An oversized state is dropped from the redirect, not echoed, so the Location stays bounded.
  if (state.size() > kMaxStateBytes) {
    return Authorize(Redirect{error_redirect(at, *redirect_uri, "", "invalid_request", msg::kBadState)});
  }
  // An absent parameter compares unequal to the text, so a missing response_type is refused just
  // like a wrong one. The same holds for code_challenge_method below.
  if (param(query, "response_type") != "code") return back("unsupported_response_type", msg::kBadResponseType);
  const auto challenge = param(query, "code_challenge");
  if (param(query, "code_challenge_method") != "S256" || !challenge ||
      !sharing::validate_capability(*challenge)) {
    return back("invalid_request", msg::kNeedPkce);
  }
  if (!scope_acceptable(param(query, "scope"))) return back("invalid_scope", msg::kBadScope);
  // The parameter is optional, but when sent it must name this server's own endpoint exactly.
  if (const auto resource = param(query, "resource"); resource && *resource != at.resource())
    return back("invalid_target", msg::kBadResource);

  auto code = new_secret();
  if (!code) return pass(std::move(code));
  Approval approval;
  // The store gets the digest; the plain code leaves in Pending and cannot be read back from the
  // approval.
  approval.code = digest(*code);
  approval.client_id = (*client)->id;
  // Redirect URI, state and challenge are saved now because finish works from the approval alone
  // and never sees this query again.
  approval.redirect_uri = std::string(*redirect_uri);
  approval.state = std::string(state);
  approval.challenge = std::string(*challenge);
  approval.expires_at = now + kApprovalSeconds;
  if (auto ok = store.put_approval(approval); !ok) return pass(std::move(ok));
  return Authorize(Pending{std::move(*code), approval.expires_at});
}

std::string deep_link(std::string_view code) { return "orvel://authorise#code=" + std::string(code); }

// Uses live_approval, not pending_approval, so a request that has been answered can still be shown
// with its status until it lapses.
std::expected<account::AssistantPreview, Failed> inspect(Store& store, std::string_view code, std::int64_t now) {
  auto approval = live_approval(store, code, now);
  if (!approval) return pass(std::move(approval));
  auto client = store.client(approval->client_id);
  if (!client) return store_failed(std::move(client.error()));
  if (!*client) return failed(404, msg::kRequestGone);
  // Indexed by the numeric value of the decision, so the order must match the enumerators of
  // Decision.
  static constexpr std::array<std::string_view, 3> kStatus = {"pending", "approved", "denied"};
  return account::AssistantPreview{.clientName = (*client)->name,
                                   .redirectOrigin = (*client)->origin,
                                   .scope = std::string(kScope),
                                   .expiresAt = approval->expires_at,
                                   .status = std::string(kStatus[static_cast<std::size_t>(approval->decision)])};
}

std::expected<void, Failed> approve(Store& store, std::string_view code, std::string_view account_id,
                                    std::int64_t now) {
  auto approval = pending_approval(store, code, now);
  if (!approval) return pass(std::move(approval));
  approval->decision = Decision::approved;
  // Ties the approval to the account that gave it; finish refuses to hand a code to any other.
  approval->account_id = std::string(account_id);
  if (auto ok = store.put_approval(*approval); !ok) return store_failed(std::move(ok.error()));
  return {};
}

std::expected<void, Failed> deny(Store& store, std::string_view code, std::int64_t now) {
  auto approval = pending_approval(store, code, now);
  if (!approval) return pass(std::move(approval));
  approval->decision = Decision::denied;
  if (auto ok = store.put_approval(*approval); !ok) return store_failed(std::move(ok.error()));
  return {};
}

std::expected<Redirect, Failed> finish(Store& store, const Endpoints& at, std::string_view code,
                                       std::string_view account_id, std::int64_t now) {
  // Does not go through live_approval, because a lapsed request must still send the browser back
  // with an error, not stop at 410.
  auto found = find_approval(store, code);
  if (!found) return store_failed(std::move(found.error()));
  if (!*found) return failed(404, msg::kRequestGone);
  Approval approval = std::move(**found);
  if (approval.finished) return failed(409, msg::kRequestDecided);
  // Lapsing outranks the decision: a request approved at 1500 that lapses at 1600 and is finished
  // at 1610 ends as access_denied.
  const bool lapsed = now >= approval.expires_at;
  if (!lapsed && approval.decision == Decision::pending) return failed(409, msg::kRequestPending);
  // Only a live approval is bound to an account. A denied or lapsed request yields no code, so its
  // redirect does not depend on who is signed in.
  if (!lapsed && approval.decision == Decision::approved && approval.account_id != account_id)
    return failed(403, msg::kOtherAccount);

  approval.finished = true;
  if (lapsed || approval.decision == Decision::denied) {
    if (auto ok = store.put_approval(approval); !ok) return store_failed(std::move(ok.error()));
    return Redirect{error_redirect(at, approval.redirect_uri, approval.state, "access_denied",
                                   lapsed ? msg::kRequestGone : msg::kRequestDenied)};
  }

  auto grant_id = workspace::new_id();
  if (!grant_id) return store_failed(std::move(grant_id.error()));
  auto secret = new_secret();
  if (!secret) return store_failed(std::move(secret.error()));
  // The secret carries all that token needs, since the approval is not consulted again. Its 60
  // seconds run from now, not from the approval: finishing at 1590 a request that lapses at 1600
  // gives a code good until 1650. The grant id is chosen here, though the grant is created at the
  // exchange, so a repeated code can name the grant to end.
  Secret issued{.digest = digest(*secret),
                .kind = SecretKind::code,
                .grant_id = std::move(*grant_id),
                .client_id = approval.client_id,
                .expires_at = now + kCodeSeconds,
                .account_id = approval.account_id,
                .redirect_uri = approval.redirect_uri,
                .challenge = approval.challenge,
                .spent = false};
  // The approval is marked finished before the code is stored. If the second write fails the
  // request is used up with no code issued, which is preferred to leaving it open for a second
  // code.
  if (auto ok = store.put_approval(approval); !ok) return store_failed(std::move(ok.error()));
  if (auto ok = store.add_secret(issued); !ok) return store_failed(std::move(ok.error()));
  std::vector<std::pair<std::string_view, std::string_view>> fields = {{"code", *secret}};
  if (!approval.state.empty()) fields.emplace_back("state", approval.state);
  fields.emplace_back("iss", at.issuer);
  return Redirect{back_to(approval.redirect_uri, std::move(fields))};
}

// Parameters are checked before redeem is called, since redeem uses up the secret: a request with
// a missing field can be corrected and sent again with the same code or refresh token.
orvel::Result<Reply> token(Store& store, const Params& form, std::int64_t now) {
  const auto grant_type = param(form, "grant_type");
  const auto client_id = param(form, "client_id");
  if (!grant_type || !client_id) return oauth_error(400, "invalid_request", msg::kMissingParameter);
  if (*grant_type != kAuthorizationCode && *grant_type != kRefreshToken)
    return oauth_error(400, "unsupported_grant_type", msg::kBadGrantType);
  auto client = store.client(*client_id);
  if (!client) return pass(std::move(client));
  if (!*client) return oauth_error(401, "invalid_client", msg::kUnknownClient);

  if (*grant_type == kAuthorizationCode) {
    const auto code = param(form, "code");
    const auto redirect_uri = param(form, "redirect_uri");
    const auto verifier = param(form, "code_verifier");
    if (!code || !redirect_uri || !verifier) return oauth_error(400, "invalid_request", msg::kMissingParameter);
    auto redeemed = redeem(store, *code, SecretKind::code, *client_id, now);
    if (!redeemed) return pass(std::move(redeemed));
    if (auto* refused = std::get_if<Reply>(&*redeemed)) return std::move(*refused);
    const Secret& secret = std::get<Secret>(*redeemed);
    // The code is already spent here, so a wrong redirect URI or verifier cannot be retried:
    // presenting the code again counts as a repeat.
    if (secret.redirect_uri != *redirect_uri) return oauth_error(400, "invalid_grant", msg::kRedirectMismatch);
    if (!pkce_matches(*verifier, secret.challenge)) return oauth_error(400, "invalid_grant", msg::kPkceMismatch);
    Grant grant;
    grant.id = secret.grant_id;
    grant.account_id = secret.account_id;
    grant.client_id = secret.client_id;
    grant.created_at = now;
    if (auto ok = store.add_grant(grant); !ok) return pass(std::move(ok));
    return issue(store, grant, now);
  }

  const auto refresh = param(form, "refresh_token");
  if (!refresh) return oauth_error(400, "invalid_request", msg::kMissingParameter);
  // Checked before redeeming, so a bad scope does not cost the client its refresh token.
  if (!scope_acceptable(param(form, "scope"))) return oauth_error(400, "invalid_scope", msg::kBadScope);
  auto redeemed = redeem(store, *refresh, SecretKind::refresh, *client_id, now);
  if (!redeemed) return pass(std::move(redeemed));
  if (auto* refused = std::get_if<Reply>(&*redeemed)) return std::move(*refused);
  // The grant may have been revoked since the token was issued, so it must still exist before a
  // new pair is made. The old refresh token is spent by now and the client has to switch to the
  // new one.
  auto grant = store.grant(std::get<Secret>(*redeemed).grant_id);
  if (!grant) return pass(std::move(grant));
  if (!*grant) return oauth_error(400, "invalid_grant", msg::kBadGrant);
  return issue(store, **grant, now);
}

// An empty optional means the token is no good; the error side means that the store failed and
// nothing is known about the token.
orvel::Result<std::optional<Caller>> verify(Store& store, std::string_view bearer, std::int64_t now) {
  if (!sharing::validate_capability(bearer)) return std::optional<Caller>();
  auto found = store.secret(digest(bearer));
  if (!found) return pass(std::move(found));
  // The kind check keeps a refresh token or an authorisation code from being used as a bearer
  // token.
  if (!*found || (*found)->kind != SecretKind::access || now >= (*found)->expires_at) return std::optional<Caller>();
  auto grant = store.grant((*found)->grant_id);
  if (!grant) return pass(std::move(grant));
  // Looking up the grant on each call is what makes revocation immediate, without waiting out the
  // 900 seconds of an access token.
  if (!*grant || (*grant)->client_id != (*found)->client_id) return std::optional<Caller>();
  // Reached by accepted calls only, so refused tokens do not move the last-seen time that
  // integrations reports. If it cannot be recorded, the call fails.
  if (auto ok = store.touch_grant((*grant)->id, now); !ok) return pass(std::move(ok));
  return Caller{(*grant)->account_id, (*grant)->id, (*grant)->client_id};
}

orvel::Result<json::Value> integrations(Store& store, std::string_view account_id) {
  auto grants = store.grants(account_id);
  if (!grants) return pass(std::move(grants));
  json::Value clients = json::Value::array();
  for (const Grant& g : *grants) {
    auto client = store.client(g.client_id);
    if (!client) return pass(std::move(client));
    // A grant whose client record is gone has no name or origin to show, so it is passed over and
    // the rest are still listed.
    if (!*client) continue;
    // The id given out is the grant's, not the client's, and is the one revoke expects back.
    clients.push_back(account::assistant_client_value(account::AssistantClient{
        .id = g.id, .name = (*client)->name, .redirectOrigin = (*client)->origin, .createdAt = g.created_at,
        .lastSeen = g.last_seen}));
  }
  json::Value out = json::Value::object();
  out["clients"] = std::move(clients);
  return out;
}

std::expected<void, Failed> revoke(Store& store, std::string_view account_id, std::string_view grant_id) {
  auto grant = store.grant(grant_id);
  if (!grant) return store_failed(std::move(grant.error()));
  // Ownership is checked before anything is removed, and both cases share one answer so that grant
  // ids of other accounts cannot be probed.
  if (!*grant || (*grant)->account_id != account_id) return failed(404, msg::kNoIntegration);
  if (auto ok = store.remove_grant(grant_id); !ok) return store_failed(std::move(ok.error()));
  return {};
}

}  // namespace orvel::assistant::oauth
