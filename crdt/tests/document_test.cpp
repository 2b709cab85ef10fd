/*
 * Tests the document model from outside: edits go through a transaction, commit gives a change
 * hash, and heads and saved bytes are compared with values from the reference. build_example makes
 * the shared starting document, and several tests copy it, give the copy another actor and merge
 * the two branches to get concurrent values. The expected ids and hashes depend on the exact order
 * of its calls. The last tests compare entries() with the slower reading through keys() and
 * get_all(), for the present and for past heads.
 */
#include "crdt/document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crdt/tests/test_support.h"

namespace orvel::crdt {
namespace {

ActorId actor_of(std::string_view text) { return ActorId(text.begin(), text.end()); }
ActorId repeated(std::uint8_t byte) { return ActorId(16, byte); }

// Joins the hashes with commas in the order given, so a comparison with the result also checks the
// order of the heads.
std::string hex_list(const Heads& heads) {
  std::string out;
  for (const auto& h : heads) out += (out.empty() ? "" : ",") + h.hex();
  return out;
}

TEST(DocumentTest, EmptyMapAtRootHashesAsTheReferenceDoes) {
  auto doc = Document::with_actor(actor_of("orvel/task-map/v1/abc"));
  ASSERT_TRUE(doc);
  auto tx = doc->transaction();
  ASSERT_TRUE(tx.put_object(kRoot, "abc", ObjType::map));
  // The hash covers more than the ops, so a fixed value can hold only as long as commit() without
  // arguments adds nothing that varies from run to run.
  auto hash = tx.commit();
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->hex(), "eeff844f3b08bd346467c9c9b3456f77cec9f1ff568b26c1ef3ad0de6b94714d");
}

// The worked example of our format notes: every scalar kind, a nested map and
// a list, then a concurrent overwrite by two actors.
Document build_example() {
  auto doc = Document::with_actor(repeated(0xaa));
  auto tx = doc->transaction();
  EXPECT_TRUE(tx.put(kRoot, "str", std::string("hi")));
  EXPECT_TRUE(tx.put(kRoot, "int", std::int64_t{-3}));
  EXPECT_TRUE(tx.put(kRoot, "uint", std::uint64_t{7}));
  EXPECT_TRUE(tx.put(kRoot, "f64", 1.5));
  EXPECT_TRUE(tx.put(kRoot, "bool", true));
  EXPECT_TRUE(tx.put(kRoot, "nul", Null{}));
  EXPECT_TRUE(tx.put(kRoot, "ts", Timestamp{1700000000123}));
  EXPECT_TRUE(tx.put(kRoot, "bytes", Bytes{0xde, 0xad}));
  auto nested = tx.put_object(kRoot, "nested", ObjType::map);
  EXPECT_TRUE(nested);
  EXPECT_TRUE(tx.put(*nested, "k", std::string("v")));
  auto list = tx.put_object(kRoot, "list", ObjType::list);
  EXPECT_TRUE(list);
  EXPECT_TRUE(tx.insert(*list, 0, std::int64_t{1}));
  EXPECT_TRUE(tx.insert(*list, 1, std::int64_t{2}));
  // The time is part of the hashed change and is therefore fixed.
  auto hash = tx.commit("create tasks", 1700000000);
  EXPECT_TRUE(hash);
  return std::move(*doc);
}

TEST(DocumentTest, ExampleMatchesReferenceHeadAndBytes) {
  Document doc = build_example();
  EXPECT_EQ(hex_list(doc.heads()), "8959c096b7f9d201c6eb13766232666b60ab5bdb291663b10515055f8cdf32d5");
  EXPECT_EQ(to_hex(doc.save()), kReferenceExampleSaved);
  EXPECT_EQ(doc.change_count(), 1u);
  EXPECT_EQ(doc.op_count(), 13u);
  EXPECT_EQ(doc.actor_count(), 1u);

  auto loaded = Document::load(unhex(kReferenceExampleSaved));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->heads(), doc.heads());
  EXPECT_EQ(to_hex(loaded->save()), kReferenceExampleSaved);
}

TEST(DocumentTest, ConcurrentOverwriteMergesToReferenceHeads) {
  Document alice = build_example();
  Heads first = alice.heads();
  Document bob = alice;
  // A copy keeps its actor, so without this both sides would create a different op under the same
  // id 14@aa.
  ASSERT_TRUE(bob.set_actor(repeated(0xbb)));
  {
    auto tx = bob.transaction();
    ASSERT_TRUE(tx.put(kRoot, "int", std::int64_t{100}));
    ASSERT_TRUE(tx.commit("bob", 1700000100));
  }
  {
    auto tx = alice.transaction();
    ASSERT_TRUE(tx.put(kRoot, "int", std::int64_t{200}));
    ASSERT_TRUE(tx.commit("alice", 1700000200));
  }
  ASSERT_TRUE(alice.merge(bob));
  // Heads are listed in hash order, so Bob's 10f3... comes first although it was merged in second.
  EXPECT_EQ(hex_list(alice.heads()),
            "10f3e2786d1866edcce7b4b425202fd94b3fe1707b537adab3bea384297422ed,"
            "de2e6cdc437834afc432518f48e266dec0eba27d6673f598eb8abb9e16dd9b59");
  // Both values stay because neither writer had seen the other. They are ordered by op id: the
  // counters are equal at 14, so the actor decides and aa comes before bb. get() shows the last of
  // them, Bob's 100, while reading at the first heads still gives -3.
  auto all = alice.get_all(kRoot, "int");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id.to_string(), "14@aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  EXPECT_EQ(std::get<std::int64_t>(std::get<ScalarValue>(all[0].value.content)), 200);
  EXPECT_EQ(all[1].id.to_string(), "14@bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
  EXPECT_EQ(std::get<std::int64_t>(std::get<ScalarValue>(alice.get(kRoot, "int")->value.content)), 100);
  EXPECT_EQ(std::get<std::int64_t>(std::get<ScalarValue>(alice.get(kRoot, "int", &first)->value.content)), -3);

  // The reference's saved form of the merged document, column by column.
  std::string saved = to_hex(alice.save());
  for (std::string_view column : {
           "7f000201",                          // dep counts
           "7d0c637265617465207461736b7305616c69636503626f62",  // messages
           "7105037c7e0c007d7e7d7b067c070201",  // op id counters
           "03007f020b00",                      // successor counts
           "7e0e00",                            // successor counters
           "dead000000000000f83f7dc801e4006869fbd095ffbc3107760102",
       })
    EXPECT_NE(saved.find(column), std::string::npos) << column;
  // The contents take 365 bytes and the header 11: nine fixed bytes and two for the length, as 365
  // does not fit into one LEB128 byte. Each byte is two hex digits.
  EXPECT_EQ(saved.size(), 2 * (365 + 11));
  auto reloaded = Document::load(alice.save());
  ASSERT_TRUE(reloaded) << reloaded.error();
  EXPECT_EQ(reloaded->heads(), alice.heads());
  EXPECT_EQ(reloaded->save(), alice.save());
}

TEST(DocumentTest, ValueKindsReadBackWithTheirTypeNames) {
  Document doc = build_example();
  struct Case {
    std::string_view key;
    std::string_view type;
  };
  for (const Case& c : {Case{"str", "str"}, Case{"int", "int"}, Case{"uint", "uint"}, Case{"f64", "f64"},
                        Case{"bool", "bool"}, Case{"nul", "null"}, Case{"ts", "timestamp"}, Case{"bytes", "bytes"},
                        Case{"nested", "map"}, Case{"list", "list"}}) {
    auto entry = doc.get(kRoot, c.key);
    ASSERT_TRUE(entry) << c.key;
    EXPECT_EQ(entry->value.type_name(), c.type) << c.key;
  }
  // Keys come back in byte order and not in the order they were set.
  EXPECT_EQ(doc.keys(kRoot), (std::vector<std::string>{"bool", "bytes", "f64", "int", "list", "nested", "nul", "str",
                                                       "ts", "uint"}));
  EXPECT_EQ(doc.length(kRoot), 10u);
  ObjId nested = doc.get(kRoot, "nested")->value.object;
  EXPECT_EQ(nested.to_string(), "9@aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  EXPECT_EQ(doc.object_type(nested), ObjType::map);
  auto parent = doc.parent(nested);
  ASSERT_TRUE(parent);
  EXPECT_TRUE(parent->obj.is_root());
  EXPECT_EQ(std::get<std::string>(parent->prop), "nested");
  EXPECT_FALSE(doc.parent(kRoot));
  ObjId list = doc.get(kRoot, "list")->value.object;
  EXPECT_EQ(doc.length(list), 2u);
  EXPECT_EQ(std::get<std::int64_t>(std::get<ScalarValue>(doc.get(list, 1)->value.content)), 2);
  // Index 2 is one past the end of the two elements. This and the unknown object below give no
  // entry rather than a failure.
  EXPECT_FALSE(doc.get(list, 2));
  EXPECT_FALSE(doc.get(ObjId{99, repeated(0xaa)}, "k"));
}

TEST(DocumentTest, ActorsAreValidatedAndCopiesKeepThem) {
  // An actor id has 1 to 82 bytes: the empty one and the one of 83 are refused, and 82 is the
  // longest accepted.
  EXPECT_FALSE(Document::with_actor({}));
  EXPECT_FALSE(Document::with_actor(ActorId(83, 1)));
  EXPECT_TRUE(Document::with_actor(ActorId(82, 1)));
  Document random;
  EXPECT_EQ(random.actor().size(), 16u);
  EXPECT_NE(random.actor(), Document().actor());
  Document copy = random;
  EXPECT_EQ(copy.actor(), random.actor());
  // Having an actor id does not put it into the document; the count stays 0 as long as no change
  // was made.
  EXPECT_EQ(random.actor_count(), 0u);
  EXPECT_TRUE(random.heads().empty());
}

TEST(DocumentTest, EmptyChangeCarriesItsMessage) {
  auto doc = Document::with_actor(ActorId{0x0e});
  ChangeHash hash = doc->empty_change("note", 5);
  auto changes = doc->changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].hash, hash);
  EXPECT_EQ(changes[0].message, "note");
  EXPECT_EQ(changes[0].start_op, 1u);
  // Without ops the last counter is one below the first, so max_op is 0 while start_op is 1.
  EXPECT_EQ(changes[0].max_op, 0u);
  EXPECT_EQ(doc->op_count(), 0u);
  auto loaded = Document::load(doc->save());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->heads(), doc->heads());
}


bool same_entries(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  // Lengths, order and each pair are compared, by id, object and content, so the same values in
  // another order do not count as equal.
  return std::ranges::equal(a, b, [](const Entry& x, const Entry& y) {
    return x.id == y.id && x.value.object == y.value.object && x.value.content == y.value.content;
  });
}

// Every map under `obj`, as keys() and get_all() read them one key at a
// time, against entries(); `at` null reads the current state.
void expect_entries_as_keys_read(const Document& doc, const ObjId& obj, const Heads* at) {
  const Document::MapEntries read = doc.entries(obj, at);
  ASSERT_EQ(read.keys, doc.keys(obj, at)) << obj.to_string();
  ASSERT_EQ(read.values.size(), read.keys.size());
  for (std::size_t i = 0; i < read.keys.size(); ++i) {
    const std::vector<Entry> all = doc.get_all(obj, read.keys[i], at);
    EXPECT_TRUE(same_entries(read.values[i], all)) << obj.to_string() << " " << read.keys[i];
    for (const Entry& e : all)
      if (std::holds_alternative<ObjType>(e.value.content)) expect_entries_as_keys_read(doc, e.value.object, at);
  }
  // Lists' elements too, in the present: a text holds no objects, and a
  // read by index in the past reads the whole list each time.
  if (doc.object_type(obj) == ObjType::list && !at) {
    for (std::size_t i = 0; i < doc.length(obj, at); ++i)
      for (const Entry& e : doc.get_all(obj, i, at))
        if (std::holds_alternative<ObjType>(e.value.content)) expect_entries_as_keys_read(doc, e.value.object, at);
  }
}

TEST(DocumentTest, EntriesListEveryShownKeyWithAllItsConcurrentValues) {
  Document alice = build_example();
  const Heads first = alice.heads();
  Document bob = alice;
  ASSERT_TRUE(bob.set_actor(repeated(0xbb)));
  {
    auto tx = bob.transaction();
    ASSERT_TRUE(tx.put(kRoot, "int", std::int64_t{100}));
    ASSERT_TRUE(tx.commit());
  }
  {
    auto tx = alice.transaction();
    ASSERT_TRUE(tx.put(kRoot, "int", std::int64_t{200}));
    // Only Alice removes "str", and Bob did not touch it, so the merged map lacks it and has 9
    // keys instead of 10.
    ASSERT_TRUE(tx.remove(kRoot, "str"));
    ASSERT_TRUE(tx.commit());
  }
  ASSERT_TRUE(alice.merge(bob));

  const Document::MapEntries now = alice.entries(kRoot);
  EXPECT_EQ(now.keys, (std::vector<std::string>{"bool", "bytes", "f64", "int", "list", "nested", "nul", "ts", "uint"}));
  ASSERT_EQ(now.values.size(), 9u);
  // Values run parallel to keys: index 3 is "int" and index 5 is "nested". In the earlier state
  // "int" is also at 3, and "str" still stands at 7.
  const std::vector<Entry>& ints = now.values[3];
  ASSERT_EQ(ints.size(), 2u);
  EXPECT_EQ(ints[0].id.to_string(), "14@aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  EXPECT_EQ(std::get<std::int64_t>(std::get<ScalarValue>(ints[0].value.content)), 200);
  EXPECT_EQ(ints[1].id.to_string(), "14@bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
  EXPECT_EQ(std::get<std::int64_t>(std::get<ScalarValue>(ints[1].value.content)), 100);
  EXPECT_EQ(now.values[5][0].value.object.to_string(), "9@aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");

  const Document::MapEntries before = alice.entries(kRoot, &first);
  EXPECT_EQ(before.keys.size(), 10u);
  ASSERT_EQ(before.values[3].size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(std::get<ScalarValue>(before.values[3][0].value.content)), -3);
  EXPECT_EQ(std::get<std::string>(std::get<ScalarValue>(before.values[7][0].value.content)), "hi");

  // An unknown object and a list both give an empty result, not an error.
  EXPECT_TRUE(alice.entries(ObjId{99, repeated(0xaa)}).keys.empty());
  EXPECT_TRUE(alice.entries(alice.get(kRoot, "list")->value.object).keys.empty());
}

TEST(DocumentTest, EntriesReadEveryMapOfTheReferenceDocumentsAsKeysAndGetAllDo) {
  for (const auto& file : files_in({kGenerated / "valid", kGenerated / "corpus"})) {
    SCOPED_TRACE(file.filename().string());
    auto doc = Document::load(read_file(file));
    ASSERT_TRUE(doc) << doc.error();
    expect_entries_as_keys_read(*doc, kRoot, nullptr);
    // And in the past: after the first change, and half way.
    const std::vector<ChangeMeta> changes = doc->changes();
    // With one change both positions are 0 and the same state is read twice; with three they are 0
    // and 1; with none the check below skips both.
    for (std::size_t c : {std::size_t{0}, changes.size() / 2}) {
      if (c >= changes.size()) continue;
      // A single hash as heads means that change together with what it depends on, so concurrent
      // changes listed before it are not part of the state read.
      const Heads at{changes[c].hash};
      expect_entries_as_keys_read(*doc, kRoot, &at);
    }
  }
}

}  // namespace
}  // namespace orvel::crdt
