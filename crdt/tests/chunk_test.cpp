/*
 * Checks the chunk container: splitting a file into chunks, writing chunks, their checksums, and
 * the DEFLATE layer under compressed changes. split_chunks() has to verify each header and return
 * contents from which write_chunk() rebuilds the same bytes. begin_chunk() and end_chunk() must
 * give that result too when the contents are appended between the two calls. Damaged or cut input
 * has to end in an error.
 */
#include "crdt/chunk.h"

#include <gtest/gtest.h>

#include <string>
#include "crdt/tests/test_support.h"

namespace orvel::crdt {
namespace {

// An empty change by actor 0e, and an empty document.
const Bytes kEmptyChange = unhex("856f4a83e120709e0109" "00010e0101000000" "00");
// Both chunks have a 10-byte header: magic at 0, checksum at 4, type at 8 and a one-byte length at
// 9. Contents start at 10.
const Bytes kEmptyDocument = unhex("856f4a83b81a9544000400000000");

TEST(ChunkTest, SplitsConcatenatedChunksAndChecksThem) {
  EXPECT_TRUE(split_chunks({}).value().empty());

  Bytes file = kEmptyDocument;
  file.insert(file.end(), kEmptyChange.begin(), kEmptyChange.end());
  auto chunks = split_chunks(file);
  ASSERT_TRUE(chunks.has_value()) << chunks.error();
  ASSERT_EQ(chunks->size(), 2u);
  EXPECT_EQ(chunks->at(0).type, ChunkType::document);
  EXPECT_EQ(chunks->at(0).contents, unhex("00000000"));
  EXPECT_EQ(chunks->at(1).type, ChunkType::change);
  EXPECT_EQ(write_chunk(ChunkType::change, chunks->at(1).contents), kEmptyChange);
  // The checksum field is the first four bytes of the SHA-256, here e120709e.
  EXPECT_EQ(sha256_chunk(ChunkType::change, chunks->at(1).contents).hex().substr(0, 8), "e120709e");

  // Written in place after other bytes, and with a length that takes two
  // LEB128 bytes, a chunk comes out as write_chunk() makes it.
  for (std::size_t size : {chunks->at(1).contents.size(), std::size_t{200}}) {
    Bytes contents = size == 200 ? Bytes(200, 0x5a) : chunks->at(1).contents;
    ChangeHash expected_hash;
    Bytes expected = write_chunk(ChunkType::change, contents, &expected_hash);
    Bytes out = kEmptyDocument;
    // The length stands before the contents, so it must be known here: 200 is written as c8 01.
    // The checksum depends on the contents and can be filled in only by end_chunk(), which finds
    // the header through `start`.
    std::size_t start = begin_chunk(out, ChunkType::change, contents.size());
    out.insert(out.end(), contents.begin(), contents.end());
    EXPECT_EQ(end_chunk(out, start), expected_hash);
    EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(start), out.end()), expected) << size;
    EXPECT_EQ(expected_hash, sha256_chunk(ChunkType::change, contents));
  }

  struct Case {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  };
  // Offsets count from the start of the chunk. Byte 12 is the actor id, so only the checksum can
  // reveal that change, and length 0x7f claims 127 bytes where 9 remain.
  const Case corruptions[] = {
      {"magic", 0, 0x84}, {"checksum", 5, 0x00}, {"type 3", 8, 0x03}, {"type 9", 8, 0x09},
      {"contents", 12, 0x02}, {"length beyond the file", 9, 0x7f},
  };
  for (const Case& c : corruptions) {
    Bytes bad = kEmptyChange;
    bad[c.at] = c.value;
    auto result = split_chunks(bad);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_FALSE(result.error().empty()) << c.name;
  }
  // Starts at 1 because an empty file is valid and holds no chunks.
  for (std::size_t n = 1; n < kEmptyChange.size(); ++n) {
    EXPECT_FALSE(split_chunks(std::span(kEmptyChange).first(n)).has_value()) << n;
  }
}

TEST(ChunkTest, CompressedChangeIsInflatedAndCheckedUncompressed) {
  Bytes contents = unhex("00010e0101000000" "00");
  ChangeHash hash = sha256_chunk(ChunkType::change, contents);
  Bytes deflated = deflate_raw(contents);
  // The hash is taken over the plain contents as type change, while the header carries type 02 and
  // the length of the deflated bytes.
  Bytes file = {0x85, 0x6f, 0x4a, 0x83, hash.bytes[0], hash.bytes[1], hash.bytes[2], hash.bytes[3], 0x02};
  file.push_back(static_cast<std::uint8_t>(deflated.size()));
  file.insert(file.end(), deflated.begin(), deflated.end());

  auto chunks = split_chunks(file);
  ASSERT_TRUE(chunks.has_value()) << chunks.error();
  EXPECT_EQ(chunks->at(0).type, ChunkType::compressed_change);
  EXPECT_EQ(chunks->at(0).contents, contents);

  // The checksum of the compressed bytes is not the one that counts.
  Bytes wrong = write_chunk(ChunkType::compressed_change, deflated);
  EXPECT_FALSE(split_chunks(wrong).has_value());
}

TEST(ChunkTest, InflateRefusesCorruptAndOversizedStreams) {
  Bytes zeros(1 << 20, 0);
  Bytes deflated = deflate_raw(zeros);
  EXPECT_EQ(inflate_raw(deflated).value(), zeros);
  // The limit is inclusive: output of exactly that size passes, one byte more does not.
  EXPECT_FALSE(inflate_raw(deflated, zeros.size() - 1).has_value());
  EXPECT_TRUE(inflate_raw(deflated, zeros.size()).has_value());

  Bytes truncated(deflated.begin(), deflated.begin() + deflated.size() / 2);
  EXPECT_FALSE(inflate_raw(truncated).has_value());
  // The stream has to use up its input, so even a single zero byte after its end is an error.
  Bytes trailing = deflated;
  trailing.push_back(0);
  EXPECT_FALSE(inflate_raw(trailing).has_value());
  // The low three bits are all set: a final block of the reserved type 3, which DEFLATE forbids.
  EXPECT_FALSE(inflate_raw(unhex("ffffffff")).has_value());
  EXPECT_TRUE(inflate_raw(deflate_raw({})).value().empty());
}

}  // namespace
}  // namespace orvel::crdt
