/*
 * Tests two lookup indexes that map a key to a place in a separate list of records, which is
 * handed to each find. Both tests of erasing leave the records in the list, so a miss has to come
 * from the index itself.
 */
#include "crdt/internal/change_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace orvel::crdt::internal {
namespace {

struct Rec {
  ChangeHash hash;
};

// Hashes whose first four bytes take few values collide in the index, so
// its runs grow long, wrap around the end and close up on erase.
ChangeHash hash_of(std::uint32_t n, std::uint32_t tags) {
  ChangeHash h;
  // With 3 tags, 4 and 7 both get tag 1, and the copy of n at byte 8 keeps their hashes apart.
  const std::uint32_t tag = n % tags;
  std::memcpy(h.bytes.data(), &tag, sizeof tag);
  std::memcpy(h.bytes.data() + 8, &n, sizeof n);
  return h;
}

TEST(ChangeIndex, FindsWhatWasAddedAndNotWhatWasTakenOut) {
  // The rounds add 720 records in all, so one tag puts them all in collision, while 1 << 30 gives
  // each its own.
  for (std::uint32_t tags : {1u, 3u, 50u, 1u << 30}) {
    SCOPED_TRACE(tags);
    std::mt19937 rng(tags);
    ChangeIndex index;
    std::vector<Rec> changes;
    std::vector<bool> present;
    for (int round = 0; round < 6; ++round) {
      for (int k = 0; k < 120; ++k) {
        const auto i = static_cast<std::uint32_t>(changes.size());
        changes.push_back({hash_of(i, tags)});
        present.push_back(true);
        index.insert(changes[i].hash, i);
      }
      for (int k = 0; k < 50; ++k) {
        const std::uint32_t i = rng() % changes.size();
        // A draw can hit a record already erased, in this round or an earlier one.
        if (!present[i]) continue;
        index.erase(changes[i].hash, i);
        present[i] = false;
      }
      for (std::uint32_t i = 0; i < changes.size(); ++i)
        ASSERT_EQ(index.find(changes[i].hash, changes), present[i] ? i : ChangeIndex::kAbsent) << i;
      // Same tag, another hash.
      EXPECT_EQ(index.find(hash_of(static_cast<std::uint32_t>(changes.size()), tags), changes), ChangeIndex::kAbsent);
    }
  }
}

TEST(ChangeIndex, EmptyAndReservedFindNothing) {
  std::vector<Rec> changes{{hash_of(7, 1)}};
  ChangeIndex index;
  // The list holds a matching record, but nothing was inserted for it yet.
  EXPECT_EQ(index.find(changes[0].hash, changes), ChangeIndex::kAbsent);
  index.reserve(1000);
  EXPECT_EQ(index.find(changes[0].hash, changes), ChangeIndex::kAbsent);
  index.insert(changes[0].hash, 0);
  EXPECT_EQ(index.find(changes[0].hash, changes), 0u);
}

struct Authored {
  std::uint32_t actor;
  std::uint64_t seq;
};

// Keys that differ in one part only: the same seq by other authors, and
// seqs far apart by one author.
TEST(AuthorSeqIndex, TellsAuthorsAndSeqsApart) {
  std::vector<Authored> changes;
  for (std::uint32_t actor = 0; actor < 40; ++actor)
    for (std::uint64_t seq : {1ull, 2ull, 3ull, 1ull << 32, (1ull << 32) + 1, ~0ull}) changes.push_back({actor, seq});
  AuthorSeqIndex index;
  index.insert_from(0, changes);
  // Six seqs per author make every third record seq 1 or 1 << 32, so each author loses both while
  // (1 << 32) + 1, equal to 1 in its low 32 bits, must still be found.
  for (std::uint32_t i = 0; i < changes.size(); i += 3) index.erase({changes[i].actor, changes[i].seq}, i);
  for (std::uint32_t i = 0; i < changes.size(); ++i)
    ASSERT_EQ(index.find({changes[i].actor, changes[i].seq}, changes), i % 3 == 0 ? AuthorSeqIndex::kAbsent : i) << i;
  // Authors run from 0 to 39, so 40 is unknown; the next two pair known authors with seqs never
  // added.
  EXPECT_EQ(index.find({40, 1}, changes), AuthorSeqIndex::kAbsent);
  EXPECT_EQ(index.find({0, 4}, changes), AuthorSeqIndex::kAbsent);
  EXPECT_EQ(index.find({1, 0}, changes), AuthorSeqIndex::kAbsent);
}

}  // namespace
}  // namespace orvel::crdt::internal
