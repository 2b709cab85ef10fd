/*
 * Drives the assistant's OAuth flow against the in-memory store: registration, authorization
 * request, the person's answer, the return to the browser, token exchange, refresh and revocation.
 * The fixture registers one client, and its helpers carry a request up to a chosen step; the tests
 * then change one input or repeat a step and check the refusal and what remains in the store. Time
 * is an argument of the calls, written as kNow plus seconds, so expiry is tested without waiting.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "account/pairing.h"
#include "assistant/oauth.h"
#include "assistant/tests/memory_store.h"

namespace orvel::assistant::oauth {
namespace {

using testing::MemoryStore;

constexpr std::int64_t kNow = 1798400000;
constexpr std::string_view kAccount = "6f1c1b7e-7a59-4d4e-9a57-0c61e2b0d3a1";
constexpr std::string_view kOtherAccount = "0e4b8d52-31a6-4b1f-8f0d-59a1c9e7b246";
// Registered by SetUp and repeated in both the authorization request and the exchange; the refusal
// cases differ from it in small ways.
constexpr std::string_view kRedirect = "http://127.0.0.1:33418/callback";
// RFC 7636, appendix B.
constexpr std::string_view kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// The S256 challenge of kVerifier, that is the unpadded Base64url of its SHA-256, so the two can
// only be changed together.
constexpr std::string_view kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

const Endpoints kAt{"https://tasks.example.org"};

// "{status} {sentence}" of a refused step.
template <typename T>
std::string refusal(const std::expected<T, Failed>& result) {
  // A step that wrongly succeeds gives a text no expected refusal equals, so the comparison fails
  // with a readable message.
  return result ? "<succeeded>" : std::to_string(result.error().status) + " " + result.error().sentence;
}

// Answers the value still percent-encoded, so tests can check the escaping. A missing key gives an
// empty string, as does an empty value.
std::string query_value(std::string_view location, std::string_view key) {
  const std::string marker = std::string(key) + "=";
  // The separator is part of the search, so a key is not found at the end of a longer one.
  std::size_t at = location.find("?" + marker);
  if (at == std::string_view::npos) at = location.find("&" + marker);
  if (at == std::string_view::npos) return {};
  // In "?code=ab&state=x" the marker has 5 characters, so the value starts at 0 + 1 + 5 = 6 and
  // ends before the '&' at 8. Without a further '&' the length is huge, and substr cuts it at the
  // end of the text.
  const std::size_t start = at + 1 + marker.size();
  return std::string(location.substr(start, location.find('&', start) - start));
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty store and the
// one client of SetUp.
class Flow : public ::testing::Test {
 public:
  MemoryStore store;
  std::string client_id;

  void SetUp() override { client_id = register_one("Notes helper", {std::string(kRedirect)}); }

  std::string register_one(std::string name, std::vector<std::string> uris) {
    json::Value metadata = {{"client_name", name}, {"redirect_uris", uris}, {"token_endpoint_auth_method", "none"}};
    auto reply = register_client(store, metadata, kNow);
    // EXPECT instead of ASSERT, because ASSERT can only be used in functions returning void. After
    // a failure the helper answers an empty id.
    EXPECT_TRUE(reply && reply->status == 201);
    return reply ? reply->body.value("client_id", "") : "";
  }

  // A request that passes as it stands; tests break one field of it at a time. The state holds a
  // space and an '&' to show that it is escaped on the way back.
  Params request(std::string client) const {
    return {{"response_type", "code"},        {"client_id", client},
            {"redirect_uri", std::string(kRedirect)}, {"code_challenge", std::string(kChallenge)},
            {"code_challenge_method", "S256"}, {"scope", "lists:manage"},
            {"state", "s t&1"},               {"resource", kAt.resource()}};
  }

  // Answers the approval code the device would receive, or an empty string when the request was
  // not left pending.
  std::string start(const Params& query) {
    auto a = authorize(store, kAt, query, kNow);
    EXPECT_TRUE(a && std::holds_alternative<Pending>(*a));
    return a && std::holds_alternative<Pending>(*a) ? std::get<Pending>(*a).code : "";
  }

  // The authorisation code the browser brings back, after approval on the device.
  std::string approved_code(std::string_view account = kAccount) {
    const std::string code = start(request(client_id));
    EXPECT_TRUE(approve(store, code, account, kNow + 5));
    // The authorisation code is issued at kNow + 10, so tests count its lifetime from there.
    auto back = finish(store, kAt, code, account, kNow + 10);
    EXPECT_TRUE(back.has_value());
    return back ? query_value(back->location, "code") : "";
  }

  Params exchange(std::string code, std::string client, std::string verifier = std::string(kVerifier)) const {
    return {{"grant_type", "authorization_code"}, {"code", code},
            {"redirect_uri", std::string(kRedirect)}, {"client_id", client}, {"code_verifier", verifier}};
  }

  // Looks at kAccount only. A failed listing also reads as false.
  bool granted() {
    auto listed = integrations(store, kAccount);
    return listed && !(*listed)["clients"].empty();
  }
};

// Walks the whole successful path, then refreshes and reuses the old refresh token. Each step
// takes its input from the reply before it, so the order matters.
TEST_F(Flow, ApprovedAssistantGetsTokensForOneAccountAndRotatesThem) {
  const std::string code = start(request(client_id));
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(code.size(), 43u);

  auto preview = inspect(store, code, kNow + 1);
  ASSERT_TRUE(preview.has_value()) << refusal(preview);
  EXPECT_EQ(preview->clientName, "Notes helper");
  EXPECT_EQ(preview->redirectOrigin, "http://127.0.0.1:33418");
  EXPECT_EQ(preview->scope, "lists:manage");
  EXPECT_EQ(preview->status, "pending");
  // The device accepts the request's lifetime.
  EXPECT_TRUE(account::validate_pairing_expiry(preview->expiresAt, kNow));

  ASSERT_TRUE(approve(store, code, kAccount, kNow + 5));
  EXPECT_EQ(inspect(store, code, kNow + 6)->status, "approved");
  auto back = finish(store, kAt, code, kAccount, kNow + 10);
  ASSERT_TRUE(back.has_value()) << refusal(back);
  EXPECT_TRUE(back->location.starts_with("http://127.0.0.1:33418/callback?code=")) << back->location;
  // A bare '&' in the state would end the value early, and the client would not get back what it
  // sent.
  EXPECT_EQ(query_value(back->location, "state"), "s%20t%261");
  EXPECT_EQ(query_value(back->location, "iss"), "https%3A%2F%2Ftasks.example.org");

  auto tokens = token(store, exchange(query_value(back->location, "code"), client_id), kNow + 12);
  ASSERT_TRUE(tokens.has_value());
  ASSERT_EQ(tokens->status, 200) << tokens->body.dump();
  EXPECT_EQ(tokens->body["token_type"], "Bearer");
  EXPECT_EQ(tokens->body["expires_in"], 900);
  EXPECT_EQ(tokens->body["scope"], "lists:manage");
  const std::string access = tokens->body["access_token"];
  const std::string refresh = tokens->body["refresh_token"];

  auto caller = verify(store, access, kNow + 20);
  // The outer result tells whether the check could be made, the inner one whether the token was
  // accepted.
  ASSERT_TRUE(caller && *caller);
  EXPECT_EQ((*caller)->account_id, kAccount);
  EXPECT_EQ((*caller)->client_id, client_id);
  auto listed = integrations(store, kAccount);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ((*listed)["clients"][0]["id"], (*caller)->grant_id);
  EXPECT_EQ((*listed)["clients"][0]["name"], "Notes helper");
  // The time of the verify call above: checking a token also updates when its grant was last seen.
  EXPECT_EQ((*listed)["clients"][0]["lastSeen"], kNow + 20);
  // Issued at kNow + 12 for 900 seconds, the token is already refused at kNow + 912, so the end is
  // exclusive.
  EXPECT_FALSE(verify(store, access, kNow + 12 + 900).value());

  const Params again = {{"grant_type", "refresh_token"}, {"refresh_token", refresh}, {"client_id", client_id}};
  // By now the access token has lapsed, which shows that the refresh token outlives it.
  auto rotated = token(store, again, kNow + 1000);
  ASSERT_TRUE(rotated && rotated->status == 200);
  EXPECT_NE(rotated->body["refresh_token"], refresh);
  const std::string fresh = rotated->body["access_token"];
  EXPECT_TRUE(verify(store, fresh, kNow + 1001).value());

  // The old refresh token again: someone else holds a copy, so the grant ends.
  auto reused = token(store, again, kNow + 1002);
  ASSERT_TRUE(reused.has_value());
  EXPECT_EQ(reused->status, 400);
  EXPECT_EQ(reused->body["error"], "invalid_grant");
  // This token was good two seconds earlier and has most of its 900 seconds left, so it is the end
  // of the grant that stops it.
  EXPECT_FALSE(verify(store, fresh, kNow + 1003).value());
  EXPECT_FALSE(granted());
}

// Without a known client and one of its own redirect URIs there is no address to send the browser
// back to, so these faults come as Refused with a sentence, not as a Redirect.
TEST_F(Flow, AuthorizationRequestsThatCannotRedirectAreShownToThePerson) {
  // Puts the URI of the last case into the store, which shows that a URI is matched against the
  // asking client's own list.
  const std::string other = register_one("Other", {"https://other.example.net/cb"});
  struct Case {
    std::string key, value, sentence;
  };
  const Case cases[] = {
      {"client_id", "9b1deb4d-3b7d-4bad-9bdd-2b0d7b3dcb6d", "This client is not registered."},
      {"redirect_uri", "http://127.0.0.1:33418/callback/", "The redirect URI is not one this client registered."},
      {"redirect_uri", "http://127.0.0.1:33419/callback", "The redirect URI is not one this client registered."},
      {"redirect_uri", "http://localhost:33418/callback", "The redirect URI is not one this client registered."},
      {"redirect_uri", "https://other.example.net/cb", "The redirect URI is not one this client registered."},
  };
  for (const auto& c : cases) {
    Params q = request(client_id);
    q[c.key] = c.value;
    auto a = authorize(store, kAt, q, kNow);
    ASSERT_TRUE(a && std::holds_alternative<Refused>(*a)) << c.value;
    EXPECT_EQ(std::get<Refused>(*a).sentence, c.sentence);
  }
  // A refused request must leave nothing that a person could still approve.
  EXPECT_TRUE(store.approvals.empty());
  (void)other;
}

// Here the client and the redirect URI are good, so the fault goes to the client as an error
// parameter, together with its state.
TEST_F(Flow, FaultyAuthorizationRequestsGoBackWithTheirOAuthError) {
  struct Case {
    std::string key, value, error;
  };
  // An extra scope spoils the request even next to the valid one, and an empty challenge method is
  // refused like a wrong one.
  const Case cases[] = {
      {"code_challenge_method", "plain", "invalid_request"},
      {"code_challenge_method", "", "invalid_request"},
      {"code_challenge", "short", "invalid_request"},
      {"response_type", "token", "unsupported_response_type"},
      {"scope", "lists:read", "invalid_scope"},
      {"scope", "lists:manage admin", "invalid_scope"},
      {"resource", "https://tasks.example.org/other", "invalid_target"},
  };
  for (const auto& c : cases) {
    Params q = request(client_id);
    q[c.key] = c.value;
    auto a = authorize(store, kAt, q, kNow);
    ASSERT_TRUE(a && std::holds_alternative<Redirect>(*a)) << c.key << "=" << c.value;
    const std::string& location = std::get<Redirect>(*a).location;
    // The '&' at the end pins the whole error name and shows that more parameters follow.
    EXPECT_TRUE(location.starts_with(std::string(kRedirect) + "?error=" + c.error + "&")) << location;
    EXPECT_EQ(query_value(location, "state"), "s%20t%261");
  }
  Params no_pkce = request(client_id);
  // The loop can only set values; parameters that are missing altogether need a request of their
  // own.
  no_pkce.erase("code_challenge");
  no_pkce.erase("code_challenge_method");
  auto a = authorize(store, kAt, no_pkce, kNow);
  ASSERT_TRUE(a && std::holds_alternative<Redirect>(*a));
  EXPECT_EQ(query_value(std::get<Redirect>(*a).location, "error"), "invalid_request");
  EXPECT_TRUE(store.approvals.empty());
}

TEST_F(Flow, RegistrationChecksTheCallbackOriginAsTheDeviceDoes) {
  struct Case {
    json::Value metadata;
    std::string error;
  };
  // Leaves out token_endpoint_auth_method, so the successful registrations below also show that it
  // is optional.
  auto with = [](json::Value uris, json::Value name = "Helper") {
    return json::Value{{"client_name", name}, {"redirect_uris", uris}};
  };
  // Plain http is refused for a named host, even localhost, and all URIs of a client must share
  // one origin. In the long case the prefix has 24 characters, so the URI comes to 24 + 2025 =
  // 2049. Names that are blank or hold a control character are refused as metadata faults.
  const Case cases[] = {
      {with({"http://example.com/cb"}), "invalid_client_metadata"},
      {with({"http://localhost:8000/cb"}), "invalid_client_metadata"},
      {with({"https://app.example.com/cb", "https://evil.example.com/cb"}), "invalid_redirect_uri"},
      {with({"https://app.example.com/cb#frag"}), "invalid_redirect_uri"},
      {with({"https://user:pw@app.example.com/cb"}), "invalid_redirect_uri"},
      {with({"not a url"}), "invalid_redirect_uri"},
      {with({"https://app.example.com/" + std::string(2025, 'a')}), "invalid_redirect_uri"},
      {with(json::Value::array()), "invalid_redirect_uri"},
      {with({"https://app.example.com/cb"}, "   "), "invalid_client_metadata"},
      {with({"https://app.example.com/cb"}, "Bad\tname"), "invalid_client_metadata"},
      {json::Value{{"redirect_uris", {"https://app.example.com/cb"}}}, "invalid_client_metadata"},
      {json::Value{{"client_name", "H"}, {"redirect_uris", {"https://a.example/cb"}},
                   {"token_endpoint_auth_method", "client_secret_basic"}},
       "invalid_client_metadata"},
      {json::Value{{"client_name", "H"}, {"redirect_uris", {"https://a.example/cb"}}, {"grant_types", {"implicit"}}},
       "invalid_client_metadata"},
  };
  // SetUp has already registered a client, so the count is compared with this value and not with
  // zero.
  const std::size_t before = store.clients.size();
  for (const auto& c : cases) {
    auto reply = register_client(store, c.metadata, kNow);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 400) << c.metadata.dump();
    EXPECT_EQ(reply->body["error"], c.error) << c.metadata.dump();
  }
  EXPECT_EQ(store.clients.size(), before);

  auto https = register_client(store, with({"https://app.example.com:8443/oauth/cb?x=1"}), kNow);
  ASSERT_TRUE(https && https->status == 201);
  // The origin keeps the port but drops the path and the query.
  EXPECT_EQ(store.clients[https->body["client_id"]].origin, "https://app.example.com:8443");
  auto ipv6 = register_client(store, with({"http://[::1]:9000/cb"}), kNow);
  ASSERT_TRUE(ipv6 && ipv6->status == 201);
}

// Each case starts from a good exchange and spoils one thing. The form is a function, so each case
// that needs a code gets a fresh one instead of sharing a code that is good once.
TEST_F(Flow, RefusedExchangesGrantNothing) {
  // Registered with the same redirect URI, so in the foreign code case only the client differs.
  const std::string other_client = register_one("Other helper", {std::string(kRedirect)});
  struct Case {
    std::string what;
    std::function<Params(Flow&)> form;
    std::string error;
  };
  // A verifier of 43 letters has an acceptable length but the wrong hash, while "abc" is too
  // short. Likewise 43 times 'Q' has the shape of a code that was never issued, and "x" does not.
  const Case cases[] = {
      {"PKCE mismatch", [](Flow& f) { return f.exchange(f.approved_code(), f.client_id, std::string(43, 'a')); },
       "invalid_grant"},
      {"short verifier", [](Flow& f) { return f.exchange(f.approved_code(), f.client_id, "abc"); }, "invalid_grant"},
      {"foreign code",
       [&](Flow& f) { return f.exchange(f.approved_code(), other_client); }, "invalid_grant"},
      {"wrong redirect URI",
       [](Flow& f) {
         Params p = f.exchange(f.approved_code(), f.client_id);
         p["redirect_uri"] = "http://127.0.0.1:33418/other";
         return p;
       },
       "invalid_grant"},
      {"unknown code", [](Flow& f) { return f.exchange(std::string(43, 'Q'), f.client_id); }, "invalid_grant"},
      {"malformed code", [](Flow& f) { return f.exchange("x", f.client_id); }, "invalid_grant"},
      {"unknown client", [](Flow& f) { return f.exchange(f.approved_code(), "nobody"); }, "invalid_client"},
      {"grant type", [](Flow& f) {
         Params p = f.exchange(f.approved_code(), f.client_id);
         p["grant_type"] = "password";
         return p;
       },
       "unsupported_grant_type"},
      {"missing verifier", [](Flow& f) {
         Params p = f.exchange(f.approved_code(), f.client_id);
         p.erase("code_verifier");
         return p;
       },
       "invalid_request"},
  };
  for (const auto& c : cases) {
    // Codes are issued at kNow + 10 and tried ten seconds later, within their lifetime, so expiry
    // cannot be what refuses these cases.
    auto reply = token(store, c.form(*this), kNow + 20);
    ASSERT_TRUE(reply.has_value()) << c.what;
    EXPECT_EQ(reply->body["error"], c.error) << c.what;
    EXPECT_FALSE(reply->body.contains("access_token")) << c.what;
    // The cases share one store, so a grant left behind by one would show up in those after it as
    // well.
    EXPECT_FALSE(granted()) << c.what;
  }
  // A code is good for its minute only.
  auto late = token(store, exchange(approved_code(), client_id), kNow + 10 + kCodeSeconds);
  EXPECT_EQ(late->body["error"], "invalid_grant");
  EXPECT_FALSE(granted());
}

// A second exchange of a code is refused and also removes the grant made by the first, so the
// access token already handed out stops working.
TEST_F(Flow, AReplayedCodeEndsWhatTheFirstExchangeGranted) {
  const std::string code = approved_code();
  auto first = token(store, exchange(code, client_id), kNow + 11);
  ASSERT_TRUE(first && first->status == 200);
  auto second = token(store, exchange(code, client_id), kNow + 12);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->status, 400);
  EXPECT_EQ(second->body["error"], "invalid_grant");
  EXPECT_FALSE(verify(store, first->body["access_token"].get<std::string>(), kNow + 13).value());
  EXPECT_FALSE(granted());
}

TEST_F(Flow, DeniedLapsedAndForeignRequestsEndWithoutACode) {
  const std::string denied = start(request(client_id));
  ASSERT_TRUE(deny(store, denied, kNow + 1));
  EXPECT_EQ(inspect(store, denied, kNow + 2)->status, "denied");
  // An answer is final: a denied request cannot be approved afterwards.
  EXPECT_EQ(refusal(approve(store, denied, kAccount, kNow + 3)), "409 This assistant approval request was already answered.");
  auto back = finish(store, kAt, denied, kAccount, kNow + 4);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(query_value(back->location, "error"), "access_denied");
  EXPECT_EQ(query_value(back->location, "code"), "");
  // The browser is sent back once; finishing again is refused instead of repeating the redirect.
  EXPECT_EQ(refusal(finish(store, kAt, denied, kAccount, kNow + 5)),
            "409 This assistant approval request was already answered.");

  const std::string lapsed = start(request(client_id));
  // The lifetime excludes its last second: exactly kApprovalSeconds after the start the request
  // has lapsed.
  EXPECT_EQ(refusal(approve(store, lapsed, kAccount, kNow + kApprovalSeconds)),
            "410 This assistant approval request is invalid or has expired.");
  EXPECT_EQ(refusal(inspect(store, lapsed, kNow + kApprovalSeconds)),
            "410 This assistant approval request is invalid or has expired.");
  // Unlike approve and inspect, finish does not refuse a lapsed request but redirects with
  // access_denied, so the client hears that the flow is over.
  auto late = finish(store, kAt, lapsed, kAccount, kNow + kApprovalSeconds);
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(query_value(late->location, "error"), "access_denied");

  const std::string pending = start(request(client_id));
  // Finishing too early does not use up the request, as the approval that follows shows.
  EXPECT_EQ(refusal(finish(store, kAt, pending, kAccount, kNow + 1)),
            "409 The person has not answered this assistant request yet.");
  ASSERT_TRUE(approve(store, pending, kAccount, kNow + 2));
  // The browser must be signed in to the account that approved on the device.
  EXPECT_EQ(refusal(finish(store, kAt, pending, kOtherAccount, kNow + 3)),
            "403 This assistant was allowed for another account. Sign in with that account to finish.");

  // An unknown code and a malformed one get the same 404. A lapsed request has the same sentence
  // but status 410.
  for (const std::string& code : {std::string(43, 'A'), std::string("short")}) {
    EXPECT_EQ(refusal(inspect(store, code, kNow)), "404 This assistant approval request is invalid or has expired.");
    EXPECT_EQ(refusal(finish(store, kAt, code, kAccount, kNow)),
              "404 This assistant approval request is invalid or has expired.");
  }
  EXPECT_FALSE(granted());
}

TEST_F(Flow, RevokingAnIntegrationEndsItsTokensAtOnce) {
  auto tokens = token(store, exchange(approved_code(), client_id), kNow + 11);
  ASSERT_TRUE(tokens && tokens->status == 200);
  const std::string access = tokens->body["access_token"];
  auto caller = verify(store, access, kNow + 12);
  ASSERT_TRUE(caller && *caller);

  // For another account the grant looks as if it did not exist, and the attempt leaves the token
  // working.
  EXPECT_EQ(refusal(revoke(store, kOtherAccount, (*caller)->grant_id)),
            "404 There is no assistant connection with this id.");
  EXPECT_TRUE(verify(store, access, kNow + 13).value());

  ASSERT_TRUE(revoke(store, kAccount, (*caller)->grant_id));
  // Issued at kNow + 11, the token had minutes left, so the refusal comes from the revocation.
  EXPECT_FALSE(verify(store, access, kNow + 14).value());
  const Params again = {{"grant_type", "refresh_token"},
                        {"refresh_token", tokens->body["refresh_token"].get<std::string>()},
                        {"client_id", client_id}};
  // The refresh token went with the grant and cannot bring the connection back.
  EXPECT_EQ(token(store, again, kNow + 15)->body["error"], "invalid_grant");
  EXPECT_FALSE(granted());
}

TEST(Metadata, DescribesTheServerAndTheResource) {
  const json::Value server = authorization_server_metadata(kAt);
  EXPECT_EQ(server["issuer"], "https://tasks.example.org");
  EXPECT_EQ(server["authorization_endpoint"], "https://tasks.example.org/authorize");
  EXPECT_EQ(server["token_endpoint"], "https://tasks.example.org/token");
  EXPECT_EQ(server["registration_endpoint"], "https://tasks.example.org/register");
  // What is announced agrees with what the flow accepts: the tests above see "plain" and
  // client_secret_basic refused.
  EXPECT_EQ(server["code_challenge_methods_supported"], json::Value::array({"S256"}));
  EXPECT_EQ(server["token_endpoint_auth_methods_supported"], json::Value::array({"none"}));
  EXPECT_EQ(server["scopes_supported"], json::Value::array({"lists:manage"}));

  const json::Value resource = protected_resource_metadata(kAt);
  EXPECT_EQ(resource["resource"], "https://tasks.example.org/mcp");
  EXPECT_EQ(resource["authorization_servers"], json::Value::array({"https://tasks.example.org"}));
  // Passing true adds the invalid_token error after the metadata address and the scope.
  EXPECT_EQ(bearer_challenge(kAt, true),
            "Bearer resource_metadata=\"https://tasks.example.org/.well-known/oauth-protected-resource\", "
            "scope=\"lists:manage\", error=\"invalid_token\"");
  EXPECT_EQ(deep_link("abc"), "orvel://authorise#code=abc");
}

}  // namespace
}  // namespace orvel::assistant::oauth
