/*
 * Checks which statistics, account requests and list states follow from an AccountState, using
 * plain values and no network. A builder such as event_request copies part of the state into an
 * AccountRequest; the matching check later compares that copy with the state and environment of
 * the moment and refuses it once they differ. The environment is a separate argument, so a test
 * can vary it alone. The list tests combine identity, link and profile entries and compare the
 * resulting JSON as text.
 */
#include "account/statistics.h"

#include <gtest/gtest.h>

#include "account/list_status.h"
#include "account/tests/test_support.h"
#include "base/fail.h"

namespace orvel::account {
namespace {

using namespace testing;

// One text covers statistics turned off, a changed identity or generation, another environment and
// a wrong path, so a match does not tell which comparison failed.
constexpr const char* kChanged = "The statistics preference or account connection changed.";

// The generation is set both here and inside identity(), and that identity belongs to production,
// so calls that should succeed pass Environment::production.
AccountState connected(bool profile_stats = true) {
  AccountState s;
  s.identity = identity();
  s.accessGeneration = kGeneration;
  s.profile.emplace();
  s.profile->accountId = kAccount;
  s.profile->email = "person@example.com";
  s.profile->anonymousStats = profile_stats;
  return s;
}

NewId ids(std::string id) {
  return [id] { return Result<std::string>(id); };
}

// Without an identity the local flag decides. With one the profile decides, and a missing profile
// or a pending change reads as off.
TEST(Statistics, OnOffAndThePreferenceThePageSees) {
  AccountState local;
  EXPECT_TRUE(statistics_on(local));
  EXPECT_EQ(json::dump(statistics_preference(local)), R"({"enabled":true,"known":true,"pending":false})");
  local.localStatisticsDisabled = true;
  EXPECT_FALSE(statistics_on(local));

  AccountState no_profile = connected();
  no_profile.profile.reset();
  EXPECT_EQ(json::dump(statistics_preference(no_profile)), R"({"enabled":false,"known":false,"pending":false})");

  AccountState pending = connected();
  // The pending value and the profile both say true, yet enabled is false: while a change waits,
  // the preference reads as off.
  pending.pendingStatistics = true;
  EXPECT_EQ(json::dump(statistics_preference(pending)), R"({"enabled":false,"known":true,"pending":true})");
  EXPECT_FALSE(statistics_on(connected(false)));
  EXPECT_TRUE(statistics_on(connected(true)));
}

TEST(Statistics, EventsAreAnonymousAndQueuedOnlyWhileOn) {
  AccountState local;
  auto r = event_request(local, Environment::local, UsageEvent::opened_app);
  EXPECT_FALSE(r.reply.has_value());
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/statistics/events");
  EXPECT_EQ(json::dump(r.body), R"({"event":"opened_app"})");
  EXPECT_FALSE(r.authorised);

  // Connected, the event still goes without the bearer token.
  auto c = event_request(connected(), Environment::production, UsageEvent::used_search);
  EXPECT_FALSE(c.authorised);
  // The request keeps the identity for the later comparison with the state, although it is not
  // authorised.
  EXPECT_EQ(c.identity, identity());
  EXPECT_TRUE(check_usage_request(connected(), Environment::production, c).has_value());

  local.localStatisticsDisabled = true;
  auto off = event_request(local, Environment::local, UsageEvent::opened_app);
  EXPECT_EQ(json::dump(*off.reply), R"({"queued":false})");
  // State and environment are the same as when the request was built; with statistics off it is
  // refused all the same.
  EXPECT_EQ(check_usage_request(local, Environment::local, off).error(), kChanged);
}

TEST(Statistics, QueuedEventsAreDroppedWhenTheStateMoved) {
  AccountState s = connected();
  AccountRequest queued = event_request(s, Environment::production, UsageEvent::added_task);
  AccountState disconnected = s;
  disconnected.identity.reset();
  disconnected.profile.reset();
  EXPECT_EQ(check_usage_request(disconnected, Environment::production, queued).error(), kChanged);
  AccountState renewed = s;
  // Identity and profile stay equal; a new access generation alone is enough to drop the event.
  renewed.accessGeneration = kDevice;
  EXPECT_EQ(check_usage_request(renewed, Environment::production, queued).error(), kChanged);
  EXPECT_EQ(check_usage_request(s, Environment::local, queued).error(), kChanged);
  AccountState new_attempt = s;
  new_attempt.attempt = kDevice;  // the attempt is not compared
  EXPECT_TRUE(check_usage_request(new_attempt, Environment::production, queued).has_value());
  AccountRequest other = queued;
  other.path = "/api/account";
  EXPECT_EQ(check_usage_request(s, Environment::production, other).error(), kChanged);
}

TEST(Statistics, UsageCommandTexts) {
  AccountState s;
  auto ok = usage_request(s, Environment::local, R"( {"event":"clicked_share","op":"usage_event"} )");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(json::dump(ok->body), R"({"event":"clicked_share"})");
  // In turn: another op, no event, wrong letter case, an extra key, a repeated event, a repeated
  // op, a misspelt op, an array, text after the object, and empty input. A repeated key fails even
  // when both values agree.
  const std::string invalid[] = {
      R"({"op":"account_status"})",
      R"({"op":"usage_event"})",
      R"({"op":"usage_event","event":"Opened_app"})",
      R"({"op":"usage_event","event":"opened_app","cursor":{}})",
      R"({"op":"usage_event","event":"opened_app","event":"opened_app"})",
      R"({"op":"usage_event","op":"usage_event","event":"opened_app"})",
      R"({"op":"usage_evenT","event":"opened_app"})",
      R"(["usage_event"])",
      R"({"op":"usage_event","event":"opened_app"} x)",
      "",
  };
  for (const auto& text : invalid)
    EXPECT_EQ(usage_request(s, Environment::local, text).error(), "The app sent an invalid statistics command.")
        << text;
  std::string big = R"({"op":"usage_event","event":"opened_app"})";
  // The command has 41 characters, so kMaxCommandBytes + 1 - 41 spaces bring it one byte over the
  // limit. Trailing spaces are valid, as the accepted text one byte shorter shows, so only the
  // length causes the refusal. The subtraction is unsigned and needs a limit of at least 40.
  big.append(kMaxCommandBytes + 1 - big.size(), ' ');
  EXPECT_EQ(usage_request(s, Environment::local, big).error(), "The statistics request is too large.");
  big.pop_back();
  EXPECT_TRUE(usage_request(s, Environment::local, big).has_value());
}

TEST(Statistics, PendingPreferenceRequest) {
  AccountState s = connected();
  EXPECT_FALSE(pending_preferences(s, Environment::production).has_value());
  // An empty pendingStatistics means nothing to send, while false is a choice that must be sent.
  // Testing the contained value instead of its presence would lose every request to turn
  // statistics off.
  s.pendingStatistics = false;
  auto r = pending_preferences(s, Environment::production);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->path, "/api/account/preferences");
  EXPECT_EQ(json::dump(r->body), R"({"anonymousStats":false})");
  EXPECT_TRUE(r->authorised);
  EXPECT_TRUE(check_account_request(s, Environment::production, *r).has_value());
  s.identity.reset();
  EXPECT_FALSE(pending_preferences(s, Environment::production).has_value());
}

TEST(EnvironmentSwitch, OnlyWhileDisconnected) {
  AccountState s = connected();
  Environment e = Environment::production;
  // Naming the current environment succeeds even while connected; only a real change is refused.
  EXPECT_TRUE(change_account_environment(s, e, Environment::production, ids("x")).has_value());
  EXPECT_EQ(change_account_environment(s, e, Environment::local, ids("x")).error(),
            "Disconnect this device before changing the account server.");
  EXPECT_EQ(e, Environment::production);

  AccountState d;
  d.attempt = kDevice;
  d.pending = PairingClaim{kOther, kToken, 5, "000000"};
  d.links[kListA] = {kAccount, Environment::production, Membership::active, true, true, false};
  AccountState before = d;
  AccountRequest made = account_request(d, e);
  // The whole state must survive this failure, so the new id has to be obtained before the attempt
  // and the claim are cleared.
  auto failing = [] { return Result<std::string>(std::unexpect, "The system could not create a private identity."); };
  EXPECT_EQ(change_account_environment(d, e, Environment::local, failing).error(),
            "The system could not create a private identity.");
  EXPECT_EQ(d, before);
  // Success replaces the generation and drops the attempt and the claim, but keeps the links,
  // which record their own environment.
  ASSERT_TRUE(change_account_environment(d, e, Environment::local, ids(kGeneration)).has_value());
  EXPECT_EQ(e, Environment::local);
  EXPECT_EQ(d.accessGeneration, kGeneration);
  EXPECT_FALSE(d.pending || d.attempt);
  EXPECT_EQ(d.links, before.links);
  EXPECT_EQ(check_account_request(d, e, made).error(), "The account connection changed. The old response was ignored.");
}

TEST(BaseRequest, CarriesTheSnapshot) {
  AccountState s;
  s.attempt = kDevice;
  auto r = account_request(s, Environment::local);
  EXPECT_FALSE(r.identity || r.authorised);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/api/account");
  EXPECT_TRUE(r.body.is_null());
  EXPECT_TRUE(check_account_request(s, Environment::local, r).has_value());
  EXPECT_FALSE(check_account_request(s, Environment::production, r).has_value());
  AccountState c = connected();
  auto cr = account_request(c, Environment::production);
  EXPECT_TRUE(cr.authorised);
  c.identity->token = kZeroToken;  // a refresh that only changed the token
  // The access generation is unchanged, but the token is part of the comparison, so an answer to a
  // request made with the older token is refused.
  EXPECT_FALSE(check_account_request(c, Environment::production, cr).has_value());
}

// ---- List bindings and status ----

AccountState with_binding(ListAccount binding) {
  AccountState s = connected();
  s.links[kListA] = binding;
  return s;
}
const ListAccount kActive{kAccount, Environment::production, Membership::active, true, true, true};

std::string sharing_of(const AccountState& s, const std::string& id = kListA) {
  return json::dump(list_sharing(s, id));
}

TEST(ListStatus, BindingLocalLists) {
  AccountState s;
  bind_local_list(s, kListA);
  EXPECT_TRUE(s.links.empty());
  s = connected();
  s.links[kListB] = {kOther, Environment::local, Membership::removing, false, false, false};
  bind_local_list(s, kListA);
  // kListB already has a link, and binding does not overwrite it, even though it names another
  // account and environment.
  bind_local_list(s, kListB);
  EXPECT_EQ(s.links.at(kListA), (ListAccount{kAccount, Environment::production, Membership::pending, true, false, false}));
  EXPECT_EQ(s.links.at(kListB).accountId, kOther);
  EXPECT_EQ(sharing_of(s, kListB), R"({"owned":false,"status":"disconnected"})");
  EXPECT_EQ(sharing_of(s), R"({"owned":true,"status":"pending"})");
}

TEST(ListStatus, SharingStates) {
  AccountState s = with_binding(kActive);
  EXPECT_TRUE(list_active(s, kListA));
  EXPECT_EQ(sharing_of(s), R"({"owned":true,"status":"active"})");
  s.links.at(kListA).active = false;
  EXPECT_FALSE(list_active(s, kListA));
  EXPECT_EQ(sharing_of(s), R"({"owned":true,"status":"inactive"})");
  for (auto m : {Membership::removing, Membership::removed}) {
    s.links.at(kListA).membership = m;
    EXPECT_EQ(sharing_of(s), R"({"owned":true,"status":"removed"})");
  }
  EXPECT_EQ(sharing_of(s, kListB), R"({"owned":true,"status":"local"})");

  // A binding of the local environment after a production identity.
  AccountState env = with_binding(kActive);
  // The account still matches, so owned stays true; the differing environment alone makes the list
  // disconnected and not active.
  env.links.at(kListA).environment = Environment::local;
  EXPECT_EQ(sharing_of(env), R"({"owned":true,"status":"disconnected"})");
  EXPECT_FALSE(list_active(env, kListA));

  AccountState forgotten = with_binding(kActive);
  forgotten.identity.reset();
  forgotten.profile.reset();
  EXPECT_EQ(sharing_of(forgotten), R"({"owned":true,"status":"disconnected"})");
  EXPECT_FALSE(list_active(forgotten, kListA));
}

TEST(ListStatus, ConflictsWithTheProfile) {
  ListAccount pending{kAccount, Environment::production, Membership::pending, true, false, false};
  AccountState s = with_binding(pending);
  s.profile->lists.push_back({kListA, "Home", "#000000", true, true});
  EXPECT_EQ(sharing_of(s), R"({"owned":false,"status":"conflict"})");
  // Before a registration was attempted, a profile entry with this id cannot come from this link,
  // so it is a conflict. Afterwards the entry may be the result of that registration, and the list
  // stays pending.
  s.links.at(kListA).registrationAttempted = true;
  EXPECT_EQ(sharing_of(s), R"({"owned":true,"status":"pending"})");

  AccountState shared = with_binding(kActive);
  shared.profile->lists.push_back({kListA, "Home", "#000000", false, true});
  EXPECT_EQ(sharing_of(shared), R"({"owned":false,"status":"conflict"})");

  // A profile but no identity: a list it names is a conflict.
  AccountState stale = with_binding(kActive);
  stale.profile->lists.push_back({kListA, "Home", "#000000", true, true});
  stale.identity.reset();
  EXPECT_EQ(sharing_of(stale), R"({"owned":false,"status":"conflict"})");
  // The profile entry alone is enough for a conflict, with or without a link. Once the entry is
  // gone too, the list is local again.
  stale.links.clear();
  EXPECT_EQ(sharing_of(stale), R"({"owned":false,"status":"conflict"})");
  stale.profile->lists.clear();
  EXPECT_EQ(sharing_of(stale), R"({"owned":true,"status":"local"})");
}

TEST(ListStatus, KnowsListsAndHistoryDeletions) {
  const std::string_view lists[] = {kListA};
  // Each entry pairs a deleted list id with an optional replacement id. Both sides count as known:
  // "replacement" appears only here, not in lists.
  const ListDeletion history[] = {{"deleted-only", std::nullopt}, {"old", std::optional<std::string_view>("replacement")}};
  EXPECT_TRUE(knows_list(kListA, lists, history));
  EXPECT_TRUE(knows_list("deleted-only", lists, history));
  EXPECT_TRUE(knows_list("replacement", lists, history));
  EXPECT_TRUE(knows_list("old", lists, history));
  EXPECT_FALSE(knows_list(kListB, lists, history));
}

}  // namespace
}  // namespace orvel::account
