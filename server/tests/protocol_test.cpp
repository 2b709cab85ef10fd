// The server through our own HTTP client: its test failure modes, list
// documents, event streams and refusals.
#include <gtest/gtest.h>

#include <chrono>

#include "list/list_document.h"
#include "net/event_stream.h"
#include "net/http.h"
#include "net/messages.h"
#include "server/tests/client.h"
#include "server/tests/loopback.h"
#include "base/fail.h"

namespace orvel::loopback {
namespace {

using namespace std::chrono_literals;

// Each test starts its own Loopback server, connects one or more devices to get their tokens, and
// then sends requests whose status and body it checks. The steps within a test build on each
// other: a list is registered before it is synced or shared, a share is accepted before it is
// used, and a pairing is claimed before it is approved. Many refusals are therefore checked twice,
// before and after the step that changes the answer. The first test differs in that it tells the
// server to misbehave and checks what the client makes of it.
TEST(LoopbackServer, FailsOnRequest) {
  Loopback server;
  net::Settings settings;
  // The stall below lasts 2000 ms, which is within the request's 5 s; this shorter limit is what
  // makes the client give up on it.
  settings.read_idle = 500ms;
  auto http = std::move(*net::Client::make(settings));
  std::string token = connect(server, *http, "A");
  net::Request profile{"GET", url("/api/account"), {"Authorization: Bearer " + token}, {}, 5s};
  // The undisturbed answer is the measure for the trickle row and for the request after each rule,
  // so nothing in this test may change the account.
  auto normal = send(*http, profile);
  ASSERT_EQ(normal.status, 200);

  struct Case {
    json::Value rule;
    int status;
    // Text or a failure: a cut or oversized answer keeps its status 200, because the status
    // arrives before the body goes wrong.
    Result<std::string> body;
  };
  const Case cases[] = {
      {{{"mode", "status"}, {"status", 503}}, 503, std::string("{\"error\":\"refused on request\"}")},
      {{{"mode", "redirect"}}, 302, std::string()},
      {{{"mode", "cut"}}, 200, fail(net::msg::kResponseInterrupted)},
      {{{"mode", "oversize"}}, 200, fail(net::msg::kResponseTooLarge)},
      {{{"mode", "stall"}, {"ms", 2000}}, 0, std::unexpected(std::string("no answer"))},
      {{{"mode", "trickle"}, {"ms", 2}}, 200, normal.body},
  };
  // Each row is copied, as the path and the count are added to its rule.
  for (auto c : cases) {
    SCOPED_TRACE(c.rule.dump());
    c.rule["path"] = "/api/account";
    c.rule["times"] = 1;
    server.fail(c.rule);
    auto answer = send(*http, profile);
    EXPECT_EQ(answer.status, c.status);
    // Status 0 stands for the stall, where no answer came; the error text in that row is only a
    // filler and is not compared.
    if (c.status != 0) {
      EXPECT_EQ(answer.body, c.body);
    }
    EXPECT_EQ(send(*http, profile).body, normal.body) << "a rule of one time applies once";
  }
  EXPECT_EQ(send(*http, {"GET", url("/api/account"), {}, {}, 5s}).status, 401);
}

TEST(LoopbackServer, KeepsTheMergeOfEveryDevicesDocument) {
  Loopback server;
  auto http = std::move(*net::Client::make({}));
  std::string token = connect(server, *http, "A");
  const std::string id = "6f1c1f1e-2d3b-4c5a-9e8f-0a1b2c3d4e5f";
  document::Document mine;
  ASSERT_TRUE(mine.initialise_list(id, "Groceries"));
  auto bytes = mine.save();
  // Both copies start from the same saved bytes and then change different fields. Neither holds
  // the other's change, so only a merge can show both.
  auto theirs = *document::Document::load(bytes);
  ASSERT_TRUE(theirs.set_list_colour("#ff8800"));
  ASSERT_TRUE(mine.set_list_name("Shopping"));

  std::vector<std::string> auth{"Authorization: Bearer " + token, "Content-Type: application/octet-stream"};
  ASSERT_EQ(send(*http, {"PUT", url("/api/lists/" + id), auth, list_bytes(mine), 5s}).status, 200);
  // This copy still says "Groceries". The answer must keep the stored "Shopping" and add the
  // colour, so a server that simply took the last document would fail here.
  auto merged = send(*http, {"POST", url("/api/lists/" + id + "/sync"), auth, list_bytes(theirs), 5s});
  ASSERT_EQ(merged.status, 200);
  // The span only views the body, which stays alive in `merged` until the test ends.
  auto answer = document::Document::load(std::span(reinterpret_cast<const std::uint8_t*>(merged.body->data()),
                                                   merged.body->size()));
  ASSERT_TRUE(answer);
  auto meta = answer->list_metadata();
  // Two checks in one: reading the metadata can fail, and it can succeed with nothing in it.
  ASSERT_TRUE(meta && *meta);
  EXPECT_EQ((*meta)->name, "Shopping");
  EXPECT_EQ((*meta)->colour, "#ff8800");
  // Compared byte for byte: the sync's answer is also the document the server hands out
  // afterwards.
  EXPECT_EQ(send(*http, {"GET", url("/api/lists/" + id + "/document"), auth, {}, 5s}).body, merged.body);

  auto profile = json::parse(*send(*http, {"GET", url("/api/account"), auth, {}, 5s}).body);
  ASSERT_EQ((*profile)["lists"].size(), 1u);
  // No request carried the name by itself, so the profile has it from the merged document.
  EXPECT_EQ((*profile)["lists"][0]["name"], "Shopping");
  EXPECT_EQ(send(*http, {"GET", url("/api/lists/" + id + "x/document"), auth, {}, 5s}).status, 404);
  EXPECT_EQ(send(*http, {"POST", url("/api/lists/" + id + "/sync"), auth, std::string("junk"), 5s}).status, 400);
}

TEST(LoopbackServer, StreamsAnnounceChangesAndKeepAlive) {
  // A short interval, so that the keep-alive line comes soon after the stream opens.
  Loopback server({"--keepalive-ms", "200"});
  auto http = std::move(*net::Client::make({}));
  std::string token = connect(server, *http, "A");
  // The other requests have 5s; this one has 0ms and yet is read for longer, as a stream has no
  // end to wait for.
  net::Request events{"GET", url("/api/account/events"), {"Authorization: Bearer " + token, "Accept: text/event-stream"}, {}, 0ms};
  auto exchange = http->open(events);
  ASSERT_EQ(exchange->status(), 200);
  StreamReader stream(*exchange);
  auto read_until = [&](std::string_view text) { return stream.until(text); };
  // The change is posted only after this line has been read, so the stream is surely listening
  // when it happens.
  EXPECT_TRUE(read_until("data: ready\n"));
  EXPECT_TRUE(read_until(": keep-alive\n"));
  send(*http, json_post("/api/account/preferences", {{"anonymousStats", false}}, token));
  EXPECT_TRUE(read_until("data: changed\n"));
}

TEST(LoopbackServer, RefusesWhatARealServerRefuses) {
  Loopback server;
  auto http = std::move(*net::Client::make({}));
  std::string owner = connect(server, *http, "A");
  std::string member = connect(server, *http, "B", "friend@example.com");
  std::string stranger = connect(server, *http, "C", "stranger@example.com");
  const std::string id = "6f1c1f1e-2d3b-4c5a-9e8f-0a1b2c3d4e5f";
  document::Document list;
  ASSERT_TRUE(list.initialise_list(id, "Groceries"));
  // The content type is there for the document uploads; requests without a body carry it too.
  auto as = [](const std::string& token) {
    return std::vector<std::string>{"Authorization: Bearer " + token, "Content-Type: application/octet-stream"};
  };
  auto status = [&](std::string method, std::string path, const std::string& token, std::string body = {}) {
    return send(*http, {std::move(method), url(path), as(token), std::move(body), 5s}).status;
  };
  ASSERT_EQ(status("PUT", "/api/lists/" + id, owner, list_bytes(list)), 200);
  auto invitation = json::parse(*send(*http, json_post("/api/account/shares", {{"listId", id}, {"email", "friend@example.com"}}, owner)).body);
  ASSERT_TRUE(invitation && invitation->contains("invitationUrl"));
  std::string share = (*invitation)["id"];
  const std::string list_path = "/api/lists/" + id;

  EXPECT_EQ(status("GET", list_path + "/document", member, {}), 403) << "an invitation not yet accepted gives nothing";
  // A refusal comes back as null. The owner tries while the invitation is still open, so the
  // refusal is due to the person and not to an earlier acceptance.
  EXPECT_EQ(server.accept((*invitation)["invitationUrl"], "person@example.com"), nullptr) << "the owner's own invitation";
  EXPECT_FALSE(server.accept((*invitation)["invitationUrl"], "friend@example.com").is_null());
  EXPECT_EQ(server.accept((*invitation)["invitationUrl"], "stranger@example.com"), nullptr) << "accepted already";
  EXPECT_EQ(server.accept(std::string(kOrigin) + "/account#share=unknown", "friend@example.com"), nullptr);

  struct Case {
    const char* what;
    std::string method;
    std::string path;
    // A reference, so the tokens must outlive the table. The string made from "nobody" does as
    // well, because brace initialisation of an aggregate extends its life; giving Case a
    // constructor would end that and leave the reference dangling.
    const std::string& token;
    std::string body;
    int status;
  };
  // The statuses tell the cases apart: 403 for a list that exists but is not shared with the
  // caller, 404 for an unknown one, 409 for an id that is taken. No row ends the share or the
  // list, which the steps after the table still need.
  const Case cases[] = {
      {"the member reads", "GET", list_path + "/document", member, {}, 200},
      {"the member syncs", "POST", list_path + "/sync", member, list_bytes(list), 200},
      {"a stranger reads", "GET", list_path + "/document", stranger, {}, 403},
      {"a stranger registers the same id", "PUT", list_path, stranger, list_bytes(list), 409},
      {"the member registers it as its own", "PUT", list_path, member, list_bytes(list), 409},
      {"an unknown list", "GET", "/api/lists/" + id + "x/document", member, {}, 404},
      {"the member revokes the share", "DELETE", "/api/account/shares/" + share, member, {}, 403},
      {"a stranger removes the owner's device", "DELETE", "/api/account/devices/x", stranger, {}, 404},
      {"an unknown token", "GET", "/api/account", "nobody", {}, 401},
  };
  for (const auto& c : cases) EXPECT_EQ(status(c.method, c.path, c.token, c.body), c.status) << c.what;
  auto shared = send(*http, json_post("/api/account/shares", {{"listId", id}, {"email", "x@example.com"}}, member));
  EXPECT_EQ(shared.status, 403) << "only the owner invites";

  // The owner stops the share: the member's access ends at once.
  ASSERT_EQ(status("DELETE", "/api/account/shares/" + share, owner, {}), 200);
  // The same request gave 200 in the table, so only the stopped share can explain the difference.
  EXPECT_EQ(status("POST", list_path + "/sync", member, list_bytes(list)), 403);
  auto profile = json::parse(*send(*http, {"GET", url("/api/account"), as(member), {}, 5s}).body);
  EXPECT_TRUE((*profile)["lists"].empty());

  // A deleted list is gone for everyone; a removed device's token stops.
  ASSERT_EQ(status("DELETE", list_path, owner, {}), 200);
  // A deleted list answers 410, not the 404 of an id never seen, and its id cannot be registered
  // again even by its owner.
  EXPECT_EQ(status("GET", list_path + "/document", owner, {}), 410);
  EXPECT_EQ(status("PUT", list_path, owner, list_bytes(list)), 410);
  auto mine = json::parse(*send(*http, {"GET", url("/api/account"), as(member), {}, 5s}).body);
  // "B" connected once, so there is one device; the size is checked before the first element is
  // read.
  ASSERT_EQ((*mine)["devices"].size(), 1u);
  std::string device = (*mine)["devices"][0]["id"];
  // Another account's device gets the same 404 as an id that does not exist, and it is still there
  // for its owner to remove next.
  EXPECT_EQ(status("DELETE", "/api/account/devices/" + device, stranger, {}), 404);
  ASSERT_EQ(status("DELETE", "/api/account/devices/" + device, member, {}), 200);
  EXPECT_EQ(status("GET", "/api/account", member, {}), 401);
}

TEST(LoopbackServer, APairingIsApprovedOnlyByItsOwnAccount) {
  Loopback server;
  auto http = std::move(*net::Client::make({}));
  std::string owner = connect(server, *http, "A");
  std::string stranger = connect(server, *http, "C", "stranger@example.com");
  // Gives the status with the parsed body, or with null when there is no body or it is not JSON,
  // so a bad answer fails the comparison that follows. Calls without a token are those of the new
  // phone, which has none yet.
  auto answer = [&](std::string path, json::Value body, std::string token = "") {
    auto reply = send(*http, json_post(path, body, token));
    auto value = reply.body ? json::parse(*reply.body) : std::unexpected(std::string("no body"));
    return std::pair{reply.status, value ? *value : json::Value()};
  };
  auto profile = json::parse(*send(*http, {"GET", url("/api/account"), {"Authorization: Bearer " + owner}, {}, 5s}).body);
  std::string account = (*profile)["accountId"];
  EXPECT_EQ(answer("/api/account/device-pairings", {{"accountId", account}}, stranger).first, 409) << "another account's id";
  auto [created_status, created] = answer("/api/account/device-pairings", {{"accountId", account}}, owner);
  ASSERT_EQ(created_status, 200);
  std::string link = created["pairingUrl"];
  // The code is what follows the '#': "page#abc" gives "abc". Without a '#', npos + 1 wraps to 0
  // and the whole link would be taken.
  std::string code = link.substr(link.find('#') + 1);
  std::string approval = created["approvalCode"];

  EXPECT_EQ(answer("/api/connect/pair-preview", {{"code", code}}).second["email"], "person@example.com");
  auto [claim_status, claim] = answer("/api/connect/claim", {{"code", code}, {"deviceName", "Phone"}});
  ASSERT_EQ(claim_status, 200);
  EXPECT_EQ(answer("/api/connect/claim", {{"code", code}, {"deviceName", "Other"}}).first, 409) << "claimed once";
  EXPECT_EQ(answer("/api/connect/inspect", {{"code", approval}}, stranger).first, 403);
  // The claiming phone and the approving device are given the same matchCode.
  EXPECT_EQ(answer("/api/connect/inspect", {{"code", approval}}, owner).second["matchCode"], claim["matchCode"]);

  // The poll finds its claim by the id in the path and the secret in the body, without a token.
  std::string poll = "/api/connect/" + claim["id"].get<std::string>() + "/poll";
  // In the browser flow of Device::connect this call turns a pending connection into an approved
  // one; a claim must stay pending through it.
  server.approve();
  EXPECT_EQ(answer(poll, {{"secret", claim["secret"]}}).second["status"], "pending") << "the website does not approve a claim";
  // The order matters: the stranger's refused try must not use up the approval, the owner's then
  // succeeds, and a second one meets 409.
  EXPECT_EQ(answer("/api/connect/approve", {{"code", approval}}, stranger).first, 403);
  EXPECT_EQ(answer("/api/connect/approve", {{"code", approval}}, owner).first, 200);
  EXPECT_EQ(answer("/api/connect/approve", {{"code", approval}}, owner).first, 409);
  auto approved = answer(poll, {{"secret", claim["secret"]}}).second;
  EXPECT_EQ(approved["status"], "approved");
  EXPECT_EQ(approved["accountId"], account);
}

}  // namespace
}  // namespace orvel::loopback
