/*
 * Checks the codec for saved documents in both directions. File bytes go through split_chunks to
 * decode_document, which yields rows of changes and ops; rebuild_changes turns those rows back
 * into hashed changes and compares them with the stored heads, and encode_document has to give the
 * original bytes again. The helpers wrap that path: decode_single for a file of one document
 * chunk, load_through for files that mix chunk types, and two small encoders for damaged columns
 * and values. Some tests take their expected bytes from literals, others have Node run the
 * reference package and are skipped when it is not installed. Bad input has to come back as an
 * error with text in it.
 */
#include "crdt/document_chunk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "crdt/change.h"
#include "crdt/chunk.h"
#include "crdt/document.h"
#include "crdt/leb128.h"
#include "crdt/tests/test_support.h"
#include "base/fail.h"

namespace orvel::crdt {
namespace {

namespace fs = std::filesystem;

// Uses EXPECT rather than ASSERT because a fatal assertion returns without a value, which a
// function with a result cannot do. The streamed error() is evaluated only when the check fails,
// so it is not called on a result that holds a value.
DocumentChunk decode_single(const Bytes& file) {
  auto chunks = split_chunks(file);
  EXPECT_TRUE(chunks.has_value()) << chunks.error();
  EXPECT_EQ(chunks->size(), 1u);
  EXPECT_EQ(chunks->at(0).type, ChunkType::document);
  auto doc = decode_document(chunks->at(0).contents);
  EXPECT_TRUE(doc.has_value()) << doc.error();
  return *doc;
}

// The document has one change with 13 ops, so its counters run from 1 to 13 and max_op equals the
// op count. Bytes, rows and the rebuilt change are each checked, which tells a codec error apart
// from a rebuild error.
TEST(DocumentChunkTest, ReferenceSaveDecodesRebuildsAndReencodes) {
  Bytes file = unhex(kReferenceExampleSaved);
  DocumentChunk doc = decode_single(file);
  ASSERT_EQ(doc.actors.size(), 1u);
  ASSERT_EQ(doc.changes.size(), 1u);
  EXPECT_EQ(doc.changes[0].max_op, 13u);
  EXPECT_EQ(doc.changes[0].time, 1700000000);
  EXPECT_EQ(doc.changes[0].message, "create tasks");
  ASSERT_EQ(doc.ops.size(), 13u);
  // Map keys in byte order: "bool" (op 5) comes first.
  EXPECT_EQ(doc.ops[0].key.map_key, "bool");
  // The second number of a RawOpId is an index into doc.actors, not an actor id, so this is op 5
  // of the document's first actor. Rows are ordered by key, which is why counter 5 can stand in
  // row 0.
  EXPECT_EQ(doc.ops[0].id, (RawOpId{5, 0}));
  EXPECT_EQ(doc.head_indexes, (std::vector<std::uint64_t>{0}));

  EXPECT_EQ(encode_document(doc, false), file);
  EXPECT_EQ(encode_document(doc, true), file);  // no column reaches 256 bytes

  // Rebuilding succeeds only if the hashes it computes match the stored heads, so the literal hash
  // below also pins the head of the saved file.
  auto rebuilt = rebuild_changes(doc);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
  ASSERT_EQ(rebuilt->size(), 1u);
  EXPECT_EQ(rebuilt->at(0).encoded.hash.hex(), "8959c096b7f9d201c6eb13766232666b60ab5bdb291663b10515055f8cdf32d5");
  EXPECT_EQ(rebuilt->at(0).change.ops.size(), 13u);
}

// The reference's save after merging two concurrent overwrites of "int" (by
// actors aa and bb) into the document above, 376 bytes.
constexpr std::string_view kMerged =
    "856f4a83865df2e900ed020210aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa10bbbb"
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbb0210f3e2786d1866edcce7b4b425202fd94b"
    "3fe1707b537adab3bea384297422edde2e6cdc437834afc432518f48e266dec0"
    "eba27d6673f598eb8abb9e16dd9b5908010403041304230a3518400443025602"
    "0e0104020611041305153621062310340242075611571b800106810103830103"
    "02007f0102017f7f7d0d01007d80e2cfaa06c8019c7f7d0c6372656174652074"
    "61736b7305616c69636503626f627f00020102000307000c0300000c7f09020b"
    "000e7f00000d7e000c7d04626f6f6c056279746573036636340303696e747904"
    "6c697374066e6573746564036e756c037374720274730475696e74016b000205"
    "007f0109007105037c7e0c007d7e7d7b067c0702010d0206017e020007017c02"
    "27850114022403007c266913160214dead000000000000f83f7dc801e4006869"
    "fbd095ffbc310776010203007f020b007e00017e0e000201";

TEST(DocumentChunkTest, MergedReferenceSaveRebuildsBothBranches) {
  Bytes file = unhex(kMerged);
  DocumentChunk doc = decode_single(file);
  ASSERT_EQ(doc.changes.size(), 3u);
  EXPECT_EQ(doc.changes[1].deps, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(doc.changes[2].deps, (std::vector<std::uint64_t>{0}));
  // Entry i tells which change has the hash at heads[i]. The heads are stored in hash order, so
  // 10f3... of change 2 stands before de2e... of change 1, and the indexes read 2, 1 instead of 1,
  // 2.
  EXPECT_EQ(doc.head_indexes, (std::vector<std::uint64_t>{2, 1}));
  // 2@aa, overwritten by both 14@aa and 14@bb.
  auto first_int = std::find_if(doc.ops.begin(), doc.ops.end(), [](const DocOp& op) { return op.id == RawOpId{2, 0}; });
  // The iterator is dereferenced next, so a missing row has to end the test here.
  ASSERT_NE(first_int, doc.ops.end());
  EXPECT_EQ(first_int->succ, (std::vector<RawOpId>{{14, 0}, {14, 1}}));
  EXPECT_EQ(encode_document(doc, false), file);

  auto rebuilt = rebuild_changes(doc);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
  ASSERT_EQ(rebuilt->size(), 3u);
  const Change& alice = rebuilt->at(1).change;
  EXPECT_EQ(rebuilt->at(1).encoded.hash.hex(), "de2e6cdc437834afc432518f48e266dec0eba27d6673f598eb8abb9e16dd9b59");
  EXPECT_EQ(alice.message, "alice");
  // The shared first change used counters 1 to 13, so an actor who has seen it goes on at 14. Both
  // branches do this on their own, which is why 14@aa and 14@bb exist side by side.
  EXPECT_EQ(alice.start_op, 14u);
  ASSERT_EQ(alice.ops.size(), 1u);
  EXPECT_EQ(alice.ops[0].value, ScalarValue(std::int64_t{200}));
  // A document row stores successors, while a change stores predecessors. This pred is found by
  // reading the link backwards: row 2@aa lists 14@aa in its succ, so op 14@aa gets 2@aa as its
  // pred.
  EXPECT_EQ(alice.ops[0].pred, (std::vector<RawOpId>{{2, 0}}));
  // Bob's change lists aa as its other actor.
  const Change& bob = rebuilt->at(2).change;
  EXPECT_EQ(rebuilt->at(2).encoded.hash.hex(), "10f3e2786d1866edcce7b4b425202fd94b3fe1707b537adab3bea384297422ed");
  // A change numbers actors for itself, with its author at index 0 and the others after it. Op
  // 2@aa is therefore {2, 0} in the document and in Alice's change, but {2, 1} in Bob's.
  EXPECT_EQ(bob.actors, (std::vector<ActorId>{Bytes(16, 0xbb), Bytes(16, 0xaa)}));
  EXPECT_EQ(bob.ops.at(0).pred, (std::vector<RawOpId>{{2, 1}}));
}

// A delete has no row of its own in a document; it shows only as a successor id that no row
// carries. Here "k" names 3@0 as successor, no row has that id, and max_op 3 puts it in the first
// change, so rebuilding has to make a delete with counter 3 out of it.
TEST(DocumentChunkTest, DeletesComeBackFromSuccessors) {
  // Actor 01 puts k, then deletes it; actor 02 overwrites a list element.
  DocumentChunk doc;
  doc.actors = {Bytes{1}, Bytes{2}};
  // Counters 1 to 3 belong to this change, although only rows 1 and 2 exist for it. The second
  // change depends on it and covers 4 and 5.
  DocChange first{.actor = 0, .seq = 1, .max_op = 3, .time = 0, .message = {}, .deps = {}, .extra = {}};
  DocChange second{.actor = 1, .seq = 1, .max_op = 5, .time = 9, .message = "x", .deps = {0}, .extra = {7}};
  doc.changes = {first, second};
  DocOp put{.obj = {}, .key = {.map_key = "k", .elem = {}}, .id = {1, 0}, .insert = false, .action = Action::set,
            .value = std::int64_t{1}, .succ = {{3, 0}}, .expand = false, .mark_name = {}};
  DocOp list{.obj = {}, .key = {.map_key = "l", .elem = {}}, .id = {2, 0}, .insert = false,
             .action = Action::make_list, .value = Null{}, .succ = {}, .expand = false, .mark_name = {}};
  // An insert with an empty key goes to the front of the list. The obj field points at the
  // make_list row {2, 0}, since the id of the op that made an object is the id of the object.
  DocOp elem{.obj = RawOpId{2, 0}, .key = {}, .id = {4, 1}, .insert = true, .action = Action::set,
             .value = std::string("a"), .succ = {{5, 1}}, .expand = false, .mark_name = {}};
  DocOp over{.obj = RawOpId{2, 0}, .key = {.map_key = {}, .elem = {4, 1}}, .id = {5, 1}, .insert = false,
             .action = Action::set, .value = std::string("b"), .succ = {}, .expand = false, .mark_name = {}};
  doc.ops = {put, list, elem, over};

  // Heads are checked, so compute them by rebuilding once without them.
  auto probe = rebuild_changes(doc);
  ASSERT_FALSE(probe.has_value());
  EXPECT_NE(probe.error().find("mismatching heads"), std::string::npos);

  // The change of actor 02 is the only head.
  Change expected;
  // The author comes first, so the actor indexes are swapped compared with the document: the list
  // made by actor 01 is {2, 0} in the rows above and {2, 1} in the ops below, while the author's
  // own element goes from {4, 1} to {4, 0}.
  expected.actors = {Bytes{2}, Bytes{1}};
  expected.seq = 1;
  expected.start_op = 4;
  expected.time = 9;
  expected.message = "x";
  expected.extra = {7};
  ChangeOp ins{.obj = RawOpId{2, 1}, .key = {}, .insert = true, .action = Action::set, .value = std::string("a"),
               .pred = {}, .expand = false, .mark_name = {}};
  // The element is both the key, as the position that is written, and the pred, as the value that
  // is replaced. The pred comes from the successor {5, 1} on the element's row.
  ChangeOp set{.obj = RawOpId{2, 1}, .key = {.map_key = {}, .elem = {4, 0}}, .insert = false,
               .action = Action::set, .value = std::string("b"), .pred = {{4, 0}}, .expand = false, .mark_name = {}};
  expected.ops = {ins, set};
  Change first_change;
  first_change.actors = {Bytes{1}};
  first_change.seq = 1;
  first_change.start_op = 1;
  ChangeOp put1{.obj = {}, .key = {.map_key = "k", .elem = {}}, .insert = false, .action = Action::set,
                .value = std::int64_t{1}, .pred = {}, .expand = false, .mark_name = {}};
  ChangeOp mk{.obj = {}, .key = {.map_key = "l", .elem = {}}, .insert = false, .action = Action::make_list,
              .value = Null{}, .pred = {}, .expand = false, .mark_name = {}};
  // The delete takes its key from the row it removes and its pred from that row's id. It stands
  // last because the ops of a change are in counter order: 1 put, 2 make_list, 3 delete.
  ChangeOp del{.obj = {}, .key = {.map_key = "k", .elem = {}}, .insert = false, .action = Action::del,
               .value = Null{}, .pred = {{1, 0}}, .expand = false, .mark_name = {}};
  first_change.ops = {put1, mk, del};
  // The order of these steps matters. A change hash covers the hashes of its dependencies, so the
  // first change is encoded first, its hash goes into expected.deps, and only then can the second
  // change be hashed to give the head.
  EncodedChange first_encoded = encode_change(first_change);
  expected.deps = {first_encoded.hash};
  doc.heads = {encode_change(expected).hash};
  doc.head_indexes = {1};

  auto rebuilt = rebuild_changes(doc);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
  ASSERT_EQ(rebuilt->size(), 2u);
  // Comparing whole chunks also covers the delete: a wrong counter, key or pred would change the
  // bytes.
  EXPECT_EQ(rebuilt->at(0).encoded.chunk, first_encoded.chunk);
  EXPECT_EQ(rebuilt->at(1).change.actors, expected.actors);
  EXPECT_EQ(rebuilt->at(1).change.ops, expected.ops);

  // And the chunk survives its own codec.
  DocumentChunk back = decode_single(encode_document(doc, false));
  // Compares encodings rather than structs, so that a field lost in decoding shows up as different
  // bytes on the second encode.
  EXPECT_EQ(encode_document(back, false), encode_document(doc, false));
  EXPECT_EQ(back.changes[1].extra, Bytes{7});
  EXPECT_EQ(back.ops[0].succ, (std::vector<RawOpId>{{3, 0}}));
}

TEST(DocumentChunkTest, EmptyDocumentsMatchReferenceBytes) {
  // No changes at all: four zero counts.
  Bytes empty = unhex("856f4a83b81a9544000400000000");
  DocumentChunk doc = decode_single(empty);
  EXPECT_TRUE(doc.changes.empty());
  EXPECT_EQ(encode_document(doc, false), empty);
  EXPECT_TRUE(rebuild_changes(doc).has_value());

  // One change without ops (actor 0e): no message column and no op columns.
  Change change;
  change.actors = {Bytes{0x0e}};
  change.seq = 1;
  // A change without ops still has a start_op, and its max_op is one less than that: 1 and 0 here.
  // Rebuilding goes the other way and has to find start_op 1 from max_op 0 and no rows.
  change.start_op = 1;
  ChangeHash hash = encode_change(change).hash;
  DocumentChunk one;
  one.actors = {Bytes{0x0e}};
  one.heads = {hash};
  one.changes = {DocChange{.actor = 0, .seq = 1, .max_op = 0, .time = 0, .message = {}, .deps = {}, .extra = {}}};
  one.head_indexes = {0};
  // The hash is computed by the test and put between two fixed parts. The length byte 3f is 63: 4
  // bytes for the actor and the head count, 32 for the hash and 27 for the tail. The tail ends
  // with the one head index, after the column data.
  Bytes expected = unhex("856f4a83d3e2c67e003f01010e01");
  expected.insert(expected.end(), hash.bytes.begin(), hash.bytes.end());
  Bytes tail = unhex("06010203021302230240025602007f007f017f007f007f007f0700");
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(encode_document(one, false), expected);
  auto rebuilt = rebuild_changes(decode_single(expected));
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
  EXPECT_EQ(rebuilt->at(0).change.start_op, 1u);
  EXPECT_TRUE(rebuilt->at(0).change.ops.empty());
}

TEST(DocumentChunkTest, EmptyMessageStaysApartFromNone) {
  // The reference's save of a change committed with message "": the message
  // column holds an empty string, which a save without message omits.
  Bytes with_empty = unhex(
      "856f4a833115a89b006301010e01832633c5eb9ed7ab50a3dfd1d194f39ad6b98ca85ff0f511056d270bc5f04577070102"
      "0302130223023502400256020815032102230234014202560257018001027f007f017f017f007f007f007f077f01617f00"
      "7f01017f017f14017f0000");
  DocumentChunk doc = decode_single(with_empty);
  EXPECT_EQ(doc.changes.at(0).message, std::optional<std::string>(""));
  EXPECT_EQ(encode_document(doc, false), with_empty);
  // Same hash either way.
  auto rebuilt = rebuild_changes(doc);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
  // Removing the message drops its whole column: two bytes of column header (spec and length) and
  // two bytes of data, which makes the 4 bytes checked below. The column count and the chunk
  // length stay one byte each, so nothing else changes in size.
  doc.changes[0].message.reset();
  Bytes without = encode_document(doc, false);
  EXPECT_EQ(without.size(), with_empty.size() - 4);
  EXPECT_EQ(rebuild_changes(decode_single(without)).value().at(0).encoded.hash, rebuilt->at(0).encoded.hash);
}

// Each case damages a valid document in one way and encodes it again. The encoder writes what it
// is given without judging it, so the refusal has to come from reading.
TEST(DocumentChunkTest, RefusesInconsistentDocuments) {
  DocumentChunk good = decode_single(unhex(kReferenceExampleSaved));
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*mutate)(DocumentChunk&);
  };
  // The valid document has counters 1 to 13. With max_op 12, op 13 belongs to no change; with
  // max_op 14, no row or successor accounts for counter 14. In the last case the change at index 0
  // depends on index 0, which is itself, so the dependency does not come before it.
  const Case cases[] = {
      {"unsorted actors",
       [](DocumentChunk& d) {
         // The existing actor is made of aa bytes, so appending 01 puts a smaller id after a
         // larger one.
         d.actors.push_back(Bytes{0x01});
       }},
      {"op counter beyond the change", [](DocumentChunk& d) { d.changes[0].max_op = 12; }},
      {"gap before the last counter", [](DocumentChunk& d) { d.changes[0].max_op = 14; }},
      {"stored head differs", [](DocumentChunk& d) { d.heads[0].bytes[0] ^= 1; }},
      {"seq not ascending",
       [](DocumentChunk& d) {
         // The copy has the same actor and the same seq as the change before it.
         d.changes.push_back(d.changes[0]);
       }},
      {"dependency on a later change", [](DocumentChunk& d) { d.changes[0].deps = {0}; }},
  };
  for (const Case& c : cases) {
    DocumentChunk doc = good;
    c.mutate(doc);
    Bytes file = encode_document(doc, false);
    auto decoded = decode_document(split_chunks(file)->at(0).contents);
    // Either stage may notice the damage: decode_document where the columns alone show it,
    // rebuild_changes where ops and hashes are needed. The test fixes only that one of them
    // refuses.
    if (decoded) {
      auto rebuilt = rebuild_changes(*decoded);
      EXPECT_FALSE(rebuilt.has_value()) << c.name;
    } else {
      EXPECT_FALSE(decoded.error().empty()) << c.name;
    }
  }
}

// Document contents without actors, heads or change columns, holding the
// given op columns.
Bytes document_with_op_columns(const std::vector<std::pair<std::uint32_t, Bytes>>& columns) {
  Bytes out = {0, 0, 0};  // actors, heads, change columns
  // The specs and lengths of the columns come first, then their data in the same order without
  // separators, so the two loops have to walk the list alike. Nothing follows the data, since
  // there are no heads to index.
  put_uleb(out, columns.size());
  for (const auto& [spec, data] : columns) {
    put_uleb(out, spec);
    put_uleb(out, data.size());
  }
  for (const auto& [spec, data] : columns) out.insert(out.end(), data.begin(), data.end());
  return out;
}

TEST(DocumentChunkTest, RefusesCorruptAndOversizedCompressedColumns) {
  // Bit 8 in a column spec marks the data as deflated. Neither 21 nor 87 has it set, so the specs
  // become 29 and 95, still in ascending order.
  constexpr std::uint32_t kKeysDeflated = 21 | 8, kRawDeflated = 87 | 8;
  auto corrupt = decode_document(document_with_op_columns({{kKeysDeflated, unhex("ffffffff")}}));
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_NE(corrupt.error().find("corrupt"), std::string::npos) << corrupt.error();

  // Two columns that each fit the inflate cap but not together.
  Bytes bomb = deflate_raw(Bytes(kMaxInflatedSize * 5 / 8, 0));
  auto oversized = decode_document(document_with_op_columns({{kKeysDeflated, bomb}, {kRawDeflated, bomb}}));
  ASSERT_FALSE(oversized.has_value());
  EXPECT_NE(oversized.error().find("more than allowed"), std::string::npos) << oversized.error();
}

// A document of one change setting "k" on the root map to a value stored
// as `meta` and `raw`, whatever those hold.
Bytes document_with_stored_value(std::uint64_t meta, const Bytes& raw) {
  DocumentEncoder out;
  out.add_change(0, 1, 1, 0, std::nullopt, 0, {});
  const std::string key = "k";
  // A null object pointer stands for the root map. The value goes in as its metadata number and
  // raw bytes, so the encoder has no typed value to check and malformed ones reach the file.
  out.add_op(nullptr, &key, {}, RawOpId{1, 0}, false, Action::set, meta, raw, false, nullptr, 0);
  const ActorId actor = {0xaa};
  // The head is not computed from the change, so a document with a well-formed value still fails,
  // but later, at the comparison of heads. The test below uses that later error as the sign that
  // the value was accepted.
  const ChangeHash head{};
  return std::move(out).finish(std::span(&actor, 1), std::span(&head, 1), {}, false);
}

// A document keeps values encoded when it loads, so it checks them as
// parsing would; decoding the chunk into rows parses them.
TEST(DocumentChunkTest, RefusesStoredValuesTheirTypeCannotHold) {
  // The low four bits of the metadata are the type code and the rest is the byte count.
  struct Case {
    std::uint8_t code;
    Bytes raw;
    const char* sentence;  // null: the reader's own, whichever it is
  };
  const Case cases[] = {
      {1, {0x00}, "A null or boolean value has raw bytes."},
      {3, {0x01, 0x02}, "A value has extra bytes beyond its number."},
      {4, {0x80, 0x00}, nullptr},  // an overlong number
      {9, {0x80}, nullptr},  // a number cut short
      {5, {0, 0, 0, 0}, "A float value is not 8 bytes long."},
      {6, {'o', 0xff, 'k'}, "A string value is not valid UTF-8."},
  };
  for (const Case& c : cases) {
    // The code is widened to int because a uint8_t would be printed as a character.
    SCOPED_TRACE(testing::Message() << "type " << int{c.code} << ", " << c.raw.size() << " bytes");
    // For code 3 with two raw bytes this gives 2 << 4 | 3 = 35. The length is true in each case,
    // so the refusal is about the value's content and not about running past the column.
    const Bytes file = document_with_stored_value(c.raw.size() << 4 | c.code, c.raw);
    auto loaded = Document::load(file);
    ASSERT_FALSE(loaded.has_value());
    if (c.sentence) {
      EXPECT_EQ(loaded.error(), c.sentence);
    }
    auto decoded = decode_document(split_chunks(file)->at(0).contents);
    ASSERT_FALSE(decoded.has_value());
    // Both ways in, loading into a Document and decoding into rows, have to give the same
    // sentence.
    EXPECT_EQ(decoded.error(), loaded.error());
  }
  // Well-formed values of the same types get as far as the heads, which
  // this file does not know.
  for (auto [code, raw] : {std::pair<std::uint8_t, Bytes>{2, {}}, {3, {0x7f}}, {6, {'o', 'k'}}, {12, {0xff}}}) {
    auto loaded = Document::load(document_with_stored_value(raw.size() << 4 | code, raw));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_NE(loaded.error().find("mismatching heads"), std::string::npos) << loaded.error();
  }
}

// Loads every chunk of a file through this layer: changes must re-encode to
// their own bytes, documents must rebuild to their stored heads.
Result<void> load_through(const Bytes& file) {
  auto chunks = split_chunks(file);
  if (!chunks) return pass(chunks);
  for (const Chunk& chunk : *chunks) {
    if (chunk.type == ChunkType::document) {
      auto doc = decode_document(chunk.contents);
      if (!doc) return pass(doc);
      auto rebuilt = rebuild_changes(*doc);
      if (!rebuilt) return pass(rebuilt);
      // Without ops: the same chunks and change fields, and no ops.
      auto lean = rebuild_changes(*doc, false);
      if (!lean) return pass(lean);
      for (std::size_t i = 0; i < rebuilt->size(); ++i) {
        const RebuiltChange& a = (*rebuilt)[i];
        const RebuiltChange& b = (*lean)[i];
        if (b.encoded.chunk != a.encoded.chunk || b.encoded.hash != a.encoded.hash || !b.change.ops.empty() ||
            b.change.actors != a.change.actors || b.change.deps != a.change.deps ||
            b.change.start_op != a.change.start_op || b.change.seq != a.change.seq) {
          return std::unexpected(std::string("a change rebuilt without ops differs"));
        }
      }
    } else {
      auto change = decode_change(chunk.contents);
      if (!change) return pass(change);
      // The contents are framed as a plain change chunk again, so that both sides of the
      // comparison are whole chunks with header and checksum.
      if (write_chunk(ChunkType::change, chunk.contents) != encode_change(*change).chunk) {
        return std::unexpected(std::string("re-encoded change differs"));
      }
    }
  }
  return {};
}

void expect_loaded(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    // A failure is recorded with the file name and the loop goes on, so one run lists each file
    // that does not load.
    auto loaded = load_through(read_file(file));
    EXPECT_TRUE(loaded.has_value()) << file << ": " << loaded.error();
  }
}

void expect_refused(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    // Well-formed bytes whose marks are out of order: the document model
    // refuses them, this layer does not interpret marks.
    const fs::path name = file.filename();
    // Only the file name is compared, so the exception holds in whichever directory the file lies.
    if (name == "broken_zero_width_mark.automerge" || name == "mark_ends_before_it_begins.automerge") continue;
    auto loaded = load_through(read_file(file));
    EXPECT_FALSE(loaded.has_value()) << file;
    if (!loaded) {
      EXPECT_FALSE(loaded.error().empty()) << file;
    }
  }
}

TEST(DocumentChunkTest, EveryGeneratedDocumentLoads) {
  expect_loaded(files_in({kGenerated / "valid", kGenerated / "corpus"}));
}

// The load reads rows one at a time into one reused row: nothing of a row
// may linger into the next (a map key, successors, a mark name).
TEST(DocumentChunkTest, RowsReadIntoOneReusedRowMatchTheDecodedRows) {
  // decode_document supplies the expected rows and DocumentReader reads the same contents step by
  // step.
  for (const fs::path& file : files_in({kGenerated / "valid", kGenerated / "corpus"})) {
    auto chunks = split_chunks(read_file(file));
    ASSERT_TRUE(chunks) << file;
    for (const Chunk& chunk : *chunks) {
      if (chunk.type != ChunkType::document) continue;
      auto decoded = decode_document(chunk.contents);
      auto reader = DocumentReader::open(chunk.contents);
      ASSERT_TRUE(decoded && reader) << file;
      ASSERT_EQ(reader->op_rows(), decoded->ops.size()) << file;
      // Declared outside the loop on purpose: a fresh row for each pass would hide fields that
      // next_op fails to reset.
      DocOp row;
      for (const DocOp& want : decoded->ops) {
        ASSERT_TRUE(reader->next_op(row)) << file;
        EXPECT_TRUE(row.obj == want.obj && row.key == want.key && row.id == want.id && row.insert == want.insert &&
                    row.action == want.action && row.value == want.value && row.succ == want.succ &&
                    row.expand == want.expand && row.mark_name == want.mark_name)
            << file << ": row " << (&want - decoded->ops.data());
      }
      // Head indexes stand behind the op columns in the contents, so they are compared only after
      // the rows are used up and finish() has succeeded.
      ASSERT_TRUE(reader->finish()) << file;
      EXPECT_EQ(reader->chunk().head_indexes, decoded->head_indexes) << file;
      EXPECT_EQ(reader->chunk().heads, decoded->heads) << file;
    }
  }
}

TEST(DocumentChunkTest, EveryHostileFileIsRefusedWithASentence) {
  auto files = files_in({kRefused});
  // A lower bound on the number of files, because the loop over an empty list would pass without
  // checking anything.
  EXPECT_GE(files.size(), 21u);
  expect_refused(files);
}

TEST(DocumentChunkTest, EveryPublicValidVectorLoads) {
  SKIP_WITHOUT_PUBLIC_VECTORS();
  expect_loaded(files_in({kPublicVectors / "valid", kPublicVectors / "corpus"}));
}

TEST(DocumentChunkTest, EveryPublicInvalidVectorIsRefusedWithASentence) {
  SKIP_WITHOUT_PUBLIC_VECTORS();
  auto files = files_in({kPublicVectors / "invalid"});
  EXPECT_GE(files.size(), 13u);
  expect_refused(files);
}

// Runs a Node script with the reference package as its first argument.
// False when Node or the package is missing, or the script fails.
bool run_reference(const fs::path& script, const std::vector<std::string>& args) {
  fs::path oracle = fs::path(ORVEL_ORACLE_DIR) / "node_modules" / "@automerge" / "automerge";
  if (!fs::exists(oracle) || std::system("node --version > /dev/null 2>&1") != 0) return false;
  std::string command = "node '" + script.string() + "' '" + oracle.string() + "'";
  // Node puts itself and the script at argv 0 and 1 and the package path is at 2, so these
  // arguments start at process.argv[3]. The quotes keep a path with spaces in one piece.
  for (const std::string& arg : args) command += " '" + arg + "'";
  return std::system(command.c_str()) == 0;
}

fs::path fresh_dir(const std::string& name) {
  // The process id keeps test processes that run at the same time apart, and the removal clears
  // what an earlier process with the same id may have left.
  fs::path dir = fs::temp_directory_path() / ("orvel-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Each file loaded by the reference and saved again must encode back to the
// same bytes, plain and through compressed columns.
void expect_reencoded(const std::vector<fs::path>& sources) {
  fs::path out = fresh_dir("doc-chunk");
  std::vector<std::pair<fs::path, fs::path>> files;
  std::vector<std::string> args;
  for (const fs::path& source : sources) {
    // The parent directory becomes part of the name, so files with the same name under "valid" and
    // "corpus" do not overwrite each other.
    files.emplace_back(source, out / (source.parent_path().filename().string() + "-" + source.filename().string()));
    args.push_back(files.back().first.string());
    args.push_back(files.back().second.string());
  }
  fs::path script = out / "save.cjs";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Node opens the script.
  std::ofstream(script) << "const fs = require('fs');\n"
                           "const A = require(process.argv[2]);\n"
                           "for (let i = 3; i + 1 < process.argv.length; i += 2) {\n"
                           "  const doc = A.load(fs.readFileSync(process.argv[i]));\n"
                           "  fs.writeFileSync(process.argv[i + 1], A.getBackend(doc).saveNoCompress());\n"
                           "}\n";
  // Skipping returns from this helper only. The tests that call it do nothing afterwards, so they
  // end as skipped.
  if (!run_reference(script, args)) GTEST_SKIP() << "Node or the reference package is not installed";
  for (const auto& [source, saved] : files) {
    SCOPED_TRACE(source.filename().string());
    Bytes reference = read_file(saved);
    DocumentChunk doc = decode_single(reference);
    EXPECT_EQ(encode_document(doc, false), reference);
    // Compressed columns inflate back to the same document.
    DocumentChunk again = decode_single(encode_document(doc, true));
    EXPECT_EQ(encode_document(again, false), reference);
  }
  fs::remove_all(out);
}

TEST(DocumentChunkTest, ReencodesReferenceSavesOfGeneratedDocumentsByteForByte) {
  expect_reencoded(files_in({kGenerated / "valid", kGenerated / "corpus"}));
}

TEST(DocumentChunkTest, ReencodesReferenceSavesOfPublicVectorsByteForByte) {
  SKIP_WITHOUT_PUBLIC_VECTORS();
  expect_reencoded(files_in({kPublicVectors / "valid", kPublicVectors / "corpus"}));
}

// A two-actor history with text, marks (expanding and not), an unmark,
// counters, deletes and a list, made by the reference: its save and its
// change chunks.
constexpr const char* kMarksScript = R"js(
const A = require(process.argv[2]);
const fs = require('fs');
let doc = A.init({actor: "01".repeat(8)});
doc = A.change(doc, {time: 5, message: "text"}, d => { d.text = "hello world"; d.n = new A.Counter(1); d.m = {a: 1}; });
doc = A.change(doc, {time: 6}, d => {
  A.mark(d, ["text"], {start: 0, end: 5, expand: "both"}, "bold", true);
  A.mark(d, ["text"], {start: 2, end: 8, expand: "none"}, "link", "https://x");
  d.n.increment(4);
  delete d.m.a;
});
let other = A.clone(doc, {actor: "02".repeat(8)});
other = A.change(other, {time: 7}, d => {
  A.splice(d, ["text"], 3, 4, "ABC");
  A.unmark(d, ["text"], {start: 1, end: 3, expand: "after"}, "bold");
  d.list = [1, 2.5, null, "s"];
});
doc = A.change(doc, {time: 8}, d => { A.splice(d, ["text"], 0, 1, "J"); d.n.increment(-2); });
doc = A.merge(doc, other);
doc = A.change(doc, {time: 9}, d => { d.list.splice(1, 1); d.list.insertAt(0, true); });
fs.writeFileSync(process.argv[3], A.getBackend(doc).saveNoCompress());
fs.writeFileSync(process.argv[4], Buffer.concat(A.getAllChanges(doc).map(c => Buffer.from(c))));
)js";

// The script writes the history twice, as one saved document and as separate change chunks. The
// changes rebuilt from the first are compared with the second, in the same order.
TEST(DocumentChunkTest, RebuildsReferenceChangesWithMarksByteForByte) {
  fs::path out = fresh_dir("marks");
  fs::path script = out / "marks.cjs";
  std::ofstream(script) << kMarksScript;
  fs::path saved = out / "doc";
  fs::path changes = out / "changes";
  if (!run_reference(script, {saved.string(), changes.string()})) {
    GTEST_SKIP() << "Node or the reference package is not installed";
  }
  Bytes document = read_file(saved);
  DocumentChunk doc = decode_single(document);
  EXPECT_EQ(encode_document(doc, false), document);
  // Makes sure that an expanding mark reached the rows; without one the comparison below would say
  // nothing about that column.
  EXPECT_TRUE(std::any_of(doc.ops.begin(), doc.ops.end(), [](const DocOp& op) { return op.expand; }));
  auto rebuilt = rebuild_changes(doc);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();

  auto chunks = split_chunks(read_file(changes));
  ASSERT_TRUE(chunks.has_value()) << chunks.error();
  ASSERT_EQ(chunks->size(), rebuilt->size());
  for (std::size_t i = 0; i < chunks->size(); ++i) {
    Bytes reference = write_chunk(ChunkType::change, chunks->at(i).contents);
    EXPECT_EQ(rebuilt->at(i).encoded.chunk, reference) << "change " << i;
    auto change = decode_change(chunks->at(i).contents);
    ASSERT_TRUE(change.has_value()) << change.error();
    EXPECT_EQ(encode_change(*change).chunk, reference) << "change " << i;
    // Equal bytes are checked above; this also compares the ops in memory, including the deletes
    // and preds that rebuilding derives from successors.
    EXPECT_EQ(change->ops, rebuilt->at(i).change.ops) << "change " << i;
  }
  fs::remove_all(out);
}

// The probe answers false only when no form of the file holds the text:
// a document chunk with and without compressed columns, its changes, and
// those changes compressed.
TEST(DocumentChunkTest, MayHoldTextFindsStringsInEveryFormAndRefusesOnlyAbsentOnes) {
  Document doc;
  {
    auto tx = doc.transaction();
    // The 200 keys of 7 characters make at least 1400 bytes and the values more, well past the 256
    // bytes at which columns get compressed. "value-1" is never stored alone, only as the start of
    // "value-100" to "value-199".
    for (int i = 0; i < 200; ++i) {
      char key[16], value[16];
      std::snprintf(key, sizeof key, "key-%03d", i);
      std::snprintf(value, sizeof value, "value-%03d", i);
      ASSERT_TRUE(tx.put(kRoot, key, ScalarValue{std::string(value)}));
    }
    ASSERT_TRUE(tx.put(kRoot, "needle-key", ScalarValue{std::string("needle-value")}));
    // The literal is split after \xa9 because a hex escape takes in as many hex digits as follow,
    // and the letter e is one.
    ASSERT_TRUE(tx.put(kRoot, "n\xc3\xa9" "e \xf0\x9f\x98\x80", ScalarValue{std::int64_t{1}}));
    tx.commit("needle-message");
  }
  {
    auto tx = doc.transaction();
    // The key disappears from the current state but stays in the history, so the probe still has
    // to find it.
    ASSERT_TRUE(tx.remove(kRoot, "key-007"));
    tx.commit();
  }
  auto changes = doc.change_chunks_since({});
  ASSERT_TRUE(changes) << changes.error();
  Bytes plain_changes, compressed_changes;
  for (const Bytes& chunk : *changes) {
    plain_changes.insert(plain_changes.end(), chunk.begin(), chunk.end());
    // Type 2: the contents deflated, under the change's own checksum.
    ByteReader in(chunk);
    // The first 9 bytes are the fixed part of the header and the last of them is the type. That
    // one is replaced, the checksum before it is kept, and the length is written anew because the
    // deflated contents differ in size.
    auto header = in.take(9).value();
    auto length = in.uleb().value();
    Bytes deflated = deflate_raw(in.take(length).value());
    compressed_changes.insert(compressed_changes.end(), header.begin(), header.end() - 1);
    compressed_changes.push_back(static_cast<std::uint8_t>(ChunkType::compressed_change));
    put_uleb(compressed_changes, deflated.size());
    compressed_changes.insert(compressed_changes.end(), deflated.begin(), deflated.end());
  }
  const Bytes compressed = doc.save(true);
  auto raw_holds = [](const Bytes& b, std::string_view t) {
    return std::search(b.begin(), b.end(), t.begin(), t.end()) != b.end();
  };
  // Otherwise the compressed forms would be found without inflating them.
  ASSERT_FALSE(raw_holds(compressed, "needle-key"));
  ASSERT_FALSE(raw_holds(compressed_changes, "needle-key"));

  const std::vector<std::pair<const char*, Bytes>> forms = {
      {"document", doc.save(false)},
      {"compressed document", compressed},
      {"changes", plain_changes},
      {"compressed changes", compressed_changes},
  };
  const std::vector<std::pair<std::string_view, bool>> texts = {
      {"needle-key", true}, {"needle-value", true}, {"needle-message", true},
      {"key-007", true},  // a key deleted since
      {"value-1", true},  // part of a string
      {"n\xc3\xa9" "e \xf0\x9f\x98\x80", true},  // bytes above 127
      {"absent-text", false}, {"needle-key!", false},
  };
  std::vector<std::string_view> all_texts;
  std::vector<bool> all_held;
  for (const auto& [text, held] : texts) {
    all_texts.push_back(text);
    all_held.push_back(held);
  }
  for (const auto& [form, bytes] : forms) {
    // The answer may be true without proof, but for these readable files it has to be exact in
    // both directions.
    for (const auto& [text, held] : texts) EXPECT_EQ(may_hold_text(bytes, text), held) << form << ", " << text;
    // All at once, in one reading, the same answers.
    EXPECT_EQ(may_hold_texts(bytes, all_texts), all_held) << form;
  }

  const Bytes file = doc.save(true);
  // A file that cannot be read gives no proof of absence, so the answer is true for any text, even
  // one that was never stored.
  const std::vector<std::pair<const char*, Bytes>> unreadable = {
      {"not chunks", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"cut short", Bytes(file.begin(), file.begin() + file.size() / 2)},
      {"an unknown chunk type", [&] {
         Bytes b = file;
         // The type byte follows 8 bytes of magic number and checksum.
         b[8] = 9;
         return b;
       }()},
  };
  for (const auto& [name, bytes] : unreadable) {
    EXPECT_TRUE(may_hold_text(bytes, "absent-text")) << name;
    EXPECT_EQ(may_hold_texts(bytes, all_texts), std::vector<bool>(all_texts.size(), true)) << name;
  }
  // Empty input differs from unreadable input: it has no chunks, so absence is certain and the
  // answer is false.
  EXPECT_FALSE(may_hold_text(Bytes{}, "absent-text"));
  EXPECT_EQ(may_hold_texts(Bytes{}, all_texts), std::vector<bool>(all_texts.size(), false));
}

}  // namespace
}  // namespace orvel::crdt
