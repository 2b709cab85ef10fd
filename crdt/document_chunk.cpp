#include "crdt/document_chunk.h"

#include "crdt/chunk.h"

namespace orvel::crdt {

std::expected<DocumentChunk, std::string> decode_document(std::span<const std::uint8_t>) {
  return std::unexpected(std::string("Document decoding is not available yet."));
}

Bytes encode_document(const DocumentChunk&, bool) { return {}; }

std::expected<std::vector<RebuiltChange>, std::string> rebuild_changes(const DocumentChunk&) {
  return std::unexpected(std::string("Rebuilding changes is not available yet."));
}

}  // namespace orvel::crdt
