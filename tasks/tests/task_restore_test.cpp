/*
 * Checks deletion, its undo through restore_task, and what a list remembers of tasks that have
 * left it. A deletion keeps the fields and adds a tombstone key that holds a fingerprint of the
 * task; a restore leaves that key in place and sets a "restored:" flag for it. restore_task takes
 * the state the caller believes is there and the state it wants, with nullopt for a deleted task,
 * so the same call serves undo and redo. It refuses when the first state is not what the document
 * holds, or when the deleted task can no longer be matched.
 */
#include <gtest/gtest.h>

#include "records/json.h"
#include "tasks/tests/task_support.h"

namespace orvel::document {
namespace {

using namespace task_testing;

// "{kind}:" and 32 lowercase hexadecimal digits.
bool tombstone_key(std::string_view key, std::string_view kind) {
  // The size is checked before key[kind.size()] and substr, so neither reads past the end. For
  // "deleted" a key must have 7 + 1 + 32 = 40 characters.
  if (!key.starts_with(kind) || key.size() != kind.size() + 1 + 32 || key[kind.size()] != ':') return false;
  return key.substr(kind.size() + 1).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The keys come back without an occurrence prefix such as "r2/", and tombstones that a restore has
// closed are still included.
std::vector<std::string> tombstones(const Document& doc, std::string_view id) {
  return deletion_keys(doc.crdt(), where(doc, id)).value();
}

TEST(TaskDelete, LeavesOneFingerprintedTombstone) {
  Document doc = list();
  add(doc, "t", draft("T"));
  const Task before = live(doc, "t");
  auto gone = apply(doc, op::Delete{"t"}, kNow);
  ASSERT_TRUE(gone.has_value()) << gone.error();
  EXPECT_FALSE(gone->has_value());
  EXPECT_FALSE(task(doc, "t").value().has_value());
  EXPECT_TRUE(deleted(doc.crdt(), where(doc, "t")).value());
  auto keys = tombstones(doc, "t");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_TRUE(tombstone_key(keys[0], "deleted")) << keys[0];
  // The value is the fingerprint of the task as it stood before the deletion, so the snapshot has
  // to be taken first.
  EXPECT_EQ(text_at(doc, "t", keys[0]), task_fingerprint(before).value());
  EXPECT_EQ(text_at(doc, "t", "title"), "T");  // the fields stay

  const auto bytes = doc.save();
  // Deleting a deleted task is a success that returns no task, and it adds no second tombstone.
  EXPECT_EQ(apply(doc, op::Delete{"t"}, kNow).value(), std::nullopt);
  EXPECT_EQ(doc.save(), bytes);
}

TEST(TaskDelete, AnOccurrenceGoesAloneAndAMoveIsMarkedMoved) {
  Document doc = list();
  add(doc, "t", draft("T", kDue, Repeat::daily));
  // Each completion creates the next occurrence: t gives t_r1, and t_r1 gives t_r2. Deleting the
  // middle one then shows that its neighbours on both sides stay.
  ASSERT_TRUE(set_status(doc, "t", TaskStatus::completed, kNow).has_value());
  ASSERT_TRUE(set_status(doc, "t_r1", TaskStatus::completed, kNow).has_value());
  ASSERT_TRUE(delete_task(doc, "t_r1", false).has_value());
  EXPECT_TRUE(task(doc, "t").value().has_value());
  EXPECT_FALSE(task(doc, "t_r1").value().has_value());
  EXPECT_TRUE(task(doc, "t_r2").value().has_value());
  EXPECT_TRUE(tombstone_key(tombstones(doc, "t_r1")[0], "deleted"));

  // The last argument selects the kind of tombstone: true writes "moved", false "deleted".
  ASSERT_TRUE(delete_task(doc, "t_r2", true).has_value());
  EXPECT_TRUE(tombstone_key(tombstones(doc, "t_r2")[0], "moved"));
  // The occurrences share the root object of "t", and later ones keep their keys under a prefix.
  // Without "r2/" the mark would belong to the base task.
  for (const std::string& key : keys(doc, "t")) {
    if (key.find("moved:") != std::string::npos) {
      EXPECT_TRUE(key.starts_with("r2/moved:")) << key;
    }
  }
}

TEST(TaskRestore, UndoOfADeletionClosesEveryTombstone) {
  Document doc = list();
  add(doc, "t", draft("T"));
  const Task before = live(doc, "t");
  Document other = replica(doc);
  ASSERT_TRUE(apply(doc, op::Delete{"t"}, kNow).has_value());
  ASSERT_TRUE(apply(other, op::Delete{"t"}, kNow).has_value());
  sync(doc, other);
  // The devices deleted independently and under different keys, so the merge keeps both
  // tombstones.
  ASSERT_EQ(tombstones(doc, "t").size(), 2u);

  auto undone = restore_task(doc, std::nullopt, before);
  ASSERT_TRUE(undone.has_value()) << undone.error();
  Task back = live(doc, "t");
  EXPECT_TRUE(Task::same_content(back, before));
  EXPECT_EQ(back.notification.sequence_base, 1032u);  // a rewrite renumbers
  // Each tombstone needs its own flag, named after its key. A restore that closed only one would
  // leave the task deleted by the other.
  for (const std::string& key : tombstones(doc, "t")) {
    EXPECT_TRUE(flag(doc.crdt(), where(doc, "t"), "restored:" + key).value()) << key;
  }
  // Undoing it again: the task is live now.
  EXPECT_EQ(restore_task(doc, std::nullopt, before).error(), kUndoOverwrites);
  // Redo of the deletion, then undo once more.
  ASSERT_TRUE(restore_task(doc, back, std::nullopt).has_value());
  EXPECT_FALSE(task(doc, "t").value().has_value());
  // The task was deleted again after a restore had closed the earlier tombstones, so undo has to
  // work more than once on the same task.
  ASSERT_TRUE(restore_task(doc, std::nullopt, before).has_value());
  EXPECT_TRUE(task(doc, "t").value().has_value());
}

TEST(TaskRestore, EditsThatTouchOnlyThePinWriteOnlyThePin) {
  Document doc = list();
  add(doc, "t", draft("T"));
  const Task plain = live(doc, "t");
  ASSERT_TRUE(apply(doc, op::SetPinned{"t", true}, kNow).has_value());
  const Task pinned = live(doc, "t");
  // Counted after the pin was set, so its key already exists. An equal count afterwards means the
  // restore added no other key.
  const std::size_t fields = keys(doc, "t").size();
  ASSERT_TRUE(restore_task(doc, pinned, plain).has_value());
  EXPECT_FALSE(live(doc, "t").pinned);
  EXPECT_EQ(keys(doc, "t").size(), fields);
  // A full rewrite would have raised the base to 1032, as the undo of a deletion does above.
  EXPECT_EQ(live(doc, "t").notification.sequence_base, 0u);
  // Already in the target state: nothing written.
  const auto bytes = doc.save();
  ASSERT_TRUE(restore_task(doc, live(doc, "t"), plain).has_value());
  EXPECT_EQ(doc.save(), bytes);
}

TEST(TaskRestore, RefusalsLeaveTheDocumentUnchanged) {
  Document doc = list();
  add(doc, "t", draft("T"));
  const Task before = live(doc, "t");
  add(doc, "live", draft("Live"));
  const Task alive = live(doc, "live");
  ASSERT_TRUE(apply(doc, op::Delete{"t"}, kNow).has_value());

  // Each variant changes one property of a valid snapshot, so a refusal points to that property.
  Task other_id = before;
  other_id.id = "else";
  Task cancelled_only = before;
  cancelled_only.cancelled = true;
  Task open_with_time = before;
  open_with_time.completed_at = kNow;
  Task blank = before;
  blank.draft.title = "";
  Task ancient = before;
  ancient.created_at = -1;
  Task newer = before;
  newer.created_at += 1;
  Task stale = alive;
  stale.draft.title = "Stale";
  Task unknown = before;
  unknown.id = "nobody";

  struct Case {
    const char* name;
    std::optional<Task> current;
    std::optional<Task> target;
    std::string_view sentence;
  };
  // "t" is deleted and "live" is not, so nullopt is the true current state for "t" and a false one
  // for "live". The first two rows fail on the current state; the later rows have it right and
  // fail on the target.
  const Case cases[] = {
      {"current differs", stale, alive, kUndoOverwrites},
      {"current expected gone but live", std::nullopt, alive, kUndoOverwrites},
      {"target of another id", alive, other_id, "Invalid task restoration."},
      {"cancelled without completed", std::nullopt, cancelled_only, "Invalid task restoration."},
      {"open with a completion time", std::nullopt, open_with_time, "Invalid task restoration."},
      {"blank title", std::nullopt, blank, "Enter a task title."},
      {"created before 1970", std::nullopt, ancient, "Choose a date between 1970 and 2199."},
      {"creation time differs", std::nullopt, newer, kRestoreUnsafe},
      {"no history", std::nullopt, unknown, "This task has no restorable history."},
  };
  for (const Case& c : cases) {
    const auto bytes = doc.save();
    auto result = restore_task(doc, c.current, c.target);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.sentence) << c.name;
    EXPECT_EQ(doc.save(), bytes) << c.name;
  }
}

TEST(TaskRestore, ACopyEditedBeforeTheDeletionMergedStaysDeleted) {
  Document doc = list();
  add(doc, "t", draft("T"));
  const Task before = live(doc, "t");
  Document other = replica(doc);
  Draft renamed = before.draft;
  renamed.title = "Renamed";
  // This device does not know of the deletion yet. After the merge the title reads "Renamed",
  // while the tombstone's fingerprint was taken with the title "T", so the two no longer agree and
  // undo must not bring back the old text.
  ASSERT_TRUE(apply(other, op::Update{"t", before.draft, renamed}, kNow).has_value());
  ASSERT_TRUE(apply(doc, op::Delete{"t"}, kNow).has_value());
  sync(doc, other);
  EXPECT_EQ(restore_task(doc, std::nullopt, before).error(), kRestoreUnsafe);
  EXPECT_FALSE(task(doc, "t").value().has_value());
}

// One device deletes the task while another moves it to a second list: a
// restore here would leave the task live in both lists.
TEST(TaskRestore, DeletionRacingAMoveIsNotRestored) {
  Document a = list();
  Document b = list(kOtherList);
  add(a, "t", draft("T"));
  const Task before = live(a, "t");
  // The replica is taken before the deletion, so the deletion and the move are concurrent and
  // neither device can see the other's step.
  Document a_elsewhere = replica(a);
  ASSERT_TRUE(apply(a, op::Delete{"t"}, kNow).has_value());
  ASSERT_TRUE(move_task_to(a_elsewhere, before, b).has_value());
  // Only the two copies of the first list are merged. The second list received the task from the
  // move itself.
  sync(a, a_elsewhere);

  const auto bytes = a.save();
  auto result = restore_task(a, std::nullopt, before);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kRestoreUnsafe);
  EXPECT_EQ(a.save(), bytes);
  EXPECT_TRUE(task(b, "t").value().has_value());
}

TEST(TaskRestore, OlderStoredFormStillMatchesThroughItsLegacySchedule) {
  for (const char* legacy_alarm : {"regular", "off"}) {
    Document doc = list();
    add(doc, "t", draft("T"));
    const Task t = live(doc, "t");
    // The older schedule is spelled out by hand with the same due time and zone in both rounds, so
    // only the alarm word differs between them.
    const std::string legacy = std::string("{\"due_at\":") + std::to_string(kDue) +
                               ",\"timezone\":\"Europe/London\",\"repeat\":\"none\",\"deadline_at\":null,"
                               "\"anchor_due\":" + std::to_string(kDue) +
                               ",\"anchor_deadline\":null,\"sequence_base\":0,\"alarm\":\"" + legacy_alarm + "\"}";
    // The fingerprint the older version stored.
    json::Writer w;
    // The fingerprint is a hash of this exact text. Moving a key, leaving out a null or changing a
    // type would give another hash, and the snapshot would not match.
    w.begin_array().string("t").begin_object();
    w.key("title").string("T").key("description").string("").key("due_at").integer(kDue);
    w.key("timezone").string("Europe/London").key("repeat").string("none").key("deadline_at").null();
    w.key("alarm").string(legacy_alarm).end_object();
    w.boolean(false).boolean(false).boolean(false).null().null().integer(t.created_at).integer(kDue).null();
    w.end_array();
    const std::string old_print = sha256_hex(w.text());
    // Puts both keys directly on the base task, at index 0, without going through a deletion, so
    // the tombstone holds old_print and not a fingerprint in today's form. If the first put fails,
    // its error is returned and the tombstone is not written.
    auto put = doc.with_root("t", [&](crdt::Transaction& tx, const crdt::ObjId& obj) {
      Location at{obj, 0};
      if (auto r = at.put(tx, "legacy_schedule", legacy); !r) return r;
      return at.put(tx, "deleted:0123456789abcdef0123456789abcdef", old_print);
    });
    ASSERT_TRUE(put.has_value()) << put.error();
    auto matches = matches_deleted_snapshot(doc.crdt(), where(doc, "t"), t);
    ASSERT_TRUE(matches.has_value()) << matches.error();
    // "regular" is an alarm that is on, as the task's; "off" is not.
    EXPECT_EQ(*matches, std::string_view(legacy_alarm) == "regular") << legacy_alarm;
  }
}

TEST(TaskHistory, HistoryAndTransfers) {
  Document a = list();
  Document b = list(kOtherList);
  add(a, "moving", draft("Moving"));
  add(a, "gone", draft("Gone"));
  ASSERT_TRUE(apply(a, op::Delete{"gone"}, kNow).has_value());
  add(a, "series", draft("Series", kDue, Repeat::daily));
  ASSERT_TRUE(set_status(a, "series", TaskStatus::completed, kNow).has_value());
  // Only the completed base moves. Its successor series_r1 stays behind, which is why the second
  // list has a history for "series" but none for "series_r1".
  ASSERT_TRUE(move_task_to(a, live(a, "series"), b).has_value());
  ASSERT_TRUE(move_task_to(a, live(a, "moving"), b).has_value());

  struct Case {
    const char* id;
    bool expected;
  };
  // Moved, deleted and live tasks count as history alike. series_r2 has none because series_r1 was
  // never completed.
  for (const Case& c : {Case{"moving", true}, Case{"gone", true}, Case{"series", true}, Case{"series_r1", true},
                        Case{"series_r2", false}, Case{"never", false}}) {
    EXPECT_EQ(has_task_history(a, c.id).value(), c.expected) << c.id;
  }
  EXPECT_TRUE(has_task_history(b, "series").value());
  EXPECT_FALSE(has_task_history(b, "series_r1").value());

  // "gone" is not listed, since a plain deletion is no transfer. The last field is true in the
  // list a task left and false in the list it reached. "series" moved first but comes second, so
  // the entries are not in the order of the moves.
  EXPECT_EQ(task_transfers(a).value(),
            (std::vector<TaskTransfer>{{"moving", kNow, true}, {"series", kNow, true}}));
  EXPECT_EQ(task_transfers(b).value(),
            (std::vector<TaskTransfer>{{"moving", kNow, false}, {"series", kNow, false}}));
  // Deleting a task in the list it reached also drops its entry from that list's transfers.
  ASSERT_TRUE(apply(b, op::Delete{"moving"}, kNow).has_value());
  EXPECT_EQ(task_transfers(b).value(), (std::vector<TaskTransfer>{{"series", kNow, false}}));
}

}  // namespace
}  // namespace orvel::document
