// Value types shared by the encoding layer and the document model.
//
// Operation ids inside encoded changes and document chunks refer to actors by
// index into a table that travels with them (`Change::actors`,
// `DocumentChunk::actors`); the public document API names actors by bytes.
#ifndef ORVEL_CRDT_TYPES_H_
#define ORVEL_CRDT_TYPES_H_

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include "base/fail.h"

namespace orvel::crdt {

using Bytes = std::vector<std::uint8_t>;
using ActorId = Bytes;

// Lowercase hexadecimal, the text form of actors and hashes.
std::string to_hex(std::span<const std::uint8_t> bytes);
// Reads an even number of hexadecimal digits (either case).
Result<Bytes> bytes_from_hex(std::string_view text);

// SHA-256 of an uncompressed change chunk.
struct ChangeHash {
  std::array<std::uint8_t, 32> bytes{};

  auto operator<=>(const ChangeHash&) const = default;
  // 64 lowercase hexadecimal digits.
  std::string hex() const;
  static Result<ChangeHash> from_hex(std::string_view text);
};

// Scalar values, each kind told apart as the format stores it.
struct Null {
  bool operator==(const Null&) const = default;
};
struct Counter {
  std::int64_t value = 0;
  bool operator==(const Counter&) const = default;
};
struct Timestamp {
  std::int64_t millis = 0;
  bool operator==(const Timestamp&) const = default;
};
// A value type code from 10 to 15, kept as read so hashes round-trip.
struct UnknownValue {
  std::uint8_t type_code = 0;
  Bytes raw;
  bool operator==(const UnknownValue&) const = default;
};

// Alternatives in storage order: null, bool, uint, int, f64, str, bytes,
// counter, timestamp, unknown.
using ScalarValue = std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Bytes,
                                 Counter, Timestamp, UnknownValue>;

enum class Action : std::uint8_t {
  make_map = 0,
  set = 1,
  make_list = 2,
  del = 3,
  make_text = 4,
  inc = 5,
  make_table = 6,
  mark = 7,
};

// An operation id whose actor is an index into the enclosing actor table.
struct RawOpId {
  std::uint64_t counter = 0;  // at most UINT32_MAX once validated
  std::uint32_t actor = 0;
  bool operator==(const RawOpId&) const = default;
};

// The key of an operation: a map key, or the element it refers to
// (`elem.counter == 0` is the head of the sequence).
struct RawKey {
  std::optional<std::string> map_key;
  RawOpId elem;
  bool operator==(const RawKey&) const = default;
};

// One operation as a change chunk stores it.
struct ChangeOp {
  std::optional<RawOpId> obj;  // nullopt: the root map
  RawKey key;
  bool insert = false;
  Action action = Action::set;
  ScalarValue value = Null{};  // also the increment of an inc and a mark's value
  std::vector<RawOpId> pred;
  bool expand = false;
  std::optional<std::string> mark_name;
  bool operator==(const ChangeOp&) const = default;
};

// A decoded change. `actors[0]` is the author; the other entries are the
// actors its operations refer to. Operation n has counter `start_op + n`.
struct Change {
  std::vector<ChangeHash> deps;  // sorted
  std::vector<ActorId> actors;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::int64_t time = 0;
  std::optional<std::string> message;  // an empty message is none
  std::vector<ChangeOp> ops;
  Bytes extra;  // trailing bytes, kept and hashed

  std::uint64_t max_op() const { return start_op + ops.size() - 1; }
};

// One change row of a document chunk.
struct DocChange {
  std::uint32_t actor = 0;  // index into DocumentChunk::actors
  std::uint64_t seq = 0;
  std::uint64_t max_op = 0;
  std::int64_t time = 0;
  std::optional<std::string> message;
  std::vector<std::uint64_t> deps;  // row indexes of earlier changes, in the change's dep order
  Bytes extra;
};

// One operation row of a document chunk: deletes appear only as successors.
struct DocOp {
  std::optional<RawOpId> obj;  // nullopt: the root map
  RawKey key;
  RawOpId id;
  bool insert = false;
  Action action = Action::set;
  ScalarValue value = Null{};
  std::vector<RawOpId> succ;  // sorted by (counter, actor bytes)
  bool expand = false;
  std::optional<std::string> mark_name;
};

struct DocumentChunk {
  std::vector<ActorId> actors;  // sorted bytewise, unique
  std::vector<ChangeHash> heads;  // sorted
  std::vector<DocChange> changes;  // topological order
  std::vector<DocOp> ops;  // document op order
  std::vector<std::uint64_t> head_indexes;  // may be empty in old files
};

}  // namespace orvel::crdt

#endif  // ORVEL_CRDT_TYPES_H_
