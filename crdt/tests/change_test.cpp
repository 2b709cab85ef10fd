/*
 * Checks that decode_change() and encode_change() undo each other down to the byte, and that
 * malformed contents come back as errors. Fixed chunks go through split_chunks() and
 * decode_change() into a Change, whose fields are checked before encode_change() has to reproduce
 * the chunk. Changes built by hand take the opposite path, encoded first and then decoded. The
 * malformed cases skip the chunk layer and hand edited contents straight to decode_change(), so a
 * checksum mismatch cannot hide the error that is meant.
 */
#include "crdt/change.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cmath>
#include <limits>
#include <string>

#include "crdt/chunk.h"
#include "crdt/tests/test_support.h"

namespace orvel::crdt {
namespace {

// Contents of a change chunk: everything after magic, checksum, type, length.
Change decode_whole(const Bytes& chunk) {
  auto chunks = split_chunks(chunk);
  EXPECT_TRUE(chunks.has_value()) << chunks.error();
  // Only the first chunk is decoded below, so a second one has to count as a failure.
  EXPECT_EQ(chunks->size(), 1u);
  auto change = decode_change(chunks->at(0).contents);
  EXPECT_TRUE(change.has_value()) << change.error();
  return *change;
}

// One change of 13 ops made by the reference with a fixed actor and time.
constexpr std::string_view kCreateTasks =
    "856f4a838959c09601bb010010aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa010180"
    "e2cfaa060c637265617465207461736b73000a01080208110413051534340242"
    "08560f5717700200097f000001020000097f090001020b000c7f00000b7e000c"
    "750373747203696e740475696e740366363404626f6f6c036e756c0274730562"
    "79746573066e6573746564016b046c69737400020b0208017d00010202017526"
    "1413850102006927001600021468697d07000000000000f83ffbd095ffbc31de"
    "ad7601020d00";

TEST(ChangeTest, DecodesReferenceChangeAndReencodesIt) {
  // After the magic come checksum 8959c096, type 01 and length bb01, which is 0x3b + 0x80 = 187
  // bytes of contents.
  Bytes chunk = unhex(kCreateTasks);
  Change change = decode_whole(chunk);
  EXPECT_EQ(change.seq, 1u);
  EXPECT_EQ(change.start_op, 1u);
  EXPECT_EQ(change.time, 1700000000);
  EXPECT_EQ(change.message, "create tasks");
  ASSERT_EQ(change.actors.size(), 1u);
  EXPECT_EQ(change.actors[0], Bytes(16, 0xaa));
  ASSERT_EQ(change.ops.size(), 13u);
  // Ops are numbered upwards from start_op, so the last of 13 is 1 + 13 - 1 = 13.
  EXPECT_EQ(change.max_op(), 13u);

  const ChangeOp& str = change.ops[0];
  // An absent object id stands for the root.
  EXPECT_FALSE(str.obj.has_value());
  EXPECT_EQ(str.key.map_key, "str");
  EXPECT_EQ(str.value, ScalarValue(std::string("hi")));
  EXPECT_EQ(change.ops[1].value, ScalarValue(std::int64_t{-3}));
  EXPECT_EQ(change.ops[2].value, ScalarValue(std::uint64_t{7}));
  EXPECT_EQ(change.ops[3].value, ScalarValue(1.5));
  EXPECT_EQ(change.ops[4].value, ScalarValue(true));
  EXPECT_EQ(change.ops[5].value, ScalarValue(Null{}));
  EXPECT_EQ(change.ops[6].value, ScalarValue(Timestamp{1700000000123}));
  EXPECT_EQ(change.ops[7].value, ScalarValue(Bytes{0xde, 0xad}));
  EXPECT_EQ(change.ops[8].action, Action::make_map);
  // Ids can name earlier ops of the same change. ops[8] has counter 9, so the op put into its map
  // has object {9, 0}, where 0 is the author's index in `actors`. In the same way ops[11] points
  // at ops[10], and ops[12] goes after the element that ops[11] inserted, counter 12.
  EXPECT_EQ(change.ops[9].obj, (RawOpId{9, 0}));
  const ChangeOp& first = change.ops[11];
  EXPECT_TRUE(first.insert);
  EXPECT_EQ(first.obj, (RawOpId{11, 0}));
  EXPECT_FALSE(first.key.map_key.has_value());
  EXPECT_EQ(first.key.elem.counter, 0u);  // head of the list
  EXPECT_EQ(change.ops[12].key.elem, (RawOpId{12, 0}));

  EncodedChange encoded = encode_change(change);
  // Equal bytes require the same column order, run splitting and integer lengths as the reference.
  // The chunk's checksum is the first four bytes of the hash checked next.
  EXPECT_EQ(to_hex(encoded.chunk), kCreateTasks);
  EXPECT_EQ(encoded.hash.hex(), "8959c096b7f9d201c6eb13766232666b60ab5bdb291663b10515055f8cdf32d5");
}

TEST(ChangeTest, EmptyChangeHasNoColumns) {
  const std::string_view kEmpty = "856f4a83e120709e010900010e0101000000" "00";
  Change change = decode_whole(unhex(kEmpty));
  EXPECT_TRUE(change.ops.empty());
  EXPECT_FALSE(change.message.has_value());
  // By the same sum as for a full change, 1 + 0 - 1 = 0.
  EXPECT_EQ(change.max_op(), 0u);
  EXPECT_EQ(to_hex(encode_change(change).chunk), kEmpty);
}

TEST(ChangeTest, OtherActorsAreRebuiltSortedWithoutTheAuthor) {
  // Author bb; ops refer to cc and aa (and to the author through a second,
  // duplicate entry); the table must come out as [aa, cc].
  Change change;
  // Index 1 is cc, 2 is aa and 3 the second bb. No op refers to dd, so it must vanish from the
  // table.
  change.actors = {Bytes{0xbb}, Bytes{0xcc}, Bytes{0xaa}, Bytes{0xbb}, Bytes{0xdd}};
  change.seq = 1;
  change.start_op = 10;
  ChangeOp put;
  put.obj = RawOpId{3, 1};
  put.key.map_key = "k";
  put.value = std::int64_t{5};
  put.pred = {RawOpId{4, 2}, RawOpId{5, 3}};
  change.ops.push_back(put);

  EncodedChange encoded = encode_change(change);
  Change back = decode_whole(encoded.chunk);
  ASSERT_EQ(back.actors.size(), 3u);
  EXPECT_EQ(back.actors[0], Bytes{0xbb});
  EXPECT_EQ(back.actors[1], Bytes{0xaa});
  EXPECT_EQ(back.actors[2], Bytes{0xcc});
  ASSERT_EQ(back.ops.size(), 1u);
  // cc moves from index 1 to 2, aa from 2 to 1, and the duplicate author at 3 folds into 0. The
  // counters stay as they were.
  EXPECT_EQ(back.ops[0].obj, (RawOpId{3, 2}));
  EXPECT_EQ(back.ops[0].pred, (std::vector<RawOpId>{{4, 1}, {5, 0}}));
  // Decoding then encoding the canonical form changes nothing.
  EXPECT_EQ(encode_change(back).chunk, encoded.chunk);
}

TEST(ChangeTest, RoundTripsEveryOpShapeAndExtraBytes) {
  Change change;
  // With a single other actor, which the ops do use, the rebuilt table equals this one. Index 1
  // stays 1, and the ops can be compared below without remapping.
  change.actors = {Bytes{1, 2, 3}, Bytes{9}};
  change.deps = {ChangeHash{}, ChangeHash{{1}}};
  change.seq = 7;
  change.start_op = 100;
  change.time = -5;
  change.message = "m";
  // Bytes after the column data must be carried along unchanged, or the re-encoded chunk and its
  // hash would differ.
  change.extra = {0xff, 0x00, 0x11};
  auto op = [](Action action) {
    ChangeOp o;
    o.action = action;
    o.obj = RawOpId{50, 1};
    return o;
  };
  ChangeOp text = op(Action::make_text);
  text.obj.reset();
  text.key.map_key = "title";
  ChangeOp ins = op(Action::set);
  ins.insert = true;
  ins.value = std::string("é");
  ChangeOp mark = op(Action::mark);
  mark.insert = true;
  mark.key.elem = RawOpId{101, 0};
  mark.expand = true;
  mark.mark_name = "bold";
  mark.value = true;
  ChangeOp del = op(Action::del);
  del.key.elem = RawOpId{60, 1};
  del.pred = {RawOpId{60, 1}};
  ChangeOp inc = op(Action::inc);
  inc.key.map_key = "n";
  inc.value = std::int64_t{-2};
  inc.pred = {RawOpId{70, 0}};
  ChangeOp odd = op(Action::set);
  // An empty string is still a map key and must not come back as a missing one. The value's type
  // code, 12, has no type of its own here, so the code and its bytes are kept as they are.
  odd.key.map_key = "";
  odd.value = UnknownValue{12, {1, 2}};
  // These values go in first, which puts NaN at ops[2], the index that the comparison loop below
  // treats apart. Adding a value before it means changing that index.
  for (const ScalarValue& v : {ScalarValue(Counter{-1}), ScalarValue(Timestamp{1 << 20}),
                               ScalarValue(std::numeric_limits<double>::quiet_NaN()), ScalarValue(Bytes{}),
                               ScalarValue(std::uint64_t{UINT64_MAX}), ScalarValue(INT64_MIN)}) {
    ChangeOp o = op(Action::set);
    o.key.map_key = "v";
    o.value = v;
    change.ops.push_back(o);
  }
  for (const ChangeOp& o : {text, ins, mark, del, inc, odd}) change.ops.push_back(o);

  EncodedChange encoded = encode_change(change);
  Change back = decode_whole(encoded.chunk);
  EXPECT_EQ(back.deps, change.deps);
  EXPECT_EQ(back.seq, 7u);
  EXPECT_EQ(back.time, -5);
  EXPECT_EQ(back.message, "m");
  EXPECT_EQ(back.extra, change.extra);
  ASSERT_EQ(back.ops.size(), change.ops.size());
  for (std::size_t i = 0; i < back.ops.size(); ++i) {
    if (i == 2) {  // NaN never equals itself; its bits must survive
      EXPECT_TRUE(std::isnan(std::get<double>(back.ops[i].value)));
      continue;
    }
    EXPECT_EQ(back.ops[i], change.ops[i]) << "op " << i;
  }
  // This also covers the NaN skipped above: isnan() accepts many bit patterns, while equal chunks
  // need the same one.
  EXPECT_EQ(encode_change(back).chunk, encoded.chunk);
  EXPECT_EQ(sha256_chunk(ChunkType::change, split_chunks(encoded.chunk)->at(0).contents), encoded.hash);
}

TEST(ChangeTest, RefusesMalformedContents) {
  // Taken out of its chunk, so the edits below reach decode_change() without a checksum in the
  // way.
  Bytes good = split_chunks(unhex(kCreateTasks))->at(0).contents;
  struct Case {
    const char* name;
    Bytes contents;
  };
  // Each call edits a fresh copy, so every case has one fault. Setting byte 40 to 2 repeats the
  // next spec, also 2, and 9 is spec 1 with the DEFLATE bit. A dependency count of 0x40 asks for
  // 64 * 32 = 2048 bytes out of 187. The truncated case stops at 40 + 10 * 2 = 60, just after the
  // column specs and lengths, so all column data is gone.
  auto patched = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b.at(at) = value;
    return b;
  };
  // Offsets into the contents: 0 deps, 1 actor length, 18 seq, 19 startOp,
  // 38 other actors, 39 column count, 40 first spec.
  std::vector<Case> cases = {
      {"truncated", Bytes(good.begin(), good.begin() + 60)},
      {"zero start op", patched(19, 0)},
      {"columns out of order", patched(40, 0x02)},
      {"compressed column", patched(40, 0x09)},
      {"other actors beyond the data", patched(38, 0x7f)},
      {"dependency count beyond the data", patched(0, 0x40)},
  };
  for (const Case& c : cases) {
    auto change = decode_change(c.contents);
    EXPECT_FALSE(change.has_value()) << c.name;
    // error() may be read only when there is no value, and the EXPECT above does not stop the
    // test.
    if (!change) {
      EXPECT_FALSE(change.error().empty()) << c.name;
    }
  }
}

// Contents of a change by actor 0e (seq 1, start op 1) with the given
// columns, each a spec and its data in hex.
Bytes with_columns(const std::vector<std::pair<std::uint8_t, std::string_view>>& columns) {
  Bytes out = unhex("00010e0101000000");  // ends with the other-actors count
  // The column count and each length are written as one byte, which is valid LEB128 only below
  // 128.
  out.push_back(static_cast<std::uint8_t>(columns.size()));
  for (const auto& [spec, data] : columns) {
    out.push_back(spec);
    out.push_back(static_cast<std::uint8_t>(data.size() / 2));
  }
  // The data follows in a second pass, because all specs and lengths come before the first
  // column's bytes.
  for (const auto& [spec, data] : columns) {
    Bytes bytes = unhex(data);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

TEST(ChangeTest, ColumnsMustFitTheRows) {
  // One op: put "k" = null at the root.
  const std::vector<std::pair<std::uint8_t, std::string_view>> one_op = {
      {21, "7f016b"}, {52, "01"}, {66, "7f01"}, {86, "7f00"}, {112, "7f00"}};
  // The count 7f is -1 in signed LEB128, a literal of one item. So 21 holds one string of length
  // 1, "k", 52 one false, 66 action 1, 86 the metadata of null and 112 a pred count of 0.
  auto change = decode_change(with_columns(one_op));
  ASSERT_TRUE(change.has_value()) << change.error();
  EXPECT_EQ(change->ops.size(), 1u);

  struct Case {
    const char* name;
    std::vector<std::pair<std::uint8_t, std::string_view>> columns;
  };
  // The cases vary that op. They leave out 52, which is no fault, as an omitted boolean column
  // reads as false. In the first, 02016b is a run of two keys and 0201 a run of two actions, but
  // 86 has one value. The table holds only the author, index 0, so actor 1 or 3 is out of range.
  // 8080808010 is 2^32, one more than 32 bits can hold, and null takes no raw bytes, so the byte
  // in 87 is left over.
  const Case cases[] = {
      {"value column shorter than the rows", {{21, "02016b"}, {66, "0201"}, {86, "7f00"}}},
      {"key column longer than the rows", {{21, "02016b"}, {66, "7f01"}, {86, "7f00"}}},
      {"unknown action", {{21, "7f016b"}, {66, "7f30"}, {86, "7f00"}}},
      {"object actor beyond the table", {{1, "7f01"}, {2, "7f01"}, {21, "7f016b"}, {66, "7f01"}, {86, "7f00"}}},
      {"object counter without actor", {{2, "7f01"}, {21, "7f016b"}, {66, "7f01"}, {86, "7f00"}}},
      {"pred beyond the table", {{21, "7f016b"}, {66, "7f01"}, {86, "7f00"}, {112, "7f01"}, {113, "7f03"}, {115, "7f01"}}},
      {"pred counts more than pred ids", {{21, "7f016b"}, {66, "7f01"}, {86, "7f00"}, {112, "7f02"}, {113, "7f00"}, {115, "7f01"}}},
      {"counter beyond 32 bits", {{1, "7f00"}, {2, "7f8080808010"}, {21, "7f016b"}, {66, "7f01"}, {86, "7f00"}}},
      {"no key at all", {{66, "7f01"}, {86, "7f00"}}},
      {"raw value bytes left over", {{21, "7f016b"}, {66, "7f01"}, {86, "7f00"}, {87, "00"}}},
      // Runs that claim 2^40 rows or preds are refused before any allocation.
      {"a trillion operations", {{21, "7f016b"}, {66, "80808080802001"}, {86, "7f00"}}},
      {"a trillion preds", {{21, "7f016b"}, {66, "7f01"}, {86, "7f00"}, {112, "7f808080808020"}}},
  };
  for (const Case& c : cases) {
    auto bad = decode_change(with_columns(c.columns));
    EXPECT_FALSE(bad.has_value()) << c.name;
  }
}

}  // namespace
}  // namespace orvel::crdt
