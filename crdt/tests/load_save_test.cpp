/*
 * Checks what the loader accepts and refuses, and that saving is deterministic. Many tests compare
 * bytes: a document is saved, loaded and saved again, and the two saves must match, which covers
 * content, history and ordering at once. Input comes from stored files, from documents edited
 * through transactions, and from hand-built changes or decoded document chunks that are altered
 * and encoded again, for states which normal edits do not produce. Refusals are checked through
 * the failed result and, in places, its message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "crdt/change.h"
#include "crdt/chunk.h"
#include "crdt/document.h"
#include "crdt/document_chunk.h"
#include "crdt/tests/test_support.h"

namespace orvel::crdt {
namespace {

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The entry must be present, as it is dereferenced unchecked. A value of another type makes
// std::get throw, which GoogleTest reports as a failure of the test.
std::string str_of(const std::optional<Entry>& entry) {
  return std::get<std::string>(std::get<ScalarValue>(entry->value.content));
}

// As with str_of, the exact alternative is demanded: asking for std::int64_t where the file holds
// a std::uint64_t throws instead of converting, so the checks below cover the stored type as well
// as the number.
template <class T>
T scalar(const std::optional<Entry>& entry) {
  return std::get<T>(std::get<ScalarValue>(entry->value.content));
}

TEST(LoadSaveTest, GeneratedDocumentsLoadWithTheirKnownContent) {
  const std::filesystem::path valid = kGenerated / "valid";
  // The three files must give the same result: two changes and a single head, which means that one
  // change depends on the other.
  for (const char* name :
       {"two_changes.automerge", "two_changes_reversed.automerge", "two_changes_compressed.automerge"}) {
    auto doc = Document::load(read_file(valid / name));
    ASSERT_TRUE(doc) << name << ": " << doc.error();
    auto a = doc->get(kRoot, "a");
    ASSERT_TRUE(a) << name;
    EXPECT_EQ(str_of(doc->get(a->value.object, "a")), "b") << name;
    EXPECT_EQ(doc->change_count(), 2u) << name;
    EXPECT_EQ(doc->heads().size(), 1u) << name;
  }
  auto counter = Document::load(read_file(valid / "counter.automerge"));
  ASSERT_TRUE(counter) << counter.error();
  EXPECT_EQ(scalar<Counter>(counter->get(kRoot, "a")).value, 2000);

  const Bytes file = read_file(valid / "values.automerge");
  auto values = Document::load(file);
  ASSERT_TRUE(values) << values.error();
  EXPECT_EQ(values->change_count(), 1u);
  EXPECT_EQ(str_of(values->get(kRoot, "str")), "emoji \xf0\x9f\x98\x80 and \xc3\xbc");
  EXPECT_EQ(str_of(values->get(kRoot, "empty")), "");
  EXPECT_EQ(scalar<std::int64_t>(values->get(kRoot, "int")), -4);
  EXPECT_EQ(scalar<std::int64_t>(values->get(kRoot, "int_min")), INT64_MIN);
  EXPECT_EQ(scalar<std::int64_t>(values->get(kRoot, "int_max")), INT64_MAX);
  EXPECT_EQ(scalar<std::uint64_t>(values->get(kRoot, "uint")), UINT64_MAX);
  EXPECT_EQ(scalar<double>(values->get(kRoot, "f64")), 3.14159267);
  EXPECT_EQ(scalar<double>(values->get(kRoot, "tiny")), 5e-324);
  EXPECT_EQ(scalar<Bytes>(values->get(kRoot, "bytes")), (Bytes{0xde, 0xad, 0x00, 0xff}));
  EXPECT_TRUE(scalar<bool>(values->get(kRoot, "true")));
  EXPECT_FALSE(scalar<bool>(values->get(kRoot, "false")));
  EXPECT_EQ(values->get(kRoot, "null")->value.type_name(), "null");
  EXPECT_EQ(scalar<Counter>(values->get(kRoot, "counter")).value, 5);
  EXPECT_EQ(scalar<Timestamp>(values->get(kRoot, "timestamp")).millis, 1700000000123);
  EXPECT_EQ(scalar<Timestamp>(values->get(kRoot, "before_1970")).millis, -86400000);
  EXPECT_EQ(str_of(values->get(kRoot, "\xf0\x9f\x98\x80 key")), "astral key");
  ObjId text = values->get(kRoot, "text")->value.object;
  EXPECT_EQ(values->length(text), 10u);  // code points, not graphemes
  EXPECT_EQ(values->text(text),
            "\xf0\x9f\x87\xac\xf0\x9f\x87\xa7\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7"
            "\xe2\x80\x8d\xf0\x9f\x91\xa6\xf0\x9f\x98\x80");
  ObjId list = values->get(kRoot, "list")->value.object;
  ASSERT_EQ(values->length(list), 4u);
  EXPECT_EQ(values->get(list, 3)->value.type_name(), "map");
  EXPECT_EQ(values->save(), file);
}

TEST(LoadSaveTest, PublicValidVectorsLoadWithTheirKnownContent) {
  SKIP_WITHOUT_PUBLIC_VECTORS();
  for (const char* name : {"two_change_chunks.automerge", "two_change_chunks_compressed.automerge",
                           "two_change_chunks_out_of_order.automerge"}) {
    auto doc = Document::load(read_file(kPublicVectors / "valid" / name));
    ASSERT_TRUE(doc) << name << ": " << doc.error();
    auto a = doc->get(kRoot, "a");
    ASSERT_TRUE(a) << name;
    EXPECT_EQ(str_of(doc->get(a->value.object, "a")), "b") << name;
    EXPECT_EQ(doc->change_count(), 2u) << name;
    EXPECT_EQ(doc->heads().size(), 1u) << name;
  }
  auto counter = Document::load(read_file(kPublicVectors / "valid" / "counter_value_is_ok.automerge"));
  ASSERT_TRUE(counter) << counter.error();
  EXPECT_EQ(std::get<Counter>(std::get<ScalarValue>(counter->get(kRoot, "a")->value.content)).value, 2000);

  auto brave = Document::load(read_file(kPublicVectors / "valid" / "brave-ape-49.automerge"));
  ASSERT_TRUE(brave) << brave.error();
  EXPECT_EQ(brave->change_count(), 184u);
  EXPECT_EQ(brave->heads().size(), 1u);

  auto exemplar = Document::load(read_file(kPublicVectors / "valid" / "exemplar.automerge"));
  ASSERT_TRUE(exemplar) << exemplar.error();
  EXPECT_EQ(exemplar->change_count(), 1u);
  EXPECT_EQ(exemplar->op_count(), 21u);
  std::optional<ObjId> text;
  for (const std::string& key : exemplar->keys(kRoot)) {
    auto entry = exemplar->get(kRoot, key);
    if (entry->value.type_name() == "text") text = entry->value.object;
    if (entry->value.type_name() == "uint") {
      EXPECT_EQ(std::get<std::uint64_t>(std::get<ScalarValue>(entry->value.content)), UINT64_MAX);
    }
  }
  ASSERT_TRUE(text);
  EXPECT_EQ(exemplar->length(*text), 10u);  // code points, not graphemes
  EXPECT_EQ(exemplar->text(*text),
            "\xf0\x9f\x87\xac\xf0\x9f\x87\xa7\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa7"
            "\xe2\x80\x8d\xf0\x9f\x91\xa6\xf0\x9f\x98\x80");
  EXPECT_EQ(exemplar->save(), read_file(kPublicVectors / "valid" / "exemplar.automerge"));
}

// Each file must fail to load and give a non-empty message. EXPECT lets the loop go on after a
// failure, so one run names every file that was wrongly accepted. The error is read just in the
// failed case, since a loaded document has none.
void expect_refused(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files) {
    auto doc = Document::load(read_file(file));
    EXPECT_FALSE(doc) << file.filename();
    if (!doc) {
      EXPECT_FALSE(doc.error().empty());
    }
  }
}

TEST(LoadSaveTest, HostileFilesAreRefused) {
  auto files = files_in({kRefused});
  // Without a lower bound on the count, an empty list of files would let the test pass without
  // loading anything.
  EXPECT_GE(files.size(), 21u);
  expect_refused(files);
}

TEST(LoadSaveTest, PublicInvalidVectorsAreRefused) {
  SKIP_WITHOUT_PUBLIC_VECTORS();
  auto files = files_in({kPublicVectors / "invalid"});
  EXPECT_GE(files.size(), 13u);
  expect_refused(files);
}

TEST(LoadSaveTest, EmptyInputAndEmptyDocument) {
  // No bytes at all load as an empty document, but saving an empty document still writes a 14-byte
  // chunk, not nothing.
  auto empty = Document::load({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->change_count(), 0u);
  const Bytes kEmptyDoc{0x85, 0x6f, 0x4a, 0x83, 0xb8, 0x1a, 0x95, 0x44, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};
  auto doc = Document::load(kEmptyDoc);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_TRUE(doc->heads().empty());
  EXPECT_EQ(Document().save(), kEmptyDoc);
}

// A document, then change chunks appended out of order and with repeats:
// the early one waits, the repeats are skipped, and save keeps the waiting
// change's bytes after the document until its dependency arrives.
TEST(LoadSaveTest, AppendedChangesQueueUntilTheirDependenciesArrive) {
  auto doc = Document::with_actor(ActorId(16, 0x11));
  std::vector<Bytes> chunks;
  for (int i = 0; i < 3; ++i) {
    auto tx = doc->transaction();
    ASSERT_TRUE(tx.put(kRoot, "k", std::int64_t{i}));
    ASSERT_TRUE(tx.commit());
    // Asking for what follows the new change's own dependencies yields that change, so chunks[i]
    // holds the put of value i. For the first change the dependencies are empty, which selects the
    // whole history, still one chunk.
    chunks.push_back(doc->change_chunks_since({doc->changes().back().deps})->back());
  }
  auto first = Document::load(chunks[0]);
  ASSERT_TRUE(first);
  Bytes base = first->save();

  // The file holds change 0, then change 2 without change 1, then change 0 again. Change 2 waits,
  // so change_count stays at 1 and missing still reports its hash even though its bytes are held.
  auto waiting = Document::load(concat(concat(base, chunks[2]), chunks[0]));
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_EQ(waiting->change_count(), 1u);
  EXPECT_EQ(waiting->missing(doc->heads()), doc->heads());
  Bytes saved = waiting->save();
  EXPECT_EQ(Bytes(saved.end() - static_cast<std::ptrdiff_t>(chunks[2].size()), saved.end()), chunks[2]);

  auto reloaded = Document::load(saved);
  ASSERT_TRUE(reloaded) << reloaded.error();
  // Change 1 releases the queued change 2, which came through the save and reload, so k ends at 2.
  ASSERT_TRUE(reloaded->apply(chunks[1]));
  EXPECT_EQ(reloaded->heads(), doc->heads());
  EXPECT_EQ(std::get<std::int64_t>(std::get<ScalarValue>(reloaded->get(kRoot, "k")->value.content)), 2);
  EXPECT_EQ(reloaded->save(), doc->save());
}

TEST(LoadSaveTest, ReusedSequenceNumberIsRefused) {
  auto a = Document::with_actor(ActorId(16, 0x12));
  auto b = Document::with_actor(ActorId(16, 0x12));
  // The comparison puts true in a and false in b: two different changes that both claim seq 1 of
  // the same actor. Identical ones would count as a repeat and not as a conflict.
  for (auto* doc : {&*a, &*b}) {
    auto tx = doc->transaction();
    ASSERT_TRUE(tx.put(kRoot, "k", doc == &*a));
    ASSERT_TRUE(tx.commit());
  }
  Bytes before = a->save();
  auto merged = a->merge(*b);
  EXPECT_FALSE(merged);
  EXPECT_EQ(a->save(), before);  // a refused merge leaves the document as it was
  EXPECT_FALSE(Document::load(concat(a->save(), b->change_chunks_since({})->front())));
}

TEST(LoadSaveTest, CompressedSaveLoadsToTheSameDocument) {
  auto doc = Document::with_actor(ActorId(16, 0x13));
  auto tx = doc->transaction();
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(tx.put(kRoot, "key" + std::to_string(i), std::int64_t{i * 1000003}));
  ASSERT_TRUE(tx.commit("big", 0));
  Bytes compressed = doc->save(true);
  EXPECT_LT(compressed.size(), doc->save().size());
  auto loaded = Document::load(compressed);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->heads(), doc->heads());
  EXPECT_EQ(loaded->save(), doc->save());
}

// Save writes committed changes only: ops of an open transaction belong to
// no change yet, and a file holding them would not load.
TEST(LoadSaveTest, SaveLeavesOutAnOpenTransaction) {
  auto doc = Document::with_actor(ActorId(16, 0x14));
  {
    auto tx = doc->transaction();
    ASSERT_TRUE(tx.put(kRoot, "kept", std::string("yes")));
    ASSERT_TRUE(tx.commit());
  }
  const Bytes committed = doc->save();
  auto tx = doc->transaction();
  // Overwriting a committed key is the harder case: the saved file must still show the old value
  // as current, not as replaced by an op that the file lacks.
  ASSERT_TRUE(tx.put(kRoot, "kept", std::string("overwritten")));
  ASSERT_TRUE(tx.put(kRoot, "pending", std::string("no")));
  EXPECT_EQ(doc->save(), committed);
  auto loaded = Document::load(doc->save());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(str_of(loaded->get(kRoot, "kept")), "yes");
  EXPECT_FALSE(loaded->get(kRoot, "pending"));
  ASSERT_TRUE(tx.commit());
  EXPECT_NE(doc->save(), committed);
}

// Saving again gives the same bytes until the document changes, by any
// route: a commit, a merge, applied bytes, or a copy that changes alone.
TEST(LoadSaveTest, SaveFollowsEveryChange) {
  auto doc = Document::with_actor(ActorId(16, 0x15));
  auto other = Document::with_actor(ActorId(16, 0x16));
  auto put = [](Document& d, const char* key) {
    auto tx = d.transaction();
    ASSERT_TRUE(tx.put(kRoot, key, std::int64_t{1}));
    ASSERT_TRUE(tx.commit());
  };
  // Saves a document freshly built from the bytes, which gives a reference that owes nothing to
  // earlier saves of the one under test.
  auto reloaded = [](const Document& d) { return Document::load(d.save())->save(); };
  put(*doc, "a");
  Bytes before = doc->save();
  EXPECT_EQ(doc->save(), before);
  // The copy must not share later edits with its source: after the put into copy, doc still saves
  // the old bytes.
  Document copy = *doc;
  put(copy, "c");
  EXPECT_EQ(doc->save(), before);
  EXPECT_EQ(copy.save(), reloaded(copy));
  put(*other, "b");
  ASSERT_TRUE(doc->merge(*other));
  EXPECT_NE(doc->save(), before);
  EXPECT_EQ(doc->save(), reloaded(*doc));
  before = doc->save();
  // The applied bytes are a whole document that repeats change a, which doc already has; what is
  // new is c.
  ASSERT_TRUE(doc->apply(copy.save()));
  EXPECT_NE(doc->save(), before);
  EXPECT_EQ(doc->save(), reloaded(*doc));
  before = doc->save();
  // A change without ops still adds to the history, so the bytes must differ.
  doc->empty_change("note", 0);
  EXPECT_NE(doc->save(), before);
  EXPECT_EQ(doc->save(true), Document::load(doc->save())->save(true));
}

// A document lists objects under their parents' keys, not in id order; the
// loaded document must still save its objects in id order, as one built by
// edits does, and keep that order through later edits.
TEST(LoadSaveTest, ObjectsMadeOutOfKeyOrderSaveInIdOrder) {
  auto doc = Document::with_actor(ActorId(16, 0x40));
  auto peer = Document::with_actor(ActorId(16, 0x20));  // ranks before `doc`'s actor
  ASSERT_TRUE(doc && peer);
  // Each round makes five ops: a map, a list in it and three maps in the list. Keys run from 99
  // down to 60, so the last map made sorts first. Both documents number their ops from the same
  // start, so after the merge ids from the two share counters and are told apart by actor.
  auto fill = [](Document& d, char first) {
    auto tx = d.transaction();
    for (int i = 0; i < 40; ++i) {
      const std::string key = std::string(1, first) + std::to_string(99 - i);  // later ids sort first
      auto map = tx.put_object(kRoot, key, ObjType::map);
      ASSERT_TRUE(map);
      auto list = tx.put_object(*map, "items", ObjType::list);
      ASSERT_TRUE(list);
      for (int j = 0; j < 3; ++j) ASSERT_TRUE(tx.insert_object(*list, 0, ObjType::map));  // list order reversed too
    }
    ASSERT_TRUE(tx.commit());
  };
  fill(*doc, 'a');
  fill(*peer, 'b');
  ASSERT_TRUE(doc->merge(*peer));
  auto loaded = Document::load(doc->save());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->save(), doc->save());
  // Both documents must make the following edit as the same actor, with the same time and no
  // message, or the two changes would differ and the saves could not match.
  ASSERT_TRUE(loaded->set_actor(doc->actor()));
  for (Document* d : {&*doc, &*loaded}) {
    auto tx = d->transaction();
    // This key sorts before the rest while its object has the newest id, so key order and id order
    // disagree once more.
    ASSERT_TRUE(tx.put_object(kRoot, "a00", ObjType::text));
    ASSERT_TRUE(tx.commit(std::nullopt, 7));
  }
  EXPECT_EQ(loaded->save(), doc->save());
}

// A document chunk may list objects' rows out of id order, as long as each
// object is made before its rows: a load still orders them by id.
TEST(LoadSaveTest, RowsOfObjectsOutOfIdOrderLoadInIdOrder) {
  auto doc = Document::with_actor(ActorId(16, 0x40));
  ASSERT_TRUE(doc);
  {
    auto tx = doc->transaction();
    for (int i = 0; i < 6; ++i) {
      auto map = tx.put_object(kRoot, "m" + std::to_string(i), ObjType::map);
      ASSERT_TRUE(map);
      auto list = tx.put_object(*map, "items", ObjType::list);
      ASSERT_TRUE(list);
      // If this map had entries, their rows would stay ahead after the reordering below, before
      // the list row that makes the map, and the file would break the rule that makers come first.
      ASSERT_TRUE(tx.insert_object(*list, 0, ObjType::map));  // empty: it has no rows
      ASSERT_TRUE(tx.insert(*list, 1, ScalarValue{std::int64_t{i}}));
    }
    ASSERT_TRUE(tx.commit());
  }
  const Bytes saved = doc->save();
  auto chunks = split_chunks(saved);
  ASSERT_TRUE(chunks);
  auto plain = decode_document(chunks->front().contents);
  ASSERT_TRUE(plain) << plain.error();
  // The lists' rows move to the end, last list first; their makers' rows
  // stay ahead of them.
  auto is_list_row = [&](const DocOp& row) { return row.key.map_key == std::nullopt; };
  std::vector<DocOp> rows, list_rows;
  for (const DocOp& row : plain->ops) (is_list_row(row) ? list_rows : rows).push_back(row);
  // Walks back over runs of rows with the same object and appends each run whole, so the lists
  // come out in reverse but the rows inside one keep their order. With six lists of two rows, the
  // first pass takes rows 10 and 11, the next 8 and 9. The iterators stay valid because list_rows
  // itself is not modified.
  for (auto group = list_rows.end(); group != list_rows.begin();) {
    auto start = group - 1;
    while (start != list_rows.begin() && (start - 1)->obj == start->obj) --start;
    rows.insert(rows.end(), start, group);
    group = start;
  }
  ASSERT_EQ(rows.size(), plain->ops.size());
  // Guards against an empty test: if the order had not changed, loading would prove nothing.
  ASSERT_FALSE(std::equal(rows.begin(), rows.end(), plain->ops.begin(),
                          [](const DocOp& a, const DocOp& b) { return a.id == b.id; }));
  plain->ops = rows;
  auto loaded = Document::load(encode_document(*plain, false));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->save(), saved);
}

// The first save is not compared with the input, which may be compressed or laid out differently;
// from that save on, the bytes must stay the same.
void expect_round_trip(const std::filesystem::path& file) {
  Bytes bytes = read_file(file);
  auto doc = Document::load(bytes);
  ASSERT_TRUE(doc) << doc.error();
  Bytes saved = doc->save();
  auto again = Document::load(saved);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->heads(), doc->heads());
  EXPECT_EQ(again->change_count(), doc->change_count());
  EXPECT_EQ(again->op_count(), doc->op_count());
  EXPECT_EQ(again->save(), saved);
  // Columns joined from many pieces compress as the whole column does.
  auto chunks = split_chunks(saved);
  // A single chunk also shows that no change was left waiting, as those would follow the document
  // as chunks of their own.
  ASSERT_TRUE(chunks && chunks->size() == 1) << (chunks ? "" : chunks.error());
  auto plain = decode_document(chunks->front().contents);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(doc->save(true), encode_document(*plain, true));
}

// GoogleTest takes letters, digits and underscores in these names, so the part from the first dot
// is cut and hyphens go: moby-dick.automerge becomes mobydick. Two files that reduce to the same
// name would clash.
std::string param_name(const testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  name = name.substr(0, name.find('.'));
  std::erase(name, '-');
  return name;
}

class CorpusTest : public testing::TestWithParam<const char*> {};

TEST_P(CorpusTest, LoadsAndRoundTrips) { expect_round_trip(kGenerated / "corpus" / GetParam()); }

INSTANTIATE_TEST_SUITE_P(Generated, CorpusTest,
                         testing::Values("typing.automerge", "actors.automerge", "actors_compressed.automerge",
                                         "changes.automerge", "structure.automerge"),
                         param_name);

class PublicCorpusTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { SKIP_WITHOUT_PUBLIC_VECTORS(); }
};

TEST_P(PublicCorpusTest, LoadsAndRoundTrips) { expect_round_trip(kPublicVectors / "corpus" / GetParam()); }

INSTANTIATE_TEST_SUITE_P(Files, PublicCorpusTest,
                         testing::Values("meeting-notes.automerge", "moby-dick.automerge", "essay.automerge",
                                         "stephen.automerge", "webstraits.automerge", "godot-modeled.automerge"),
                         param_name);

}  // namespace
}  // namespace orvel::crdt

namespace orvel::crdt {
namespace {

Bytes chunk_of(const Change& change) { return encode_change(change).chunk; }

// The author is the first entry in actors, and preds refer to actors by index into that list.
// Nothing is checked here, so callers can build changes that a transaction would not make.
Change change_by(std::uint8_t actor, std::uint64_t seq, std::uint64_t start_op, std::vector<ChangeHash> deps = {}) {
  Change change;
  change.actors = {ActorId(16, actor)};
  change.seq = seq;
  change.start_op = start_op;
  change.deps = std::move(deps);
  return change;
}

// An empty pred means that the put replaces nothing, so puts to one key from unrelated changes
// stay side by side as conflicts.
ChangeOp put_op(std::string key, std::int64_t value, std::vector<RawOpId> pred = {}) {
  ChangeOp op;
  op.key.map_key = std::move(key);
  op.value = value;
  op.pred = std::move(pred);
  return op;
}

// Changes that would load but not survive a save and reload are refused.
TEST(LoadSaveTest, ChangesThatCouldNotBeSavedAgainAreRefused) {
  // Two unrelated changes, each with op 1 on the same key, form a valid prefix. Each bad change is
  // appended to it alone, so a refusal comes from that change.
  Change base = change_by(0x21, 1, 1);
  base.ops = {put_op("k", 1)};
  Change other = change_by(0x22, 1, 1);
  other.ops = {put_op("k", 2)};
  Bytes prefix = chunk_of(base);
  Bytes other_chunk = chunk_of(other);
  prefix.insert(prefix.end(), other_chunk.begin(), other_chunk.end());
  ChangeHash h1 = encode_change(base).hash;
  ChangeHash h2 = encode_change(other).hash;

  Change empty_delete = change_by(0x21, 2, 2, {h1});
  ChangeOp del;
  del.key.map_key = "k";
  del.action = Action::del;
  empty_delete.ops = {del};

  Change unsorted = change_by(0x23, 1, 2, {h1, h2});
  // The order of the two hashes is not known in advance, so the deps are sorted to leave the preds
  // as the sole thing out of order.
  std::sort(unsorted.deps.begin(), unsorted.deps.end());
  unsorted.actors = {ActorId(16, 0x23), ActorId(16, 0x21), ActorId(16, 0x22)};
  // RawOpId is a counter and an index into actors: {1, 2} is op 1 of actor 0x22 and {1, 1} is op 1
  // of actor 0x21, so the smaller id comes second.
  unsorted.ops = {put_op("k", 3, {RawOpId{1, 2}, RawOpId{1, 1}})};

  Change seq_zero = change_by(0x21, 0, 2, {h1});

  for (const auto& [name, change] : {std::pair{"delete of nothing", empty_delete}, std::pair{"preds out of order", unsorted},
                                     std::pair{"seq 0", seq_zero}}) {
    Bytes file = prefix;
    Bytes chunk = chunk_of(change);
    file.insert(file.end(), chunk.begin(), chunk.end());
    EXPECT_FALSE(Document::load(file)) << name;
  }
  // The same change with sorted preds is fine.
  unsorted.ops = {put_op("k", 3, {RawOpId{1, 1}, RawOpId{1, 2}})};
  Bytes file = prefix;
  Bytes chunk = chunk_of(unsorted);
  file.insert(file.end(), chunk.begin(), chunk.end());
  auto doc = Document::load(file);
  ASSERT_TRUE(doc) << doc.error();
  // The put names both earlier ops as preds, so it replaces both and one value is left.
  EXPECT_EQ(doc->get_all(kRoot, "k").size(), 1u);
}

// Large actor tables: a document chunk lists them sorted, incoming changes
// bring them in any order. Either way each actor is taken in without going
// over the whole table again (this took minutes when it did).
ActorId numbered_actor(std::uint32_t n) {
  return ActorId{0x01, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                 static_cast<std::uint8_t>(n)};
}

TEST(LoadSaveTest, DocumentListingManyActorsLoadsAndSavesTheSame) {
  constexpr std::uint32_t kActors = 100'000;
  auto author = Document::with_actor(ActorId{0x00});
  ASSERT_TRUE(author);
  auto tx = author->transaction();
  ASSERT_TRUE(tx.put(kRoot, "k", std::int64_t{1}));
  tx.commit();
  auto chunks = split_chunks(author->save());
  ASSERT_TRUE(chunks);
  auto chunk = decode_document((*chunks)[0].contents);
  ASSERT_TRUE(chunk) << chunk.error();
  // Listed but unused, after the author in byte order.
  for (std::uint32_t n = 0; n < kActors; ++n) chunk->actors.push_back(numbered_actor(n));
  Bytes file = encode_document(*chunk, false);

  auto doc = Document::load(file);
  ASSERT_TRUE(doc) << doc.error();
  // Unused actors are kept: the count is the added ones plus the author, and save writes them
  // back.
  EXPECT_EQ(doc->actor_count(), kActors + 1);
  EXPECT_EQ(doc->save(), file);
}

TEST(LoadSaveTest, ChangesFromManyActorsInDescendingOrderKeepTheTableSorted) {
  constexpr std::uint32_t kActors = 3'000;
  Bytes file;
  // Counts down from 2999 to 0, so each new actor sorts before those already in the table.
  for (std::uint32_t n = kActors; n-- > 0;) {
    Change change;
    change.actors = {numbered_actor(n)};
    change.seq = 1;
    change.start_op = 1;
    change.ops = {put_op("k", n)};
    Bytes chunk = chunk_of(change);
    file.insert(file.end(), chunk.begin(), chunk.end());
  }
  auto doc = Document::load(file);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->actor_count(), kActors);
  // Conflicting puts list their winner last: the greatest actor.
  auto all = doc->get_all(kRoot, "k");
  // The puts have no preds and share counter 1, so none replaces another and the actor decides the
  // order.
  ASSERT_EQ(all.size(), kActors);
  EXPECT_EQ(all.back().id.actor, numbered_actor(kActors - 1));
  EXPECT_EQ(all.front().id.actor, numbered_actor(0));
  // The saved table is sorted, so the save loads and saves again the same.
  Bytes saved = doc->save();
  auto again = Document::load(saved);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->save(), saved);
  EXPECT_EQ(again->heads(), doc->heads());
}

TEST(LoadSaveTest, NonCanonicalChangeBytesAreRefused) {
  Change change = change_by(0x24, 1, 1);
  change.ops = {put_op("k", 1)};
  Bytes canonical = chunk_of(change);
  ASSERT_TRUE(Document::load(canonical));
  // The same op with its one-value columns written as a run of one
  // (`01 v`) instead of a literal (`7f v`): decodable, but re-encoded
  // differently, so a saved document would not hash to its heads.
  auto split = split_chunks(canonical);
  ASSERT_TRUE(split);
  Bytes contents = split->front().contents;
  bool changed = false;
  // Writing the bound as i + 1 keeps the read of the next byte inside contents, also when it is
  // empty.
  for (std::size_t i = 0; i + 1 < contents.size(); ++i) {
    if (contents[i] == 0x7f && contents[i + 1] == 0x01) {  // the key column: one string of length 1
      contents[i] = 0x01;
      changed = true;
      break;
    }
  }
  ASSERT_TRUE(changed);
  // A new chunk is written around the changed contents, so the refusal concerns the encoding and
  // not a header that no longer fits.
  Bytes rewritten = write_chunk(ChunkType::change, contents);
  auto doc = Document::load(rewritten);
  ASSERT_FALSE(doc);
  EXPECT_NE(doc.error().find("canonical"), std::string::npos) << doc.error();
}

// A change whose author has an earlier seq still missing waits for it.
TEST(LoadSaveTest, ChangeWaitsForItsAuthorsEarlierSeq) {
  Change first = change_by(0x25, 1, 1);
  first.ops = {put_op("a", 1)};
  Change second = change_by(0x25, 2, 2);  // no dependency on the first
  second.ops = {put_op("b", 2)};
  Bytes file = chunk_of(second);
  auto doc = Document::load(file);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->change_count(), 0u);
  // The load above succeeded with the change held, not refused. Seq 1 now arrives and lets the
  // held seq 2 in, so the count goes from 0 to 2.
  ASSERT_TRUE(doc->apply(chunk_of(first)));
  EXPECT_EQ(doc->change_count(), 2u);
  auto reloaded = Document::load(doc->save());
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_EQ(reloaded->heads(), doc->heads());
}

}  // namespace
}  // namespace orvel::crdt
