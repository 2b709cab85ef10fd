/*
 * Checks set_status: finishing, cancelling and reopening a task, and the next occurrence that
 * completing a repeating task creates. Finishing cancels the open subtasks in the notes and stores
 * a transition under the due time; for a repeating task a completion also makes the successor,
 * such as t_r1. Reopening keeps both the transition and the successor, so a later completion finds
 * them and does not make a second one. Status changes raise the notification numbering in steps of
 * 1032, and a refusal must leave the saved bytes as they were.
 */
#include <gtest/gtest.h>

#include "records/calendar.h"
#include "records/recurrence.h"
#include "tasks/internal/subtasks.h"
#include "tasks/tests/task_support.h"

namespace orvel::document {
namespace {

using namespace task_testing;

// The two times are 82800 seconds apart, 23 hours and not 24, because the London clock goes
// forward between them.
constexpr std::int64_t kLondonSaturday = 1774688400;  // 2026-03-28T09:00 GMT
constexpr std::int64_t kLondonSunday = 1774771200;    // 2026-03-29T09:00 BST

// EXPECT_TRUE reports a missing record but does not stop the test, so an empty Transition is
// returned instead of reading an empty optional.
Transition transition_at(const Document& doc, std::string_view id, std::int64_t due) {
  auto t = transition(doc.crdt(), where(doc, id), due).value();
  EXPECT_TRUE(t.has_value());
  return t ? t->transition : Transition{};
}

TEST(TaskStatus, FinishingCancelsOpenSubtasksAndReopeningKeepsTheNotes) {
  for (TaskStatus finish : {TaskStatus::completed, TaskStatus::cancelled}) {
    Document doc = list();
    Draft d = draft("Pack");
    d.description = "- [ ] socks\n- [x] shirt";
    add(doc, "t", d);
    auto done = set_status(doc, "t", finish, kNow);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ((*done)->draft.description, "- [-] socks\n- [x] shirt");
    EXPECT_EQ((*done)->cancelled, finish == TaskStatus::cancelled);
    EXPECT_EQ((*done)->completed_at, kNow);
    const std::uint32_t epoch = notification_epoch(doc.crdt(), where(doc, "t")).value();
    // One step of 1032 above the first base, 0. The reopening below adds a second step, to 2064,
    // so the numbering does not fall back when the status does.
    EXPECT_EQ(epoch, 1032u);

    auto reopened = set_status(doc, "t", TaskStatus::open, kNow + 5);
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    // Reopening does not turn "[-]" back into "[ ]"; the notes stay as finishing left them.
    EXPECT_EQ((*reopened)->draft.description, "- [-] socks\n- [x] shirt");
    EXPECT_FALSE((*reopened)->completed);
    EXPECT_FALSE((*reopened)->completed_at.has_value());
    EXPECT_EQ(Status::parse(text_at(doc, "t", "status")).value(), (Status{TaskStatus::open, {}, {}}));
    EXPECT_EQ(notification_epoch(doc.crdt(), where(doc, "t")).value(), epoch + 1032);
    // The record of how it was finished stays.
    EXPECT_EQ(transition_at(doc, "t", kDue).cancelled, finish == TaskStatus::cancelled);
  }
}

TEST(TaskStatus, NotesThatWouldOutgrowTheLimitKeepTheTaskOpen) {
  Document doc = list();
  Draft d = draft("Long");
  // The three "- []" lines take 15 characters with their line breaks, so the whole text has 8190.
  // Marking each one as "- [-]" adds a character, which gives 8193 and goes over the limit.
  d.description = "- []\n- []\n- []\n" + std::string(8190 - 15, 'x');
  add(doc, "t", d);
  const auto bytes = doc.save();
  EXPECT_EQ(set_status(doc, "t", TaskStatus::completed, kNow).error(),
            "Cancelling the remaining subtasks would exceed the description limit. Shorten the notes before "
            "finishing this task.");
  EXPECT_EQ(doc.save(), bytes);
}

TEST(TaskStatus, DailyTaskAcrossTheClockChangeKeepsItsWallClockTime) {
  Document doc = list();
  Draft d = draft("Feed the cat", kLondonSaturday, Repeat::daily);
  d.description = "- [ ] bowl";
  add(doc, "cat", d, kNow);
  ASSERT_TRUE(apply(doc, op::SetPinned{"cat", true}, kNow).has_value());

  auto done = set_status(doc, "cat", TaskStatus::completed, kNow + 60);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE((*done)->repeat_advanced);
  Task next = live(doc, "cat_r1");
  EXPECT_EQ(next.draft.due_at, kLondonSunday);  // 08:00Z, still 09:00 in London
  // The successor gets the notes as they were before the completion, so its subtask is open and
  // not cancelled.
  EXPECT_EQ(next.draft.description, "- [ ] bowl");
  // The creation time comes from the base task and is not the completion time, kNow + 60.
  EXPECT_EQ(next.created_at, kNow);
  EXPECT_TRUE(next.pinned);
  // The anchor stays at the due time of the first occurrence, although this one is due a day
  // later.
  EXPECT_EQ(next.anchor_due, kLondonSaturday);
  Transition t = transition_at(doc, "cat", kLondonSaturday);
  EXPECT_EQ(t, (Transition{kLondonSunday, Repeat::daily, 1, kNow + 60, false}));

  // Reopening and completing again writes no second successor or record.
  ASSERT_TRUE(set_status(doc, "cat", TaskStatus::open, kNow + 70).has_value());
  // The record still says kNow + 60 after this completion at kNow + 80: the first completion of a
  // due time stands. A key under "r2/" would mean the series had advanced twice.
  ASSERT_TRUE(set_status(doc, "cat", TaskStatus::completed, kNow + 80).has_value());
  EXPECT_EQ(transition_at(doc, "cat", kLondonSaturday), t);
  for (const std::string& key : keys(doc, "cat")) EXPECT_FALSE(key.starts_with("r2/")) << key;
}

TEST(TaskStatus, CancellingARepeatingTaskEndsTheSeries) {
  Document doc = list();
  add(doc, "t", draft("Gym", kDue, Repeat::weekly));
  ASSERT_TRUE(set_status(doc, "t", TaskStatus::cancelled, kNow).has_value());
  // A cancellation is recorded too, but with no next due time, and no successor object is made.
  EXPECT_EQ(transition_at(doc, "t", kDue), (Transition{std::nullopt, Repeat::none, 0, kNow, true}));
  EXPECT_FALSE(object(doc.crdt(), "t_r1").value().has_value());
  // Reopened and then completed, it does advance.
  ASSERT_TRUE(set_status(doc, "t", TaskStatus::open, kNow).has_value());
  ASSERT_TRUE(set_status(doc, "t", TaskStatus::completed, kNow).has_value());
  // The earlier cancellation record does not block the series: completing the same due time now
  // creates the successor seven days later.
  EXPECT_EQ(live(doc, "t_r1").draft.due_at, kDue + 7 * 86400);
}

// Completing, then undoing that completion (the task back to open, its
// successor deleted), then completing again.
TEST(TaskStatus, ADeletedNextOccurrenceComesBackOnlyUnchanged) {
  for (bool edited : {false, true}) {
    Document doc = list();
    add(doc, "t", draft("Water plants", kDue, Repeat::daily));
    const Task open = live(doc, "t");
    ASSERT_TRUE(set_status(doc, "t", TaskStatus::completed, kNow).has_value());
    const Task finished = live(doc, "t");
    const Task successor = live(doc, "t_r1");
    // Undoing the completion takes two restores: the base goes back to open, then the successor is
    // deleted by restoring it to nullopt.
    auto undone = restore_task(doc, finished, open);
    ASSERT_TRUE(undone.has_value()) << undone.error();
    undone = restore_task(doc, successor, std::nullopt);
    ASSERT_TRUE(undone.has_value()) << undone.error();
    ASSERT_FALSE(task(doc, "t_r1").value().has_value());
    if (edited) {
      // Changes the title of occurrence 1 while it is deleted, so its fields no longer match the
      // fingerprint in its tombstone. Completing again may not replace such an edit.
      auto put = doc.with_root("t", [](crdt::Transaction& tx, const crdt::ObjId& obj) {
        return Location{obj, 1}.put(tx, "title", std::string("Edited while deleted"));
      });
      ASSERT_TRUE(put.has_value()) << put.error();
    }
    const auto bytes = doc.save();
    auto again = set_status(doc, "t", TaskStatus::completed, kNow + 10);
    if (edited) {
      ASSERT_FALSE(again.has_value());
      EXPECT_EQ(again.error(), "The next occurrence changed on another device. It cannot be replaced.");
      EXPECT_EQ(doc.save(), bytes);
      continue;
    }
    ASSERT_TRUE(again.has_value()) << again.error();
    Task back = live(doc, "t_r1");
    EXPECT_TRUE(Task::same_content(back, successor));
    // The occurrence comes back with a higher base, so reminders numbered before its deletion do
    // not fit it any more.
    EXPECT_GT(back.notification.sequence_base, successor.notification.sequence_base);
    auto tombstones = deletion_keys(doc.crdt(), where(doc, "t_r1")).value();
    ASSERT_EQ(tombstones.size(), 1u);
    EXPECT_TRUE(flag(doc.crdt(), where(doc, "t_r1"), "restored:" + tombstones[0]).value());
  }
}

TEST(TaskStatus, OutOfCalendarNextOccurrenceWritesNothing) {
  Document doc = list();
  // 7258118399 is the last second of 2199 in UTC. The task is due one day earlier, so the next
  // yearly occurrence would fall in 2200, outside the calendar.
  add(doc, "t", draft("Far", 7258118399 - 86400, Repeat::yearly));
  const auto bytes = doc.save();
  auto result = set_status(doc, "t", TaskStatus::completed, kNow);
  ASSERT_FALSE(result.has_value());
  const Task t = live(doc, "t");
  // The expected error is taken from next_occurrence itself, so set_status has to pass it on
  // unchanged.
  EXPECT_EQ(result.error(), calendar::next_occurrence(t, Schedule::parse(text_at(doc, "t", "schedule")).value()).error());
  EXPECT_EQ(doc.save(), bytes);
}

TEST(TaskStatus, ReopeningRenumbersTheOccurrenceThatWaitsAgain) {
  Document doc = list();
  add(doc, "t", draft("Daily", kDue, Repeat::daily));
  ASSERT_TRUE(set_status(doc, "t", TaskStatus::completed, kNow).has_value());
  // The base is read while the occurrence is still listed, and each later step is measured against
  // it: reopening adds 1032, completing again another 1032.
  const std::uint32_t before = live(doc, "t_r1").notification.sequence_base;
  const std::size_t changes = doc.crdt().change_count();
  ASSERT_TRUE(set_status(doc, "t", TaskStatus::open, kNow).has_value());
  // The step's change and the renumbering change.
  EXPECT_EQ(doc.crdt().change_count(), changes + 2);
  EXPECT_EQ(live(doc, "t_r1").notification.sequence_base, before + 1032);
  // Completing it again unblocks the occurrence: another new numbering.
  ASSERT_TRUE(set_status(doc, "t", TaskStatus::completed, kNow).has_value());
  EXPECT_EQ(live(doc, "t_r1").notification.sequence_base, before + 2 * 1032);
}

TEST(TaskStatus, SameStatusOrUnknownTaskWritesNothing) {
  Document doc = list();
  add(doc, "t", draft("T"));
  const auto bytes = doc.save();
  // Both calls succeed and return no task, so a caller cannot tell an unchanged status from an
  // unknown id by the result.
  EXPECT_EQ(set_status(doc, "t", TaskStatus::open, kNow).value(), std::nullopt);
  EXPECT_EQ(set_status(doc, "nobody", TaskStatus::completed, kNow).value(), std::nullopt);
  EXPECT_EQ(doc.save(), bytes);
}

}  // namespace
}  // namespace orvel::document
