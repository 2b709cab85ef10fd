/*
 * Checks that a column encoded in pieces and put together by ColumnJoiner has the same bytes as
 * the column encoded in one go. Random values are encoded whole, then cut, encoded piece by piece
 * and joined, for several column types. The joiner therefore has to merge runs, literals and nulls
 * that meet at a cut, and rebase deltas. Fixed cases add wrapping deltas and the joiner's
 * any_true() answer.
 */
#include "crdt/internal/column_pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crdt/tests/test_support.h"

namespace orvel::crdt {
namespace {

// Values drawn from a few, so that runs, literals and nulls all turn up and
// meet at the cuts between pieces.
struct Draw {
  std::mt19937_64 rng;
  int spread;  // how many distinct values
  int null_odds;  // one in this many is null; 0: never
  // Values stay within -2..3: a spread of 6 gives -2 to 3, a spread of 4 gives 0 to 3. The
  // encoders below rely on this when they add 2 to get an unsigned number or an array index. With
  // null_odds 1 every value is null.
  std::optional<std::int64_t> next() {
    if (null_odds > 0 && rng() % null_odds == 0) return std::nullopt;
    // Long runs now and then.
    return static_cast<std::int64_t>(rng() % spread) - (spread > 4 ? 2 : 0);
  }
};

// Cuts [0, n) at random places, empty pieces included.
std::vector<std::size_t> cuts(std::mt19937_64& rng, std::size_t n) {
  // Sorted bounds from 0 to n, where neighbours delimit a piece and equal neighbours an empty one.
  // Draws of 7 and 3 with n = 10 give 0, 3, 7, 10.
  std::vector<std::size_t> out{0};
  std::size_t pieces = 1 + rng() % 6;
  for (std::size_t i = 1; i < pieces; ++i) out.push_back(n == 0 ? 0 : rng() % (n + 1));
  out.push_back(n);
  std::sort(out.begin(), out.end());
  return out;
}

// `encode` writes a span of values as one column and passes it to a callback. The encoder lives
// only as long as that call, so the bytes of the whole column are copied out inside it.
template <class Encode>
void check_joins(ColumnType type, Encode encode, const char* name) {
  // The fixed seed repeats the same columns on each run, so the round number in a failure is
  // enough to find the case again.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 3000; ++round) {
    Draw draw{std::mt19937_64(rng()), 1 + static_cast<int>(rng() % 6), static_cast<int>(rng() % 4)};
    std::vector<std::optional<std::int64_t>> values(rng() % 40);
    for (auto& v : values) v = draw.next();
    // Now and then a run, and a literal, too long for a one-byte count.
    if (rng() % 10 == 0) values.insert(values.begin() + rng() % (values.size() + 1), 130, draw.next());
    // Alternating 0 and 1 never repeats a neighbour, and neither do the differences, so this stays
    // a literal for the delta type too.
    if (rng() % 10 == 0) {
      std::vector<std::optional<std::int64_t>> literal(70 + rng() % 70);
      for (std::size_t i = 0; i < literal.size(); ++i) literal[i] = static_cast<std::int64_t>(i % 2);
      values.insert(values.begin() + rng() % (values.size() + 1), literal.begin(), literal.end());
    }
    std::span<const std::optional<std::int64_t>> all(values);
    Bytes whole;
    encode(all, [&](const WrittenColumn& c) { whole.assign(c.data.begin(), c.data.end()); });
    std::vector<std::size_t> at = cuts(rng, values.size());
    ColumnJoiner joiner(type);
    std::vector<ColumnPiece> pieces;
    for (std::size_t i = 0; i + 1 < at.size(); ++i) {
      auto part = all.subspan(at[i], at[i + 1] - at[i]);
      // The row count is passed along because the bytes may not tell it: a piece of nulls alone
      // encodes to nothing, yet its rows count in the joined column.
      encode(part, [&](const WrittenColumn& c) { pieces.emplace_back(type, c, part.size()); });
    }
    for (const ColumnPiece& p : pieces) joiner.add(p);
    ASSERT_EQ(to_hex(std::move(joiner).finish()), to_hex(whole)) << name << " round " << round;
  }
}

TEST(ColumnPiecesTest, JoinedPiecesEqualTheWholeColumn) {
  // Each encoder writes its values and hands the column to `take`.
  check_joins(
      ColumnType::uleb,
      [](auto values, auto take) {
        RleEncoder<std::uint64_t> out;
        // Adding 2 lifts the lowest drawn value, -2, to 0. A negative one would turn into a huge
        // unsigned number.
        for (const auto& v : values) out.append(v ? std::optional<std::uint64_t>(*v + 2) : std::nullopt);
        take(written_column(0, out));
      },
      "uleb");
  check_joins(
      ColumnType::delta,
      [](auto values, auto take) {
        DeltaEncoder out;
        // The factor makes most differences longer than one byte.
        for (const auto& v : values) out.append(v ? std::optional<std::int64_t>(*v * 1000) : std::nullopt);
        take(written_column(0, out));
      },
      "delta");
  // Static, so that the lambda can use it without a capture and the encoder's string views stay
  // valid. Indexes run from 0 to 5 and include an empty and a non-ASCII word.
  static const std::string kWords[] = {"a", "bc", "", "d\u00e9", "e", "f", "g"};
  check_joins(
      ColumnType::string,
      [](auto values, auto take) {
        RleEncoder<std::string_view> out;
        for (const auto& v : values)
          out.append(v ? std::optional<std::string_view>(kWords[(*v + 2) % 7]) : std::nullopt);
        take(written_column(0, out));
      },
      "string");
  check_joins(
      ColumnType::boolean,
      [](auto values, auto take) {
        BooleanEncoder out;
        // This column type has no nulls, so a null is written as false.
        for (const auto& v : values) out.append(v && *v % 2 != 0);
        take(written_column(0, out));
      },
      "boolean");
  check_joins(
      ColumnType::value_raw,
      [](auto values, auto take) {
        Bytes out;
        // Nulls add no bytes here, so a piece can have more rows than bytes.
        for (const auto& v : values)
          if (v) out.push_back(static_cast<std::uint8_t>(*v));
        take(WrittenColumn{0, out, 0, 0});
      },
      "raw");
}

TEST(ColumnPiecesTest, DeltaPiecesJoinAcrossNullsAndWrap) {
  // The first value of each piece becomes a difference from the last value
  // of an earlier piece, even past pieces of nulls alone.
  const std::vector<std::vector<std::optional<std::int64_t>>> parts = {
      {5, 6, 7}, {std::nullopt, std::nullopt}, {8, 9}, {}, {INT64_MAX, INT64_MIN, 3}, {std::nullopt, 4}, {INT64_MIN}};
  // Alone, the piece {8, 9} starts with delta 8, but joined it must start with 8 - 7 = 1.
  // INT64_MIN after INT64_MAX is a step of 1 modulo 2^64.
  DeltaEncoder whole;
  ColumnJoiner joiner(ColumnType::delta);
  std::vector<ColumnPiece> pieces;
  for (const auto& part : parts) {
    DeltaEncoder one;
    for (const auto& v : part) {
      whole.append(v);
      one.append(v);
    }
    pieces.emplace_back(ColumnType::delta, written_column(0, one), part.size());
  }
  for (const ColumnPiece& p : pieces) joiner.add(p);
  EXPECT_EQ(to_hex(std::move(joiner).finish()), to_hex(std::move(whole).finish()));
}

TEST(ColumnPiecesTest, BooleanJoinerSaysWhetherAnyIsTrue) {
  for (bool with_true : {false, true}) {
    BooleanEncoder a, b;
    a.append(false);
    b.append(with_true);
    ColumnPiece pa(ColumnType::boolean, written_column(0, a), 1), pb(ColumnType::boolean, written_column(0, b), 1);
    ColumnJoiner joiner(ColumnType::boolean);
    joiner.add(pa);
    // Only the second piece can hold a true, so the answer has to take in later pieces, and it is
    // read without calling finish().
    joiner.add(pb);
    EXPECT_EQ(joiner.any_true(), with_true);
  }
}

}  // namespace
}  // namespace orvel::crdt
