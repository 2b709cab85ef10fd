/*
 * Checks what account answers do to a workspace: the reply or sentence for each request, and what
 * is stored, renewed or left alone. Most tests build a workspace, take a request from it and pass
 * a literal body to the accepting function. A request keeps a snapshot of the account, so a test
 * of staleness takes the request first and changes the account afterwards. Fixed times and counted
 * ids make expiry bounds and generated ids exact. Sentences are compared in full, so a new wording
 * in the messages has to be made here as well.
 */
#include <string>

#include <gtest/gtest.h>

#include "flows/account_flows.h"
#include "flows/tests/flows_support.h"

namespace orvel::flows::testing {
namespace {

using account::Membership;
using json::Value;

// `account_request` copies the current account state, so the result fits `w` only as it is at this
// moment. Build it after the setup of the test, not before.
AccountRequest sent(const Workspace& w, std::string method, std::string path, Value body = nullptr) {
  AccountRequest r = account_request(w);
  r.method = std::move(method);
  r.path = std::move(path);
  r.body = std::move(body);
  return r;
}

// `extra` is placed after the last member and before the closing brace, so it has to start with
// its own comma, as in `,"name":"x"`.
std::string approved(const std::string& email = kEmail, const std::string& extra = "") {
  return R"({"status":"approved","accountId":")" + kAccount + R"(","email":")" + email + R"(","deviceId":")" +
         kDevice + R"(","token":")" + kToken + "\"" + extra + "}";
}

TEST(AcceptAccountTest, AnswersByPathAndRefusesWithTheRightSentence) {
  struct Case {
    const char* what;
    // A function and not a ready workspace, so each case starts from a new one and no answer can
    // affect the next.
    Workspace (*setup)();
    std::string method;
    std::string path;
    std::string body;
    // A reply in JSON text, or the sentence when `fails`.
    std::string expected;
    bool fails = false;
  };
  auto on = [] { return connected(); };
  auto off = [] { return fresh(); };
  const std::string inspect = "/api/connect/inspect";
  const std::string poll = "/api/connect/" + kListB + "/poll";
  // 660 ahead is still accepted by the pairing cases, while the connection case fails at 661. The
  // lower end is open: an inspection that expires exactly at `kNow` is refused.
  const std::string in_window = std::to_string(kNow + 660);
  // Has no braces, so a case can add its own `qrSvg` member and close the object itself.
  const std::string share_ok = R"("invitationUrl":"https://orvel.app/account#share=)" + kCode + R"(","id":")" + kShare + "\"";
  // Many rows come in pairs around one rule: a pending poll drops an extra key where an approved
  // one is refused for it, and a QR code passes at 262144 characters but not at 262145. Replies
  // are built from known keys, so `other` is gone from the clients reply, and `dump` writes the
  // keys in sorted order. The bad token swaps its first character for `*`, which is outside the
  // base64url alphabet.
  const Case cases[] = {
      {"empty cancel", on, "POST", "/api/connect/cancel", "", "The device pairing response is invalid.", true},
      {"cancel", on, "POST", "/api/connect/cancel", R"({"cancelled":true})", R"({"cancelled":true})"},
      {"approve not true", on, "POST", "/api/connect/approve", R"({"approved":1})",
       "The device pairing response is invalid.", true},
      {"assistant approve", on, "POST", "/api/mcp/approve", R"({"approved":true})", R"({"approved":true})"},
      {"assistant deny", off, "POST", "/api/mcp/deny", R"({"denied":false})",
       "The assistant approval response is invalid.", true},
      {"assistant revoke", on, "DELETE", "/api/account/integrations/" + kShare, "", R"({"revoked":true})"},
      {"poll pending", off, "POST", poll, R"({"status":"pending","extra":1})", R"({"status":"pending"})"},
      {"poll unknown status", off, "POST", poll, R"({"status":"waiting"})",
       "The connection approval response is invalid.", true},
      {"poll foreign key", off, "POST", poll, approved(kEmail, R"(,"name":"x")"),
       "The connection approval response is invalid.", true},
      {"poll long email", off, "POST", poll, approved(std::string(255, 'e')), "The account email is invalid.", true},
      {"poll bad token", off, "POST", poll, approved(kEmail).replace(approved(kEmail).find(kToken), 1, "*"),
       "The encoded identity is not canonical base64url.", true},
      {"unclaimed pairing", on, "POST", inspect, R"({"deviceName":"","expiresAt":)" + in_window + R"(,"matchCode":null})",
       R"({"deviceName":"","expiresAt":)" + in_window + R"(,"matchCode":null})"},
      {"unclaimed without the key", on, "POST", inspect, R"({"deviceName":"","expiresAt":)" + in_window + "}",
       "The device pairing response is invalid.", true},
      {"claimed pairing", on, "POST", inspect,
       R"({"deviceName":"Phone","expiresAt":)" + in_window + R"(,"matchCode":"A1B2C3"})",
       R"({"deviceName":"Phone","expiresAt":)" + in_window + R"(,"matchCode":"A1B2C3"})"},
      {"claimed without a name", on, "POST", inspect,
       R"({"deviceName":"","expiresAt":)" + in_window + R"(,"matchCode":"A1B2C3"})",
       "The paired device name is invalid.", true},
      {"inspection expiring now", on, "POST", inspect,
       R"({"deviceName":"","expiresAt":)" + std::to_string(kNow) + R"(,"matchCode":null})",
       "The device pairing request is invalid or has expired.", true},
      {"preview", off, "POST", "/api/connect/pair-preview", R"({"email":"a@example.com","expiresAt":)" + in_window + "}",
       R"({"email":"a@example.com","expiresAt":)" + in_window + "}"},
      {"preview foreign key", off, "POST", "/api/connect/pair-preview",
       R"({"email":"a@example.com","expiresAt":)" + in_window + R"(,"x":1})", "The device pairing response is invalid.",
       true},
      {"connection expiring too late", off, "POST", "/api/connect",
       R"({"id":")" + kListB + R"(","secret":")" + kSecret + R"(","approvalUrl":"https://orvel.app/account#connect=)" +
           kCode + R"(","qrSvg":"","expiresAt":)" + std::to_string(kNow + 661) + "}",
       "The connection request has an invalid expiry.", true},
      {"connection of another shape", off, "POST", "/api/connect", R"({"id":"x"})",
       "The connection response is invalid.", true},
      {"share", on, "POST", "/api/account/shares", "{" + share_ok + R"(,"qrSvg":")" + std::string(262144, 'q') + "\"}",
       "", false},
      {"share with a large code", on, "POST", "/api/account/shares",
       "{" + share_ok + R"(,"qrSvg":")" + std::string(262145, 'q') + "\"}", "The share response has no valid QR code.",
       true},
      {"share without a link", on, "POST", "/api/account/shares", R"({"id":")" + kShare + R"(","qrSvg":""})",
       "The share response has no invitation link.", true},
      {"share without an id", on, "POST", "/api/account/shares",
       R"({"invitationUrl":"https://orvel.app/account#share=)" + kCode + R"(","qrSvg":""})",
       "The share response has no identity.", true},
      {"share link of the connect page", on, "POST", "/api/account/shares",
       R"({"invitationUrl":"https://orvel.app/account#connect=)" + kCode + R"(","id":")" + kShare + R"(","qrSvg":""})",
       "The account link has no approval code.", true},
      {"clients", on, "GET", "/api/account/integrations",
       R"({"other":1,"clients":[{"id":")" + kShare +
           R"(","name":"Helper","redirectOrigin":"https://helper.example","createdAt":5,"lastSeen":null}]})",
       R"({"clients":[{"createdAt":5,"id":")" + kShare +
           R"(","lastSeen":null,"name":"Helper","redirectOrigin":"https://helper.example"}]})"},
      {"clients with a negative date", on, "GET", "/api/account/integrations",
       R"({"clients":[{"id":")" + kShare +
           R"(","name":"Helper","redirectOrigin":"https://helper.example","createdAt":5,"lastSeen":-1}]})",
       "The assistant connection dates are invalid.", true},
      {"clients missing", on, "GET", "/api/account/integrations", R"({"client":[]})",
       "The assistant connections response is invalid.", true},
      {"assistant request of another scope", off, "POST", "/api/mcp/inspect",
       R"({"clientName":"Helper","redirectOrigin":"https://helper.example","scope":"lists:read","expiresAt":)" +
           in_window + R"(,"status":"pending"})",
       "The assistant approval request is invalid or has expired.", true},
      {"profile answer without identity", off, "GET", "/api/account", R"({"accountId":"x"})",
       "The request has no account identity.", true},
      {"not JSON", on, "GET", "/api/account", "{", "The account response is invalid.", true},
  };
  for (const auto& c : cases) {
    Workspace w = c.setup();
    auto reply = accept_account(w, sent(w, c.method, c.path, Value{{"code", kCode}}), c.body, kNow, counter());
    if (c.fails) {
      // `error()` may not be read on a success, so an unexpected reply is turned into a fixed text
      // that fails the comparison and names the case.
      EXPECT_EQ(reply ? std::string("a reply") : reply.error(), c.expected) << c.what;
    } else {
      ASSERT_TRUE(reply) << c.what << ": " << reply.error();
      // An empty expectation on a successful case checks success alone. The share row uses it,
      // since its reply would hold the whole large code.
      if (!c.expected.empty()) {
        EXPECT_EQ(reply->dump(), c.expected) << c.what;
      }
    }
  }
}

TEST(AcceptAccountTest, GuardSizeAndLocalAnswerComeFirst) {
  Workspace w = fresh();
  AccountRequest r = sent(w, "POST", "/api/connect/x/poll");
  std::string padded = R"({"status":"pending","pad":")";
  // The filler leaves room for the two closing characters, so the body comes to exactly 524288
  // bytes, the largest size accepted.
  padded += std::string(524288 - padded.size() - 2, 'p') + "\"}";
  ASSERT_EQ(padded.size(), 524288u);
  EXPECT_TRUE(accept_account(w, r, padded, kNow, counter()));
  // One space more would still be valid JSON, so the refusal comes from the size alone.
  EXPECT_EQ(accept_account(w, r, padded + " ", kNow, counter()).error(), "The account response is too large.");

  AccountRequest local = r;
  // A request that already holds its reply gives it back unchanged. The body here is not JSON,
  // which shows that it is not parsed.
  local.reply = Value{{"url", "x"}};
  EXPECT_EQ(*accept_account(w, local, "<html>", kNow, counter()), local.reply);

  // A new attempt makes the old request stale before its body is read.
  w.account.attempt = "c0c0c0c0-0000-4000-8000-000000000000";
  // The body is broken JSON too, so getting this sentence and not the one for an invalid response
  // proves which check runs first.
  EXPECT_EQ(accept_account(w, r, "{", kNow, counter()).error(),
            "The account connection changed. The old response was ignored.");
}

TEST(AcceptAccountTest, ApprovedPollConnectsAndBindsEveryList) {
  // Runs with the local statistics flag both off and on, because the outcome below must not depend
  // on it.
  for (bool stats_off : {false, true}) {
    auto made = Workspace::with_initial_list("Europe/London", "Tasks");
    ASSERT_TRUE(made);
    Workspace w = std::move(*made);
    // Together with the initial list this makes two, so the bindings are shown to cover more than
    // the first list.
    ASSERT_TRUE(w.create_list("Second", "#112233"));
    w.account.accessGeneration = kAccess;
    w.account.localStatisticsDisabled = stats_off;
    w.account.pending = browser_approval(kNow + 60);
    w.account.attempt = "b0b0b0b0-0000-4000-8000-000000000000";
    // An old profile is put in on purpose: it belongs to the time before this connection and must
    // be gone afterwards.
    w.account.profile = profile();
    auto reply = accept_account(w, sent(w, "POST", "/api/connect/" + kListB + "/poll"), approved(), kNow, counter());
    ASSERT_TRUE(reply) << reply.error();
    // The reply has the account, device, email and status but no token; the token is looked for in
    // the stored identity below.
    EXPECT_EQ(reply->dump(), R"({"accountId":")" + kAccount + R"(","deviceId":")" + kDevice +
                                 R"(","email":"person@example.com","status":"approved"})");
    const auto& a = w.account;
    ASSERT_TRUE(a.identity);
    EXPECT_EQ(a.identity->token, kToken);
    EXPECT_EQ(a.identity->environment, Environment::production);
    // The order of the draws is fixed: the access generation takes the first id and the identity
    // generation the second. Swapping them in the code would break both lines.
    EXPECT_EQ(a.accessGeneration, "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(a.identity->generation, "00000000-0000-4000-8000-000000000002");
    // A single member left set makes the whole expression true, so this proves all four were
    // cleared.
    EXPECT_FALSE(a.pending || a.attempt || a.profile || a.directory);
    // The account's preference holds, whatever this device had.
    EXPECT_EQ(a.pendingStatistics, std::nullopt);
    ASSERT_EQ(a.links.size(), 2u);
    // Pending is the state from which `sync_requests` can plan a registration once a profile has
    // been read.
    for (const auto& list : w.lists) EXPECT_EQ(a.links.at(list.id), binding(Membership::pending));
    EXPECT_EQ(w.revision, 1u);
  }
}

TEST(AcceptAccountTest, ClaimIsRefusedWhileAnotherConnectionIsCurrent) {
  const std::string claim = R"({"id":")" + kListB + R"(","secret":")" + kSecret + R"(","expiresAt":)" +
                            std::to_string(kNow + 600) + R"(,"matchCode":"0A1B2C"})";
  // This approval runs out at `kNow + 10`. Until then it is the current connection and a claim may
  // not replace it.
  Workspace w = waiting(browser_approval(kNow + 10));
  AccountRequest r = sent(w, "POST", "/api/connect/claim", Value{{"code", kCode}, {"deviceName", "Phone"}});
  EXPECT_EQ(accept_account(w, r, claim, kNow, counter()).error(),
            "The device pairing response is invalid or no longer current.");
  // The same request and body pass once the clock reaches the expiry, so a connection no longer
  // counts as current at that exact time. The earlier refusal has not made the request stale.
  auto reply = accept_account(w, r, claim, kNow + 10, counter());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->dump(), R"({"expiresAt":)" + std::to_string(kNow + 600) + R"(,"matchCode":"0A1B2C"})");
  // The claim takes the place of the expired browser approval and starts a new attempt, which uses
  // the first id of its counter. Its secret does not appear in the reply above.
  EXPECT_TRUE(std::holds_alternative<account::PairingClaim>(*w.account.pending));
  EXPECT_EQ(w.account.attempt, "00000000-0000-4000-8000-000000000001");

  Workspace echo = fresh();
  // The code sent here equals the secret in the answer. Such an answer gives back what it was
  // sent, so it is refused even with no other connection in the way.
  AccountRequest echoed = sent(echo, "POST", "/api/connect/claim", Value{{"code", kSecret}});
  EXPECT_EQ(accept_account(echo, echoed, claim, kNow, counter()).error(),
            "The device pairing response is invalid or no longer current.");
}

TEST(AcceptAccountTest, DisconnectsOnlyForThisDevicesRemoval) {
  Workspace w = connected();
  // The device id in the path decides: another device's removal leaves this one signed in. Both
  // removals succeed with an empty body.
  auto other = accept_account(w, sent(w, "DELETE", "/api/account/devices/" + kOtherDevice), "", kNow, counter());
  ASSERT_TRUE(other);
  EXPECT_TRUE(w.account.identity);
  EXPECT_EQ((*other)["signedIn"], true);
  // Now the path names this device, so the same kind of answer ends the connection and the
  // returned view says so.
  auto mine = accept_account(w, sent(w, "DELETE", "/api/account/devices/" + kDevice), "", kNow, counter());
  ASSERT_TRUE(mine);
  EXPECT_FALSE(w.account.identity);
  EXPECT_EQ((*mine)["signedIn"], false);
}

TEST(AcceptAccountTest, PreferencesAnswerMustConfirmTheSentValue) {
  Workspace w = connected();
  // An optional that holds false: a choice is waiting to be confirmed, and the choice is off.
  w.account.pendingStatistics = false;
  AccountRequest r = sent(w, "POST", "/api/account/preferences", Value{{"anonymousStats", false}});
  // `stats` brings its own trailing comma, so an empty string leaves valid JSON that merely lacks
  // the member.
  auto answer = [](std::string stats) {
    return R"({"accountId":")" + kAccount + R"(","email":"person@example.com",)" + stats +
           R"("lists":[],"devices":[],"shares":[]})";
  };
  EXPECT_EQ(accept_account(w, r, answer(""), kNow, counter()).error(),
            "The account did not confirm the statistics preference.");
  // The same request is used again, which works because the unconfirmed answer did not make it
  // stale.
  auto view = accept_account(w, r, answer(R"("anonymousStats":false,)"), kNow, counter());
  ASSERT_TRUE(view) << view.error();
  // Tests that the optional is empty, not that its value is false. One still holding false would
  // fail here.
  EXPECT_FALSE(w.account.pendingStatistics);
  // The local flag has the opposite sense of the account's preference: statistics off there means
  // disabled is true here.
  EXPECT_TRUE(w.account.localStatisticsDisabled);
  EXPECT_EQ((*view)["anonymousStatsPending"], false);
  EXPECT_EQ((*view)["anonymousStatsKnown"], true);
}

TEST(ForgetAndRejectTest, ForgetNeedsTheSameIdentityAndKeepsBindings) {
  Workspace w = connected();
  w.account.links[kListA] = binding(Membership::active, true, true);
  auto other = identity();
  // Only the token differs, so a match on account and device is not enough to forget the
  // connection.
  other.token = std::string(43, 'A');
  EXPECT_EQ(forget_account(w, other, counter()).error(),
            "The account connection changed. The old response was ignored.");
  EXPECT_TRUE(w.account.identity);
  ASSERT_TRUE(forget_account(w, identity(), counter()));
  EXPECT_FALSE(w.account.identity);
  EXPECT_TRUE(w.account.localStatisticsDisabled);
  // The binding outlives the identity, which lets the list still be shown as owned, now with the
  // status disconnected.
  EXPECT_EQ(w.account.links.size(), 1u);
  EXPECT_EQ(w.list_sharing(kListA).dump(), R"({"owned":true,"status":"disconnected"})");
  // Just the second call counts as a change; the refused one left the revision at 0.
  EXPECT_EQ(w.revision, 1u);
}

TEST(ForgetAndRejectTest, OnlyARefusedPollOfADisconnectedDeviceEndsTheConnection) {
  struct Case {
    std::uint16_t status;
    bool ends;
  };
  // Among the statuses tried, 400, 401 and 410 end the waiting connection. 402 and 500 leave it,
  // so polling can go on after a passing fault.
  for (auto [status, ends] : {Case{400, true}, Case{401, true}, Case{410, true}, Case{402, false}, Case{500, false}}) {
    Workspace w = waiting(browser_approval(kNow + 60));
    ASSERT_TRUE(reject_account(w, sent(w, "POST", "/api/connect/" + kListB + "/poll"), status));
    EXPECT_EQ(!w.account.pending && !w.account.attempt, ends) << status;
    // A status that does not end the connection must not move the revision either.
    EXPECT_EQ(w.revision, ends ? 1u : 0u) << status;
  }
  // The status 410 ended the connection above. On a device that already has an identity, the same
  // refusal leaves the pending approval alone.
  Workspace w = connected();
  w.account.pending = browser_approval(kNow + 60);
  ASSERT_TRUE(reject_account(w, sent(w, "POST", "/api/connect/x/poll"), 410));
  EXPECT_TRUE(w.account.pending);
}

TEST(ProfileRefreshTest, StoresOnlyWhatChangedAndRenewsAccessOnlyForAccess) {
  Workspace w = connected();
  // One source serves the whole test. A new `counter()` for each call would begin at the same
  // first id again, and a renewed access generation could then equal the old one.
  NewId ids = counter();
  w.account.links[kListA] = binding(Membership::active, true, false);
  // The account is the same but the environment is local, while the identity used here is of
  // production. Both must match for a profile to touch a binding.
  w.account.links[kListB] = binding(Membership::active, true, false, false, kAccount, Environment::local);
  auto p = profile({profile_list(kListA, true, true), profile_list(kListB, true, true)});
  ASSERT_TRUE(accept_profile(w, identity(), profile_text(p), ids));
  EXPECT_TRUE(w.account.links[kListA].active);
  EXPECT_FALSE(w.account.links[kListB].active) << "a binding of another environment is left alone";
  EXPECT_EQ(w.revision, 1u);
  std::string access = w.account.accessGeneration;

  ASSERT_TRUE(accept_profile(w, identity(), profile_text(p), ids));
  EXPECT_EQ(w.revision, 1u) << "the same profile again changes nothing";

  // This change is stored and counted, yet it concerns no list access. The access generation
  // stays, so list operations already on their way remain valid.
  p.mcpEnabled = true;
  ASSERT_TRUE(accept_profile(w, identity(), profile_text(p), ids));
  EXPECT_EQ(w.revision, 2u);
  EXPECT_EQ(w.account.accessGeneration, access);

  // Turning a list off does change access, so the generation is renewed along with the binding's
  // flag and older operations become stale.
  p.lists[0].active = false;
  ASSERT_TRUE(accept_profile(w, identity(), profile_text(p), ids));
  EXPECT_FALSE(w.account.links[kListA].active);
  EXPECT_NE(w.account.accessGeneration, access);
  EXPECT_EQ(w.revision, 3u);

  // A pending preference keeps the local flag while the access changes.
  w.account.pendingStatistics = true;
  access = w.account.accessGeneration;
  // The account now says off, but a choice made on this device is still waiting. The local flag
  // therefore keeps its value, while the access generation is renewed all the same.
  p.anonymousStats = false;
  ASSERT_TRUE(accept_profile(w, identity(), profile_text(p), ids));
  EXPECT_FALSE(w.account.localStatisticsDisabled);
  EXPECT_NE(w.account.accessGeneration, access);

  // The first argument is the identity the answer was requested for. It is compared with the
  // stored one, and a different environment is enough to refuse the profile.
  EXPECT_EQ(accept_profile(w, identity(Environment::local), profile_text(p), ids).error(),
            "The account connection changed. The old response was ignored.");
  EXPECT_EQ(accept_profile(w, identity(), "{}", ids).error(), "The account profile is invalid.");
  // Here the requesting identity is right and the content is not: an email other than the
  // identity's makes the profile someone else's.
  p.email = "other@example.com";
  EXPECT_EQ(accept_profile(w, identity(), profile_text(p), ids).error(),
            "The account response belongs to another identity or exceeds its limits.");
}

TEST(DirectoryRefreshTest, FollowsTheProfileAndMovesBindings) {
  Workspace w = connected();
  EXPECT_EQ(accept_directory(w, identity(), directory_bytes({}), counter()).error(),
            "Read the account profile before its directory.");
  const std::string kListC = "22222222-3333-4444-8555-666666666666";
  const std::string kListD = "33333333-4444-4555-8666-777777777777";
  // A and C are owned and B is shared with this account. D is left out, so its binding below has
  // no entry in the profile.
  w.account.profile = profile({profile_list(kListA, true, true), profile_list(kListB, false, true),
                               profile_list(kListC, true, true)});
  // One binding for each case the directory must settle: a registration already attempted, a
  // removed shared list, a removed owned list, and an active list that the account no longer
  // names.
  w.account.links[kListA] = binding(Membership::pending, true, false, true);
  w.account.links[kListB] = binding(Membership::removed, false);
  w.account.links[kListC] = binding(Membership::removed, true);
  w.account.links[kListD] = binding(Membership::active, true, true);
  // C is in the profile but missing from this directory, so the two were read at different states
  // of the account. The refusal comes before any binding moves, hence revision 0.
  EXPECT_EQ(accept_directory(w, identity(), directory_bytes({kListA, kListB}), counter()).error(),
            "The account lists changed during refresh. Retry to read the current directory.");
  EXPECT_EQ(w.revision, 0u);

  auto bytes = directory_bytes({kListA, kListB, kListC});
  ASSERT_TRUE(accept_directory(w, identity(), bytes, counter()));
  const auto& links = w.account.links;
  EXPECT_EQ(links.at(kListA), binding(Membership::active, true, true, true)) << "registered, now confirmed";
  EXPECT_EQ(links.at(kListB), binding(Membership::active, false, true)) << "a shared list comes back";
  EXPECT_EQ(links.at(kListC), binding(Membership::removed, true)) << "an owned removed list stays removed";
  EXPECT_EQ(links.at(kListD), binding(Membership::removed, true, false)) << "no longer in the directory";
  // The set keeps C although its binding stays removed. In `sync_requests` it is that binding, and
  // not the set, which keeps C from being downloaded.
  EXPECT_EQ(w.account.directory_list_ids, (std::set<std::string>{kListA, kListB, kListC}));
  // Several bindings moved, but the answer draws a single new access generation.
  EXPECT_EQ(w.account.accessGeneration, "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(w.revision, 1u);

  ASSERT_TRUE(accept_directory(w, identity(), bytes, counter()));
  EXPECT_EQ(w.revision, 1u) << "the same directory again changes nothing";

  // The second argument is the statistics preference. The lists are the same as before, so this
  // one value accounts for the new revision.
  ASSERT_TRUE(accept_directory(w, identity(), directory_bytes({kListA, kListB, kListC}, false), counter()));
  EXPECT_FALSE(w.account.profile->anonymousStats);
  EXPECT_TRUE(w.account.localStatisticsDisabled);
  EXPECT_EQ(w.revision, 2u);
  // The bytes name another account while the requesting identity is the current one, so the
  // content itself has to be compared.
  EXPECT_EQ(accept_directory(w, identity(), directory_bytes({}, true, kOtherAccount), counter()).error(),
            "The account directory belongs to a different account.");
}

TEST(AccountViewTest, HasTheKeysOfEachState) {
  // A signed-out view has four keys and leaves out the account, devices, lists and shares
  // altogether.
  Workspace w = fresh();
  EXPECT_EQ(account_profile(w).dump(),
            R"({"anonymousStats":true,"anonymousStatsKnown":true,"anonymousStatsPending":false,"signedIn":false})");
  w = connected();
  // A choice waits and no profile has been read. The view then reports the preference as not known
  // and shows false, even though the waiting choice is true.
  w.account.pendingStatistics = true;
  EXPECT_EQ(account_profile(w).dump(),
            R"({"accountId":")" + kAccount + R"(","anonymousStats":false,"anonymousStatsKnown":false,)"
            R"("anonymousStatsPending":true,"devices":[],"email":"person@example.com","lists":[],"shares":[],"signedIn":true})");
  w.account.pendingStatistics.reset();
  // With the profile in place and nothing waiting, the preference counts as known and is taken
  // from the account. `mcpEnabled` can be read from here on.
  w.account.profile = profile({profile_list(kListA, true, true)});
  Value view = account_profile(w);
  EXPECT_EQ(view["anonymousStats"], true);
  EXPECT_EQ(view["mcpEnabled"], false);
  EXPECT_EQ(view["lists"].size(), 1u);
  EXPECT_EQ(view["anonymousStatsKnown"], true);
}

TEST(UsageTest, ReadsOnlyUsageCommandsAndDropsStaleEvents) {
  Workspace w = connected();
  w.account.profile = profile({}, true);
  // A command that is valid elsewhere is still refused here: this reader takes the usage event
  // alone.
  EXPECT_EQ(usage_request(w, R"({"op":"account_status"})").error(), "The app sent an invalid statistics command.");
  // 1048577 is one byte above 1 MiB. The text is only spaces, so the size has to be checked before
  // parsing to give this sentence.
  EXPECT_EQ(usage_request(w, std::string(1048577, ' ')).error(), "The statistics request is too large.");
  auto queued = usage_request(w, R"({"event":"opened_app","op":"usage_event"})");
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->body.dump(), R"({"event":"opened_app"})");
  EXPECT_TRUE(check_usage_request(w, *queued));
  // A copy, so turning the preference off and forgetting the account are each tried against the
  // same queued event without affecting one another.
  Workspace preference = w;
  ASSERT_TRUE(prepare_account(preference, R"({"op":"account_preferences","anonymous_stats":true})", kNow, counter()));
  EXPECT_EQ(check_usage_request(preference, *queued).error(),
            "The statistics preference or account connection changed.");
  // The event was queued under the identity that is now gone, so it must not be sent.
  ASSERT_TRUE(forget_account(w, identity(), counter()));
  EXPECT_EQ(check_usage_request(w, *queued).error(), "The statistics preference or account connection changed.");
}

TEST(PrepareAccountTest, LimitsAndFailuresLeaveTheWorkspaceAlone) {
  Workspace w = fresh();
  std::string padded = R"({"op":"account_open","pad":")";
  // Again two characters are kept for the end, which makes exactly 1048576 bytes. The request
  // passes at that size and fails with one more space.
  padded += std::string(1048576 - padded.size() - 2, ' ') + "\"}";
  EXPECT_TRUE(prepare_account(w, padded, kNow, counter()));
  EXPECT_EQ(prepare_account(w, padded + " ", kNow, counter()).error(), "The account request is too large.");
  Workspace before = w;
  // The id source fails here. The error is passed on, and the revision compared below shows that
  // no change was counted.
  EXPECT_EQ(prepare_account(w, R"({"op":"account_connect","device_name":"x"})", kNow, broken_random()).error(),
            "The system could not create a private identity.");
  EXPECT_EQ(w.revision, before.revision);
  // This is 2^53 - 1, the largest integer up to which a double holds every whole number exactly. A
  // change at that point is refused, as the revision could not move on.
  w.revision = 9007199254740991;
  EXPECT_EQ(prepare_account(w, R"({"op":"account_preferences","anonymous_stats":false})", kNow, counter()).error(),
            "This workspace has reached its revision limit.");
}

TEST(PrepareAccountTest, StaleAfterEachChangeOfAccess) {
  // Starts in the local environment so that the switch to production below is a real change.
  Workspace w = fresh(Environment::local);
  auto status = prepare_account(w, R"({"op":"mcp_inspect","code":")" + kCode + "\"}", kNow, counter());
  ASSERT_TRUE(status);
  EXPECT_TRUE(check_account_request(w, *status));
  // Each change is made on its own copy of `w`, so the request is compared with one difference at
  // a time and an earlier change cannot hide a later one.
  Workspace switched = w;
  ASSERT_TRUE(switched.change_account_environment(Environment::production));
  EXPECT_FALSE(check_account_request(switched, *status));
  Workspace started = w;
  ASSERT_TRUE(prepare_account(started, R"({"op":"account_connect","device_name":"Laptop"})", kNow, counter()));
  EXPECT_FALSE(check_account_request(started, *status));
  Workspace preference = w;
  ASSERT_TRUE(prepare_account(preference, R"({"op":"account_preferences","anonymous_stats":false})", kNow, counter()));
  EXPECT_FALSE(check_account_request(preference, *status));
  // A change that leaves the snapshot as it was keeps the request valid.
  Workspace renamed = w;
  ASSERT_TRUE(renamed.create_list("Another", "#112233"));
  EXPECT_TRUE(check_account_request(renamed, *status));

  Workspace on = connected();
  auto profile_request = prepare_account(on, R"({"op":"account_status"})", kNow, counter());
  ASSERT_TRUE(profile_request);
  // Nothing but the token changes, and the device stays connected. That alone makes the request
  // stale, so an answer fetched with the old token is not applied.
  on.account.identity->token = std::string(43, 'A');
  EXPECT_EQ(check_account_request(on, *profile_request).error(),
            "The account connection changed. The old response was ignored.");
}

}  // namespace
}  // namespace orvel::flows::testing
