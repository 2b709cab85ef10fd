// Whole account flows through the pure functions, with the server's answers
// recorded by hand: what the runtime would send is checked, and the
// recorded answer is applied.
#include <string>

#include <gtest/gtest.h>

#include "flows/account_flows.h"
#include "flows/list_sync.h"
#include "flows/tests/flows_support.h"

namespace orvel::flows::testing {
namespace {

using account::Membership;
using json::Value;

// Plays short account histories against in-memory workspaces, with no network: a JSON command goes
// through prepare, the resulting request is compared with expected paths and bodies, and a
// handwritten server answer goes through accept, which changes the workspace. Later steps depend
// on state left by earlier ones, such as a pending connection or an identity, so the order within
// a test matters. The stories cover connecting in the browser, pairing a second device, sharing
// and revoking, and answers that arrive after the identity or environment they were prepared under
// has changed.
class StoryTest : public ::testing::Test {
 protected:
  // One id source serves all steps of a test. The framework builds a new fixture object for each
  // test, so the sequence starts afresh and no test depends on ids used by another.
  NewId ids = counter();

  // Failure is recorded with EXPECT because ASSERT needs a void function. The test then goes on
  // with an empty request, so later mismatches may only be consequences of the first one. Commands
  // that should be refused call prepare_account directly instead, since this helper would fail the
  // test.
  AccountRequest prepare(Workspace& w, const std::string& command, std::int64_t now = kNow) {
    auto r = prepare_account(w, command, now, ids);
    EXPECT_TRUE(r) << command << ": " << (r ? "" : r.error());
    return r ? *r : AccountRequest{};
  }
  // The request is checked against the workspace as it is now, immediately before its answer is
  // applied, so a request gone stale in between fails here. Tests of stale answers therefore call
  // accept_account themselves.
  Value accept(Workspace& w, const AccountRequest& r, const std::string& body, std::int64_t now = kNow) {
    EXPECT_TRUE(check_account_request(w, r));
    auto reply = accept_account(w, r, body, now, ids);
    EXPECT_TRUE(reply) << r.path << ": " << (reply ? "" : reply.error());
    return reply ? *reply : Value();
  }
  // The poll answer that ends both the browser flow and the pairing flow. Only the device id
  // varies, which lets the two sides of a pairing end up with different identities.
  static std::string approved(const std::string& device) {
    return R"({"status":"approved","accountId":")" + kAccount + R"(","email":")" + kEmail + R"(","deviceId":")" +
           device + R"(","token":")" + kToken + R"("})";
  }
};

TEST_F(StoryTest, ConnectInTheBrowserThenRefresh) {
  auto made = Workspace::with_initial_list("Europe/London", "Tasks");
  ASSERT_TRUE(made);
  Workspace w = std::move(*made);
  // Kept from before the account exists, to follow this same local list through pending to active.
  const std::string list = w.lists[0].id;

  AccountRequest connect = prepare(w, R"({"op":"account_connect","device_name":"Laptop"})");
  EXPECT_EQ(connect.path, "/api/connect");
  EXPECT_FALSE(connect.authorised);
  const std::string link = "https://orvel.app/account#connect=" + kCode;
  Value view = accept(w, connect,
                      R"({"id":")" + kListB + R"(","secret":")" + kSecret + R"(","approvalUrl":")" + link +
                          R"(","qrSvg":"<svg/>","expiresAt":)" + std::to_string(kNow + 600) + "}");
  // The view shows the link but not the secret. The secret stays in the workspace, and the poll
  // body below proves it was stored.
  EXPECT_EQ(view["approvalUrl"], link);
  EXPECT_FALSE(view.contains("secret"));

  // Asking again shows the same link without a request.
  EXPECT_EQ(prepare(w, R"({"op":"account_connect","device_name":"Laptop"})").reply, view);

  // Five seconds on, well within the 600 seconds the answer allowed. The path is built from the id
  // in the connect answer.
  AccountRequest poll = prepare(w, R"({"op":"account_poll"})", kNow + 5);
  EXPECT_EQ(poll.path, "/api/connect/" + kListB + "/poll");
  EXPECT_EQ(poll.body, (Value{{"secret", kSecret}}));
  // A pending answer leaves the connection open, so the same prepared poll can take a second
  // answer, and that one brings the identity.
  EXPECT_EQ(accept(w, poll, R"({"status":"pending"})")["status"], "pending");
  EXPECT_EQ(accept(w, poll, approved(kDevice))["status"], "approved");
  ASSERT_TRUE(w.account.identity);
  // Approval alone already marks the existing local list as owned and waiting, before any list
  // request has been sent.
  EXPECT_EQ(w.list_sharing(list).dump(), R"({"owned":true,"status":"pending"})");

  // The first profile and directory: the account has no lists yet.
  AccountRequest status = prepare(w, R"({"op":"account_status"})");
  EXPECT_EQ(status.method, "GET");
  EXPECT_TRUE(status.authorised);
  Value signed_in = accept(w, status, profile_text(profile()));
  EXPECT_EQ(signed_in["signedIn"], true);
  ASSERT_TRUE(accept_directory(w, *w.account.identity, directory_bytes({}), ids));

  // The list is registered, and the next refresh makes its binding active.
  Value plan = sync_requests(w);
  ASSERT_EQ(plan.size(), 1u);
  // The planned request is marked as started before its answer is accepted, following the order of
  // a real exchange.
  ASSERT_TRUE(start_list_request(w, plan[0]));
  ASSERT_TRUE(accept_list_response(w, plan[0], {}));
  ASSERT_TRUE(accept_profile(w, *w.account.identity, profile_text(profile({profile_list(list, true, true)})), ids));
  ASSERT_TRUE(accept_directory(w, *w.account.identity, directory_bytes({list}), ids));
  EXPECT_TRUE(w.list_active(list));
  EXPECT_EQ(w.list_sharing(list).dump(), R"({"owned":true,"status":"active"})");
}

TEST_F(StoryTest, PairAnotherDevice) {
  // Two separate workspaces stand for the two devices: a is signed in and shows the code, b is new
  // and claims it. Nothing passes between them except the code and the recorded answers.
  Workspace a = connected();
  Workspace b = fresh();

  AccountRequest create = prepare(a, R"({"op":"account_pair_create"})");
  EXPECT_EQ(create.body, (Value{{"accountId", kAccount}}));
  const std::string pairing_url = "https://orvel.app/pair#" + kCode;
  Value created = accept(a, create,
                         R"({"email":")" + kEmail + R"(","pairingUrl":")" + pairing_url +
                             R"(","qrSvg":"<svg></svg>","approvalCode":")" + kSecret + R"(","expiresAt":)" +
                             std::to_string(kNow + 600) + "}");
  EXPECT_EQ(created["pairingUrl"], pairing_url);

  // Kept in a variable because it is sent twice: first it succeeds, then it must be refused while
  // the first claim is pending.
  const std::string claim_command = R"({"op":"account_pair_claim","code":")" + kCode +
                                    R"(","device_name":"Phone","environment":"production"})";
  AccountRequest preview = prepare(b, R"({"op":"account_pair_preview","code":")" + kCode +
                                          R"(","environment":"production"})");
  EXPECT_FALSE(preview.authorised);
  EXPECT_EQ(accept(b, preview, R"({"email":")" + kEmail + R"(","expiresAt":)" + std::to_string(kNow + 600) + "}")["email"],
            kEmail);

  AccountRequest claim = prepare(b, claim_command);
  EXPECT_EQ(claim.body, (Value{{"code", kCode}, {"deviceName", "Phone"}}));
  accept(b, claim,
         R"({"id":")" + kShare + R"(","secret":")" + kSecret + R"(","expiresAt":)" + std::to_string(kNow + 600) +
             R"(,"matchCode":"0A1B2C"})");
  // With a claim pending and no identity, status is answered locally in reply, with no request to
  // send. The match code comes from the claim answer and must equal the one device a sees on
  // inspecting.
  EXPECT_EQ(prepare(b, R"({"op":"account_status"})").reply->at("pendingPairing")["matchCode"], "0A1B2C");
  EXPECT_EQ(prepare_account(b, claim_command, kNow, ids).error(),
            "Finish or stop the current connection request first.");

  AccountRequest inspect = prepare(a, R"({"op":"account_pair_inspect","code":")" + kCode + "\"}");
  Value seen = accept(a, inspect,
                      R"({"deviceName":"Phone","expiresAt":)" + std::to_string(kNow + 600) + R"(,"matchCode":"0A1B2C"})");
  EXPECT_EQ(seen["matchCode"], "0A1B2C");
  AccountRequest approve = prepare(a, R"({"op":"account_pair_approve","code":")" + kCode + "\"}");
  EXPECT_EQ(approve.body, (Value{{"accountId", kAccount}, {"code", kCode}}));
  EXPECT_EQ(accept(a, approve, R"({"approved":true})"), (Value{{"approved", true}}));

  // The same poll command serves pairing and browser approval; the pending entry supplies the id
  // in the path. Approval must both set the identity and clear the pending entry.
  AccountRequest poll = prepare(b, R"({"op":"account_poll"})");
  EXPECT_EQ(poll.path, "/api/connect/" + kShare + "/poll");
  accept(b, poll, approved(kOtherDevice));
  ASSERT_TRUE(b.account.identity);
  EXPECT_EQ(b.account.identity->deviceId, kOtherDevice);
  EXPECT_FALSE(b.account.pending);
}

TEST_F(StoryTest, ShareAndRevoke) {
  Workspace w = connected();
  // The profile entry and the link are put in by hand, so the story starts with an active list
  // without going through synchronisation.
  w.account.profile = profile({profile_list(kListA, true, true)});
  w.account.links[kListA] = binding(Membership::active, true, true);

  AccountRequest share = prepare(w, R"({"op":"account_share","list_id":")" + kListA + R"(","email":"friend@example.com"})");
  EXPECT_EQ(share.body, (Value{{"email", "friend@example.com"}, {"listId", kListA}}));
  const std::string invitation = "https://orvel.app/account#share=" + kCode;
  Value shared = accept(w, share, R"({"id":")" + kShare + R"(","invitationUrl":")" + invitation + R"(","qrSvg":"<svg/>"})");
  EXPECT_EQ(shared, (Value{{"id", kShare}, {"invitationUrl", invitation}, {"qrSvg", "<svg/>"}}));

  AccountRequest revoke = prepare(w, R"({"op":"account_revoke_share","share_id":")" + kShare + "\"}");
  EXPECT_EQ(revoke.method, "DELETE");
  EXPECT_EQ(revoke.path, "/api/account/shares/" + kShare);
  Value view = accept(w, revoke, R"({"ok":true})");
  // Revoking a share returns a view that still holds the list: only the share goes, not the list
  // it gave access to.
  EXPECT_EQ(view["lists"].size(), 1u);
  AccountRequest device = prepare(w, R"({"op":"account_revoke_device","device_id":")" + kOtherDevice + "\"}");
  // An empty body is accepted for this request, and revoking another device leaves this workspace
  // signed in.
  accept(w, device, "");
  EXPECT_TRUE(w.account.identity);
}

TEST_F(StoryTest, AnUnauthorisedAnswerForgetsTheIdentity) {
  Workspace w = connected();
  w.account.links[kListA] = binding(Membership::active, true, true);
  // Both requests are prepared while signed in, so both carry the identity that is about to be
  // forgotten.
  AccountRequest clients = prepare(w, R"({"op":"mcp_clients"})");
  AccountRequest status = prepare(w, R"({"op":"account_status"})");
  // The server answers 401 to the first: the runtime forgets the identity.
  ASSERT_TRUE(clients.authorised);
  // The identity comes from the request that was refused, not from the workspace, so a late 401
  // can be matched against whoever is signed in by then.
  ASSERT_TRUE(forget_account(w, *clients.identity, ids));
  EXPECT_EQ(account_profile(w)["signedIn"], false);
  EXPECT_EQ(w.list_sharing(kListA).dump(), R"({"owned":true,"status":"disconnected"})");
  // The second answer arrives after: it is refused and changes nothing.
  std::uint64_t revision = w.revision;
  EXPECT_EQ(accept_account(w, status, profile_text(profile()), kNow, ids).error(),
            "The account connection changed. The old response was ignored.");
  EXPECT_EQ(forget_account(w, *clients.identity, ids).error(),
            "The account connection changed. The old response was ignored.");
  EXPECT_EQ(w.revision, revision);
}

TEST_F(StoryTest, StaleAnswersAfterAnEnvironmentChangeOrAReconnection) {
  Workspace w = fresh(Environment::local);
  // A preview carries no identity, yet its answer must still be refused once the workspace moves
  // from the local to the production environment.
  AccountRequest preview = prepare(w, R"({"op":"account_pair_preview","code":")" + kCode + R"(","environment":"local"})");
  ASSERT_TRUE(w.change_account_environment(Environment::production));
  const std::string answer = R"({"email":")" + kEmail + R"(","expiresAt":)" + std::to_string(kNow + 600) + "}";
  EXPECT_EQ(accept_account(w, preview, answer, kNow, ids).error(),
            "The account connection changed. The old response was ignored.");

  Workspace on = connected();
  AccountRequest status = prepare(on, R"({"op":"account_status"})");
  ASSERT_TRUE(forget_account(on, identity(), ids));
  // A pending approval is placed directly, to reconnect without repeating the connect step.
  on.account.pending = browser_approval(kNow + 60);
  AccountRequest poll = prepare(on, R"({"op":"account_poll"})");
  accept(on, poll, approved(kDevice));
  ASSERT_TRUE(on.account.identity);
  // An identity is present again, so a check that merely asked whether someone is signed in would
  // let this answer through. It belongs to the earlier connection and must leave the new one
  // without a profile.
  EXPECT_EQ(accept_account(on, status, profile_text(profile()), kNow, ids).error(),
            "The account connection changed. The old response was ignored.");
  EXPECT_FALSE(on.account.profile);
}

}  // namespace
}  // namespace orvel::flows::testing
