// Change chunks (type 1): decoding and the canonical encoding whose hash the
// whole history depends on.
#ifndef ORVEL_CRDT_CHANGE_H_
#define ORVEL_CRDT_CHANGE_H_

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "crdt/types.h"

namespace orvel::crdt {

// Decodes the contents of a change chunk (after the chunk header). Refuses
// compressed columns, unknown actions, actor indexes beyond the table,
// counters beyond 32 bits and columns that do not match the row count.
// Unknown columns are skipped, so hash the original bytes rather than a
// re-encoding when keeping a change received from elsewhere.
std::expected<Change, std::string> decode_change(std::span<const std::uint8_t> contents);

struct EncodedChange {
  Bytes chunk;  // the whole chunk, header included
  ChangeHash hash;
};

// The canonical chunk of `change`. The other-actors table is rebuilt from the
// operations (sorted bytewise, author excluded), so `change.actors` may hold
// unreferenced or unsorted entries; every op actor index must be in range.
EncodedChange encode_change(const Change& change);

}  // namespace orvel::crdt

#endif  // ORVEL_CRDT_CHANGE_H_
