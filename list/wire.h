// The pre-check of incoming list document bytes.
//
// Every byte string that arrives from outside, and the saved form of every
// changed list, is walked once here before the CRDT library parses it. The
// walk accepts exactly one complete, uncompressed document chunk whose sizes
// and counts stay within fixed limits, so the library only ever parses input
// of bounded cost. It does not verify the checksum or decode operations.
#ifndef ORVEL_LIST_WIRE_H_
#define ORVEL_LIST_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "list/messages.h"
#include "base/fail.h"

namespace orvel::wire {

// Largest accepted input, and the cap of one column and of all string bytes.
inline constexpr std::size_t kMaxDocumentBytes = 2097152;
inline constexpr std::size_t kMaxActors = 4096;
inline constexpr std::size_t kMaxActorBytes = 82;
inline constexpr std::size_t kMaxHeads = 4096;
inline constexpr std::size_t kMaxColumns = 128;
inline constexpr std::uint64_t kMaxRows = 100000;

// The four sentences of the walk.
using document::kPreflightStorageLimit;
using document::kInvalid;
using document::kNotDocument;
using document::kCompressedColumns;

// Nothing when the bytes pass, else one of the four sentences above.
Result<void> preflight(std::span<const std::uint8_t> bytes);

}  // namespace orvel::wire

#endif  // ORVEL_LIST_WIRE_H_
