// A document keeps the columns of its last save in pieces and writes again
// only what changed. Every later save must still be the whole document:
// loading it rebuilds each change from the op rows and checks its hash, so a
// stale piece anywhere fails the load.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "crdt/document.h"
#include "crdt/tests/test_support.h"

namespace orvel::crdt {
namespace {

void expect_whole(const Document& doc, int step, bool compressed = false) {
  const Bytes bytes = doc.save();
  auto loaded = Document::load(bytes);
  ASSERT_TRUE(loaded) << "step " << step << ": " << loaded.error();
  EXPECT_EQ(loaded->heads(), doc.heads()) << "step " << step;
  EXPECT_EQ(loaded->save(), bytes) << "step " << step;
  if (compressed) {
    EXPECT_EQ(loaded->save(true), doc.save(true)) << "step " << step;
  }
}

TEST(ResaveTest, SavesAfterEveryKindOfChangeAreWhole) {
  // Large enough for many segments of objects, parts of a text and
  // stretches of changes.
  auto doc = Document::with_actor(ActorId(16, 0x50));
  ASSERT_TRUE(doc);
  ObjId list, text;
  {
    auto tx = doc->transaction();
    list = *tx.put_object(kRoot, "tasks", ObjType::list);
    text = *tx.put_object(kRoot, "notes", ObjType::text);
    ASSERT_TRUE(tx.commit());
  }
  for (int batch = 0; batch < 30; ++batch) {
    auto tx = doc->transaction();
    for (int i = 0; i < 100; ++i) {
      auto task = tx.insert_object(list, tx.document().length(list), ObjType::map);
      ASSERT_TRUE(task);
      ASSERT_TRUE(tx.put(*task, "title", "task " + std::to_string(batch * 100 + i)));
      ASSERT_TRUE(tx.put(*task, "done", false));
      ASSERT_TRUE(tx.put(*task, "due", std::int64_t{1700000000 + i}));
    }
    ASSERT_TRUE(tx.splice_text(text, 0, 0, std::string(300, 'a' + batch % 26)));
    ASSERT_TRUE(tx.commit(std::nullopt, batch));
  }
  for (int i = 0; i < 4500; ++i) doc->empty_change(std::nullopt, i);
  expect_whole(*doc, -1);

  std::mt19937 rng(3);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto task_at = [&](std::size_t i) { return doc->get(list, i)->value.object; };
  for (int step = 0; step < 24; ++step) {
    switch (step % 6) {
      case 0: {  // one field of one task
        auto tx = doc->transaction();
        ASSERT_TRUE(tx.put(task_at(pick(doc->length(list))), "done", true));
        tx.commit(std::nullopt, step);
        break;
      }
      case 1: {  // a new task in the middle, another removed, text typed
        auto tx = doc->transaction();
        auto task = tx.insert_object(list, pick(doc->length(list)), ObjType::map);
        ASSERT_TRUE(tx.put(*task, "title", std::string("new")));
        ASSERT_TRUE(tx.remove(list, pick(doc->length(list))));
        // Once, a part of the text grows far past its size.
        ASSERT_TRUE(tx.splice_text(text, pick(doc->length(text)), 3, step == 7 ? std::string(17000, 'q') : "xyz"));
        tx.commit(std::string("edit"), step);
        break;
      }
      case 2: {  // edits taken back, then one kept
        auto tx = doc->transaction();
        ASSERT_TRUE(tx.put(task_at(pick(doc->length(list))), "title", std::string("gone")));
        ASSERT_TRUE(tx.insert_object(list, 0, ObjType::map));
        expect_whole(*doc, step);
        tx.rollback();
        auto again = doc->transaction();
        ASSERT_TRUE(again.put(task_at(0), "due", std::int64_t{step}));
        again.commit(std::nullopt, step);
        break;
      }
      case 3: {  // concurrent edits from an actor that sorts first
        Document other = *doc;
        ASSERT_TRUE(other.set_actor(ActorId(16, static_cast<std::uint8_t>(step))));
        auto tx = other.transaction();
        ASSERT_TRUE(tx.put(task_at(pick(doc->length(list))), "title", std::string("theirs")));
        ASSERT_TRUE(tx.splice_text(text, 0, 1, ""));
        tx.commit(std::nullopt, step);
        auto mine = doc->transaction();
        ASSERT_TRUE(mine.put(task_at(pick(doc->length(list))), "title", std::string("mine")));
        mine.commit(std::nullopt, step);
        ASSERT_TRUE(doc->merge(other));
        break;
      }
      case 4: {  // incoming bytes that fail part way are taken back
        Document other = *doc;
        ASSERT_TRUE(other.set_actor(ActorId(16, 0xee)));
        auto tx = other.transaction();
        ASSERT_TRUE(tx.put(task_at(0), "title", std::string("half")));
        tx.commit(std::nullopt, step);
        Bytes bytes = other.save();
        bytes.push_back(0x85);  // the start of a chunk that is not one
        EXPECT_FALSE(doc->apply(bytes));
        break;
      }
      case 5:  // nothing changed
        break;
    }
    expect_whole(*doc, step, step % 6 == 5);
    if (step % 6 != 5) continue;
    // A copy keeps the pieces and goes its own way.
    Document copy = *doc;
    auto tx = copy.transaction();
    ASSERT_TRUE(tx.put(kRoot, "copy", std::int64_t{step}));
    tx.commit(std::nullopt, step);
    expect_whole(copy, step);
  }
}

TEST(ResaveTest, SavedBytesAreSharedAndNeverChange) {
  auto doc = Document::with_actor(ActorId(16, 0x51));
  ASSERT_TRUE(doc);
  {
    auto tx = doc->transaction();
    ASSERT_TRUE(tx.put(kRoot, "title", std::string("first")));
    ASSERT_TRUE(tx.commit());
  }
  const SavedBytes first = doc->save();
  const Bytes first_copy = first;
  // Saves of the same state, by the document or a copy, hand out the same bytes.
  EXPECT_EQ(doc->save().data(), first.data());
  EXPECT_EQ(Document(*doc).save().data(), first.data());

  auto tx = doc->transaction();
  ASSERT_TRUE(tx.put(kRoot, "title", std::string("second")));
  // An open transaction's ops are not saved.
  EXPECT_EQ(doc->save(), first_copy);
  ASSERT_TRUE(tx.commit());
  const SavedBytes second = doc->save();
  EXPECT_NE(second, first);
  EXPECT_EQ(first, first_copy);
  auto reloaded = Document::load(first);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(std::get<std::string>(std::get<ScalarValue>(reloaded->get(kRoot, "title")->value.content)), "first");
}

}  // namespace
}  // namespace orvel::crdt
