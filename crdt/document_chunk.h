// Document chunks (type 0): the columnar form of a whole history, and the
// change chunks rebuilt from it.
#ifndef ORVEL_CRDT_DOCUMENT_CHUNK_H_
#define ORVEL_CRDT_DOCUMENT_CHUNK_H_

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "crdt/change.h"
#include "crdt/types.h"

namespace orvel::crdt {

// Decodes the contents of a document chunk (after the chunk header),
// inflating compressed columns. Checks the actor table (sorted, unique),
// actor indexes, counters (32 bits), change rows (deps point to earlier rows,
// each actor's seq ascending) and head indexes.
std::expected<DocumentChunk, std::string> decode_document(std::span<const std::uint8_t> contents);

// The whole chunk, header included. With `compress`, columns of 256 bytes or
// more are DEFLATE-compressed.
Bytes encode_document(const DocumentChunk& doc, bool compress);

struct RebuiltChange {
  Change change;
  EncodedChange encoded;
};

// Rebuilds the change chunks a document chunk stores, in change-row order,
// and checks that their hashes give the stored heads.
std::expected<std::vector<RebuiltChange>, std::string> rebuild_changes(const DocumentChunk& doc);

}  // namespace orvel::crdt

#endif  // ORVEL_CRDT_DOCUMENT_CHUNK_H_
