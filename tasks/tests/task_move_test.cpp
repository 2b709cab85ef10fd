/*
 * Moves tasks between two list documents with move_task_to and checks both sides after each move.
 * The destination gains a live copy flagged as transferred, while the source keeps its object and
 * marks it with a "moved" deletion. Moving back cancels that mark and revives the old object, but
 * only if nothing else happened to it in the meantime. Refused moves must leave both documents
 * byte for byte as they were.
 */
#include <gtest/gtest.h>

#include "tasks/tests/task_support.h"

namespace orvel::document {
namespace {

using namespace task_testing;

// Set on the copy in the list that received the task, also when an earlier copy is revived there.
bool transferred(const Document& doc, std::string_view id) {
  return flag(doc.crdt(), where(doc, id), "transferred").value();
}

// Deletion marks stay in place when undone; a flag named "restored:" plus the full key cancels
// each one. The part before the colon is the kind, so an uncancelled key starting with "moved:"
// gives "moved".
std::vector<std::string> open_kinds(const Document& doc, std::string_view id) {
  std::vector<std::string> out;
  const Location at = where(doc, id);
  // Kept in a local so that the loop does not run over a part of a destroyed temporary.
  const std::vector<std::string> keys = deletion_keys(doc.crdt(), at).value();
  for (const std::string& key : keys) {
    if (!flag(doc.crdt(), at, "restored:" + key).value()) out.push_back(key.substr(0, key.find(':')));
  }
  return out;
}

TEST(TaskMove, FirstArrivalCopiesTheTaskAndItsReceipts) {
  Document a = list();
  Document b = list(kOtherList);
  add(a, "t", draft("Call the bank"));
  ASSERT_TRUE(apply(a, op::SetPinned{"t", true}, kNow).has_value());
  const Reminder first{"t", kDue, 0, kDue, "Call the bank", ""};
  const Reminder grants[] = {first};
  ASSERT_TRUE(deliver_planned(a, first, kDue, grants).has_value());
  // The caller read the task before the delivery; the move still goes.
  const Task seen = live(a, "t");
  // The dismissal makes the copy in seen out of date in its receipts only. A move compares the
  // content of the task, so it is still accepted.
  ASSERT_TRUE(apply(a, op::Dismiss{"t", kDue, 0}, kDue + 5).has_value());
  const Task stored = live(a, "t");

  auto moved = move_task_to(a, seen, b);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  Task arrived = live(b, "t");
  // Compared with the state stored at the moment of the move, so the dismissal the caller had not
  // seen must arrive too.
  EXPECT_TRUE(Task::same_content(arrived, stored));
  EXPECT_EQ(arrived.notification, stored.notification);
  EXPECT_TRUE(transferred(b, "t"));
  // The receipts are copied as stored text, the delivery under "d:" and the dismissal under "x:",
  // each followed by the due time.
  EXPECT_EQ(text_at(b, "t", "d:" + std::to_string(kDue)), text_at(a, "t", "d:" + std::to_string(kDue)));
  EXPECT_EQ(text_at(b, "t", "x:" + std::to_string(kDue)), text_at(a, "t", "x:" + std::to_string(kDue)));
  EXPECT_FALSE(task(a, "t").value().has_value());
  EXPECT_EQ(open_kinds(a, "t"), std::vector<std::string>{"moved"});
}

TEST(TaskMove, MovingBackRevivesTheEarlierCopy) {
  Document a = list();
  Document b = list(kOtherList);
  add(a, "t", draft("T"));
  ASSERT_TRUE(move_task_to(a, live(a, "t"), b).has_value());
  // The number of root objects shows later whether the way back reused the old object or made a
  // new one.
  const std::size_t objects = a.crdt().keys(crdt::kRoot).size();
  const std::uint32_t carried = live(b, "t").notification.sequence_base;

  auto back = move_task_to(b, live(b, "t"), a);
  ASSERT_TRUE(back.has_value()) << back.error();
  Task revived = live(a, "t");
  EXPECT_EQ(a.crdt().keys(crdt::kRoot).size(), objects);
  EXPECT_TRUE(transferred(a, "t"));
  EXPECT_TRUE(open_kinds(a, "t").empty());
  // The revived copy must number its reminders beyond those used in the other list, at least 1032
  // above the base the task had there.
  EXPECT_GE(revived.notification.sequence_base, carried + 1032);
  EXPECT_FALSE(task(b, "t").value().has_value());

  // Forth once more: b's copy is revived, a gets a second "moved:" mark.
  ASSERT_TRUE(move_task_to(a, revived, b).has_value());
  EXPECT_TRUE(task(b, "t").value().has_value());
  // The first mark is cancelled but still stored, so there are two keys and only one open
  // deletion.
  EXPECT_EQ(deletion_keys(a.crdt(), where(a, "t")).value().size(), 2u);
  EXPECT_EQ(open_kinds(a, "t"), std::vector<std::string>{"moved"});
}

TEST(TaskMove, AnOccurrenceJoinsTheSeriesObjectThatIsAlreadyThere) {
  Document a = list();
  Document b = list(kOtherList);
  add(a, "s", draft("Stretch", kDue, Repeat::daily));
  // Completing the daily task creates the next occurrence, "s_r1", which stays behind when "s"
  // alone is moved.
  ASSERT_TRUE(set_status(a, "s", TaskStatus::completed, kNow).has_value());
  ASSERT_TRUE(move_task_to(a, live(a, "s"), b).has_value());
  const std::size_t objects = b.crdt().keys(crdt::kRoot).size();
  auto moved = move_task_to(a, live(a, "s_r1"), b);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(b.crdt().keys(crdt::kRoot).size(), objects);
  // One day, 86400 seconds, after the first due time.
  EXPECT_EQ(live(b, "s_r1").draft.due_at, kDue + 86400);
  EXPECT_FALSE(task(a, "s_r1").value().has_value());
}

TEST(TaskMove, RefusalsChangeNeitherList) {
  Document a = list();
  Document b = list(kOtherList);
  add(a, "t", draft("T"));
  add(a, "both", draft("Both"));
  add(b, "both", draft("Both"));
  add(a, "drafted", draft("Drafted"));
  // Builds an unpublished draft in the destination under the id of a task in the source, writing
  // the fields directly. The first put that fails ends the callback with its error.
  auto draft_object = b.with_root("drafted", [](crdt::Transaction& tx, const crdt::ObjId& obj) {
    Location at{obj, 0};
    for (const char* key : {"draft:title", "draft:description", "draft:transcript", "draft:due"}) {
      if (auto r = at.put(tx, key, std::string()); !r) return r;
    }
    if (auto r = at.put(tx, "draft:repeat", std::string("none")); !r) return r;
    if (auto r = at.put(tx, "draft:alarm", std::string("on")); !r) return r;
    return at.put(tx, "draft:manualDue", false);
  });
  ASSERT_TRUE(draft_object.has_value()) << draft_object.error();
  Task stale = live(a, "t");
  // Differs from the stored task in its title, so moving it would act on content the caller has
  // not seen.
  stale.draft.title = "Old title";
  Task unknown = live(a, "t");
  unknown.id = "nobody";

  struct Case {
    const char* name;
    Task task;
    std::string_view sentence;
  };
  const Case cases[] = {
      {"gone", unknown, kMoveGone},
      {"stale copy", stale, kMoveOverwrites},
      {"live in the destination", live(a, "both"), kMoveConflict},
      {"a draft there", live(a, "drafted"), kMoveDraftIdentity},
  };
  for (const Case& c : cases) {
    // A move touches two documents, so both are compared; a refusal after a write to only one of
    // them would show here.
    const auto a_bytes = a.save();
    const auto b_bytes = b.save();
    auto result = move_task_to(a, c.task, b);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.sentence) << c.name;
    EXPECT_EQ(a.save(), a_bytes) << c.name;
    EXPECT_EQ(b.save(), b_bytes) << c.name;
  }
}

TEST(TaskMove, AMovedOutCopyChangedOrDeletedSinceIsNotRevived) {
  for (bool deleted_there : {false, true}) {
    Document a = list();
    Document b = list(kOtherList);
    add(a, "t", draft("T"));
    const Task original = live(a, "t");
    // Taken before the move, so the edit or deletion made in this replica is concurrent with the
    // "moved" mark and meets it only in the sync.
    Document a_elsewhere = replica(a);
    ASSERT_TRUE(move_task_to(a, original, b).has_value());
    if (deleted_there) {
      ASSERT_TRUE(apply(a_elsewhere, op::Delete{"t"}, kNow).has_value());
    } else {
      Draft renamed = original.draft;
      renamed.title = "Renamed before the move arrived";
      ASSERT_TRUE(apply(a_elsewhere, op::Update{"t", original.draft, renamed}, kNow).has_value());
    }
    sync(a, a_elsewhere);
    const auto a_bytes = a.save();
    const auto b_bytes = b.save();
    // The old copy in a now holds a change or a deletion that the travelling task knows nothing
    // about. Reviving it would lose one of the two, so the move is refused.
    auto back = move_task_to(b, live(b, "t"), a);
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error(), kMoveConflict);
    EXPECT_EQ(a.save(), a_bytes);
    EXPECT_EQ(b.save(), b_bytes);
  }
}

}  // namespace
}  // namespace orvel::document
