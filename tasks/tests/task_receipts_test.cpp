/*
 * Checks when deliver_planned records a reminder as delivered, and how dismissals and renumbering
 * affect the next one. A delivery has to match a grant, carry a valid time that is not too early,
 * and fit the numbering of the task; the receipt then shows up in the task's notification. The
 * expected cycle is deliver, dismiss, wait, then deliver the next sequence, and skipping the
 * dismissal is refused. Schedule changes raise sequence_base, so reminders numbered before the
 * change no longer fit.
 */
#include <gtest/gtest.h>

#include "tasks/tests/task_support.h"
#include "base/fail.h"

namespace orvel::document {
namespace {

using namespace task_testing;

constexpr std::string_view kWait = "This notification must wait for acknowledgement of the previous reminder.";

// The defaults fit the task that add(doc, "t", draft("T")) creates, due at kDue, so a test varies
// only the sequence, the time or the id. The time a reminder fires is separate from the due time
// it belongs to.
Reminder reminder(std::uint32_t sequence, std::int64_t at, std::string id = "t") {
  return Reminder{std::move(id), kDue, sequence, at, "T", "Here when you are ready."};
}

// Delivers a reminder granted on its own.
Result<void> deliver(Document& doc, const Reminder& r, std::int64_t now) {
  const Reminder grants[] = {r};
  return deliver_planned(doc, r, now, grants);
}

TEST(TaskReceipts, GrantsAndTimingAreCheckedBeforeTheDocument) {
  Document doc = list();
  add(doc, "t", draft("T"));
  const auto bytes = doc.save();
  const Reminder r = reminder(0, kDue);
  Reminder other_title = r;
  other_title.title = "Renamed";  // title and body are not compared
  Reminder other_at = r;
  other_at.at += 1;
  // Holds the right grant 257 times, so the refusal below can only come from the number of grants.
  std::vector<Reminder> too_many(257, r);

  EXPECT_EQ(deliver_planned(doc, r, kDue, {}).error(), "This notification has no saved native plan grant.");
  EXPECT_EQ(deliver_planned(doc, r, kDue, too_many).error(), "This notification has no saved native plan grant.");
  // One second of difference in the time is enough for a grant not to match.
  const Reminder wrong[] = {other_at};
  EXPECT_EQ(deliver_planned(doc, r, kDue, wrong).error(), "This notification has no saved native plan grant.");
  EXPECT_EQ(deliver(doc, r, kDue - 1).error(), "This notification is not due yet.");
  EXPECT_EQ(deliver(doc, reminder(1, kDue), kDue).error(), kWait);  // the first one carries the base
  // -5 is also earlier than the reminder's time, so this message shows that the range of the
  // current time is checked before the due time.
  EXPECT_EQ(deliver(doc, r, -5).error(), "Choose a date between 1970 and 2199.");
  EXPECT_EQ(doc.save(), bytes);

  const Reminder granted[] = {other_title};
  ASSERT_TRUE(deliver_planned(doc, r, kDue, granted).has_value());
  EXPECT_EQ(live(doc, "t").notification.delivered, (Receipt{0, kDue}));
  // Once more: already recorded, nothing written.
  const auto delivered = doc.save();
  // The receipt keeps the first delivery time, kDue; the later kDue + 50 is not stored.
  ASSERT_TRUE(deliver(doc, r, kDue + 50).has_value());
  EXPECT_EQ(doc.save(), delivered);
}

TEST(TaskReceipts, WaitDoublesAfterEachDismissalUpToOneDay) {
  Document doc = list();
  add(doc, "t", draft("T"));
  std::int64_t at = kDue;
  std::vector<std::int64_t> waits;
  for (std::uint32_t sequence = 0; sequence < 10; ++sequence) {
    if (sequence > 0) {
      // One second early is refused; on time is accepted.
      const std::int64_t dismissed = live(doc, "t").notification.dismissed->at;
      std::int64_t wait = 0;
      // Candidate waits are tried from short to long, and the first one accepted is the wait in
      // force. 1920 is in the list so that doubling 960 without a cap would show up as a wrong
      // value.
      for (std::int64_t minutes : {15, 30, 60, 120, 240, 480, 960, 1440, 1920}) {
        const std::int64_t when = dismissed + minutes * 60;
        if (!deliver(doc, reminder(sequence, when), when).has_value()) continue;
        // The sequence is already recorded at this point, and repeating a recorded one can succeed
        // without writing. Success alone is therefore allowed; the stored time must not have
        // become when - 1.
        EXPECT_FALSE(deliver(doc, reminder(sequence, when - 1), when - 1).has_value() &&
                     live(doc, "t").notification.delivered->at == when - 1);
        wait = minutes * 60;
        break;
      }
      ASSERT_GT(wait, 0) << sequence;
      waits.push_back(wait / 60);
      at = dismissed + wait;
    } else {
      ASSERT_TRUE(deliver(doc, reminder(0, at), at).has_value());
    }
    ASSERT_EQ(live(doc, "t").notification.delivered->sequence, sequence);
    // A later reminder must wait for this one's dismissal.
    EXPECT_EQ(deliver(doc, reminder(sequence + 1, at + 86400), at + 86400).error(), kWait);
    // The next round reads this time back as dismissed->at and adds the candidate waits to it, so
    // each reminder must be dismissed before the loop goes on.
    auto dismissed = apply(doc, op::Dismiss{"t", kDue, sequence}, at + 30);
    ASSERT_TRUE(dismissed.has_value()) << dismissed.error();
  }
  // Ten reminders give nine waits, since sequence 0 needs none. 960 doubled would be 1920, but the
  // wait stops at 1440 minutes, one day, and stays there.
  EXPECT_EQ(waits, (std::vector<std::int64_t>{15, 30, 60, 120, 240, 480, 960, 1440, 1440}));
}

TEST(TaskReceipts, RenumberedOrClosedTasksTakeNoDelivery) {
  Document doc = list();
  add(doc, "t", draft("T"));
  // The alarm switched off and on again: a new numbering, same due time.
  Draft quiet = live(doc, "t").draft;
  quiet.alarm = AlarmMode::off;
  ASSERT_TRUE(apply(doc, op::Update{"t", live(doc, "t").draft, quiet}, kNow).has_value());
  EXPECT_EQ(deliver(doc, reminder(0, kDue), kDue).error(), "This notification belongs to an earlier task schedule.");
  Draft loud = quiet;
  loud.alarm = AlarmMode::on;
  ASSERT_TRUE(apply(doc, op::Update{"t", quiet, loud}, kNow).has_value());
  // The due time is still kDue, so only the sequence tells the old reminder apart. Switching the
  // alarm back on does not bring back the numbering that began at 0.
  EXPECT_EQ(deliver(doc, reminder(0, kDue), kDue).error(), "This notification belongs to an earlier task schedule.");

  // A new due time, a completed task, a deleted one: success, nothing written.
  add(doc, "moved", draft("Moved"));
  ASSERT_TRUE(apply(doc, op::SetReminder{"moved", kDue, kDue + 60}, kNow).has_value());
  add(doc, "done", draft("Done"));
  ASSERT_TRUE(apply(doc, op::SetStatus{"done", TaskStatus::completed}, kNow).has_value());
  add(doc, "gone", draft("Gone"));
  ASSERT_TRUE(apply(doc, op::Delete{"gone"}, kNow).has_value());
  const auto bytes = doc.save();
  // Unlike the renumbered "t", these tasks give no error for a stale reminder, so only the
  // comparison of saved bytes shows that nothing was recorded.
  for (const char* id : {"moved", "done", "gone"}) {
    auto r = deliver(doc, reminder(0, kDue, id), kDue);
    EXPECT_TRUE(r.has_value()) << id << ": " << r.error();
  }
  EXPECT_EQ(doc.save(), bytes);
}

TEST(TaskReceipts, NewNumberingStartsAboveEveryDeliveredSequence) {
  Document doc = list();
  add(doc, "t", draft("T"));
  const Location at = where(doc, "t");
  // Calls record directly, because deliver_planned would refuse sequences 5 and 40 while no
  // earlier reminder has been dismissed.
  auto r = record(doc, "t", at, "d", kDue - 100, Receipt{5, kNow});
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_TRUE(record(doc, "t", at, "d", kDue, Receipt{40, kNow}).has_value());
  auto moved = apply(doc, op::SetReminder{"t", kDue, kDue + 60}, kNow);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  // 1072 is 40 + 1032, so the new base lies above both recorded sequences, 5 and 40. Counting from
  // the old base of 0 would give only 1032 and ignore the receipts.
  EXPECT_EQ((*moved)->notification.sequence_base, 1072u);
  EXPECT_EQ((*moved)->notification.last_sent, kNow);
}

}  // namespace
}  // namespace orvel::document
