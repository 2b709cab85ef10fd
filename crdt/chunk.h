// The chunk container: magic bytes, checksum, type and length around each
// chunk's contents; SHA-256 hashing, the lists of change hashes a chunk's
// contents begin with, and raw DEFLATE.
#ifndef ORVEL_CRDT_CHUNK_H_
#define ORVEL_CRDT_CHUNK_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/leb128.h"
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

// A file's chunks one at a time, as stored: each header read and its
// contents viewed in the file, neither inflated nor checked against the
// checksum. Compressed changes inflated through inflate_change() share one
// cap of four times kMaxInflatedSize, each at most kMaxInflatedSize.
class ChunkReader {
 public:
  struct Stored {
    ChunkType type = ChunkType::document;
    std::span<const std::uint8_t> checksum;  // the header's four bytes
    std::span<const std::uint8_t> contents;
  };

  explicit ChunkReader(std::span<const std::uint8_t> file) : in_(file) {}
  bool done() const { return in_.empty(); }
  // The next chunk; refuses a header cut short, wrong magic bytes, an
  // unknown type and contents cut short.
  Result<Stored> next();
  // A compressed change's contents, inflated within what is left of the cap.
  Result<Bytes> inflate_change(std::span<const std::uint8_t> compressed);

 private:
  ByteReader in_;
  std::size_t inflate_budget_ = 4 * kMaxInflatedSize;
};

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

// A uLEB128 count and that many 32-byte change hashes, as a change lists its
// deps and a document its heads; `truncated` says a count beyond the bytes
// left.
Result<std::vector<ChangeHash>> read_hashes(ByteReader& in, std::string_view truncated);

// Raw DEFLATE (no zlib header), level 6.
Bytes deflate_raw(std::span<const std::uint8_t> data);
// Refuses corrupt streams and output beyond `max_size`.
Result<Bytes> inflate_raw(std::span<const std::uint8_t> data,
                                              std::size_t max_size = kMaxInflatedSize);

}  // namespace orvel::crdt

#endif  // ORVEL_CRDT_CHUNK_H_
