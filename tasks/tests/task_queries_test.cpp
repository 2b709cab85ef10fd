/*
 * Checks what the read side of a task list returns: the order of tasks, lookups of single tasks,
 * occurrences that wait, and errors for malformed ids. Each test builds its own document, so no
 * state passes from one test to the next. The single lookups return a result around an optional:
 * an error means the reading failed, while success with nothing inside means there is no such task
 * to show. Where a refusal must leave no trace, the saved bytes are compared before and after.
 */
#include <gtest/gtest.h>

#include "tasks/tests/task_support.h"

namespace orvel::document {
namespace {

using namespace task_testing;

// Keeps the order of the input, so comparing the result with a list of ids checks the sorting as
// well as the membership.
std::vector<std::string> ids(const std::vector<Task>& tasks) {
  std::vector<std::string> out;
  for (const Task& t : tasks) out.push_back(t.id);
  return out;
}

TEST(TaskQueries, ListOrderIsOpenByDueThenMostRecentlyFinished) {
  Document doc = list();
  EXPECT_TRUE(tasks(doc).value().empty());
  add(doc, "late", draft("Late", kDue + 500));
  add(doc, "b", draft("B", kDue));
  // "b" went in before "a" with the same due time, so an order that merely followed insertion
  // would put "b" first.
  add(doc, "a", draft("A", kDue));
  add(doc, "pinned", draft("Pinned", kDue + 100));
  add(doc, "done1", draft("Done early", kDue - 5000));
  add(doc, "done2", draft("Done late", kDue - 5000));
  add(doc, "dropped", draft("Cancelled", kDue - 5000));
  add(doc, "gone", draft("Deleted", kDue));
  ASSERT_TRUE(apply(doc, op::SetPinned{"pinned", true}, kNow).has_value());
  ASSERT_TRUE(apply(doc, op::SetStatus{"done1", TaskStatus::completed}, kNow + 10).has_value());
  ASSERT_TRUE(apply(doc, op::SetStatus{"dropped", TaskStatus::cancelled}, kNow + 15).has_value());
  ASSERT_TRUE(apply(doc, op::SetStatus{"done2", TaskStatus::completed}, kNow + 20).has_value());
  ASSERT_TRUE(apply(doc, op::Delete{"gone"}, kNow).has_value());

  // The pin does not lift "pinned" (kDue + 100) above "a" and "b" (kDue). Finished tasks come last
  // even though their due times are the earliest, with the latest finish first: kNow + 20, + 15, +
  // 10. A cancelled task is sorted among the completed ones.
  EXPECT_EQ(ids(tasks(doc).value()),
            (std::vector<std::string>{"a", "b", "pinned", "late", "done2", "dropped", "done1"}));
  EXPECT_FALSE(task(doc, "gone").value().has_value());
  EXPECT_FALSE(task(doc, "nobody").value().has_value());
}

TEST(TaskQueries, BlockedOccurrenceIsReadableButNotListedOrCurrent) {
  Document doc = list();
  add(doc, "walk", draft("Walk", kDue, Repeat::daily));
  ASSERT_TRUE(apply(doc, op::SetStatus{"walk", TaskStatus::completed}, kNow).has_value());
  // Reopening the base does not remove walk_r1, which the completion created. It stays in the
  // document and waits behind the open base.
  ASSERT_TRUE(apply(doc, op::SetStatus{"walk", TaskStatus::open}, kNow).has_value());

  EXPECT_EQ(ids(tasks(doc).value()), std::vector<std::string>{"walk"});
  EXPECT_EQ(ids(task_history(doc).value()), (std::vector<std::string>{"walk", "walk_r1"}));
  Task next = live(doc, "walk_r1");
  EXPECT_EQ(next.draft.due_at, kDue + 86400);
  EXPECT_FALSE(current(doc, "walk_r1", kDue + 86400).value().has_value());
  // So edits of the waiting occurrence are refused, while its status can be set.
  const auto bytes = doc.save();
  // The base and the edited draft are the same here, so the refusal cannot come from a conflict
  // between fields.
  EXPECT_EQ(apply(doc, op::Update{"walk_r1", next.draft, next.draft}, kNow).error(), kReopenDetails);
  EXPECT_EQ(apply(doc, op::SetReminder{"walk_r1", kDue + 86400, kDue}, kNow).error(), kChooseReminderAgain);
  EXPECT_EQ(doc.save(), bytes);
  auto cancelled = set_status(doc, "walk_r1", TaskStatus::cancelled, kNow);
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
  EXPECT_TRUE((*cancelled)->cancelled);
  // The base task is current only at its exact due time.
  EXPECT_TRUE(current(doc, "walk", kDue).value().has_value());
  EXPECT_FALSE(current(doc, "walk", kDue + 1).value().has_value());
}

// A loaded list hands out the tasks its validation read; they must be the
// tasks a reading of the document gives, and only while it is as loaded.
TEST(TaskQueries, LoadedListGivesTheTasksAReadingGives) {
  Document doc = list();
  add(doc, "late", draft("Late", kDue + 500));
  add(doc, "a", draft("A", kDue));
  add(doc, "pinned", draft("Pinned", kDue + 100));
  add(doc, "done", draft("Done", kDue - 5000));
  add(doc, "dropped", draft("Cancelled", kDue - 5000));
  add(doc, "gone", draft("Deleted", kDue));
  add(doc, "walk", draft("Walk", kDue, Repeat::daily));
  ASSERT_TRUE(apply(doc, op::SetPinned{"pinned", true}, kNow).has_value());
  ASSERT_TRUE(apply(doc, op::SetStatus{"done", TaskStatus::completed}, kNow + 10).has_value());
  ASSERT_TRUE(apply(doc, op::SetStatus{"dropped", TaskStatus::cancelled}, kNow + 15).has_value());
  ASSERT_TRUE(apply(doc, op::Delete{"gone"}, kNow).has_value());
  ASSERT_TRUE(apply(doc, op::SetStatus{"walk", TaskStatus::completed}, kNow).has_value());
  ASSERT_TRUE(apply(doc, op::SetStatus{"walk", TaskStatus::open}, kNow).has_value());
  // Two devices retitle "a" at once: the reading resolves the conflict.
  Document other = replica(doc);
  ASSERT_TRUE(apply(doc, op::Update{"a", draft("A"), draft("A here")}, kNow).has_value());
  ASSERT_TRUE(apply(other, op::Update{"a", draft("A"), draft("A there")}, kNow).has_value());
  sync(doc, other);
  const std::vector<Task> shown = tasks(doc).value();
  const std::vector<Task> waiting = waiting_tasks(doc).value();
  ASSERT_EQ(ids(shown), (std::vector<std::string>{"a", "walk", "pinned", "late", "dropped", "done"}));
  ASSERT_EQ(ids(waiting), std::vector<std::string>{"walk_r1"});

  Document loaded = Document::load(doc.save()).value();
  // Copied before the first reading, so the copy and the original both start in the freshly loaded
  // state.
  const Document copy = loaded;
  EXPECT_EQ(tasks(loaded).value(), shown);
  EXPECT_EQ(waiting_tasks(loaded).value(), waiting);
  // Handed out once; later readings read the document, in every copy.
  EXPECT_EQ(tasks(loaded).value(), shown);
  EXPECT_EQ(waiting_tasks(copy).value(), waiting);
  EXPECT_EQ(tasks(copy).value(), shown);

  // A change before the first reading: the reading sees it.
  Document changed = Document::load(doc.save()).value();
  // Finishing at kNow + 30 puts "late" at the head of the finished group, which is the same fourth
  // place it held as the last open task. The id order therefore does not change, and only the
  // completed flag at index 3 shows that the reading saw the change.
  ASSERT_TRUE(apply(changed, op::SetStatus{"late", TaskStatus::completed}, kNow + 30).has_value());
  EXPECT_EQ(ids(tasks(changed).value()), (std::vector<std::string>{"a", "walk", "pinned", "late", "dropped", "done"}));
  EXPECT_TRUE(tasks(changed).value()[3].completed);
  EXPECT_EQ(waiting_tasks(changed).value(), waiting);
}

TEST(TaskQueries, ReadFailuresAreReportedNotSkipped) {
  Document doc = list();
  // A malformed id is an error, unlike "nobody" in the first test, which reads as success with no
  // task. The second id uses a legal letter and fails on its length of 65.
  EXPECT_FALSE(task(doc, "bad id!").has_value());
  EXPECT_FALSE(current(doc, std::string(65, 'a'), kDue).has_value());
}

}  // namespace
}  // namespace orvel::document
