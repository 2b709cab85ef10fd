// The encodings every layer shares with the binary format: the chunk magic
// and SHA-256. Strict UTF-8 is base/utf8.h, lowercase hexadecimal `to_hex` in
// types.h; the change columns of a document chunk are `spec` in columns.h.
#ifndef ORVEL_CRDT_ENCODING_H_
#define ORVEL_CRDT_ENCODING_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvel::crdt {

// The four bytes every chunk begins with.
inline constexpr std::array<std::uint8_t, 4> kChunkMagic{0x85, 0x6f, 0x4a, 0x83};

using Sha256 = std::array<std::uint8_t, 32>;

// SHA-256 of `data`, with the same OpenSSL digest that hashes changes.
Sha256 sha256_digest(std::span<const std::uint8_t> data);

}  // namespace orvel::crdt

#endif  // ORVEL_CRDT_ENCODING_H_
