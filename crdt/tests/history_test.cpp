/*
 * Checks reading a document's past and extracting its changes. A fixture makes three commits by
 * one actor and stores the document's heads after each, so a test can name a past state by index:
 * 0, 1 or 2. Reads take a pointer to such heads, while the change queries take the heads
 * themselves and return what came after them. The op numbers that the tests expect follow from the
 * order of the fixture's edits, so adding or moving an edit there changes them.
 */
#include <gtest/gtest.h>

#include <string>

#include "crdt/document.h"

namespace orvel::crdt {
namespace {

// Ops are numbered from 1 across commits: the first commit makes ops 1 to 6 (title, list, its
// element, text, a, b), the second makes 7 to 11, and the third makes 12.
struct Fixture {
  Document doc = *Document::with_actor(ActorId(16, 0xaa));
  ObjId list;
  ObjId text;
  std::vector<Heads> heads;  // after each commit

  // The checks here use EXPECT because GoogleTest's ASSERT macros contain a return statement that
  // a constructor does not allow.
  Fixture() {
    {
      auto tx = doc.transaction();
      EXPECT_TRUE(tx.put(kRoot, "title", std::string("one")));
      list = *tx.put_object(kRoot, "list", ObjType::list);
      EXPECT_TRUE(tx.insert(list, 0, std::int64_t{1}));
      text = *tx.put_object(kRoot, "text", ObjType::text);
      EXPECT_TRUE(tx.splice_text(text, 0, 0, "ab"));
      EXPECT_TRUE(tx.commit("first", 100));
    }
    heads.push_back(doc.heads());
    {
      auto tx = doc.transaction();
      EXPECT_TRUE(tx.put(kRoot, "title", std::string("two")));
      EXPECT_TRUE(tx.put(kRoot, "extra", true));
      EXPECT_TRUE(tx.remove(list, 0));
      // Replaces one character at index 1: "ab" becomes "ac" by an insert (op 10) and a delete (op
      // 11).
      EXPECT_TRUE(tx.splice_text(text, 1, 1, "c"));
      EXPECT_TRUE(tx.commit());
    }
    heads.push_back(doc.heads());
    {
      auto tx = doc.transaction();
      EXPECT_TRUE(tx.remove(kRoot, "extra"));
      EXPECT_TRUE(tx.commit("third", 300));
    }
    heads.push_back(doc.heads());
  }
};

TEST(HistoryTest, ReadsAtEarlierHeads) {
  Fixture f;
  const Document& doc = f.doc;
  auto title = [&](const Heads* at) { return std::get<std::string>(std::get<ScalarValue>(doc.get(kRoot, "title", at)->value.content)); };
  EXPECT_EQ(title(&f.heads[0]), "one");
  EXPECT_EQ(title(&f.heads[1]), "two");
  EXPECT_EQ(title(nullptr), "two");
  EXPECT_EQ(doc.keys(kRoot, &f.heads[0]), (std::vector<std::string>{"list", "text", "title"}));
  EXPECT_EQ(doc.keys(kRoot, &f.heads[1]), (std::vector<std::string>{"extra", "list", "text", "title"}));
  EXPECT_EQ(doc.keys(kRoot, &f.heads[2]), doc.keys(kRoot));
  EXPECT_EQ(doc.length(kRoot, &f.heads[1]), 4u);
  EXPECT_EQ(doc.length(f.list, &f.heads[0]), 1u);
  EXPECT_EQ(doc.length(f.list), 0u);
  EXPECT_TRUE(doc.get(f.list, 0, &f.heads[0]));
  EXPECT_EQ(doc.text(f.text, &f.heads[0]), "ab");
  EXPECT_EQ(doc.text(f.text), "ac");
  // Empty heads mean the state before the first change, unlike a null pointer, which reads the
  // current state.
  Heads none;
  EXPECT_TRUE(doc.keys(kRoot, &none).empty());
  // Reading at heads survives a save and load.
  auto loaded = Document::load(doc.save());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->text(f.text, &f.heads[0]), "ab");
  EXPECT_EQ(loaded->keys(kRoot, &f.heads[1]), doc.keys(kRoot, &f.heads[1]));
}

TEST(HistoryTest, ChangeMetadataInCausalOrder) {
  Fixture f;
  auto changes = f.doc.changes();
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].message, "first");
  EXPECT_EQ(changes[0].time, 100);
  EXPECT_FALSE(changes[1].message);
  EXPECT_EQ(changes[1].deps, f.heads[0]);
  EXPECT_EQ(changes[2].deps, f.heads[1]);
  EXPECT_EQ(changes[2].hash, f.heads[2][0]);
  EXPECT_EQ(changes[1].start_op, changes[0].max_op + 1);
  EXPECT_EQ(changes[2].actor, ActorId(16, 0xaa));
  // One hash the document holds and one it does not: missing returns just the second.
  Heads query{f.heads[1][0], ChangeHash{}};
  EXPECT_EQ(f.doc.missing(query), Heads{ChangeHash{}});
}

TEST(HistoryTest, ChangesSinceExpandOperations) {
  Fixture f;
  auto since = f.doc.changes_since(f.heads[0]);
  ASSERT_TRUE(since) << since.error();
  ASSERT_EQ(since->size(), 2u);
  const auto& ops = (*since)[0].ops;
  ASSERT_EQ(ops.size(), 5u);  // put, put, del, insert, del
  EXPECT_EQ(std::get<std::string>(ops[0].key), "title");
  EXPECT_EQ(ops[0].pred.size(), 1u);
  EXPECT_EQ(ops[0].pred[0].counter, 1u);
  EXPECT_TRUE(ops[0].obj.is_root());
  EXPECT_EQ(ops[2].action, Action::del);
  EXPECT_EQ(ops[2].obj, f.list);
  EXPECT_EQ(std::get<OpId>(ops[2].key).counter, 3u);  // the element's insert op
  EXPECT_EQ(ops[3].obj, f.text);
  EXPECT_TRUE(ops[3].insert);
  EXPECT_EQ(std::get<std::string>(ops[3].value), "c");
  EXPECT_EQ(ops[3].id.to_string(), std::to_string(ops[3].id.counter) + "@" + std::string(32, 'a'));
  EXPECT_EQ(ops[4].action, Action::del);
  EXPECT_EQ((*since)[1].meta.message, "third");

  auto all = f.doc.changes_since({});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
  EXPECT_TRUE(f.doc.changes_since(f.heads[2])->empty());
  // Heads that the document does not know give an error, not a partial or empty list.
  EXPECT_FALSE(f.doc.changes_since(Heads{ChangeHash{}}));
  EXPECT_FALSE(f.doc.change_chunks_since(Heads{ChangeHash{}}));
}

TEST(HistoryTest, ChangeChunksSinceRebuildTheDocument) {
  Fixture f;
  auto chunks = f.doc.change_chunks_since({});
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 3u);
  // The copy has its own actor, yet its save matches byte for byte, so the reader's actor leaves
  // no trace in the file.
  Document copy = *Document::with_actor(ActorId{1});
  for (const Bytes& chunk : *chunks) ASSERT_TRUE(copy.apply(chunk));
  EXPECT_EQ(copy.heads(), f.doc.heads());
  EXPECT_EQ(copy.save(), f.doc.save());
  auto tail = f.doc.change_chunks_since(f.heads[1]);
  ASSERT_TRUE(tail);
  ASSERT_EQ(tail->size(), 1u);
  EXPECT_EQ(tail->front(), chunks->back());
}

}  // namespace
}  // namespace orvel::crdt
