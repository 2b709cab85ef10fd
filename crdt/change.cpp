#include "crdt/change.h"

#include "crdt/chunk.h"

namespace orvel::crdt {

std::expected<Change, std::string> decode_change(std::span<const std::uint8_t>) {
  return std::unexpected(std::string("Change decoding is not available yet."));
}

EncodedChange encode_change(const Change&) { return {}; }

}  // namespace orvel::crdt
