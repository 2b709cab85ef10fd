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
// each actor's seq ascending) and head indexes. Unknown columns are skipped.
// Refuses more rows and items than max_rows_for(contents.size()), and more
// than kMaxInflatedSize of inflated columns.
std::expected<DocumentChunk, std::string> decode_document(std::span<const std::uint8_t> contents);

// The whole chunk, header included, written as given: rows in the order
// they are, head indexes only if `doc.head_indexes` holds them. With
// `compress`, columns of 256 bytes or more are DEFLATE-compressed.
Bytes encode_document(const DocumentChunk& doc, bool compress);

struct RebuiltChange {
  Change change;
  EncodedChange encoded;
};

// Rebuilds the change chunks a document chunk stores, in change-row order:
// deletes come back from successor lists, each op goes to its actor's first
// change whose max op reaches it, and each change's actor table is made
// canonical. Refuses ops that fit no change or leave gaps, and hashes that
// do not give the stored heads ("mismatching heads").
std::expected<std::vector<RebuiltChange>, std::string> rebuild_changes(const DocumentChunk& doc);

}  // namespace orvel::crdt

#endif  // ORVEL_CRDT_DOCUMENT_CHUNK_H_
