/*
 * Checks how lists are kept in step with an account. sync_requests turns the workspace's lists,
 * bindings, profile and directory into a plan of operations. Each operation then goes through
 * start_list_request, and its outcome through accept_list_response or deny_list_request, which
 * check it against the workspace as it is by then. Most tests set up the account state by hand and
 * compare the plan or the binding that results. Store plays the server for the test with two
 * devices, and there the bindings become active through the profile and directory it reports.
 */
#include "flows/list_sync.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "flows/account_flows.h"
#include "flows/tests/flows_support.h"
#include "tasks/task_ops.h"
#include "base/fail.h"

namespace orvel::flows::testing {
namespace {

using account::Membership;
using json::Value;

// The list id comes from with_initial_list and is not fixed, so tests read it from w.lists. The
// access generation is replaced by a known one, which lets a test tell when a refusal has changed
// it.
Workspace with_list(const std::string& name = "Tasks") {
  auto made = Workspace::with_initial_list("Europe/London", name);
  EXPECT_TRUE(made) << made.error();
  Workspace w = std::move(*made);
  w.account.accessGeneration = kAccess;
  return w;
}

std::string add_task(workspace::List& list, std::string title) {
  // Due 86400 seconds, one day, after kNow. The grants in the merge test repeat this time, so the
  // two have to change together.
  Draft d{.title = std::move(title), .description = "", .due_at = kNow + 86400, .timezone = "Europe/London",
          .repeat = Repeat::none, .alarm = AlarmMode::on};
  auto made = document::apply(*list.document().value(), document::op::Create{d}, kNow);
  // Two things can be missing: the result itself, or the task inside a successful result. The
  // error may be read only in the first case. A failure is reported and gives an empty id.
  EXPECT_TRUE(made && *made) << (made ? "" : made.error());
  return made && *made ? (*made)->id : std::string();
}

// Keeps the order in which document::tasks gives the tasks. A document that cannot be read is
// reported and gives no titles.
std::vector<std::string> titles(const workspace::List& list) {
  std::vector<std::string> out;
  auto tasks = document::tasks(*list.document().value());
  EXPECT_TRUE(tasks);
  if (tasks) {
    for (const auto& t : *tasks) out.push_back(t.draft.title);
  }
  return out;
}

// Use it only on operations that carry a document, such as register and sync. A remove has null
// there, and neither that nor the decoding is checked here.
std::vector<std::uint8_t> decoded(const Value& operation) {
  return *workspace::base64_decode(operation["document"].get<std::string>());
}

// Gives "action id" for each operation in plan order, so one comparison checks the choice of
// operations, their targets and their order.
std::vector<std::string> actions(const Value& plan) {
  std::vector<std::string> out;
  for (const auto& op : plan) out.push_back(op["action"].get<std::string>() + " " + op["listId"].get<std::string>());
  return out;
}

// The account server's list store: documents kept by list id, merged with
// the list document's own guards.
class Store {
 public:
  // Runs one planned operation against the store and brings the answer
  // back, as the runtime does.
  Result<void> run(Workspace& w, const Value& op) {
    // Comes before the store is touched, as a registration has to be marked as tried before it is
    // sent. If the workspace no longer agrees with the operation, the store stays as it was.
    if (auto ok = start_list_request(w, op); !ok) return ok;
    const std::string id = op["listId"];
    const std::string action = op["action"];
    // Stays empty for register and remove, whose acceptance needs no document.
    std::vector<std::uint8_t> answer;
    if (action == "register") {
      documents_[id] = decoded(op);
    } else if (action == "sync") {
      // The store keeps the merge of both documents and answers with the whole of it. The sending
      // device therefore also receives what other devices stored earlier.
      auto stored = document::Document::load(documents_.at(id));
      EXPECT_TRUE(stored);
      EXPECT_TRUE(stored->merge(decoded(op)));
      documents_[id] = stored->save();
      answer = documents_[id];
    } else if (action == "download") {
      answer = documents_.at(id);
    } else if (action == "remove") {
      documents_.erase(id);
    }
    return accept_list_response(w, op, answer);
  }

  // The account's profile and directory: every stored list, owned by the
  // account and active.
  void refresh(Workspace& w) {
    std::vector<account::ProfileList> lists;
    std::vector<std::string> ids;
    for (const auto& [id, bytes] : documents_) {
      lists.push_back(profile_list(id, true, true));
      ids.push_back(id);
    }
    // The profile is accepted first and the directory second, both for the identity the workspace
    // holds, so connect has to come before refresh. A registered list becomes active only through
    // this pair. An ASSERT that fails here leaves this function only, and the calling test goes
    // on.
    auto done = accept_profile(w, *w.account.identity, profile_text(profile(lists)), counter());
    ASSERT_TRUE(done) << done.error();
    done = accept_directory(w, *w.account.identity, directory_bytes(ids), counter());
    ASSERT_TRUE(done) << done.error();
  }

  // Public so that a test can see whether a document is still stored. Being a map, it gives
  // refresh its lists in id order.
  std::map<std::string, std::vector<std::uint8_t>> documents_;
};

// Connects the workspace as `device` through an approved poll.
void connect(Workspace& w, const std::string& device) {
  // Valid for another 60 seconds at kNow, the time the answer is accepted. The poll path below has
  // to name this request's id, kListB.
  w.account.pending = browser_approval(kNow + 60);
  AccountRequest poll = account_request(w);
  poll.method = "POST";
  poll.path = "/api/connect/" + kListB + "/poll";
  // The device id comes from the answer, which is how two workspaces become two devices of one
  // account. The workspace then has an identity but still no profile, so nothing is planned until
  // a test sets or accepts one.
  std::string answer = R"({"status":"approved","accountId":")" + kAccount + R"(","email":")" + kEmail +
                       R"(","deviceId":")" + device + R"(","token":")" + kToken + R"("})";
  auto reply = accept_account(w, poll, answer, kNow, counter());
  ASSERT_TRUE(reply) << reply.error();
}

TEST(ListSyncTest, NothingIsPlannedBeforeTheFirstProfile) {
  Workspace w = with_list();
  EXPECT_EQ(sync_requests(w), Value::array());
  connect(w, kDevice);
  EXPECT_EQ(sync_requests(w), Value::array());
}

// The plan goes through the workspace's own lists in their order, then the removals, then the
// downloads, so "register" for the first list precedes "sync" for the second.
TEST(ListSyncTest, PlansSyncRegisterRemoveThenDownload) {
  Workspace w = with_list("One");
  ASSERT_TRUE(w.create_list("Two", "#112233"));
  ASSERT_TRUE(w.create_list("Three", "#112233"));
  connect(w, kDevice);
  const std::string one = w.lists[0].id, two = w.lists[1].id, three = w.lists[2].id;
  const std::string gone = "00000000-0000-4000-8000-00000000aaaa";
  const std::string remote = "00000000-0000-4000-8000-00000000bbbb";
  const std::string inactive = "00000000-0000-4000-8000-00000000cccc";
  auto& links = w.account.links;
  // "One" gets no binding and is registered, and "Two" is bound and active, so it is synced.
  // "Three" is bound in another environment and left out. The removing binding has no local list
  // and still yields a remove. Of the two ids unknown here, only the one the profile calls active
  // is downloaded.
  links[two] = binding(Membership::active, true, true);
  links[three] = binding(Membership::active, true, false, false, kAccount, Environment::local);
  links[gone] = binding(Membership::removing);
  w.account.profile = profile({profile_list(two, true, true), profile_list(remote, false, true),
                               profile_list(inactive, false, false)});
  w.account.directory_list_ids = {two, remote, inactive};
  Value plan = sync_requests(w);
  EXPECT_EQ(actions(plan), (std::vector<std::string>{"register " + one, "sync " + two, "remove " + gone,
                                                      "download " + remote}));
  const Value& sync = plan[1];
  // An operation carries what is needed to send it, such as origin, token and device, and also the
  // access generation it was planned under. The later steps compare that with the workspace to
  // find stale answers.
  EXPECT_EQ(sync["active"], true);
  EXPECT_EQ(sync["origin"], "https://orvel.app");
  EXPECT_EQ(sync["token"], kToken);
  EXPECT_EQ(sync["deviceId"], kDevice);
  EXPECT_EQ(sync["accessGeneration"], w.account.accessGeneration);
  EXPECT_EQ(decoded(sync), w.lists[1].document().value()->save());
  EXPECT_TRUE(plan[2]["document"].is_null());
  EXPECT_EQ(plan[2]["active"], false);
  // Pins the number of members, so adding or dropping one in an operation shows up here.
  EXPECT_EQ(plan[0].size(), 10u);
}

TEST(ListSyncTest, RegistrationWaitsForTheProfileToAgree) {
  Workspace w = with_list();
  connect(w, kDevice);
  const std::string id = w.lists[0].id;
  // listed_owned is empty when the profile does not list the id; otherwise it tells whether the
  // account owns the listed one.
  struct Case {
    bool attempted;
    std::optional<bool> listed_owned;
    bool planned;
  };
  // An id the profile does not list can be registered. If the profile lists it as owned, only a
  // registration already tried is planned again, as the listing may stem from that try. If it is
  // listed but not owned, nothing is planned, tried or not.
  const Case cases[] = {{false, std::nullopt, true}, {false, true, false}, {true, true, true},
                        {true, false, false},         {false, false, false}};
  for (const auto& c : cases) {
    w.account.links[id] = binding(Membership::pending, true, false, c.attempted);
    w.account.profile = c.listed_owned ? profile({profile_list(id, *c.listed_owned, true)}) : profile();
    EXPECT_EQ(sync_requests(w).size(), c.planned ? 1u : 0u) << c.attempted << " " << c.listed_owned.has_value();
  }
}

TEST(ListSyncTest, EveryStepRechecksTheOperation) {
  Workspace w = with_list();
  connect(w, kDevice);
  const std::string id = w.lists[0].id;
  w.account.links[id] = binding(Membership::active, true, true);
  w.account.profile = profile({profile_list(id, true, true)});
  Value op = sync_requests(w)[0];
  // The untouched operation has to pass first; otherwise the refusals below would prove nothing
  // about the single change each case makes.
  ASSERT_TRUE(check_list_request(w, op));

  const std::string changed = "The account or list access changed. The old response was ignored.";
  struct Case {
    const char* what;
    void (*change)(Workspace&, Value&);
    std::string sentence;
  };
  // Each case changes the workspace or the operation after planning. The second one breaks two
  // things at once and fixes the order of the checks: a missing list id is reported before a
  // missing connection.
  const Case cases[] = {
      {"no list id", [](Workspace&, Value& o) { o.erase("listId"); }, "The list request has no identity."},
      {"no list id while disconnected",
       [](Workspace& w, Value& o) {
         o.erase("listId");
         w.account.identity.reset();
       },
       "The list request has no identity."},
      {"disconnected", [](Workspace& w, Value&) { w.account.identity.reset(); }, "The device is disconnected."},
      {"new generation", [](Workspace& w, Value&) { w.account.identity->generation = kAccess; }, changed},
      {"new access", [](Workspace& w, Value&) { w.account.accessGeneration = kGeneration; }, changed},
      {"list deleted", [](Workspace& w, Value&) { w.lists.clear(); }, changed},
      {"flag off", [](Workspace& w, Value&) { w.account.links.begin()->second.active = false; }, changed},
      {"unknown action", [](Workspace&, Value& o) { o["action"] = "merge"; }, changed},
      {"action not text", [](Workspace&, Value& o) { o["action"] = 1; }, changed},
  };
  for (const auto& c : cases) {
    // Fresh copies keep one case's change from reaching the next.
    Workspace copy = w;
    Value o = op;
    c.change(copy, o);
    EXPECT_EQ(check_list_request(copy, o).error(), c.sentence) << c.what;
    // Read after the change, so it measures only what the refused calls do. Checking, denying and
    // accepting have to give the same sentence, and neither denying nor accepting may raise the
    // revision. The empty answer is not what is reported, because the operation is checked first.
    std::uint64_t revision = copy.revision;
    EXPECT_EQ(deny_list_request(copy, o, counter()).error(), c.sentence) << c.what;
    EXPECT_EQ(accept_list_response(copy, o, {}).error(), c.sentence) << c.what;
    EXPECT_EQ(copy.revision, revision) << c.what;
  }
}

// Every registration of a pass refused, as when another account holds
// each id: the later refusals come back after the first one changed the
// access, and are kept all the same.
TEST(ListSyncTest, EveryRefusedRegistrationOfAPassIsKept) {
  Workspace w = with_list("One");
  ASSERT_TRUE(w.create_list("Two", "#112233"));
  ASSERT_TRUE(w.create_list("Three", "#112233"));
  connect(w, kDevice);
  w.account.profile = profile();
  Value plan = sync_requests(w);
  ASSERT_EQ(actions(plan).size(), 3u);
  // All three are started before the first refusal comes back, as when the requests of a pass are
  // under way together.
  for (const auto& op : plan) ASSERT_TRUE(start_list_request(w, op));
  // One counter serves the whole pass. A new counter() for each refusal would give ...000000000001
  // again each time, and a later change of access would not be visible.
  auto ids = counter();
  // Counts operations whose access generation is already out of date when their refusal arrives.
  // At least one is required below, so that the test cannot pass without meeting the case it is
  // about.
  int after_a_change = 0;
  for (const auto& op : plan) {
    if (op["accessGeneration"] != w.account.accessGeneration) ++after_a_change;
    auto denied = deny_list_request(w, op, ids);
    EXPECT_TRUE(denied) << op["listId"] << ": " << (denied ? "" : denied.error());
  }
  EXPECT_GE(after_a_change, 1);
  for (const auto& l : w.lists) EXPECT_EQ(w.account.links.at(l.id).membership, Membership::removed) << l.id;
  // The lists are still here and the profile does not list them, yet a removed binding keeps them
  // from being registered again.
  EXPECT_EQ(sync_requests(w), Value::array());
}

TEST(ListSyncTest, StartMarksARegistrationOnce) {
  Workspace w = with_list();
  connect(w, kDevice);
  w.account.profile = profile();
  Value op = sync_requests(w)[0];
  ASSERT_EQ(op["action"], "register");
  std::uint64_t revision = w.revision;
  ASSERT_TRUE(start_list_request(w, op));
  EXPECT_TRUE(w.account.links.begin()->second.registrationAttempted);
  EXPECT_EQ(w.revision, revision + 1);
  // Starting the same operation again succeeds but changes nothing: the revision rises by 1 for
  // the first start and by 0 for the second.
  ASSERT_TRUE(start_list_request(w, op));
  EXPECT_EQ(w.revision, revision + 1);
}

TEST(ListSyncTest, ARefusedDownloadLeavesARemovedBindingAndIsNotOfferedAgain) {
  Workspace w = with_list();
  connect(w, kDevice);
  const std::string remote = "00000000-0000-4000-8000-00000000bbbb";
  w.account.profile = profile({profile_list(remote, false, true)});
  w.account.directory_list_ids = {remote};
  // Bound but not active, the local list yields no operation, which leaves the download alone in
  // the plan.
  w.account.links[w.lists[0].id] = binding(Membership::active, true, false);
  Value plan = sync_requests(w);
  ASSERT_EQ(actions(plan), std::vector<std::string>{"download " + remote});
  ASSERT_TRUE(deny_list_request(w, plan[0], counter()));
  // The refusal leaves a record for a list that was never stored here. Without it the profile and
  // directory, which still name the list, would have it offered again in the last check. The new
  // access generation is the first identifier drawn from the counter.
  EXPECT_EQ(w.account.links.at(remote), binding(Membership::removed, false));
  EXPECT_EQ(w.account.accessGeneration, "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(sync_requests(w), Value::array());
}

// A refusal weighed after a fresh read of the account: a list the account
// still lists stays bound; one it no longer lists is detached.
TEST(ListSyncTest, ARefusalDetachesOnlyAListTheAccountNoLongerLists) {
  // The profile lists the id in both rounds and only the directory differs, so it is the directory
  // that decides.
  for (bool listed : {true, false}) {
    Workspace w = with_list();
    connect(w, kDevice);
    const std::string id = w.lists[0].id;
    w.account.profile = profile({profile_list(id, true, true)});
    w.account.links[id] = binding(Membership::active, true, true);
    if (listed) w.account.directory_list_ids = {id};
    Value plan = sync_requests(w);
    ASSERT_EQ(actions(plan), std::vector<std::string>{"sync " + id});
    std::uint64_t revision = w.revision;
    auto detached = confirm_list_refusal(w, plan[0], counter());
    ASSERT_TRUE(detached) << detached.error();
    // The result tells whether the list was detached, not whether the call succeeded. A list that
    // stays bound leaves the revision as it was; a detached one raises it by 1.
    EXPECT_EQ(*detached, !listed);
    EXPECT_EQ(w.account.links.at(id).membership, listed ? Membership::active : Membership::removed) << listed;
    EXPECT_EQ(w.revision, listed ? revision : revision + 1) << listed;
  }
}

// A list of the person's own that the account refused is bound again on
// request: it waits as a tried registration, so the next read of an account
// that still holds it takes it up, and the next plan offers it otherwise.
TEST(ListSyncTest, ARefusedOwnedListConnectsAgainOnRequest) {
  Workspace w = with_list();
  connect(w, kDevice);
  const std::string id = w.lists[0].id;
  w.account.profile = profile();
  w.account.links[id] = binding(Membership::removed, true, false);
  const std::string refusal = "Only a list of yours that left the account can be connected to it again.";
  // Goes through prepare_account with the command text, so parsing the op is part of what is
  // checked. The id is put into the JSON as it stands.
  auto reconnect = [&](Workspace& on, const std::string& list) {
    return prepare_account(on, R"({"op":"account_reconnect_list","list_id":")" + list + R"("})", kNow, counter());
  };
  {
    // The refused cases run on a copy, so that w still holds the removed, owned binding when the
    // real request is made.
    Workspace other = w;
    other.account.links[id] = binding(Membership::active, true, true);
    EXPECT_EQ(reconnect(other, id).error(), refusal) << "a bound list";
    other.account.links[id] = binding(Membership::removed, false, false);
    EXPECT_EQ(reconnect(other, id).error(), refusal) << "another account's list";
    EXPECT_EQ(reconnect(other, "00000000-0000-4000-8000-00000000cccc").error(), refusal) << "no such list here";
  }
  auto request = reconnect(w, id);
  ASSERT_TRUE(request) << request.error();
  // Reconnecting does not register at once: the request it prepares reads the account first.
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->path, "/api/account");
  // Marked as tried although nothing was sent now. RegistrationWaitsForTheProfileToAgree shows why
  // this matters: an id the profile lists as owned is planned only if a registration was tried.
  EXPECT_EQ(w.account.links.at(id), binding(Membership::pending, true, false, true));
  EXPECT_EQ(actions(sync_requests(w)), std::vector<std::string>{"register " + id}) << "offered to the account again";

  // The account still held it: the profile and directory take it up.
  auto done = accept_profile(w, *w.account.identity, profile_text(profile({profile_list(id, true, true)})), counter());
  ASSERT_TRUE(done) << done.error();
  done = accept_directory(w, *w.account.identity, directory_bytes({id}), counter());
  ASSERT_TRUE(done) << done.error();
  // The binding goes from pending to active without a registration being sent, and the mark of the
  // earlier try stays set.
  EXPECT_EQ(w.account.links.at(id), binding(Membership::active, true, true, true));
}

TEST(ListSyncTest, ADownloadBeyond32ListsAddsNothing) {
  Workspace w = with_list();
  while (w.lists.size() < workspace::kMaxLists) ASSERT_TRUE(w.create_list("More", "#112233"));
  connect(w, kDevice);
  // A second workspace serves only as the source of a valid document with a list id that w does
  // not have.
  Workspace source = with_list("Remote");
  const std::string remote = source.lists[0].id;
  w.account.profile = profile({profile_list(remote, true, true)});
  w.account.directory_list_ids = {remote};
  // Inactive bindings keep the 32 local lists out of the plan, so it holds just the download. The
  // plan offers the download even though the workspace is full; the limit is applied when the
  // answer is accepted.
  for (const auto& l : w.lists) w.account.links[l.id] = binding(Membership::active, true, false);
  Value plan = sync_requests(w);
  ASSERT_EQ(actions(plan), std::vector<std::string>{"download " + remote});
  auto links = w.account.links;
  EXPECT_EQ(accept_list_response(w, plan[0], source.lists[0].document().value()->save()).error(),
            "This device has reached its 32-list limit. The incoming list has not replaced local data.");
  EXPECT_EQ(w.lists.size(), workspace::kMaxLists);
  // No binding may be left for the list that was turned away, not even a removed one.
  EXPECT_EQ(w.account.links, links);
}

TEST(ListSyncTest, TwoDevicesShareOneListThroughTheStore) {
  Store store;
  Workspace a = with_list("Shared");
  const std::string shared = a.lists[0].id;
  connect(a, kDevice);
  // The store is still empty, but this gives the workspace its first profile, without which
  // nothing is planned.
  store.refresh(a);

  // Device A registers its list; the next refresh confirms it.
  Value plan = sync_requests(a);
  ASSERT_EQ(actions(plan), std::vector<std::string>{"register " + shared});
  ASSERT_TRUE(store.run(a, plan[0]));
  // An accepted registration leaves the list inactive. It takes the next profile and directory,
  // which now name it, to make it active.
  EXPECT_EQ(a.list_sharing(shared).dump(), R"({"owned":true,"status":"inactive"})");
  store.refresh(a);
  EXPECT_TRUE(a.list_active(shared));

  // Device B, with a list of its own, downloads the shared one.
  Workspace b = with_list("Mine");
  const std::string mine = b.lists[0].id;
  connect(b, kOtherDevice);
  store.refresh(b);
  plan = sync_requests(b);
  ASSERT_EQ(actions(plan), (std::vector<std::string>{"register " + mine, "download " + shared}));
  // Only the download is run. B's own list stays unregistered and may stand ahead in later plans,
  // which is why they are read from the back.
  ASSERT_TRUE(store.run(b, plan[1]));
  ASSERT_TRUE(b.list(shared));
  EXPECT_EQ(b.lists.back().id, shared);
  // Unlike a registration, a download makes the list active at once, with no refresh in between.
  EXPECT_TRUE(b.list_active(shared));

  // An edit on A reaches B through two syncs.
  add_task(*a.list(shared), "Buy milk");
  plan = sync_requests(a);
  ASSERT_EQ(actions(plan), std::vector<std::string>{"sync " + shared});
  // Taken before the whole run, so it also shows that starting a sync does not raise the revision.
  // A's own edit comes back in the answer and counts as nothing new.
  std::uint64_t revision = a.revision;
  ASSERT_TRUE(store.run(a, plan[0]));
  EXPECT_EQ(a.revision, revision) << "the store's answer held nothing new for A";
  revision = b.revision;
  plan = sync_requests(b);
  ASSERT_EQ(actions(plan).back(), "sync " + shared);
  ASSERT_TRUE(store.run(b, plan.back()));
  EXPECT_EQ(titles(*b.list(shared)), std::vector<std::string>{"Buy milk"});
  EXPECT_EQ(b.revision, revision + 1);

  // A document of another list is refused and the local list stays.
  plan = sync_requests(b);
  auto heads = b.list(shared)->document().value()->heads();
  // The operation names the shared list but the answer is B's other document. The heads are
  // compared before and after to show that no part of it was merged.
  EXPECT_EQ(accept_list_response(b, plan.back(), b.list(mine)->document().value()->save()).error(),
            "The remote document belongs to another list. No local tasks were merged.");
  EXPECT_EQ(b.list(shared)->document().value()->heads(), heads);

  // A deletes the list; the removal reaches the store.
  std::optional<workspace::SavedList> replacement;
  ASSERT_TRUE(workspace::remove_list(a, shared, replacement));
  plan = sync_requests(a);
  ASSERT_EQ(actions(plan).back(), "remove " + shared);
  ASSERT_TRUE(store.run(a, plan.back()));
  // The binding stays as removed after the store has dropped the document; the entry is not
  // erased.
  EXPECT_EQ(a.account.links.at(shared).membership, Membership::removed);
  EXPECT_FALSE(store.documents_.contains(shared));
}

// A grant follows its task's schedule: the task rescheduled elsewhere loses
// it, a task only renamed keeps it.
TEST(ListSyncTest, MergeDropsGrantsOfRescheduledTasksOnly) {
  Workspace w = with_list();
  auto& list = w.lists[0];
  std::string kept = add_task(list, "Kept");
  std::string edited = add_task(list, "Edited");
  std::string renamed = add_task(list, "Renamed");
  // The copy plays the other device: it starts with the same list id and the same three tasks, so
  // its document can be merged back below.
  Workspace other = w;
  auto& remote = other.lists[0];
  auto task = *document::tasks(*remote.document().value());
  for (const auto& t : task) {
    if (t.id != edited && t.id != renamed) continue;
    Draft d = t.draft;
    // Moves the due time by one hour for one task and changes only the title of another; "Kept" is
    // skipped above. Each update passes the draft as it was read along with the new one.
    if (t.id == edited) d.due_at += 3600;
    else d.title = "Renamed elsewhere";
    ASSERT_TRUE(document::apply(*remote.document().value(), document::op::Update{t.id, t.draft, d}, kNow));
  }
  // The three grants differ only in task and title, so what decides whether one stays is how its
  // task changed in the merge.
  list.native_grants = {Reminder{kept, kNow + 86400, 1, kNow + 86400, "Kept", ""},
                        Reminder{edited, kNow + 86400, 1, kNow + 86400, "Edited", ""},
                        Reminder{renamed, kNow + 86400, 1, kNow + 86400, "Renamed", ""}};
  std::uint64_t revision = w.revision;
  ASSERT_TRUE(merge_document(w, list.id, remote.document().value()->save()));
  ASSERT_EQ(list.native_grants.size(), 2u);
  // The grants that remain keep their order.
  EXPECT_EQ(list.native_grants[0].task_id, kept);
  EXPECT_EQ(list.native_grants[1].task_id, renamed);
  // Merging the tasks and dropping the grant count as one change of the workspace.
  EXPECT_EQ(w.revision, revision + 1);
  // An id with no list here gets the same sentence as a document of another list.
  EXPECT_EQ(merge_document(w, "00000000-0000-4000-8000-00000000dddd", remote.document().value()->save()).error(),
            "The remote document belongs to another list. No local tasks were merged.");
}

}  // namespace
}  // namespace orvel::flows::testing
