// Two accounts through the client runtime against the loopback server: a
// list shared by its owner and accepted by a second account reaches the
// member's device, and the owner's revocation ends the member's access.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/sync.h"
#include "server/tests/loopback.h"
#include "server/tests/runtime/device.h"

namespace orvel::loopback {
namespace {

// The sharing state of list `id` in the device's snapshot.
Value sharing(const Device& device, const std::string& id) {
  Value snapshot = device.run({{"op", "snapshot"}});
  for (const auto& list : snapshot.value("lists", Value::array()))
    if (list.value("id", "") == id) return list.value("sharing", Value());
  return nullptr;
}

// What a connected device does when its account changed: read the
// account, then sync its lists.
void refresh(const Device& device) {
  device.run({{"op", "account_status"}});
  device.run({{"op", "sync"}});
}

TEST(SharedList, ReachesTheMemberUntilTheOwnerRevokesIt) {
  Loopback server;
  Device owner("laptop");
  Device member("phone");
  std::string id = owner.create_list("Groceries");
  owner.connect(server);
  refresh(owner);
  ASSERT_EQ(sharing(owner, id), (Value{{"owned", true}, {"status", "active"}}));

  Value invitation = owner.run({{"op", "account_share"}, {"list_id", id}, {"email", "friend@example.com"}});
  ASSERT_TRUE(invitation.contains("invitationUrl")) << invitation.dump();
  member.connect(server, "friend@example.com");
  EXPECT_EQ(member.list_name(id), std::nullopt) << "an invitation gives nothing before it is accepted";

  ASSERT_FALSE(server.accept(invitation["invitationUrl"], "friend@example.com").is_null());
  refresh(member);
  EXPECT_EQ(member.list_name(id), "Groceries");
  EXPECT_EQ(sharing(member, id), (Value{{"owned", false}, {"status", "active"}}));
  EXPECT_EQ(server.accept(invitation["invitationUrl"], "third@example.com"), nullptr)
      << "an invitation once accepted is nobody else's";

  // Both sides edit; each sees the other's change.
  member.run({{"op", "update_list"}, {"list_id", id}, {"name", "Shopping"}});
  member.run({{"op", "sync"}});
  owner.run({{"op", "sync"}});
  EXPECT_EQ(owner.list_name(id), "Shopping");

  Value view = owner.run({{"op", "account_status"}});
  ASSERT_EQ(view["shares"].size(), 1u) << view.dump();
  const Value& share = view["shares"][0];
  EXPECT_EQ(share["accepted"], true);
  ASSERT_EQ(share["devices"].size(), 1u);
  EXPECT_EQ(share["devices"][0]["name"], "phone");
  EXPECT_EQ(share["devices"][0]["revoked"], false);
  Value member_view = member.run({{"op", "account_status"}});
  EXPECT_TRUE(member_view["shares"].empty()) << "the member sees no share of its own";

  // The member cannot pass the list on; the server would refuse it too.
  EXPECT_FALSE(member.try_run({{"op", "account_share"}, {"list_id", id}, {"email", "x@example.com"}}));

  // Stopping the member's one device leaves the share but not its access.
  owner.run({{"op", "account_revoke_share_device"}, {"share_id", share["id"]}, {"device_id", share["devices"][0]["id"]}});
  refresh(member);
  EXPECT_EQ(sharing(member, id), (Value{{"owned", false}, {"status", "inactive"}}));
  EXPECT_EQ(owner.run({{"op", "account_status"}})["shares"][0]["devices"][0]["revoked"], true);

  // Stopping the share removes the list from the member's account; the
  // local copy stays.
  owner.run({{"op", "account_revoke_share"}, {"share_id", share["id"]}});
  refresh(member);
  EXPECT_EQ(sharing(member, id), (Value{{"owned", false}, {"status", "removed"}}));
  EXPECT_EQ(member.list_name(id), "Shopping");
  EXPECT_TRUE(owner.run({{"op", "account_status"}})["shares"].empty());

  // A new invitation, accepted again, makes the removed list active again.
  Value again = owner.run({{"op", "account_share"}, {"list_id", id}, {"email", "friend@example.com"}});
  ASSERT_FALSE(server.accept(again["invitationUrl"], "friend@example.com").is_null());
  refresh(member);
  EXPECT_EQ(sharing(member, id), (Value{{"owned", false}, {"status", "active"}}));
}

// A copy of `first`'s workspace, made before either connected, goes to
// another account on `second`. Both copies hold the same lists: each is
// refused to the second, the later refusals of the run arriving after the
// first one changed the access. The id of the list made first.
std::string copied_to_another_account(const Loopback& server, const Device& first, const Device& second) {
  std::string id = first.create_list("Groceries");
  std::filesystem::copy_file(first.path(), second.path());
  first.connect(server);
  refresh(first);
  second.connect(server, "other@example.com");
  refresh(second);
  return id;
}

TEST(SharedList, AnIdAnotherAccountHoldsIsAConflict) {
  Loopback server;
  Device first("laptop");
  Device second("desktop");
  std::string id = copied_to_another_account(server, first, second);
  EXPECT_EQ(sharing(second, id), (Value{{"owned", true}, {"status", "removed"}})) << "the server refused the registration";
  EXPECT_EQ(sharing(first, id), (Value{{"owned", true}, {"status", "active"}}));
}

// Connecting a refused list again offers it to the account once more; an
// id that is still another account's is refused again, and says why.
TEST(SharedList, AListConnectedAgainIsOfferedToTheAccountOnceMore) {
  Loopback server;
  Device first("laptop");
  Device second("desktop");
  std::string id = copied_to_another_account(server, first, second);
  ASSERT_EQ(sharing(second, id), (Value{{"owned", true}, {"status", "removed"}}));
  std::size_t offered = server.count("PUT", "/api/lists/" + id);
  Value view = second.run({{"op", "account_reconnect_list"}, {"list_id", id}});
  EXPECT_EQ(view["signedIn"], true) << view.dump();
  EXPECT_EQ(server.count("PUT", "/api/lists/" + id), offered + 1);
  EXPECT_EQ(sharing(second, id), (Value{{"owned", true}, {"status", "removed"}}));
  Value state = second.run({{"op", "native_state"}});
  Value entry;
  for (const auto& e : state["sync"])
    if (e["list_id"] == id) entry = e;
  EXPECT_EQ(entry, (Value{{"list_id", id},
                          {"status", "removed"},
                          {"error", "This list or email belongs to a different account. No local content was overwritten."}}))
      << state.dump();
  EXPECT_EQ(second.try_run({{"op", "account_reconnect_list"}, {"list_id", "00000000-0000-4000-8000-00000000cccc"}}).error(),
            "Only a list of yours that left the account can be connected to it again.");
}

// One refusal of a list, as a misconfigured proxy or a passing fault would
// give, is weighed against a fresh read of the account: the account still
// lists it, so it stays bound and the next sync goes through.
TEST(SharedList, ASingleRefusalDoesNotDetachAList) {
  runtime::set_clocks({.refusal_pause = std::chrono::milliseconds(0)});
  Loopback server;
  Device owner("laptop");
  std::string id = owner.create_list("Groceries");
  owner.connect(server);
  refresh(owner);
  ASSERT_EQ(sharing(owner, id), (Value{{"owned", true}, {"status", "active"}}));
  struct Case {
    int status;
    std::string sentence;
  } cases[] = {
      {403, "Sync did not finish: This account no longer has access to the list. Its local contents are safe."},
      {404, "Sync did not finish: This connection or list is no longer available. Keep the local copy or start a new connection."},
      {409, "Sync did not finish: This list or email belongs to a different account. No local content was overwritten."},
      {410, "Sync did not finish: This connection or list is no longer available. Keep the local copy or start a new connection."},
  };
  for (const auto& c : cases) {
    server.fail({{"path", "/api/lists/" + id}, {"suffix", "/sync"}, {"mode", "status"}, {"status", c.status}, {"times", 1}});
    auto refused = owner.try_run({{"op", "sync"}});
    ASSERT_FALSE(refused) << c.status;
    EXPECT_EQ(refused.error(), c.sentence);
    EXPECT_EQ(sharing(owner, id), (Value{{"owned", true}, {"status", "active"}})) << c.status;
    EXPECT_TRUE(owner.try_run({{"op", "sync"}})) << c.status << ": the next sync goes through";
  }
  runtime::set_clocks({});
}

TEST(DataFolder, ARestartedServerKeepsAccountsTokensAndLists) {
  TemporaryFolder data("restart");
  Device owner("laptop");
  std::string id = owner.create_list("Groceries");
  Value before;
  {
    Loopback server({"--data", data.string()});
    owner.connect(server);
    refresh(owner);
    owner.run({{"op", "account_share"}, {"list_id", id}, {"email", "friend@example.com"}});
    before = owner.run({{"op", "account_status"}});
  }
  Loopback server({"--data", data.string()});
  Value after = owner.run({{"op", "account_status"}});
  EXPECT_EQ(after, before) << "the same token reads the same account";
  owner.run({{"op", "update_list"}, {"list_id", id}, {"name", "Market"}});
  owner.run({{"op", "sync"}});
  EXPECT_EQ(sharing(owner, id), (Value{{"owned", true}, {"status", "active"}}));
  Device second("desktop");
  second.connect(server);
  EXPECT_EQ(second.list_name(id), "Market") << "the list survived the restart";
}

}  // namespace
}  // namespace orvel::loopback
