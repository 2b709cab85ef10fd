/*
 * Frames contents into chunks and takes them apart again, with the hashing and raw DEFLATE this
 * needs. A writer calls begin_chunk(), appends the contents, then calls end_chunk(), which hashes
 * type, length and contents where they lie and stores the first four hash bytes as the checksum.
 * split_chunks() runs the other way: it pulls stored chunks from a ChunkReader, inflates
 * compressed changes on the reader's shared budget and hashes the contents afresh to compare
 * checksums. Bad input comes back as an error, while a failed digest or a wrongly announced length
 * aborts the process.
 */
#include "crdt/chunk.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "crdt/encoding.h"
#include "crdt/leb128.h"
#include "crdt/messages.h"
#include "base/fail.h"

namespace orvel::crdt {

namespace {

// OpenSSL rather than libsodium: it uses the processor's SHA instructions,
// several times faster, and every load and save hashes every change.
const EVP_MD* sha256() {
  // Fetched on the first call and kept for the life of the process, so later hashes skip OpenSSL's
  // algorithm lookup. A failed fetch stays null, which sha256_parts() tests.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

// Copying is deleted because two owners would free one context twice. The context is null when its
// allocation failed; freeing null does nothing, and sha256_parts() tests for it.
struct DigestContext {
  DigestContext() = default;
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
};

// One context per thread, reused: loading hashes every change.
ChangeHash sha256_parts(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  thread_local DigestContext digest;
  ChangeHash hash;
  EVP_MD_CTX* ctx = digest.ctx;
  // Initialising again clears what the previous hash left in the reused context. Feeding the parts
  // in turn gives the hash of their concatenation without building it.
  bool ok = ctx && sha256() && EVP_DigestInit_ex2(ctx, sha256(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, a.data(), a.size()) == 1 && EVP_DigestUpdate(ctx, b.data(), b.size()) == 1 &&
            EVP_DigestFinal_ex(ctx, hash.bytes.data(), nullptr) == 1;
  // Only an allocation failure gets here; there is no sound hash to return.
  if (!ok) std::abort();
  return hash;
}

}  // namespace

Sha256 sha256_digest(std::span<const std::uint8_t> data) { return sha256_parts({}, data).bytes; }

ChangeHash sha256_chunk(ChunkType type, std::span<const std::uint8_t> contents) {
  // One type byte and at most ten length bytes: a 64-bit length in groups of seven bits needs ten.
  std::uint8_t header[11] = {static_cast<std::uint8_t>(type)};
  std::size_t n = 1;
  std::uint64_t length = contents.size();
  // Low seven bits first, with the top bit set while more follow: 300 becomes 0xac 0x02. The test
  // comes last so that empty contents still write one zero byte.
  do {
    header[n++] = static_cast<std::uint8_t>((length & 0x7f) | (length >= 0x80 ? 0x80 : 0));
    length >>= 7;
  } while (length != 0);
  return sha256_parts(std::span<const std::uint8_t>(header, n), contents);
}

std::size_t begin_chunk(Bytes& out, ChunkType type, std::size_t length) {
  std::size_t start = out.size();
  // The nine are four magic bytes, four of checksum and one type byte. `out` may already hold
  // earlier chunks, so all offsets count from `start`.
  out.reserve(start + 9 + uleb_size(length) + length);
  out.insert(out.end(), kChunkMagic.begin(), kChunkMagic.end());
  out.insert(out.end(), 4, 0);  // the checksum, once the contents are in
  out.push_back(static_cast<std::uint8_t>(type));
  put_uleb(out, length);
  return start;
}

ChangeHash end_chunk(Bytes& out, std::size_t start) {
  // Type, length and contents lie together, just as they are hashed.
  std::span<const std::uint8_t> hashed = std::span<const std::uint8_t>(out).subspan(start + 8);
  // Skips the type byte and reads the length back; what then remains has to be exactly the
  // contents, so nothing else may be appended before this call.
  ByteReader header(hashed.subspan(1));
  auto length = header.uleb();
  // A length that does not match what was written is a bug in the writer.
  if (!length || *length != header.remaining()) std::abort();
  ChangeHash hash = sha256_parts(hashed.first(0), hashed);
  // The checksum field lies before the hashed range, so filling it in does not change the hash.
  std::memcpy(out.data() + start + 4, hash.bytes.data(), 4);
  return hash;
}

Bytes write_chunk(ChunkType type, std::span<const std::uint8_t> contents, ChangeHash* hash_out) {
  Bytes out;
  std::size_t start = begin_chunk(out, type, contents.size());
  out.insert(out.end(), contents.begin(), contents.end());
  ChangeHash hash = end_chunk(out, start);
  if (hash_out) *hash_out = hash;
  return out;
}

Bytes deflate_raw(std::span<const std::uint8_t> data) {
  z_stream zs{};
  // Negative window bits make zlib write a bare stream; inflate_raw() has to pass the same value
  // to read it.
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

Result<Bytes> inflate_raw(std::span<const std::uint8_t> data, std::size_t max_size) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return fail(messages::kInflateStart);
  Bytes out;
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    std::size_t have = out.size();
    std::size_t grow = std::max<std::size_t>(4096, have);  // doubling keeps copies linear
    if (have >= max_size + 1) break;
    // Room goes one byte past the limit, which tells a stream that just fits from one that is too
    // long. With max_size 10 the buffer gets 11 bytes: 10 used is accepted, 11 is refused.
    grow = std::min(grow, max_size + 1 - have);
    out.resize(have + grow);
    zs.next_out = out.data() + have;
    zs.avail_out = static_cast<uInt>(grow);
    // Input that ends early makes inflate() return Z_BUF_ERROR once it can get no further, which
    // ends the loop and is reported as corrupt below.
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(have + grow - zs.avail_out);
  }
  std::size_t used = data.size() - zs.avail_in;
  inflateEnd(&zs);
  // Size is tested first: leaving the loop at the limit can keep rc at Z_OK, which the next test
  // would report as corruption.
  if (out.size() > max_size) return fail(messages::kInflateTooLarge);
  if (rc != Z_STREAM_END) return fail(messages::kCompressedStreamCorrupt);
  if (used != data.size()) return fail(messages::kCompressedStreamHasTrailingBytes);
  return out;
}

Result<std::vector<ChangeHash>> read_hashes(ByteReader& in, std::string_view truncated) {
  auto count = in.uleb();
  if (!count) return fail(std::move(count.error()));
  // Dividing cannot overflow as count * 32 could, and it bounds the allocation: 70 bytes left
  // allow two hashes. It also makes every take(32) below succeed, so its result is used unchecked.
  if (*count > in.remaining() / 32) return fail(truncated);
  std::vector<ChangeHash> hashes(static_cast<std::size_t>(*count));
  for (ChangeHash& hash : hashes) {
    auto bytes = in.take(32);
    std::copy(bytes->begin(), bytes->end(), hash.bytes.begin());
  }
  return hashes;
}

Result<ChunkReader::Stored> ChunkReader::next() {
  auto header = in_.take(9);
  if (!header) return fail(messages::kFileEndsInsideChunkHeader);
  if (!std::equal(header->begin(), header->begin() + 4, kChunkMagic.begin())) {
    return fail(messages::kMagicBytesWrong);
  }
  // Within the nine bytes, 0 to 3 are the magic, 4 to 7 the checksum and 8 the type, which is
  // range-checked before it is cast to the enum.
  std::uint8_t raw_type = (*header)[8];
  if (raw_type > 2) return std::unexpected("Chunk type " + std::to_string(raw_type) + " is not supported.");
  auto length = in_.uleb();
  if (!length) return std::unexpected("The chunk length is unreadable: " + length.error());
  auto contents = in_.take(*length);
  if (!contents) return fail(messages::kFileEndsInsideChunk);
  return Stored{static_cast<ChunkType>(raw_type), header->subspan(4, 4), *contents};
}

Result<Bytes> ChunkReader::inflate_change(std::span<const std::uint8_t> compressed) {
  // The budget starts at 256 MiB. After changes of 64, 64, 64 and 40 MiB, 24 MiB are left and cap
  // the next one. The output stays within the cap, so the subtraction cannot wrap.
  auto inflated = inflate_raw(compressed, std::min(kMaxInflatedSize, inflate_budget_));
  if (inflated) inflate_budget_ -= inflated->size();
  return inflated;
}

Result<std::vector<Chunk>> split_chunks(std::span<const std::uint8_t> file) {
  std::vector<Chunk> chunks;
  ChunkReader reader(file);
  while (!reader.done()) {
    auto stored = reader.next();
    if (!stored) return pass(std::move(stored));
    Chunk chunk;
    chunk.type = stored->type;
    // The hash covers the type byte, so inflated contents are hashed as a plain change. chunk.type
    // itself stays compressed_change, which lets the caller see how the chunk was stored.
    ChunkType hashed_as = chunk.type;
    if (chunk.type == ChunkType::compressed_change) {
      auto inflated = reader.inflate_change(stored->contents);
      if (!inflated) return pass(std::move(inflated));
      chunk.contents = std::move(*inflated);
      hashed_as = ChunkType::change;
    } else {
      chunk.contents.assign(stored->contents.begin(), stored->contents.end());
    }
    ChangeHash hash = sha256_chunk(hashed_as, chunk.contents);
    if (!std::equal(hash.bytes.begin(), hash.bytes.begin() + 4, stored->checksum.begin())) {
      return fail(messages::kChunkChecksumMismatch);
    }
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

}  // namespace orvel::crdt
