/*
 * Feeds byte strings to preflight, from real saved files down to chunks assembled field by field,
 * and checks which answer comes back. Small encoders write LEB128 numbers and run-length columns,
 * Chunk lays them out in the order in which the checker reads them, and result() turns the outcome
 * into a string. Because preflight stops at its first failure, a case for one refusal must be well
 * formed in everything that is checked earlier. Many numbers sit right at a limit or one past it,
 * so changing a limit means changing them too.
 */
#include "list/wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "list/tests/list_test_support.h"

namespace orvel::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

using orvel::testing::read_data;

// Writes seven bits per byte, lowest first, with the top bit set while more follow. For example,
// 300 gives 0xAC 0x02. The loop body runs at least once, so zero still produces one byte.
void uleb(Bytes& out, std::uint64_t v) {
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(v ? (b | 0x80) : b);
  } while (v);
}

void sleb(Bytes& out, std::int64_t v) {
  while (true) {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    // Stops once the rest of the number is nothing but copies of bit 6, which the reader takes as
    // the sign. So -1 is the single byte 0x7F, while 64 needs 0xC0 0x00, because 0x40 alone would
    // read as -64.
    bool done = (v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40));
    out.push_back(done ? b : (b | 0x80));
    if (done) return;
  }
}

// A literal run of unsigned values; of signed values for delta columns.
Bytes literal(const std::vector<std::uint64_t>& values) {
  Bytes out;
  // A negative header announces that many separate values. An empty list would give the header 0,
  // which starts a null run instead, so callers pass at least one value.
  sleb(out, -static_cast<std::int64_t>(values.size()));
  for (auto v : values) uleb(out, v);
  return out;
}
Bytes literal_delta(const std::vector<std::int64_t>& values) {
  Bytes out;
  sleb(out, -static_cast<std::int64_t>(values.size()));
  for (auto v : values) sleb(out, v);
  return out;
}
// A positive header followed by a single value that stands for `count` rows, so a few bytes can
// claim a very large column.
Bytes repeat(std::int64_t count, std::uint64_t value) {
  Bytes out;
  sleb(out, count);
  uleb(out, value);
  return out;
}

struct Column {
  // The low three bits are the column type and bit 3 marks deflated data, so 67 is a column of
  // type 3, a delta column.
  std::uint64_t spec;
  Bytes data;
};

// A document chunk assembled field by field; the checksum is left zero since
// the walk never looks at it.
struct Chunk {
  // One actor of one byte is enough for a valid chunk, so a test need not set it unless actors are
  // its subject.
  std::vector<Bytes> actors{Bytes{0xAA}};
  std::size_t heads = 0;
  std::vector<Column> changes;
  std::vector<Column> ops;
  // Absent means that nothing is written after the column data, a form which preflight accepts.
  std::optional<std::vector<std::uint64_t>> head_indexes;
  // Raw bytes after everything else, for testing leftovers.
  Bytes trailing;

  // The lengths are computed from the data that is really there, so a chunk built here is
  // consistent. A test that wants a false length has to alter the finished bytes.
  Bytes body() const {
    Bytes b;
    uleb(b, actors.size());
    for (const auto& a : actors) {
      uleb(b, a.size());
      b.insert(b.end(), a.begin(), a.end());
    }
    uleb(b, heads);
    // Each head is a hash of 32 bytes. Their content does not matter because preflight skips over
    // them.
    b.insert(b.end(), heads * 32, 0x11);
    // The metadata of both column sets comes before any column data, which is why the two sets are
    // looped over twice.
    for (const auto* cols : {&changes, &ops}) {
      uleb(b, cols->size());
      for (const auto& c : *cols) {
        uleb(b, c.spec);
        uleb(b, c.data.size());
      }
    }
    for (const auto* cols : {&changes, &ops}) {
      for (const auto& c : *cols) b.insert(b.end(), c.data.begin(), c.data.end());
    }
    if (head_indexes) {
      for (auto i : *head_indexes) uleb(b, i);
    }
    b.insert(b.end(), trailing.begin(), trailing.end());
    return b;
  }

  Bytes bytes(std::uint8_t type = 0) const {
    // Four magic bytes, four checksum bytes and the chunk type, which puts the chunk length at
    // offset 9.
    Bytes out{0x85, 0x6F, 0x4A, 0x83, 0, 0, 0, 0, type};
    Bytes b = body();
    uleb(out, b.size());
    out.insert(out.end(), b.begin(), b.end());
    return out;
  }
};

// The change columns of `deps.size()` changes by actor 0, change i depending
// on the changes listed in deps[i].
std::vector<Column> changes(const std::vector<std::vector<std::int64_t>>& deps) {
  std::vector<std::uint64_t> zeros(deps.size(), 0);
  std::vector<std::int64_t> ones(deps.size(), 1);
  std::vector<std::uint64_t> counts;
  std::vector<std::int64_t> deltas;
  // Carried from one change to the next, because the index column is one delta sequence for the
  // whole chunk. For {{}, {0}, {0, 1}} the counts are 0, 1, 2, the indexes 0, 0, 1 and the deltas
  // 0, 0, 1.
  std::int64_t last = 0;
  for (const auto& d : deps) {
    counts.push_back(d.size());
    for (auto i : d) {
      deltas.push_back(i - last);
      last = i;
    }
  }
  // The deltas of 1 make seq and max op count 1, 2, 3 and so on, one row per change. The specs are
  // in ascending order, as the checker demands.
  std::vector<Column> cols{{1, literal(zeros)}, {3, literal_delta(ones)}, {19, literal_delta(ones)},
                           {64, literal(counts)}};
  // Without dependencies the index column is left out, since an empty literal would be read as the
  // start of a null run.
  if (!deltas.empty()) cols.push_back({67, literal_delta(deltas)});
  if (deps.empty()) cols.clear();
  return cols;
}

std::string result(const Bytes& bytes) {
  auto r = preflight(bytes);
  return r ? "ok" : r.error();
}

TEST(Preflight, RealDocumentsFromTheReference) {
  EXPECT_EQ(result(read_data("wire_plain.automerge")), "ok");
  EXPECT_EQ(result(read_data("wire_actor82.automerge")), "ok");
  EXPECT_EQ(result(read_data("wire_actor83.automerge")), kPreflightStorageLimit);
  EXPECT_EQ(result(read_data("wire_compressed.automerge")), kCompressedColumns);
  EXPECT_EQ(result(read_data("wire_change.automerge")), kNotDocument);
  // The empty document of the format notes.
  EXPECT_EQ(result({0x85, 0x6F, 0x4A, 0x83, 0xB8, 0x1A, 0x95, 0x44, 0x00, 0x04, 0, 0, 0, 0}), "ok");
}

TEST(Preflight, ContainerFraming) {
  Bytes plain = read_data("wire_plain.automerge");
  ASSERT_FALSE(plain.empty());
  // Two complete chunks in a row: the length in the first header no longer matches the bytes that
  // follow it.
  Bytes doubled = plain;
  doubled.insert(doubled.end(), plain.begin(), plain.end());
  Bytes truncated(plain.begin(), plain.end() - 1);
  Bytes bad_magic = plain;
  bad_magic[0] = 0x84;
  Bytes change = Chunk{}.bytes(1);
  Bytes compressed_change = Chunk{}.bytes(2);

  EXPECT_EQ(result(doubled), kInvalid);
  EXPECT_EQ(result(truncated), kInvalid);
  EXPECT_EQ(result(bad_magic), kInvalid);
  // Eight bytes with the right magic still lack the type byte.
  EXPECT_EQ(result(Bytes{0x85, 0x6F, 0x4A, 0x83, 1, 2, 3, 4}), kInvalid);
  EXPECT_EQ(result(Bytes{}), kInvalid);
  EXPECT_EQ(result(change), kNotDocument);
  EXPECT_EQ(result(compressed_change), kNotDocument);
  EXPECT_EQ(result(Chunk{}.bytes(3)), kNotDocument);
}

TEST(Preflight, WholeInputSizeIsCheckedFirst) {
  // A value column is never examined, so it can pad a document to any size.
  Chunk chunk;
  chunk.ops = {{7, {}}};
  // With an empty column both lengths take one byte each. The padded lengths take three bytes
  // each, which holds for values from 16384 to 2097151, and that accounts for the 4 subtracted
  // below.
  std::size_t overhead = chunk.bytes().size();
  // Padding grows the LEB lengths by two bytes each (column and chunk length).
  chunk.ops[0].data.assign(kMaxDocumentBytes - overhead - 4, 0xEE);
  Bytes exact = chunk.bytes();
  ASSERT_EQ(exact.size(), kMaxDocumentBytes);
  EXPECT_EQ(result(exact), "ok");

  // All zeros would also fail the magic check, so getting the storage answer shows that the size
  // is tested before it.
  Bytes over(kMaxDocumentBytes + 1, 0);
  EXPECT_EQ(result(over), kPreflightStorageLimit);
}

TEST(Preflight, Actors) {
  struct Case {
    std::size_t length;
    std::size_t count;
    std::string_view expected;
  };
  // The first three rows vary the actor length and the last two the actor count, so both limits
  // are tried at the last accepted value and one beyond. An actor of length zero is malformed, not
  // too large.
  for (const auto& [length, count, expected] : std::vector<Case>{
           {82, 1, "ok"}, {83, 1, kPreflightStorageLimit}, {0, 1, kInvalid}, {1, 4096, "ok"}, {1, 4097, kPreflightStorageLimit}}) {
    Chunk chunk;
    chunk.actors.assign(count, Bytes(length, 0x61));
    EXPECT_EQ(result(chunk.bytes()), expected) << length << " bytes x " << count;
  }
}

TEST(Preflight, HeadsAndHeadIndexes) {
  Chunk none;
  EXPECT_EQ(result(none.bytes()), "ok");
  Chunk head_without_change;
  // The hash bytes are present, so the refusal comes from having more heads than changes.
  head_without_change.heads = 1;
  EXPECT_EQ(result(head_without_change.bytes()), kInvalid);

  Chunk two;  // two independent changes, both heads
  two.changes = changes({{}, {}});
  two.heads = 2;
  EXPECT_EQ(result(two.bytes()), "ok") << "head indexes may be absent";
  two.head_indexes = std::vector<std::uint64_t>{0, 1};
  EXPECT_EQ(result(two.bytes()), "ok");
  // Indexes count from zero, so with two changes 2 is already out of range.
  two.head_indexes = std::vector<std::uint64_t>{0, 2};
  EXPECT_EQ(result(two.bytes()), kInvalid) << "index beyond the changes";
  two.head_indexes = std::vector<std::uint64_t>{0};
  EXPECT_EQ(result(two.bytes()), kInvalid) << "fewer indexes than heads";
  two.head_indexes = std::vector<std::uint64_t>{0, 1, 1};
  EXPECT_EQ(result(two.bytes()), kInvalid) << "more indexes than heads";

  Chunk leftover;
  leftover.trailing = {0};
  EXPECT_EQ(result(leftover.bytes()), kInvalid) << "bytes after a document without heads";
  Chunk too_many;
  // One more than the accepted number of heads. The count is refused before it is compared with
  // the changes, of which there are none.
  too_many.heads = 4097;
  EXPECT_EQ(result(too_many.bytes()), kPreflightStorageLimit);
}

TEST(Preflight, DependencyWalk) {
  struct Case {
    std::vector<std::vector<std::int64_t>> deps;
    std::string_view expected;
  };
  // A change may depend on earlier positions only. In {{}, {0}, {2}} the change at position 2
  // names itself, and in {{}, {-1}} the running total drops below zero.
  for (const auto& [deps, expected] : std::vector<Case>{
           {{{}, {0}}, "ok"},
           {{{}, {0}, {0, 1}}, "ok"},
           {{{}, {1}}, kInvalid},      // points at itself
           {{{0}}, kInvalid},          // first change cannot depend on anything
           {{{}, {0}, {2}}, kInvalid},  // self again, further along
           {{{}, {-1}}, kInvalid},
       }) {
    Chunk chunk;
    chunk.changes = changes(deps);
    // One head satisfies the head check, as every case has at least one change, so the outcome
    // depends on the dependencies.
    chunk.heads = 1;
    EXPECT_EQ(result(chunk.bytes()), expected) << deps.size() << " changes";
  }

  // Dependency indexes left over after the last change.
  Chunk extra;
  extra.changes = changes({{}, {0}});
  // The counts ask for one index in total, and this column supplies two.
  extra.changes[4].data = literal_delta({0, 0});
  EXPECT_EQ(result(extra.bytes()), kInvalid);
}

TEST(Preflight, ChangeColumns) {
  Chunk unknown;
  unknown.changes = changes({{}});
  // Placed between specs 1 and 3 so that the order stays ascending and the unknown spec is what
  // fails.
  unknown.changes.insert(unknown.changes.begin() + 1, Column{2, literal({0})});
  EXPECT_EQ(result(unknown.bytes()), kInvalid) << "spec 2 is no change column";

  Chunk uneven;
  uneven.changes = changes({{}, {0}});
  uneven.changes[1].data = literal_delta({1});  // seq has one row, actor two
  EXPECT_EQ(result(uneven.bytes()), kInvalid);

  Chunk optional_columns;
  optional_columns.changes = changes({{}, {0}});
  // Spec 35 goes between 19 and 64 to keep the order.
  optional_columns.changes.insert(optional_columns.changes.begin() + 3, Column{35, literal_delta({0, 0})});
  EXPECT_EQ(result(optional_columns.bytes()), "ok");
  optional_columns.changes[3].data = literal_delta({0});  // time must be 0 or C rows
  EXPECT_EQ(result(optional_columns.bytes()), kInvalid);

  // A change column whose length claims more than the document holds.
  Chunk liar;
  liar.changes = {{1, Bytes(4, 0)}};
  Bytes lie = liar.bytes();
  lie.erase(lie.end() - 2, lie.end());
  // Offset 9 is the chunk length, a single byte here. Lowering it by the two erased bytes gets
  // past the framing check, so the column length is what fails.
  lie[9] -= 2;  // keep the chunk length honest
  EXPECT_EQ(result(lie), kInvalid);
}

TEST(Preflight, ColumnMetadata) {
  auto with_ops = [](std::vector<Column> ops) {
    Chunk c;
    c.ops = std::move(ops);
    return result(c.bytes());
  };
  EXPECT_EQ(with_ops({{2, literal({1})}, {2, literal({1})}}), kInvalid) << "not ascending";
  EXPECT_EQ(with_ops({{18, literal({1})}, {2, literal({1})}}), kInvalid) << "descending";
  EXPECT_EQ(with_ops({{0x100000002ull, literal({1})}}), kInvalid) << "beyond 32 bits";
  // This spec is both too wide and marked as deflated, so the answer reveals which test runs
  // first.
  EXPECT_EQ(with_ops({{0x10000000Aull, literal({1})}}), kCompressedColumns) << "deflate is tested first";
  EXPECT_EQ(with_ops({{2, literal({1})}, {10, literal({1})}}), kCompressedColumns);
  // The specs are all equal as well, yet the number of columns is refused before their order is
  // looked at.
  EXPECT_EQ(with_ops(std::vector<Column>(129, Column{7, {}})), kPreflightStorageLimit);

  std::vector<Column> many;
  // Shifting by four leaves bit 3 clear and the low bits at 7, so the specs ascend, none counts as
  // compressed and no data is parsed.
  for (std::uint64_t i = 0; i < 128; ++i) many.push_back({i << 4 | 7, {}});
  EXPECT_EQ(with_ops(many), "ok");

  Chunk compressed_change;
  compressed_change.changes = {{9, {}}};
  EXPECT_EQ(result(compressed_change.bytes()), kCompressedColumns);

  // A column length over the cap fails before the data is looked for.
  Bytes raw{0x85, 0x6F, 0x4A, 0x83, 0, 0, 0, 0, 0};
  // No actors, no heads, no change columns, then one op column of spec 7 whose length is added
  // next.
  Bytes body{0, 0, 0, 1, 7};
  uleb(body, kMaxDocumentBytes + 1);
  uleb(raw, body.size());
  raw.insert(raw.end(), body.begin(), body.end());
  EXPECT_EQ(result(raw), kPreflightStorageLimit);
}

TEST(Preflight, RowAndRunLimits) {
  auto op_column = [](std::uint64_t spec, Bytes data) {
    Chunk c;
    c.ops = {{spec, std::move(data)}};
    return result(c.bytes());
  };
  auto runs = [](std::vector<std::pair<std::int64_t, std::uint64_t>> list) {
    Bytes out;
    for (auto [count, value] : list) {
      Bytes r = repeat(count, value);
      out.insert(out.end(), r.begin(), r.end());
    }
    return out;
  };
  // A zero header followed by the number of null rows.
  auto nulls = [](std::uint64_t n) {
    Bytes out{0};
    uleb(out, n);
    return out;
  };
  // Boolean columns have no headers, just run lengths one after another.
  auto booleans = [](std::vector<std::uint64_t> lengths) {
    Bytes out;
    for (auto l : lengths) uleb(out, l);
    return out;
  };

  EXPECT_EQ(op_column(2, runs({{100000, 1}})), "ok");
  EXPECT_EQ(op_column(2, runs({{100001, 1}})), kPreflightStorageLimit);
  // Each run is below the limit, but 60000 + 40001 = 100001 rows together.
  EXPECT_EQ(op_column(2, runs({{60000, 1}, {40001, 2}})), kPreflightStorageLimit) << "total over runs";
  EXPECT_EQ(op_column(2, nulls(100001)), kPreflightStorageLimit);
  EXPECT_EQ(op_column(3, nulls(100000)), "ok");
  EXPECT_EQ(op_column(4, booleans({50000, 50000})), "ok");
  EXPECT_EQ(op_column(4, booleans({50000, 50001})), kPreflightStorageLimit);
  EXPECT_EQ(op_column(4, booleans({100001})), kPreflightStorageLimit);
  // A literal run of a huge negative count is refused before its values.
  Bytes huge;
  sleb(huge, -1000000000000LL);
  EXPECT_EQ(op_column(2, huge), kPreflightStorageLimit);
  Bytes most_negative;
  // The negation of this value does not fit a signed 64-bit integer, so the checker has to work
  // out the run length in unsigned arithmetic.
  sleb(most_negative, INT64_MIN);
  EXPECT_EQ(op_column(2, most_negative), kPreflightStorageLimit);

  // Group sums weigh each value by the rows it stands for.
  EXPECT_EQ(op_column(0, runs({{50000, 2}})), "ok");
  EXPECT_EQ(op_column(0, runs({{50001, 2}})), kPreflightStorageLimit);
  EXPECT_EQ(op_column(0, literal({100001})), kPreflightStorageLimit);

  // Truncated values.
  EXPECT_EQ(op_column(2, Bytes{0x7F}), kInvalid);
  EXPECT_EQ(op_column(2, Bytes{0x7F, 0x80}), kInvalid);
}

TEST(Preflight, StringBytes) {
  auto strings = [](std::int64_t count, std::size_t length) {
    Bytes out;
    sleb(out, count);
    uleb(out, length);
    out.insert(out.end(), length, 'a');
    return out;
  };
  auto op_column = [](Bytes data) {
    Chunk c;
    c.ops = {{5, std::move(data)}};
    return result(c.bytes());
  };
  // A short input may claim many string bytes through one repeat run.
  EXPECT_EQ(op_column(strings(100000, 20)), "ok");
  EXPECT_EQ(op_column(strings(100000, 21)), kPreflightStorageLimit);
  EXPECT_EQ(op_column(strings(-1, 10)), "ok");
  Bytes missing;
  sleb(missing, -1);
  uleb(missing, 10);
  // The length says 10 but 9 bytes follow.
  missing.insert(missing.end(), 9, 'a');
  EXPECT_EQ(op_column(missing), kInvalid);
  Bytes long_string;
  sleb(long_string, -1);
  uleb(long_string, kMaxDocumentBytes + 1);
  EXPECT_EQ(op_column(long_string), kPreflightStorageLimit);

  // The total is shared by every column of the document.
  Chunk shared;
  // Each column claims 1100000 bytes and would pass alone; together they reach 2200000.
  shared.ops = {{5, strings(100000, 11)}, {21, strings(100000, 11)}};
  EXPECT_EQ(result(shared.bytes()), kPreflightStorageLimit);
}

TEST(Preflight, LebEncodings) {
  // Puts the given bytes where the head count belongs, so the answer shows how the number was
  // decoded.
  auto head_count = [](Bytes leb) {
    Bytes raw{0x85, 0x6F, 0x4A, 0x83, 0, 0, 0, 0, 0};
    Bytes body{0};  // no actors
    body.insert(body.end(), leb.begin(), leb.end());
    body.insert(body.end(), {0, 0});
    uleb(raw, body.size());
    raw.insert(raw.end(), body.begin(), body.end());
    return result(raw);
  };
  EXPECT_EQ(head_count({0x80, 0x80, 0x00}), "ok") << "superfluous zero groups";
  // This is the largest 64-bit value. It decodes properly and is then refused as a head count over
  // the limit, unlike the next two, which fail in decoding.
  EXPECT_EQ(head_count({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), kPreflightStorageLimit);
  // Nine groups fill 63 bits, so the tenth byte has room for one more bit, and 2 would need bit
  // 64.
  EXPECT_EQ(head_count({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}), kInvalid);
  EXPECT_EQ(head_count({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), kInvalid);

  // Signed: a tenth byte other than 0x00 or 0x7F fails.
  auto signed_run = [](Bytes leb) {
    Chunk c;
    // The value for the run. The header decodes to 1, which makes a repeat run of one row.
    leb.push_back(1);
    c.ops = {{2, leb}};
    return result(c.bytes());
  };
  EXPECT_EQ(signed_run({0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), "ok");
  EXPECT_EQ(signed_run({0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), kInvalid);
}

}  // namespace
}  // namespace orvel::wire
