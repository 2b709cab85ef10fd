// Change chunks (type 1): decoding and the canonical encoding whose hash the
// whole history depends on.
#ifndef ORVEL_CRDT_CHANGE_H_
#define ORVEL_CRDT_CHANGE_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/columns.h"
#include "crdt/types.h"
#include "base/fail.h"

namespace orvel::crdt {

// Decodes the contents of a change chunk (after the chunk header). Refuses
// compressed columns, unknown actions, actor indexes beyond the table,
// counters beyond 32 bits and columns that do not match the row count.
// Unknown columns are skipped, so hash the original bytes rather than a
// re-encoding when keeping a change received from elsewhere.
Result<Change> decode_change(std::span<const std::uint8_t> contents);

struct EncodedChange {
  Bytes chunk;  // the whole chunk, header included
  ChangeHash hash;
};

// The fields of a change chunk ahead of its columns.
struct ChangeHeader {
  std::span<const ChangeHash> deps;  // in the order written
  std::span<const std::uint8_t> author;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::int64_t time = 0;
  std::string_view message;  // empty is none
  std::span<const std::span<const std::uint8_t>> others;  // the other actors, sorted bytewise
  std::span<const std::uint8_t> extra;
};

// Writes canonical change chunks from rows fed one at a time, keeping its
// buffers from one change to the next. Each add_op() is followed by its
// `pred_count` add_pred() calls. Strings passed by reference must outlive
// finish().
class ChangeWriter {
 public:
  // Starts a change. Operation actor indexes go through `remap` (which must
  // outlive finish()) into the change's table: 0 is the author, n the n-th
  // of the header's others.
  void begin(std::span<const std::uint32_t> remap);
  void add_op(const RawOpId* obj, const std::string* map_key, RawOpId elem, bool insert, Action action,
              const ScalarValue& value, bool expand, const std::string* mark_name, std::size_t pred_count) {
    shared_.append(obj, map_key, elem, insert, action, value, expand, mark_name);
    pred_group_.append(pred_count);
  }
  // The same, with the value already encoded: its metadata and raw bytes.
  void add_op(const RawOpId* obj, const std::string* map_key, RawOpId elem, bool insert, Action action,
              std::uint64_t value_meta, std::span<const std::uint8_t> value_raw, bool expand,
              const std::string* mark_name, std::size_t pred_count) {
    shared_.append(obj, map_key, elem, insert, action, value_meta, value_raw, expand, mark_name);
    pred_group_.append(pred_count);
  }
  void add_pred(RawOpId pred) {
    pred_actor_.append(remap_[pred.actor]);
    pred_counter_.append(static_cast<std::int64_t>(pred.counter));
  }
  // The whole chunk, header included, and its hash.
  EncodedChange finish(const ChangeHeader& header);

 private:
  std::span<const std::uint32_t> remap_;
  SharedOpEncoder shared_;
  RleEncoder<std::uint64_t> pred_group_, pred_actor_;
  DeltaEncoder pred_counter_;
  std::vector<Column> columns_;
};

// The canonical chunk of `change`. The other-actors table is rebuilt from the
// operations (sorted bytewise, author excluded), so `change.actors` may hold
// unreferenced or unsorted entries; every op actor index must be in range.
EncodedChange encode_change(const Change& change);

}  // namespace orvel::crdt

#endif  // ORVEL_CRDT_CHANGE_H_
