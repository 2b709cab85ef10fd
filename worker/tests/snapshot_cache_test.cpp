// The cached snapshot and native state: what moves them forward, merged
// patches, the page's snapshot from the cache and the typed records.
#include "worker/snapshot_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "desktop/instance.h"
#include "desktop/locale.h"
#include "worker/tests/worker_support.h"
#include "update/messages.h"
#include "worker/messages.h"
#include "base/fail.h"

namespace orvel::worker {
namespace {

using desktop::Surface;
using desktop::UiEvent;
using testing::Harness;
using testing::kList;
using testing::main_page;
using testing::native_state;
using testing::quick_page;

// The fixture adds nothing of its own. Tests built on it drive a running worker through `start()`
// and `ok()`, while the plain `TEST(SnapshotCache, ...)` cases further down call a bare cache with
// no worker around it.
class SnapshotCacheTest : public testing::WorkerFixture {};

TEST_F(SnapshotCacheTest, NativeStatesOnlyMoveForward) {
  // The first argument of `native_state` is the runtime revision and the second is the revision of
  // the snapshot inside it. The two are compared separately, so this start leaves the worker at
  // runtime 9 with snapshot 4.
  h.runtime->ops["runtime_start"] = [](const json::Value&) { return native_state(9, 4); };
  start();
  ok(main_page, {{"op", "host_ready"}});
  // Whatever starting up and `host_ready` posted is dropped here, because the checks below count
  // events from the beginning of the list.
  h.posted->events.clear();
  json::Value sync = json::Value::array({{{"list_id", kList}, {"status", "synced"}}});

  // Runtime revision 7 is behind 9, so the state is passed over even though its snapshot 5 is
  // newer than the cached 4. A late state is an ordinary event and not an error: the call still
  // succeeds, and neither the snapshot nor the sync status reaches the page.
  ASSERT_TRUE(worker->accept_native(native_state(7, 5, json::Value::array(), json::Value::array(), sync)));
  EXPECT_EQ(worker->cache().revision(), 9u);
  EXPECT_TRUE(h.posted->events.empty());

  // Runtime 10 is ahead of 9 while snapshot 4 equals the cached one. The state is taken in, but
  // only the sync status is news, so the page gets `orvel:sync` and no `orvel:snapshot`.
  ASSERT_TRUE(worker->accept_native(native_state(10, 4, json::Value::array(), json::Value::array(), sync)));
  EXPECT_EQ(worker->cache().revision(), 10u);
  EXPECT_TRUE(h.posted->dispatched("orvel:snapshot").empty());
  auto synced = h.posted->dispatched("orvel:sync");
  ASSERT_EQ(synced.size(), 1u);
  // The runtime's `list_id` reaches the page as `listId`, and a sync record that carries no error
  // is given an explicit null.
  EXPECT_EQ(synced[0].detail, (json::Value{{"lists", json::Value::array({{{"listId", kList}, {"status", "synced"}, {"error", nullptr}}})}}));

  // The same sync records arrive a second time. Events were not cleared in between, so a count
  // still at 1 shows that an unchanged status is not posted again.
  ASSERT_TRUE(worker->accept_native(native_state(11, 6, json::Value::array(), json::Value::array(), sync)));
  EXPECT_EQ(h.posted->dispatched("orvel:sync").size(), 1u);
  auto snapshots = h.posted->dispatched("orvel:snapshot");
  ASSERT_EQ(snapshots.size(), 1u);
  // The event names the new revision alone and carries no tasks.
  EXPECT_EQ(snapshots[0].detail, (json::Value{{"revision", 6}}));

  // A state that carries an older snapshot is dropped whole.
  ASSERT_TRUE(worker->accept_native(native_state(12, 5)));
  // Runtime 12 is ahead of 11, but snapshot 5 is behind 6. The revision staying at 11 shows that
  // the runtime half was not taken in by itself.
  EXPECT_EQ(worker->cache().revision(), 11u);
  // 1.5 is a number but not a whole one, and it is refused rather than cut to 1. This state has no
  // snapshot either, yet the error is the one about the revision.
  EXPECT_EQ(worker->accept_native(json::Value{{"runtimeRevision", 1.5}}).error(), messages::revision_invalid);
}

TEST_F(SnapshotCacheTest, CommandPatchesMergeIntoTheCachedSnapshot) {
  json::Value tasks = json::Value::array({{{"listId", kList}, {"id", "a"}, {"title", "A"}},
                                          {{"listId", kList}, {"id", "b"}, {"title", "B"}}});
  h.runtime->ops["runtime_start"] = [&](const json::Value&) { return native_state(1, 1, tasks); };
  start();
  // `baseCursor` 1 is the cursor of the cached snapshot, which is what lets this patch be merged.
  // It replaces task a, removes task b and brings the lists as a full array.
  json::Value patch = {{"revision", 2},
                       {"cursor", {{"revision", 2}}},
                       {"baseCursor", {{"revision", 1}}},
                       {"lists", json::Value::array({{{"id", kList}}})},
                       {"changedTasks", json::Value::array({{{"listId", kList}, {"id", "a"}, {"title", "A2"}}})},
                       {"removedTasks", json::Value::array({{{"listId", kList}, {"id", "b"}}})}};
  // `patch` is captured by reference, so the edits to it further down change what the next
  // `update_task` answers.
  h.runtime->ops["update_task"] = [&](const json::Value&) { return patch; };
  // The page receives the runtime's patch unaltered; merging happens only in the worker's own
  // copy.
  EXPECT_EQ(ok(main_page, {{"op", "update_task"}}), patch);
  EXPECT_EQ(testing::cached_tasks(worker->cache()),
            json::Value::array({{{"listId", kList}, {"id", "a"}, {"title", "A2"}}}));
  // `baseCursor` describes the patch and not the workspace, so it must not end up in the merged
  // snapshot.
  EXPECT_FALSE(worker->cache().snapshot().contains("baseCursor"));
  // The merge needed nothing beyond the patch, so no `snapshot` request went to the runtime.
  EXPECT_TRUE(h.runtime->seen("snapshot").empty());

  // The same revision again changes nothing; a patch on another base asks once.
  ok(main_page, {{"op", "update_task"}});
  EXPECT_TRUE(h.runtime->seen("snapshot").empty());
  // Revision 3 is newer than the cached 2, but its base 0 is not the cached cursor, so the changes
  // have nothing to be applied to. The worker has to fetch a snapshot instead.
  patch["revision"] = 3;
  patch["baseCursor"] = {{"revision", 0}};
  h.runtime->ops["snapshot"] = [](const json::Value&) {
    return json::Value{{"revision", 3}, {"cursor", {{"revision", 3}}}, {"lists", json::Value::array()}, {"tasks", json::Value::array()}};
  };
  ok(main_page, {{"op", "update_task"}});
  // The earlier checks saw no such request, so this single one belongs to the patch that did not
  // fit.
  EXPECT_EQ(h.runtime->seen("snapshot").size(), 1u);
  EXPECT_EQ(worker->cache().snapshot()["revision"], 3);
}

// The page's snapshot without a cursor: the runtime is asked only for the
// patch since the cached snapshot, and for the whole of it only when a
// patch names tasks or the lists moved.
TEST_F(SnapshotCacheTest, ThePagesSnapshotIsServedFromTheCache) {
  json::Value tasks = json::Value::array({{{"listId", kList}, {"id", "a"}, {"title", "A"}}});
  h.runtime->ops["runtime_start"] = [&](const json::Value&) { return native_state(1, 1, tasks); };
  const json::Value cursor = {{"revision", 1}};
  // This differs from the cached snapshot in both revision and tasks (2 and none, against 1 and
  // task a), so a comparison tells which of the two the page was given.
  const json::Value full = {{"revision", 2},
                            {"cursor", {{"revision", 2}}},
                            {"lists", json::Value::array({{{"id", kList}}})},
                            {"tasks", json::Value::array()}};
  // Each patch is based on cursor 1, the cached one. The cases differ only in revision, changed
  // tasks and lists; `removedTasks` stays empty throughout.
  auto patch = [&](std::uint64_t revision, json::Value changed, json::Value lists) {
    return json::Value{{"revision", revision}, {"cursor", {{"revision", revision}}}, {"baseCursor", cursor},
                       {"lists", std::move(lists)}, {"changedTasks", std::move(changed)},
                       {"removedTasks", json::Value::array()}};
  };
  const json::Value one_list = json::Value::array({{{"id", kList}}});
  const json::Value two_lists = json::Value::array({{{"id", "other"}}, {{"id", kList}}});
  struct Case {
    const char* what;
    json::Value answer;  // the runtime's answer to the cached cursor (null: a refusal)
    bool whole;          // the whole snapshot is asked for then
  };
  const Case cases[] = {
      {"nothing changed", patch(1, json::Value::array(), one_list), false},
      {"only beside the tasks", patch(2, json::Value::array(), one_list), false},
      {"a task changed", patch(2, json::Value::array({{{"listId", kList}, {"id", "a"}, {"title", "B"}}}), one_list),
       true},
      {"a list added", patch(2, json::Value::array(), two_lists), true},
      {"the patch refused", nullptr, true},
  };
  for (const auto& c : cases) {
    h.runtime->requests.clear();
    // Starting again for every case puts the cache back at revision 1. Otherwise a case that moved
    // it to 2 would change the cursor the next one sends.
    start();
    // The presence of `cursor` tells the two requests apart: with it the runtime is asked for a
    // patch, without it for the whole snapshot.
    h.runtime->ops["snapshot"] = [&](const json::Value& r) -> Result<json::Value> {
      if (!r.contains("cursor")) return full;
      if (c.answer.is_null()) return std::unexpected(std::string("The cursor is stale."));
      return c.answer;
    };
    json::Value page = testing::as_page_reads(ok(main_page, {{"op", "snapshot"}}));
    auto asked = h.runtime->seen("snapshot");
    ASSERT_FALSE(asked.empty()) << c.what;
    // The page sent no cursor; the worker put in the cached one. This first request is the same in
    // all the cases, and the answer to it decides whether a second follows.
    EXPECT_EQ(asked[0], (json::Value{{"op", "snapshot"}, {"cursor", cursor}})) << c.what;
    // This has to be an `ASSERT`, since `asked[1]` is read below when the whole snapshot is
    // expected.
    ASSERT_EQ(asked.size(), c.whole ? 2u : 1u) << c.what;
    if (c.whole) {
      EXPECT_EQ(asked[1], (json::Value{{"op", "snapshot"}})) << c.what;
      EXPECT_EQ(page, full) << c.what;
      continue;
    }
    // The page gets the patch's revision, cursor and lists joined with the cached tasks, and none
    // of the keys that only describe a patch. For the case "only beside the tasks" that is
    // revision 2 together with the task still titled A.
    json::Value expected = c.answer;
    for (const char* key : {"baseCursor", "changedTasks", "removedTasks"}) expected.erase(key);
    expected["tasks"] = tasks;
    EXPECT_EQ(page, expected) << c.what;
    // Serving the page also moves the cache: to revision 2 when something beside the tasks
    // changed, while "nothing changed" leaves it at 1. The tasks are kept either way.
    EXPECT_EQ(worker->cache().snapshot()["revision"], c.answer["revision"]) << c.what;
    EXPECT_EQ(testing::cached_tasks(worker->cache()), tasks) << c.what;
  }

  // A cursor of the page's own goes to the runtime as it stands.
  h.runtime->ops["snapshot"] = [&](const json::Value&) { return full; };
  h.runtime->requests.clear();
  // Cursor 7 is not the cached one. Exactly one request, equal to the page's, shows that the
  // worker neither replaced the cursor nor asked with its own first.
  json::Value own = {{"op", "snapshot"}, {"cursor", {{"revision", 7}}}};
  ok(main_page, own);
  EXPECT_EQ(h.runtime->seen("snapshot"), std::vector<json::Value>{own});
}

TEST_F(SnapshotCacheTest, APageNotYetReadyIsSentTheVisibleListsTasksFirst) {
  auto task = [](const char* list, const char* id) { return json::Value{{"listId", list}, {"id", id}, {"title", id}}; };
  // A task with `completedAt` set counts as finished. It is left out of `unfinishedCounts`, but is
  // still sent when its list is the one shown.
  auto done = [&](const char* list, const char* id) {
    json::Value t = task(list, id);
    t["completedAt"] = 1000;
    return t;
  };
  // Each list has two tasks, and 2 and 5 are finished. That gives the unfinished counts a 1, b 2
  // and c 1 expected below.
  const json::Value tasks = json::Value::array(
      {task("a", "1"), done("a", "2"), task("b", "3"), task("b", "4"), done("c", "5"), task("c", "6")});
  auto lists = [](bool a, bool b, bool c) {
    return json::Value::array({{{"id", "a"}, {"visible", a}}, {{"id", "b"}, {"visible", b}}, {{"id", "c"}, {"visible", c}}});
  };
  struct Case {
    const char* what;
    json::Value lists;
    const char* active;
    // The largest number of tasks the first answer may carry uncut. The six tasks here are within
    // a limit of 6 and over a limit of 5.
    std::size_t whole_up_to;
    bool from_runtime;  // the cache cannot answer, the runtime's whole answer is cut
    std::vector<std::string> sent;  // ids; empty with `whole`
    bool whole;
  };
  // The remembered list is sent if it is visible. If not, the first visible one takes its place:
  // with a hidden and b and c shown, b's tasks 3 and 4 go out. With no list visible, no tasks are
  // sent at all. List c gives 5 and 6, finished task included.
  const Case cases[] = {
      {"the remembered list shown", lists(true, true, false), "b", 5, false, {"3", "4"}, false},
      {"the remembered list hidden", lists(false, true, true), "a", 5, false, {"3", "4"}, false},
      {"no list shown", lists(false, false, false), "a", 5, false, {}, false},
      {"as many tasks as a whole first answer holds", lists(true, true, true), "c", 6, false, {}, true},
      {"answered by the runtime", lists(true, true, true), "c", 5, true, {"5", "6"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json::Value state = native_state(1, 1, tasks);
    state["snapshot"]["lists"] = c.lists;
    state["snapshot"]["activeListId"] = c.active;
    json::Value whole = state["snapshot"];
    h.runtime->ops["runtime_start"] = [&](const json::Value&) { return state; };
    // With a cursor, the answer is a patch at the same revision that names no tasks, so the cached
    // tasks can be used. Refusing it in the `from_runtime` case forces the second request, whose
    // whole answer must be cut in the same way.
    h.runtime->ops["snapshot"] = [&](const json::Value& r) -> Result<json::Value> {
      if (!r.contains("cursor")) return whole;
      if (c.from_runtime) return std::unexpected(std::string("The cursor is stale."));
      json::Value patch = whole;
      patch.erase("tasks");
      patch["baseCursor"] = r["cursor"];
      patch["changedTasks"] = json::Value::array();
      patch["removedTasks"] = json::Value::array();
      return patch;
    };
    // The limit is set before `start`, which takes the host over by move.
    Host host = h.host();
    host.whole_first_answer = c.whole_up_to;
    start(std::move(host));

    json::Value first = testing::as_page_reads(ok(main_page, {{"op", "snapshot"}}));
    if (c.whole) {
      EXPECT_EQ(first, whole);
    } else {
      std::vector<std::string> sent;
      for (const auto& t : first["tasks"]) sent.push_back(t["id"]);
      EXPECT_EQ(sent, c.sent);
      json::Value rest = first;
      // `tasksFollow` tells the page that this answer is partial, and it is given no cursor along
      // with it.
      EXPECT_EQ(rest["tasksFollow"], true);
      EXPECT_TRUE(rest["cursor"].is_null());
      // Every list's unfinished tasks, those not sent included.
      EXPECT_EQ(rest["unfinishedCounts"], (json::Value{{"a", 1}, {"b", 2}, {"c", 1}}));
      // Apart from these four keys the cut answer must equal the whole snapshot, so lists, active
      // list and revision arrive complete from the start.
      for (const char* key : {"tasks", "tasksFollow", "cursor", "unfinishedCounts"}) rest.erase(key);
      json::Value expected = whole;
      for (const char* key : {"tasks", "cursor"}) expected.erase(key);
      EXPECT_EQ(rest, expected);
    }
    // Once ready, the page is sent every task.
    ok(main_page, {{"op", "host_ready"}});
    // The same request without a cursor is cut before `host_ready` and complete after it, even
    // with more tasks than the limit.
    EXPECT_EQ(testing::as_page_reads(ok(main_page, {{"op", "snapshot"}})), whole);
  }
}

// ---- Typed records ----

TEST(SnapshotCache, ReadsItsRecordsOnceWhenASnapshotArrives) {
  SnapshotCache cache;
  EXPECT_EQ(cache.voice().error(), "The saved voice settings are invalid.");  // none yet
  VoiceSettings voice;
  voice.enabled = true;
  voice.pause_ms = 2400;
  // Two entries here are malformed on purpose: a list without an `id` and a transcript id that is
  // a number. Each is skipped without spoiling its neighbours.
  cache.store({{"revision", 4},
               {"lists", json::Value::array({{{"id", kList}}, {{"id", "second"}}, {{"name", "no id"}}})},
               {"entryDefaults", {{"listId", "second"}}},
               {"acceptedTranscripts", json::Value::array({"a1", 7})},
               {"voice", voice.to_json()}});
  EXPECT_EQ(cache.lists(), (std::vector<std::string>{kList, "second"}));
  EXPECT_TRUE(cache.has_list("second"));
  // Lists are looked up by `id`, so the name of the skipped entry finds nothing.
  EXPECT_FALSE(cache.has_list("no id"));
  ASSERT_TRUE(cache.voice());
  EXPECT_EQ(*cache.voice(), voice);
  EXPECT_EQ(cache.entry_list(), "second");
  EXPECT_TRUE(cache.accepted("a1"));
  // The number 7 is not turned into the text "7".
  EXPECT_FALSE(cache.accepted("7"));

  // A stored snapshot replaces the records as a set, so nothing from revision 4 may linger. A
  // voice entry of the wrong type reads the same as none, and a missing `entryDefaults` gives no
  // entry list.
  cache.store({{"revision", 5}, {"lists", json::Value::array()}, {"voice", "loud"}});
  EXPECT_TRUE(cache.lists().empty());
  EXPECT_EQ(cache.voice().error(), "The saved voice settings are invalid.");
  EXPECT_EQ(cache.entry_list(), std::nullopt);
  EXPECT_FALSE(cache.accepted("a1"));
}

TEST(SnapshotCache, ANativeStateMovesItForwardOnly) {
  struct Case {
    const char* name;
    json::Value state;
    std::string error;  // empty: accepted
    // A stale state is a successful result carrying this mark, so callers have to look at it as
    // well as at the error.
    bool stale = false;
    // Whether the arrival hands over a snapshot, which it does only for one newer than the cached
    // revision.
    bool snapshot = false;
  };
  SnapshotCache cache;
  // The cache now stands at snapshot 5 and runtime revision 3, and the cases are measured against
  // that pair. Being behind in either is enough to be stale: (2, 9) fails on the first number, (4,
  // 4) on the second.
  cache.store({{"revision", 5}});
  cache.keep_native(native_state(3, 5));
  json::Value no_workspace = native_state(4, 5);
  no_workspace.erase("snapshot");
  json::Value bad_revision = native_state(4, 5);
  bad_revision["snapshot"]["revision"] = "five";
  const Case cases[] = {
      {"an older runtime revision", native_state(2, 9), "", true},
      {"an older snapshot", native_state(4, 4), "", true},
      {"the same snapshot", native_state(4, 5), "", false, false},
      {"a newer snapshot", native_state(4, 6), "", false, true},
      {"no runtime revision", json::Value{{"snapshot", {{"revision", 6}}}}, "The native runtime revision is invalid."},
      {"no snapshot", no_workspace, "The native runtime did not return a workspace."},
      {"a snapshot without a revision", bad_revision, "The workspace revision is invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value state = c.state;
    auto arrival = cache.open_native(state);
    if (!c.error.empty()) {
      ASSERT_FALSE(arrival);
      EXPECT_EQ(arrival.error(), c.error);
      continue;
    }
    ASSERT_TRUE(arrival) << arrival.error();
    EXPECT_EQ(arrival->stale, c.stale);
    EXPECT_EQ(arrival->snapshot.has_value(), c.snapshot);
  }
}

// Whether a snapshot still backs a reminder, read from the cached rows and
// from an arriving snapshot, whole or a patch that may not name the task.
TEST(SnapshotCache, AReminderIsBackedByTheRowItsTaskHasOnceTheSnapshotIsTakenIn) {
  const Reminder r{"t1", 1700000060, 2, 1700000060, "Call", ""};
  // Rows hold the due time in milliseconds and reminders in seconds, hence the factor of 1000.
  auto row = [](std::int64_t due_s, std::string alarm = "on") {
    return json::Value{{"listId", kList},       {"id", "t1"},         {"due", due_s * 1000},
                       {"alarm", alarm},        {"cancelled", false}, {"completedAt", nullptr},
                       {"notificationSequenceBase", 1}};
  };
  SnapshotCache cache;
  cache.store({{"revision", 1}, {"cursor", {{"revision", 1}}}, {"tasks", json::Value::array({row(1700000060)})}});
  EXPECT_TRUE(cache.backs(kList, r));
  // The list is part of the lookup, so the same task id under another list does not back the
  // reminder.
  EXPECT_FALSE(cache.backs("other", r));
  // The base cursor matches the cached snapshot, so a task the patch leaves unnamed keeps its
  // cached row. That is why the empty patch still backs the reminder, while an empty whole
  // snapshot does not.
  auto patch = [](json::Value changed, json::Value removed) {
    return json::Value{{"revision", 2}, {"baseCursor", {{"revision", 1}}}, {"changedTasks", std::move(changed)},
                       {"removedTasks", std::move(removed)}};
  };
  struct Case {
    const char* what;
    json::Value incoming;
    bool backed;
  } cases[] = {
      {"a whole snapshot with the row", {{"revision", 2}, {"tasks", json::Value::array({row(1700000060)})}}, true},
      {"a whole snapshot without it", {{"revision", 2}, {"tasks", json::Value::array()}}, false},
      {"a patch that moved its due time", patch(json::Value::array({row(1700000120)}), json::Value::array()), false},
      {"a patch that turned its alarm off", patch(json::Value::array({row(1700000060, "off")}), json::Value::array()),
       false},
      {"a patch that removed it", patch(json::Value::array(), json::Value::array({{{"listId", kList}, {"id", "t1"}}})),
       false},
      {"a patch that does not name it", patch(json::Value::array(), json::Value::array()), true},
  };
  // All cases share one cache, so `backs_after` must only look ahead and not merge. The last case
  // would fail if the removal before it had been applied.
  for (const auto& c : cases) EXPECT_EQ(cache.backs_after(c.incoming, kList, r), c.backed) << c.what;
}

TEST(SnapshotCache, ThePlanKeepsOnlyRemindersThatCanBeShown) {
  json::Value reminder = {{"task_id", "t1"},    {"expected_due", 1700000060}, {"sequence", std::uint32_t{0}},
                          {"at", 1700000060}, {"title", "Call"},             {"body", ""}};
  json::Value no_task = reminder;
  no_task.erase("task_id");
  // Only the first entry is well formed. The others have a number for the list id, text for the
  // time, and a reminder without its task; each is dropped by itself and the rest of the plan is
  // kept.
  json::Value plan = json::Value::array({
      {{"list_id", kList}, {"not_before", 1700000000}, {"reminder", reminder}},
      {{"list_id", 12}, {"not_before", 1700000000}, {"reminder", reminder}},
      {{"list_id", kList}, {"not_before", "soon"}, {"reminder", reminder}},
      {{"list_id", kList}, {"not_before", 1700000000}, {"reminder", no_task}},
  });
  SnapshotCache cache;
  cache.keep_native(native_state(1, 1, json::Value::array(), plan));
  ASSERT_EQ(cache.plan().size(), 1u);
  EXPECT_EQ(cache.plan()[0].list_id, kList);
  EXPECT_EQ(cache.plan()[0].not_before, 1700000000);
  EXPECT_EQ(cache.plan()[0].reminder.task_id, "t1");
  cache.forget_reminders();
  EXPECT_TRUE(cache.plan().empty());
}

}  // namespace
}  // namespace orvel::worker
