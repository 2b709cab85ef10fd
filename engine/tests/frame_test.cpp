/*
 * Sends requests that test the rules around the operations themselves: the accepted clock range,
 * the limit on protected list ids, the revision counter, environment changes and the form of the
 * answer. Many cases break two rules at once, so the sentence that comes back shows which check
 * runs first. The fixture compares the saved workspace around each failure, so a refusal also
 * proves that nothing was half applied.
 */
#include "engine/tests/engine_support.h"

namespace orvel::workspace {
namespace {

using testing_support::EngineTest;
using testing_support::kNow;

constexpr const char* kValidId = "0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01";

// Builds a JSON array of n ids, with bad in place of the one at index bad_at. The default index is
// never reached, so ids(32) is 32 copies of the same valid id.
std::string ids(std::size_t n, std::size_t bad_at = SIZE_MAX, const char* bad = "") {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ",";
    out += "\"" + std::string(i == bad_at ? bad : kValidId) + "\"";
  }
  return out + "]";
}

class Frame : public EngineTest {};

TEST_F(Frame, TimeMustLieIn1970To2199ForEveryOp) {
  // One request that reads, one that searches and one that changes, since the time is checked for
  // each of them.
  for (const char* request : {R"({"op":"snapshot"})", R"({"op":"search","query":"x"})",
                              R"({"op":"create_list","name":"A","colour":"#000000"})"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(fails(request, -1), kDateRange);
    EXPECT_EQ(fails(request, kLastSecond + 1), kDateRange);
    EXPECT_EQ(fails(request, INT64_MAX), kDateRange);
  }
  EXPECT_TRUE(run(R"({"op":"snapshot"})", kLastSecond));
  EXPECT_TRUE(run(R"({"op":"snapshot"})", 0));
}

TEST_F(Frame, ProtectedListIdsAreCheckedBeforeTheStack) {
  // 32 ids pass, so the request gets as far as the empty stack.
  EXPECT_EQ(fails(R"({"op":"undo","protected_list_ids":)" + ids(32) + "}"), "There is nothing to undo.");
  EXPECT_EQ(fails(R"({"op":"redo","protected_list_ids":)" + ids(32) + "}"), "There is nothing to redo.");
  // Counted before any id is checked.
  EXPECT_EQ(fails(R"({"op":"undo","protected_list_ids":)" + ids(33, 0, "x") + "}"), kProtectedLimit);
  EXPECT_EQ(fails(R"({"op":"undo","protected_list_ids":)" + ids(4, 2, "x") + "}"), "The list identity is invalid.");
  // The same UUID as kValidId in capitals: well formed, but not the one accepted spelling.
  EXPECT_EQ(fails(R"({"op":"redo","protected_list_ids":)" + ids(4, 2, "0B6F3C2E-9A41-4D7E-8C55-2F1E6A7B9C01") + "}"),
            "Use a canonical non-nil list UUID.");
  // The list id "x" is invalid too, but the size of the protected list is reported first.
  EXPECT_EQ(fails(R"({"op":"undo_list_deletion","list_id":"x","protected_list_ids":)" + ids(33) + "}"),
            kProtectedLimit);
}

TEST_F(Frame, UndoListDeletionOnlyForTheLatestDeletion) {
  // Nothing has been deleted yet, so even the id of an existing list is refused.
  EXPECT_EQ(fails(R"({"op":"undo_list_deletion","list_id":")" + w.lists[0].id + "\"}"), kDeletionNotLatest);
  std::string a = create_list("A");
  std::string b = create_list("B");
  ok(R"({"op":"delete_list","list_id":")" + a + "\"}");
  EXPECT_EQ(fails(R"({"op":"undo_list_deletion","list_id":")" + b + "\"}"), kDeletionNotLatest);
  ok(R"({"op":"delete_list","list_id":")" + b + "\"}");
  EXPECT_EQ(fails(R"({"op":"undo_list_deletion","list_id":")" + a + "\"}"), kDeletionNotLatest);
  ok(R"({"op":"undo_list_deletion","list_id":")" + b + "\"}");
  // Undone already: the latest undo entry is now the deletion of A.
  EXPECT_EQ(fails(R"({"op":"undo_list_deletion","list_id":")" + b + "\"}"), kDeletionNotLatest);
  ok(R"({"op":"undo_list_deletion","list_id":")" + a + "\"}");
  EXPECT_EQ(w.lists.size(), 3u);
}

TEST_F(Frame, RevisionCapStopsEveryChangeButNotTheSnapshot) {
  // Leaves room for exactly one more change.
  w.revision = kLastRevision - 1;
  ok(R"({"op":"timezone","timezone":"Europe/Oslo"})");
  EXPECT_EQ(w.revision, kLastRevision);
  // Even a change that would alter nothing, such as setting the timezone to Oslo again, is stopped
  // at the cap.
  for (const char* request : {R"({"op":"create_list","name":"A","colour":"#000000"})",
                              R"({"op":"timezone","timezone":"Europe/Oslo"})", R"({"op":"preferences"})",
                              R"({"op":"set_environment","environment":"production"})"}) {
    EXPECT_EQ(fails(request), kRevisionLimit) << request;
  }
  EXPECT_EQ(w.lists.size(), 1u);
  auto snap = ok(R"({"op":"snapshot"})");
  EXPECT_EQ(snap["revision"], kLastRevision);
  EXPECT_EQ(snap["cursor"]["revision"], kLastRevision);
}

TEST_F(Frame, SetEnvironmentToTheSameOneStillMovesTheRevision) {
  auto first = ok(R"({"op":"snapshot"})");
  auto same = ok(R"({"op":"set_environment","environment":"production","cursor":)" + json::dump(first["cursor"]) + "}");
  EXPECT_EQ(same["revision"], 1);
  // A baseCursor with changed and removed tasks marks an answer relative to the cursor sent; the
  // full task list further down marks one that starts afresh.
  ASSERT_TRUE(same.contains("baseCursor"));
  EXPECT_TRUE(same["changedTasks"].empty());
  EXPECT_TRUE(same["removedTasks"].empty());
  auto moved = ok(R"({"op":"set_environment","environment":"local","cursor":)" + json::dump(same["cursor"]) + "}");
  EXPECT_EQ(moved["environment"], "local");
  EXPECT_TRUE(moved.contains("tasks"));  // the cursor names the other environment
}

TEST_F(Frame, SetEnvironmentIsRefusedWhileConnected) {
  connect();
  EXPECT_EQ(fails(R"({"op":"set_environment","environment":"local"})"),
            "Disconnect this device before changing the account server.");
  // Naming the environment already in use is no change of server, so being connected does not
  // matter.
  ok(R"({"op":"set_environment","environment":"production"})");
}

TEST_F(Frame, PreferencesAndTimezone) {
  // Rows share one workspace and run in order. Several pair a valid setting with an invalid one,
  // to show that the valid half is not kept.
  struct Case {
    std::string request;
    std::string sentence;  // empty: succeeds
  } cases[] = {
      {R"({"op":"preferences","week_start":7})", "Choose a valid week start day."},
      {R"({"op":"preferences","week_start":6})", ""},
      {R"({"op":"preferences","voice":{"enabled":true,"trigger":"Remind me to","pause_ms":1800,"voice_threshold":0.01},"week_start":9})",
       "Choose a valid week start day."},
      {R"({"op":"preferences","voice":{"enabled":true,"trigger":"Remind me to","pause_ms":100,"voice_threshold":0.01}})",
       "The quiet interval must be between 500 and 5000 milliseconds."},
      {R"({"op":"preferences","active_list_id":"nope","shake_undo":false})", std::string(kListGone)},
      {R"({"op":"preferences"})", ""},
      {R"({"op":"timezone","timezone":"Mars/Olympus"})", "Choose a recognised IANA timezone."},
      {R"({"op":"timezone","timezone":"europe/london"})", "Choose a recognised IANA timezone."},
      {R"({"op":"timezone","timezone":"Europe/London"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto revision = w.revision;
    if (c.sentence.empty()) {
      ok(c.request);
      // An accepted request moves the revision by one even when it names no setting at all.
      EXPECT_EQ(w.revision, revision + 1);
    } else {
      EXPECT_EQ(fails(c.request), c.sentence);
      EXPECT_EQ(w.revision, revision);
    }
  }
  // 6 comes from the one accepted week start, and shake_undo is still true because the request
  // that cleared it also named an unknown list.
  EXPECT_EQ(w.week_start, 6);
  EXPECT_TRUE(w.shake_undo);
}

TEST_F(Frame, RevisionAnswerChangesTheSameAndBuildsNoSnapshot) {
  auto revision = w.revision;
  EXPECT_EQ(ok(R"({"op":"timezone","timezone":"Europe/Paris","answer":"revision"})"),
            (json::Value{{"revision", revision + 1}}));
  EXPECT_EQ(w.timezone, "Europe/Paris");
  // Asking for a snapshot this way returns only the number, and reading does not move it.
  EXPECT_EQ(ok(R"({"op":"snapshot","answer":"revision"})"), (json::Value{{"revision", revision + 1}}));
  // Failures and answers of an op's own stay what they were.
  EXPECT_EQ(fails(R"({"op":"timezone","timezone":"Mars/Olympus","answer":"revision"})"),
            "Choose a recognised IANA timezone.");
  EXPECT_EQ(ok(R"({"op":"search","query":"x","answer":"revision"})"), ok(R"({"op":"search","query":"x"})"));
  EXPECT_EQ(w.revision, revision + 1);
}

TEST_F(Frame, PreferencesStoreEveryField) {
  // The new list goes to the front, so the original one is at index 1 below.
  std::string hidden = create_list("Hidden");
  ok(R"({"op":"update_list","list_id":")" + hidden + R"(","visible":false})");
  std::string other = w.lists[1].id;
  ok(R"({"op":"preferences","active_list_id":")" + other + R"(","single_key_shortcuts":false,"shake_undo":false,)"
     R"("completion_sounds":false,"task_sort":"custom","week_start":0,)"
     R"("voice":{"enabled":true,"trigger":"Note","pause_ms":900,"voice_threshold":0.05}})");
  EXPECT_EQ(w.active_list_id, other);
  EXPECT_FALSE(w.single_key_shortcuts);
  EXPECT_FALSE(w.shake_undo);
  EXPECT_FALSE(w.completion_sounds);
  EXPECT_EQ(w.task_sort, TaskSort::custom);
  EXPECT_EQ(w.week_start, 0);
  EXPECT_EQ(w.voice.trigger, "Note");
  ok(R"({"op":"preferences","active_list_id":")" + hidden + "\"}");  // a hidden list may be shown
  EXPECT_EQ(w.active_list_id, hidden);
}

}  // namespace
}  // namespace orvel::workspace
