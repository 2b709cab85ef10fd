/*
 * Drives tasks through apply(), the single entry point that takes an operation and the current
 * time, and checks both its answer and what ends up stored. An answer is an error sentence, an
 * empty optional when there was nothing to do, or the resulting task. Edits carry the draft they
 * started from, so apply() can merge them with changes made meanwhile. Several tests follow the
 * reminder numbering, which moves on when a schedule changes and so tells old reminders from
 * current ones.
 */
#include <gtest/gtest.h>

#include "tasks/tests/task_support.h"

namespace orvel::document {
namespace {

using namespace task_testing;

// Parses the text stored under the task's "schedule" key, so the tests see anchors and numbering
// as they were written, not through the Task view.
Schedule schedule_of(const Document& doc, std::string_view id) {
  return Schedule::parse(text_at(doc, id, "schedule")).value();
}

// Read separately from the schedule so that a test can check that the two agree.
std::uint64_t epoch_of(const Document& doc, std::string_view id) {
  return notification_epoch(doc.crdt(), where(doc, id)).value();
}

TEST(TaskApply, CreateMakesATaskUnderARandomHexId) {
  Document doc = list();
  auto made = apply(doc, op::Create{draft("Buy milk")}, kNow);
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_TRUE(made->has_value());
  const Task& t = **made;
  // The id is random, so only its form can be checked: 32 lower-case hex digits, which is 128
  // bits.
  EXPECT_EQ(t.id.size(), 32u);
  EXPECT_EQ(t.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(t.created_at, kNow);
  EXPECT_EQ(schedule_of(doc, t.id), Schedule::from_draft(draft("Buy milk")));
  EXPECT_EQ(apply(doc, op::Create{draft("  ")}, kNow).error(), "Enter a task title.");
}

// Each update compares three versions field by field: the base the editor opened, the edited draft
// and the task as it is now.
TEST(TaskApply, UpdateLaysEditsOverTheCurrentTask) {
  Document doc = list();
  add(doc, "t", draft("Title"));
  const Draft base = live(doc, "t").draft;

  // Another device renamed the task.
  Draft renamed = base;
  renamed.title = "Renamed elsewhere";
  // From here on the stored title is "Renamed elsewhere" while base still says "Title", which
  // makes every later update in this test start from a stale base.
  ASSERT_TRUE(apply(doc, op::Update{"t", base, renamed}, kNow).has_value());
  auto heads = doc.heads();

  // An edit that changes nothing does nothing, stale base or not.
  EXPECT_FALSE(apply(doc, op::Update{"t", base, base}, kNow).value().has_value());
  // Both sides chose the same title: nothing to write.
  EXPECT_FALSE(apply(doc, op::Update{"t", base, renamed}, kNow).value().has_value());
  EXPECT_EQ(doc.heads(), heads);

  // This device changed the notes only: the other title stays.
  Draft noted = base;
  // The title equals the one in base, so it counts as untouched and the stored one survives; only
  // the notes are written.
  noted.description = "two litres";
  auto merged = apply(doc, op::Update{"t", base, noted}, kNow);
  ASSERT_TRUE(merged.has_value()) << merged.error();
  EXPECT_EQ((*merged)->draft.title, "Renamed elsewhere");
  EXPECT_EQ((*merged)->draft.description, "two litres");
  EXPECT_EQ(epoch_of(doc, "t"), 0u);  // the schedule was not touched

  // Different titles on both sides conflict.
  Draft mine = base;
  mine.title = "Mine";
  // Base "Title", stored "Renamed elsewhere", edited "Mine": both sides changed the field and to
  // different values, so neither is picked.
  EXPECT_EQ(apply(doc, op::Update{"t", base, mine}, kNow).error(), kReviewFields);
}

TEST(TaskApply, AlarmChangeKeepsAnchorsAndTakesANewSequence) {
  Document doc = list();
  add(doc, "t", draft("Daily", kDue, Repeat::daily));
  // The first time is the due time the caller saw, the second the new one; the operation applies
  // only if the first still matches.
  ASSERT_TRUE(apply(doc, op::SetReminder{"t", kDue, kDue + 3600}, kNow).has_value());
  const Task before = live(doc, "t");
  const Schedule stored = schedule_of(doc, "t");
  EXPECT_EQ(stored.recurrence_due, kDue);  // the old due time keeps the series on its day

  Draft quiet = before.draft;
  // Only the alarm differs from the stored draft, so any movement of the anchors below would come
  // from rebuilding the schedule too eagerly.
  quiet.alarm = AlarmMode::off;
  auto done = apply(doc, op::Update{"t", before.draft, quiet}, kNow);
  ASSERT_TRUE(done.has_value()) << done.error();
  Schedule after = schedule_of(doc, "t");
  EXPECT_EQ(after.anchor_due, stored.anchor_due);
  EXPECT_EQ(after.recurrence_due, stored.recurrence_due);
  EXPECT_EQ(after.alarm, AlarmMode::off);
  // The numbering goes up by 1032 even though the due time stayed, which sets reminders planned
  // before the change apart from later ones. The epoch kept beside the schedule has to show the
  // same number.
  EXPECT_EQ(after.sequence_base, stored.sequence_base + 1032);
  EXPECT_EQ(epoch_of(doc, "t"), after.sequence_base);
}

// Changing when a finished task is due must not reopen it or alter the time and order of its
// finishing, whether the change comes as an update or as a reminder.
TEST(TaskApply, MovingTheDueTimeOfAFinishedTaskKeepsItsFinishing) {
  Document doc = list();
  add(doc, "t", draft("Done"));
  ASSERT_TRUE(apply(doc, op::SetStatus{"t", TaskStatus::cancelled}, kNow).has_value());
  const Task before = live(doc, "t");
  Draft later = before.draft;
  later.due_at += 600;
  auto moved = apply(doc, op::Update{"t", before.draft, later}, kNow);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_TRUE((*moved)->cancelled);
  EXPECT_EQ((*moved)->completed_at, before.completed_at);
  EXPECT_EQ((*moved)->completion_order, before.completion_order);

  // Starts from the due time the update has just stored; the original one would be refused as
  // moved.
  auto again = apply(doc, op::SetReminder{"t", later.due_at, later.due_at + 60}, kNow);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_TRUE((*again)->cancelled);
  EXPECT_EQ((*again)->completed_at, before.completed_at);
  // A one-off task has no series to keep on its day.
  EXPECT_FALSE(schedule_of(doc, "t").recurrence_due.has_value());
}

TEST(TaskApply, NothingToDoAnswersNothingAndWritesNothing) {
  Document doc = list();
  add(doc, "t", draft("T"));
  // Pinned beforehand, so that pinning it again below is a request without effect.
  ASSERT_TRUE(apply(doc, op::SetPinned{"t", true}, kNow).has_value());
  const auto bytes = doc.save();
  // A missing task is no error for pinning, deleting or completing from a reminder, unlike for an
  // update. The completion at kDue + 1 names a due time the task does not have, so it is ignored.
  const TaskOperation idle[] = {
      op::SetReminder{"t", kDue, kDue},
      op::SetPinned{"t", true},
      op::SetPinned{"missing", true},
      op::SetStatus{"t", TaskStatus::open},
      op::Delete{"missing"},
      op::CompleteFromReminder{"t", kDue + 1, 0},
      op::CompleteFromReminder{"missing", kDue, 0},
      op::Dismiss{"t", kDue, 0},  // nothing was delivered
  };
  for (const TaskOperation& o : idle) {
    auto result = apply(doc, o, kNow);
    // The operations have no names, so the index of the variant alternative identifies the failing
    // one by type.
    ASSERT_TRUE(result.has_value()) << o.index() << ": " << result.error();
    EXPECT_FALSE(result->has_value()) << o.index();
  }
  EXPECT_EQ(doc.save(), bytes);
}

TEST(TaskApply, RefusalsLeaveTheDocumentUnchanged) {
  Document doc = list();
  add(doc, "t", draft("T", kDue, Repeat::daily));
  add(doc, "s", draft("S"));
  ASSERT_TRUE(apply(doc, op::SetStatus{"s", TaskStatus::completed}, kNow).has_value());
  // A second device moves the repeat to weekly.
  Draft weekly = live(doc, "t").draft;
  // Copied before the repeat changes, so it keeps "daily" as the state the later edits began from.
  const Draft base = weekly;
  weekly.repeat = Repeat::weekly;
  ASSERT_TRUE(apply(doc, op::Update{"t", base, weekly}, kNow).has_value());
  Draft monthly = base;
  // Daily in base, weekly in the document and monthly here: the repeat was edited on both sides.
  monthly.repeat = Repeat::monthly;
  Draft blank = base;
  blank.title = " ";
  Draft stale = base;
  // One second off is enough to count as a moved due time.
  stale.due_at += 1;

  struct Case {
    const char* name;
    TaskOperation operation;
    std::int64_t now;
    std::string_view sentence;
  };
  // The due time and the existence of the task are checked before asking whether anything was
  // edited: "due time moved" and "gone" pass the same draft twice and are still refused. The time
  // bounds hold for deleting and pinning too, with 7258118400 as the first second of 2200 UTC.
  const Case cases[] = {
      {"now before 1970", op::SetPinned{"t", true}, -1, "Choose a date between 1970 and 2199."},
      {"now after 2199", op::Delete{"t"}, 7258118400, "Choose a date between 1970 and 2199."},
      {"repeat edited on both sides", op::Update{"t", base, monthly}, kNow, kReviewFields},
      {"due time moved", op::Update{"t", stale, stale}, kNow, kReopenDetails},
      {"gone", op::Update{"nobody", base, base}, kNow, kReopenDetails},
      {"blank title", op::Update{"t", base, blank}, kNow, "Enter a task title."},
      {"reminder out of range", op::SetReminder{"t", kDue, 7258118400}, kNow, "Choose a date between 1970 and 2199."},
      {"reminder on a moved due", op::SetReminder{"t", kDue + 5, kDue + 60}, kNow, kChooseReminderAgain},
  };
  for (const Case& c : cases) {
    const auto bytes = doc.save();
    auto result = apply(doc, c.operation, c.now);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.sentence) << c.name;
    EXPECT_EQ(doc.save(), bytes) << c.name;
  }
}

TEST(TaskApply, DismissRecordsOnceAndNotBeforeTheDelivery) {
  Document doc = list();
  add(doc, "t", draft("T"));
  const Location at = where(doc, "t");
  // Writes the delivery receipt directly, with number 0 and a delivery time of kDue + 100, so that
  // the boundary below is exact.
  ASSERT_TRUE(record(doc, "t", at, "d", kDue, Receipt{0, kDue + 100}).has_value());

  // One second before the delivery is refused, while the dismissal below at the very second of the
  // delivery is accepted.
  EXPECT_EQ(apply(doc, op::Dismiss{"t", kDue, 0}, kDue + 99).error(),
            "The dismissal time is earlier than the notification.");
  EXPECT_EQ(apply(doc, op::Dismiss{"t", kDue, 1}, kDue + 100).value(), std::nullopt);  // another reminder
  auto dismissed = apply(doc, op::Dismiss{"t", kDue, 0}, kDue + 100);
  ASSERT_TRUE(dismissed.has_value()) << dismissed.error();
  EXPECT_EQ((*dismissed)->notification.dismissed, (Receipt{0, kDue + 100}));
  const auto bytes = doc.save();
  // The later time, kDue + 200, does not replace the recorded kDue + 100: the first dismissal
  // stands.
  EXPECT_EQ(apply(doc, op::Dismiss{"t", kDue, 0}, kDue + 200).value(), std::nullopt);
  EXPECT_EQ(doc.save(), bytes);
}

TEST(TaskApply, CompleteFromReminderOnlyForTheCurrentNumbering) {
  Document doc = list();
  add(doc, "t", draft("T"));
  ASSERT_TRUE(apply(doc, op::SetReminder{"t", kDue, kDue + 60}, kNow).has_value());
  const std::uint32_t base = live(doc, "t").notification.sequence_base;
  ASSERT_EQ(base, 1032u);
  // The due time is right but the number, 1031, lies below the current base of 1032, so the
  // reminder belongs to the schedule before the change and must not complete the task.
  EXPECT_EQ(apply(doc, op::CompleteFromReminder{"t", kDue + 60, base - 1}, kNow).value(), std::nullopt);
  EXPECT_FALSE(live(doc, "t").completed);
  auto done = apply(doc, op::CompleteFromReminder{"t", kDue + 60, base}, kNow);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_TRUE((*done)->completed);

  add(doc, "quiet", Draft{"Quiet", "", kDue, "Europe/London", Repeat::none, AlarmMode::off});
  // With the alarm off, even a reminder with the right due time completes nothing.
  EXPECT_EQ(apply(doc, op::CompleteFromReminder{"quiet", kDue, 0}, kNow).value(), std::nullopt);
}

}  // namespace
}  // namespace orvel::document
