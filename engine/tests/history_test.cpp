/*
 * Checks how changes become undo entries and how undo and redo replay them. The usual path is to
 * take task_index before a change, make the change directly on the list document, then let
 * remember or task_changes compare the two states; the resulting entry goes on w.undo and is
 * replayed with requests. Because the index is the only record of the earlier state, it has to be
 * taken first. Other tests push hand-made entries to reach cases that are hard to produce, such as
 * a list that no longer exists.
 */
#include "engine/tests/engine_support.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace orvel::workspace {
namespace {

using testing_support::EngineTest;
using testing_support::kNow;

class HistoryTest : public EngineTest {
 protected:
  ListIdSet only(const std::string& id) { return ListIdSet{id}; }
};

TEST_F(HistoryTest, RememberRecordsTaskChangesAndUndoRedoReplaysThem) {
  List& list = w.lists[0];
  std::string id = list.id;
  auto before = task_index(w.lists, only(id));
  ASSERT_TRUE(before);
  std::string t = add_task(list, "Milk");
  ASSERT_TRUE(remember(w, std::move(*before), only(id)));
  ASSERT_EQ(w.undo.size(), 1u);
  // Refers into the entry on w.undo, so it is read before the undo request below touches the
  // stack.
  const auto& changes = std::get<History::Tasks>(w.undo[0].shape).changes;
  ASSERT_EQ(changes.size(), 1u);
  // No state before and one after means the task was created; undoing it removes the task.
  EXPECT_FALSE(changes[0].before);
  EXPECT_EQ(changes[0].after->id, t);

  ok(R"({"op":"undo"})");
  EXPECT_TRUE(document::tasks(*w.lists[0].document().value())->empty());
  ok(R"({"op":"redo"})");
  EXPECT_EQ(document::tasks(*w.lists[0].document().value())->size(), 1u);
  EXPECT_EQ(fails(R"({"op":"redo"})"), "There is nothing to redo.");
}

TEST_F(HistoryTest, NothingChangedRecordsNothingAndKeepsRedo) {
  // A placeholder entry: recording a real change would clear it, so its survival shows that an
  // empty comparison records nothing.
  w.redo.push_back(History{History::Order{}});
  auto before = task_index(w.lists, only(w.lists[0].id));
  ASSERT_TRUE(remember(w, std::move(*before), only(w.lists[0].id)));
  EXPECT_TRUE(w.undo.empty());
  EXPECT_EQ(w.redo.size(), 1u);
}

TEST_F(HistoryTest, ThirtyOneRecordsLeaveThirty) {
  w.redo.emplace_back(History::Order{});
  // Entries t0 to t30 go in and the oldest is dropped, which leaves t1 at the front. Recording
  // also empties redo.
  for (int i = 0; i < 31; ++i) {
    remember_history(w, History{History::Archive{{ArchivedTask{"l", "t" + std::to_string(i), std::nullopt, 0}}}});
  }
  ASSERT_EQ(w.undo.size(), kMaxHistory);
  EXPECT_TRUE(w.redo.empty());
  EXPECT_EQ(std::get<History::Archive>(w.undo.front().shape).archived_tasks[0].task_id, "t1");
}

TEST_F(HistoryTest, OrderEntriesSwapBothWays) {
  std::string id = w.lists[0].id;
  std::string t = add_task(w.lists[0], "Milk");
  w.task_sort = TaskSort::custom;
  w.custom_task_order = {{id, t}};
  // The entry holds the state to return to, not the one in force. Undo swaps it with the current
  // sort and order, which is how redo can bring the custom order back.
  remember_history(w, History{History::Order{TaskSort::due, {}}});
  ok(R"({"op":"undo"})");
  EXPECT_EQ(w.task_sort, TaskSort::due);
  EXPECT_TRUE(w.custom_task_order.empty());
  ok(R"({"op":"redo"})");
  EXPECT_EQ(w.task_sort, TaskSort::custom);
  EXPECT_EQ(w.custom_task_order, (std::vector<Target>{{id, t}}));
}

TEST_F(HistoryTest, ArchiveEntriesDropListsThatAreGone) {
  std::string id = w.lists[0].id;
  std::string t = add_task(w.lists[0], "Milk");
  ASSERT_TRUE(document::apply(*w.lists[0].document().value(), document::op::SetStatus{t, TaskStatus::completed}, kNow));
  // The first archived task names a list that is not in the workspace, the second a real one. Undo
  // puts the entry's archive in place and keeps only the second.
  remember_history(w, History{History::Archive{{ArchivedTask{"0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01", "x", std::nullopt, 1},
                                                ArchivedTask{id, t, std::nullopt, 2}}}});
  ok(R"({"op":"undo"})");
  ASSERT_EQ(w.archived_tasks.size(), 1u);
  EXPECT_EQ(w.archived_tasks[0].list_id, id);
}

TEST_F(HistoryTest, ATaskEntryWhoseListIsGoneFailsAndKeepsTheStacks) {
  TaskChange change{"0b6f3c2e-9a41-4d7e-8c55-2f1e6a7b9c01", std::nullopt, std::nullopt, std::nullopt};
  // With only an after state, the change looks like a created task in a list that is missing.
  change.after = Task{};
  change.after->id = "abc";
  w.undo.push_back(History{History::Tasks{{change}}});
  EXPECT_EQ(fails(R"({"op":"undo"})"), kListGone);
  EXPECT_EQ(w.undo.size(), 1u);
  EXPECT_TRUE(w.redo.empty());
}

TEST_F(HistoryTest, MoveEntriesNeedTheirChanges) {
  // Source and destination are valid here, so the empty list of changes is what makes the entry
  // unusable.
  w.undo.push_back(History{History::Move{{}, {{w.lists[0].id, "t"}}, w.lists[0].id}});
  EXPECT_EQ(fails(R"({"op":"undo"})"), "The saved task move history is invalid.");
}

TEST_F(HistoryTest, MoveEntriesMoveTheTaskBackAndForth) {
  std::string a = w.lists[0].id;
  std::string b = create_list("B");
  std::string t = add_task(*w.list(a), "Milk");
  auto before = task_index(w.lists, ListIdSet{a, b});
  // A copy, because the index it comes from is handed over to task_changes later.
  const Task task = before->at({a, t});
  ASSERT_TRUE(move_task(w.lists, a, b, task));
  auto changes = task_changes(w.lists, std::move(*before), ListIdSet{a, b});
  ASSERT_TRUE(changes);
  // A move between documents shows up as two changes: the task vanishes from a and appears in b.
  ASSERT_EQ(changes->size(), 2u);
  remember_history(w, History{History::Move{std::move(*changes), {{a, t}}, b}});
  ok(R"({"op":"undo"})");
  EXPECT_EQ(document::tasks(*w.list(a)->document().value())->size(), 1u);
  EXPECT_TRUE(document::tasks(*w.list(b)->document().value())->empty());
  ok(R"({"op":"redo"})");
  EXPECT_TRUE(document::tasks(*w.list(a)->document().value())->empty());
  EXPECT_EQ(document::tasks(*w.list(b)->document().value())->size(), 1u);
}

// The changes of a step over two lists: changed and vanished tasks by
// (list, task id), then new ones in the same order; untouched ones not at
// all, whichever series they share a list with.
TEST_F(HistoryTest, TaskChangesNameChangedAndVanishedTasksThenNewOnesInKeyOrder) {
  const std::string a = w.lists[0].id;
  const std::string b = create_list("B");
  // Kept shares a list with the edited and removed tasks, and Other list shares one with a new
  // task. Both must be missing from the result.
  const std::string kept = add_task(*w.list(a), "Kept");
  const std::string edited = add_task(*w.list(a), "Edited");
  const std::string removed = add_task(*w.list(a), "Removed");
  const std::string other = add_task(*w.list(b), "Other list");
  auto before = task_index(w.lists, ListIdSet{a, b});
  ASSERT_TRUE(before);

  auto current = document::task(*w.list(a)->document().value(), edited);
  ASSERT_TRUE(current && *current);
  Draft retitled = (*current)->draft;
  retitled.title = "Edited again";
  // Update takes the draft as it was read as well as the new one.
  ASSERT_TRUE(document::apply(*w.list(a)->document().value(), document::op::Update{edited, (*current)->draft, retitled}, kNow));
  ASSERT_TRUE(document::apply(*w.list(a)->document().value(), document::op::Delete{removed}, kNow));
  const std::string added_a = add_task(*w.list(a), "New in A");
  const std::string added_b = add_task(*w.list(b), "New in B");

  auto changes = task_changes(w.lists, std::move(*before), ListIdSet{a, b});
  ASSERT_TRUE(changes) << changes.error();
  using Row = std::tuple<std::string, std::string, std::string>;  // list, id before, id after
  // An empty id stands for a missing side: no id after means the task was deleted, no id before
  // means it was created.
  std::vector<Row> old_rows{{a, edited, edited}, {a, removed, ""}};
  std::vector<Row> new_rows{{a, "", added_a}, {b, "", added_b}};
  auto by_key = [](const Row& x, const Row& y) {
    // The key's id is the one before the change, or the one after it when the task is new. The
    // test sorts by it because the order of the generated ids is not known in advance.
    auto key = [](const Row& r) { return std::pair{std::get<0>(r), std::get<1>(r).empty() ? std::get<2>(r) : std::get<1>(r)}; };
    return key(x) < key(y);
  };
  std::sort(old_rows.begin(), old_rows.end(), by_key);
  std::sort(new_rows.begin(), new_rows.end(), by_key);
  // The two groups are sorted separately and then joined, since new tasks come last even when
  // their keys are smaller.
  old_rows.insert(old_rows.end(), new_rows.begin(), new_rows.end());
  std::vector<Row> rows;
  for (const auto& c : *changes)
    rows.emplace_back(c.list_id, c.before ? c.before->id : "", c.after ? c.after->id : "");
  EXPECT_EQ(rows, old_rows);
  for (const auto& c : *changes) {
    // Either side may be missing, so the id is taken from whichever exists.
    EXPECT_NE(c.after ? c.after->id : c.before->id, kept);
    EXPECT_NE(c.after ? c.after->id : c.before->id, other);
    if (c.after && c.after->id == edited) {
      EXPECT_EQ(c.before->draft.title, "Edited");
      EXPECT_EQ(c.after->draft.title, "Edited again");
    }
  }
}

// Completing a recurring task creates its next occurrence; the completion
// accounts for it, so undo and redo replay only the completion.
TEST_F(HistoryTest, CompletionOfARecurringTaskUndoesAndRedoesWhole) {
  std::string list = w.lists[0].id;
  std::string t = add_task(w.lists[0], "Water plants", Repeat::daily);
  auto before = task_index(w.lists, only(list));
  ASSERT_TRUE(document::apply(*w.lists[0].document().value(), document::op::SetStatus{t, TaskStatus::completed}, kNow));
  ASSERT_TRUE(remember(w, std::move(*before), only(list)));
  const auto& changes = std::get<History::Tasks>(w.undo.back().shape).changes;
  // The first change is the completion, marked repeat_advanced; the second is the next occurrence,
  // whose id is the old one with "_r1" added.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].after->id, t + "_r1");
  EXPECT_TRUE(changes[0].after->repeat_advanced);

  // The next occurrence stays in the document, waiting behind the open one.
  ok(R"({"op":"undo"})");
  auto open = document::tasks(*w.lists[0].document().value());
  ASSERT_TRUE(open);
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ((*open)[0].id, t);
  EXPECT_FALSE((*open)[0].completed);
  ok(R"({"op":"redo"})");
  auto done = document::tasks(*w.lists[0].document().value());
  // Redo shows both tasks again: the completed one and the occurrence that was waiting.
  ASSERT_EQ(done->size(), 2u);
  ok(R"({"op":"undo"})");
  EXPECT_EQ(document::tasks(*w.lists[0].document().value())->size(), 1u);
}

TEST_F(HistoryTest, TargetsAreCheckedInOrder) {
  std::string a = w.lists[0].id;
  std::string t = add_task(w.lists[0], "Milk");
  // The copies are also duplicates of each other, so this row shows that the batch size is checked
  // before repeats.
  std::vector<Target> many(4097, Target{a, t});
  struct Case {
    std::vector<Target> targets;
    std::string sentence;
  } cases[] = {
      {{}, "Choose at least one task within the batch limit."},
      {many, "Choose at least one task within the batch limit."},
      {{{"gone", "x"}, {"gone", "x"}}, "A task appears twice in this operation."},
      {{{a, t}, {"gone", "x"}}, std::string(kListGone)},
      {{{a, t}, {a, "nope"}}, "A selected task no longer exists. No tasks were changed."},
  };
  // The row with "gone" twice breaks two rules as well, and the repeat is reported before the
  // missing list.
  for (const auto& c : cases) EXPECT_EQ(targets(w.lists, c.targets).error(), c.sentence);
  std::string b = create_list("B");
  add_task(*w.list(b), "Other");
  auto found = targets(w.lists, std::vector<Target>{{a, t}});
  ASSERT_TRUE(found);
  // Only the list named by the target is covered; the task in b is left out of both halves of the
  // answer.
  EXPECT_EQ(found->first, ListIdSet{a});
  EXPECT_EQ(found->second.size(), 1u);
}

TEST_F(HistoryTest, MovingWithinOneListDoesNothing) {
  std::string a = w.lists[0].id;
  std::string t = add_task(w.lists[0], "Milk");
  // The heads identify the document's latest changes, so equal heads afterwards mean nothing was
  // written, not even a delete followed by the same insert.
  auto heads = w.lists[0].document().value()->heads();
  EXPECT_TRUE(move_task(w.lists, a, a, *document::task(*w.lists[0].document().value(), t).value()));
  EXPECT_EQ(w.lists[0].document().value()->heads(), heads);
  EXPECT_EQ(move_task(w.lists, a, "gone", Task{}).error(), kListGone);
}

}  // namespace
}  // namespace orvel::workspace
