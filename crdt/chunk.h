// The chunk container: magic bytes, checksum, type and length around each
// chunk's contents; SHA-256 hashing and raw DEFLATE.
#ifndef ORVEL_CRDT_CHUNK_H_
#define ORVEL_CRDT_CHUNK_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "crdt/types.h"
#include "base/fail.h"

namespace orvel::crdt {

enum class ChunkType : std::uint8_t { document = 0, change = 1, compressed_change = 2 };

struct Chunk {
  ChunkType type = ChunkType::document;
  // For a compressed change: the inflated contents of the change chunk.
  Bytes contents;
};

// Inflated data larger than this is refused: per column or compressed
// change, and for all the columns of one document together.
inline constexpr std::size_t kMaxInflatedSize = std::size_t{64} << 20;

// Splits a file into its chunks, verifying each checksum (a compressed
// change is checked against its uncompressed form). Empty input is no chunks.
// Compressed changes may inflate to four times kMaxInflatedSize in all.
Result<std::vector<Chunk>> split_chunks(std::span<const std::uint8_t> file);

// A whole chunk: magic, checksum, type, length, contents. Stores the
// contents' hash in `hash` when given.
Bytes write_chunk(ChunkType type, std::span<const std::uint8_t> contents, ChangeHash* hash = nullptr);

// A chunk written in place, without copying its contents: begin_chunk()
// appends the header for `length` bytes of contents and reserves room for
// them; once exactly that many bytes follow, end_chunk() fills in the
// checksum and returns the hash. `start` is begin_chunk()'s result.
std::size_t begin_chunk(Bytes& out, ChunkType type, std::size_t length);
ChangeHash end_chunk(Bytes& out, std::size_t start);

// SHA-256 of type ‖ uLEB(length) ‖ contents. For a change chunk this is the
// change hash; its first four bytes are the chunk checksum.
ChangeHash sha256_chunk(ChunkType type, std::span<const std::uint8_t> contents);

// Raw DEFLATE (no zlib header), level 6.
Bytes deflate_raw(std::span<const std::uint8_t> data);
// Refuses corrupt streams and output beyond `max_size`.
Result<Bytes> inflate_raw(std::span<const std::uint8_t> data,
                                              std::size_t max_size = kMaxInflatedSize);

}  // namespace orvel::crdt

#endif  // ORVEL_CRDT_CHUNK_H_
