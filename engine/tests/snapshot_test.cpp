/*
 * Checks what a snapshot request answers: either a full snapshot with a "tasks" member, or a patch
 * with "changedTasks" and "removedTasks" measured from a cursor the caller sends back. Tests take
 * a cursor from one answer, alter it or the workspace, and send it again through with_cursor. The
 * fixture's w is the live workspace, so tests also edit its fields and documents directly between
 * requests. The later tests cover how undo entries, drafts and the selected draft appear in the
 * answer.
 */
#include "tasks/drafts.h"
#include "engine/tests/engine_support.h"

namespace orvel::workspace {
namespace {

using json::Value;
using testing_support::EngineTest;

class Snapshot : public EngineTest {
 protected:
  // The request is plain text that opens with a brace, so a caller can splice further members in
  // at index 1, as the create_list test does.
  std::string with_cursor(const std::string& op, const Value& cursor) {
    return R"({"op":")" + op + R"(","cursor":)" + json::dump(cursor) + "}";
  }
};

TEST_F(Snapshot, FullSnapshotCarriesTheMetadataAndEveryTask) {
  std::string a = add_task(w.lists[0], "Milk");
  // A new list goes to the front, so "Hidden" becomes lists[0] and the list holding "Milk" moves
  // to lists[1]. The next line therefore looks it up by id.
  std::string hidden = create_list("Hidden");
  add_task(*w.list(hidden), "Bread");
  ok(R"({"op":"update_list","list_id":")" + hidden + R"(","visible":false})");
  auto snap = ok(R"({"op":"snapshot"})");
  const char* keys[] = {"version", "revision", "cursor", "account", "lists", "environment", "statistics", "canUndo",
                        "undoListId", "draft", "drafts", "draftConflicts", "acceptedTranscripts", "voice",
                        "weekStart", "timezone", "activeListId", "entryDefaults", "taskSort", "customTaskOrder",
                        "archivedTasks", "singleKeyShortcuts", "shakeUndo", "completionSounds", "development"};
  for (const char* key : keys) EXPECT_TRUE(snap.contains(key)) << key;
  // The 25 names above plus "tasks" make 26, so a member added to the snapshot fails here until it
  // is listed.
  EXPECT_EQ(snap.size(), std::size(keys) + 1);  // and "tasks"
  EXPECT_EQ(snap["version"], 1);
  EXPECT_EQ(snap["development"], false);
  EXPECT_EQ(snap["lists"].size(), 2u);
  EXPECT_EQ(snap["lists"][0]["name"], "Hidden");
  EXPECT_EQ(snap["lists"][0]["visible"], false);
  EXPECT_EQ(snap["lists"][0]["colour"], "#123456");
  ASSERT_EQ(snap["tasks"].size(), 2u);  // a hidden list's tasks included, in list order
  // "Bread" was added after "Milk" but comes first, because its list does.
  EXPECT_EQ(snap["tasks"][0]["title"], "Bread");
  EXPECT_EQ(snap["tasks"][1]["id"], a);
  EXPECT_EQ(snap["entryDefaults"]["listId"], w.lists[1].id);  // the hidden list is skipped
  EXPECT_EQ(snap["account"], nullptr);
  EXPECT_EQ(snap["statistics"], (Value{{"enabled", false}, {"known", true}, {"pending", false}}));
  // Keys come out in byte order.
  std::string text = json::dump(snap);
  EXPECT_LT(text.find("\"acceptedTranscripts\""), text.find("\"account\""));
}

TEST_F(Snapshot, PatchCarriesExactlyWhatChanged) {
  std::string kept = add_task(w.lists[0], "Kept");
  std::string gone = add_task(w.lists[0], "Gone");
  auto snap = ok(R"({"op":"snapshot"})");
  // Sending back the current cursor gives a patch whose two arrays are present but empty. The
  // absence of "tasks" is what tells a patch from a full snapshot.
  auto same = ok(with_cursor("snapshot", snap["cursor"]));
  EXPECT_EQ(same["baseCursor"], snap["cursor"]);
  EXPECT_EQ(same["cursor"], snap["cursor"]);
  EXPECT_TRUE(same["changedTasks"].empty());
  EXPECT_TRUE(same["removedTasks"].empty());
  EXPECT_FALSE(same.contains("tasks"));

  std::string fresh = add_task(w.lists[0], "Fresh");
  // The deletion goes straight to the document, not through a request, so the patch has to find it
  // by comparing the document with the cursor's heads.
  ASSERT_TRUE(document::apply(*w.lists[0].document().value(), document::op::Delete{gone}, testing_support::kNow));
  auto patch = ok(with_cursor("snapshot", snap["cursor"]));
  ASSERT_EQ(patch["changedTasks"].size(), 1u);
  EXPECT_EQ(patch["changedTasks"][0]["id"], fresh);
  EXPECT_EQ(patch["changedTasks"][0]["listId"], w.lists[0].id);
  EXPECT_EQ(patch["removedTasks"], (Value::array({Value{{"id", gone}, {"listId", w.lists[0].id}}})));
  EXPECT_NE(patch["cursor"], snap["cursor"]);
}

TEST_F(Snapshot, CursorsThatGiveAFullSnapshot) {
  add_task(w.lists[0], "Milk");
  Value cursor = ok(R"({"op":"snapshot"})")["cursor"];
  const std::string id = w.lists[0].id;
  // Edits a copy, so the cases built with it start from a valid cursor and do not affect one
  // another.
  auto changed = [&](auto edit) {
    Value c = cursor;
    edit(c);
    return c;
  };
  // Has full length, unlike "abc" below, so its case is about looking the head up and not about
  // its form.
  const std::string unknown_head(64, 'a');
  struct Case {
    const char* what;
    Value cursor;
  } cases[] = {
      {"empty heads", changed([](Value& c) { c["heads"] = Value::object(); })},
      {"revision 2^53", changed([](Value& c) { c["revision"] = kMaxRevision; })},
      {"heads the document does not know", changed([&](Value& c) { c["heads"][id] = {unknown_head}; })},
      {"descending heads", changed([&](Value& c) { c["heads"][id] = {std::string(64, 'b'), std::string(64, 'a')}; })},
      {"a repeated head", changed([&](Value& c) { c["heads"][id] = {unknown_head, unknown_head}; })},
      {"a short head", changed([&](Value& c) { c["heads"][id] = {"abc"}; })},
      {"no head", changed([&](Value& c) { c["heads"][id] = Value::array(); })},
      {"another environment", changed([](Value& c) { c["environment"] = "local"; })},
      {"an account", changed([](Value& c) { c["account"] = "a"; })},
      {"another list", changed([](Value& c) { c["heads"]["0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01"] = c["heads"].begin().value(); })},
      {"a long device", changed([](Value& c) { c["device"] = std::string(65, 'd'); })},
      {"not a cursor", Value("x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = ok(with_cursor("snapshot", c.cursor));
    EXPECT_TRUE(answer.contains("tasks"));
    EXPECT_FALSE(answer.contains("baseCursor"));
    // A cursor at kMaxRevision is also ahead of the workspace, yet it gets no resetFrom, so the
    // range of the revision has to be judged before it is compared with the workspace.
    EXPECT_FALSE(answer.contains("resetFrom"));
    EXPECT_EQ(answer["tasks"].size(), 1u);
  }
}

TEST_F(Snapshot, UpperCaseHeadsAreDiffedNotRefused) {
  add_task(w.lists[0], "Milk");
  Value cursor = ok(R"({"op":"snapshot"})")["cursor"];
  std::string head = cursor["heads"][w.lists[0].id][0];
  for (auto& ch : head) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  cursor["heads"][w.lists[0].id][0] = head;
  auto answer = ok(with_cursor("snapshot", cursor));
  // The document resolves hashes in either case, or the answer falls back to a full snapshot.
  EXPECT_FALSE(answer.contains("resetFrom"));
}

TEST_F(Snapshot, CursorAheadGetsResetFrom) {
  Value cursor = ok(R"({"op":"snapshot"})")["cursor"];
  cursor["revision"] = w.revision + 1;
  auto answer = ok(with_cursor("snapshot", cursor));
  EXPECT_EQ(answer["resetFrom"], cursor);
  EXPECT_TRUE(answer.contains("tasks"));
  // A different environment alone gives no resetFrom, as the table above shows, but together with
  // a revision that is ahead it still does.
  cursor["environment"] = "local";
  EXPECT_EQ(ok(with_cursor("snapshot", cursor))["resetFrom"], cursor);
}

TEST_F(Snapshot, ListChangesAnswerAFullSnapshot) {
  Value cursor = ok(R"({"op":"snapshot"})")["cursor"];
  // insert(1, ...) puts the name and colour right after the opening brace. The cursor knows one
  // list and the workspace now has two, so even the answer to the creating request is no patch.
  auto created = ok(with_cursor("create_list", cursor).insert(1, R"("name":"A","colour":"#000000",)"));
  EXPECT_TRUE(created.contains("tasks"));
  auto later = ok(with_cursor("snapshot", cursor));
  EXPECT_TRUE(later.contains("tasks"));
}

TEST_F(Snapshot, UndoListIdFollowsTheLatestEntry) {
  std::string a = create_list("A");
  auto deleted = ok(R"({"op":"delete_list","list_id":")" + a + "\"}");
  EXPECT_EQ(deleted["undoListId"], a);
  EXPECT_EQ(deleted["canUndo"], true);
  // This entry records a task order and belongs to no list. undoListId looks at the latest entry
  // alone, so it turns null while canUndo stays true.
  remember_history(w, History{History::Order{TaskSort::custom, {}}});
  auto later = ok(R"({"op":"snapshot"})");
  EXPECT_EQ(later["undoListId"], nullptr);
  EXPECT_EQ(later["canUndo"], true);
}

TEST_F(Snapshot, DraftsSortByListThenIdAndTheSelectionWins) {
  std::string first = w.lists[0].id;
  std::string second = create_list("Second");
  // Drafts sort by list id, not by the position of the list, and either id may be the smaller. The
  // swap makes first the smaller one, so the expected order below holds in both cases.
  if (second < first) std::swap(first, second);
  auto save = [&](const std::string& list, const std::string& id) {
    SharedDraft d;
    d.id = id;
    d.listId = list;
    d.title = "Draft " + id;
    auto saved = document::save_draft(*w.list(list)->document().value(), d);
    ASSERT_TRUE(saved) << saved.error();
  };
  // Saved in the reverse of the expected order, so plain insertion order cannot pass.
  save(second, "draftb");
  save(second, "drafta");
  save(first, "draftz");
  auto snap = ok(R"({"op":"snapshot"})");
  ASSERT_EQ(snap["drafts"].size(), 3u);
  EXPECT_EQ(snap["drafts"][0]["id"], "draftz");
  EXPECT_EQ(snap["drafts"][1]["id"], "drafta");
  EXPECT_EQ(snap["drafts"][2]["id"], "draftb");
  EXPECT_EQ(snap["draft"]["id"], "draftz");
  w.selected_draft.emplace(second, "draftb");
  EXPECT_EQ(ok(R"({"op":"snapshot"})")["draft"]["id"], "draftb");
  // emplace replaces the earlier selection. This one names no saved draft, so the answer falls
  // back to the first draft in sorted order.
  w.selected_draft.emplace(second, "gone");
  EXPECT_EQ(ok(R"({"op":"snapshot"})")["draft"]["id"], "draftz");
  // A hidden list keeps its drafts.
  ok(R"({"op":"update_list","list_id":")" + first + R"(","visible":false})");
  EXPECT_EQ(ok(R"({"op":"snapshot"})")["drafts"].size(), 3u);
}

TEST_F(Snapshot, DeletingAListThatHeldTheSelectedDraftClearsItAndUndoBringsItBack) {
  std::string a = create_list("A");
  SharedDraft d;
  d.id = "draft1";
  d.listId = a;
  d.title = "Milk";
  ASSERT_TRUE(document::save_draft(*w.list(a)->document().value(), d));
  w.selected_draft.emplace(a, "draft1");
  ok(R"({"op":"delete_list","list_id":")" + a + "\"}");
  EXPECT_FALSE(w.selected_draft);
  ok(R"({"op":"undo"})");
  ASSERT_TRUE(w.selected_draft);
  EXPECT_EQ(w.selected_draft->second, "draft1");

  // The second round shows that undo fills an empty selection but does not overwrite one made
  // after the deletion.
  ok(R"({"op":"delete_list","list_id":")" + a + "\"}");
  w.selected_draft.emplace(w.lists[0].id, "other");  // chosen meanwhile: kept
  ok(R"({"op":"undo"})");
  EXPECT_EQ(w.selected_draft->second, "other");
}

}  // namespace
}  // namespace orvel::workspace
