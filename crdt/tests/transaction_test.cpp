/*
 * Drives transactions through the public Document API and checks what they leave behind: op
 * numbers, change metadata, visible values and saved bytes. Edits made through a transaction are
 * visible at once in its document, and a commit turns them into one change, while a rollback or a
 * dropped transaction takes them back. Several tests compare save() output or heads between
 * documents, which works because equal history written by equal actors must encode to equal bytes.
 * Actors are therefore fixed per test by doc_with, and a test that needs concurrent edits gives
 * its documents different actor bytes before merging them.
 */
#include <gtest/gtest.h>

#include <string>

#include "crdt/document.h"

namespace orvel::crdt {
namespace {

// Builds an actor id of 16 copies of the byte, so different bytes give documents that count as
// separate writers. The result is dereferenced unchecked, as a 16-byte id is expected to be
// accepted.
Document doc_with(std::uint8_t byte) { return *Document::with_actor(ActorId(16, byte)); }

// The entry must be present and hold a signed integer scalar: std::get throws for another
// alternative, an unsigned integer included.
std::int64_t int_of(const std::optional<Entry>& entry) {
  return std::get<std::int64_t>(std::get<ScalarValue>(entry->value.content));
}
std::string str_of(const std::optional<Entry>& entry) {
  return std::get<std::string>(std::get<ScalarValue>(entry->value.content));
}

// The same `at` goes to length and get, so the indexes and the values come from one view of the
// list; null reads the current state.
std::vector<std::string> list_strings(const Document& doc, const ObjId& list, const Heads* at = nullptr) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < doc.length(list, at); ++i) out.push_back(str_of(doc.get(list, i, at)));
  return out;
}

// The puts take op ids 1 and 2. The second names the first as its predecessor, which is why
// get_all shows one value although both ops stay stored.
TEST(TransactionTest, ReadsSeeOwnWritesAndCommitNumbersOps) {
  Document doc = doc_with(0x01);
  auto tx = doc.transaction();
  ASSERT_TRUE(tx.put(kRoot, "a", std::int64_t{1}));
  EXPECT_EQ(int_of(tx.document().get(kRoot, "a")), 1);
  ASSERT_TRUE(tx.put(kRoot, "a", std::int64_t{2}));
  EXPECT_EQ(int_of(tx.document().get(kRoot, "a")), 2);
  EXPECT_EQ(tx.document().get_all(kRoot, "a").size(), 1u);
  EXPECT_EQ(tx.pending_ops(), 2u);
  auto hash = tx.commit("m", 7);
  ASSERT_TRUE(hash);
  auto changes = doc.changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].seq, 1u);
  EXPECT_EQ(changes[0].start_op, 1u);
  EXPECT_EQ(changes[0].max_op, 2u);
  EXPECT_EQ(changes[0].time, 7);
  EXPECT_EQ(doc.op_count(), 2u);  // the overwritten put stays as a row

  auto second = doc.transaction();
  ASSERT_TRUE(second.remove(kRoot, "a"));
  ASSERT_TRUE(second.commit());
  changes = doc.changes();
  EXPECT_EQ(changes[1].seq, 2u);
  // The first change ended at op 2, so the delete is op 3 even though it adds no row.
  EXPECT_EQ(changes[1].start_op, 3u);
  // The dependencies are the heads at commit time, here just the first change.
  EXPECT_EQ(changes[1].deps, std::vector<ChangeHash>{*hash});
  EXPECT_FALSE(doc.get(kRoot, "a"));
  EXPECT_EQ(doc.op_count(), 2u);  // deletes are not rows
}

TEST(TransactionTest, NoOpsMakesNoChangeAndRollbackRestores) {
  Document doc = doc_with(0x02);
  {
    auto tx = doc.transaction();
    // With no pending ops commit returns nullopt rather than an empty change.
    EXPECT_FALSE(tx.commit("nothing"));
  }
  {
    auto tx = doc.transaction();
    ASSERT_TRUE(tx.remove(kRoot, "missing"));  // nothing to delete: no op
    EXPECT_EQ(tx.pending_ops(), 0u);
    EXPECT_FALSE(tx.commit());
  }
  EXPECT_EQ(doc.change_count(), 0u);
  {
    auto tx = doc.transaction();
    ASSERT_TRUE(tx.put(kRoot, "x", true));
    auto list = tx.put_object(kRoot, "l", ObjType::list);
    ASSERT_TRUE(tx.insert(*list, 0, std::string("a")));
    tx.rollback();
  }
  {
    auto tx = doc.transaction();
    ASSERT_TRUE(tx.put(kRoot, "y", true));
  }  // dropped without commit
  EXPECT_TRUE(doc.keys(kRoot).empty());
  EXPECT_EQ(doc.op_count(), 0u);
  // The rolled back edits must not leave their actor registered either, since no change of that
  // actor exists.
  EXPECT_EQ(doc.actor_count(), 0u);
  EXPECT_TRUE(doc.heads().empty());
  auto tx = doc.transaction();
  ASSERT_TRUE(tx.put(kRoot, "z", true));
  ASSERT_TRUE(tx.commit());
  // Op numbers used by the abandoned transactions are free again, so the first committed op is 1
  // and not a later number.
  EXPECT_EQ(doc.changes()[0].start_op, 1u);
}

TEST(TransactionTest, RefusesBadTargets) {
  Document doc = doc_with(0x03);
  auto tx = doc.transaction();
  auto list = tx.put_object(kRoot, "l", ObjType::list);
  auto text = tx.put_object(kRoot, "t", ObjType::text);
  ASSERT_TRUE(tx.put(kRoot, "s", std::string("x")));
  // The actor is the document's own, but the transaction gets no further than op 3, so counter 50
  // names no object.
  ObjId unknown{50, ActorId(16, 0x03)};
  EXPECT_FALSE(tx.put(unknown, "k", true));
  EXPECT_FALSE(tx.put(*list, "k", true));
  EXPECT_FALSE(tx.insert(kRoot, 0, true));
  // The list is empty, so an insert may go just to index 0, while put and remove need an existing
  // element and refuse index 0 as well.
  EXPECT_FALSE(tx.insert(*list, 1, true));
  EXPECT_FALSE(tx.put(*list, 0, true));
  EXPECT_FALSE(tx.remove(*list, 0));
  EXPECT_FALSE(tx.increment(kRoot, "s", 1));
  // A missing key holds no counter to add to; increment refuses it and does not create one
  // starting at zero.
  EXPECT_FALSE(tx.increment(kRoot, "none", 1));
  // Position and delete count are checked against the text's length, which is 0 here, so both
  // position 1 and a deletion of 1 are out of range.
  EXPECT_FALSE(tx.splice_text(*text, 1, 0, "a"));
  EXPECT_FALSE(tx.splice_text(*text, 0, 1, ""));
  EXPECT_FALSE(tx.splice_text(*text, 0, 0, "\xff"));
  EXPECT_FALSE(tx.splice_text(*text, 0, 0, "\xed\xa0\x80"));  // a surrogate
  // The two objects and the string are the three ops; the refused calls in between must have
  // recorded nothing.
  EXPECT_EQ(tx.pending_ops(), 3u);
  ASSERT_TRUE(tx.commit());
  // The transaction closed with the commit, so later edits through it are refused.
  EXPECT_FALSE(tx.put(kRoot, "after", true));
}

TEST(TransactionTest, ListInsertOverwriteAndDelete) {
  Document doc = doc_with(0x04);
  auto tx = doc.transaction();
  auto list = *tx.put_object(kRoot, "l", ObjType::list);
  // The length is read through the open transaction, so it counts the element just inserted and
  // each pass appends.
  for (std::string v : {"b", "d"}) ASSERT_TRUE(tx.insert(list, tx.document().length(list), v));
  // The list grows from b, d to a, b, d and then to a, b, c, d, as each index refers to the list
  // left by the insert before it.
  ASSERT_TRUE(tx.insert(list, 0, std::string("a")));
  ASSERT_TRUE(tx.insert(list, 2, std::string("c")));
  EXPECT_EQ(list_strings(tx.document(), list), (std::vector<std::string>{"a", "b", "c", "d"}));
  ASSERT_TRUE(tx.put(list, 1, std::string("B")));
  // Removing c leaves a, B, d, so the map below goes in at index 3, the end of the list.
  ASSERT_TRUE(tx.remove(list, 2));
  auto nested = tx.insert_object(list, 3, ObjType::map);
  ASSERT_TRUE(nested);
  ASSERT_TRUE(tx.put(*nested, "k", std::int64_t{1}));
  ASSERT_TRUE(tx.commit());
  EXPECT_EQ(doc.length(list), 4u);
  EXPECT_EQ(str_of(doc.get(list, 1)), "B");
  // The overwrite names the old value as its predecessor, so no conflict is left at the index.
  EXPECT_EQ(doc.get_all(list, 1).size(), 1u);
  EXPECT_EQ(str_of(doc.get(list, 2)), "d");
  EXPECT_EQ(doc.get(list, 3)->value.type_name(), "map");
  auto parent = doc.parent(*nested);
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->obj, list);
  // For a parent that is a list, the property is the element's current index, not a key.
  EXPECT_EQ(std::get<std::size_t>(parent->prop), 3u);

  auto loaded = Document::load(doc.save());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->length(list), 4u);
  EXPECT_EQ(str_of(loaded->get(list, 0)), "a");
  EXPECT_EQ(str_of(loaded->get(list, 2)), "d");
  // Saving, loading and saving again must give the same bytes.
  EXPECT_EQ(loaded->save(), doc.save());
}

TEST(TransactionTest, TextSplicesCountCodePoints) {
  Document doc = doc_with(0x05);
  auto tx = doc.transaction();
  auto text = *tx.put_object(kRoot, "t", ObjType::text);
  ASSERT_TRUE(tx.splice_text(text, 0, 0, "h\xc3\xa9llo \xf0\x9f\x98\x80!"));  // "héllo 😀!"
  // Counted in code points: five letters, a space, the emoji and the exclamation mark make 8,
  // although é takes two bytes and the emoji four.
  EXPECT_EQ(tx.document().length(text), 8u);
  ASSERT_TRUE(tx.splice_text(text, 6, 1, "\xf0\x9f\x87\xac\xf0\x9f\x87\xa7"));  // 😀 → 🇬🇧 (2 code points)
  ASSERT_TRUE(tx.splice_text(text, 0, 1, "H"));
  ASSERT_TRUE(tx.commit());
  EXPECT_EQ(doc.text(text), "H\xc3\xa9llo \xf0\x9f\x87\xac\xf0\x9f\x87\xa7!");
  // The second splice swaps one code point for two, 8 to 9, and the third swaps one for one.
  EXPECT_EQ(doc.length(text), 9u);
  EXPECT_EQ(doc.object_type(text), ObjType::text);
  EXPECT_EQ(str_of(doc.get(text, 1)), "\xc3\xa9");
  auto changes = doc.changes_since({});
  ASSERT_TRUE(changes);
  const auto& ops = (*changes)[0].ops;
  // makeText, 8 inserts, then each splice's inserts before its deletes.
  ASSERT_EQ(ops.size(), 14u);
  // ops[0] makes the text and ops[1] to ops[8] insert its characters in order, so ops[6] is the
  // space, ops[7] the emoji and ops[1] the h. The second splice is ops[9] to ops[11] and the third
  // ops[12] and ops[13].
  EXPECT_TRUE(ops[9].insert);
  EXPECT_EQ(std::get<OpId>(ops[9].key), ops[6].id);  // after the space
  // Each further inserted code point is keyed to the one before it, which keeps a run together and
  // in order.
  EXPECT_EQ(std::get<OpId>(ops[10].key), ops[9].id);
  EXPECT_EQ(ops[11].action, Action::del);
  EXPECT_EQ(std::get<OpId>(ops[11].key), ops[7].id);  // the 😀 element
  EXPECT_TRUE(std::get<OpId>(ops[12].key).is_root());  // inserted at the head
  EXPECT_EQ(ops[13].action, Action::del);
  EXPECT_EQ(std::get<OpId>(ops[13].key), ops[1].id);

  auto loaded = Document::load(doc.save());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->text(text), doc.text(text));
}

// Increments are stored as separate ops and added up on reading, so a read at older heads leaves
// out the later ones. For c that is 5 before the second change and 5 + 3 - 10 = -2 after it.
TEST(TransactionTest, CountersSumIncrements) {
  Document doc = doc_with(0x06);
  {
    auto tx = doc.transaction();
    ASSERT_TRUE(tx.put(kRoot, "c", Counter{5}));
    auto list = tx.put_object(kRoot, "l", ObjType::list);
    ASSERT_TRUE(tx.insert(*list, 0, Counter{0}));
    ASSERT_TRUE(tx.increment(*list, 0, -2));
    ASSERT_TRUE(tx.commit());
  }
  // Saved before the second change, to read the counter as it stood then, in this document and in
  // the loaded one.
  Heads before = doc.heads();
  {
    auto tx = doc.transaction();
    ASSERT_TRUE(tx.increment(kRoot, "c", 3));
    ASSERT_TRUE(tx.increment(kRoot, "c", -10));
    ASSERT_TRUE(tx.commit());
  }
  auto value = [](const std::optional<Entry>& e) { return std::get<Counter>(std::get<ScalarValue>(e->value.content)).value; };
  EXPECT_EQ(value(doc.get(kRoot, "c")), -2);
  EXPECT_EQ(value(doc.get(kRoot, "c", &before)), 5);
  ObjId list = doc.get(kRoot, "l")->value.object;
  EXPECT_EQ(value(doc.get(list, 0)), -2);
  // The counter, the list, its element and the element's increment make four rows, and the two
  // increments of c make six.
  EXPECT_EQ(doc.op_count(), 6u);  // increments are rows
  auto loaded = Document::load(doc.save());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(value(loaded->get(kRoot, "c")), -2);
  EXPECT_EQ(value(loaded->get(kRoot, "c", &before)), 5);
  EXPECT_EQ(value(loaded->get(list, 0)), -2);
  // Overwriting a counter hides it and its increments.
  auto tx = doc.transaction();
  ASSERT_TRUE(tx.put(kRoot, "c", std::int64_t{1}));
  ASSERT_TRUE(tx.commit());
  // The integer replaces the counter op, and the increments go with it instead of staying behind
  // as a conflict.
  EXPECT_EQ(doc.get_all(kRoot, "c").size(), 1u);
  EXPECT_EQ(int_of(doc.get(kRoot, "c")), 1);
}

}  // namespace
}  // namespace orvel::crdt

namespace orvel::crdt {
namespace {

// Putting the value that already wins makes no op; with conflicts it only
// deletes the losing values, whatever they hold.
TEST(TransactionTest, PuttingTheWinningValueAgainOnlyClearsConflicts) {
  // One row per situation: the values written concurrently, the value put after merging them, and
  // the op expected from that put. With no op expected, `action` is not looked at.
  struct Case {
    const char* name;
    std::vector<std::int64_t> concurrent;  // written by actors 01, 02, ...
    ScalarValue put;
    std::size_t ops;  // of the final change
    Action action;
  };
  const Case cases[] = {
      {"same value", {5}, std::int64_t{5}, 0, Action::set},
      {"same number, other kind", {5}, std::uint64_t{5}, 1, Action::set},
      {"different value", {5}, std::int64_t{6}, 1, Action::set},
      {"equal to the winner of a conflict", {1, 2}, std::int64_t{2}, 1, Action::del},
      {"equal to a losing value", {1, 2}, std::int64_t{1}, 1, Action::set},
      {"all equal", {2, 2}, std::int64_t{2}, 1, Action::del},
  };
  for (const Case& c : cases) {
    Document doc = doc_with(0x01);
    for (std::size_t i = 0; i < c.concurrent.size(); ++i) {
      // The writers are actors 0x10, 0x11 and so on, none of which knows the others' change, so
      // their values conflict. Each writes its op 1, and the tie goes to the higher actor: for {1,
      // 2} the winner is 2.
      Document other = doc_with(static_cast<std::uint8_t>(0x10 + i));
      auto tx = other.transaction();
      ASSERT_TRUE(tx.put(kRoot, "k", c.concurrent[i]));
      ASSERT_TRUE(tx.commit());
      ASSERT_TRUE(doc.merge(other));
    }
    auto tx = doc.transaction();
    ASSERT_TRUE(tx.put(kRoot, "k", c.put));
    EXPECT_EQ(tx.pending_ops(), c.ops) << c.name;
    // In the case without an op there is no change to look at, so the checks below are skipped.
    if (!tx.commit()) continue;
    auto changes = doc.changes_since({});
    const ExpandedOp& op = changes->back().ops.back();
    EXPECT_EQ(op.action, c.action) << c.name;
    // A set replaces all the visible values, so it names each of them. A delete that clears a
    // conflict spares the winner and names one fewer: for {1, 2} and a put of 2 it has one
    // predecessor, the op that wrote 1.
    EXPECT_EQ(op.pred.size(), c.action == Action::del ? c.concurrent.size() - 1 : c.concurrent.size()) << c.name;
    EXPECT_EQ(doc.get_all(kRoot, "k").size(), 1u) << c.name;
    // Holds for both actions: either the new op carries the value or the spared winner already
    // did.
    EXPECT_EQ(doc.get(kRoot, "k")->value.content, (std::variant<ScalarValue, ObjType>{c.put})) << c.name;
  }
  // A counter compares by its current total; a list element alike.
  Document doc = doc_with(0x02);
  auto tx = doc.transaction();
  ASSERT_TRUE(tx.put(kRoot, "c", Counter{5}));
  auto list = tx.put_object(kRoot, "l", ObjType::list);
  ASSERT_TRUE(tx.insert(*list, 0, std::string("x")));
  ASSERT_TRUE(tx.commit());
  auto again = doc.transaction();
  ASSERT_TRUE(again.increment(kRoot, "c", 2));
  // The stored counter op says 5 and the increment 2, so putting 7 matches the total and makes no
  // op; the list put below repeats its value too. That leaves the increment as the one pending op.
  ASSERT_TRUE(again.put(kRoot, "c", Counter{7}));
  ASSERT_TRUE(again.put(*list, 0, std::string("x")));
  EXPECT_EQ(again.pending_ops(), 1u);
}

}  // namespace
}  // namespace orvel::crdt

namespace orvel::crdt {
namespace {

// Rolling back every kind of edit on an existing document leaves it as it
// was, byte for byte, and the next change is the one an untouched copy makes.
TEST(TransactionTest, RollbackUndoesEveryKindOfEdit) {
  Document doc = doc_with(0x07);
  ObjId list, text, map;
  {
    auto tx = doc.transaction();
    list = *tx.put_object(kRoot, "l", ObjType::list);
    text = *tx.put_object(kRoot, "t", ObjType::text);
    map = *tx.put_object(kRoot, "m", ObjType::map);
    ASSERT_TRUE(tx.insert(list, 0, std::string("a")));
    ASSERT_TRUE(tx.insert(list, 1, Counter{1}));
    ASSERT_TRUE(tx.splice_text(text, 0, 0, "hello"));
    ASSERT_TRUE(tx.put(map, "k", std::int64_t{1}));
    ASSERT_TRUE(tx.put(kRoot, "c", Counter{0}));
    ASSERT_TRUE(tx.commit());
  }
  Document other = doc_with(0x08);  // brings a second actor into the history
  ASSERT_TRUE(other.merge(doc));
  {
    auto tx = other.transaction();
    ASSERT_TRUE(tx.put(map, "o", true));
    ASSERT_TRUE(tx.commit());
  }
  ASSERT_TRUE(doc.merge(other));
  const Bytes before = doc.save();
  // The control: it goes through none of the rolled back edits, yet must make the same next change
  // at the end.
  Document untouched = doc;
  for (std::uint8_t actor : {0x07, 0x01}) {  // the second run interns a new actor
    // Actor 0x07 is already in the history and 0x01 is not, so the second pass also checks that
    // rollback forgets an actor that first appeared in the transaction; actor_count stays 2.
    ASSERT_TRUE(doc.set_actor(ActorId(16, actor)));
    auto tx = doc.transaction();
    ASSERT_TRUE(tx.put(map, "k", std::int64_t{2}));
    ASSERT_TRUE(tx.remove(map, "o"));
    ASSERT_TRUE(tx.put(kRoot, "new", std::string("x")));
    ASSERT_TRUE(tx.insert(list, 1, std::string("b")));
    ASSERT_TRUE(tx.put(list, 0, std::string("A")));
    // After the insert and the overwrite the list is A, b, counter, so index 2 removes the
    // counter.
    ASSERT_TRUE(tx.remove(list, 2));
    ASSERT_TRUE(tx.increment(kRoot, "c", 5));
    // Both inserts and deletes inside the text: hello becomes hEY, the emoji, then o, until the
    // rollback.
    ASSERT_TRUE(tx.splice_text(text, 1, 3, "EY\xf0\x9f\x98\x80"));
    auto nested = tx.put_object(map, "n", ObjType::list);
    ASSERT_TRUE(tx.insert(*nested, 0, std::int64_t{1}));
    tx.rollback();
    EXPECT_EQ(doc.save(), before);
    EXPECT_EQ(doc.text(text), "hello");
    EXPECT_EQ(doc.length(list), 2u);
    EXPECT_EQ(doc.actor_count(), 2u);
  }
  // The loop left the actor at 0x01. Both documents must write as the same actor, or their changes
  // and hashes would differ.
  ASSERT_TRUE(doc.set_actor(ActorId(16, 0x07)));
  for (Document* d : {&doc, &untouched}) {
    auto tx = d->transaction();
    ASSERT_TRUE(tx.insert(list, 1, std::string("z")));
    // Position 5 is the end of hello, so this appends.
    ASSERT_TRUE(tx.splice_text(text, 5, 0, "!"));
    ASSERT_TRUE(tx.commit());
  }
  EXPECT_EQ(doc.heads(), untouched.heads());
  EXPECT_EQ(doc.save(), untouched.save());
}

// A loaded document or its copy finds the elements a local edit names from
// the edit itself; the edits, their rollback and their commit come out as
// on the document that made the list.
TEST(TransactionTest, EditsOnALoadedListMatchTheOriginal) {
  Document made = doc_with(0x09);
  ObjId list, text;
  {
    auto tx = made.transaction();
    list = *tx.put_object(kRoot, "l", ObjType::list);
    text = *tx.put_object(kRoot, "t", ObjType::text);
    for (std::size_t i = 0; i < 20; ++i) ASSERT_TRUE(tx.insert(list, i, std::to_string(i)));
    ASSERT_TRUE(tx.splice_text(text, 0, 0, "abcdefghij"));
    ASSERT_TRUE(tx.commit());
  }
  auto loaded = Document::load(made.save());
  ASSERT_TRUE(loaded);
  // The loaded document must write as the same actor as the maker, or equal edits would give
  // different changes.
  ASSERT_TRUE(loaded->set_actor(made.actor()));
  Document copy = *loaded;
  const Bytes before = copy.save();
  // ASSERT_TRUE returns from the function it stands in, so the lambda has to return void. The
  // indexes follow the edits before them: removing element 7 shifts the later ones down before the
  // insert at 10.
  auto edit = [&](Document& doc, bool keep) {
    auto tx = doc.transaction();
    ASSERT_TRUE(tx.put(list, 3, std::string("three")));
    ASSERT_TRUE(tx.remove(list, 7));
    ASSERT_TRUE(tx.insert(list, 10, std::string("new")));
    ASSERT_TRUE(tx.insert(list, 0, std::string("first")));
    ASSERT_TRUE(tx.splice_text(text, 2, 3, "XYZW"));
    // An empty insert makes the splice a plain deletion. The text runs abcdefghij, abXYZWfghij,
    // bXYZWfghij.
    ASSERT_TRUE(tx.splice_text(text, 0, 1, ""));
    if (keep) {
      ASSERT_TRUE(tx.commit());
    } else {
      tx.rollback();
    }
  };
  // The copy is edited and rolled back first, then edited again for good, so the last comparison
  // also shows whether the rollback left anything behind.
  edit(copy, false);
  EXPECT_EQ(copy.save(), before);
  for (Document* doc : {&made, &*loaded, &copy}) edit(*doc, true);
  EXPECT_EQ(list_strings(copy, list)[0], "first");
  EXPECT_EQ(copy.text(text), "bXYZWfghij");
  EXPECT_EQ(loaded->save(), made.save());
  EXPECT_EQ(copy.save(), made.save());
}

TEST(TransactionTest, CopyDuringATransactionHoldsCommittedStateOnly) {
  Document doc = doc_with(0x09);
  auto tx = doc.transaction();
  ASSERT_TRUE(tx.put(kRoot, "k", true));
  // The put is applied to doc but not committed, so the copy must lack it, and taking the copy
  // must not disturb the transaction, which still commits below.
  Document copy = doc;
  EXPECT_TRUE(copy.keys(kRoot).empty());
  ASSERT_TRUE(tx.commit());
  EXPECT_EQ(doc.keys(kRoot).size(), 1u);
}

}  // namespace
}  // namespace orvel::crdt
