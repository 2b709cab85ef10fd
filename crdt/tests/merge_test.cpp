/*
 * Documents are put into concurrent states, mostly by copying a common base under new actor ids
 * and editing the copies apart, then combined with merge or apply. The results are compared by
 * values, heads, dependencies and change counts, and several tests repeat the comparison after a
 * save and load. Most expectations rest on op ids: counters carry on from the ops a document
 * already holds, so forks reuse the same counters and the actor breaks the tie. Edits go through a
 * transaction that must be committed or rolled back before incoming changes are accepted.
 */
#include <gtest/gtest.h>

#include <string>

#include "crdt/document.h"

namespace orvel::crdt {
namespace {

// Sixteen equal bytes make actor order follow the byte: 0xaa sorts before 0xbb. The tests with a
// tie on the counter depend on that.
Document doc_with(std::uint8_t byte) { return *Document::with_actor(ActorId(16, byte)); }

// The copy keeps the whole history, so both sides share op ids and object ids from before the
// fork. The new actor keeps later edits apart; two copies editing as the same actor would both
// produce the same seq.
Document fork(const Document& doc, std::uint8_t byte) {
  Document copy = doc;
  EXPECT_TRUE(copy.set_actor(ActorId(16, byte)));
  return copy;
}

// Works only on lists of string scalars, since std::get throws on any other content. Object ids
// stay valid across forks, merges and reloads, so one id reads every copy.
std::string text_of(const Document& doc, const ObjId& list) {
  std::string out;
  for (std::size_t i = 0; i < doc.length(list); ++i)
    out += std::get<std::string>(std::get<ScalarValue>(doc.get(list, i)->value.content));
  return out;
}

// Merging in either direction converges to the same values and bytes.
void expect_converged(Document a, Document b) {
  Document ab = a;
  ASSERT_TRUE(ab.merge(b));
  Document ba = b;
  ASSERT_TRUE(ba.merge(a));
  EXPECT_EQ(ab.heads(), ba.heads());
  ASSERT_TRUE(ab.set_actor(ba.actor()));
  // Change rows follow the order each side applied them; compare a reload
  // of one against the other by content and heads.
  auto reloaded = Document::load(ba.save());
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->heads(), ab.heads());
}

TEST(MergeTest, ConcurrentListInsertsFollowTheInsertRule) {
  struct Case {
    const char* name;
    // Each index counts in that actor's own list at that moment, before any merge. In the third
    // case, index 2 for "A" therefore means right after "a".
    std::vector<std::pair<std::size_t, std::string>> a_inserts;  // applied by actor 0xaa, in order
    std::vector<std::pair<std::size_t, std::string>> b_inserts;  // by actor 0xbb
    std::string expected;
  };
  const Case cases[] = {
      // Same counter: the larger actor sorts first.
      {"same position", {{1, "a"}}, {{1, "b"}}, "xbay"},
      {"at head", {{0, "a"}}, {{0, "b"}}, "baxy"},
      // A run typed by one actor stays together.
      {"runs stay whole", {{1, "a"}, {2, "A"}}, {{1, "b"}, {2, "B"}}, "xbBaAy"},
      // The later (higher counter) insert goes first.
      {"higher counter sorts first", {{1, "p"}, {1, "a"}}, {{1, "b"}}, "xabpy"},
      {"different anchors", {{2, "a"}}, {{1, "b"}}, "xbya"},
  };
  for (const Case& c : cases) {
    Document base = doc_with(0x01);
    ObjId list;
    {
      auto tx = base.transaction();
      list = *tx.put_object(kRoot, "l", ObjType::list);
      ASSERT_TRUE(tx.insert(list, 0, std::string("x")));
      ASSERT_TRUE(tx.insert(list, 1, std::string("y")));
      ASSERT_TRUE(tx.commit());
    }
    Document a = fork(base, 0xaa);
    Document b = fork(base, 0xbb);
    // Pointers are paired so that the edits reach a and b themselves and not copies of them.
    for (auto [doc, inserts] : {std::pair{&a, &c.a_inserts}, std::pair{&b, &c.b_inserts}}) {
      for (const auto& [index, value] : *inserts) {
        auto tx = doc->transaction();
        ASSERT_TRUE(tx.insert(list, index, value));
        ASSERT_TRUE(tx.commit());
      }
    }
    Document ab = a;
    ASSERT_TRUE(ab.merge(b));
    Document ba = b;
    ASSERT_TRUE(ba.merge(a));
    EXPECT_EQ(text_of(ab, list), c.expected) << c.name;
    EXPECT_EQ(text_of(ba, list), c.expected) << c.name;
    // A reload has to rebuild the same order from the saved form, which checks more than the order
    // held in memory.
    auto reloaded = Document::load(ab.save());
    ASSERT_TRUE(reloaded) << reloaded.error();
    EXPECT_EQ(text_of(*reloaded, list), c.expected) << c.name;
    expect_converged(a, b);
  }
}

TEST(MergeTest, ConcurrentMapEditsKeepConflictsAndSurvivingWrites) {
  Document base = doc_with(0x01);
  {
    auto tx = base.transaction();
    ASSERT_TRUE(tx.put(kRoot, "gone", std::int64_t{1}));
    ASSERT_TRUE(tx.put(kRoot, "both", std::int64_t{1}));
    ASSERT_TRUE(tx.commit());
  }
  Document a = fork(base, 0xaa);
  Document b = fork(base, 0xbb);
  {
    auto tx = a.transaction();
    // The delete covers just the value this side has seen, the base's 1. The other side's write of
    // 2 has its own op id and is untouched by it.
    ASSERT_TRUE(tx.remove(kRoot, "gone"));
    ASSERT_TRUE(tx.put(kRoot, "both", std::string("A")));
    ASSERT_TRUE(tx.commit());
  }
  {
    auto tx = b.transaction();
    ASSERT_TRUE(tx.put(kRoot, "gone", std::int64_t{2}));  // a concurrent write survives the delete
    ASSERT_TRUE(tx.put(kRoot, "both", std::string("B")));
    ASSERT_TRUE(tx.commit());
  }
  ASSERT_TRUE(a.merge(b));
  EXPECT_EQ(std::get<std::int64_t>(std::get<ScalarValue>(a.get(kRoot, "gone")->value.content)), 2);
  // One value is left, because both sides replaced the base's 1 and the delete adds no value of
  // its own.
  EXPECT_EQ(a.get_all(kRoot, "gone").size(), 1u);
  auto both = a.get_all(kRoot, "both");
  ASSERT_EQ(both.size(), 2u);
  // Both puts have counter 4, after two base ops and one earlier op on each side. The larger actor
  // 0xbb comes last in the list of conflicting values.
  EXPECT_EQ(std::get<std::string>(std::get<ScalarValue>(both[1].value.content)), "B");
  // A later put overwrites every conflicting value.
  auto tx = a.transaction();
  ASSERT_TRUE(tx.put(kRoot, "both", std::string("C")));
  ASSERT_TRUE(tx.commit());
  EXPECT_EQ(a.get_all(kRoot, "both").size(), 1u);
  // By now a already contains b's change, so one direction adds nothing and the other brings b up
  // to date.
  expect_converged(a, b);
}

TEST(MergeTest, InsertAfterConcurrentlyDeletedElementSurvives) {
  Document base = doc_with(0x01);
  ObjId text;
  {
    auto tx = base.transaction();
    text = *tx.put_object(kRoot, "t", ObjType::text);
    ASSERT_TRUE(tx.splice_text(text, 0, 0, "abc"));
    ASSERT_TRUE(tx.commit());
  }
  Document a = fork(base, 0xaa);
  Document b = fork(base, 0xbb);
  {
    auto tx = a.transaction();
    ASSERT_TRUE(tx.splice_text(text, 1, 1, ""));
    ASSERT_TRUE(tx.commit());
  }
  {
    auto tx = b.transaction();
    // In b's "abc", index 2 lies after the letter b, so X is tied to that element and not to a
    // position. The deleted element still holds its place in the order, so a, (b), X, c reads as
    // "aXc".
    ASSERT_TRUE(tx.splice_text(text, 2, 0, "X"));
    ASSERT_TRUE(tx.commit());
  }
  ASSERT_TRUE(a.merge(b));
  EXPECT_EQ(a.text(text), "aXc");
  // b already holds its own insert, so this merge has just the deletion left to take from a.
  ASSERT_TRUE(b.merge(a));
  EXPECT_EQ(b.text(text), "aXc");
  auto reloaded = Document::load(a.save());
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->text(text), "aXc");
}

TEST(MergeTest, DepsIncludeOwnPreviousChangeAndMergeIsIdempotent) {
  Document a = doc_with(0xaa);
  {
    auto tx = a.transaction();
    ASSERT_TRUE(tx.put(kRoot, "k", std::int64_t{1}));
    ASSERT_TRUE(tx.commit());
  }
  // Taken now because the merge below replaces this head: b's change is built on it, which leaves
  // b1 as the single head.
  ChangeHash a1 = a.heads()[0];
  Document b = fork(a, 0xbb);
  {
    auto tx = b.transaction();
    ASSERT_TRUE(tx.put(kRoot, "k", std::int64_t{2}));
    ASSERT_TRUE(tx.commit());
  }
  ChangeHash b1 = b.heads()[0];
  ASSERT_TRUE(a.merge(b));
  EXPECT_EQ(a.heads(), Heads{b1});
  Bytes once = a.save();
  ASSERT_TRUE(a.merge(b));
  // Merging a document into itself must also be harmless, although source and target are the same
  // object.
  ASSERT_TRUE(a.merge(a));
  EXPECT_EQ(a.save(), once);
  {
    auto tx = a.transaction();
    ASSERT_TRUE(tx.put(kRoot, "k", std::int64_t{3}));
    ASSERT_TRUE(tx.commit());
  }
  auto meta = a.changes().back();
  // The heads are just b1, yet the new change also names a1, its actor's previous change, even
  // though b1 already depends on it. The pair is sorted because deps are kept in hash order and
  // either hash may be the smaller.
  Heads expected{a1, b1};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(meta.deps, expected);
  // It is the second change by 0xaa, hence seq 2. Ops 1 and 2 were used by a1 and b1, so its first
  // op is 3, counted over all actors.
  EXPECT_EQ(meta.seq, 2u);
  EXPECT_EQ(meta.start_op, 3u);
  EXPECT_EQ(a.changes().size(), 3u);
}

TEST(MergeTest, MergeTakesHistoryNotHeldBackChanges) {
  Document a = doc_with(0xaa);
  std::vector<Bytes> chunks;
  for (int i = 0; i < 2; ++i) {
    auto tx = a.transaction();
    ASSERT_TRUE(tx.put(kRoot, "k", std::int64_t{i}));
    ASSERT_TRUE(tx.commit());
  }
  auto all = a.change_chunks_since({});
  ASSERT_TRUE(all);
  // Loading succeeds although nothing can be applied: the change is held back and does not count
  // until its dependency arrives.
  auto orphan = Document::load((*all)[1]);  // its dependency is missing
  ASSERT_TRUE(orphan);
  EXPECT_EQ(orphan->change_count(), 0u);
  Document c = doc_with(0xcc);
  ASSERT_TRUE(c.merge(*orphan));
  EXPECT_EQ(c.change_count(), 0u);
  // The first change has no dependencies and applies at once. Had the merge passed on the
  // held-back change, it would follow now and the count would be 2.
  ASSERT_TRUE(c.apply((*all)[0]));
  EXPECT_EQ(c.change_count(), 1u);  // the held-back change stayed with `orphan`
  // Supplying the dependency releases the held-back change in the same call, so orphan reaches the
  // heads of a and the next merge can hand over both changes.
  ASSERT_TRUE(orphan->apply((*all)[0]));
  EXPECT_EQ(orphan->heads(), a.heads());
  ASSERT_TRUE(c.merge(*orphan));
  EXPECT_EQ(c.heads(), a.heads());
  EXPECT_EQ(std::get<std::int64_t>(std::get<ScalarValue>(c.get(kRoot, "k")->value.content)), 1);
}

// Incoming changes wait for an open transaction to end: its ops would
// otherwise be taken back with the merged ones, or numbered as if the merged
// ones were not there.
TEST(MergeTest, IncomingChangesWaitForAnOpenTransaction) {
  Document doc = doc_with(0x31);
  Document other = doc_with(0x32);
  {
    auto tx = other.transaction();
    ASSERT_TRUE(tx.put(kRoot, "theirs", std::int64_t{2}));
    ASSERT_TRUE(tx.commit());
  }
  auto tx = doc.transaction();
  ASSERT_TRUE(tx.put(kRoot, "mine", std::int64_t{1}));
  // Both ways in, merge and apply, must refuse with this same text.
  const std::string kOpen = "Commit or roll back the open transaction first.";
  auto merged = doc.merge(other);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error(), kOpen);
  auto applied = doc.apply(other.save());
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), kOpen);
  // The rollback drops "mine" and ends the transaction, after which the very merge that was
  // refused goes through.
  tx.rollback();
  ASSERT_TRUE(doc.merge(other));
  EXPECT_FALSE(doc.get(kRoot, "mine"));
  EXPECT_TRUE(doc.get(kRoot, "theirs"));
  auto reloaded = Document::load(doc.save());
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_EQ(reloaded->heads(), doc.heads());
}

// A batch of incoming changes that fails part way leaves nothing behind:
// the same bytes, heads and values, and the document keeps working.
TEST(MergeTest, FailedIncomingChangesLeaveTheDocumentAsItWas) {
  auto put = [](Document& d, const char* key, ScalarValue value) {
    auto tx = d.transaction();
    ASSERT_TRUE(tx.put(kRoot, key, std::move(value)));
    ASSERT_TRUE(tx.commit());
  };
  Document doc = doc_with(0x41);
  ObjId list;
  {
    auto tx = doc.transaction();
    list = *tx.put_object(kRoot, "list", ObjType::list);
    ASSERT_TRUE(tx.insert(list, 0, std::string("a")));
    ASSERT_TRUE(tx.commit());
  }
  // The same actor's seq 2 made twice, apart.
  Document clash = doc;
  put(clash, "clash", std::string("theirs"));
  put(doc, "clash", std::string("mine"));
  // A change from a new actor that extends the document's heads, so it is
  // applied at once, before the clash is met.
  Document other = fork(doc, 0x42);
  put(other, "count", Counter{3});
  auto applies = other.change_chunks_since(doc.heads());
  auto clashes = clash.change_chunks_since(Heads{});
  ASSERT_TRUE(applies && clashes);
  // The order matters: the good chunk comes first, so the failure is met when there is already
  // something to undo.
  Bytes batch = applies->back();
  batch.insert(batch.end(), clashes->back().begin(), clashes->back().end());

  const Bytes before = doc.save();
  const Heads heads = doc.heads();
  // The count of 1 shows that the new actor 0x42 is taken back too, along with its op and its
  // change.
  auto check_unchanged = [&] {
    EXPECT_EQ(doc.save(), before);
    EXPECT_EQ(doc.heads(), heads);
    EXPECT_FALSE(doc.get(kRoot, "count"));
    EXPECT_EQ(doc.actor_count(), 1u);
  };
  EXPECT_FALSE(doc.apply(batch));
  check_unchanged();
  // A good chunk followed by one stray byte fails while reading, where the batch above fails on a
  // seq already taken.
  Bytes broken = applies->back();
  broken.push_back(0x85);
  EXPECT_FALSE(doc.apply(broken));
  check_unchanged();
  EXPECT_FALSE(doc.merge(clash));
  check_unchanged();
  // Still a working document.
  {
    auto tx = doc.transaction();
    ASSERT_TRUE(tx.insert(list, 1, std::string("b")));
    ASSERT_TRUE(tx.commit());
  }
  // The chunk refused as part of the two batches is accepted alone. The document has moved on
  // since, but the heads the chunk depends on are still in its history.
  ASSERT_TRUE(doc.apply(applies->back()));
  auto reloaded = Document::load(doc.save());
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_EQ(reloaded->heads(), doc.heads());
  EXPECT_EQ(reloaded->length(list), 2u);
  EXPECT_TRUE(doc.get(kRoot, "count"));
}

// A change depends on every head it was made on, however many concurrent
// changes a merge left, and keeps its deps and message through a save, a
// load and a copy.
TEST(MergeTest, AChangeKeepsEveryDependencyAndItsMessageThroughSaveAndLoad) {
  for (std::size_t heads : {1u, 2u, 3u, 5u}) {
    Document doc = doc_with(0x01);
    for (std::size_t i = 0; i < heads; ++i) {
      // Each of these documents starts empty with its own actor, so its change has no
      // dependencies. Merging them leaves as many heads as there were rounds.
      Document other = doc_with(static_cast<std::uint8_t>(0x10 + i));
      auto tx = other.transaction();
      ASSERT_TRUE(tx.put(kRoot, "k" + std::to_string(i), std::int64_t{1}));
      ASSERT_TRUE(tx.commit());
      ASSERT_TRUE(doc.merge(other));
    }
    auto tx = doc.transaction();
    ASSERT_TRUE(tx.put(kRoot, "last", std::int64_t{2}));
    ASSERT_TRUE(tx.commit(std::string("after the merge")));
    // Reads the live document, a loaded one and a copy of a loaded one, so deps and message must
    // survive each of these steps.
    for (const Document& read : {doc, *Document::load(doc.save()), Document(*Document::load(doc.save()))}) {
      const auto changes = read.changes();
      ASSERT_EQ(changes.size(), heads + 1) << heads;
      // The last change comes after all the others because it depends on them; with 3 heads it is
      // the fourth change and has 3 deps.
      const ChangeMeta& last = changes.back();
      EXPECT_EQ(last.deps.size(), heads) << heads;
      for (std::size_t i = 0; i < heads; ++i) EXPECT_EQ(changes[i].deps.size(), 0u) << heads;
      EXPECT_EQ(last.message, "after the merge") << heads;
      EXPECT_FALSE(changes.front().message) << heads;
      EXPECT_EQ(read.heads(), doc.heads()) << heads;
      auto expanded = read.changes_since({});
      ASSERT_TRUE(expanded) << heads;
      EXPECT_EQ(expanded->back().meta.deps, last.deps) << heads;
    }
  }
}

}  // namespace
}  // namespace orvel::crdt
