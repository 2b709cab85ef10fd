/*
 * Builds a small list document, copies it through save and load to stand for a second device,
 * edits one or both copies, and merges one copy's saved bytes into the other. Accepted merges are
 * judged by the fields, heads and notification generation they leave behind. Refused ones are
 * judged by the exact sentence returned and, in most tests, by the target's bytes being the same
 * before and after. Ordinary edits go through the document's own operations, while the damaging
 * ones are mostly written straight into a copy of the underlying crdt document.
 */
#include <gtest/gtest.h>

#include <functional>

#include "list/list_document.h"
#include "list/tests/list_test_support.h"

namespace orvel::document {
namespace {

using list_testing::add_task;
using list_testing::draft;
using list_testing::kListId;
using list_testing::new_list;
using list_testing::put_field;
using list_testing::uint_at;

// Used both as the due_at of the drafts and as the number in the receipt key, which becomes
// "d:1767225600".
constexpr std::int64_t kDue = 1767225600;

// Another device's replica: the same changes under its own actor.
Document replica(const Document& doc) {
  auto copy = Document::load(doc.save());
  EXPECT_TRUE(copy.has_value()) << copy.error();
  return std::move(*copy);
}

// new_list sets the id and name; the colour is added here so that the colour-removal case has
// something to remove. The tests reach the task by the key "a1".
Document list_with_task() {
  Document doc = new_list();
  EXPECT_TRUE(doc.set_list_colour("#112233").has_value());
  EXPECT_TRUE(add_task(doc, "a1", draft("Milk", kDue)).has_value());
  return doc;
}

// Receipt text in the form stored under a "d:" key. Tests vary the sequence to move delivery
// history forwards or backwards.
std::string receipt_json(std::uint32_t sequence, std::int64_t at) {
  return json(Receipt{.sequence = sequence, .at = at});
}

TEST(ListMerge, SelfMergeChangesNothing) {
  Document doc = list_with_task();
  ASSERT_TRUE(put_field(doc, "a1", 0, "d:" + std::to_string(kDue), receipt_json(5, kDue)).has_value());
  const auto before = doc.save();
  ASSERT_TRUE(doc.merge(doc.save()).has_value());
  EXPECT_EQ(doc.save(), before);
  // uint_at returns 0 for a missing field as well as for a stored zero. Here the field was not
  // written, so 0 means the merge raised no generation despite the receipt at sequence 5.
  EXPECT_EQ(uint_at(doc, "a1", "notification_epoch"), 0u);
}

TEST(ListMerge, FreeFieldsMergeBothWays) {
  Document ours = list_with_task();
  Document theirs = replica(ours);
  ASSERT_TRUE(theirs.set_list_name("Shopping").has_value());
  ASSERT_TRUE(put_field(theirs, "a1", 0, "title", std::string("Oat milk")).has_value());
  ASSERT_TRUE(put_field(ours, "a1", 0, "pinned", true).has_value());
  ASSERT_TRUE(add_task(ours, "b2", draft("Bread", kDue)).has_value());
  ASSERT_TRUE(ours.set_task_order({"b2", "a1"}).has_value());

  // Merging into a copy leaves ours unmerged, so the next merge brings theirs the original edits
  // and not an already combined history.
  Document both = ours;
  ASSERT_TRUE(both.merge(theirs.save()).has_value());
  ASSERT_TRUE(theirs.merge(ours.save()).has_value());
  // Equal heads mean both directions ended with the same set of changes, and that neither merge
  // added a change of its own.
  EXPECT_EQ(both.heads(), theirs.heads());
  // The name was set on theirs and is read from the merge into ours; the task order below was set
  // on ours and is read from theirs. Each check looks at the side that had to receive the edit.
  EXPECT_EQ(both.list_metadata().value()->name, "Shopping");
  EXPECT_EQ(theirs.task_order(), std::optional<std::vector<std::string>>({"b2", "a1"}));
  const auto title = both.crdt().get(list_testing::series(both, "a1"), "title");
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(*text_of(title->value), "Oat milk");
}

TEST(ListMerge, DifferentListsAreRefused) {
  Document ours = list_with_task();
  Document other;
  ASSERT_TRUE(other.initialise_list("11111111-2222-3333-4444-555555555555", "Other").has_value());
  // Has no list id at all, which is refused just like a different id.
  Document bare;
  const auto before = ours.save();
  EXPECT_EQ(list_testing::refusal(ours.merge(other.save())), "Cannot merge documents from different lists.");
  EXPECT_EQ(list_testing::refusal(ours.merge(bare.save())), "Cannot merge documents from different lists.");
  // Holds a task but no list id. It is tried as the incoming side and as the target, so a missing
  // id is refused in both positions.
  Document unnamed;
  ASSERT_TRUE(add_task(unnamed, "z9", draft("Loose", kDue)).has_value());
  EXPECT_EQ(list_testing::refusal(ours.merge(unnamed.save())), "Cannot merge documents from different lists.");
  EXPECT_EQ(list_testing::refusal(unnamed.merge(ours.save())), "Cannot merge documents from different lists.");
  EXPECT_EQ(ours.save(), before);
}

// Each case edits a replica in a way a later write could, then merges it
// into the original: the guard must refuse and the original keep its bytes.
TEST(ListMerge, GuardsRefuseLostHistory) {
  const std::string delivered = "d:" + std::to_string(kDue);
  struct Case {
    const char* name;
    // Null when list_with_task already holds what the edit damages.
    std::function<void(Document&)> prepare;  // on the original, first
    std::function<crdt::Bytes(Document&)> edit;  // on a replica
    // The whole sentence is compared, so a refusal by a different guard fails the case.
    std::string expected;
  };
  // Applies one write to the "a1" object in a copy of the crdt document and returns the bytes
  // saved after the commit. The Document passed in is not changed, and the edit skips the
  // document's own operations.
  auto edit_raw = [](Document& copy, std::function<void(crdt::Transaction&, const crdt::ObjId&)> write) {
    crdt::Document raw = copy.crdt();
    {
      auto tx = raw.transaction();
      write(tx, list_testing::series(copy, "a1"));
      tx.commit();
    }
    return raw.save();
  };
  const Case cases[] = {
      {"creation time rewritten", nullptr,
       [&](Document& copy) {
         // add_task stored 1767200000 by default, so this is a different creation time.
         return edit_raw(copy, [](auto& tx, auto& obj) { (void)tx.put(obj, "created_at", std::int64_t{1767000000}); });
       },
       "A merge cannot replace task history."},
      {"generation rewound",
       [](Document& doc) { ASSERT_TRUE(put_field(doc, "a1", 0, "notification_epoch", std::uint64_t{2000}).has_value()); },
       [&](Document& copy) {
         // The replica already holds the 2000 written by prepare, so this put follows and replaces
         // it instead of conflicting with it.
         return edit_raw(copy, [](auto& tx, auto& obj) { (void)tx.put(obj, "notification_epoch", std::uint64_t{10}); });
       },
       "A merge cannot rewind notification generations."},
      {"receipt rewound",
       [&](Document& doc) { ASSERT_TRUE(put_field(doc, "a1", 0, delivered, receipt_json(9, kDue + 60)).has_value()); },
       [&](Document& copy) {
         // The time stays the same and the sequence drops from 9 to 3, so the sequence alone
         // triggers the refusal.
         return edit_raw(copy, [&](auto& tx, auto& obj) { (void)tx.put(obj, delivered, receipt_json(3, kDue + 60)); });
       },
       "A merge cannot rewind notification history."},
      {"receipt removed",
       [&](Document& doc) { ASSERT_TRUE(put_field(doc, "a1", 0, delivered, receipt_json(9, kDue + 60)).has_value()); },
       [&](Document& copy) { return edit_raw(copy, [&](auto& tx, auto& obj) { (void)tx.remove(obj, delivered); }); },
       "A merge cannot remove notification history."},
      {"restoration withdrawn",
       [&](Document& doc) {
         const std::string token(32, 'c');
         ASSERT_TRUE(put_field(doc, "a1", 0, "deleted:" + token, std::string(64, 'd')).has_value());
         // The restoration key is "restored:" followed by the full deletion key. The edit removes
         // this marker and leaves the deletion in place.
         ASSERT_TRUE(put_field(doc, "a1", 0, "restored:deleted:" + token, true).has_value());
       },
       [&](Document& copy) {
         // The token is local to prepare, so the key is rebuilt here and must use the same 32
         // characters.
         return edit_raw(copy, [](auto& tx, auto& obj) { (void)tx.remove(obj, "restored:deleted:" + std::string(32, 'c')); });
       },
       "A merge cannot remove task history."},
      {"list name removed", nullptr,
       [&](Document& copy) {
         // The name is a key of the root, so edit_raw, which writes into the task object, does not
         // fit.
         crdt::Document raw = copy.crdt();
         auto tx = raw.transaction();
         (void)tx.remove(crdt::kRoot, "_list:name");
         tx.commit();
         return raw.save();
       },
       "A merge cannot remove the list name."},
      {"list colour removed", nullptr,
       [&](Document& copy) {
         crdt::Document raw = copy.crdt();
         auto tx = raw.transaction();
         (void)tx.remove(crdt::kRoot, "_list:colour");
         tx.commit();
         return raw.save();
       },
       "A merge cannot remove the list colour."},
      {"task object replaced by a later write", nullptr,
       [&](Document& copy) {
         crdt::Document raw = copy.crdt();
         auto tx = raw.transaction();
         // Puts a new object under the existing key. Title, due time and creation time repeat
         // those of list_with_task, which leaves the object's identity as the difference to be
         // caught.
         auto obj = tx.put_object(crdt::kRoot, "a1", crdt::ObjType::map).value();
         const Draft d = draft("Milk", kDue);
         EXPECT_TRUE(write_task(tx, Location{obj, 0}, d, json(Schedule::from_draft(d)), 1767200000).has_value());
         tx.commit();
         return raw.save();
       },
       "A merge cannot replace a task's identity."},
      {"task object removed", nullptr,
       [&](Document& copy) {
         crdt::Document raw = copy.crdt();
         auto tx = raw.transaction();
         (void)tx.remove(crdt::kRoot, "a1");
         tx.commit();
         return raw.save();
       },
       "A merge cannot remove task history."},
      {"incoming copy invalid on its own", nullptr,
       [&](Document& copy) {
         // A number in a text field makes the replica unreadable as a task document. The expected
         // sentence therefore nests the merge, load and field messages.
         return edit_raw(copy, [](auto& tx, auto& obj) { (void)tx.put(obj, "title", std::int64_t{1}); });
       },
       "Cannot read the incoming merge document: Cannot load the task document: Invalid task text field."},
  };
  for (const auto& c : cases) {
    Document ours = list_with_task();
    if (c.prepare) c.prepare(ours);
    // Must follow prepare: the replica has to contain the prepared history for its edit to count
    // as a later write over it.
    Document copy = replica(ours);
    const crdt::Bytes incoming = c.edit(copy);
    const crdt::Bytes before = ours.save();
    auto merged = ours.merge(incoming);
    // Also catches an edit that wrote nothing, since its ignored result would otherwise go
    // unnoticed: unchanged bytes merge successfully.
    ASSERT_FALSE(merged.has_value()) << c.name;
    EXPECT_EQ(list_testing::refusal(merged), c.expected) << c.name;
    EXPECT_EQ(ours.save(), before) << c.name;
  }
}

// The guards also take the incoming copy as the base: history it holds
// that this side later rewound is refused too.
TEST(ListMerge, GuardsProtectTheIncomingCopy) {
  const std::string delivered = "d:" + std::to_string(kDue);
  Document ours = list_with_task();
  ASSERT_TRUE(put_field(ours, "a1", 0, delivered, receipt_json(9, kDue + 60)).has_value());
  ASSERT_TRUE(put_field(ours, "a1", 0, "notification_epoch", std::uint64_t{2000}).has_value());
  // Snapshot taken between the two receipts. Ours contains all of it, so the merged state equals
  // ours, and the loss shows only when the result is compared with the incoming copy.
  const crdt::Bytes theirs = ours.save();
  // Sequence 9 becomes 3, while the generation of 2000 is the same on both sides and cannot cause
  // the refusal.
  ASSERT_TRUE(put_field(ours, "a1", 0, delivered, receipt_json(3, kDue + 60)).has_value());
  const crdt::Bytes before = ours.save();
  EXPECT_EQ(list_testing::refusal(ours.merge(theirs)), "A merge cannot rewind notification history.");
  EXPECT_EQ(ours.save(), before);

  Document again = list_with_task();
  ASSERT_TRUE(put_field(again, "a1", 0, "notification_epoch", std::uint64_t{2000}).has_value());
  const crdt::Bytes earlier = again.save();
  ASSERT_TRUE(put_field(again, "a1", 0, "notification_epoch", std::uint64_t{10}).has_value());
  EXPECT_EQ(list_testing::refusal(again.merge(earlier)), "A merge cannot rewind notification generations.");
}

// The identity guard, which a merge of two lists never reaches because it
// refuses different lists first.
TEST(ListMerge, ProtectKeepsTheListIdentity) {
  Document base = list_with_task();
  Document other;
  ASSERT_TRUE(other.initialise_list("11111111-2222-3333-4444-555555555555", "Other").has_value());
  Document bare;
  // The first argument is the state to protect and the second the state proposed in its place. A
  // changed id and a missing id are refused alike.
  EXPECT_EQ(list_testing::refusal(protect(base.crdt(), other.crdt())), "A merge cannot replace a list's identity.");
  EXPECT_EQ(list_testing::refusal(protect(base.crdt(), bare.crdt())), "A merge cannot replace a list's identity.");
  // A base without an id has no identity to lose, so gaining one is accepted.
  EXPECT_TRUE(protect(bare.crdt(), base.crdt()).has_value());
  EXPECT_TRUE(protect(base.crdt(), base.crdt()).has_value());
}

TEST(ListMerge, ConcurrentTaskObjectsFailMergedValidation) {
  Document ours = list_with_task();
  Document theirs = replica(ours);
  auto raw_object = [](Document& doc) {
    crdt::Document raw = doc.crdt();
    auto tx = raw.transaction();
    // Each copy makes its own object under "c3", so after the merge one root key has two competing
    // objects.
    auto obj = tx.put_object(crdt::kRoot, "c3", crdt::ObjType::map).value();
    const Draft d = draft("Clash", kDue);
    EXPECT_TRUE(write_task(tx, Location{obj, 0}, d, json(Schedule::from_draft(d)), 1767200000).has_value());
    tx.commit();
    return raw;
  };
  crdt::Document a = raw_object(ours);
  crdt::Document b = raw_object(theirs);
  // Loading the first copy by itself shows it is valid alone, which ties the later refusal to the
  // combination.
  auto loaded = Document::load(a.save());
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  auto merged = loaded->merge(b.save());
  ASSERT_FALSE(merged.has_value());
  // The prefix separates a failure of the merged result from an incoming copy that could not be
  // read. The cause after it is left open.
  EXPECT_TRUE(merged.error().starts_with("Cannot validate the merged task document: ")) << merged.error();
}

// A schedule changed on one side moves the generation past every sequence
// the other side already delivered under the old one.
TEST(ListMerge, ChangedScheduleRaisesTheGeneration) {
  Document ours = list_with_task();
  ASSERT_TRUE(put_field(ours, "a1", 0, "d:" + std::to_string(kDue), receipt_json(5, kDue)).has_value());
  Document theirs = replica(ours);
  const Draft moved = draft("Milk", kDue + 3600);
  ASSERT_TRUE(put_field(theirs, "a1", 0, "schedule", json(Schedule::from_draft(moved))).has_value());
  ASSERT_TRUE(ours.merge(theirs.save()).has_value());
  // 1037 is the delivered sequence 5 plus 1032.
  EXPECT_EQ(uint_at(ours, "a1", "notification_epoch"), 1037u);

  // The same schedule in another JSON form is no change.
  Document again = list_with_task();
  ASSERT_TRUE(put_field(again, "a1", 0, "d:" + std::to_string(kDue), receipt_json(5, kDue)).has_value());
  Document reformatted = replica(again);
  const std::string text = json(Schedule::from_draft(draft("Milk", kDue)));
  // The leading space changes the stored text but not the parsed schedule.
  ASSERT_TRUE(put_field(reformatted, "a1", 0, "schedule", " " + text).has_value());
  ASSERT_TRUE(again.merge(reformatted.save()).has_value());
  // Checks that the field is absent, which uint_at could not tell apart from a stored zero.
  EXPECT_FALSE(again.crdt().get(list_testing::series(again, "a1"), "notification_epoch").has_value());
}

}  // namespace
}  // namespace orvel::document
