// Column pieces: the canonical encoding of a stretch of one column, kept so
// that a column can be written again by joining the pieces of stretches
// that did not change. Joining gives exactly the bytes that encoding all the
// values in one go would.
//
// A piece keeps its encoding whole, but reads out the few runs at its ends
// that may join runs of its neighbours; a join feeds those through the
// column's writer and copies the runs between them as they are.
#ifndef ORVEL_CRDT_INTERNAL_COLUMN_PIECES_H_
#define ORVEL_CRDT_INTERNAL_COLUMN_PIECES_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "crdt/columns.h"
#include "crdt/types.h"

namespace orvel::crdt {

class ColumnPiece {
 public:
  // What the column's canonical writer wrote for a stretch of `values`
  // values alone (a delta column's first value is a difference from 0),
  // copied.
  ColumnPiece(ColumnType type, const WrittenColumn& column, std::uint64_t values);
  ColumnPiece(ColumnPiece&&) = default;
  ColumnPiece& operator=(ColumnPiece&&) = default;
  // Runs hold views into the bytes.
  ColumnPiece(const ColumnPiece&) = delete;
  ColumnPiece& operator=(const ColumnPiece&) = delete;

  // The same piece of an actor column with each actor index `a` made
  // `map[a]`. The map must keep the order of the indexes it maps, so that
  // runs stay as they are.
  ColumnPiece remapped(std::span<const std::uint32_t> map) const;
  // The bytes of its encoding.
  std::size_t size() const { return bytes_.size(); }

  // The runs read out at a piece's ends.
  template <class T>
  struct Run {
    enum class Kind : std::uint8_t { nulls, repeat, literal } kind = Kind::nulls;
    std::uint64_t count = 0;
    T first{};  // repeat: the value
    T last{};
    std::span<const std::uint8_t> mid;  // literal: the items between first and last
  };
  template <class T>
  struct Runs {
    std::vector<Run<T>> head;  // fed through the writer
    std::span<const std::uint8_t> middle;  // copied
    std::vector<Run<T>> tail;  // fed through the writer
  };
  struct BoolRuns {
    std::vector<std::pair<bool, std::uint64_t>> head, tail;
    std::span<const std::uint8_t> middle;
  };

 private:
  friend class ColumnJoiner;

  ColumnType type_ = ColumnType::uleb;
  std::uint64_t values_ = 0;
  Bytes bytes_;
  std::variant<std::monostate, Runs<std::uint64_t>, Runs<std::int64_t>, Runs<std::string_view>, BoolRuns> runs_;
  // Delta columns: the first and last values, when any is not null.
  bool has_value_ = false;
  std::int64_t first_ = 0, last_ = 0;
  // Boolean columns: whether any value is true.
  bool any_true_ = false;
};

// Joins pieces of one column in order.
class ColumnJoiner {
 public:
  explicit ColumnJoiner(ColumnType type);
  // Room for `pieces` pieces.
  void reserve(std::size_t pieces) { splices_.reserve(pieces); }
  void add(const ColumnPiece& piece);
  // Ends the column and gives its bytes as views into the joiner and the
  // pieces: the runs between a piece's ends are not copied. Valid while
  // both live and the joiner is not moved.
  ColumnParts finish_parts(std::uint32_t spec);
  Bytes finish() &&;
  // Whether a boolean column holds any true.
  bool any_true() const { return any_true_; }

 private:
  template <class T>
  void feed(RleEncoder<T>& out, const ColumnPiece::Run<T>& run, const std::int64_t* replace_first = nullptr);

  // A piece's middle runs, to go after the first `at` bytes the writer wrote.
  struct Splice {
    std::size_t at;
    std::span<const std::uint8_t> bytes;
  };

  std::variant<RleEncoder<std::uint64_t>, RleEncoder<std::int64_t>, RleEncoder<std::string_view>, BooleanEncoder,
               Bytes>
      out_;
  std::vector<Splice> splices_;
  std::int64_t last_ = 0;  // delta columns: the last value so far
  bool any_true_ = false;
};

}  // namespace orvel::crdt

#endif  // ORVEL_CRDT_INTERNAL_COLUMN_PIECES_H_
