// Assistant programs against the real server: the authorisation from
// registration to tokens with the person signed in on the website and the
// approval made by a device, every refused step, the endpoint's protocol
// errors, revocation, and grants kept across the tables' migration.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/url.h"
#include "list/list_document.h"
#include "server/assistant_store.h"
#include "server/storage.h"
#include "server/tests/assistant_flow.h"
#include "server/tests/browser.h"
#include "server/tests/client.h"
#include "server/tests/loopback.h"
#include "base/fail.h"

namespace orvel::loopback {
namespace {

// Runs the assistant flow end to end against a server started by the test, and checks what each
// party may do at each step. Person bundles a signed-in browser, a connected device and a
// registered client, and its methods take them through authorisation to an access token. The tests
// then break single steps, replay codes, revoke grants or disable the account, and look at the
// status, the redirect and the account's list of integrations. Two tests go beneath HTTP: one
// drives the assistant store directly with chosen times, the other rewrites the database between
// two server runs.
constexpr std::string_view kEmail = "person@example.com";
constexpr std::string_view kListId = "6f1c1f1e-2d3b-4c5a-9e8f-0a1b2c3d4e5f";

// ASSERT leaves only this function, so the caller goes on after a failed sign-up. The sign-in in
// the first test relies on this same password.
void sign_up(Browser& browser, std::string_view email) {
  browser.get("/sign-up");
  ASSERT_EQ(browser.post("/sign-up", {{"email", std::string(email)}, {"password", "correct horse battery"}}).status, 303);
}

// The connected assistants as the account page's API lists them for the device's account; null
// when the answer is not JSON.
json::Value integrations(const net::Client& http, const std::string& device) {
  auto answer = send(http, {"GET", url("/api/account/integrations"), {"Authorization: Bearer " + device}, {}, 5s});
  auto body = json::parse(answer.body.value_or(""));
  return body ? (*body)["clients"] : json::Value();
}

// Allowing is sent with the device's token, denying without one, because only an approval ties the
// request to an account. The status is returned unchecked so that tests can also expect refusals.
int approve(const net::Client& http, const std::string& code, const std::string& device, bool allow = true) {
  return send(http, json_post(allow ? "/api/mcp/approve" : "/api/mcp/deny", {{"code", code}}, allow ? device : "")).status;
}

// The person's account with one list and a device, a browser signed in to
// it and a registered assistant.
struct Person {
  // The browser signs up first, so the device is then connected to an account that already exists
  // under the same address. A failed step is recorded but does not stop the construction.
  Person(const Loopback& server, const net::Client& h, std::string_view email, bool with_list = true) : http(h) {
    sign_up(browser, email);
    device = connect(server, http, "laptop", std::string(email));
    // The list id is the same constant for every Person, so a second Person on one server passes
    // false and stays without a list.
    if (with_list) {
      document::Document list;
      EXPECT_TRUE(list.initialise_list(std::string(kListId), "Groceries"));
      EXPECT_EQ(send(http, {"PUT", url("/api/lists/" + std::string(kListId)),
                            {"Authorization: Bearer " + device, "Content-Type: application/octet-stream"},
                            list_bytes(list), 5s})
                    .status,
                200);
    }
    client = register_assistant(http);
  }
  // Runs the flow to the authorisation code the assistant is sent back with.
  std::string authorised(std::string_view verifier = kVerifier) {
    // The order is fixed: the page creates the request, the device approves it, and only then will
    // the website finish it. Every call makes a fresh request and code, so one test can call this
    // repeatedly. A verifier given here must also be given to the exchange.
    std::string code = approval_code(browser.get(authorize_path(client, kCallback, verifier)));
    EXPECT_EQ(approve(http, code, device), 200);
    return query_value(finish(browser, code), "code");
  }
  std::string access_token() {
    auto answer = exchange_code(http, client, authorised());
    EXPECT_EQ(answer.status, 200) << answer.body.value_or("");
    return (*json::parse(*answer.body))["access_token"].get<std::string>();
  }

  // Held by reference: the client must outlive the Person.
  const net::Client& http;
  Browser browser;
  std::string device;
  std::string client;
};

TEST(Assistant, AuthorisesThroughTheWebsiteAndTheAppAndRefusesEveryFaultyStep) {
  Loopback server;
  auto http = std::move(*net::Client::make({}));

  // The discovery documents have to agree with what the flow uses: S256 as the only challenge
  // method, and as resource the same address that authorize_path sends.
  auto metadata = json::parse(*send(*http, {"GET", url("/.well-known/oauth-authorization-server"), {}, {}, 5s}).body);
  EXPECT_EQ((*metadata)["issuer"], std::string(kOrigin));
  EXPECT_EQ((*metadata)["code_challenge_methods_supported"], json::Value::array({"S256"}));
  auto resource = json::parse(*send(*http, {"GET", url("/.well-known/oauth-protected-resource"), {}, {}, 5s}).body);
  EXPECT_EQ((*resource)["resource"], std::string(kOrigin) + "/mcp");

  Person person(server, *http, kEmail);

  // Signed out, the request waits behind the sign-in form and comes back.
  Browser signed_out;
  Page asked = signed_out.get(authorize_path(person.client));
  EXPECT_EQ(asked.status, 200);
  EXPECT_EQ(approval_code(asked), "") << "no request before the person signed in";
  // Cuts off "/authorize?" and keeps the bare query, which is what the sign-in form carries in its
  // "authorize" field. The server must put it back unchanged, as the Location below is compared
  // with the whole path.
  std::string query = authorize_path(person.client).substr(std::string("/authorize?").size());
  Page signed_in = signed_out.post("/sign-in", {{"email", std::string(kEmail)}, {"password", "correct horse battery"},
                                                {"authorize", query}});
  EXPECT_EQ(header_of(signed_in, "Location"), authorize_path(person.client));
  // The same browser and path as before, now with a session: this time the page holds a deep link.
  Page sent = signed_out.get(authorize_path(person.client));
  EXPECT_EQ(approval_code(sent).size(), 43u);
  // The full sentence is compared because it is what the person consents to; a change to the
  // permissions text has to be made here too.
  EXPECT_NE(sent.body.find("If you allow it, this assistant can read your lists and their tasks, including shared lists "
                           "and lists you add later, add tasks, and complete, reopen, rename, reschedule, pin, delete "
                           "and add notes to tasks. It cannot share lists, invite anyone or change who has access to "
                           "them."),
            std::string::npos);

  // A redirect URI that is not the registered one is never used.
  Page foreign = person.browser.get(authorize_path(person.client, "http://127.0.0.1:5555/other"));
  EXPECT_EQ(foreign.status, 400);
  EXPECT_EQ(header_of(foreign, "Location"), "");
  EXPECT_NE(foreign.body.find("The redirect URI is not one this client registered."), std::string::npos);
  // Without PKCE the assistant is sent back with the error.
  std::string no_pkce = "/authorize?" + form_encoded({{"response_type", "code"}, {"client_id", person.client},
                                                      {"redirect_uri", std::string(kCallback)}, {"state", "s"}});
  std::string back = header_of(person.browser.get(no_pkce), "Location");
  EXPECT_TRUE(back.starts_with(std::string(kCallback) + "?error=invalid_request")) << back;

  // The finish step waits for the app's answer.
  std::string waiting = approval_code(person.browser.get(authorize_path(person.client)));
  EXPECT_EQ(person.browser.post("/account/assistant", {{"code", waiting}}).status, 409);
  // The refused approval must leave the request open, or the one on the next line could not
  // succeed.
  EXPECT_EQ(approve(*http, waiting, ""), 401) << "approval needs the device's account";
  ASSERT_EQ(approve(*http, waiting, person.device), 200);
  EXPECT_EQ(approve(*http, waiting, person.device), 409) << "answered once";
  // Inspecting needs no device token and still works after the answer. The origin is kCallback
  // without its "/callback".
  auto preview = json::parse(*send(*http, json_post("/api/mcp/inspect", {{"code", waiting}})).body);
  EXPECT_EQ((*preview)["status"], "approved");
  EXPECT_EQ((*preview)["clientName"], "Test Assistant");
  EXPECT_EQ((*preview)["redirectOrigin"], "http://127.0.0.1:5555");
  Browser other;
  sign_up(other, "friend@example.com");
  // The refusal must not use the request up: the right person finishes it just below.
  EXPECT_EQ(other.post("/account/assistant", {{"code", waiting}, {"confirm", "yes"}}).status, 403)
      << "another account cannot finish it";
  std::string returned = finish(person.browser, waiting);
  EXPECT_TRUE(returned.starts_with(std::string(kCallback) + "?code=")) << returned;
  EXPECT_EQ(query_value(returned, "state"), "xyz");
  EXPECT_EQ(query_value(returned, "iss"), std::string(kOrigin));
  // The second finish leads nowhere, yet the code issued by the first stays good; it is exchanged
  // further down.
  EXPECT_EQ(finish(person.browser, waiting), "") << "finished once";
  std::string code = query_value(returned, "code");

  // The last three fields go straight into the exchange. Each row has exactly one of them wrong,
  // so the refusal can be put down to that one.
  struct Refused {
    std::string what;
    std::string client;
    std::string verifier;
    std::string redirect;
  };
  const Refused refused[] = {
      {"a verifier that does not match", person.client, "another-verifier-0123456789-0123456789-abcdefghijk",
       std::string(kCallback)},
      {"another redirect URI", person.client, std::string(kVerifier), "http://127.0.0.1:5555/other"},
      {"another client's code", register_assistant(*http, "Other Assistant"), std::string(kVerifier),
       std::string(kCallback)},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    // A new code for every row, always issued to person.client with the default verifier and
    // callback, so no row depends on what an earlier refusal did to its code.
    auto answer = exchange_code(*http, r.client, person.authorised(), r.verifier, r.redirect);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ((*json::parse(*answer.body))["error"], "invalid_grant");
  }
  // The code finished above is still unexchanged at this point, so this also shows that finishing
  // alone does not list an assistant.
  EXPECT_EQ(integrations(*http, person.device).size(), 0u) << "nothing granted by a refused exchange";

  auto tokens = exchange_code(*http, person.client, code);
  ASSERT_EQ(tokens.status, 200) << tokens.body.value_or("");
  auto issued = *json::parse(*tokens.body);
  std::string access = issued["access_token"];
  EXPECT_EQ(issued["scope"], "lists:manage");
  // Proves that the token works before the replay, so the 401 further down can only come from the
  // grant's end.
  EXPECT_EQ(call_tool(access, open_session(access), "list_lists", json::Value::object()).status, 200);
  auto clients = integrations(*http, person.device);
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0]["name"], "Test Assistant");

  // A code presented again ends its grant: the tokens it gave stop working.
  auto replayed = exchange_code(*http, person.client, code);
  EXPECT_EQ(replayed.status, 400);
  EXPECT_EQ((*json::parse(*replayed.body))["error"], "invalid_grant");
  // Sent without a session, and still answered 401: the token is refused before a session matters.
  EXPECT_EQ(mcp(access, "", {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}).status, 401);
  EXPECT_EQ(integrations(*http, person.device).size(), 0u);

  // Refresh tokens rotate; the one before is good no more.
  auto second = *json::parse(*exchange_code(*http, person.client, person.authorised()).body);
  auto refreshed = token(*http, {{"grant_type", "refresh_token"}, {"client_id", person.client},
                                 {"refresh_token", second["refresh_token"]}});
  ASSERT_EQ(refreshed.status, 200);
  EXPECT_NE((*json::parse(*refreshed.body))["access_token"], second["access_token"]);
  // The same refresh token a second time: the first use has spent it.
  EXPECT_EQ(token(*http, {{"grant_type", "refresh_token"}, {"client_id", person.client},
                          {"refresh_token", second["refresh_token"]}})
                .status,
            400);

  // Denied in the app, or lapsed: the assistant hears access_denied.
  std::string denied = approval_code(person.browser.get(authorize_path(person.client)));
  ASSERT_EQ(approve(*http, denied, "", false), 200);
  EXPECT_TRUE(finish(person.browser, denied).starts_with(std::string(kCallback) + "?error=access_denied"));
  // Zero seconds of life make the request expired from the start. This assistant comes from the
  // server's test control, not from register_assistant, hence the other callback address.
  // Inspecting tells 410 for a lapsed code from 404 for an unknown one.
  std::string lapsed = server.assistant({{"seconds", 0}});
  EXPECT_EQ(send(*http, json_post("/api/mcp/inspect", {{"code", lapsed}})).status, 410);
  // No confirmation is needed here: a lapsed request is sent back at once, while an undecided one
  // gets 409.
  EXPECT_TRUE(header_of(person.browser.post("/account/assistant", {{"code", lapsed}}), "Location")
                  .starts_with("https://assistant.example/callback?error=access_denied"));
  EXPECT_EQ(send(*http, json_post("/api/mcp/inspect", {{"code", std::string(43, 'x')}})).status, 404);
}

// What a page's element holds after `marker` up to the next quote, its
// ampersands unescaped.
std::string attribute_after(const Page& page, const std::string& marker) {
  std::size_t at = page.body.find(marker);
  if (at == std::string::npos) return {};
  at += marker.size();
  // If no quote follows, the length is huge and substr takes the rest of the page.
  std::string value = page.body.substr(at, page.body.find('"', at) - at);
  // Each pass shortens the value by four characters, so the loop ends: "a=1&amp;b=2" becomes
  // "a=1&b=2". Percent escapes are left alone, and other entities are not decoded.
  for (std::size_t amp; (amp = value.find("&amp;")) != std::string::npos;) value.replace(amp, 5, "&");
  return value;
}

// Someone without an account yet follows the sign-up link from the
// authorisation request and is brought back to it.
TEST(Assistant, ASignUpReachedFromTheAuthorisationRequestComesBackToIt) {
  Loopback server;
  auto http = std::move(*net::Client::make({}));
  // Only the client is registered. A Person would already have an account, and this test needs a
  // visitor without one.
  std::string client = register_assistant(*http);
  std::string query = authorize_path(client).substr(std::string("/authorize?").size());
  Browser newcomer;
  Page asked = newcomer.get(authorize_path(client));
  std::string link = attribute_after(asked, "<p><a href=\"");
  ASSERT_TRUE(link.starts_with("/sign-up?authorize=")) << link;
  Page form = newcomer.get(link);
  ASSERT_EQ(form.status, 200);
  EXPECT_EQ(attribute_after(form, "name=\"authorize\" value=\""), query) << "the form carries the request";
  // The whole query is escaped once more, as it is itself the value of one parameter; its "&" and
  // "=" would otherwise split it.
  EXPECT_EQ(attribute_after(form, "<p><a href=\""), "/sign-in?authorize=" + url::percent_encode(query))
      << "and so does its way back to signing in";
  // Posts the value read from the form, not `query`, so the request really makes the round trip
  // through the page.
  Page signed_up = newcomer.post("/sign-up", {{"email", "new@example.com"}, {"password", "correct horse battery"},
                                              {"authorize", attribute_after(form, "name=\"authorize\" value=\"")}});
  ASSERT_EQ(signed_up.status, 303);
  EXPECT_EQ(header_of(signed_up, "Location"), authorize_path(client));
  EXPECT_EQ(approval_code(newcomer.get(authorize_path(client))).size(), 43u) << "signed up, the request goes on";
}

// The authorisation's pages speak the browser's language, as the rest of
// the website does.
TEST(Assistant, TheAuthorisationPagesSpeakTheBrowsersLanguage) {
  Loopback server;
  auto http = std::move(*net::Client::make({}));
  Person person(server, *http, kEmail, false);
  // Set after the Person is built, so only the pages from here on are German. "de-AT" has the
  // implied weight 1 and beats "en" at 0.5, and the regional tag has to fall back to plain "de".
  person.browser.language = "de-AT, en;q=0.5";

  Page asked = person.browser.get(authorize_path(person.client));
  EXPECT_NE(asked.body.find("<html lang=\"de\" dir=\"ltr\">"), std::string::npos);
  EXPECT_NE(asked.body.find("<h1>Assistenten verbinden</h1>"), std::string::npos) << asked.body;
  EXPECT_NE(asked.body.find("Wenn du es erlaubst, kann dieser Assistent deine Listen und ihre Aufgaben lesen, auch "
                            "geteilte Listen und Listen, die du später hinzufügst, Aufgaben hinzufügen sowie Aufgaben "
                            "abschließen, wieder öffnen, umbenennen, verschieben, anheften, löschen und mit Notizen "
                            "ergänzen. Er kann keine Listen teilen, niemanden einladen und nicht ändern, wer Zugriff "
                            "auf sie hat."),
            std::string::npos);
  EXPECT_NE(asked.body.find("Orvel öffnet sich auf diesem Computer und fragt, ob du diesen Assistenten erlaubst. Falls "
                            "es sich nicht öffnet, nutze diesen Link:"),
            std::string::npos);
  EXPECT_NE(asked.body.find("\">Orvel öffnen</a>"), std::string::npos);
  Page foreign = person.browser.get(authorize_path(person.client, "http://127.0.0.1:5555/other"));
  EXPECT_NE(foreign.body.find("Die Weiterleitungs-URI gehört nicht zu denen, die dieser Client registriert hat."),
            std::string::npos)
      << foreign.body;

  // Taken from the page fetched before the foreign redirect; that refused request must not disturb
  // this one.
  std::string code = approval_code(asked);
  Page waiting = person.browser.post("/account/assistant", {{"code", code}});
  EXPECT_EQ(waiting.status, 409);
  EXPECT_NE(waiting.body.find("Die Anfrage dieses Assistenten wurde noch nicht beantwortet."), std::string::npos);
  ASSERT_EQ(approve(*http, code, person.device), 200);
  // Without "confirm" an approved request only shows the closing page, which names the assistant
  // and the origin it returns to. The same post gave 409 before the approval.
  Page named = person.browser.post("/account/assistant", {{"code", code}});
  EXPECT_NE(named.body.find("<h1>Verbindung mit einem Assistenten abschließen</h1>"), std::string::npos);
  EXPECT_NE(named.body.find("Kehre zu diesem Assistenten zurück, um abzuschließen: <strong>Test Assistant</strong>"),
            std::string::npos);
  EXPECT_NE(named.body.find("Weiterleitung zu: http://127.0.0.1:5555"), std::string::npos);
  EXPECT_NE(named.body.find(">Zurück zum Assistenten</button>"), std::string::npos);
}

TEST(Assistant, TheEndpointKeepsToOneAccountAndEndsARevokedGrantAtOnce) {
  Loopback server;
  auto http = std::move(*net::Client::make({}));
  Person person(server, *http, kEmail);
  // Has an account, device and client of its own but no list, so a "Groceries" in this account's
  // answers could only come from the other one.
  Person stranger(server, *http, "friend@example.com", false);
  std::string mine = person.access_token();
  std::string theirs = stranger.access_token();

  Call unauthorised = mcp("", "", {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
  EXPECT_EQ(unauthorised.status, 401);
  // Written out by hand because mcp() has no way to add an Origin header. The token is valid, so
  // the 403 is due to the origin alone.
  EXPECT_EQ(plain_exchange("POST", "/mcp", "Origin: http://elsewhere.example\r\nAuthorization: Bearer " + mine + "\r\n",
                           R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")
                .status,
            403)
      << "a page of another site";
  std::string session = open_session(mine);
  // Kept as the baseline that the answer after the faulty calls is compared with.
  auto lists = call_tool(mine, session, "list_lists", json::Value::object());
  EXPECT_NE(lists.body.dump().find("Groceries"), std::string::npos) << lists.body.dump();

  // Another account's token reaches none of this account's lists.
  std::string their_session = open_session(theirs);
  EXPECT_EQ(call_tool(theirs, their_session, "list_lists", json::Value::object()).body.dump().find("Groceries"),
            std::string::npos);
  // The list exists, but the answer speaks as if it did not, so an outsider learns nothing about
  // it. A tool's failure arrives inside "result" with isError, not as a JSON-RPC error.
  auto foreign = call_tool(theirs, their_session, "add_task", {{"list_id", kListId}, {"text", "Steal milk"}});
  EXPECT_EQ(foreign.body["result"]["isError"], true);
  EXPECT_EQ(foreign.body["result"]["content"][0]["text"], "There is no list with this id.");
  // The token is good but the session is another grant's, so the answer is 404 for the session and
  // not 401 for the token.
  EXPECT_EQ(mcp(theirs, session, {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/list"}}).status, 404)
      << "a session belongs to the grant that opened it";

  // `message` is either a JSON string, which mcp() sends raw, or an object, which it serialises.
  struct Case {
    std::string what;
    json::Value message;
    int code;
    std::string sentence;
  };
  // The codes are JSON-RPC's own: -32700 for unparsable text, -32600 for an invalid request,
  // -32602 for invalid parameters. The last row leaves out the text that add_task needs.
  const Case cases[] = {
      {"not JSON", "{\"jsonrpc\":", -32700, "The message is not valid JSON."},
      {"not a request", json::Value{{"jsonrpc", "1.0"}, {"id", 4}, {"method", "tools/list"}}, -32600,
       "The message is not a JSON-RPC 2.0 request."},
      {"unknown tool",
       json::Value{{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"}, {"params", {{"name", "share_list"}, {"arguments", json::Value::object()}}}},
       -32602, "There is no tool of this name."},
      {"invalid arguments",
       json::Value{{"jsonrpc", "2.0"}, {"id", 6}, {"method", "tools/call"},
                   {"params", {{"name", "add_task"}, {"arguments", {{"list_id", kListId}}}}}},
       -32602, "A required tool argument is missing."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Call answer = mcp(mine, session, c.message);
    EXPECT_EQ(answer.body["error"]["code"], c.code) << answer.body.dump();
    EXPECT_EQ(answer.body["error"]["message"], c.sentence);
  }
  // Whole answers can be compared because both calls use call_tool's default id of 2.
  EXPECT_EQ(call_tool(mine, session, "list_lists", json::Value::object()).body.dump(), lists.body.dump())
      << "nothing changed";

  // The person revokes it on the account page; the open session is locked out.
  auto clients = integrations(*http, person.device);
  // Two grants exist on the server by now, yet the account sees only its own.
  ASSERT_EQ(clients.size(), 1u);
  std::string grant = clients[0]["id"];
  // Another account gets 404, and the grant must survive the attempt for the owner's request below
  // to give 200.
  EXPECT_EQ(send(*http, {"DELETE", url("/api/account/integrations/" + grant), {"Authorization: Bearer " + stranger.device}, {}, 5s}).status,
            404);
  EXPECT_EQ(send(*http, {"DELETE", url("/api/account/integrations/" + grant), {"Authorization: Bearer " + person.device}, {}, 5s}).status,
            200);
  // Same token and same session as before: the revocation takes effect on the next request, with
  // no wait for the token to expire.
  Call locked = call_tool(mine, session, "list_lists", json::Value::object());
  EXPECT_EQ(locked.status, 401);
  EXPECT_EQ(call_tool(theirs, their_session, "list_lists", json::Value::object()).status, 200) << "other grants go on";
}

TEST(Assistant, ADisabledAccountsAssistantIsLockedOutWithItsDevices) {
  TemporaryFolder data("assistant-disabled");
  // The folder is named so that the admin command below, a separate process, works on the database
  // of the running server.
  Loopback server({"--data", data.string()});
  auto http = std::move(*net::Client::make({}));
  Person person(server, *http, kEmail);
  std::string token = person.access_token();
  std::string session = open_session(token);
  // Shows that the token works first; without this the 401 at the end would prove nothing.
  ASSERT_EQ(call_tool(token, session, "list_lists", json::Value::object()).status, 200);
  // The path is in single quotes for the shell, and both output streams are discarded, so only the
  // exit status tells whether it worked.
  std::string command = std::string(ORVEL_SERVER) + " admin disable " + std::string(kEmail) + " --data '" + data.string() +
                        "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The server was not restarted, so it has to notice the change made by the other process by
  // itself.
  EXPECT_EQ(call_tool(token, session, "list_lists", json::Value::object()).status, 401);
}

// Approvals and secrets are deleted a day after they expired, as later
// ones are written and with them: a write that is refused deletes nothing.
TEST(Assistant, ExpiredApprovalsAndSecretsGoAsNewOnesAreWritten) {
  TemporaryFolder data("assistant-expiry");
  auto storage = server::open_sqlite(data.string());
  ASSERT_TRUE(storage) << storage.error();
  // The stores are handed their time, so the test does not depend on the real clock.
  constexpr std::int64_t kNow = 1767225600, kDay = 24 * 60 * 60;
  // Filling all bytes with n gives each record a distinct digest that can be made again for the
  // lookup.
  auto digest_of = [](std::uint8_t n) {
    assistant::Digest d{};
    d.fill(n);
    return d;
  };
  auto approval = [&](std::uint8_t n, std::int64_t expires_at) {
    assistant::Approval a;
    a.code = digest_of(n);
    a.client_id = "c";
    a.redirect_uri = kCallback;
    a.expires_at = expires_at;
    return a;
  };
  auto secret = [&](std::uint8_t n, std::int64_t expires_at) {
    assistant::Secret s;
    s.digest = digest_of(n);
    s.kind = assistant::SecretKind::refresh;
    s.grant_id = "g";
    s.client_id = "c";
    s.expires_at = expires_at;
    s.spent = true;
    return s;
  };
  // Yesterday's records: one expired over a day before today, one just before.
  auto written = (*storage)->transact([&](server::Transaction& tx) -> Result<void> {
    // The store's clock stands a day back. By it record 1 expired only 10 seconds ago and record 2
    // has almost a day left, so writing them deletes neither.
    server::AssistantStore store(tx, kNow - kDay);
    if (auto ok = store.add_client({"c", "Helper", "http://127.0.0.1:5555", {std::string(kCallback)}, 0}); !ok) return ok;
    // Seen from kNow, record 1 expired a day and 10 seconds ago, just past the limit, and record 2
    // only 10 seconds ago. The pair therefore tests that a record is kept for a day after it
    // expires.
    for (auto [n, expires_at] : {std::pair<std::uint8_t, std::int64_t>{1, kNow - kDay - 10}, {2, kNow - 10}}) {
      if (auto ok = store.put_approval(approval(n, expires_at)); !ok) return ok;
      if (auto ok = store.add_secret(secret(n, expires_at)); !ok) return ok;
    }
    return {};
  });
  ASSERT_TRUE(written) << written.error();
  // What today's store finds of each; a refused write, then a kept one.
  auto kept = [&](bool write, bool refuse) {
    std::vector<bool> found;
    auto ran = (*storage)->transact([&](server::Transaction& tx) -> Result<void> {
      server::AssistantStore store(tx, kNow);
      if (write) {
        if (auto ok = store.put_approval(approval(3, kNow + 600)); !ok) return ok;
        if (auto ok = store.add_secret(secret(3, kNow + 600)); !ok) return ok;
      }
      for (std::uint8_t n : {1, 2}) {
        // A failed lookup counts as not found.
        found.push_back(store.approval(digest_of(n)).value_or(std::nullopt).has_value());
        found.push_back(store.secret(digest_of(n)).value_or(std::nullopt).has_value());
      }
      // Returning an error rolls the transaction back. `found` lives outside it, so what was seen
      // before the rollback is still reported.
      if (refuse) return std::unexpected(std::string("refused"));
      return {};
    });
    EXPECT_EQ(ran.has_value(), !refuse) << (ran ? "" : ran.error());
    return found;
  };
  // The five calls build on one another and must stay in this order: each starts from the database
  // the previous one left.
  EXPECT_EQ(kept(false, false), (std::vector<bool>{true, true, true, true})) << "reading deletes nothing";
  EXPECT_EQ(kept(true, true), (std::vector<bool>{false, false, true, true})) << "inside the write's transaction";
  EXPECT_EQ(kept(false, false), (std::vector<bool>{true, true, true, true})) << "the refused write took it back";
  // Record 3 can be written again because the refused transaction took its first copy back.
  EXPECT_EQ(kept(true, false), (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(kept(false, false), (std::vector<bool>{false, false, true, true})) << "the kept write deleted them for good";
}

// A database from before assistants authorised with tokens: its approved
// assistants are still listed under their ids and can still be revoked.
TEST(Assistant, GrantsMadeBeforeTheTokenTablesKeepTheirIds) {
  TemporaryFolder data("assistant-migration");
  std::string device;
  auto http = std::move(*net::Client::make({}));
  {
    // The inner scope ends this server before the file is changed by hand. Its run leaves a
    // database with one account and a connected device, whose token is used again later.
    Loopback server({"--data", data.string()});
    device = connect(server, *http, "laptop");
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data.path() / "orvel.db").c_str(), &db), SQLITE_OK);
  // The tables as the first version had them, with one approved assistant.
  const char* downgrade = R"sql(
    DROP TABLE assistant_secrets; DROP TABLE assistant_grants; DROP TABLE assistant_approvals; DROP TABLE assistant_clients;
    CREATE TABLE assistants (id TEXT PRIMARY KEY, account_id TEXT NOT NULL REFERENCES accounts(id), name TEXT NOT NULL,
      redirect_origin TEXT NOT NULL, created_at INTEGER NOT NULL);
    CREATE TABLE assistant_requests (code_hash BLOB PRIMARY KEY, client_name TEXT NOT NULL, redirect_origin TEXT NOT NULL,
      scope TEXT NOT NULL, expires_at INTEGER NOT NULL, status TEXT NOT NULL);
    INSERT INTO assistants SELECT '5a5a5a5a-1b1b-4c2c-8d3d-4e4e4e4e4e4e', id, 'Desk Helper', 'https://helper.example/', 1767225600
      FROM accounts;
    UPDATE schema_version SET version = 1;
  )sql";
  char* error = nullptr;
  // Runs the statements in order and stops at the first that fails. The INSERT selects from
  // accounts and so makes one assistant per account, here exactly one. Version 1 in schema_version
  // is what makes the next start migrate.
  ASSERT_EQ(sqlite3_exec(db, downgrade, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  // Closed before the server opens the same file.
  sqlite3_close(db);

  // The second start on the same folder runs the migration. The device's token still works because
  // the changes above left the accounts and devices alone.
  Loopback server({"--data", data.string()});
  auto clients = integrations(*http, device);
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0]["id"], "5a5a5a5a-1b1b-4c2c-8d3d-4e4e4e4e4e4e");
  EXPECT_EQ(clients[0]["name"], "Desk Helper");
  // Carried over exactly as stored, trailing slash included, whereas origins taken from a redirect
  // URI have none.
  EXPECT_EQ(clients[0]["redirectOrigin"], "https://helper.example/");
  EXPECT_EQ(clients[0]["createdAt"], 1767225600);
  // The migrated grant never had any tokens, and must still be revocable under its old id.
  EXPECT_EQ(send(*http, {"DELETE", url("/api/account/integrations/5a5a5a5a-1b1b-4c2c-8d3d-4e4e4e4e4e4e"),
                         {"Authorization: Bearer " + device}, {}, 5s})
                .status,
            200);
  EXPECT_EQ(integrations(*http, device).size(), 0u);
}

}  // namespace
}  // namespace orvel::loopback
