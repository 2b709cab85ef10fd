#include "crdt/columns.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>
#include "crdt/tests/test_support.h"

namespace orvel::crdt {
namespace {

template <class T>
std::vector<std::optional<T>> decode_all(RleDecoder<T> decoder) {
  std::vector<std::optional<T>> out;
  while (!decoder.done()) {
    auto v = decoder.next();
    EXPECT_TRUE(v.has_value()) << v.error();
    if (!v) break;
    out.push_back(*v);
  }
  return out;
}

using U = std::optional<std::uint64_t>;

Bytes as_bytes(std::span<const std::uint8_t> view) { return Bytes(view.begin(), view.end()); }

struct RleCase {
  std::vector<U> values;
  const char* hex;
};

TEST(ColumnsTest, RunLengthWriterIsCanonicalAndReadsBack) {
  const RleCase cases[] = {
      {{0, 0, 0, {}, {}, 1, 2, 3}, "0300000" "27d010203"},
      {{0}, "7f00"},                                   // a lone value is a literal
      {{{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, 0, 0, 0}, "000a0300"},
      {{{}, {}}, ""},                                  // all null: nothing
      {{}, ""},
      {{1, 1, 2}, "02017f02"},
      {{1, 2, 2}, "7f010202"},
      {{1, 2, 3, 3, 4}, "7e010202037f04"},
      {{1, {}}, "7f010001"},
      {{1, 2, {}, 2}, "7e0102" "0001" "7f02"},
      {{300, 300}, "02ac02"},
  };
  // One writer cleared between cases writes what a fresh one does.
  RleEncoder<std::uint64_t> reused;
  for (const RleCase& c : cases) {
    RleEncoder<std::uint64_t> encoder;
    for (const U& v : c.values) encoder.append(v);
    Bytes bytes = std::move(encoder).finish();
    EXPECT_EQ(bytes, unhex(c.hex)) << c.hex;
    reused.clear();
    for (const U& v : c.values) reused.append(v);
    EXPECT_EQ(as_bytes(reused.finish_in_place()), bytes) << c.hex;
    std::vector<U> back = decode_all(RleDecoder<std::uint64_t>(bytes));
    // Trailing nulls of an all-null column are not stored.
    std::vector<U> expected = bytes.empty() ? std::vector<U>{} : c.values;
    EXPECT_EQ(back, expected) << c.hex;
    EXPECT_EQ(RleDecoder<std::uint64_t>(bytes).count(1000).value(), expected.size()) << c.hex;
  }
}

TEST(ColumnsTest, LongLiteralsWidenTheirCount) {
  // Up to 64 items the literal's count takes one byte, beyond that more;
  // each literal here ends in a run of two.
  for (std::uint64_t n : {63u, 64u, 65u, 200u, 8192u, 8193u}) {
    RleEncoder<std::uint64_t> encoder;
    Bytes expected;
    put_sleb(expected, -static_cast<std::int64_t>(n));
    for (std::uint64_t v = 1; v <= n; ++v) {
      encoder.append(v);
      put_uleb(expected, v);
    }
    encoder.append(n + 1);
    encoder.append(n + 1);
    put_sleb(expected, 2);
    put_uleb(expected, n + 1);
    Bytes bytes = std::move(encoder).finish();
    EXPECT_EQ(bytes, expected) << n;
    EXPECT_EQ(RleDecoder<std::uint64_t>(bytes).count(100000).value(), n + 2) << n;
  }
}

TEST(ColumnsTest, StringsDeltasAndBooleans) {
  RleEncoder<std::string_view> strings;
  for (auto v : std::vector<std::optional<std::string_view>>{"a", "", {}, "boo", "boo"}) strings.append(v);
  Bytes string_bytes = std::move(strings).finish();
  EXPECT_EQ(string_bytes, unhex("7e01610000010203626f6f"));
  auto decoded = decode_all(RleDecoder<std::string_view>(string_bytes));
  EXPECT_EQ(decoded, (std::vector<std::optional<std::string_view>>{"a", "", {}, "boo", "boo"}));

  DeltaEncoder deltas;
  for (std::int64_t v : {3, 4, 5, 6, 9, 7, 8}) deltas.append(v);
  Bytes delta_bytes = std::move(deltas).finish();
  EXPECT_EQ(delta_bytes, unhex("7f0303017d037e01"));
  DeltaDecoder delta_decoder(delta_bytes);
  for (std::int64_t v : {3, 4, 5, 6, 9, 7, 8}) EXPECT_EQ(delta_decoder.next().value(), v);
  EXPECT_TRUE(delta_decoder.done());

  // A null keeps the previous value as the base of the next delta.
  DeltaEncoder with_null;
  with_null.append(5);
  with_null.append_null();
  with_null.append(6);
  EXPECT_EQ(std::move(with_null).finish(), unhex("7f0500017f01"));
  // Cleared, a delta writer starts again from zero.
  DeltaEncoder again;
  again.append(100);
  (void)again.finish_in_place();
  again.clear();
  again.append(5);
  again.append_null();
  again.append(6);
  EXPECT_EQ(as_bytes(again.finish_in_place()), unhex("7f0500017f01"));

  struct BoolCase {
    std::vector<bool> values;
    const char* hex;
  };
  const BoolCase bools[] = {
      {{true, true, false, false, false}, "000203"}, {{false}, "01"}, {{true}, "0001"}, {{}, ""},
      {{false, true, false}, "010101"},
  };
  BooleanEncoder reused;
  for (const BoolCase& c : bools) {
    BooleanEncoder encoder;
    for (bool b : c.values) encoder.append(b);
    Bytes bytes = std::move(encoder).finish();
    EXPECT_EQ(bytes, unhex(c.hex)) << c.hex;
    reused.clear();
    for (bool b : c.values) reused.append(b);
    EXPECT_EQ(as_bytes(reused.finish_in_place()), bytes) << c.hex;
    BooleanDecoder decoder(bytes);
    for (bool b : c.values) EXPECT_EQ(decoder.next().value(), b) << c.hex;
    EXPECT_TRUE(decoder.done()) << c.hex;
  }
}

TEST(ColumnsTest, DecodersRefuseHostileData) {
  // Decoders view the bytes, so each case keeps its own.
  Bytes run_of_two = unhex("0205");
  RleDecoder<std::uint64_t> short_run(run_of_two);
  EXPECT_TRUE(short_run.next().has_value());
  EXPECT_TRUE(short_run.next().has_value());
  EXPECT_FALSE(short_run.next().has_value());

  // An omitted column reads as nulls, false and nothing.
  RleDecoder<std::uint64_t> absent;
  EXPECT_EQ(absent.next().value(), std::nullopt);
  EXPECT_TRUE(absent.done());
  EXPECT_FALSE(BooleanDecoder().next().value());

  // A literal that promises more values than it holds.
  Bytes three_promised = unhex("7d0102");
  RleDecoder<std::uint64_t> literal(three_promised);
  EXPECT_TRUE(literal.next().has_value());
  EXPECT_TRUE(literal.next().has_value());
  EXPECT_FALSE(literal.next().has_value());

  // Billions of nulls in a few bytes are counted, not expanded.
  Bytes many_nulls = unhex("00ffffffff0f");
  EXPECT_GT(RleDecoder<std::uint64_t>(many_nulls).count(1 << 20).value(), std::uint64_t{1} << 20);

  Bytes bad_utf8 = unhex("7f02c328");
  EXPECT_FALSE(RleDecoder<std::string_view>(bad_utf8).next().has_value());
  Bytes past_end = unhex("7f05ab");
  EXPECT_FALSE(RleDecoder<std::string_view>(past_end).next().has_value());
  Bytes truncated_count = unhex("0080");
  BooleanDecoder truncated(truncated_count);
  EXPECT_FALSE(truncated.next().has_value());

  // A delta sum that leaves 64 bits.
  Bytes big_deltas = unhex("7effffffffffffffffff0001");
  DeltaDecoder overflow(big_deltas);
  EXPECT_TRUE(overflow.next().has_value());
  EXPECT_FALSE(overflow.next().has_value());
}

TEST(ColumnsTest, ValuesOfEveryTypeCode) {
  struct Case {
    ScalarValue value;
    std::uint64_t meta;
    const char* raw;
  };
  const Case cases[] = {
      {Null{}, 0x00, ""},
      {false, 0x01, ""},
      {true, 0x02, ""},
      {std::uint64_t{7}, 0x13, "07"},
      {std::uint64_t{UINT64_MAX}, 0xa3, "ffffffffffffffffff01"},
      {std::int64_t{-3}, 0x14, "7d"},
      {1.5, 0x85, "000000000000f83f"},
      {std::string("hi"), 0x26, "6869"},
      {Bytes{0xde, 0xad}, 0x27, "dead"},
      {Counter{5}, 0x18, "05"},
      {Timestamp{1700000000123}, 0x69, "fbd095ffbc31"},
      {UnknownValue{12, {1, 2}}, 0x2c, "0102"},
      {UnknownValue{15, {}}, 0x0f, ""},
  };
  for (const Case& c : cases) {
    Bytes raw;
    EXPECT_EQ(append_value(raw, c.value), c.meta) << c.raw;
    EXPECT_EQ(raw, unhex(c.raw)) << c.raw;
    auto back = parse_value(static_cast<std::uint8_t>(c.meta & 0xf), raw);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, c.value) << c.raw;
  }

  struct Bad {
    std::uint8_t code;
    const char* raw;
  };
  const Bad bad[] = {
      {0, "00"},          {2, "01"},  // null and booleans carry no bytes
      {3, "0700"},                    // bytes after the number
      {4, "8000"},                    // overlong
      {5, "00000000000000"},          // f64 of 7 bytes
      {6, "ff"},                      // not UTF-8
      {8, ""},                        // counter without bytes
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(parse_value(b.code, unhex(b.raw)).has_value()) << int(b.code) << " " << b.raw;
  }

  // The metadata length must fit in the raw column.
  Bytes meta = unhex("7f36");  // a string of 3 bytes
  Bytes raw = unhex("6869");
  EXPECT_FALSE(ValueDecoder(meta, raw).next().has_value());
}

TEST(ColumnsTest, MetadataMustBeNormalizedAndFit) {
  struct Case {
    const char* hex;
    std::size_t available;
    bool ok;
  };
  const Case cases[] = {
      {"0201021302", 8, true},
      {"020902130200", 8, true},   // DEFLATE bit ignored for order
      {"0213020102", 8, false},    // descending
      {"0201020102", 8, false},    // repeated
      {"0201020900", 8, false},    // 1 then 9 (= 1 with DEFLATE)
      {"020105130a", 8, false},    // 15 bytes in 8
      {"ff7f", 100, false},        // more columns than bytes
  };
  for (const Case& c : cases) {
    Bytes bytes = unhex(c.hex);
    ByteReader in(bytes);
    EXPECT_EQ(read_column_metadata(in, c.available).has_value(), c.ok) << c.hex;
  }
}

}  // namespace
}  // namespace orvel::crdt
